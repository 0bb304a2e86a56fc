"""The IIS statements run by the real engine on this Wine, which has neither IIS nor its
directory provider: every statement runs through, the queries answer as on a machine without
IIS ("!ERROR!", "0", empty texts), and the setup log has no line about a missing piece."""

import unittest

from stmtcheck import PASSED, CheckScript
from zovtest import ZovTestCase, read_setup_log

FLAGS_15 = ["Shop", "", "", "", "8080", "", "120", "TRUE", "FALSE", "FALSE", "FALSE", "TRUE", "FALSE", "0", "1"]
FOLDER_18 = ["app", "C:\\web\\app", "FALSE", "TRUE", "FALSE", "FALSE", "TRUE", "FALSE", "2|ShopPool", "1|2",
             "TRUE", "index.htm", "", "TRUE", "FALSE", "FALSE", ".log=text/plain", "1"]


class IisStatementsWithoutIisTest(ZovTestCase):
    def test_every_statement_answers_as_on_a_machine_without_iis(self):
        c = CheckScript("IIS without IIS")
        # VALUE is defined by the pre-pass from Get IIS Property's result parameter alone.
        for name in ("INDEX", "SITES", "ANON", "SETTING"):
            c.add("Set Variable", name, "before")
        c.add("Create IIS Site", *FLAGS_15)
        c.add("Create Virtual Folder", *FOLDER_18)
        c.add("Control IIS Site", "1", "0")
        c.add("Set IIS Property", "TRUE", "", "1|TRUE", "", "ServerComment", "Shop")
        c.add("Get IIS Property", "TRUE", "", "1", "", "ServerComment", "$VALUE$")
        c.add("Get IIS Site Index", "Default Web Site", "INDEX")
        c.add("Get IIS Site List", "SITES")
        c.add("IIS Anonymous User", "ANON")
        c.add("Get System Settings", "SETTING", "59")
        c.add("Delete Virtual Folder", "1", "app")
        c.add("Delete IIS Site", "1")
        c.expect("$VALUE$", "!ERROR!", "a property of no server")
        c.expect("$INDEX$", "0", "no site of that description")
        c.expect("$SITES$", "", "no sites")
        c.expect("$ANON$", "", "no anonymous user")
        c.expect("$SETTING$", "", "code 59 without IIS")
        exe = self.build(c.finish(), name="iisnone", folder="iisnone")
        code = self.run_engine(exe, ["/s"] + self.log_args())
        self.assertEqual(code, PASSED, c.explain(code))
        self.assertNotIn("not available", read_setup_log(self.log))

    def test_a_site_number_that_is_no_integer_ends_the_run_through_the_error_report(self):
        c = CheckScript("IIS bad number")
        c.add("Delete IIS Site", "first")
        exe = self.build(c.finish(), name="iisbad", folder="iisbad")
        # A silent run's run-time error ends it with exit code 0, before its last statement
        # (which would end it with PASSED).
        self.assertEqual(self.run_engine(exe, ["/s"]), 0, "the run ends through its run-time error")


if __name__ == "__main__":
    unittest.main()
