"""The reboot statements end to end under wine64, in a Wine prefix of their own (the restart
ends the programs of its session): "Reboot and Login" writes its resume value under the user's
Run key, ends the run before the next statement and restarts Wine's session, whose start runs
the value's command; the setup resumed that way gets the first run's command-line tail and
removes the value as it starts."""

import os
import unittest

import zovtest
from zovtest import Script, ZovTestCase, reg_query, wait_until, wine_path

RUN = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"
PREFIX = zovtest.OwnPrefix("wineprefix-reboot")


def setUpModule():
    PREFIX.enter()


def tearDownModule():
    PREFIX.leave()


def escaped(path):
    """A host path as a script parameter that is expanded as a path (doubled backslashes)."""
    return wine_path(path).replace("\\", "\\\\")


class RebootStatementsTest(ZovTestCase):
    def test_reboot_and_login_starts_the_setup_again_with_its_command_line(self):
        first, resumed, after = (os.path.join(self.tmp, n) for n in ("first.txt", "resumed.txt", "after.txt"))
        script = Script(title="Reboot and login")
        script.add("Does File/Folder Exist", "THERE", escaped(first), "TRUE")
        script.add("If", "$THERE$", "0", "TRUE", "FALSE")
        # The resumed run: what it was started with, and whether its resume value was still there.
        script.add("Write to Text File", escaped(resumed), "$CMDLINE$", "FALSE")
        script.add("Terminate Install")
        script.add("End")
        script.add("Set Variable", "ALLUSERS", "FALSE")
        script.add("Write to Text File", escaped(first), "first", "FALSE")
        script.add("Reboot and Login")
        script.add("Write to Text File", escaped(after), "after", "FALSE")
        exe = self.build(script)
        name = script.product_code[1:9]
        self.addCleanup(zovtest.reg_delete, RUN, name)

        # The restart may end the first run before it has reported its end: its code is not
        # looked at, only what it did.
        try:
            self.run_engine(exe, ["/s", "MARK=one"], temp_dir=None, timeout=300)
        except RuntimeError:
            pass
        self.assertTrue(os.path.exists(first))
        def resumed_text():
            if not os.path.exists(resumed):
                return b""
            with open(resumed, "rb") as f:
                return f.read()

        text = wait_until("the resumed run", resumed_text, timeout=300)
        self.assertIn("MARK=one", text.decode("utf-8", "replace"))
        self.assertIn("/s", text.decode("utf-8", "replace"))
        self.assertFalse(os.path.exists(after), "a statement after the reboot ran")
        self.assertIsNone(reg_query(RUN, name))


if __name__ == "__main__":
    unittest.main()
