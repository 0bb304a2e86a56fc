"""Statements on the registry and the system queries run by the real engine in silent runs:
values prepared with reg.exe are read back by "Read Registry", "Check Registry" and "Find All
Registry" and checked by the script itself; "Delete Registry" is checked in the registry after
the run; "Get OS or SP Level" runs under the Windows versions Wine can pretend to be."""

import os
import random
import unittest

from stmtcheck import CheckScript, run_all
from zovtest import ZovTestCase, reg_key_exists, reg_query, run_wine, wine_path


def ansi_hex(text):
    """Data of hex(2) and hex(7) in a REGEDIT4 file: the text in the ANSI code page, with its
    terminating zero; reg.exe stores it as UTF-16."""
    return ",".join("%02x" % b for b in (text + "\0").encode("ascii"))


VALUES = [
    # value name, .reg data, Check Registry, Read Registry
    ("Text", '"hello"', "hello", "hello"),
    ("", '"default text"', "default text", "default text"),
    ("Expand", "hex(2):" + ansi_hex("%TEMP%\\x"), "%TEMP%\\x", "%TEMP%\\x"),
    ("MinusOne", "dword:ffffffff", "-1", "-1"),
    ("Seven", "dword:00000007", "7", "7"),
    ("Binary", "hex:01,ab,00", "01AB00", "01AB00"),
    ("Multi", "hex(7):" + ansi_hex("a\0b\0"), "a$NEWLINE$b", "a$NEWLINE$b"),
    ("EmptyMulti", "hex(7):00", "", ""),
    ("Quad", "hex(b):05,00,00,00,00,00,00,00", "UNKNOWN$TYPE", ""),
    ("Word", '"NO$KEY"', "NO$KEY", ""),
]

OS_VERSIONS = [
    # Wine's version name, word, service pack (None: the prefix as it is)
    (None, "SEVEN", "1"),
    ("winxp", "XP", "3"),
    ("win2003", "2003", "2"),
    ("win2008", "2008", "2"),
    ("win81", None, "0"),
    ("win10", "TEN", "0"),
]


def reg_text(name):
    return "@" if name == "" else '"%s"' % name


def reg_tree(key):
    """{key path: {value name: (type, data)}} of a key and everything below it (one reg.exe
    run); empty when the key is missing."""
    proc = run_wine("reg.exe", ["query", key, "/s"])
    tree, current = {}, None
    for line in proc.stdout.splitlines() if proc.returncode == 0 else []:
        if line.startswith("HKEY_"):
            current = tree.setdefault(line.strip(), {})
        elif line.startswith("    ") and current is not None:
            parts = line[4:].split("    ", 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                current["" if parts[0] == "(Default)" else parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
    return tree


class RegistryStatementsTest(ZovTestCase):
    def setUp(self):
        super().setUp()
        self.name = "ZovE2E_%d_%d" % (os.getpid(), random.randrange(1 << 30))
        self.key = "Software\\ZovE2E\\" + self.name
        self.hkcu = "HKEY_CURRENT_USER\\" + self.key
        self.hklm64 = "HKEY_LOCAL_MACHINE\\Software\\" + self.name
        self.hklm32 = "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\" + self.name
        self.created = []
        self.addCleanup(lambda: self.created and self.reg_import(["[-%s]" % k for k in self.created]))

    def reg_import(self, lines):
        """One reg.exe import of a REGEDIT4 file with these lines (the 64-bit view; the
        32-bit view under Wow6432Node)."""
        path = os.path.join(self.tmp, "import%d.reg" % random.randrange(1 << 30))
        with open(path, "w", encoding="ascii", newline="\r\n") as f:
            f.write("REGEDIT4\n\n" + "\n".join(lines) + "\n\n")
        proc = run_wine("reg.exe", ["import", wine_path(path)])
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)

    def prepare(self):
        root = "[%s" % self.hkcu
        lines = [root + "]"] + ["%s=%s" % (reg_text(n), data) for n, data, _, _ in VALUES]
        lines += ['"Drop"="x"', '"Keep"="y"', "",
                  root + "\\Sub\\One]", root + "\\Sub\\Two\\Deeper]", "",
                  root + "\\Tree\\A\\B]", '"V"="1"', root + "\\Tree\\C]", "",
                  root + "\\Guarded\\Child]", '"V"="1"', "",
                  "[%s]" % self.hklm32, '"Where"="32"', "",
                  "[%s]" % self.hklm64, '"Where"="64"']
        self.created += [self.hkcu, self.hklm32, self.hklm64]
        self.reg_import(lines)

    def test_registry_statements(self):
        self.prepare()
        c = CheckScript("Registry statements")
        c.add("Set Variable", "K", self.key.replace("\\", "\\\\"))
        for name, _, check, read in VALUES:
            c.add("Check Registry", "R", "1", "$K$", name)
            c.expect("R", check, "Check Registry of %r" % name)
            c.add("Read Registry", "R", "1", "$K$", name)
            c.expect("R", read, "Read Registry of %r" % name)
        for statement, missing_value, missing_key in [("Check Registry", "NO$VALUE", "NO$KEY"),
                                                      ("Read Registry", "", "")]:
            c.add(statement, "R", "1", "$K$", "Missing")
            c.expect("R", missing_value, statement + " of a missing value")
            c.add(statement, "R", "1", "$K$\\Missing", "Text")
            c.expect("R", missing_key, statement + " of a missing key")
        c.add("Check Registry", "R|NoSuchComputerZov", "1", "$K$", "Text")
        c.expect("R", "hello", "a computer name with the current user's root reads this computer")
        c.add("Check Registry", "R|NoSuchComputerZov", "2", "SOFTWARE", "")
        c.expect("R", "NO$COMPUTER", "a computer that cannot be reached")

        c.add("Find All Registry", "NAMES", "1", "$K$", "FALSE")
        for name in ["(Default)", "Text", "Binary", "Multi", "Drop"]:
            c.expect_contains("NAMES", name, "Find All Registry lists the value %r" % name)
        c.add("Find All Registry", "NAMES", "1", "$K$\\Sub", "TRUE")
        c.expect("NAMES", "One$NEWLINE$Two", "Find All Registry lists the subkeys")
        c.add("Find All Registry", "NAMES", "1", "$K$\\Missing", "TRUE")
        c.expect("NAMES", "", "Find All Registry of a missing key")

        # A "Win32" target sees the 32-bit view only.
        c.add("Read Registry", "R", "2", "Software\\" + self.name, "Where")
        c.expect("R", "32", "the 32-bit view for a Win32 target")

        c.add("Set Variable", "EMPTY", "")
        c.add("Delete Registry", "1", "$K$", "Drop", "FALSE")
        c.add("Delete Registry", "1", "$K$\\Tree", "", "TRUE")
        c.add("Delete Registry", "1", "$K$\\Guarded\\$EMPTY$", "", "TRUE")
        c.add("Delete Registry", "1", "$K$\\Guarded\\$EMPTY$", "V", "FALSE")
        c.add("Delete Registry", "2", "Software\\" + self.name, "", "TRUE")
        c.add("Read Registry", "R", "1", "$K$", "Drop")
        c.expect("R", "", "the deleted value is gone")

        c.add("Get Folder Location", "F", "25", "FALSE")
        c.expect("F", "C:\\windows\\", "the Windows folder")
        c.add("Get Folder Location", "F", "17", "FALSE")
        c.expect_contains("F", "Desktop\\", "the desktop")
        c.add("Get Folder Location", "F", "29", "TRUE")
        c.expect("F", "", "code 29")
        c.add("Check Disk Space", "$SPACE$", "C:\\", "TRUE")
        c.expect_not("SPACE", "0", "free space on C:")
        c.add("Check Disk Space", "SPACE", "Q:\\no\\such\\drive\\", "FALSE")
        c.expect("SPACE", "0", "a drive that does not exist")

        # Write Registry in Windows Installer mode only switches the package part on.
        st = c.add("Write Registry", "10", "1|", "$K$\\Written", "V", "$K$", "TRUE", "FALSE")
        c.script.add_command_header("0000ABCD", st.index)

        run_all(self, [(c, "registry", ["/s"], None)])

        tree = reg_tree(self.hkcu)
        self.assertNotIn("Drop", tree[self.hkcu])
        self.assertEqual(tree[self.hkcu]["Keep"], ("REG_SZ", "y"))
        self.assertFalse([k for k in tree if k.startswith(self.hkcu + "\\Tree")])
        self.assertEqual(tree[self.hkcu + "\\Guarded\\Child"], {"V": ("REG_SZ", "1")})
        self.assertNotIn(self.hkcu + "\\Written", tree)
        self.assertFalse(reg_key_exists(self.hklm32))
        self.assertEqual(reg_query(self.hklm64, "Where"), ("REG_SZ", "64"))

    def test_write_registry_without_command_id_ends_the_run(self):
        c = CheckScript("Write Registry")
        c.add("Write Registry", "10", "1|", "Software\\X", "V", "D", "TRUE", "FALSE")
        exe = self.build(c.finish(), name="nocommand", folder="nocommand")
        self.assertEqual(self.run_engine(exe, ["/s"]), 0)

    def test_os_level_by_windows_version(self):
        lab = reg_query("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "BuildLabEx")
        parts = lab[1].split(".") if lab else []
        recent = len(parts) > 2 and parts[1].isdigit() and int(parts[1]) > 17030
        lines, jobs = [], []
        for version, word, service_pack in OS_VERSIONS:
            name = "osl_%s_%s" % (version or "prefix", self.name)
            if version:
                key = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\%s.exe" % name
                lines += ["[%s]" % key, '"Version"="%s"' % version, ""]
                self.created.append(key)
            if word is None:
                word = "METROR2U1" if recent else "METROR2"
            c = CheckScript("OS level")
            c.add("Get OS or SP Level", "W", "TRUE")
            c.expect("W", word, "the word under %s" % (version or "the prefix's version"))
            c.add("Get OS or SP Level", "SP", "FALSE")
            c.expect("SP", service_pack, "the service pack under %s" % (version or "the prefix's version"))
            jobs.append((c, name, ["/s"], None))
        self.reg_import(lines)
        run_all(self, jobs)


if __name__ == "__main__":
    unittest.main()
