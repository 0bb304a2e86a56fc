"""The compiled-script writer: its output read back by an independent reader of the format,
the dollar rule, the text form and the setup builder."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zovtest import ZOV_SOURCE, ZovTestCase, zovscript  # noqa: E402

Script, ScriptError = zovscript.Script, zovscript.ScriptError

# Kinds of the 27 items in order: S section, L line, I integer line.
LAYOUT = "SSSSLLSLLLLLLSSISLSLLSSISIS"
NAMES = ["names", "guids", "params", "flags", "product", "title", "plugins", "publisher",
         "contact", "help", "update", "comments", "version", "webmedia", "media", "layout",
         "sizes", "revision", "triples", "langchoice", "deflang", "headers", "constants",
         "codepage", "sources", "total", "fileheaders"]


def read_back(data):
    """Reads compiled bytes item by item, as the format is defined."""
    bom = data.startswith(b"\xef\xbb\xbf")
    text = data[3:].decode("utf-8") if bom else data.decode("utf-8")
    assert text.endswith("\r\n"), "the last line ends in CR LF"
    lines = text[:-2].split("\r\n")
    assert all("\n" not in l and "\r" not in l for l in lines)
    pos = 0
    items = {}
    for kind, name in zip(LAYOUT, NAMES):
        if kind == "S":
            end = lines.index("$", pos)
            items[name] = lines[pos:end]
            pos = end + 1
        else:
            items[name] = int(lines[pos]) if kind == "I" else lines[pos]
            pos += 1
    assert pos == len(lines), "nothing after the last item"
    return bom, items


def full_script():
    s = Script(title="Ünïcode Title", publisher="Pub", contact="Con", help_link="http://h",
               update_link="http://u", comments="Com", version="2.5.1", layout_code=2,
               language_choice=True, default_language="German", code_page=1250,
               total_size=5 * 2**32 + 7)
    s.product_code = "{11111111-2222-3333-4444-555555555555}"
    s.revision_code = "{66666666-7777-8888-9999-AAAAAAAAAAAA}"
    a = s.add("Set Variable", "TARGETDIR", "C:\\X", "$", guid="{A0000000-0000-0000-0000-000000000000}",
              source=("main.zsf", 4))
    s.add("Comment", flags="C", guid="{B0000000-0000-0000-0000-000000000000}")
    s.add("My Plugin", "", "x$DOLLAR$y", media_block="Block1",
          guid="{C0000000-0000-0000-0000-000000000000}", source=("inc.zsf", 9))
    s.add_plugin("My Plugin")
    s.add_web_media_block("Block1", "stored1")
    s.add_component("Main", 1024)
    s.add_file_triple("OFFLINE", "app\\a.txt", "OFFLINE\\1\\")
    s.add_command_header("0000ABCD", a.index)
    s.const("SINGLEINSTANCE", "TRUE")
    s.const("EMPTY", "")
    s.add_file_header("0000ABCD", "OFFLINE\\0000ABCD\\1\\a.txt")
    return s


class WriterTest(unittest.TestCase):
    def test_all_items_read_back(self):
        bom, items = read_back(full_script().compile())
        self.assertFalse(bom)
        ga, gb, gc = ("{%s0000000-0000-0000-0000-000000000000}" % c for c in "ABC")
        expected = {
            "names": ["Set Variable", "Comment", "My Plugin"],
            "guids": [ga, gb, gc],
            "params": [ga, "TARGETDIR", "C:\\X", "$DOLLAR$", gc, "", "x$DOLLAR$y"],
            "flags": ["", "C", ""],
            "product": "{11111111-2222-3333-4444-555555555555}",
            "title": "Ünïcode Title", "plugins": ["My Plugin"], "publisher": "Pub",
            "contact": "Con", "help": "http://h", "update": "http://u", "comments": "Com",
            "version": "2.5.1", "webmedia": ["Block1", "stored1"], "media": ["", "", "Block1"],
            "layout": 2, "sizes": ["ZOVA-PREDEF-COMPONENT", "0", "Main", "1024"],
            "revision": "{66666666-7777-8888-9999-AAAAAAAAAAAA}",
            "triples": ["OFFLINE", "app\\a.txt", "OFFLINE\\1\\"], "langchoice": "TRUE",
            "deflang": "German", "headers": ["0000ABCD", "0"],
            "constants": ["SINGLEINSTANCE", "TRUE", "EMPTY", ""], "codepage": 1250,
            "sources": ["main.zsf*4", "setup.zsf*1", "inc.zsf*9"], "total": 5 * 2**32 + 7,
            "fileheaders": ["0000ABCD", "NEWHEADER", "OFFLINE\\0000ABCD\\1\\a.txt", ""],
        }
        self.assertEqual(items, expected)

    def test_empty_script_and_bom(self):
        s = Script()
        s.bom = True
        bom, items = read_back(s.compile())
        self.assertTrue(bom)
        self.assertEqual(items["names"], [])
        self.assertEqual(items["params"], [])
        self.assertEqual(items["langchoice"], "FALSE")
        self.assertEqual(items["sizes"], ["ZOVA-PREDEF-COMPONENT", "0"])
        self.assertRegex(items["product"], r"^\{[0-9A-F-]{36}\}$")

    def test_generated_guids_are_distinct_and_reverse_groups(self):
        s = Script()
        one, two = s.add("A", "1"), s.add("B", "2")
        self.assertNotEqual(one.guid, two.guid)
        _, items = read_back(s.compile(reverse_groups=True))
        self.assertEqual(items["params"], [two.guid, "2", one.guid, "1"])

    def test_lines_that_cannot_be_written_raise(self):
        cases = [
            lambda s: s.add("X", "$DOLLAR$"),
            lambda s: s.add("X", "$wild_dollar$"),
            lambda s: s.add("X", "a\r\nb"),
            lambda s: s.add("$"),
            lambda s: s.add_plugin("$"),
            lambda s: s.const("A", "$"),
            lambda s: setattr(s, "title", "two\nlines"),
        ]
        for i, case in enumerate(cases):
            with self.subTest(case=i):
                s = Script()
                case(s)
                with self.assertRaises(ScriptError):
                    s.compile()

    def test_single_line_may_be_a_dollar(self):
        _, items = read_back(Script(title="$", comments="$DOLLAR$").compile())
        self.assertEqual((items["title"], items["comments"]), ("$", "$DOLLAR$"))


TEXT = """\
# sample
title: Text Setup
publisher: Pub
version: 3.0
layout: 3
language-choice: true
code-page: 65001
total-size: 99
const A = x
const B = #A#y
plugin: My Plugin
web-media: Block1 = v1
component: Main = 12
file: OFFLINE | a\\b.txt | OFFLINE\\2\\
command-header: 0000ABCD = 1
file-header: 0000ABCD = OFFLINE\\0000ABCD\\2\\b.txt

Set Variable
    TARGETDIR
    |   leading blanks kept
    |
    $
// Display Dialog
    Welcome
Comment
My Plugin [guid={D0000000-0000-0000-0000-000000000000}, media=Block1, source=x.zsf*7]
    p1
title: not a header any more
"""


class TextFormTest(unittest.TestCase):
    def test_parse(self):
        s = zovscript.parse_text(TEXT, "t.zsf")
        _, items = read_back(s.compile())
        st = s.statements
        self.assertEqual(items["names"], ["Set Variable", "Display Dialog", "Comment", "My Plugin",
                                          "title: not a header any more"])
        self.assertEqual(items["flags"], ["", "C", "", "", ""])
        self.assertEqual(items["params"], [st[0].guid, "TARGETDIR", "  leading blanks kept", "",
                                           "$DOLLAR$", st[1].guid, "Welcome",
                                           "{D0000000-0000-0000-0000-000000000000}", "p1"])
        self.assertEqual(items["sources"], ["t.zsf*17", "t.zsf*22", "t.zsf*24", "x.zsf*7", "t.zsf*27"])
        self.assertEqual(items["media"], ["", "", "", "Block1", ""])
        self.assertEqual((items["title"], items["publisher"], items["version"], items["layout"],
                          items["langchoice"], items["codepage"], items["total"]),
                         ("Text Setup", "Pub", "3.0", 3, "TRUE", 65001, 99))
        self.assertEqual(items["constants"], ["A", "x", "B", "#A#y"])
        self.assertEqual(items["plugins"], ["My Plugin"])
        self.assertEqual(items["webmedia"], ["Block1", "v1"])
        self.assertEqual(items["sizes"], ["ZOVA-PREDEF-COMPONENT", "0", "Main", "12"])
        self.assertEqual(items["triples"], ["OFFLINE", "a\\b.txt", "OFFLINE\\2\\"])
        self.assertEqual(items["headers"], ["0000ABCD", "1"])
        self.assertEqual(items["fileheaders"], ["0000ABCD", "NEWHEADER", "OFFLINE\\0000ABCD\\2\\b.txt", ""])

    def test_file_group_holds_every_pair_after_one_header(self):
        text = "file-group: 00AB = files\\a.txt | sub, files\\b.txt |\nComment\n"
        _, items = read_back(zovscript.parse_text(text).compile())
        self.assertEqual(items["fileheaders"], ["00AB", "NEWHEADER", "files\\a.txt", "sub", "files\\b.txt", ""])
        s = zovscript.Script()
        s.add_file_header("0001", "x.txt")
        s.add_file_group("0002", [("y.txt", "Name, Version=1"), ("z.txt", "")])
        _, items = read_back(s.compile())
        self.assertEqual(items["fileheaders"], ["0001", "NEWHEADER", "x.txt", "", "0002", "NEWHEADER",
                                                "y.txt", "Name, Version=1", "z.txt", ""])

    def test_errors(self):
        for text in ["    orphan parameter\n", "layout: many\n", "X [colour=red]\n", "const A\n"]:
            with self.subTest(text=text), self.assertRaises(ScriptError):
                zovscript.parse_text(text)


class BuildTest(ZovTestCase):
    def setUp(self):
        super().setUp()
        self.engine = os.path.join(self.tmp, "engine")
        os.makedirs(self.engine)
        with open(os.path.join(self.engine, "zovstub.exe"), "wb") as f:
            f.write(b"MZ-stub-bytes")
        with open(os.path.join(self.engine, "zov.lib"), "wb") as f:
            f.write(b"MZ-lib")

    def archive_names(self, path):
        out = subprocess.run(["7zz", "l", "-slt", "-pnone", path], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        return out.returncode, sorted(l[7:] for l in out.stdout.splitlines() if l.startswith("Path = ")
                                      and not l.endswith(".res"))

    def test_setup_with_archive(self):
        s = full_script()
        out = os.path.join(self.tmp, "out")
        exe = zovscript.build_setup(self.engine, out, "setup", s,
                                    res_files={"Welcome.dfm": b"object", "sub/x.txt": "text"},
                                    extra={"setup.bmp": b"BM"})
        with open(exe, "rb") as f:
            self.assertEqual(f.read(), b"MZ-stub-bytes" + s.compile())
        with open(os.path.join(out, "zov.lib"), "rb") as f:
            self.assertEqual(f.read(), b"MZ-lib")
        self.assertTrue(os.path.isfile(os.path.join(out, "setup.bmp")))
        rc, names = self.archive_names(os.path.join(out, "setup.res"))
        self.assertEqual(rc, 0)
        self.assertEqual(names, ["Welcome.dfm", "sub", os.path.join("sub", "x.txt")])

    def test_res_variants_and_no_script(self):
        out = os.path.join(self.tmp, "v")
        exe = zovscript.build_setup(self.engine, out, "a", Script(), res="none", append_script=False)
        with open(exe, "rb") as f:
            self.assertEqual(f.read(), b"MZ-stub-bytes")
        self.assertFalse(os.path.exists(os.path.join(out, "a.res")))
        zovscript.build_setup(self.engine, out, "b", Script(), res="corrupt")
        rc, _ = self.archive_names(os.path.join(out, "b.res"))
        self.assertNotEqual(rc, 0)
        zovscript.build_setup(self.engine, out, "c", Script())
        rc, names = self.archive_names(os.path.join(out, "c.res"))
        self.assertEqual((rc, names), (0, []))
        zovscript.build_setup(self.engine, out, "d", Script(), res_files={"s.txt": b"1"},
                              res_password="pw")
        test = lambda pw: subprocess.run(["7zz", "t", "-p" + pw, os.path.join(out, "d.res")],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        self.assertEqual((test("pw"), test("wrong") != 0), (0, True))

    def test_cli_build(self):
        script = os.path.join(self.tmp, "s.txt")
        with open(script, "w", encoding="utf-8") as f:
            f.write(TEXT)
        res = os.path.join(self.tmp, "resdir")
        os.makedirs(res)
        with open(os.path.join(res, "Welcome.dfm"), "wb") as f:
            f.write(b"object")
        out = os.path.join(self.tmp, "cli")
        tool = os.path.join(ZOV_SOURCE, "tools", "zovscript", "zovscript.py")
        subprocess.run([sys.executable, tool, "build", "--engine", self.engine, "--out", out,
                        "--name", "setup", script, "--res-dir", res], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(out, "setup.exe"), "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"MZ-stub-bytes"))
        _, items = read_back(data[len(b"MZ-stub-bytes"):])
        self.assertEqual(items["sources"][0], "s.txt*17")
        self.assertEqual(self.archive_names(os.path.join(out, "setup.res")), (0, ["Welcome.dfm"]))


if __name__ == "__main__":
    unittest.main()
