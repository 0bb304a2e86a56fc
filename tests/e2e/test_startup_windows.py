"""The splash and the preparation window of an interactive start-up, watched on the display while
the engine unpacks a large media archive and registers its dialogs: where they stand, what they
say, and the progress bar stepping once per dialog."""

import os
import random
import struct
import subprocess
import sys
import unittest

import zovtest
from wizard_driver import FORM_CLASS, PrivateSession, WizardDriver, read_windows
from zovtest import ZOV_BIN, ZOV_SOURCE, Script, ZovTestCase

sys.path.insert(0, os.path.join(ZOV_SOURCE, "tools", "dfmc"))
import dfmc  # noqa: E402

SESSION = None
DIALOGS = 60


def setUpModule():
    global SESSION
    SESSION = PrivateSession(os.path.join(os.path.dirname(os.path.abspath(ZOV_BIN)), "wineprefix-startup"))
    SESSION.__enter__()


def tearDownModule():
    SESSION.__exit__(None, None, None)


def bitmap(width, height, colour):
    """A 24-bit bitmap file of one colour (r, g, b)."""
    stride = (width * 3 + 3) & ~3
    row = bytes([colour[2], colour[1], colour[0]]) * width + b"\0" * (stride - width * 3)
    pixels = row * height
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 14 + len(header)) + header + pixels


def large_media(size):
    """Bytes of sixteen letters at random: they pack to half, and unpacking them takes the archive
    library a while."""
    letters = bytes(b"abcdefghijklmnop"[i % 16] for i in range(256))
    return random.Random(20).randbytes(size).translate(letters)


# A page whose picture takes a moment to load, so that the steps of the bar can be seen.
PAGE = """object Page: TForm
  BorderStyle = bsDialog
  Caption = 'Page'
  ClientHeight = 200
  ClientWidth = 300
  PixelsPerInch = 96
  object Picture: TImage
    Left = 0
    Top = 0
    Width = 300
    Height = 200
    Picture.Data = {07544269746D6170%s}
  end
end
"""


def page_definition():
    picture = bitmap(1200, 900, (10, 120, 60))
    data = struct.pack("<I", len(picture)) + picture
    return dfmc.compile_text(PAGE % data.hex().upper())


class Both:
    """The screen area of two windows, for one screenshot of both."""

    def __init__(self, a, b):
        left, top = min(a.rect[0], b.rect[0]), min(a.rect[1], b.rect[1])
        right = max(a.rect[0] + a.rect[2], b.rect[0] + b.rect[2])
        bottom = max(a.rect[1] + a.rect[3], b.rect[1] + b.rect[3])
        self.rect = (left, top, right - left, bottom - top)


def pixel(path, x, y):
    out = subprocess.run(["convert", path, "-crop", "1x1+%d+%d" % (x, y), "-format",
                          "%[fx:int(255*r+0.5)],%[fx:int(255*g+0.5)],%[fx:int(255*b+0.5)]", "info:"],
                         stdout=subprocess.PIPE, check=True, text=True)
    return tuple(int(v) for v in out.stdout.strip().split(","))


class StartupWindows(ZovTestCase):
    def test_splash_and_preparation_progress_during_a_start_up_with_a_large_archive(self):
        script = Script(title="Start-up windows")
        script.add("Terminate Install")
        for i in range(DIALOGS):
            script.add("Display Dialog", "Page", "R%d" % i, "TRUE", "", "", "")
        res = {"Page.dfm": page_definition(), "Page.dfm.zovf": "", "media/large.bin": large_media(96 << 20)}
        exe = self.build(script, res_files=res, extra={"setup.bmp": bitmap(400, 300, (200, 40, 40))})

        driver = WizardDriver(shots=os.path.join(self.tmp, "shots"))
        self.addCleanup(driver.end_run)
        run = driver.start(exe, self.log_args(), temp_dir=self.temp)
        splash_rects, prep, bars, shots = set(), None, [], []
        while run.running():
            windows = read_windows()
            splash = [w for w in windows if w.cls == FORM_CLASS and w.caption == "" and w.rect[2:] == (400, 300)]
            preparing = [w for w in windows if w.cls == FORM_CLASS and w.caption == "Quillmont Wizard"]
            for w in splash:
                splash_rects.add(w.rect)
            if preparing:
                prep = preparing[0]
                bar = prep.find("msctls_progress32")
                if bar and bar[0].answered and bar[0].value != "-":
                    value = bar[0].progress()
                    if not bars or bars[-1] != value:
                        bars.append(value)
                if splash and len(shots) < 2 and (not shots or (bars and 1 < bars[-1][0] < DIALOGS)):
                    both = Both(splash[0], prep)
                    path = driver.screenshot(both, "startup-%d.png" % len(shots))
                    # The windows only last while the engine starts: a shot shows them when they
                    # were still there after it was taken.
                    after = {w.handle for w in read_windows()}
                    if splash[0].handle in after and prep.handle in after:
                        shots.append((path, both.rect, splash[0].rect))
        self.assertEqual(run.wait(), 0)

        self.assertEqual(len(splash_rects), 1, "the splash did not show, or moved: %r" % splash_rects)
        left, top, width, height = splash_rects.pop()
        screen_w, screen_h = 1280, 1024
        self.assertEqual((left, top), ((screen_w - width) // 2, (screen_h - height) // 2), "the splash is centred")
        self.assertIsNotNone(prep, "no preparation window was seen")
        self.assertEqual(prep.rect[:2], (left + width // 2 + 50, top + height + 25),
                         "the preparation window stands below the splash's middle")
        # The bar: 0 to the number of dialogs, from 1 up by one per registered dialog.
        seen = [b for b in bars if b[2] == DIALOGS]
        self.assertTrue(seen, "the bar never had the dialog count as its maximum: %r" % bars)
        positions = [b[0] for b in seen]
        self.assertEqual(positions, sorted(positions), "the bar went back: %r" % bars)
        self.assertTrue(any(1 < p < DIALOGS for p in positions), "no step between the first and the last: %r" % bars)
        # The splash shows the picture (a screenshot of the display, taken while the bar moved).
        self.assertTrue(shots, "no screenshot of both windows")
        for path, area, splash_rect in shots:
            middle = (splash_rect[0] - area[0] + splash_rect[2] // 2, splash_rect[1] - area[1] + splash_rect[3] // 2)
            self.assertEqual(pixel(path, *middle), (200, 40, 40), path)
        # Both windows go before the script runs.
        self.assertFalse([w for w in read_windows() if w.caption == "Quillmont Wizard"])
        print("start-up windows: bar values %r, screenshots %r" % (bars, [shot[0] for shot in shots]))


if __name__ == "__main__":
    unittest.main()
