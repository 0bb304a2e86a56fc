"""What a plain user can put where an elevated run looks, in the real engine under wine64 (where
every run is elevated): a saved state in the user's own application data, an uninstall entry in
the user's registry naming a cache folder the user made, an "instance.dat" beside a setup in a
folder the user owns. None of them changes what the run takes as its state or identity."""

import os
import shutil
import unittest

import zovtest
from nativesetup import cache_folders
from stmtcheck import CheckScript
from zovscript import new_guid
from zovtest import ZovTestCase, reg_add, reg_delete, wine_prefix

NAME = "trust"


def state_text(target):
    """A whole saved state: one component, the folder lines, a variable and the three fixed pairs
    (with an OVERRIDECACHE that would move the cache)."""
    return ("Main\r\n$\r\nTRUE\r\n$\r\n$\r\n$\r\n$\r\nMain\r\n10\r\n$\r\n" + target +
            "\r\nFALSE\r\nPlanted Menu\r\n\r\nCOLOUR\r\nplanted\r\nZOVA64WOW\r\nWin32\r\n"
            "OVERRIDECACHE\r\nC:\\planted-cache\\\r\nNATIVE_ENGINE\r\nFALSE\r\n")


def local_app_data():
    users = os.path.join(wine_prefix(), "drive_c", "users")
    user = next(u for u in sorted(os.listdir(users)) if u != "Public")
    return os.path.join(users, user, "AppData", "Local")


class ElevatedRunTrust(ZovTestCase):
    def setUp(self):
        super().setUp()
        self.checks = CheckScript(title="Trust test " + new_guid()[1:9])
        self.script = self.checks.script
        self.addCleanup(zovtest.forget_product, self.script.product_code, self.script.title)
        self.addCleanup(self.remove_caches, self.script.revision_code)

    def remove_caches(self, revision):
        for folder in cache_folders(revision):
            shutil.rmtree(folder, True)

    def plant(self, folder, text):
        os.makedirs(folder, exist_ok=True)
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, NAME + ".dat"), "w", encoding="utf-8", newline="") as f:
            f.write(text)

    def expect_untouched(self):
        c = self.checks
        c.expect_not("$TARGETDIR$", "C:\\Planted\\", "the planted TARGETDIR")
        c.expect_not("$OVERRIDECACHE$", "C:\\planted-cache\\", "the planted cache")
        c.expect_not("$STARTMENU$", "Planted Menu", "the planted menu")
        c.expect("$PRODUCTCODE$", self.script.product_code, "the script's product")
        c.expect("$REVISIONCODE$", self.script.revision_code, "the script's revision")

    def run_setup(self, extra=None):
        exe = self.build(self.checks.finish(), name=NAME, extra=extra)
        code = self.run_engine(exe, ["/s"])
        self.assertEqual(code, 250, self.checks.explain(code))

    def test_a_state_planted_in_the_users_application_data_is_not_loaded(self):
        self.plant(os.path.join(local_app_data(), self.script.revision_code), state_text("C:\\Planted\\"))
        self.expect_untouched()
        self.run_setup()

    def test_an_uninstall_entry_of_the_user_names_no_cache_to_load(self):
        # With a patch beside the setup the run looks for the installed instance's state.
        planted = new_guid()
        self.plant(os.path.join(wine_prefix(), "drive_c", "ProgramData", planted), state_text("C:\\Planted\\"))
        key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + self.script.title
        reg_add(key, "UninstallString", '"C:\\ProgramData\\%s\\%s.exe"' % (planted, NAME), view="32")
        self.addCleanup(reg_delete, key, view="32")
        self.expect_untouched()
        self.run_setup(extra={NAME + ".msp": b"not a patch"})

    def test_an_instance_file_beside_the_setup_is_not_adopted(self):
        product, revision = new_guid(), new_guid()
        self.addCleanup(self.remove_caches, revision)
        self.addCleanup(zovtest.forget_product, product, self.script.title)
        self.expect_untouched()
        self.run_setup(extra={"instance.dat": "%s\r\n%s\r\nPlanted Title\r\n" % (product, revision)})


if __name__ == "__main__":
    unittest.main()
