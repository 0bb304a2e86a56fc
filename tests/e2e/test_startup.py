"""Start-up of the real engine under wine64: exit codes, the support folder, the start-up
trace in the setup log, the copies of the packages and the extraction child."""

import os
import re
import sys
import unittest

from zovtest import RUN_TRACE, ZOV_BIN, ZOV_SOURCE, Script, ZovTestCase, read_setup_log, run_wine, wine_path
import zovscript

sys.path.insert(0, os.path.join(ZOV_SOURCE, "tools", "dfmc"))
import dfmc  # noqa: E402

FULL_TRACE = [
    "<Quillmont>",
    "    <SupportDir>",
    "    </SupportDir>",
    "  <SetupSplash>",
    "    <StubSize>",
    "    </StubSize>",
    "    <StubData>",
    "    </StubData>",
    "    <GlobalLists>",
    "    </GlobalLists>",
    "    <ExtractArchive>",
    "    </ExtractArchive>",
    "    <ResourcePath>",
    "    </ResourcePath>",
    "    <Dialogs>",
    "    </Dialogs>",
    "  </SetupSplash>",
] + RUN_TRACE + [
    "  <Free>",
    "  </Free>",
    "  <CachedSupportDir>",
    "  </CachedSupportDir>",
    "</Quillmont>",
]


def comment_script():
    s = Script(title="Start-up test")
    s.add("Comment", "nothing to do")
    return s


class StartupTest(ZovTestCase):
    # A plain user's runs: the support folder goes to the user's TEMP, where the tests look.
    limited = True

    def test_exit_codes_of_failed_start_ups_leave_the_support_folder(self):
        cases = [
            # (what the setup lacks, build options, exit code, trace ends with)
            ("no script", dict(append_script=False), 13, "    <StubSize>"),
            ("no media archive", dict(res="none"), 14, "    <ExtractArchive>"),
            ("corrupt media archive", dict(res="corrupt"), 15, "    <ExtractArchive>"),
        ]
        for what, options, code, last in cases:
            with self.subTest(what):
                self.temp = os.path.join(self.tmp, "temp-" + str(code))
                os.makedirs(self.temp)
                exe = self.build(comment_script(), folder="setup-%d" % code, **options)
                self.assertEqual(self.run_engine(exe, ["/s"] + self.log_args()), code)
                self.assertEqual(self.support_folders(), ["zov1"])
                lines = read_setup_log(self.log)
                self.assertEqual(lines[-1], last)
                self.assertNotIn("</Quillmont>", lines)

    def test_a_dialog_without_its_rules_file_ends_the_start_up_as_an_error(self):
        # The rules hold a dialog's controls back (a licence's Next until it is accepted): a
        # setup does not go on without them.
        script = comment_script()
        script.add("Display Dialog", "Page", "R", "TRUE", "", "", "")
        page = dfmc.compile_text("object Page: TForm\n  Caption = 'Page'\n  ClientHeight = 100\n"
                                 "  ClientWidth = 200\nend\n")
        for name, res, code in [("without", {"Page.dfm": page}, 11), ("with", {"Page.dfm": page, "Page.dfm.zovf": ""}, 0)]:
            with self.subTest(name):
                self.temp = os.path.join(self.tmp, "temp-rules-" + name)
                os.makedirs(self.temp)
                exe = self.build(script, folder="setup-rules-" + name, res_files=res)
                self.assertEqual(self.run_engine(exe, ["/s"] + self.log_args()), code)
                lines = read_setup_log(self.log)
                self.assertIn("    <Dialogs>", lines)
                self.assertEqual("    </Dialogs>" in lines, code == 0, lines)

    def test_missing_archive_library_fails_as_an_archive_error(self):
        # zov.lib is no load-time import: without it beside the engine the setup still starts
        # and fails where it unpacks its media, as it does for a corrupt archive.
        exe = self.build(comment_script())
        os.remove(os.path.join(os.path.dirname(exe), "zov.lib"))
        self.assertEqual(self.run_engine(exe, ["/s"] + self.log_args()), 15)
        self.assertEqual(read_setup_log(self.log)[-1], "    <ExtractArchive>")

    def test_successful_start_up_writes_the_whole_trace_and_removes_the_support_folder(self):
        exe = self.build(comment_script(), res_files={"readme.txt": "hello", "sub/a.bin": b"\x00\x01"})
        self.assertEqual(self.run_engine(exe, ["/S"] + self.log_args()), 0)
        self.assertEqual(read_setup_log(self.log), FULL_TRACE)
        self.assertEqual(self.support_folders(), [])

    def test_existing_support_folders_are_skipped(self):
        os.makedirs(os.path.join(self.temp, "zov1"))
        os.makedirs(os.path.join(self.temp, "zov2"))
        with open(os.path.join(self.temp, "zov3"), "w") as f:
            f.write("a file, not a folder")
        exe = self.build(comment_script(), append_script=False)
        self.assertEqual(self.run_engine(exe, ["-qn"]), 13)
        self.assertTrue(os.path.isdir(os.path.join(self.temp, "zov4")))
        self.assertEqual(os.listdir(os.path.join(self.temp, "zov1")), [])

    def test_an_elevated_run_keeps_no_support_folder_in_the_users_temp(self):
        self.limited = False
        exe = self.build(comment_script(), append_script=False)
        self.assertEqual(self.run_engine(exe, ["-qn"]), 13)
        self.assertEqual(self.support_folders(), [])

    def test_log_switch_value_is_the_lower_cased_argument(self):
        # The value switch lower-cases its argument; the host folder is lower case so that
        # the log lands where the test looks.
        exe = self.build(comment_script())
        log = os.path.join(self.tmp, "upper.log")
        self.assertEqual(self.run_engine(exe, ["/s", "/L=" + wine_path(log).upper()]), 0)
        self.assertEqual(read_setup_log(log)[0], "<Quillmont>")

# Libraries that bring up the window and display stack (the display driver, the theme
# library, the common controls) or Windows Installer, none of which a run needs that shows
# nothing and finds no installed product.
DISPLAY_STACK = ["winex11.drv", "uxtheme.dll", "dwmapi.dll", "comctl32.dll", "msi.dll"]


class StartupLibrariesTest(ZovTestCase):
    limited = True

    def loaded_libraries(self, exe, args):
        """Runs the setup as run_engine does, with Wine's report of every library loaded;
        returns the exit code and the lower-cased names of the libraries the engine's own
        process loaded."""
        extra = {"WINEDEBUG": "+pid,+loaddll", "ZOVEXIT_TEMP": wine_path(self.temp), "ZOVEXIT_LIMITED": "1"}
        program = wine_path(exe)
        for attempt in range(3):
            proc = run_wine(os.path.join(ZOV_BIN, "zovexit.exe"), [program] + list(args), env=extra)
            codes = [c for c in re.findall(r"^ZOVEXIT (\d+)\s*$", proc.stdout, re.M)]
            if codes:
                break
        self.assertTrue(codes, proc.stdout)
        loads = re.findall(r'^([0-9a-f]+):[0-9a-f]+:trace:loaddll:\S+ Loaded L"([^"]+)"', proc.stderr, re.M)
        name = os.path.basename(exe).lower()
        engine = [pid for pid, path in loads if path.lower().endswith("\\" + name)]
        self.assertTrue(engine, proc.stderr[-2000:])
        libraries = {path.split("\\")[-1].lower() for pid, path in loads if pid == engine[0]}
        return int(codes[-1]), libraries

    def test_a_run_that_shows_nothing_loads_no_display_stack(self):
        exe = self.build(comment_script())
        code, libraries = self.loaded_libraries(exe, ["/S"])
        self.assertEqual(code, 0)
        self.assertIn("zov.lib", libraries)
        self.assertEqual([d for d in DISPLAY_STACK if d in libraries], [], sorted(libraries))

    def test_the_visual_style_is_asked_when_the_script_reads_it(self):
        s = Script(title="Start-up test")
        s.add("If", "GLASS", "0", "TRUE", "FALSE")
        s.add("Terminate with Exit Code", "1")
        s.add("End")
        s.add("If", "GLASS", "0", "FALSE", "FALSE")
        s.add("Terminate with Exit Code", "2")
        s.add("End")
        s.add("Terminate with Exit Code", "3")
        exe = self.build(s)
        code, libraries = self.loaded_libraries(exe, ["/S"])
        self.assertIn(code, (1, 2), "GLASS is neither TRUE nor FALSE")
        self.assertIn("dwmapi.dll", libraries)


class ExtractionChildTest(ZovTestCase):
    def write_job(self, archive, dest, keep_paths="TRUE", overwrite="TRUE", items=None, bom=False):
        job = os.path.join(self.tmp, "job")
        text = "\r\n".join([wine_path(archive), "", wine_path(dest) + "\\", keep_paths, overwrite]) + "\r\n"
        with open(job, "wb") as f:
            f.write((b"\xef\xbb\xbf" if bom else b"") + text.encode("utf-8"))
        if items is not None:
            with open(job + "items", "wb") as f:
                f.write("\r\n".join(items).encode("ascii"))
        return job

    def engine(self):
        return self.build(comment_script(), append_script=False)

    def test_a_job_file_named_on_the_command_line_is_never_read(self):
        # The job comes only through the pipes its parent hands down; a file that anyone
        # could have written or swapped is no job, whatever it holds.
        exe = self.engine()
        self.assertEqual(self.run_engine(exe, ["OutOfProcessExtract", wine_path(os.path.join(self.tmp, "nojob"))]), 1)
        archive = zovscript.make_archive(os.path.join(self.tmp, "a.7z"), {"top.txt": "top"})
        dest = os.path.join(self.tmp, "out")
        job = self.write_job(archive, dest, bom=True)
        self.assertEqual(self.run_engine(exe, ["OutOfProcessExtract", wine_path(job)]), 1)
        self.assertFalse(os.path.exists(dest))
        with open(job, "rb") as f:
            self.assertTrue(f.read().startswith(b"\xef\xbb\xbf"))  # left as it was: no reply written
        self.assertEqual(self.support_folders(), [])

    def test_child_mode_needs_the_exact_argument(self):
        job = self.write_job(os.path.join(self.tmp, "missing.7z"), os.path.join(self.tmp, "out"))
        # Another letter case is an ordinary (scriptless) setup run.
        self.assertEqual(self.run_engine(self.engine(), ["outofprocessextract", wine_path(job), "/s"]), 13)


if __name__ == "__main__":
    unittest.main()
