"""The statements that register the product with facilities of the system, run by the real
engine under wine64 in a Wine prefix of their own (its system folder gets a fake restore
client): scheduled tasks through Wine's task scheduler, read back by a reader in another
process; restore points through a recording fake of srclient.dll chosen by a DLL override;
a game definition registered and removed through the engine's Games Explorer helper over
Wine's Games Explorer; the Media Center keys."""

import os
import re
import shutil
import unittest

import zovtest
from stmtcheck import PASSED, CheckScript, run_all
from zovtest import (ZOV_BIN, Script, ZovTestCase, read_setup_log, reg_key_exists, reg_query, run_wine,
                     wait_until, wine_path)

PREFIX = zovtest.OwnPrefix("wineprefix-registration")
# Wine's Games Explorer reads a game definition through the "res:" protocol, which Wine's HTML
# library serves: the tests' default override switches that library off.
HTML_ON = {"WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree=d"}
NOTEPAD = "C:\\windows\\system32\\notepad.exe"


def setUpModule():
    PREFIX.enter()
    # A prefix made with the HTML library switched off has no "res:" protocol registered.
    run_wine("regsvr32.exe", ["/s", "mshtml.dll"], env=HTML_ON)
    # Wine's scheduler answers only once its service runs; the engine starts it too, but a test
    # that reads tasks back must not depend on a run having done so.
    run_wine("sc.exe", ["start", "Schedule"])
    wait_until("the Schedule service runs",
               lambda: "RUNNING" in run_wine("sc.exe", ["query", "Schedule"]).stdout)


def tearDownModule():
    PREFIX.leave()


def read_task(name):
    """What the scheduler holds of a task, read by the reader fixture: {field: text}, or None."""
    proc = run_wine(os.path.join(ZOV_BIN, "zovtest_taskread.exe"), [name])
    if proc.stdout.strip() == "missing":
        return None
    fields = dict(line.split("=", 1) for line in proc.stdout.splitlines() if "=" in line)
    if "application" not in fields:
        raise AssertionError("the reader failed: %s%s" % (proc.stdout, proc.stderr))
    return fields


def trigger_fields(text):
    m = re.match(r"type (\d+) begin (\S+) start (\d\d):(\d\d) days (\d+) interval (\d+)$", text)
    if not m:
        raise AssertionError("no trigger record: %r" % text)
    return {"type": int(m.group(1)), "begin": m.group(2), "start": (int(m.group(3)), int(m.group(4))),
            "days": int(m.group(5)), "interval": int(m.group(6))}


def schedule(script, name, *, start="FALSE", logon="FALSE", scheduled="FALSE", day="", time="",
             internet="FALSE", interactive="FALSE|FALSE", program=NOTEPAD, folder="C:\\windows",
             parameters="", account="", password=""):
    script.add("Schedule Task", name, "", start, logon, scheduled, day, time, internet, interactive,
               program, folder, parameters, account, password)


class ScheduledTaskTest(ZovTestCase):
    def run_script(self, script, name):
        exe = self.build(script, name=name, folder=name)
        code = self.run_engine(exe, ["/s"] + self.log_args(name + ".log"))
        self.assertEqual(code, 0)
        return read_setup_log(self.log)

    def test_a_task_is_made_updated_in_place_and_deleted(self):
        name = "ZovNightly%d" % os.getpid()
        self.addCleanup(run_wine, "schtasks.exe", ["/delete", "/tn", name, "/f"])
        first = Script(title="Schedule a task")
        # The item list's ".job" never reaches the scheduler, which would refuse it.
        schedule(first, name + ".job", scheduled="TRUE", day="Friday and Monday", time="3:30 PM",
                 internet="TRUE", interactive="TRUE|FALSE", parameters="/p report.txt")
        log = self.run_script(first, "first")
        task = read_task(name)
        self.assertIsNotNone(task, "the task was made")
        self.assertEqual(task["application"], NOTEPAD)
        self.assertEqual(task["parameters"], "/p report.txt")
        self.assertEqual(task["folder"], "C:\\windows")
        # Interactive and internet only: the new task's battery flags are replaced too.
        self.assertEqual(int(task["flags"], 16), 0x1 | 0x400)
        self.assertEqual(task["triggers"], "1")
        trigger = trigger_fields(task["trigger0"])
        self.assertEqual((trigger["type"], trigger["days"], trigger["start"], trigger["interval"]),
                         (2, 2, (15, 30), 1), "weekly on Monday only")
        self.assertIn("    Scheduled task %s runs as the local system account" % name, log)

        second = Script(title="Schedule it again")
        schedule(second, name, logon="TRUE", program="C:\\windows\\system32\\write.exe")
        self.run_script(second, "second")
        task = read_task(name)
        self.assertEqual(task["application"], "C:\\windows\\system32\\write.exe")
        self.assertEqual(int(task["flags"], 16), 0, "both parts of parameter 9 false clear every flag")
        self.assertEqual(task["triggers"], "1", "the old trigger was replaced")
        self.assertEqual(trigger_fields(task["trigger0"])["type"], 7, "at logon")

        third = Script(title="Delete the task")
        third.add("Delete Scheduled Task", name + ".job", "")
        third.add("Delete Scheduled Task", name, "")  # no longer there: the statement just ends
        log = self.run_script(third, "third")
        self.assertIsNone(read_task(name))

    def test_a_one_time_task_starts_today_at_midnight_and_its_password_is_never_logged(self):
        name = "ZovOnce%d" % os.getpid()
        self.addCleanup(run_wine, "schtasks.exe", ["/delete", "/tn", name, "/f"])
        script = Script(title="One-time task")
        script.add("Set Variable", "PW", "Zov-S3cret-Word")
        schedule(script, name, time="5:00 PM", interactive="FALSE", account="zovuser", password="$PW$")
        log = self.run_script(script, "once")
        self.assertFalse(any("Zov-S3cret-Word" in line for line in log), "the password is not logged")
        task = read_task(name)
        self.assertIsNotNone(task, "\n".join(log))
        trigger = trigger_fields(task["trigger0"])
        self.assertEqual((trigger["type"], trigger["start"]), (0, (0, 0)))
        self.assertEqual(int(task["flags"], 16), 0x2000, "only when logged on, its part empty")


def install_fake_restore_client():
    system = os.path.join(PREFIX.path, "drive_c", "windows", "system32")
    shutil.copyfile(os.path.join(ZOV_BIN, "zovtest_srclient.dll"), os.path.join(system, "srclient.dll"))


class SystemRestoreTest(ZovTestCase):
    def env(self, record, **values):
        env = {"WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree=d;mshtml=d;srclient=n",
               "ZOVTEST_SRCLIENT_RECORD": wine_path(record)}
        env.update({"ZOVTEST_SRCLIENT_" + k.upper(): str(v) for k, v in values.items()})
        return env

    def test_begin_and_end_and_the_status_words(self):
        install_fake_restore_client()
        records = {n: os.path.join(self.tmp, n + ".txt") for n in ("made", "disabled", "nostatus")}
        made = CheckScript("Restore point")
        made.add("Set Variable", "APP", "Shop")
        made.add("System Restore", "TRUE", "", "POINT", "Install $APP$", "1")
        made.expect("$POINT$", "41", "the sequence number")
        made.add("System Restore", "FALSE", "", "", "", "", "$POINT$", "TRUE")
        disabled = CheckScript("Restore points off")
        disabled.add("System Restore", "TRUE", "", "POINT", "Install", "0")
        disabled.expect("$POINT$", "DISABLED")
        nostatus = CheckScript("Refused without a status")
        nostatus.add("System Restore", "TRUE", "", "POINT", "Install", "3")
        nostatus.expect("$POINT$", "UNKNOWN", "never 2147483647 as a sequence number")
        run_all(self, [(made, "made", ["/s"], self.env(records["made"])),
                       (disabled, "disabled", ["/s"], self.env(records["disabled"], status=1058)),
                       (nostatus, "nostatus", ["/s"], self.env(records["nostatus"], status=0))])
        with open(records["made"]) as f:
            self.assertEqual(f.read().splitlines(), ["set 102 12 0 Install Shop", "set 103 0 41 ", "remove 41"])
        with open(records["nostatus"]) as f:
            self.assertEqual(f.read().splitlines(), ["set 102 10 0 Install"])


GAMES_KEY = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameUX\\Games"


def registered_games(gdf):
    """{instance key: its values} of the all-users games registered for a definition binary."""
    proc = run_wine("reg.exe", ["query", GAMES_KEY, "/s"])
    games, key = {}, None
    for line in proc.stdout.splitlines():
        if line.startswith("HKEY_"):
            key = line.strip()
        elif key and line.startswith("    "):
            parts = line[4:].split("    ", 2)
            if len(parts) == 3:
                games.setdefault(key, {})[parts[0]] = parts[2]
    return {k: v for k, v in games.items() if v.get("ConfigGDFBinaryPath") == wine_path(gdf)}


class GamesExplorerTest(ZovTestCase):
    def test_a_game_definition_is_registered_and_removed_through_the_helper(self):
        game = os.path.join(self.tmp, "Game Folder")
        os.makedirs(game)
        gdf = os.path.join(game, "zovgame.dll")
        shutil.copyfile(os.path.join(ZOV_BIN, "zovtest_gamedef.dll"), gdf)
        self.addCleanup(lambda: [zovtest.reg_delete(k) for k in registered_games(gdf)])
        create = Script(title="Games Explorer")
        create.add("Set Variable", "ALLUSERS", "TRUE")
        create.add("Create Games Explorer", wine_path(gdf), wine_path(game))
        exe = self.build(create, name="create", folder="create")
        self.assertEqual(self.run_engine(exe, ["/s"] + self.log_args("create.log"), env=HTML_ON), 0)
        log = read_setup_log(self.log)
        self.assertIn("    Create Games Explorer %s: 0x00000000" % wine_path(gdf), log)
        games = registered_games(gdf)
        self.assertEqual(len(games), 1, "one all-users game: %s" % "\n".join(log))
        values = next(iter(games.values()))
        self.assertEqual(values.get("Title"), "Zov Test Game")
        self.assertEqual(values.get("ApplicationId"), "{6A1F3C2E-94B7-4D05-8E21-7C3B5A9D0F48}")
        self.assertEqual(values.get("ConfigApplicationPath"), wine_path(game))

        delete = Script(title="Games Explorer removal")
        delete.add("Delete Games Explorer", wine_path(gdf))
        exe = self.build(delete, name="delete", folder="delete")
        self.assertEqual(self.run_engine(exe, ["/s"] + self.log_args("delete.log"), env=HTML_ON), 0)
        self.assertIn("    Delete Games Explorer %s: 0x00000000" % wine_path(gdf), read_setup_log(self.log))
        self.assertEqual(registered_games(gdf), {})
        # The helper went with the support folder.
        self.assertEqual(self.support_folders(), [])


MEDIA_CENTER = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Media Center\\Extensibility\\"


class MediaCenterTest(ZovTestCase):
    def test_the_keys_are_written_in_the_targets_view_and_deleted(self):
        app = "{5B2E7A10-%04d-4C3D-9E8F-0A1B2C3D4E5F}" % (os.getpid() % 10000)
        apps, menu = MEDIA_CENTER + "Applications\\" + app, MEDIA_CENTER + "Categories\\Start Menu\\" + app
        self.addCleanup(zovtest.reg_delete, menu, view="32")
        self.addCleanup(zovtest.reg_delete, apps, view="32")
        script = Script(title="Media Center")
        script.add("Set Variable", "APPDIR", "C:\\Shop")
        script.add("Create Media Center", "$APPDIR$\\shop.exe", "library", "", app, "Shop Center")
        exe = self.build(script, name="create", folder="create")
        self.assertEqual(self.run_engine(exe, ["/s"]), 0)
        self.assertEqual(reg_query(apps, view="32"), {"Title": ("REG_SZ", "Shop Center")})
        self.assertEqual(reg_query(menu, view="32"), {
            "AppId": ("REG_SZ", app), "Title": ("REG_SZ", "Shop Center"), "Run": ("REG_SZ", "C:\\Shop\\shop.exe"),
            "Context": ("REG_SZ", "library"), "TimeStamp": ("REG_DWORD", "0x86f4354")})
        self.assertFalse(reg_key_exists(apps, view="64"), "a Win32 target writes the 32-bit view")

        delete = Script(title="Media Center removal")
        delete.add("Delete Media Center", app)
        exe = self.build(delete, name="delete", folder="delete")
        self.assertEqual(self.run_engine(exe, ["/s"]), 0)
        self.assertFalse(reg_key_exists(menu, view="32"))
        self.assertFalse(reg_key_exists(apps, view="32"))


if __name__ == "__main__":
    unittest.main()
