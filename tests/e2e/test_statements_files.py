"""Statements on files and folders run by the real engine in silent runs, over small fixture
trees in the Wine prefix (names with blanks and letters beyond ASCII, three levels with a
folder link inside, made with the host's own symbolic links): the queries and text-file
statements check their own results in the script; deletions, written files and the build-time
statements are checked on the host after the run; a file another process holds locked and one
that is no valid UTF-8 must stay as they were."""

import os
import random
import shutil
import subprocess
import unittest

from stmtcheck import PASSED, CheckScript, run_all
from zovtest import (ZOV_BIN, ZOV_WINE_RUN, ZovTestCase, read_setup_log, wait_until, wine_env, wine_path,
                     wine_prefix)

TREE = {
    # relative path: bytes
    "top file.txt": b"1",
    "top.log": b"1",
    "Ebene 1/gr\u00f6\u00dfe.txt": b"2",
    "Ebene 1/keep.log": b"2",
    "Ebene 1/Ebene 2/deep file.txt": b"3",
    "Ebene 1/Ebene 2/Ebene 3/deepest.txt": b"4",
}

LINES = ["eins", "zwei \u00fc\u00df", "drei"]


def win(path):
    """The Windows form of a host path inside the prefix's drive C:."""
    drive_c = os.path.join(wine_prefix(), "drive_c")
    rel = os.path.relpath(path, drive_c)
    return "C:\\" + rel.replace("/", "\\")


def dollars(text):
    """A literal text inside a statement parameter: doubled backslashes survive the P form."""
    return text.replace("\\", "\\\\")


class FileStatementsTest(ZovTestCase):
    def setUp(self):
        super().setUp()
        # Fixtures inside the prefix, as a setup finds them on drive C:.
        self.root = os.path.join(wine_prefix(), "drive_c", "zovfiles_%d_%d" % (os.getpid(), random.randrange(1 << 30)))
        os.makedirs(self.root)
        self.addCleanup(shutil.rmtree, self.root, True)

    def make_tree(self, name, link_target=None):
        top = os.path.join(self.root, name)
        for rel, data in TREE.items():
            path = os.path.join(top, *rel.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        if link_target:
            os.symlink(link_target, os.path.join(top, "Ebene 1", "link"))
        return top

    def write(self, name, data):
        path = os.path.join(self.root, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_file_statements(self):
        outside = os.path.join(self.root, "outside")
        os.makedirs(outside)
        self.write("outside/precious.txt", b"keep")
        find_tree = self.make_tree("find tree")
        delete_tree = self.make_tree("delete tree", link_target=outside)
        pattern_tree = self.make_tree("pattern tree")
        lines = self.write("drei Zeilen \u00e4.txt", ("\r\n".join(LINES) + "\r\n").encode("utf-8"))
        shutil.copy(os.path.join(ZOV_BIN, "verdll.dll"), os.path.join(self.root, "ver sion.dll"))
        shutil.copy(os.path.join(ZOV_BIN, "verdll.dll"), os.path.join(self.root, "same.dll"))
        shutil.copy(os.path.join(ZOV_BIN, "noverdll.dll"), os.path.join(self.root, "plain.dll"))
        appended = self.write("append \u00f6.txt", b"\xef\xbb\xbfkeep\nthis")
        inserted = self.write("insert.txt", b"a\r\nb")

        c = CheckScript("File statements")
        c.add("Set Variable", "ROOT", dollars(win(self.root)))
        c.add("Set Variable", "EMPTY", "")

        c.add("Get Temporary File", "$TMPFILE$")
        c.add("Does File/Folder Exist", "THERE", "$TMPFILE$", "TRUE")
        c.expect("THERE", "TRUE", "the temporary file exists")
        c.add("Extract Path", "TMPFILE", "2")
        c.expect("TMPFILE", "tmp", "the temporary file's extension")

        for path, is_file, result in [("$ROOT$\\\\find tree\\\\top file.txt", "TRUE", "TRUE"),
                                      ("$ROOT$\\\\find tree\\\\Ebene 1", "FALSE", "TRUE"),
                                      ("$ROOT$\\\\find tree\\\\Ebene 1", "TRUE", "FALSE"),
                                      ("$ROOT$\\\\find tree\\\\top file.txt", "FALSE", "FALSE"),
                                      ("$ROOT$\\\\missing", "FALSE", "FALSE")]:
            c.add("Does File/Folder Exist", "THERE", path, is_file)
            c.expect("THERE", result, "Does File/Folder Exist %s as %s" % (path, "file" if is_file == "TRUE" else "folder"))

        for code, part in [("0", "c.txt"), ("1", "c"), ("2", "txt"), ("3", "C:\\a\\b\\"), ("4", "C:\\a\\"),
                           ("5", "C:\\"), ("9", "C:\\a\\b\\c.txt")]:
            c.add("Set Variable", "P", "C:\\\\a\\\\b\\\\c.txt")
            c.add("Extract Path", "P", code)
            c.expect("P", part, "Extract Path code %s" % code)

        c.add("Set Variable", "P", "$ROOT$\\\\find tree\\\\..\\\\find tree\\\\top file.txt")
        c.add("Convert Path", "P", "FALSE")
        c.expect("P", win(find_tree) + "\\top file.txt", "Convert Path to the long form")
        c.add("Convert Path", "P", "TRUE")
        c.add("Does File/Folder Exist", "THERE", "$P$", "TRUE")
        c.expect("THERE", "TRUE", "the short form names the file")
        c.add("Set Variable", "P", "no such file here.txt")
        c.add("Convert Path", "P", "FALSE")
        c.expect("P", "", "Convert Path of what is not there")

        c.add("Get File Version", "$ROOT$\\\\ver sion.dll", "$V$")
        c.expect("V", "2.65535.3.40000", "Get File Version of a library with a version resource")
        c.add("Get File Version", "$ROOT$\\\\plain.dll", "V")
        c.expect("V", "0.0.0.0", "Get File Version without a version resource")
        c.add("Get File Version", "$ROOT$\\\\missing.dll", "V")
        c.expect("V", "0.0.0.0", "Get File Version of a missing file")
        for b_file, b_text, result in [("", "2.65535.3.39999", "TRUE"), ("", "2.65535.3.40000", "FALSE"),
                                       ("$ROOT$\\\\same.dll", "", "FALSE"), ("$ROOT$\\\\plain.dll", "", "TRUE")]:
            c.add("Check File Version", "NEWER", "$ROOT$\\\\ver sion.dll", "TRUE" if b_file else "FALSE",
                  b_file, b_text)
            c.expect("NEWER", result, "Check File Version against %s" % (b_file or b_text))
        c.add("Check File Version", "NEWER", "$ROOT$\\\\plain.dll", "FALSE", "", "0.0.0.1")
        c.expect("NEWER", "FALSE", "no version resource against 0.0.0.1")

        c.add("Find All Files", "$ROOT$\\\\find tree\\\\*.txt", "TRUE", "FALSE", "$FOUND$")
        for rel in TREE:
            full = win(os.path.join(find_tree, *rel.split("/")))
            if rel.endswith(".txt"):
                c.expect_contains("FOUND", '"%s"' % full, "Find All Files quotes %s" % rel)
        c.add("Find All Files", "$ROOT$\\\\find tree\\\\*.log", "FALSE", "FALSE", "FOUND")
        c.expect("FOUND", '"%s\\top.log"' % win(find_tree), "Find All Files of one folder")

        for i, line in enumerate(LINES + LINES[:1]):
            c.add("Read from Text File", "$ROOT$\\\\drei Zeilen \u00e4.txt", "LINE", "DONE")
            c.expect("LINE", line, "line %d" % (i + 1))
            c.expect("DONE", "TRUE" if i == 2 else "FALSE", "end flag after line %d" % (i + 1))
        c.add("Read from Text File", "#READALL\\\\$ROOT$\\\\drei Zeilen \u00e4.txt", "LINE", "DONE")
        c.expect("DONE", "TRUE", "read all ends the file")
        # The fourth read opened the file again and read its first line: the rest follows.
        c.expect("LINE", "$NEWLINE$".join(LINES[1:]), "read all joins the rest with the newline marker")

        c.add("Write to Text File", "$ROOT$\\\\append \u00f6.txt", "neu \u00e9", "FALSE")
        c.add("Write to Text File", "$ROOT$\\\\insert.txt", "first$NEWLINE$second", "TRUE")
        c.add("Write to Text File", "$ROOT$\\\\created.txt", "only", "TRUE")
        c.add("Read from Text File", "$ROOT$\\\\created.txt", "LINE", "DONE")
        c.expect("LINE", "only", "the created file is read back")

        c.add("Delete Files Recursive", "$ROOT$\\\\delete tree\\\\*.*")
        c.add("Delete Files Recursive", "$ROOT$\\\\pattern tree\\\\*.txt")
        c.add("Delete Files Recursive", "$EMPTY$\\\\*.*")

        # Windows Installer mode: the build-time statements only switch their package parts on.
        for statement, params in [("Create Folder", ["$ROOT$\\\\made by msi"]),
                                  ("Copy/Move Local Files", ["$ROOT$", "*.txt", "$ROOT$\\\\copied", "FALSE"]),
                                  ("Delete Files", ["$ROOT$\\\\insert.txt", "", "TRUE", "FALSE"])]:
            st = c.add(statement, *params)
            c.script.add_command_header("0000F%03d" % st.index, st.index)

        run_all(self, [(c, "files", ["/s"] + self.log_args(), None)])

        self.assertEqual(self.read(appended), b"\xef\xbb\xbfkeep\nthis\r\nneu \xc3\xa9\r\n")
        self.assertEqual(self.read(inserted), b"first\r\nsecond\r\na\r\nb")
        self.assertEqual(self.read(os.path.join(self.root, "created.txt")), b"only\r\n")

        # The link is never entered: what it points to stays; Wine cannot remove its own host
        # links through their handle, so the link and its folder may stay.
        self.assertEqual(self.read(os.path.join(outside, "precious.txt")), b"keep")
        left = sorted(os.path.relpath(os.path.join(d, n), delete_tree)
                      for d, dirs, files in os.walk(delete_tree) for n in dirs + files)
        self.assertTrue(set(left) <= {"Ebene 1", os.path.join("Ebene 1", "link")}, left)
        left = sorted(os.path.relpath(os.path.join(d, n), pattern_tree)
                      for d, dirs, files in os.walk(pattern_tree) for n in dirs + files)
        self.assertEqual(left, ["Ebene 1", os.path.join("Ebene 1", "keep.log"), "top.log"])
        # An empty folder before the doubled backslash leaves what the P form keeps as a UNC start.
        self.assertIn("    Delete Files Recursive: the mask \"\\\\*.*\" is empty, relative or names a root folder;"
                      " nothing deleted", read_setup_log(self.log))
        self.assertTrue(os.path.isfile(os.path.join(find_tree, "top file.txt")))

        self.assertFalse(os.path.exists(os.path.join(self.root, "made by msi")))
        self.assertFalse(os.path.exists(os.path.join(self.root, "copied")))
        self.assertTrue(os.path.exists(inserted))

    def run_one(self, checks, name):
        exe = self.build(checks.finish(), name=name, folder=name)
        return self.run_engine(exe, ["/s"] + self.log_args(name + ".log"), temp_dir=self.temp + "-" + name)

    def test_write_to_a_file_it_cannot_read_leaves_it_and_ends_the_run(self):
        ansi = self.write("ansi.txt", b"Gr\xfc\xdfe\r\n")
        c = CheckScript("Invalid text")
        c.add("Write to Text File", dollars(win(ansi)), "x", "FALSE")
        self.assertEqual(self.run_one(c, "invalid"), 0, "the run ends through its run-time error")
        self.assertEqual(self.read(ansi), b"Gr\xfc\xdfe\r\n")
        self.assertTrue(any("cannot be read" in line and "left unchanged" in line for line in read_setup_log(self.log)))

    def test_write_to_a_locked_file_leaves_it(self):
        locked = self.write("locked.txt", b"mine\r\n")
        locker = subprocess.Popen([ZOV_WINE_RUN, os.path.join(ZOV_BIN, "zovtest_filelock.exe"), win(locked)],
                                  env=wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until("the locker holding the file", lambda: os.path.exists(locked + ".locked"), process=locker)
            c = CheckScript("Locked file")
            c.add("Write to Text File", dollars(win(locked)), "x", "TRUE")
            code = self.run_one(c, "locked")
            # The locker lets go on its own after two minutes: it must have held the file all along.
            self.assertIsNone(locker.poll(), "the locker let go of the file before the run ended")
        finally:
            open(locked + ".release", "wb").close()
            try:
                locker.wait(timeout=30)
            except subprocess.TimeoutExpired:
                locker.kill()
        self.assertEqual(code, 0, "the run ends through its run-time error")
        self.assertEqual(self.read(locked), b"mine\r\n")

    def test_native_mode_performs_the_folder_and_file_statements_at_once(self):
        source = os.path.join(self.root, "native source")
        os.makedirs(os.path.join(source, "sub"))
        for name, data in (("a.txt", b"a"), ("sub\\b.txt", b"b"), ("c.log", b"c")):
            with open(os.path.join(source, *name.split("\\")), "wb") as f:
                f.write(data)
        made = os.path.join(self.root, "native made", "deeper")
        copied = os.path.join(self.root, "native copied")
        c = CheckScript("Native file statements")
        c.add("Set Variable", "NATIVE_ENGINE", "TRUE")
        c.add("Create Folder", dollars(win(made)))
        c.add("Copy/Move Local Files", dollars(win(source)), "*.txt", dollars(win(copied)), "", "TRUE", "|TRUE")
        c.add("Delete Files", dollars(win(source)), "*.log", "TRUE", "FALSE")
        self.assertEqual(self.run_one(c, "native"), PASSED)
        self.assertTrue(os.path.isdir(made))
        self.assertEqual(self.read(os.path.join(copied, "a.txt")), b"a")
        self.assertEqual(self.read(os.path.join(copied, "sub", "b.txt")), b"b")
        self.assertFalse(os.path.exists(os.path.join(copied, "c.log")))
        self.assertFalse(os.path.exists(os.path.join(source, "c.log")))
        log = read_setup_log(self.log)
        for tag in ("      <NATIVE INSTALL>", "        <Create Folder>", "        </Copy/Move Local Files>",
                    "        </Delete Files>"):
            self.assertIn(tag, log)

if __name__ == "__main__":
    unittest.main()
