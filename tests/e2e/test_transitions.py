"""The change from one wizard page to the next as a person sees it on the display: with "FX" =
"SLIDE" the new page comes in from the right while the old one leaves to the left, and the
pages stay usable afterwards."""

import os
import subprocess
import sys
import time
import unittest

import zovtest
from wizard_driver import PrivateSession, WizardDriver, read_windows
from zovtest import ZOV_BIN, ZOV_SOURCE, ZovTestCase

sys.path.insert(0, os.path.join(ZOV_SOURCE, "tools", "dfmc"))
import dfmc  # noqa: E402

SESSION = None


def setUpModule():
    global SESSION
    SESSION = PrivateSession(os.path.join(os.path.dirname(os.path.abspath(ZOV_BIN)), "wineprefix-transitions"))
    SESSION.__enter__()


def tearDownModule():
    SESSION.__exit__(None, None, None)


def page(caption, colour):
    return dfmc.compile_text("""object Page: TForm
  BorderStyle = bsDialog
  Caption = '%s'
  ClientHeight = 240
  ClientWidth = 400
  Color = %s
  PixelsPerInch = 96
  object NextButton: TButton
    Tag = 1
    Left = 300
    Top = 200
    Width = 80
    Height = 25
    Caption = '&Next >'
    Default = True
    TabOrder = 0
  end
end
""" % (caption, colour))


def pixels(path, points):
    """The (r, g, b) of each point of a PNG."""
    out = []
    for x, y in points:
        text = subprocess.run(["convert", path, "-crop", "1x1+%d+%d" % (x, y), "-format",
                               "%[fx:int(255*r+0.5)],%[fx:int(255*g+0.5)],%[fx:int(255*b+0.5)]", "info:"],
                              stdout=subprocess.PIPE, check=True, text=True).stdout
        out.append(tuple(int(v) for v in text.strip().split(",")))
    return out


RED, BLUE = (255, 0, 0), (0, 0, 255)


class Transitions(ZovTestCase):
    def test_a_slide_plays_while_both_pages_answer_and_leaves_the_new_page_usable(self):
        script = zovtest.Script(title="Transitions")
        script.add("Set Variable", "FX", "SLIDE")
        script.add("Set Variable", "FXTIME", "3000")
        script.add("Display Dialog", "One", "R1", "TRUE", "", "", "")
        script.add("Display Dialog", "Two", "R2", "TRUE", "", "", "")
        script.add("Terminate with Exit Code", "7")
        res = {"One.dfm": page("Page One", "clRed"), "Two.dfm": page("Page Two", "clBlue"),
               "One.dfm.zovf": "", "Two.dfm.zovf": ""}
        exe = self.build(script, res_files=res)
        d = WizardDriver(shots=os.path.join(self.tmp, "shots"))
        self.addCleanup(d.end_run)
        run = d.start(exe, temp_dir=self.temp)
        one = d.wait_page("Page One", timeout=180)
        d.click(one.button("Next"), settle=0)

        # While the frames play both pages are on screen: the old one with its controls hidden
        # (it shows only the frames), and both answer what another program asks them.
        # The slide starts once the engine has made the new page, which a loaded machine takes
        # long for; the limit only ends a slide that never comes or never ends.
        during = []
        until = time.monotonic() + 180
        while time.monotonic() < until:
            windows = {name: w for w in read_windows() for name in ("Page One", "Page Two") if name in w.caption}
            if len(windows) == 2:
                old, new = windows["Page One"], windows["Page Two"]
                during.append((old.controls[0].visible, old.controls[0].answered, new.controls[0].answered))
            elif during or windows.keys() == {"Page Two"}:
                break
        self.assertTrue(during, "the two pages were never on screen together")
        # Both are on screen a moment before and after the frames too, the old page's controls showing.
        self.assertTrue(any(not visible for visible, _, _ in during), "the old page's button showed all along: %r" % during)
        self.assertTrue(all(a and b for _, a, b in during), "a page did not answer during the slide: %r" % during)

        two = d.wait_page("Page Two")
        shot = d.screenshot(two, "two.png")
        left, top = two.client_origin
        probe = [(left - two.rect[0] + 10, top - two.rect[1] + 100), (left - two.rect[0] + 390, top - two.rect[1] + 100)]
        self.assertEqual(pixels(shot, probe), [BLUE, BLUE], "the new page is not opaque on screen after the slide")
        self.assertFalse([w for w in read_windows() if "Page One" in w.caption], "the old page stayed")
        d.click(two.button("Next"))
        self.assertEqual(run.wait(), 7)
        print("transition: reads of both pages during the slide (old button visible, answered): %r" % during)


if __name__ == "__main__":
    unittest.main()
