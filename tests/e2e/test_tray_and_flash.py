"""The wizard's periphery on a display of its own: the tray icon that "System Tray" shows,
the balloon of "MessageBalloon" (a window of the engine's own for a text longer than the shell
takes), the way back from the tray by a click on the icon, and a Flash frame with a movie on a
system without a Flash control (Wine), which shows the engine's message in its place."""

import os
import unittest

import test_wizard
from stmtcheck import PASSED, CheckScript
from wizard_driver import FORM_CLASS, PrivateSession, read_windows
from zovtest import ZOV_BIN, ZovTestCase, wine_path

SESSION = None
BALLOON_CLASS = "ZovSxBalloon"
WINE_TRAY_CLASS = "__winex11_standalone_tray"  # Wine's own tray window where no desktop has one


def setUpModule():
    global SESSION
    SESSION = PrivateSession(os.path.join(os.path.dirname(os.path.abspath(ZOV_BIN)), "wineprefix-tray"))
    SESSION.__enter__()


def tearDownModule():
    SESSION.__exit__(None, None, None)


# A movie header of 550 x 400 pixels (the frame rectangle in twips after the 8 bytes of
# signature, version and length), the rest empty.
def movie_bytes():
    rect, bits = bytearray(17), 0

    def put(value, count):
        nonlocal bits
        for i in range(count - 1, -1, -1):
            if (value >> i) & 1:
                rect[bits // 8] |= 0x80 >> (bits % 8)
            bits += 1

    put(15, 5)
    for v in (0, 11000, 0, 8000):
        put(v, 15)
    return b"FWS\x0a" + (40).to_bytes(4, "little") + bytes(rect) + bytes(15)


def script_path(host):
    """A host path as a statement parameter: its Windows form, the backslashes doubled."""
    return wine_path(host).replace("\\", "\\\\")


class TrayAndFlash(ZovTestCase):
    build_wizard = test_wizard.Wizard.build_wizard
    driver = test_wizard.Wizard.driver

    def test_tray_icon_and_own_balloon_then_back_from_the_tray(self):
        long_text = ("All the files of the product were copied to the destination folder. " * 5).strip()
        self.assertGreater(len(long_text), 255)
        checks = CheckScript("Tray")
        checks.add("Set Variable", "TITLE", "Tray Product")
        checks.add("System Tray", "", "TRUE", "", "")
        checks.add("MessageBalloon", "Copied", long_text, "0", "30")
        test_wizard.display(checks, "One", "R1")
        # The wizard hides to the tray and comes back when the icon is clicked.
        test_wizard.display(checks, "Two", "R2", modal="FALSE")
        checks.add("System Tray", "TRUE", "", "", "")
        in_tray, released = os.path.join(self.tmp, "in-tray"), os.path.join(self.tmp, "released")
        checks.add("Write to Text File", script_path(in_tray), "hidden", "FALSE")
        # The engine stays busy (and answers the tray) until the test has seen the page come back.
        checks.add("Set Variable", "RELEASED", "FALSE")
        checks.add("While", "RELEASED", "0", "TRUE", "TRUE")
        checks.add("Does File/Folder Exist", "RELEASED", script_path(released), "TRUE")
        checks.add("Wend")
        checks.add("Hide Dialog")
        checks.add("System Tray", "", "", "", "TRUE")
        checks.expect("R1", "NEXT")
        checks.expect("R2", "NOTMODAL")
        exe = self.build_wizard(checks, {"One": test_wizard.dialog("Page One"), "Two": test_wizard.dialog("Page Two")})
        d = self.driver()
        run = d.start(exe, temp_dir=self.temp)
        # Cleanups run last first: the engine is let go before the driver ends what is left.
        self.addCleanup(lambda: open(released, "wb").close())
        # The balloon comes first and lasts 30 s at most: it is read before anything else.
        balloon = d.wait_for("the balloon", lambda ws: next((w for w in ws if w.cls == BALLOON_CLASS), None), 180)
        page = d.wait_page("Page One", timeout=180)
        self.assertEqual(balloon.caption, "Copied")
        left, top, width, height = balloon.rect
        self.assertGreater(width, 100)
        self.assertGreater(height, 40)
        # Without an anchor it sits at the bottom right of the work area (Wine: the screen).
        self.assertLessEqual(left + width, 1280)
        self.assertGreater(left + width, 1280 - 40)
        self.assertGreater(top + height, 1024 - 60)
        d.screenshot(balloon, "balloon.png")
        tray = next((w for w in read_windows() if w.cls == WINE_TRAY_CLASS), None)
        if tray is not None:
            d.screenshot(tray, "tray.png")
        d.click(page.button("Next"))

        d.wait_gone(page)
        # "Page Two" is shown and hidden to the tray at once: the tray's icon is the way back.
        d.wait_for("the wizard hidden to the tray", lambda ws: os.path.exists(in_tray), 120)
        tray = d.wait_for("Wine's tray window", lambda ws: next((w for w in ws if w.cls == WINE_TRAY_CLASS), None), 30)
        self.assertFalse([w for w in read_windows() if w.cls == FORM_CLASS], "the wizard is not in the tray")
        cx, cy = tray.client_origin
        d.click_at(cx + 8, cy + 8)
        back = d.wait_page("Page Two", timeout=120)
        self.assertTrue(back.enabled)
        open(released, "wb").close()
        code = run.wait()
        self.assertEqual(code, PASSED, checks.explain(code))

    def test_flash_frame_without_a_flash_control_shows_the_message(self):
        body = """  object Flash1: TFlashFrame
    Tag = 1
    Left = 16
    Top = 16
    Width = 360
    Height = 150
    Caption = 'design'
  end
"""
        checks = CheckScript("Movie")
        test_wizard.display(checks, "Movie", "R")
        checks.expect("R", "NEXT")
        exe = self.build_wizard(checks, {"Movie": test_wizard.dialog("Movie page", body)},
                                files={"movie.swf": movie_bytes()})
        d = self.driver()
        run = d.start(exe, temp_dir=self.temp)
        page = d.wait_page("Movie page", timeout=180)
        frames = [c for c in page.controls if c.caption == "Unable to play Flash movie"]
        self.assertEqual(len(frames), 1, page.texts())
        d.screenshot(page, "movie.png")
        d.click(page.button("Next"))
        code = run.wait()
        self.assertEqual(code, PASSED, checks.explain(code))


if __name__ == "__main__":
    unittest.main()
