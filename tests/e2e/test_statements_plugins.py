"""Plug-in statements run by the real engine in silent runs: the fake plug-in libraries of
tests/fixtures/plugindll ship in the setup's ".res" archive (so they land in the support
folder), get every variable and parameter 1, and answer name/value pairs that become
variables; a library that faults ends the run through the run-time error report, not the
process; a library that is missing is skipped; one beside the setup is never loaded."""

import os
import unittest

from stmtcheck import PASSED, CheckScript
from zovtest import ZOV_BIN, ZovTestCase, read_setup_log

LIBRARIES = ("zovtest_plugin.dll", "zovtest_plugin_ansi.dll", "zovtest_plugin_faulting.dll")


def library_bytes(name):
    with open(os.path.join(ZOV_BIN, name), "rb") as f:
        return f.read()


class PluginStatementsTest(ZovTestCase):
    def run_plugin_checks(self, checks, name, res_files=None, extra=None):
        checks.script.add_plugin("ZovTest Plugin")
        exe = self.build(checks.finish(), name=name, folder=name,
                         res_files={n: library_bytes(n) for n in LIBRARIES} if res_files is None else res_files,
                         extra=extra)
        code = self.run_engine(exe, ["/s"] + self.log_args(name + ".log"))
        return code, "\n".join(read_setup_log(self.log))

    def test_answers_become_variables_through_either_entry(self):
        c = CheckScript()
        for name in ("A", "B", "C"):
            c.add("Set Variable", name, "before")
        c.add("ZovTest Plugin", "answer", "zovtest_plugin.dll")
        c.expect("A", "1", "wide answer")
        c.expect("B", "two", "wide answer")
        c.expect("C", "\u00dc", "wide answer beyond ASCII")
        c.add("Set Variable", "A", "again")
        c.add("Set Variable", "C", "kept")
        # The library is found by the file name part of parameter 2, in the support folder only.
        c.add("ZovTest Plugin", "answer", "C:\\elsewhere\\zovtest_plugin_ansi.dll")
        c.expect("A", "1", "ANSI answer")
        c.expect("C", "kept", "the ANSI answer sets no C")
        code, _ = self.run_plugin_checks(c, "answers")
        self.assertEqual(code, PASSED, c.explain(code))

    def test_a_failed_call_changes_no_variable(self):
        c = CheckScript()
        c.add("Set Variable", "A", "before")
        c.add("ZovTest Plugin", "fail", "zovtest_plugin_ansi.dll")
        c.expect("A", "before", "nothing applied")
        code, log = self.run_plugin_checks(c, "failed")
        self.assertEqual(code, PASSED, c.explain(code))
        self.assertIn("Plug-in call failed, no variables changed: ZovTest Plugin", log)

    def test_a_faulting_library_ends_the_run_not_the_process(self):
        c = CheckScript()
        c.add("ZovTest Plugin", "answer", "zovtest_plugin_faulting.dll")
        code, log = self.run_plugin_checks(c, "faulting")
        # A run-time error inside a statement ends the run with exit code 0.
        self.assertEqual(code, 0, c.explain(code))
        self.assertIn("zovtest_plugin_faulting.dll failed: exception C0000005", log)

    def test_a_missing_library_is_skipped_and_one_beside_the_setup_is_not_loaded(self):
        c = CheckScript()
        c.add("Set Variable", "A", "before")
        c.add("ZovTest Plugin", "answer", "zovtest_plugin.dll")
        c.expect("A", "before", "skipped")
        code, log = self.run_plugin_checks(c, "missing", res_files={},
                                           extra={"zovtest_plugin.dll": library_bytes("zovtest_plugin.dll")})
        self.assertEqual(code, PASSED, c.explain(code))
        self.assertIn("Plug-in library missing, ZovTest Plugin skipped", log)


if __name__ == "__main__":
    unittest.main()
