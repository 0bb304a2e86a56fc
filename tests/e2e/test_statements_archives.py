"""The 7-zip archive statements run by the real engine over zov.lib in silent runs, with
archives made here by Debian's 7zz (plain and solid, with and without a password, many files
in folders, and one whose item climbs out of the destination) and archives the engine makes
checked by 7zz."""

import os
import shutil
import struct
import subprocess
import unittest
import zlib

from stmtcheck import PASSED, CheckScript
from zovtest import ZovTestCase, read_setup_log, read_tree, wine_path

SEVEN = shutil.which("7zz")


def seven(*args, cwd=None):
    r = subprocess.run([SEVEN, *args], capture_output=True, timeout=300, stdin=subprocess.DEVNULL, cwd=cwd)
    if r.returncode != 0:
        raise AssertionError("7zz %s failed: %s %s" % (args, r.stdout.decode(), r.stderr.decode()))
    return r.stdout.decode("utf-8", "replace")


def seven_names(archive, password=None):
    args = ["l", "-slt", "-ba", archive]
    if password is not None:
        args.insert(1, "-p" + password)
    return [line[7:] for line in seven(*args).splitlines() if line.startswith("Path = ")]


def write_tree(root, files):
    for rel, data in files.items():
        path = os.path.join(root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


# Many files in folders, names with blanks and letters beyond ASCII.
MANY = {"folder %02d/file %03d.txt" % (i % 7, i): (b"content %d " % i) * (i + 1) for i in range(120)}
MANY["gr\u00f6\u00dfe/\u00fcber.txt"] = b"umlauts"


def climbing_archive(path, work):
    """An archive whose only item is "../escaped.txt": made by 7zz as "zz/escaped.txt" with plain
    headers, then the name patched and the header checksums made right again."""
    write_tree(work, {"zz/escaped.txt": b"outside"})
    seven("a", "-t7z", "-bd", "-mhc=off", "-mx=0", path, "zz/escaped.txt", cwd=work)
    with open(path, "rb") as f:
        data = bytearray(f.read())
    offset, size = struct.unpack_from("<QQ", data, 12)
    header = 32 + offset
    name = "zz/escaped.txt".encode("utf-16-le")
    at = data.find(name, header)
    if at < 0:
        name = "zz\\escaped.txt".encode("utf-16-le")
        at = data.find(name, header)
    assert at >= 0, "the item name is not in the plain header"
    data[at:at + 4] = "..".encode("utf-16-le")
    struct.pack_into("<I", data, 28, zlib.crc32(bytes(data[header:header + size])))
    struct.pack_into("<I", data, 8, zlib.crc32(bytes(data[12:32])))
    with open(path, "wb") as f:
        f.write(data)
    return path


@unittest.skipUnless(SEVEN, "7zz is not installed")
class ArchiveStatementsTest(ZovTestCase):
    def setUp(self):
        super().setUp()
        self.src = os.path.join(self.tmp, "source")
        write_tree(self.src, MANY)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def run_checks(self, checks, name):
        exe = self.build(checks.finish(), name=name, folder=name)
        code = self.run_engine(exe, ["/s"] + self.log_args(name + ".log"))
        self.assertEqual(code, PASSED, checks.explain(code))
        return "\n".join(read_setup_log(self.log))

    def test_extract_and_test_archives_made_by_7zz(self):
        plain, solid, secret = self.path("plain.7z"), self.path("solid.7z"), self.path("secret.7z")
        seven("a", "-t7z", "-bd", "-ms=off", plain, ".", cwd=self.src)
        seven("a", "-t7z", "-bd", "-ms=on", "-mx=5", solid, ".", cwd=self.src)
        seven("a", "-t7z", "-bd", "-mhe=on", "-pgeheim 1", secret, ".", cwd=self.src)
        broken = self.path("broken.7z")
        with open(solid, "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 3] ^= 0xFF
        with open(broken, "wb") as f:
            f.write(data)
        c = CheckScript()
        for name, archive, password in (("PLAIN", plain, ""), ("SOLID", solid, ""), ("SECRET", secret, "geheim 1")):
            c.add("Extract 7Zip Archive", wine_path(archive), wine_path(self.path("out", name.lower(), "new folder")),
                  name, password, "TRUE", "TRUE")
            c.expect(name, "SUCCESS", "extract " + name)
            c.add("Test 7Zip Archive", wine_path(archive), password, "T" + name)
            c.expect("T" + name, "SUCCESS", "test " + name)
        c.add("Extract 7Zip Archive", wine_path(secret), wine_path(self.path("out", "wrong")), "WRONG", "not it",
              "TRUE", "TRUE")
        c.expect_contains("WRONG", "#", "a wrong password is an error text")
        c.add("Test 7Zip Archive", wine_path(broken), "", "TBROKEN")
        c.expect_contains("TBROKEN", "#", "a damaged archive fails its test")
        c.add("Test 7Zip Archive", wine_path(self.path("missing.7z")), "", "TMISSING")
        c.expect_contains("TMISSING", "#", "a missing archive fails its test")
        log = self.run_checks(c, "extract")
        for name in ("plain", "solid", "secret"):
            self.assertEqual(read_tree(self.path("out", name, "new folder")), MANY, name)
        self.assertNotIn("geheim 1", log)

    def test_extract_flat_and_without_overwriting(self):
        archive = self.path("two.7z")
        write_tree(self.path("two"), {"deep/a.txt": b"new a", "b.txt": b"new b"})
        seven("a", "-t7z", "-bd", archive, ".", cwd=self.path("two"))
        out = self.path("flat out")
        write_tree(out, {"b.txt": b"old b"})
        c = CheckScript()
        c.add("Extract 7Zip Archive", wine_path(archive), wine_path(out), "FLAT", "", "FALSE", "FALSE")
        c.expect("FLAT", "SUCCESS", "extract flat")
        self.run_checks(c, "flat")
        self.assertEqual(read_tree(out), {"a.txt": b"new a", "b.txt": b"old b"})

    def test_an_item_climbing_out_of_the_destination_is_not_written_there(self):
        archive = climbing_archive(self.path("climb.7z"), self.path("climbwork"))
        self.assertEqual(seven_names(archive), ["../escaped.txt"])
        out = self.path("jail", "inside")
        c = CheckScript()
        c.add("Extract 7Zip Archive", wine_path(archive), wine_path(out), "RESULT", "", "TRUE", "TRUE")
        self.run_checks(c, "climb")
        self.assertFalse(os.path.exists(self.path("jail", "escaped.txt")))
        for folder, _, names in os.walk(self.path("jail")):
            for n in names:
                self.assertTrue(os.path.abspath(os.path.join(folder, n)).startswith(os.path.abspath(out) + os.sep))

    def test_list_gives_the_names_in_the_archives_order(self):
        archive = self.path("listed.7z")
        write_tree(self.path("listed"), {"a b.txt": b"1", "c.txt": b"2"})
        seven("a", "-t7z", "-bd", archive, "a b.txt", "c.txt", cwd=self.path("listed"))
        order = seven_names(archive)
        expected = "|".join('"%s"' % n if " " in n else n for n in order)
        c = CheckScript()
        c.add("List 7Zip Archive", wine_path(archive), "", "NAMES")
        c.expect("NAMES", expected, "the listing")
        c.add("List 7Zip Archive", wine_path(self.path("none.7z")), "", "NONE")
        c.expect_contains("NONE", "#ERROR\\#", "a missing archive")
        self.run_checks(c, "list")

    def test_compress_and_delete_read_back_by_7zz(self):
        made, secret = self.path("made.7z"), self.path("made secret.7z")
        src = wine_path(self.src)
        c = CheckScript()
        c.add("Compress 7Zip Archive", wine_path(made), "", src + "\\*.*", "", "1", "", "TRUE", "FALSE", "FALSE",
              "MADE")
        c.expect("MADE", "SUCCESS", "compress")
        c.add("Compress 7Zip Archive", wine_path(secret), "pass word",
              '"%s\\folder 01\\file 001.txt"|"%s\\folder 02\\file 002.txt"' % (src, src), "", "1", "", "TRUE",
              "FALSE", "FALSE", "SECRET")
        c.expect("SECRET", "SUCCESS", "compress with a password")
        c.add("Delete 7Zip Archive", wine_path(secret), "pass word", '"file 001.txt"', "DELETED")
        c.expect("DELETED", "SUCCESS", "delete an item")
        log = self.run_checks(c, "compress")
        self.assertNotIn("pass word", log)
        out = self.path("made out")
        seven("x", "-bd", "-o" + out, made)
        self.assertEqual(read_tree(out), MANY)
        self.assertEqual(seven_names(secret, "pass word"), ["file 002.txt"])


if __name__ == "__main__":
    unittest.main()
