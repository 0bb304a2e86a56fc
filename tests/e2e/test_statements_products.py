""""Is MSI Setup Installed" run by the real engine against Wine's Windows Installer: a package
this test installs with msiexec (wixl's package of the sample) is installed, a product nobody
installed is not."""

import os
import sys
import unittest
import uuid

import zovtest
from stmtcheck import CheckScript, run_checks
from zovtest import ZOV_SOURCE, ZovTestCase, run_wine, wine_path

sys.path.insert(0, os.path.join(ZOV_SOURCE, "tools", "sample"))
import package  # noqa: E402


class ProductStatementsTest(ZovTestCase):
    def test_is_msi_setup_installed_asks_windows_installer(self):
        product = zovtest.zovscript.new_guid()
        title = "Products Test " + uuid.uuid4().hex[:8]
        msi = package.build_package(os.path.join(self.tmp, "product.msi"), product, zovtest.zovscript.new_guid(),
                                    title=title, files={"readme.txt": b"installed by the test"})
        self.addCleanup(zovtest.forget_product, product, title)
        target = wine_path(os.path.join(self.tmp, "target")) + "\\"
        proc = run_wine("msiexec.exe", ["/qn", "/i", wine_path(msi), "INSTALLDIR=" + target], timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertTrue(zovtest.msi_product_registered(product))

        c = CheckScript()
        c.add("Set Variable", "CODE", product)
        c.add("Is MSI Setup Installed", "$CODE$", "installed")
        c.expect("INSTALLED", "TRUE", "the package the test installed")
        c.add("Is MSI Setup Installed", zovtest.zovscript.new_guid(), "OTHER")
        c.expect("OTHER", "FALSE", "a product nobody installed")
        run_checks(self, c, name="installed")


if __name__ == "__main__":
    unittest.main()
