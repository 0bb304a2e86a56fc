"""The interpreter in the real engine under wine64: exit codes set by the script, the pre-pass
exit code, run-time errors of silent runs, the single-instance marker, the run trace in the
setup log and name=value arguments."""

import os
import subprocess
import unittest

from zovtest import RUN_TRACE, Script, ZovTestCase, read_setup_log, wait_until, wine_path, run_wine, ZOV_BIN
import zovtest


def script_of(*statements, **header):
    s = Script(title=header.pop("title", "Interpreter test"), **header)
    for statement in statements:
        options = statement[-1] if statement and isinstance(statement[-1], dict) else {}
        s.add(*(statement[:-1] if options else statement), **options)
    return s


class InterpreterTest(ZovTestCase):
    # A plain user's runs: the support folder goes to the user's TEMP, where the tests look.
    limited = True

    def test_terminate_with_exit_code_from_a_literal_and_from_an_argument(self):
        exe = self.build(script_of(("Comment", "first"),
                                   ("Terminate with Exit Code", "$CODE$"),
                                   ("Terminate with Exit Code", "99")))
        self.assertEqual(self.run_engine(exe, ["/s", "CODE=1234"]), 1234)
        # No argument: the reference stays as written, which is no number.
        self.assertEqual(self.run_engine(exe, ["/s"]), 0)
        literal = self.build(script_of(("Terminate with Exit Code", "42"), ("Comment", "never")),
                             folder="literal")
        self.assertEqual(self.run_engine(literal, ["/s"]), 42)

    def test_unbalanced_script_exits_314_and_keeps_the_support_folder(self):
        exe = self.build(script_of(("For Each", "V", ";", "a"), ("Terminate with Exit Code", "5")),
                         res_files={"readme.txt": "media", "sub/inner.bin": b"\x00\x01"})
        self.assertEqual(self.run_engine(exe, ["/s"] + self.log_args()), 314)
        self.assertEqual(self.support_folders(), ["zov1"])
        # The pre-pass runs after start-up has unpacked the media: the kept folder shows it.
        support = os.path.join(self.temp, "zov1")
        with open(os.path.join(support, "readme.txt"), "rb") as f:
            self.assertEqual(f.read(), b"media")
        with open(os.path.join(support, "sub", "inner.bin"), "rb") as f:
            self.assertEqual(f.read(), b"\x00\x01")
        lines = read_setup_log(self.log)
        self.assertEqual(lines[-1], "    <CompileScript>")
        self.assertNotIn("</Quillmont>", lines)

    def test_runtime_error_in_a_silent_run_ends_the_run_with_exit_code_0(self):
        # The version part "x" is no number: the condition fails at run time.
        exe = self.build(script_of(("For Each", "V", ";", "x.1"),
                                   ("If", "V", "6", "1.0", "FALSE"),
                                   ("End",),
                                   ("Next",),
                                   ("Terminate with Exit Code", "7")))
        # A message box would keep the process alive until the time limit.
        self.assertEqual(self.run_engine(exe, ["/s"] + self.log_args()), 0)
        lines = read_setup_log(self.log)
        self.assertNotIn("    </zova>", lines)
        self.assertEqual(lines[-1], "</Quillmont>")
        self.assertEqual(self.support_folders(), [])

    def test_the_run_trace_in_the_log(self):
        exe = self.build(script_of(("Comment", "a"), ("Label", "x"), ("Comment", "b", {"flags": "C"})))
        self.assertEqual(self.run_engine(exe, ["/s"] + self.log_args()), 0)
        lines = read_setup_log(self.log)
        start = lines.index("  <RunScript>")
        self.assertEqual(lines[start:start + len(RUN_TRACE)], RUN_TRACE)
        self.assertEqual(lines[start + len(RUN_TRACE):],
                         ["  <Free>", "  </Free>", "  <CachedSupportDir>", "  </CachedSupportDir>",
                          "</Quillmont>"])

    def test_name_value_arguments_are_injected_and_protected_in_silent_runs(self):
        # For Each writes its variable through the protected write.
        exe = self.build(script_of(("For Each", "X", ";", "5"),
                                   ("Terminate with Exit Code", "$X$"),
                                   ("Next",)))
        self.assertEqual(self.run_engine(exe, ["/s", "x=12"]), 12)
        self.assertEqual(self.run_engine(exe, ["x=12"]), 5)
        self.assertEqual(self.run_engine(exe, ["/s"]), 5)

    def test_second_instance_of_a_single_instance_setup_ends_at_once(self):
        revision = "{5E1F0000-0000-4000-8000-00000000AB01}"
        # The first run stays busy until the test lets it go, after the second one has ended:
        # a second run that waited for the first would wait until its time limit.
        release = os.path.join(self.tmp, "release")
        s = script_of(("Set Variable", "RELEASED", "FALSE"),
                      ("While", "RELEASED", "0", "TRUE", "TRUE"),
                      ("Does File/Folder Exist", "RELEASED", wine_path(release).replace("\\", "\\\\"), "TRUE"),
                      ("Wend",),
                      ("Terminate with Exit Code", "3"),
                      revision_code=revision)
        s.const("SINGLEINSTANCE", "TRUE")
        exe = self.build(s)
        marker = os.path.join(self.temp, revision + ".zov")
        runner = os.path.join(ZOV_BIN, "zovexit.exe")
        env = zovtest.wine_env({"ZOVEXIT_TIMEOUT": "600000", "ZOVEXIT_TEMP": wine_path(self.temp)})
        first = subprocess.Popen([zovtest.ZOV_WINE_RUN, runner, wine_path(exe), "/s"], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8",
                                 errors="replace")
        try:
            wait_until("the first run's marker", lambda: os.path.exists(marker), process=first)
            self.assertEqual(self.run_engine(exe, ["/s"] + self.log_args("second.log")), 0)
            self.assertIsNone(first.poll(), "the first run ended before the second one")
            lines = read_setup_log(self.log)
            self.assertNotIn("    <zova>", lines)
            self.assertTrue(os.path.exists(marker))
        finally:
            # Let go after a failed check too: the first run then ends by itself.
            open(release, "wb").close()
            try:
                out, _ = first.communicate(timeout=300)
            except subprocess.TimeoutExpired:
                first.kill()
                first.communicate()
                raise
        self.assertIn("ZOVEXIT 3", out)
        self.assertFalse(os.path.exists(marker))
        self.assertEqual(self.support_folders(), [])


if __name__ == "__main__":
    unittest.main()
