"""The statements that run programs ("Run Program", "Run Program As", "Run Light Mode Setup"),
run by the real engine in silent runs with real child processes: the probe fixture records
how it was started (arguments, working folder, environment) and ends with the exit code it is
given, or only once the test lets it. Wine refuses every logon as another user (1814), so that
path is checked through its failure; the decision of a run without elevation has unit tests
with the token facts put in, and here runs against what Wine reports."""

import os
import shutil
import unittest
from concurrent.futures import ThreadPoolExecutor

from stmtcheck import PASSED, CheckScript
from zovtest import ZOV_BIN, Script, ZovTestCase, build_setup, read_setup_log, wait_until, wine_path
from zovscript import make_archive

PROBE = os.path.join(ZOV_BIN, "zovtest_probe.exe")


def read_record(path):
    """The probe's record: (arguments, working folder, environment as a dict)."""
    args, cwd, env = [], None, {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            key, _, value = line.partition("=")
            if key.startswith("arg"):
                args.append(value)
            elif key == "cwd":
                cwd = value
            elif key == "env":
                name, _, v = value.partition("=")
                env[name.upper()] = v
    return args, cwd, env


class ProgramStatementsTest(ZovTestCase):
    def setUp(self):
        super().setUp()
        self.programs = os.path.join(self.tmp, "programs with blanks")
        os.makedirs(self.programs)
        self.probe = os.path.join(self.programs, "probe.exe")
        shutil.copyfile(PROBE, self.probe)

    def run_checks(self, checks, name, args=("/s",)):
        exe = self.build(checks.finish(), name=name, folder=name)
        code = self.run_engine(exe, list(args) + self.log_args(name + ".log"))
        self.assertEqual(code, PASSED, checks.explain(code))
        return "\n".join(read_setup_log(self.log))

    def test_run_program_waits_for_the_exit_code_in_the_programs_folder(self):
        record = os.path.join(self.tmp, "waited.txt")
        c = CheckScript()
        c.add("Set Variable", "RESULT", "unset")
        c.add("Run Program", wine_path(self.probe), "TRUE", '"%s" 7' % wine_path(record), "TRUE", "RESULT")
        c.expect("RESULT", "7", "the exit code")
        self.run_checks(c, "waited")
        args, cwd, _ = read_record(record)
        self.assertEqual(args, [wine_path(record), "7"])
        self.assertEqual(cwd.rstrip("\\").lower(), wine_path(self.programs).lower())

    def test_run_program_without_waiting_gives_the_still_active_code(self):
        record = os.path.join(self.tmp, "running.txt")
        hold = os.path.join(self.tmp, "release")
        self.addCleanup(lambda: open(hold, "w").close())
        c = CheckScript()
        c.add("Run Program", wine_path(self.probe), "TRUE", '"%s" 3 "%s"' % (wine_path(record), wine_path(hold)),
              "FALSE", "RESULT")
        c.expect("RESULT", "259", "still running")
        self.run_checks(c, "running")
        # The probe was started and still holds on when the engine has stored its result.
        wait_until("the probe's record", lambda: os.path.exists(record))

    def test_programs_not_given_by_full_path_are_not_started(self):
        c = CheckScript()
        c.add("Run Program", "probe.exe", "TRUE", "", "TRUE", "PLAIN")
        c.expect("PLAIN", "-1", "no full path")
        c.add("Run Program As", "programs with blanks\\probe.exe", "", "", "1", "", "", "", "AS", "TRUE", "")
        c.expect("AS", "-11", "no full path")
        c.add("Run Program", wine_path(os.path.join(self.programs, "missing.exe")), "TRUE", "", "TRUE", "GONE")
        c.expect("GONE", "-1", "missing program")
        log = self.run_checks(c, "refused")
        self.assertIn("Not a full path: programs with blanks\\probe.exe", log)

    def test_run_program_as_hands_over_folder_environment_and_quoted_path(self):
        record = os.path.join(self.tmp, "as.txt")
        work = os.path.join(self.tmp, "work folder")
        os.makedirs(work)
        c = CheckScript()
        c.add("Run Program As", wine_path(self.probe), wine_path(work), '"%s" 5' % wine_path(record), "1", "", "",
              "", "RESULT", "TRUE", "ZOVA_ONE=1$NEWLINE$ZOVA_TWO=two words")
        c.expect("RESULT", "5", "the exit code")
        self.run_checks(c, "as")
        args, cwd, env = read_record(record)
        self.assertEqual(args, [wine_path(record), "5"])
        self.assertEqual(cwd.rstrip("\\").lower(), wine_path(work).lower())
        self.assertEqual(env.get("ZOVA_ONE"), "1")
        self.assertEqual(env.get("ZOVA_TWO"), "two words")
        # The engine's own environment is not handed on beside the given block.
        self.assertNotIn("TEMP", env)
        self.assertNotIn("ZOVEXIT_TEMP", env)

    def test_run_as_another_user_fails_with_the_logon_and_keeps_the_password_secret(self):
        record = os.path.join(self.tmp, "other.txt")
        c = CheckScript()
        c.add("Set Variable", "SECRET", "pw-4711-secret")
        c.add("Run Program As", wine_path(self.probe), "", '"%s" 0' % wine_path(record), "0", "someone",
              "$SECRET$", "DOMAIN", "RESULT", "TRUE", "")
        c.expect("RESULT", "-11", "logon refused")
        log = self.run_checks(c, "other")
        self.assertIn("Run Program As: the logon as DOMAIN\\someone failed (", log)
        self.assertNotIn("pw-4711-secret", log)
        self.assertFalse(os.path.exists(record))

    def test_run_without_elevation(self):
        # A run that is not elevated has no elevation to drop: the program runs plainly. An
        # elevated run (Wine's own) takes the shell's token only when the shell runs at medium
        # integrity; otherwise it says why and runs nothing.
        for limited in (True, False):
            with self.subTest(limited=limited):
                name = "uac_limited" if limited else "uac_elevated"
                record = os.path.join(self.tmp, name + ".txt")
                c = CheckScript()
                c.add("Run Program As", wine_path(self.probe), "", '"%s" 9' % wine_path(record), "1",
                      "$ZOVA_UAC$", "", "", "RESULT", "TRUE", "")
                exe = self.build(c.finish(), name=name, folder=name)
                code = self.run_engine(exe, ["/s"] + self.log_args(name + ".log"), limited=limited)
                self.assertEqual(code, PASSED, c.explain(code))
                log = "\n".join(read_setup_log(self.log))
                if limited:
                    self.assertIn("Run Program As: runs plainly: the engine is not elevated", log)
                    self.assertEqual(read_record(record)[0], [wine_path(record), "9"])
                elif "cannot run without elevation, nothing started" in log:
                    self.assertFalse(os.path.exists(record))
                else:
                    self.assertIn("runs without elevation with a copy of the shell's token", log)

    def test_light_mode_setup_runs_and_leaves_the_script_file_as_it_was(self):
        light = os.path.join(self.tmp, "light")
        os.makedirs(light)
        inner = Script(title="Light")
        inner.add("Terminate with Exit Code", "42")
        compiled = inner.compile()
        script_file = os.path.join(light, "light.exe")
        with open(script_file, "wb") as f:
            f.write(compiled)
        make_archive(os.path.join(light, "light.res"), {})
        c = CheckScript()
        c.add("Run Light Mode Setup", wine_path(script_file), "RESULT", "/s", "TRUE")
        c.expect("RESULT", "42", "the light-mode setup's exit code")
        c.add("Run Light Mode Setup", wine_path(os.path.join(light, "missing.exe")), "MISSING", "/s", "TRUE")
        c.expect("MISSING", "-1", "no script file")
        self.run_checks(c, "lightmode")
        with open(script_file, "rb") as f:
            self.assertEqual(f.read(), compiled)
        self.assertEqual(sorted(os.listdir(light)), ["light.exe", "light.res"])

    def test_a_light_mode_setup_is_made_of_the_engine_and_library_the_run_took(self):
        # Wine's runs are elevated and take the setup's files from a folder others may change:
        # what that folder holds once the run has started is not what the light-mode setup runs.
        # A zov.lib beside the setup itself is the user's own: held, never replaced.
        cases = [
            ("zov.lib swapped, light setup elsewhere", ["zov.lib"], False, 42),
            ("engine swapped, light setup elsewhere", ["light_swap.exe"], False, 42),
            ("nothing swapped, light setup beside the engine", [], True, 42),
            ("zov.lib swapped, light setup beside the engine", ["zov.lib"], True, -1),
        ]
        inner = Script(title="Light")
        inner.add("Terminate with Exit Code", "42")
        compiled = inner.compile()
        for n, (what, swapped, beside, expected) in enumerate(cases):
            with self.subTest(what):
                name = "light_swap"
                setup_folder = os.path.join(self.tmp, "swap%d" % n)
                light = setup_folder if beside else os.path.join(self.tmp, "light%d" % n)
                os.makedirs(light, exist_ok=True)
                script_file = os.path.join(light, "light.exe")
                with open(script_file, "wb") as f:
                    f.write(compiled)
                make_archive(os.path.join(light, "light.res"), {})
                record = os.path.join(self.tmp, "swap%d.txt" % n)
                hold = os.path.join(self.tmp, "swap%d.go" % n)
                self.addCleanup(lambda hold=hold: open(hold, "w").close())
                c = CheckScript()
                c.add("Run Program", wine_path(self.probe), "TRUE", '"%s" 0 "%s"' % (wine_path(record), wine_path(hold)),
                      "TRUE", "")
                c.add("Run Light Mode Setup", wine_path(script_file), "RESULT", "/s", "TRUE")
                c.expect("RESULT", str(expected), "the light-mode setup's exit code")
                exe = build_setup(ZOV_BIN, setup_folder, name, c.finish())
                log = os.path.join(self.tmp, "swap%d.log" % n)
                with ThreadPoolExecutor(1) as pool:
                    run = pool.submit(self.run_engine, exe, ["/s", "/l=" + wine_path(log)])
                    wait_until("the probe's record", lambda: os.path.exists(record) or run.done())
                    planted = {}
                    for file in swapped:
                        path = os.path.join(setup_folder, file)
                        planted[file] = b"MZ" + b"\0" * (os.path.getsize(path) - 2)
                        with open(path + ".new", "wb") as f:
                            f.write(planted[file])
                        os.replace(path + ".new", path)
                    open(hold, "w").close()
                    code = run.result()
                lines = read_setup_log(log)
                self.assertTrue(any("The setup's files are taken into" in line for line in lines), lines)
                self.assertEqual(code, PASSED, c.explain(code))
                for file, data in planted.items():
                    with open(os.path.join(setup_folder, file), "rb") as f:
                        self.assertEqual(f.read(), data, file)
                if expected == -1:
                    self.assertTrue(any("changed before it ran; nothing started" in line for line in lines), lines)


if __name__ == "__main__":
    unittest.main()
