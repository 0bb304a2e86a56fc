"""Expansions that would grow without end stop at their bound in the real engine: build
constants that name themselves (expanded at every start) end start-up with its error exit code,
variables that name each other end the run through the run-time error path. Both end quickly
instead of taking gigabytes."""

import unittest

from zovtest import Script, ZovTestCase, read_setup_log


class ExpansionLimitsTest(ZovTestCase):
    def test_a_single_instance_constant_that_names_itself_ends_start_up(self):
        s = Script(title="Self-multiplying constant")
        s.const("SINGLEINSTANCE", "#SINGLEINSTANCE#" * 10)
        s.add("Terminate with Exit Code", "5")
        exe = self.build(s)
        self.assertEqual(self.run_engine(exe, ["/s"] + self.log_args()), 11)
        self.assertNotIn("    <zova>", read_setup_log(self.log))

    def test_variables_that_name_the_one_before_ten_times_end_the_run(self):
        s = Script(title="Growing variables")
        s.add("Set Variable", "V0", "0123456789")
        for i in range(1, 9):
            s.add("Set Variable", "V%d" % i, "$V%d$" % (i - 1) * 10)
        s.add("Terminate with Exit Code", "5")
        exe = self.build(s)
        # A silent run's run-time error ends it with exit code 0, before the last statement.
        self.assertEqual(self.run_engine(exe, ["/s"] + self.log_args()), 0)
        lines = read_setup_log(self.log)
        self.assertIn("    <zova>", lines)
        self.assertNotIn("    </zova>", lines)


if __name__ == "__main__":
    unittest.main()
