"""Scripts that check what statements leave in variables, through what a script can show:
every check is an "If" on the variable that ends the run with the check's number when the
value differs, and a script whose checks all hold ends with PASSED.

The "If" expands references on both sides and compares numbers when both sides are 32-bit
integers, texts exactly otherwise ("contains" for expect_contains).
"""

import concurrent.futures

from zovtest import Script

PASSED = 250


class CheckScript:
    def __init__(self, title="Statement checks"):
        self.script = Script(title=title)
        self.checks = []

    def add(self, name, *params, **options):
        return self.script.add(name, *params, **options)

    def _check(self, variable, operator, expected, what, negate="TRUE"):
        if len(self.checks) >= PASSED - 1:
            raise ValueError("too many checks for one script")
        relation = "contains" if operator == "1" else "=" if negate == "TRUE" else "<>"
        self.checks.append("%s: %s %s %r" % (what, variable, relation, expected))
        self.script.add("If", variable, operator, expected, negate)
        self.script.add("Terminate with Exit Code", str(len(self.checks)))
        self.script.add("End")

    def expect(self, variable, expected, what=""):
        self._check(variable, "0", expected, what)

    def expect_contains(self, variable, part, what=""):
        self._check(variable, "1", part, what)

    def expect_not(self, variable, value, what=""):
        self._check(variable, "0", value, what, negate="FALSE")

    def finish(self):
        self.script.add("Terminate with Exit Code", str(PASSED))
        return self.script

    def explain(self, code):
        if code == PASSED:
            return "all checks held"
        if 1 <= code <= len(self.checks):
            return "check %d failed: %s" % (code, self.checks[code - 1])
        return "the run ended with exit code %d before its checks were done" % code


def run_checks(test, checks, name="checks", args=("/s",), env=None):
    """Builds and runs one CheckScript silently; fails the test with the first failed check."""
    exe = test.build(checks.finish(), name=name, folder=name)
    code = test.run_engine(exe, list(args), env=env, temp_dir=test.temp + "-" + name)
    test.assertEqual(code, PASSED, checks.explain(code))


def run_all(test, jobs):
    """Runs several (CheckScript, name, args, env) at once."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        futures = [(name, pool.submit(_run_one, test, checks, name, args, env))
                   for checks, name, args, env in jobs]
        for name, future in futures:
            checks, code = future.result()
            with test.subTest(name):
                test.assertEqual(code, PASSED, checks.explain(code))


def _run_one(test, checks, name, args, env):
    exe = test.build(checks.finish(), name=name, folder=name)
    return checks, test.run_engine(exe, list(args), env=env, temp_dir=test.temp + "-" + name)
