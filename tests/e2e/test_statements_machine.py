"""Statements on processes, services, computers and access lists, and the resume values of the
reboot statements, run by the real engine in silent runs: the script checks what the statements
report about this machine; the resume values an earlier run left are gone after the next run
of the same product, and nothing else under Run and RunOnce is touched."""

import os
import random

from stmtcheck import CheckScript, run_checks
from zovtest import Script, ZovTestCase, reg_add, reg_delete, reg_query

RUN = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"
RUN_ONCE = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce"
MACHINE_RUN = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"
MACHINE_RUN_ONCE = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce"


class MachineStatementsTest(ZovTestCase):
    def test_processes_services_computers_and_key_access_lists_answer_in_a_real_run(self):
        key = "Software\\ZovE2E\\Acl_%d_%d" % (os.getpid(), random.randrange(1 << 30))
        reg_add("HKEY_CURRENT_USER\\" + key, "Value", "kept")
        self.addCleanup(reg_delete, "HKEY_CURRENT_USER\\" + key)
        c = CheckScript("Machine statements")
        # The runner that started the engine waits for it meanwhile.
        c.add("Check Process", "zovexit.exe", "FOUND")
        c.expect("$FOUND$", "TRUE", "the runner is found")
        c.add("Check Process", "zov-no-such-program.exe", "FOUND")
        c.expect("$FOUND$", "FALSE")
        c.add("Terminate Process", "zov-no-such-program.exe", "ENDED")
        c.expect("$ENDED$", "TRUE", "nothing left to end")
        c.add("Check Service", "ZovNoSuchService", "", "STATE")
        c.expect("$STATE$", "NOTINSTALLED")
        c.add("Check Service", "RpcSs", "", "STATE")
        c.expect_not("$STATE$", "NOTINSTALLED", "the RPC service is there")
        c.add("Check Computer", ".|120", "REACHED")
        c.expect("$REACHED$", "TRUE", "this machine answers")
        c.add("Terminate Program", "Zov no such window title", "")
        # Everyone may read the key, then full access for the current user: the key is still
        # readable by the script afterwards.
        flags = ["FALSE"] * 15
        grant = list(flags)
        grant[0], grant[5], grant[7], grant[12] = "TRUE", "TRUE", "TRUE", "TRUE"  # 2, 7, 9, 14
        c.add("Set Access Control", "HKCU\\" + key, *grant)
        grant = list(flags)
        grant[1], grant[6], grant[7], grant[12] = "TRUE", "TRUE", "TRUE", "TRUE"  # 3, 8, 9, 14
        c.add("Set Access Control", "HKCU\\" + key, *grant)
        c.add("Read Registry", "READ", "1", key, "Value")
        c.expect("$READ$", "kept", "the key is readable after its list changed")
        run_checks(self, c)

    def test_resume_values_of_an_earlier_run_go_at_the_next_run(self):
        script = Script(title="Resume values")
        script.add("Comment", "nothing to do")
        name = script.product_code[1:9]
        other = "ZovE2E_%d" % os.getpid()
        places = [(RUN, None), (RUN_ONCE, None), (MACHINE_RUN, "32"), (MACHINE_RUN_ONCE, "32")]
        for key, view in places:
            reg_add(key, name, '"C:\\old setup.exe" /s', view=view)
            reg_add(key, other, "kept", view=view)
            self.addCleanup(reg_delete, key, name, view=view)
            self.addCleanup(reg_delete, key, other, view=view)
        exe = self.build(script)
        self.assertEqual(self.run_engine(exe, ["/s"]), 0)
        for key, view in places:
            self.assertIsNone(reg_query(key, name, view=view), key)
            self.assertIsNotNone(reg_query(key, other, view=view), key)
