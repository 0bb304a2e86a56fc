"""The rollback of a native installation end to end under wine64: a failure injected before
each action of a script that does every kind of undoable action (folders, files, registry
values of several kinds, INI entries, environment values, copies, and what the machine had:
a file overwritten, a registry value and a PATH-like value replaced, a file moved, files
deleted; a service created and started, an ODBC driver; a shortcut over a link of the same
name, a file type that takes over an extension), performed at once (spooled until
"Apply Changes": test_native_rollback_spooled.py): after the rollback the machine is byte for byte what it held before, the
overwritten files and values included, and the engine cache holds nothing of the setup.

The runs go in lanes side by side, each on a machine of its own that it reuses: a rollback
that leaves anything behind shows at its own index. The tests run in a Wine prefix of their
own: they create services and write machine-wide values.
"""

import concurrent.futures
import os
import unittest

import test_native_engine as ne
import zovtest
from nativesetup import ENDED_EARLY, HKCU, HKLM, RESULT_CODES, Machine, NativeSetup, reg_tree, result_of
from test_shortcuts import comma_text
from zovtest import ZOV_BIN, wine_path

# The services the runs start live across many programs.
PREFIX = zovtest.OwnPrefix("wineprefix-rollback")
LANES = 5
_entered = None


def setUpModule(prefix=PREFIX):
    global _entered
    _entered = prefix
    prefix.enter()


def tearDownModule():
    _entered.leave()


def undoable_actions(setup, m, marker):
    """Actions of every kind that can be undone, into the machine's own places (see
    prepare_machine and prepare_replacements): what they make, and what they replace, move or
    delete of what the machine had."""
    key = m.key
    env, path_like, service, driver = m.rollback_names
    type_name, extension = m.file_type_keys
    return [
        lambda: setup.create_folder(m.winpath("made", "deep", "er")),
        lambda: setup.install_files(m.winpath("app"), ne.FILES),
        lambda: setup.write_registry(HKCU, key + "\\New\\Level", "Text", "text"),
        lambda: setup.write_registry(HKLM, key + "\\Existing", "Number", "42", kind="INTEGER"),
        lambda: setup.edit_ini(m.winpath("pre"), "settings.ini", 0, "List", "Name", "Native"),
        lambda: setup.edit_ini(m.winpath("pre"), "settings.ini", 3, "List", "items", "gamma"),
        lambda: setup.set_environment(env, "C:\\zovtest\\ten"),
        lambda: setup.copy_files(m.winpath("pre", "src"), "*.txt", m.winpath("copied"), subfolders=True),
        lambda: setup.write_registry(HKLM, key + "\\Expand\\Deeper", "Path", "%TEMP%\\x", kind="EXPANDSTRING"),
        lambda: setup.write_registry(HKLM, key + "\\Existing", "List", "one", kind="APPEND"),
        # What the machine had, replaced, moved or deleted.
        lambda: setup.install_files(m.winpath("pre", "app"), [("files\\over.txt", b"the new contents", "")]),
        lambda: setup.write_registry(HKLM, key + "\\Existing", "Own", "replaced"),
        lambda: setup.set_environment(path_like, "C:\\replaced"),
        lambda: setup.copy_files(m.winpath("pre", "tomove"), "*.dat", m.winpath("moved"), copy=False),
        lambda: setup.delete_files(m.winpath("pre", "old"), "*.log"),
        lambda: setup.install_service(m.winpath("service"), service, ("service\\zovtest_service.exe",
                                                                       os.path.join(ZOV_BIN, "zovtest_service.exe")),
                                      arguments='"%s"' % wine_path(marker)),
        lambda: setup.control_service(service, 0),
        lambda: setup.install_odbc_driver(driver, m.winpath("odbc"), ("odbc\\zovodbc.dll", b"not really a driver")),
        lambda: setup.add("Create Shortcut", m.winpath("pre", "app", "over.txt"), "Zov Tool", m.winpath("pre", "links"),
                          "Opens the text", "", m.winpath("pre", "app"), m.winpath("pre", "app", "over.txt"), "0", "0"),
        lambda: setup.add("Create File Type", type_name, m.winpath("pre", "app", "tool.exe"), "Zov rollback document",
                          m.winpath("pre", "app", "tool.exe"), "0", extension, comma_text([comma_text(["open", '"%1"'])])),
    ]


def prepare_replacements(m):
    """What the machine holds that undoable_actions replace, move or delete, and the names of
    what they make (an environment value, one that is there before, a service, a driver)."""
    m.write("pre/app/over.txt", "the old contents")
    m.write("pre/tomove/moving.dat", "moved and back")
    m.write("pre/links/Zov Tool.lnk", "the user's own link")
    m.rollback_names = (m.env_name("TEN"), m.env_name("PATH"), m.service_name("rb"), m.odbc_driver("rb"))
    zovtest.reg_add("HKCU\\Environment", m.rollback_names[1], "C:\\before;%SystemRoot%", type="REG_EXPAND_SZ",
                    view="32")
    # A new file type, and an extension that another program's type holds.
    m.file_type_keys = ("ZovTest.RbDoc" + m.id, ".zr" + m.id.lower())
    zovtest.reg_add("HKCR\\" + m.file_type_keys[1], "", "Other.Program", view="32")


def forget_file_type(m):
    for key in m.file_type_keys:
        zovtest.reg_delete("HKCR\\" + key, view="32")


def snapshot(m, setup=None):
    """The machine's snapshot with the file type's keys."""
    shot = m.snapshot(setup)
    for key in m.file_type_keys:
        shot["HKCR " + key] = reg_tree("HKCR\\" + key)
    return shot


# A failure before each of the undoable actions, and after the last.
ACTION_INDEXES = 21


class RollbackLanes(ne.NativeTestCase):
    """The runs of one mode side by side (no test of its own)."""

    def run_lane(self, lane, indexes, delayed):
        """The runs of one lane on its own machine: for each index, what the machine holds
        after the rollback against what it held before the first."""
        m = Machine(self, "machine%s%d" % ("spooled" if delayed else "", lane))
        ne.prepare_machine(m)
        prepare_replacements(m)
        self.addCleanup(forget_file_type, m)
        marker = os.path.join(self.tmp, "marker%s%d.txt" % ("spooled" if delayed else "", lane))
        before = None
        results = []
        for index in indexes:
            tag = "%s%d" % ("spooled" if delayed else "", index)
            setup = NativeSetup(delayed=delayed, settings={"NATIVE_ERROR": "ABORT", "ABORTONERROR": "TRUE",
                                                           "NATIVE_OVERWRITE": "ALWAYS", "NATIVE_OVERWRITE_OLDER": "TRUE"})
            actions = undoable_actions(setup, m, marker)
            self.assertEqual(len(actions) + 1, ACTION_INDEXES)
            if before is None:
                before = snapshot(m)
            for i, action in enumerate(actions + [None]):
                if i == index:
                    ne.impossible(setup, m)
                if action:
                    action()
            exe = setup.build(self, folder="setup" + tag)
            temp = os.path.join(self.tmp, "temp" + tag)
            self.addCleanup(zovtest.remove_installed, setup.script.product_code, setup.script.title,
                            setup.data_folder, temp_dir=temp)
            log = os.path.join(self.tmp, "install%s.log" % tag)
            code = zovtest.run_engine(exe, ["/s", "/l=" + wine_path(log)], temp_dir=temp, timeout=300)
            results.append((index, code, zovtest.read_setup_log(log), before, snapshot(m, setup)))
        return results

    def check(self, delayed):
        lanes = [list(range(ACTION_INDEXES))[lane::LANES] for lane in range(LANES)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=LANES) as pool:
            runs = [pool.submit(self.run_lane, lane, indexes, delayed) for lane, indexes in enumerate(lanes)]
            results = sorted((r for run in runs for r in run.result()), key=lambda r: r[0])
        self.assertEqual([r[0] for r in results], list(range(ACTION_INDEXES)))
        for index, code, log, before, after in results:
            with self.subTest(index=index):
                if delayed:
                    # The walk stopped: "Apply Changes" gives CANCEL and records nothing.
                    self.assertEqual(code, RESULT_CODES["CANCEL"], result_of(code))
                    self.assertIn("      <NATIVE DELAYEDINSTALL>", log)
                    self.assertNotIn("      </NATIVE DELAYEDINSTALL>", log)
                else:
                    self.assertEqual(code, ENDED_EARLY, result_of(code))
                    self.assertIn("        <NATIVE ERROR>", log)
                self.assertIn("      <NATIVE ROLLBACK>", log)
                # The product's own entries: no uninstall entry, no Ident.Cache, no cache folder.
                product = {what: after.pop(what) for what in ("uninstall entry", "ident cache", "cache folders")}
                self.assertSameMachine(before, after)
                self.assertEqual(product, {"uninstall entry": None, "ident cache": None, "cache folders": []})


class RollbackAtEveryIndex(RollbackLanes):
    # The spooled walk: test_native_rollback_spooled.py, in a prefix and a time of its own.
    def test_a_failure_at_each_action_index_rolls_everything_back(self):
        self.check(delayed=False)


if __name__ == "__main__":
    unittest.main()
