"""The native engine end to end under wine64: silent native runs checked from outside (files,
reg.exe, sc.exe, INI contents, attrib.exe). Every action kind is installed at once and spooled
until "Apply Changes", and removed by the cached engine (REMOVE=TRUE) without a trace; with
rollback off a failure leaves what was done (the rollback at every index of every undoable
action: test_native_rollback.py); a file held open is replaced at restart ("wineboot -r") with
REBOOT; shared files are counted under SharedDlls; a self-registering library is registered
and unregistered.

The tests run in a Wine prefix of their own: they create services, write machine-wide values
and restart the prefix.
"""

import os
import subprocess
import unittest

import zovtest
from nativesetup import (ENDED_EARLY, HKCU, HKLM, RESULT_CODES, Machine, NativeSetup, cache_folders,
                         environment_value, file_attributes, reg_tree, result_of, service_state)
from zovtest import ZOV_BIN, ZOV_WINE_RUN, ZovTestCase, reg_query, run_wine, wine_path

# The services the tests start live from the install to the removal, across many programs.
PREFIX = zovtest.OwnPrefix("wineprefix-native")
SHARED_DLLS = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls"
# Where the self-registering fixture library leaves the path of the copy that was registered.
SELF_REGISTERED_KEY = "HKCU\\Software\\zovtest-selfreg"


def setUpModule():
    PREFIX.enter()


def tearDownModule():
    PREFIX.leave()


class NativeTestCase(ZovTestCase):
    def install(self, setup, args=(), folder="setup", log="install.log"):
        exe = setup.build(self, folder=folder)
        self.addCleanup(zovtest.remove_installed, setup.script.product_code, setup.script.title,
                        setup.data_folder, temp_dir=self.temp)
        return exe, self.run_engine(exe, ["/s"] + list(args) + self.log_args(log), timeout=300)

    def remove(self, setup, log="remove.log"):
        # Wine keeps no access lists, so an elevated run can trust no folder it did not make
        # itself, and refuses the logs of an earlier run; the removal runs as the plain user.
        cached = zovtest.cached_engine(setup.script.title)
        self.assertIsNotNone(cached, "no uninstall entry")
        return self.run_engine(cached, ["REMOVE=TRUE", "MODIFY=FALSE", "/s",
                                        "/p=" + wine_path(setup.data_folder) + "\\"] + self.log_args(log),
                               timeout=300, limited=True)

    def log_lines(self):
        return zovtest.read_setup_log(self.log)

    def assertSameMachine(self, before, after):
        self.assertEqual(before.keys(), after.keys())
        for what in before:
            self.assertEqual(before[what], after[what], what)


# The product files of the tests' "Install Files".
FILES = [("files\\readme.txt", b"read me\r\n", ""), ("files\\docs\\guide.txt", b"guide " * 500, "docs")]


def prepare_machine(m):
    """What the machine holds before an installation: files to copy and to delete, an INI file
    with a list, a key with a value of its own."""
    m.write("pre/src/a.txt", "a" * 3000)
    m.write("pre/src/sub/b.txt", "b" * 100)
    m.write("pre/src/skip.dat", "not copied")
    m.write("pre/old/one.log", "old log")
    m.write("pre/old/two.log", "old log 2")
    m.write("pre/old/keep.txt", "kept")
    m.write("pre/settings.ini", "[List]\r\nitems=alpha, beta\r\n")
    zovtest.reg_add("HKLM\\" + m.key + "\\Existing", "Own", "kept", view="32")


def every_action(setup, m, service_program, service_marker):
    """Every action kind a script reaches, into the machine's own places; the service fixture
    tells its state in the marker file (a host path outside the machine's folder)."""
    key = m.key
    env = m.env_name("PATHLIKE")
    service = m.service_name("svc")
    driver = m.odbc_driver("drv")
    setup.create_folder(m.winpath("made", "deep", "er"))
    setup.install_files(m.winpath("app"), FILES)
    setup.install_files(m.winpath("app", "flagged"), [("files\\flag.txt", b"flagged", "")], readonly=True,
                        hidden=True)
    setup.write_registry(HKCU, key + "\\New\\Level", "Text", "some text, with \"quotes\"")
    setup.write_registry(HKLM, key + "\\Existing", "Number", "42", kind="INTEGER")
    setup.write_registry(HKLM, key + "\\Expand", "Path", "%SystemRoot%\\x", kind="EXPANDSTRING")
    setup.write_registry(HKLM, key + "\\Multi", "List", "first", kind="APPEND")
    setup.write_registry(HKLM, key + "\\Multi", "List", "second", kind="APPEND")
    setup.write_registry(HKLM, key + "\\Bytes", "Data", "0A0B0C", kind="BINARY")
    setup.edit_ini(m.winpath("pre"), "settings.ini", 0, "List", "Name", "Native")
    setup.edit_ini(m.winpath("pre"), "settings.ini", 3, "List", "items", "gamma")
    setup.set_environment(env, "C:\\zovtest\\bin")
    setup.copy_files(m.winpath("pre", "src"), "*.txt", m.winpath("copied"), subfolders=True)
    setup.copy_files(m.winpath("pre", "src"), "a.txt", m.winpath("renamed"), new_name="z.txt")
    setup.delete_files(m.winpath("pre", "old"), "*.log")
    setup.install_service(m.winpath("service"), service, ("service\\zovtest_service.exe", service_program),
                          display="Native test service", description="Started by the native engine test",
                          arguments='"%s"' % wine_path(service_marker))
    setup.control_service(service, 0, argument="from-the-script")
    setup.install_odbc_driver(driver, m.winpath("odbc"), ("odbc\\zovodbc.dll", b"not really a driver"),
                              attributes="APILevel=1$NEWLINE$FileUsage=0")
    # A removal stops the service before its files and entry go.
    setup.control_service(service, 1, removal=True)
    return env, service, driver


class EveryAction(NativeTestCase):
    def check_installed(self, m, setup, env, service, driver):
        self.assertEqual(open(m.path("app", "readme.txt"), "rb").read(), b"read me\r\n")
        self.assertEqual(open(m.path("app", "docs", "guide.txt"), "rb").read(), b"guide " * 500)
        self.assertTrue(os.path.isdir(m.path("made", "deep", "er")))
        self.assertTrue({"R", "H"} <= file_attributes(m.path("app", "flagged", "flag.txt")),
                        file_attributes(m.path("app", "flagged", "flag.txt")))
        self.assertEqual(reg_query("HKCU\\" + m.key + "\\New\\Level", "Text", view="32"),
                         ("REG_SZ", "some text, with \"quotes\""))
        existing = reg_query("HKLM\\" + m.key + "\\Existing", view="32")
        self.assertEqual(existing["Own"], ("REG_SZ", "kept"))
        self.assertEqual(existing["Number"], ("REG_DWORD", "0x2a"))
        self.assertEqual(reg_query("HKLM\\" + m.key + "\\Expand", "Path", view="32"),
                         ("REG_EXPAND_SZ", "%SystemRoot%\\x"))
        multi = reg_query("HKLM\\" + m.key + "\\Multi", "List", view="32")
        self.assertEqual(multi[0], "REG_MULTI_SZ")
        self.assertEqual(multi[1].split("\\0"), ["first", "second"])
        self.assertEqual(reg_query("HKLM\\" + m.key + "\\Bytes", "Data", view="32"), ("REG_BINARY", "0A0B0C"))
        ini = open(m.path("pre", "settings.ini"), encoding="latin-1").read()
        self.assertIn("items=gamma, alpha, beta", ini)
        self.assertIn("Name=Native", ini)
        self.assertEqual(environment_value(env), ("REG_SZ", "C:\\zovtest\\bin"))
        self.assertEqual(open(m.path("copied", "a.txt")).read(), "a" * 3000)
        self.assertEqual(open(m.path("copied", "sub", "b.txt")).read(), "b" * 100)
        self.assertFalse(os.path.exists(m.path("copied", "skip.dat")))
        self.assertEqual(os.listdir(m.path("renamed")), ["z.txt"])
        self.assertEqual(sorted(os.listdir(m.path("pre", "old"))), ["keep.txt"])
        self.assertEqual(service_state(service), "RUNNING")
        with open(self.marker, "rb") as f:
            self.assertEqual(f.read().decode("utf-16-le"), "running from-the-script")
        description = reg_query("HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + service, "Description")
        self.assertEqual(description, ("REG_SZ", "Started by the native engine test"))
        odbc = reg_query("HKLM\\SOFTWARE\\ODBC\\ODBCINST.INI\\" + driver, view="32")
        self.assertEqual(odbc.get("Driver"), ("REG_SZ", m.winpath("odbc", "zovodbc.dll")))
        self.assertEqual(odbc.get("UsageCount"), ("REG_DWORD", "0x1"))
        self.assertEqual(odbc.get("APILevel"), ("REG_SZ", "1"))
        self.assertEqual(reg_query("HKLM\\SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers", driver, view="32"),
                         ("REG_SZ", "Installed"))
        self.assertTrue(os.path.isfile(m.path("odbc", "zovodbc.dll")))
        self.assertIsNotNone(reg_query(zovtest.UNINSTALL_KEY + setup.script.title, view="32"))

    def install_and_remove(self, delayed):
        m = Machine(self)
        prepare_machine(m)
        setup = NativeSetup(delayed=delayed, settings={"NATIVE_ERROR": "ABORT", "ABORTONERROR": "TRUE"})
        self.marker = os.path.join(self.tmp, "service-marker.txt")
        env, service, driver = every_action(setup, m, os.path.join(ZOV_BIN, "zovtest_service.exe"), self.marker)
        # Taken once the script has named its environment value and service, so that the
        # snapshot looks at them too.
        before = m.snapshot()
        _, code = self.install(setup)
        self.assertEqual(code, RESULT_CODES["COMPLETE"], result_of(code))
        log = self.log_lines()
        self.assertIn("      <NATIVE DELAYEDINSTALL>" if delayed else "      <NATIVE INSTALL>", log)
        self.check_installed(m, setup, env, service, driver)

        code = self.remove(setup)
        self.assertEqual(code, RESULT_CODES["COMPLETE"], result_of(code))
        self.assertIn("      <NATIVE UNINSTALL>", self.log_lines())
        # Everything as it was, but the files "Delete Files" took (nothing brings them back).
        expected = dict(before)
        expected["files"] = {p: v for p, v in before["files"].items() if not p.endswith(".log")}
        self.assertSameMachine(expected, m.snapshot())
        self.assertIsNone(service_state(service))
        with open(self.marker, "rb") as f:
            self.assertEqual(f.read().decode("utf-16-le"), "stopped", "stopped before its files went")
        self.assertIsNone(reg_tree("HKLM\\SOFTWARE\\ODBC\\ODBCINST.INI\\" + driver))
        self.assertIsNone(environment_value(env))
        after = m.snapshot(setup)
        self.assertEqual((after["uninstall entry"], after["ident cache"]), (None, None))

    def test_every_action_at_once_then_removed_by_the_cached_engine(self):
        self.install_and_remove(delayed=False)

    def test_every_action_spooled_then_removed_by_the_cached_engine(self):
        self.install_and_remove(delayed=True)

    def test_a_data_source_is_asked_of_the_driver_and_its_failure_not_reported(self):
        # Wine's ODBC manager creates a data source only through the driver's own setup library,
        # which no test driver has: the statement ends normally and the run completes.
        m = Machine(self)
        password, login = "odbc-native-pw-" + m.id, "odbc-native-user-" + m.id
        for delayed in (False, True):
            with self.subTest(spooled=delayed):
                setup = NativeSetup(delayed=delayed)
                setup.create_odbc_dsn("zovtest nF dsn %s %d" % (m.id, delayed), "SQL Server",
                                      attributes="Server=nowhere$NEWLINE$UID=[DBUSER]$NEWLINE$PWD=" + password)
                _, code = self.install(setup, args=["DBUSER=" + login], folder="setup%d" % delayed,
                                       log="install%d.log" % delayed)
                self.assertEqual(code, RESULT_CODES["COMPLETE"], result_of(code))
                log = "\n".join(self.log_lines())
                self.assertIn("<Create ODBC DSN>", log)
                # Neither the attributes nor the login the command line gave reach the log or the
                # engine cache (its state, its property list, the native logs).
                caches = cache_folders(setup.script.revision_code)
                self.assertTrue(caches, "no engine cache")
                artefacts = [self.log] + [os.path.join(folder, name) for cache in caches
                                          for folder, _, names in os.walk(cache) for name in names
                                          if not name.lower().endswith(".exe")]
                leaks = []
                for path in artefacts:
                    with open(path, "rb") as f:
                        data = f.read()
                    if any(secret.encode(encoding) in data for secret in (password, login)
                           for encoding in ("utf-8", "utf-16-le")):
                        leaks.append(path)
                self.assertEqual(leaks, [])


def impossible(setup, m):
    """A statement that fails whatever is tried: a DWORD of a text (error 1700)."""
    setup.write_registry(HKCU, m.key + "\\Failing", "Number", "not a number", kind="INTEGER")


class Rollback(NativeTestCase):
    # The failure at each index of every undoable action: test_native_rollback.py.
    def test_with_rollback_off_a_failure_leaves_what_was_done(self):
        m = Machine(self)
        prepare_machine(m)
        setup = NativeSetup(settings={"NATIVE_ERROR": "ABORT", "ABORTONERROR": "TRUE", "NATIVE_ROLLBACK": "FALSE"})
        setup.create_folder(m.winpath("made"))
        impossible(setup, m)
        _, code = self.install(setup)
        self.assertEqual(code, ENDED_EARLY, result_of(code))
        self.assertTrue(os.path.isdir(m.path("made")))
        self.assertNotIn("      <NATIVE ROLLBACK>", self.log_lines())

    def test_an_ignored_failure_goes_on_and_is_not_undone_later(self):
        m = Machine(self)
        setup = NativeSetup(settings={"NATIVE_ERROR": "IGNORE"})
        impossible(setup, m)
        setup.write_registry(HKCU, m.key, "After", "written")
        _, code = self.install(setup)
        self.assertEqual(code, RESULT_CODES["COMPLETE"], result_of(code))
        self.assertEqual(reg_query("HKCU\\" + m.key, "After", view="32"), ("REG_SZ", "written"))
        self.assertIsNone(reg_tree("HKCU\\" + m.key + "\\Failing"))
        self.assertEqual(self.remove(setup), RESULT_CODES["COMPLETE"])
        self.assertIsNone(reg_tree("HKCU\\" + m.key))


class FilesInUse(NativeTestCase):
    def hold(self, m, name):
        """A program holding the machine's file Name open without sharing, until the test ends."""
        held = m.write(name, "old contents")
        locker = subprocess.Popen([ZOV_WINE_RUN, os.path.join(ZOV_BIN, "zovtest_filelock.exe"), wine_path(held)],
                                  env=zovtest.wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(locker.wait, 60)
        self.addCleanup(m.write, name + ".release", "")
        zovtest.wait_until("the locker holding the file", lambda: os.path.exists(held + ".locked"), process=locker)
        return held, locker

    def install_over(self, m, locker, limited, result):
        """Installs new contents over the held file; the run must end with Result while the
        locker holds on (it lets go on its own after two minutes)."""
        setup = NativeSetup(settings={"NATIVE_OVERWRITE": "ALWAYS", "NATIVE_OVERWRITE_OLDER": "TRUE"})
        setup.install_files(m.winpath("app"), [("files\\held.txt", b"new contents", "")])
        exe = setup.build(self)
        self.addCleanup(zovtest.remove_installed, setup.script.product_code, setup.script.title,
                        setup.data_folder, temp_dir=self.temp)
        code = self.run_engine(exe, ["/s"] + self.log_args(), timeout=300, limited=limited)
        self.assertIsNone(locker.poll(), "the locker let go of the file before the run ended")
        self.assertEqual(code, RESULT_CODES[result], result_of(code))

    def test_a_file_held_open_is_replaced_at_restart(self):
        # A plain user's run: the folder is the user's own, and nothing of the restart's rename
        # reaches further than the user could himself.
        m = Machine(self)
        held, locker = self.hold(m, "app/held.txt")
        self.install_over(m, locker, limited=True, result="REBOOT")
        m.write("app/held.txt.release", "")
        locker.wait(60)
        self.assertEqual(open(held, "rb").read(), b"old contents", "replaced only at restart")
        # The restart carries out the pending renames and the RunOnce commands before it returns.
        run_wine("wineboot.exe", ["-r"], timeout=120)
        self.assertEqual(open(held, "rb").read(), b"new contents")
        # Nothing of the pending replacement is left beside the file.
        self.assertEqual(sorted(os.listdir(m.path("app"))), ["held.txt", "held.txt.locked", "held.txt.release"])

    def test_an_elevated_run_renames_nothing_at_restart_into_a_folder_others_may_change(self):
        # Under Wine no folder shows rights only the administrators hold, so the elevated run
        # trusts none for the restart: a link put in the folder's place before the restart would
        # take the rename wherever it leads. The file stays as it is, and the run says why.
        m = Machine(self)
        held, locker = self.hold(m, "app/held.txt")
        self.install_over(m, locker, limited=False, result="COMPLETE")
        refused = wine_path(held) + " is not named for the restart"
        self.assertTrue(any(refused in line for line in self.log_lines()), self.log_lines())
        m.write("app/held.txt.release", "")
        locker.wait(60)
        run_wine("wineboot.exe", ["-r"], timeout=120)
        self.assertEqual(open(held, "rb").read(), b"old contents")
        self.assertEqual(sorted(os.listdir(m.path("app"))), ["held.txt", "held.txt.locked", "held.txt.release"])


class SharedAndRegistered(NativeTestCase):
    def shared_setup(self, m):
        setup = NativeSetup()
        setup.install_files(m.winpath("common"), [("files\\shared.dll", b"shared library", "")], shared=True)
        return setup

    def count(self, m):
        value = reg_query(SHARED_DLLS, m.winpath("common", "shared.dll"), view="32")
        return None if value is None else int(value[1], 16)

    def test_a_shared_file_is_counted_by_each_product_and_goes_with_the_last(self):
        m = Machine(self)
        self.addCleanup(zovtest.reg_delete, SHARED_DLLS, m.winpath("common", "shared.dll"), view="32")
        first, second = self.shared_setup(m), self.shared_setup(m)
        self.assertEqual(self.install(first, folder="first")[1], RESULT_CODES["COMPLETE"])
        self.assertEqual(self.count(m), 1)
        self.assertEqual(self.install(second, folder="second", log="second.log")[1], RESULT_CODES["COMPLETE"])
        self.assertEqual(self.count(m), 2)
        self.assertEqual(self.remove(first), RESULT_CODES["COMPLETE"])
        self.assertEqual(self.count(m), 1)
        self.assertTrue(os.path.isfile(m.path("common", "shared.dll")), "still used by the second product")
        self.assertEqual(self.remove(second, log="remove2.log"), RESULT_CODES["COMPLETE"])
        self.assertIsNone(self.count(m))
        self.assertFalse(os.path.exists(m.path("common", "shared.dll")))

    def test_a_shared_file_that_was_there_before_starts_at_two(self):
        m = Machine(self)
        self.addCleanup(zovtest.reg_delete, SHARED_DLLS, m.winpath("common", "shared.dll"), view="32")
        m.write("common/shared.dll", "older library")
        setup = self.shared_setup(m)
        setup.settings.append(("NATIVE_OVERWRITE", "ALWAYS"))
        setup.settings.append(("NATIVE_OVERWRITE_OLDER", "TRUE"))
        self.assertEqual(self.install(setup)[1], RESULT_CODES["COMPLETE"])
        self.assertEqual(self.count(m), 2)
        self.assertEqual(self.remove(setup), RESULT_CODES["COMPLETE"])
        self.assertEqual(self.count(m), 1)
        self.assertTrue(os.path.isfile(m.path("common", "shared.dll")))

    def test_a_self_registering_library_is_registered_and_unregistered(self):
        m = Machine(self)
        zovtest.reg_delete(SELF_REGISTERED_KEY)
        self.addCleanup(zovtest.reg_delete, SELF_REGISTERED_KEY)
        setup = NativeSetup()
        setup.install_files(m.winpath("com"), [("files\\zovtest_selfreg.dll",
                                                os.path.join(ZOV_BIN, "zovtest_selfreg.dll"), "")],
                            self_register=True)
        self.assertEqual(self.install(setup)[1], RESULT_CODES["COMPLETE"])
        installed = m.winpath("com", "zovtest_selfreg.dll")
        self.assertEqual(reg_query(SELF_REGISTERED_KEY, "Registered"), ("REG_SZ", installed))
        self.assertIn("          < regsvr32 %s >" % installed, self.log_lines())
        self.assertEqual(self.remove(setup), RESULT_CODES["COMPLETE"])
        self.assertIsNone(reg_query(SELF_REGISTERED_KEY, "Registered"))
        self.assertFalse(os.path.exists(m.path("com", "zovtest_selfreg.dll")))


class Services(NativeTestCase):
    def test_a_service_is_created_started_stopped_and_deleted(self):
        m = Machine(self)
        name = m.service_name("life")
        program = ("service\\zovtest_service.exe", os.path.join(ZOV_BIN, "zovtest_service.exe"))
        marker = '"%s"' % wine_path(os.path.join(self.tmp, "marker.txt"))
        steps = [
            ("created", lambda s: s.install_service(m.winpath("service"), name, program, password="svc-secret-pw",
                                                    arguments=marker), "STOPPED"),
            ("started", lambda s: s.control_service(name, 0, argument="go"), "RUNNING"),
            ("stopped", lambda s: s.control_service(name, 1), "STOPPED"),
            ("started again", lambda s: s.control_service(name, 3), "RUNNING"),
            ("stopped and deleted", lambda s: s.control_service(name, 2), None),
        ]
        for n, (what, add, state) in enumerate(steps):
            with self.subTest(what):
                setup = NativeSetup()
                add(setup)
                _, code = self.install(setup, folder="step%d" % n, log="step%d.log" % n)
                self.assertEqual(code, RESULT_CODES["COMPLETE"], result_of(code))
                self.assertEqual(service_state(name), state)
                self.assertNotIn("svc-secret-pw", "\n".join(self.log_lines()), "the password never reaches the log")


if __name__ == "__main__":
    unittest.main()
