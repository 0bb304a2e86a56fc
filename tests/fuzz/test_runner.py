"""The fuzz runner notices every way a target fails (a crash, endless recursion, abort, a hang
past 5 s, more memory in use than its limit, a failed allocation, a failed check), goes on with the next
input after each, passes inputs that the reader merely rejects, and a campaign saves what it
found."""
import os
import subprocess
import tempfile
import unittest

PROGRAM = os.environ["ZOV_FAILING_TARGET"]
WINE_RUN = os.environ["ZOV_WINE_RUN"]

FAILS = {"crash": "crash", "stack": "crash", "abort": "crash", "hang": "hang", "memory": "memory",
         "alloc": "memory", "check": "crash"}
PASSES = ["ok", "error", "zzz"]


def run(*args, timeout=120):
    # A smaller memory limit than campaigns use, reached well within the hang limit; the
    # campaigns' hang limit for the replay too.
    env = dict(os.environ, ZOV_FUZZ_MEMORY_MB="48", ZOV_FUZZ_HANG_MS="5000", WINEDEBUG="-all")
    return subprocess.run([WINE_RUN, PROGRAM, *args], capture_output=True, text=True, timeout=timeout, env=env)


class RunnerTest(unittest.TestCase):
    def test_replay_reports_each_failing_input_and_goes_on(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in list(FAILS) + PASSES:
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(name.encode())
            result = run("--replay", folder)
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            reported = {}
            for line in result.stdout.splitlines():
                if line.startswith("FAIL "):
                    path, _, rest = line[5:].partition(": ")
                    reported[path.replace("\\", "/").rsplit("/", 1)[-1]] = rest.split(",")[0]
            self.assertEqual(reported, FAILS, result.stdout)
            self.assertIn(f"{len(PASSES)} passed, {len(FAILS)} failed", result.stdout)

    def test_replay_of_passing_inputs_succeeds(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "ok")
            with open(path, "wb") as f:
                f.write(b"ok")
            result = run("--replay", path)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertIn("1 passed, 0 failed", result.stdout)

    def test_campaign_saves_the_input_of_a_crash_once(self):
        with tempfile.TemporaryDirectory() as folder:
            corpus, findings = os.path.join(folder, "corpus"), os.path.join(folder, "findings")
            os.mkdir(corpus)
            for name in ("crash", "ok"):
                with open(os.path.join(corpus, name), "wb") as f:
                    f.write(name.encode())
            result = run("--campaign", corpus, findings, "3", "7")
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            saved = sorted(os.listdir(findings))
            self.assertEqual(len(saved), 1, saved)
            self.assertTrue(saved[0].startswith("crash-c0000005-"), saved)
            with open(os.path.join(findings, saved[0]), "rb") as f:
                self.assertEqual(f.read(), b"crash")
            self.assertRegex(result.stdout, r"FailingTarget: [1-9]\d* executions, [1-9]\d* crashes")


if __name__ == "__main__":
    unittest.main()
