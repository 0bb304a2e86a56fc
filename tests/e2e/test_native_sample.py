"""The sample setup's native variant end to end: a silent run installs the sample product
through the native engine (its files from data\\files\\ by "Install Files", its registry values
by "Write Registry", its Start menu shortcut by "Create Shortcut", all spooled until "Apply
Changes"), without Windows Installer, and the cached engine started as the uninstall entry
starts it removes every trace again."""

import os
import sys
import unittest
import uuid

import zovtest
from zovtest import ZOV_BIN, ZOV_SOURCE, ZovTestCase, host_path, reg_query, wine_path

sys.path.insert(0, os.path.join(ZOV_SOURCE, "tools", "sample"))
import package  # noqa: E402
import sample  # noqa: E402
import test_shortcuts  # noqa: E402

RESULT_CODES = {"COMPLETE": 201, "ERROR": 202, "CANCEL": 203, "REBOOT": 204}
NO_RESULT = 200


class NativeSample(ZovTestCase):
    def variant(self, target):
        """The native sample as a product of this test's own; the result word of "Apply
        Changes" becomes the exit code."""
        script = sample.load_native_script()
        script.product_code = zovtest.zovscript.new_guid()
        script.revision_code = zovtest.zovscript.new_guid()
        script.title = "Native Sample " + uuid.uuid4().hex[:8]
        script.constants = [(n, script.title if n == "TITLE" else target if n == "TARGETDIR" else v)
                            for n, v in script.constants]
        for word, code in RESULT_CODES.items():
            script.add("If", "RESULT", "0", word, "FALSE")
            script.add("Terminate with Exit Code", str(code))
            script.add("End")
        script.add("Terminate with Exit Code", str(NO_RESULT))
        return script

    def test_silent_native_install_then_removal_by_the_cached_engine(self):
        target = os.path.join(self.tmp, "target")
        target_windows = wine_path(target) + "\\"
        script = self.variant(target_windows)
        setup = os.path.join(self.tmp, "setup")
        data = os.path.join(setup, "data")
        self.addCleanup(zovtest.remove_installed, script.product_code, script.title, data, temp_dir=self.temp)
        exe = sample.build_sample(ZOV_BIN, setup, script=script, native=True)
        self.assertFalse(os.path.exists(os.path.join(setup, "setup.msi")), "no package in the native variant")

        code = self.run_engine(exe, ["/s", "TARGETDIR=" + target_windows] + self.log_args("install.log"), timeout=300)
        self.assertEqual(code, RESULT_CODES["COMPLETE"])
        files = package.product_files()
        installed = sorted(os.path.relpath(os.path.join(d, f), target).replace(os.sep, "/")
                           for d, _, fs in os.walk(target) for f in fs)
        self.assertEqual(installed, sorted(files))
        for path, contents in files.items():
            with open(os.path.join(target, *path.split("/")), "rb") as f:
                self.assertEqual(f.read(), contents, path)
        key = "HKLM\\" + package.REGISTRY_KEY + script.title
        self.assertEqual(reg_query(key, view="32"), {
            "Features": ("REG_SZ", "Sample Product\\Program files; Sample Product\\Documentation; "),
            "InstallFolder": ("REG_SZ", target_windows)})
        self.assertFalse(zovtest.msi_product_registered(script.product_code))
        # The package's Start menu shortcut, as Windows Installer makes it.
        menu = os.path.join(zovtest.wine_prefix(), "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu",
                            "Programs", script.title)
        link = test_shortcuts.read_link(os.path.join(menu, package.SHORTCUT_NAME + ".lnk"))
        self.assertEqual(link["target"], target_windows + package.SHORTCUT_TARGET)
        self.assertEqual(link["folder"], target_windows)
        log = zovtest.read_setup_log(self.log)
        self.assertIn("      <NATIVE DELAYEDINSTALL>", log)
        self.assertIn("      </NATIVE DELAYEDINSTALL>", log)
        entry = reg_query(zovtest.UNINSTALL_KEY + script.title, view="32")
        self.assertEqual(entry["InstallLocation"], ("REG_SZ", target_windows))
        cache = reg_query(zovtest.IDENT_CACHE_KEY + script.product_code, "", view="32")[1]
        logs = [n for n in os.listdir(host_path(cache)) if ".native." in n]
        self.assertEqual(sorted(logs), sorted(script.product_code + ".native.%s.log" % k
                                              for k in ("elements", "data", "weight", "bitness")))

        # Wine keeps no access lists: an elevated run trusts no earlier run's logs, so the
        # removal runs as the plain user.
        code = self.run_engine(zovtest.cached_engine(script.title),
                               ["REMOVE=TRUE", "MODIFY=FALSE", "/s", "/p=" + wine_path(data) + "\\"]
                               + self.log_args("remove.log"), timeout=300, limited=True)
        self.assertEqual(code, RESULT_CODES["COMPLETE"])
        self.assertIn("      <NATIVE UNINSTALL>", zovtest.read_setup_log(self.log))
        self.assertFalse(os.path.exists(target), os.listdir(target) if os.path.exists(target) else None)
        self.assertFalse(os.path.exists(menu), os.listdir(menu) if os.path.exists(menu) else None)
        self.assertIsNone(reg_query(key, view="32"))
        self.assertIsNone(reg_query(zovtest.UNINSTALL_KEY + script.title, view="32"))
        self.assertIsNone(reg_query(zovtest.IDENT_CACHE_KEY + script.product_code, view="32"))


if __name__ == "__main__":
    unittest.main()
