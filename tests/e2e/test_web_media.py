"""Web media blocks fetched by the real engine in silent runs of layout 2: a plug-in statement
whose library ships in a web media block ("block1\\") fetches the block from its mirrors on a
loopback server this test starts (tests/e2e/webserver.py), checks its bytes against the SHA-256
of its record, unpacks it into the revision's engine cache (named by OVERRIDECACHE, a folder of
the test's own) and runs the library from there; the plug-in's answer shows that the block's
files arrived."""

import hashlib
import os
import subprocess
import unittest

from stmtcheck import PASSED, CheckScript
from webserver import WebServer, free_port
from zovtest import ZOV_BIN, ZovTestCase, read_setup_log, reg_add, reg_delete, reg_query, wine_path, zovscript

PLUGIN = "zovtest_plugin.dll"
INTERNET_SETTINGS = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"


def plugin_bytes():
    with open(os.path.join(ZOV_BIN, PLUGIN), "rb") as f:
        return f.read()


class WebMediaTest(ZovTestCase):
    def setUp(self):
        super().setUp()
        self.block = zovscript.make_archive(os.path.join(self.tmp, "block1.7zip"),
                                            {"block1/" + PLUGIN: plugin_bytes(), "block1/note.txt": "web media"},
                                            password="block key")
        with open(self.block, "rb") as f:
            self.data = f.read()
        self.sha256 = hashlib.sha256(self.data).hexdigest()
        self.cache = os.path.join(self.tmp, "cache")

    def setup_with(self, urls, sha256="same", name="setup", beside=None):
        """A setup whose plug-in statement needs block1 from the mirrors Urls; its checks: the
        plug-in answered (A is 1) unless the block could not be had (ABORTEDONERROR)."""
        c = CheckScript(title="Web media " + name)
        s = c.script
        s.layout_code = 2
        s.add_plugin("ZovTest Plugin")
        s.add_media_block("block1", "block key", self.sha256 if sha256 == "same" else sha256)
        # A block that cannot be had marks the run aborted and the run goes on to say so.
        c.add("Set Variable", "ABORTONERROR", "FALSE")
        for url in urls:
            c.add("Web Media Block", "block1", url, "")
        c.add("Set Variable", "A", "before")
        c.add("ZovTest Plugin", "answer", PLUGIN, media_block="block1\\")
        c.add("If", "ABORTEDONERROR", "0", "TRUE", "FALSE")
        c.add("Terminate with Exit Code", "200")
        c.add("End")
        c.expect("A", "1", "the block's library ran")
        self.revision = s.revision_code
        return self.build(c.finish(), name=name, folder=name, extra=beside), c

    def run_setup(self, exe, env=None, log="setup.log", limited=None):
        code = self.run_engine(exe, ["/s", "OVERRIDECACHE=" + wine_path(self.cache) + "\\"] + self.log_args(log),
                               env=env, limited=limited)
        return code, "\n".join(read_setup_log(self.log))

    def block_folder(self):
        return os.path.join(self.cache, self.revision, "block1")

    def assert_block_in_place(self):
        folder = self.block_folder()
        self.assertTrue(os.path.isfile(os.path.join(folder, self.revision)), "the completion file")
        with open(os.path.join(folder, "note.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "web media")
        self.assertFalse(os.path.exists(os.path.join(self.cache, self.revision, "block1.7zip")),
                         "the download is not kept once unpacked")

    def test_a_download_leaves_the_block_and_a_second_run_asks_nothing(self):
        # Plain user's runs: an elevated run takes a cache folder it did not make only when
        # nobody but the administrators may change it, and Wine keeps no access list on the
        # host folders, so a second elevated run would rightly fetch into a fresh cache.
        with WebServer() as web:
            web.add("/m1/block1.7zip", self.data)
            exe, checks = self.setup_with([web.url("/m1/block1.7zip")])
            code, log = self.run_setup(exe, limited=True)
            self.assertEqual(code, PASSED, checks.explain(code) + "\n" + log)
            self.assert_block_in_place()
            self.assertIn("its SHA-256 matches its record", log)
            self.assertNotIn("block key", log)
            gets = len(web.hits("/m1/block1.7zip", method="GET"))
            self.assertGreaterEqual(gets, 1)

            before = len(web.requests)
            code, log = self.run_setup(exe, log="second.log", limited=True)
            self.assertEqual(code, PASSED, checks.explain(code) + "\n" + log)
            self.assertEqual(len(web.requests), before, "a complete block is not fetched again")

    def test_a_copy_beside_the_setup_is_used_and_kept(self):
        with WebServer() as web:
            web.add("/m1/block1.7zip", self.data)
            exe, checks = self.setup_with([web.url("/m1/block1.7zip")], beside={"block1.7zip": self.data})
            code, log = self.run_setup(exe)
            self.assertEqual(code, PASSED, checks.explain(code) + "\n" + log)
            self.assertEqual(web.requests, [])
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(exe), "block1.7zip")), "the local copy stays")
        self.assert_block_in_place()

    def test_a_refused_mirror_is_passed_over_without_a_dialog(self):
        with WebServer() as web:
            web.add("/m2/block1.7zip", self.data)
            refused = "http://127.0.0.1:%d/m1/block1.7zip" % free_port()
            exe, checks = self.setup_with([refused, web.url("/m2/block1.7zip")])
            code, log = self.run_setup(exe)
            self.assertEqual(code, PASSED, checks.explain(code) + "\n" + log)
            self.assertIn("mirror 1 of 2 failed", log)
        self.assert_block_in_place()

    def test_every_mirror_failing_gives_its_message(self):
        with WebServer() as web:
            exe, checks = self.setup_with([web.url("/missing/block1.7zip"),
                                           "http://127.0.0.1:%d/block1.7zip" % free_port()])
            code, log = self.run_setup(exe)
        self.assertEqual(code, 200, checks.explain(code) + "\n" + log)
        self.assertIn("Web media block block1\\ not acquired: Unable to download installation data from the web", log)
        self.assertFalse(os.path.exists(os.path.join(self.block_folder(), self.revision)))

    def test_a_corrupt_block_is_refused_by_its_hash_and_fetched_from_the_next_mirror(self):
        corrupt = bytearray(self.data)
        corrupt[len(corrupt) // 2] ^= 0xFF
        with WebServer() as web:
            web.add("/m1/block1.7zip", bytes(corrupt))
            web.add("/m2/block1.7zip", self.data)
            exe, checks = self.setup_with([web.url("/m1/block1.7zip"), web.url("/m2/block1.7zip")])
            code, log = self.run_setup(exe)
            self.assertEqual(code, PASSED, checks.explain(code) + "\n" + log)
            self.assertIn("mirror 1 of 2 gave bytes that do not match the block's SHA-256; discarded", log)
            self.assertGreaterEqual(len(web.hits("/m2/block1.7zip", method="GET")), 1)
        self.assert_block_in_place()

    def test_a_block_without_hash_is_not_taken_over_plain_http(self):
        with WebServer() as web:
            web.add("/m1/block1.7zip", self.data)
            exe, checks = self.setup_with([web.url("/m1/block1.7zip")], sha256=None)
            code, log = self.run_setup(exe)
            self.assertEqual(code, 200, checks.explain(code) + "\n" + log)
            self.assertEqual(web.requests, [])
        self.assertIn("skipped: the block's record has no SHA-256, so it is taken only over https", log)

    def test_a_block_cut_half_way_resumes_with_range(self):
        # The HTTP client resumes; the URL moniker service is switched off for this run.
        env = {"WINEDLLOVERRIDES": "urlmon=d;winemenubuilder.exe=d"}
        with WebServer() as web:
            web.add("/m1/block1.7zip", self.data, cut_after=len(self.data) // 2, cuts=1)
            web.add("/m2/block1.7zip", self.data)
            exe, checks = self.setup_with([web.url("/m1/block1.7zip"), web.url("/m2/block1.7zip")])
            code, log = self.run_setup(exe, env=env)
            self.assertEqual(code, PASSED, checks.explain(code) + "\n" + log)
            ranges = [r.headers.get("range", "") for r in web.requests
                      if r.path == "/m2/block1.7zip" and r.method == "GET"]
            self.assertTrue(ranges and ranges[-1].startswith("bytes="), web.requests)
            self.assertNotEqual(ranges[-1], "bytes=0-")
        self.assert_block_in_place()

    def test_receive_timeout_is_restored_as_it_was(self):
        for before in ("4242", None):
            if before is None:
                reg_delete(INTERNET_SETTINGS, "ReceiveTimeout")
            else:
                reg_add(INTERNET_SETTINGS, "ReceiveTimeout", before, type="REG_DWORD")
            self.addCleanup(reg_delete, INTERNET_SETTINGS, "ReceiveTimeout")
            with WebServer() as web:
                web.add("/m1/block1.7zip", self.data)
                exe, checks = self.setup_with([web.url("/m1/block1.7zip")], name="timeout%s" % (before or ""))
                code, log = self.run_setup(exe, log="timeout%s.log" % (before or ""))
                self.assertEqual(code, PASSED, checks.explain(code) + "\n" + log)
                self.assertGreaterEqual(len(web.hits("/m1/block1.7zip", method="GET")), 1)
            after = reg_query(INTERNET_SETTINGS, "ReceiveTimeout")
            if before is None:
                self.assertIsNone(after)
            else:
                self.assertIsNotNone(after)
                self.assertEqual(int(after[1], 0), int(before))


if __name__ == "__main__":
    unittest.main()
