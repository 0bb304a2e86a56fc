"""An elevated setup started from a folder its user may change (under Wine every run is
elevated): zov.lib and the ".res" archive swapped in that folder while Windows Installer runs
reach neither the installation nor the engine cache, which the later elevated removal runs;
and no artefact of the run (the setup log, the cache's state and property files, the installer
property file the package reads, the cached packages, the installer's own copy) holds the
secrets the script names in data source attributes: one the script sets, one given on the
command line (and so also in CMDLINE, which the script saves)."""

import glob
import os
import re
import threading
import unittest
import uuid

import zovtest
from zovtest import ZOV_BIN, ZovTestCase, host_path, reg_query, wine_path

import sys
sys.path.insert(0, os.path.join(zovtest.ZOV_SOURCE, "tools", "sample"))
import package  # noqa: E402
import sample  # noqa: E402

COMPLETE = 201
SECRET = "odbc-e2e-pw-" + uuid.uuid4().hex[:8]
COMMAND_LINE_SECRET = "odbc-e2e-user-" + uuid.uuid4().hex[:8]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def holds_secret(data):
    return any(secret.encode(encoding) in data
               for secret in (SECRET, COMMAND_LINE_SECRET) for encoding in ("utf-8", "utf-16-le"))


class ElevatedSetup(ZovTestCase):
    def script(self, target_windows):
        script = sample.load_script()
        script.product_code = zovtest.zovscript.new_guid()
        script.revision_code = zovtest.zovscript.new_guid()
        script.title = "Elevated Test " + uuid.uuid4().hex[:8]
        script.constants = [(n, script.title if n == "TITLE" else target_windows if n == "TARGETDIR" else v)
                            for n, v in script.constants]
        # The data source's login names variables, set first (DBUSER on the command line, CMDLINE
        # kept in the saved state); the statement itself is not run.
        script.add("Set Variable", "DBPASS", SECRET)
        script.add("Set Variable", "CMDLINE$ZOVA$ZOVA$TRUE", "$CMDLINE$")
        script.statements[:0] = script.statements[-2:]
        del script.statements[-2:]
        for index, statement in enumerate(script.statements):
            statement.index = index
        script.command_headers = [(command, index + 2) for command, index in script.command_headers]
        script.add("Create ODBC DSN", "Sales", "SQL Server", "FALSE", "UID=[DBUSER];PWD=[DBPASS]", flags="C")
        script.add("If", "RESULT", "0", "COMPLETE", "FALSE")
        script.add("Terminate with Exit Code", str(COMPLETE))
        script.add("End")
        script.add("Terminate with Exit Code", "200")
        return script

    def test_files_swapped_after_start_up_reach_neither_the_install_nor_the_cache(self):
        target = os.path.join(self.tmp, "target")
        target_windows = wine_path(target) + "\\"
        script = self.script(target_windows)
        setup = os.path.join(self.tmp, "setup")
        marker = os.path.join(self.tmp, "swap")
        self.addCleanup(zovtest.remove_installed, script.product_code, script.title, os.path.join(setup, "data"),
                        temp_dir=self.temp)
        exe = sample.build_sample(ZOV_BIN, setup, script=script, hold_program=wine_path(
            os.path.join(ZOV_BIN, "zovtest_hold.exe")), holds=[package.Hold("InstallFiles", wine_path(marker))])
        originals = {name: read(os.path.join(setup, name)) for name in ("zov.lib", "setup.res")}

        result = {}
        args = ["/s", "TARGETDIR=" + target_windows, "DBUSER=" + COMMAND_LINE_SECRET] + self.log_args()

        def run():
            try:
                result["code"] = self.run_engine(exe, args, timeout=300)
            except Exception as e:  # reported by the main thread
                result["error"] = e

        engine = threading.Thread(target=run)
        engine.start()
        try:
            zovtest.wait_until("Windows Installer to reach the hold",
                               lambda: os.path.exists(marker + ".held") or not engine.is_alive(), timeout=300)
            self.assertTrue(os.path.exists(marker + ".held"), result)
            # The property file the package reads meanwhile, in the run's own support folder.
            property_files = glob.glob(os.path.join(host_path("C:\\windows\\temp"), "zov*", script.product_code))
            self.assertEqual(len(property_files), 1, property_files)
            property_file = read(property_files[0])
            # The user's swap, long after start-up.
            for name in originals:
                with open(os.path.join(setup, name), "wb") as f:
                    f.write(b"MZ swapped by the user " + name.encode())
        finally:
            open(marker + ".release", "w").close()
            engine.join(330)
        self.assertNotIn("error", result)
        self.assertEqual(result.get("code"), COMPLETE)

        cache = reg_query(zovtest.IDENT_CACHE_KEY + script.product_code, "", view="32")
        self.assertIsNotNone(cache, "no Ident.Cache entry")
        cache_host = host_path(cache[1])
        for name, data in originals.items():
            self.assertEqual(read(os.path.join(cache_host, name)), data, "the cache's " + name)
        self.assertTrue(os.path.isfile(os.path.join(target, "readme.txt")))
        # (Under Wine, Windows Installer writes its first line over the start of the log.)
        log = zovtest.read_setup_log(self.log)
        self.assertTrue(any("setup's files are taken into" in line for line in log), log[:20])

        # Every artefact but the engine itself (its script holds the value as written).
        artefacts = [self.log] + [p for p in glob.glob(os.path.join(cache_host, "*"))
                                  if os.path.isfile(p) and not p.lower().endswith(".exe")]
        installer = host_path("C:\\windows\\Installer")
        artefacts += [p for p in glob.glob(os.path.join(installer, "*")) if os.path.isfile(p)
                      and os.path.getmtime(p) >= os.path.getmtime(exe)]
        # The secrets are variables of the run, handed to the apply (its header masks them), and
        # so is the command line that gave one.
        for name in ("DBPASS", "DBUSER"):
            self.assertTrue(any(re.search(r"(^|,)%s,\*{8}," % name, line) for line in log),
                            name + " among the apply's variables")
        self.assertTrue(any(re.search(r",CMDLINE,\"[^\"]* DBUSER=\*{8} ", line) for line in log),
                        "CMDLINE among the apply's variables")
        self.assertIn("DBUSER=********".encode("utf-8"), property_file)
        saved = [p for p in artefacts if p.lower().endswith(".dat") and b"CMDLINE\r\n" in read(p)]
        self.assertEqual(len(saved), 1, "CMDLINE in the saved state")
        self.assertIn(b"DBUSER=********", read(saved[0]))
        self.assertFalse(holds_secret(property_file))
        leaks = [p for p in artefacts if holds_secret(read(p))]
        self.assertEqual(leaks, [])


if __name__ == "__main__":
    unittest.main()
