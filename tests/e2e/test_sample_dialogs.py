"""The sample setup's dialogs: each text definition compiles, loads with every object a known
class, shows on the display and survives new windows."""
import glob
import os
import subprocess
import sys
import unittest

import zovtest
from zovtest import ZOV_BIN, ZOV_SOURCE, run_wine, wine_path

DFMC = os.path.join(ZOV_SOURCE, "tools", "dfmc", "dfmc.py")
SHOWER = os.path.join(ZOV_BIN, "unit_tests.exe")


class SampleDialogs(zovtest.ZovTestCase):
    def test_every_sample_dialog_loads_and_shows(self):
        sources = sorted(glob.glob(os.path.join(ZOV_SOURCE, "tools", "sample", "dialogs", "*.txt")))
        self.assertTrue(sources)
        for source in sources:
            with self.subTest(dialog=os.path.basename(source)):
                compiled = os.path.join(self.tmp, os.path.basename(source)[:-4] + ".dfm")
                subprocess.run([sys.executable, DFMC, source, compiled], check=True)
                proc = run_wine(SHOWER, ["--gtest_filter=FormsSample.*"],
                                env={"ZOV_FORMS_SAMPLE": wine_path(compiled), "ZOV_FORMS_SHOW_MS": "300"})
                self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
                self.assertIn("[  PASSED  ] 1 test", proc.stdout)
                self.assertNotIn("SKIPPED", proc.stdout)


if __name__ == "__main__":
    unittest.main()
