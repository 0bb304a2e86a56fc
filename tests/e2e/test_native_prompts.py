"""The native engine's prompts on a display of their own: the overwrite question for an existing
file (answered Yes: the file is replaced) and the error question with its five buttons
(answered No: the failure is ignored; answered Cancel: the installation is rolled back). A
screenshot of each prompt is kept in <build>/shots-native-prompts/."""

import os
import subprocess
import sys
import time
import unittest

import zovtest
from nativesetup import ENDED_EARLY, HKCU, RESULT_CODES, Machine, NativeSetup, result_of
from wizard_driver import PrivateSession, WizardDriver
from zovtest import ZOV_BIN, ZOV_SOURCE, ZovTestCase, reg_query

sys.path.insert(0, os.path.join(ZOV_SOURCE, "tools", "sample"))
import sample  # noqa: E402



def media_with_cancel():
    """The sample's dialogs, its Progress page with Cancel enabled (the sample's own keeps it
    disabled while the product is installed)."""
    files = sample.media_files()
    with open(os.path.join(sample.DIALOGS, "Progress.txt"), encoding="utf-8-sig") as f:
        text = f.read()
    enabled = text.replace("Caption = 'Cancel'\n    Enabled = False\n", "Caption = 'Cancel'\n")
    assert enabled != text, "the Progress page's Cancel button is no longer disabled"
    files["Progress.dfm"] = sample.dfmc.compile_text(enabled)
    return files


SHOTS = os.path.join(os.path.dirname(os.path.abspath(ZOV_BIN)), "shots-native-prompts")
PROMPT_BUTTONS = ["Yes", "No", "Cancel", "Yes to All", "No to All"]


class NativePrompts(ZovTestCase):
    def setUp(self):
        super().setUp()
        prefix = os.path.join(os.path.dirname(os.path.abspath(ZOV_BIN)), "wineprefix-native-screen")
        subprocess.run([os.path.join(ZOV_SOURCE, "scripts", "wine-prefix.sh")], check=True,
                       env=dict(os.environ, WINEPREFIX=prefix))
        self.session = PrivateSession(prefix)
        self.session.__enter__()
        self.addCleanup(self.session.__exit__, None, None, None)
        self.driver = WizardDriver(shots=SHOTS)
        self.addCleanup(self.driver.end_run)

    def start(self, setup, res_files=None):
        exe = setup.build(self, res_files=res_files)
        # The removal of whatever the run recorded, once the session's display is gone: the
        # cleanups run in reverse order.
        self.addCleanup(zovtest.remove_installed, setup.script.product_code, setup.script.title,
                        setup.data_folder, temp_dir=self.temp)
        return self.driver.start(exe, ["/update"] + self.log_args(), temp_dir=self.temp)

    def prompt(self, text, shot):
        """The prompt whose texts hold text: its window, after a screenshot."""
        box = self.driver.wait_for("a prompt with %r" % text, lambda ws: next(
            (w for w in ws if any(text in t for t in w.texts())), None), timeout=180)
        time.sleep(0.5)  # a box just made may not have painted yet
        self.driver.screenshot(box, shot)
        return box

    def answer(self, box, button):
        buttons = [c for c in box.find("Button") if c.caption.strip() == button]
        self.assertEqual(len(buttons), 1, box.texts())
        self.driver.click(buttons[0])
        self.driver.wait_for("the prompt to close", lambda ws: all(w.handle != box.handle for w in ws) or None)

    def test_the_overwrite_prompt_answered_yes_replaces_the_file(self):
        m = Machine(self)
        m.write("app/file.txt", "old contents")
        # Asked for every existing file: no "NATIVE_OVERWRITE", and older files considered too.
        setup = NativeSetup(settings={"NATIVE_OVERWRITE_OLDER": "TRUE"})
        setup.install_files(m.winpath("app"), [("files\\file.txt", b"new contents", "")])
        run = self.start(setup)
        box = self.prompt("Would you like to overwrite this file?", "overwrite.png")
        text = "\n".join(box.texts())
        self.assertIn(m.winpath("app", "file.txt"), text)
        for label in ("Old file version:", "Old file date:", "New file version:", "New file date:"):
            self.assertIn(label, text)
        self.assertEqual(sorted(c.caption.strip() for c in box.find("Button")), sorted(PROMPT_BUTTONS))
        self.answer(box, "Yes")
        code = run.wait()
        self.assertEqual(code, RESULT_CODES["COMPLETE"], result_of(code))
        with open(m.path("app", "file.txt"), "rb") as f:
            self.assertEqual(f.read(), b"new contents")

    def failing_setup(self, m):
        setup = NativeSetup(settings={"ABORTONERROR": "TRUE"})
        setup.create_folder(m.winpath("made"))
        setup.write_registry(HKCU, m.key + "\\Failing", "Number", "not a number", kind="INTEGER")
        setup.write_registry(HKCU, m.key, "After", "written")
        return setup

    def test_the_error_prompt_answered_no_ignores_the_failure(self):
        m = Machine(self)
        run = self.start(self.failing_setup(m))
        box = self.prompt("Would you like to try again?", "error.png")
        self.assertEqual(sorted(c.caption.strip() for c in box.find("Button")), sorted(PROMPT_BUTTONS))
        self.assertIn("HKEY_CURRENT_USER", "\n".join(box.texts()))
        self.answer(box, "No")
        code = run.wait()
        self.assertEqual(code, RESULT_CODES["COMPLETE"], result_of(code))
        self.assertTrue(os.path.isdir(m.path("made")))
        self.assertEqual(reg_query("HKCU\\" + m.key, "After", view="32"), ("REG_SZ", "written"))

    def test_the_error_prompt_answered_cancel_rolls_back(self):
        m = Machine(self)
        run = self.start(self.failing_setup(m))
        self.answer(self.prompt("Would you like to try again?", "error-cancel.png"), "Cancel")
        # The engine says that the setup was cancelled, then rolls back and ends the run.
        self.answer(self.prompt("Setup cancelled", "cancelled.png"), "OK")
        code = run.wait()
        self.assertEqual(code, ENDED_EARLY, result_of(code))
        self.assertFalse(os.path.exists(m.path("made")))
        self.assertIsNone(reg_query("HKCU\\" + m.key, view="32"))


    def test_cancel_during_the_spooled_walk_rolls_back(self):
        m = Machine(self)
        setup = NativeSetup(delayed=True, settings={"ABORTONERROR": "TRUE"}, progress_dialog="Progress")
        setup.create_folder(m.winpath("made"))
        setup.write_registry(HKCU, m.key, "Before", "written")
        # Enough files that the walk is still busy when Cancel is confirmed.
        setup.install_files(m.winpath("app"), [("files\\f%04d.txt" % n, b"x" * 2048, "") for n in range(4000)])
        setup.write_registry(HKCU, m.key, "After", "written")
        run = self.start(setup, res_files=media_with_cancel())
        page = self.driver.wait_page("Progress", timeout=180)
        # The walk has started once its first file is there; it copies some sixty files a second
        # under Wine, so it is still going for a minute while Cancel takes a second or two.
        zovtest.wait_until("the walk's first file", lambda: os.path.isdir(m.path("app")) and os.listdir(m.path("app")))
        self.driver.click(page.button("Cancel"))
        self.driver.answer_message_box("Yes")
        self.answer(self.prompt("Setup cancelled", "walk-cancelled.png"), "OK")
        code = run.wait()
        self.assertEqual(code, RESULT_CODES["CANCEL"], result_of(code))
        log = zovtest.read_setup_log(self.log)
        self.assertIn("      <NATIVE DELAYEDINSTALL>", log)
        self.assertNotIn("      </NATIVE DELAYEDINSTALL>", log)
        self.assertIn("      <NATIVE ROLLBACK>", log)
        self.assertFalse(os.path.exists(m.path("app")))
        self.assertFalse(os.path.exists(m.path("made")))
        self.assertIsNone(reg_query("HKCU\\" + m.key, view="32"))


if __name__ == "__main__":
    unittest.main()
