"""The Windows Installer apply end to end: the sample setup (tools/sample, its package built by
wixl and msibuild) installs silently through "Apply Changes", records the installation for
maintenance, and its cached engine removes it again; a broken package ends in ERROR; an
interactive run, held twice inside Windows Installer's execution, shows its progress moving on
the Progress page.

Each test installs a product of its own (fresh product and revision codes, its own title and
target folder), so that it meets no other test's installation in the shared prefix."""

import os
import subprocess
import sys
import time
import unittest
import uuid

import zovtest
from wizard_driver import PBM_DELTAPOS, PBM_SETPOS, PBM_STEPIT, DriverError, PrivateSession, WizardDriver, \
    apply_progress_fault, progress_record, walk_sample
from zovtest import ZOV_BIN, ZOV_SOURCE, ZovTestCase, host_path, reg_query, wine_path

sys.path.insert(0, os.path.join(ZOV_SOURCE, "tools", "sample"))
import package  # noqa: E402
import sample  # noqa: E402

# Exit codes of the checks appended to the sample script: the result word of its last
# "Apply Changes".
RESULT_CODES = {"COMPLETE": 201, "ERROR": 202, "CANCEL": 203, "REBOOT": 204}
NO_RESULT = 200
ERROR_TEXT_HELD = 210
CACHE_MOVED = "may be changed by others than the administrators; using "


def result_of(code):
    names = {v: k for k, v in RESULT_CODES.items()}
    names.update({NO_RESULT: "no result", ERROR_TEXT_HELD: "ERROR with the expected text"})
    return names.get(code, "exit code %d" % code)


def read_log(path):
    """The setup log's lines. Under Wine, Windows Installer writes its own first log line over
    the start of the file it is handed, whatever it was told: that line is not the engine's."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-16-le", "replace")
    return text.split("\r\n")


def installer_positions(changes):
    """The positions the bar was given strictly inside a range above the page's own 0 to 100
    (Windows Installer's); a position carried over into a new range is not one it was given."""
    return [c for c in changes if c.message in (PBM_SETPOS, PBM_DELTAPOS, PBM_STEPIT) and c.maximum > 100
            and c.minimum < c.position < c.maximum]


def wait_until(what, check, driver, timeout=180, seen=lambda: ""):
    """check()'s first true answer, looked for until the engine ends or the time is up; seen():
    what the failure reports was seen instead."""
    until = time.monotonic() + timeout
    while True:
        found = check()
        if found:
            return found
        if not driver.run.running():
            raise DriverError("the engine ended while waiting for %s%s" % (what, seen()))
        if time.monotonic() > until:
            raise DriverError("no %s within %d s%s" % (what, timeout, seen()))
        time.sleep(0.2)


class InstallerApply(ZovTestCase):
    def variant(self, target, error_text=None):
        """The sample script as a product of this test's own; at its end the result word of
        "Apply Changes" becomes the exit code (RESULT_CODES), after a check that LASTERROR holds
        error_text when one is given."""
        script = sample.load_script()
        script.product_code = zovtest.zovscript.new_guid()
        script.revision_code = zovtest.zovscript.new_guid()
        script.title = "Apply Test " + uuid.uuid4().hex[:8]
        script.constants = [(n, script.title if n == "TITLE" else target if n == "TARGETDIR" else v)
                            for n, v in script.constants]
        if error_text:
            script.add("If", "LASTERROR", "1", error_text, "FALSE")
            script.add("Terminate with Exit Code", str(ERROR_TEXT_HELD))
            script.add("End")
        for word, code in RESULT_CODES.items():
            script.add("If", "RESULT", "0", word, "FALSE")
            script.add("Terminate with Exit Code", str(code))
            script.add("End")
        script.add("Terminate with Exit Code", str(NO_RESULT))
        return script

    def build_variant(self, script, folder="setup", files=None, holds=()):
        """The setup of the script; holds: package.Hold stops of its installation."""
        setup = os.path.join(self.tmp, folder)
        self.data = os.path.join(setup, "data")
        self.addCleanup(zovtest.remove_installed, script.product_code, script.title, self.data,
                        temp_dir=self.temp)
        program = wine_path(os.path.join(ZOV_BIN, "zovtest_hold.exe")) if holds else None
        return sample.build_sample(ZOV_BIN, setup, script=script, files=files, hold_program=program, holds=holds)

    def target(self):
        """A target folder of the test's own, and its Windows form with a trailing backslash."""
        target = os.path.join(self.tmp, "target")
        return target, wine_path(target) + "\\"

    def cache_folder(self, script):
        value = reg_query(zovtest.IDENT_CACHE_KEY + script.product_code, "", view="32")
        self.assertIsNotNone(value, "no Ident.Cache entry")
        return value[1]

    def test_silent_install_then_removal_by_the_cached_engine(self):
        target, target_windows = self.target()
        script = self.variant(target_windows)
        exe = self.build_variant(script)
        code = self.run_engine(exe, ["/s", "TARGETDIR=" + target_windows] + self.log_args("install.log"), timeout=300)
        self.assertEqual(code, RESULT_CODES["COMPLETE"], result_of(code))

        # The package's files, its registry value from the queued property, its shortcut.
        installed = sorted(os.path.relpath(os.path.join(d, f), target) for d, _, fs in os.walk(target) for f in fs)
        self.assertEqual(installed, sorted(p.replace("/", os.sep) for p in package.product_files()))
        with open(os.path.join(target, "readme.txt"), "rb") as f:
            self.assertEqual(f.read(), package.product_files()["readme.txt"])
        key = "HKLM\\" + package.REGISTRY_KEY + script.title
        features = reg_query(key, "Features", view="32")
        self.assertEqual(features, ("REG_SZ", "Sample Product\\Program files; Sample Product\\Documentation; "),
                         "the value from the queued installer property")
        self.assertEqual(reg_query(key, "InstallFolder", view="32"), ("REG_SZ", target_windows))
        self.assertTrue(zovtest.msi_product_registered(script.product_code))

        # The maintenance record: cache, "instance.dat", uninstall entry, Ident.Cache.
        cache = self.cache_folder(script)
        cache_host = host_path(cache)
        for name in ("setup.exe", "setup.msi", "setup.res", "zov.lib", "setup.dat", "setup.par", "instance.dat"):
            self.assertTrue(os.path.isfile(os.path.join(cache_host, name)), name)
        with open(os.path.join(cache_host, "instance.dat"), encoding="utf-8") as f:
            self.assertEqual(f.read().split(), [script.product_code, script.revision_code] + script.title.split())
        with open(os.path.join(cache_host, "setup.par"), encoding="utf-8-sig") as f:
            saved = f.read()
        self.assertIn("P%s_3" % package.FEATURES_COMMAND, saved)
        entry = reg_query(zovtest.UNINSTALL_KEY + script.title, view="32")
        self.assertEqual(entry["DisplayName"], ("REG_SZ", script.title))
        self.assertEqual(entry["UninstallString"], ("REG_SZ", '"%ssetup.exe" REMOVE=TRUE MODIFY=FALSE' % cache))
        self.assertEqual(entry["InstallLocation"], ("REG_SZ", target_windows))
        self.assertEqual(zovtest.cached_engine(script.title), cache + "setup.exe")
        log = read_log(self.log)
        self.assertIn("*** MSI Database ***", log)
        self.assertTrue(any(line.startswith("A%s,FALSE,A%s,TRUE,P%s_3," % ((package.FEATURES_COMMAND,) * 3))
                            for line in log), "the queued properties in the apply header")

        # The removal, as the uninstall entry starts it, the sources named by "/p=".
        code = self.run_engine(cache + "setup.exe",
                               ["REMOVE=TRUE", "MODIFY=FALSE", "/s", "/p=" + wine_path(self.data) + "\\"]
                               + self.log_args("remove.log"), timeout=300)
        self.assertEqual(code, RESULT_CODES["COMPLETE"], result_of(code))
        self.assertFalse(os.path.exists(target), os.listdir(target) if os.path.exists(target) else None)
        self.assertIsNone(reg_query(key, view="32"))
        self.assertFalse(zovtest.msi_product_registered(script.product_code))
        self.assertIsNone(reg_query(zovtest.UNINSTALL_KEY + script.title, view="32"))
        self.assertIsNone(reg_query(zovtest.IDENT_CACHE_KEY + script.product_code, view="32"))
        # Wine reads a folder's access list back looser than it was set, so the removal's run may
        # have distrusted the cache and worked in a fresh one: then that one must be gone, and the
        # old one is no longer named anywhere.
        moved = [line for line in read_log(self.log) if CACHE_MOVED in line]
        if moved:
            fresh = moved[0].split(CACHE_MOVED)[1].strip()
            self.assertIn(cache.rstrip("\\"), moved[0])
            self.assertFalse(os.path.exists(host_path(fresh)), fresh)
        else:
            self.assertFalse(os.path.exists(cache_host), cache)

    def test_silent_removal_without_the_sources_is_cancelled(self):
        target, target_windows = self.target()
        script = self.variant(target_windows)
        exe = self.build_variant(script)
        self.assertEqual(self.run_engine(exe, ["/s", "TARGETDIR=" + target_windows], timeout=300),
                         RESULT_CODES["COMPLETE"])
        cached = zovtest.cached_engine(script.title)
        code = self.run_engine(cached, ["REMOVE=TRUE", "MODIFY=FALSE", "/s"], timeout=300)
        self.assertEqual(code, RESULT_CODES["CANCEL"], result_of(code))
        self.assertTrue(os.path.isfile(os.path.join(target, "readme.txt")), "nothing was removed")
        self.assertTrue(zovtest.msi_product_registered(script.product_code))

    def test_broken_package_gives_error_with_the_failure_text(self):
        target, target_windows = self.target()
        # The system's text of Windows Installer's failure 1603 (Wine's wording), its full stop cut.
        script = self.variant(target_windows, error_text="Installation failure")
        exe = self.build_variant(script)
        # The files said to lie beside the package, where there are none: the installation fails
        # half-way and is rolled back.
        subprocess.run(["msibuild", os.path.join(os.path.dirname(exe), "setup.msi"), "-q",
                        "UPDATE `File` SET `Attributes`=512"], check=True)
        code = self.run_engine(exe, ["/s", "TARGETDIR=" + target_windows] + self.log_args(), timeout=300)
        self.assertEqual(code, ERROR_TEXT_HELD, result_of(code))
        self.assertFalse(os.path.exists(target))
        self.assertIsNone(reg_query(zovtest.UNINSTALL_KEY + script.title, view="32"), "a failure is not recorded")
        self.assertIsNone(reg_query(zovtest.IDENT_CACHE_KEY + script.product_code, view="32"))


class InstallerApplyOnScreen(InstallerApply):
    """The wizard walked on a display and prefix of its own; the Progress page follows Windows
    Installer."""

    def setUp(self):
        super().setUp()
        prefix = os.path.join(os.path.dirname(os.path.abspath(ZOV_BIN)), "wineprefix-apply")
        subprocess.run([os.path.join(ZOV_SOURCE, "scripts", "wine-prefix.sh")], check=True,
                       env=dict(os.environ, WINEPREFIX=prefix))
        self.session = PrivateSession(prefix)
        self.session.__enter__()
        self.addCleanup(self.session.__exit__, None, None, None)

    def test_the_progress_page_shows_the_installer_moving(self):
        script = self.variant("")
        # Two stops inside Windows Installer's execution, where its position stands strictly
        # between its ends, found by trial under Wine (whose script runs the deferred holds): after
        # ProcessComponents the files are counted, after RemoveRegistryValues the registry values
        # too; a hold before sees 0, one after RemoveFiles the end.
        holds_dir = os.path.join(self.tmp, "holds")
        os.makedirs(holds_dir)
        markers = [os.path.join(holds_dir, name) for name in ("first", "second")]
        exe = self.build_variant(script, holds=[package.Hold("ProcessComponents", wine_path(markers[0])),
                                                package.Hold("RemoveRegistryValues", wine_path(markers[1]))])
        shots = os.path.join(os.path.dirname(os.path.abspath(ZOV_BIN)), "shots-installer-apply")
        d = WizardDriver(shots=shots)
        self.addCleanup(d.end_run)
        held = []

        def during_progress(driver, page, bar):
            after = 0  # the bar's changes recorded before the last release
            for n, marker in enumerate(markers, 1):
                wait_until("Windows Installer to reach hold %d" % n, lambda: os.path.exists(marker + ".held"), driver)

                # The page's one-second refresh gives the bar the installer's state at the hold: a
                # position strictly inside its range, past the one of the hold before.
                def given():
                    changes = progress_record(bar.handle)
                    moved = [c for c in installer_positions(changes[after:])
                             if not held or c.position > held[-1].position]
                    return moved and (moved[-1], len(changes))

                change, after = wait_until(
                    "the bar to be given the installer's state at hold %d" % n, given, driver,
                    seen=lambda: "; the bar was given %r" % [c.value for c in progress_record(bar.handle)])
                held.append(change)
                driver.screenshot(page, "progress-held-%d.png" % n)
                open(marker + ".release", "w").close()

        code, seen = walk_sample(d, exe, temp_dir=self.temp, report=lambda line: None, during_progress=during_progress)
        self.assertEqual(code, RESULT_CODES["COMPLETE"], result_of(code))
        self.assertIsNone(apply_progress_fault(seen["progress-changes"]))
        first, second = held
        self.assertEqual((second.minimum, second.maximum), (first.minimum, first.maximum),
                         "the bar moved on in another range: %r" % seen["progress-bars"])
        self.assertTrue(os.path.isfile(os.path.join(shots, "progress.png")))
        # The Destination page kept its default folder.
        location = reg_query(zovtest.UNINSTALL_KEY + script.title, "InstallLocation", view="32")
        self.assertTrue(os.path.isfile(os.path.join(zovtest.resolved_host_path(location[1]), "readme.txt")), location)

    # The silent cases run once, in the shared prefix.
    test_silent_install_then_removal_by_the_cached_engine = None
    test_silent_removal_without_the_sources_is_cancelled = None
    test_broken_package_gives_error_with_the_failure_text = None


if __name__ == "__main__":
    unittest.main()
