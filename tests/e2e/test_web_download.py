"""End to end: the engine's web download (DownloadWebFile, driven by the zovwebfetch fixture)
over both transports, the URL moniker's and our own HTTP client over WinHTTP, against the
loopback server of webserver.py: whole files, error pages, refused ports, resumption with
Range and servers that ignore it, connections cut half-way, bodies without a length, slow
bodies, cancels, redirects, a proxy and a server that want Basic credentials, and an https
server whose certificate does not verify. The module has a Wine prefix of its own: the
download changes the user's "ReceiveTimeout" and fills the user's download cache."""

import os
import random
import re
import shutil
import unittest

import zovtest
from zovtest import ZOV_BIN, ZovTestCase, reg_add, reg_delete, reg_query, run_wine, wine_path
from webserver import WebProxy, WebServer, free_port, https

FETCH = os.path.join(ZOV_BIN, "zovwebfetch.exe")
PREFIX = zovtest.OwnPrefix("wineprefix-web")
INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"

# (name, options): the light-weight transport first, as the engine tries it; the HTTP client
# forced from the start.
TRANSPORTS = [("light", []), ("http", ["--http"])]


def setUpModule():
    PREFIX.enter()


def tearDownModule():
    PREFIX.leave()
    # What the moniker left in the download cache would only grow from run to run.
    users = os.path.join(PREFIX.path, "drive_c", "users")
    for user in os.listdir(users) if os.path.isdir(users) else []:
        shutil.rmtree(os.path.join(users, user, "AppData", "Local", "Microsoft", "Windows", "INetCache"), True)


def payload(size, seed=31):
    return random.Random(seed).randbytes(size)


class Fetched:
    def __init__(self, proc):
        self.proc = proc
        self.output = proc.stdout + proc.stderr
        self.progress = [(int(m.group(1)), m.group(2))
                         for m in re.finditer(r"^PROGRESS (\d+) (.*?)\r?$", proc.stdout, re.M)]
        result = re.search(r"^RESULT (TRUE|FALSE)", proc.stdout, re.M)
        light = re.search(r"^LIGHT (TRUE|FALSE)", proc.stdout, re.M)
        self.ok = result is not None and result.group(1) == "TRUE"
        self.ended = result is not None
        self.light = light is not None and light.group(1) == "TRUE"

    def received(self):
        """The byte counts the progress texts named, in order."""
        return [int(m.group(1).replace(",", "")) for _, text in self.progress
                for m in [re.match(r"^([\d,]+) bytes received", text)] if m]


class WebDownloadTest(ZovTestCase):
    def fetch(self, url, destination, *options, env=None):
        proc = run_wine(FETCH, list(options) + [url, wine_path(destination)], env=env, timeout=300)
        fetched = Fetched(proc)
        self.assertTrue(fetched.ended, "the download did not end with a result:\n" + fetched.output)
        return fetched

    def fetch_whole(self, web, path, data, name, options):
        """Fetches path into a file of its own and checks that it arrived whole."""
        dest = self.dest(name + ".7zip")
        got = self.fetch(web.url(path), dest, *options)
        self.assertTrue(got.ok, got.output)
        self.assertEqual(self.read(dest), data)
        return got

    def dest(self, name="block.7zip"):
        return os.path.join(self.tmp, name)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)

    # ---- what every transport does ---------------------------------------------------------

    def test_a_whole_file_arrives_byte_for_byte(self):
        data = payload(300000)
        for name, options in TRANSPORTS:
            with self.subTest(name), WebServer() as web:
                web.add("/block.7zip", data)
                got = self.fetch_whole(web, "/block.7zip", data, name, options)
                self.assertTrue(got.progress, "no progress was reported")
                gets = web.hits("/block.7zip", "GET")
                self.assertEqual(len(gets), 1, web.requests)
                if name == "http":
                    self.assertEqual(len(web.hits("/block.7zip", "HEAD")), 1, web.requests)
                    self.assertEqual(got.received()[-1], len(data))
                    self.assertEqual(got.progress[-1], (100, "300,000 bytes received, 100% complete"))
                    self.assertEqual(gets[0].headers.get("user-agent"), "Mozilla/3.0 (compatible)")
                    self.assertNotIn("range", gets[0].headers)

    def test_an_error_page_is_a_failure_and_is_not_kept(self):
        for name, options in TRANSPORTS:
            with self.subTest(name), WebServer() as web:
                web.add("/block.7zip", b"<html>gone</html>", status=404)
                web.add("/busy.7zip", b"<html>busy</html>", status=503)
                for path in ("/block.7zip", "/busy.7zip"):
                    dest = self.dest(name + path.replace("/", "-"))
                    got = self.fetch(web.url(path), dest, *options)
                    self.assertFalse(got.ok, got.output)
                    self.assertFalse(os.path.exists(dest) and self.read(dest).startswith(b"<html>"),
                                     "the error page became the file")
                if name == "http":
                    # The HEAD's status decides before anything is fetched.
                    self.assertEqual(web.hits("/block.7zip", "GET"), [])

    def test_a_refused_port_is_a_failure(self):
        port = free_port()
        for name, options in TRANSPORTS:
            with self.subTest(name):
                dest = self.dest(name + ".7zip")
                got = self.fetch("http://127.0.0.1:%d/block.7zip" % port, dest, *options)
                self.assertFalse(got.ok, got.output)
                self.assertFalse(os.path.exists(dest) and os.path.getsize(dest) > 0)

    def test_a_body_without_length_arrives_with_a_moving_bar(self):
        data = payload(200000, seed=5)
        for name, options in TRANSPORTS:
            with self.subTest(name), WebServer() as web:
                web.add("/block.7zip", data, no_length=True, chunk=16384, pause=0.01)
                got = self.fetch_whole(web, "/block.7zip", data, name, options)
                if name == "http":
                    texts = [t for _, t in got.progress]
                    self.assertTrue(all("% complete" not in t for t in texts), texts)
                    # A new process starts the moving bar at 1 and steps it by one per report.
                    percents = [p for p, _ in got.progress]
                    self.assertEqual(percents, [(i + 1) % 101 for i in range(len(percents))])
                    self.assertEqual(got.received()[-1], len(data))

    def test_a_slow_body_reports_as_it_comes(self):
        data = payload(160000, seed=6)
        for name, options in TRANSPORTS:
            with self.subTest(name), WebServer() as web:
                web.add("/block.7zip", data, chunk=8000, pause=0.03)
                got = self.fetch_whole(web, "/block.7zip", data, name, options)
                if name == "http":
                    received = got.received()
                    self.assertGreater(len(received), 2, received)
                    self.assertEqual(received, sorted(received))
                    percents = [p for p, _ in got.progress]
                    self.assertEqual(percents, sorted(percents))
                    self.assertEqual(percents[-1], 100)

    def test_a_cancel_ends_the_download_as_failed(self):
        data = payload(400000, seed=7)
        for name, options in TRANSPORTS:
            with self.subTest(name), WebServer() as web:
                web.add("/block.7zip", data, chunk=4000, pause=0.02)
                dest = self.dest(name + ".7zip")
                got = self.fetch(web.url("/block.7zip"), dest, "--cancel-after", "3", *options)
                self.assertFalse(got.ok, got.output)
                self.assertFalse(os.path.exists(dest) and self.read(dest) == data)
                if name == "http":
                    self.assertEqual(len(got.progress), 3, got.progress)
                    self.assertLess(os.path.getsize(dest), len(data))

    def test_redirects_are_followed_up_to_five(self):
        data = payload(50000, seed=8)
        for name, options in TRANSPORTS:
            with self.subTest(name), WebServer() as web:
                web.add("/block.7zip", data)
                # Wine's URL moniker fetches into its cache only URLs whose name has an extension.
                for i in range(6):
                    web.redirect("/r%d.7zip" % i, "/r%d.7zip" % (i + 1) if i < 5 else "/block.7zip")
                self.fetch_whole(web, "/r1.7zip", data, name, options)
                if name == "http":
                    # Six in a row are one too many.
                    got = self.fetch(web.url("/r0.7zip"), self.dest("six.7zip"), *options)
                    self.assertFalse(got.ok, got.output)

    def test_an_https_server_whose_certificate_does_not_verify_is_refused(self):
        for name, options in TRANSPORTS:
            with self.subTest(name), https() as web:
                web.add("/block.7zip", payload(1000))
                dest = self.dest(name + ".7zip")
                got = self.fetch(web.url("/block.7zip"), dest, *options)
                self.assertFalse(got.ok, got.output)
                self.assertGreater(web.connections(), 0, "the client never reached the server")
                self.assertEqual(web.hits("/block.7zip", "GET"), [], "a request went over the refused connection")
                self.assertFalse(os.path.exists(dest) and os.path.getsize(dest) > 0)

    # ---- the HTTP client: resumption -------------------------------------------------------

    def test_resume_asks_for_the_rest_with_range(self):
        data = payload(100000, seed=9)
        with WebServer() as web:
            web.add("/block.7zip", data)
            dest = self.dest()
            # The tail of a broken download may be damaged: its last 2048 bytes are fetched again.
            self.write(dest, data[:60000 - 2048] + b"\xff" * 2048)
            got = self.fetch(web.url("/block.7zip"), dest, "--http", "--resume")
            self.assertTrue(got.ok, got.output)
            self.assertEqual(self.read(dest), data)
            self.assertEqual([r.headers.get("range") for r in web.hits("/block.7zip", "GET")], ["bytes=57952-"])
            self.assertEqual(got.received()[0] > 57952, True, got.received())
            self.assertEqual(got.received()[-1], len(data))

            # Without resume the file is fetched whole, from its start.
            self.write(dest, b"\x00" * 70000)
            got = self.fetch(web.url("/block.7zip"), dest, "--http")
            self.assertTrue(got.ok, got.output)
            self.assertEqual(self.read(dest), data)
            self.assertNotIn("range", web.hits("/block.7zip", "GET")[-1].headers)

            # A partial file of 2048 bytes or less starts again from 0 even with resume.
            self.write(dest, data[:2048])
            got = self.fetch(web.url("/block.7zip"), dest, "--http", "--resume")
            self.assertTrue(got.ok, got.output)
            self.assertEqual(self.read(dest), data)
            self.assertNotIn("range", web.hits("/block.7zip", "GET")[-1].headers)

    def test_a_server_that_ignores_range_rewrites_the_file_from_its_start(self):
        data = payload(100000, seed=10)
        with WebServer() as web:
            web.add("/block.7zip", data, ignore_range=True)
            dest = self.dest()
            self.write(dest, b"\xee" * 60000)
            got = self.fetch(web.url("/block.7zip"), dest, "--http", "--resume")
            self.assertTrue(got.ok, got.output)
            self.assertEqual(web.hits("/block.7zip", "GET")[0].headers.get("range"), "bytes=57952-")
            # Not appended at the resume offset, and the size counted once.
            self.assertEqual(self.read(dest), data)
            self.assertEqual(max(got.received()), len(data))
            self.assertEqual(got.progress[-1][0], 100)

    def test_a_connection_cut_half_way_fails_and_resumes_with_range(self):
        data = payload(300000, seed=11)
        with WebServer() as web:
            web.add("/block.7zip", data, cut_after=150000, cuts=1)
            dest = self.dest()
            got = self.fetch(web.url("/block.7zip"), dest, "--http", "--resume")
            self.assertFalse(got.ok, "a broken download was reported complete:\n" + got.output)
            partial = self.read(dest)
            self.assertLessEqual(len(partial), 150000)
            self.assertEqual(partial, data[:len(partial)])
            self.assertGreater(len(partial), 2048, "too little arrived for the resume to show")

            got = self.fetch(web.url("/block.7zip"), dest, "--http", "--resume")
            self.assertTrue(got.ok, got.output)
            self.assertEqual(self.read(dest), data)
            self.assertEqual(web.hits("/block.7zip", "GET")[-1].headers.get("range"),
                             "bytes=%d-" % (len(partial) - 2048))

    def test_a_connection_cut_half_way_fails_over_the_moniker_too(self):
        data = payload(300000, seed=12)
        with WebServer() as web:
            web.add("/block.7zip", data, cut_after=150000, cuts=1)
            dest = self.dest()
            got = self.fetch(web.url("/block.7zip"), dest)
            if got.ok:
                self.assertEqual(self.read(dest), data, "a broken download was reported complete")

    # ---- credentials ---------------------------------------------------------------------

    def test_a_proxy_with_basic_credentials(self):
        data = payload(120000, seed=13)
        with WebServer() as web, WebProxy("proxyuser", "Pr0xy-s3cret") as proxy:
            web.add("/block.7zip", data)
            dest = self.dest()
            got = self.fetch(web.url("/block.7zip"), dest, "--http",
                             "--proxy", "127.0.0.1", str(proxy.port), "proxyuser", "Pr0xy-s3cret")
            self.assertTrue(got.ok, got.output)
            self.assertEqual(self.read(dest), data)
            self.assertEqual([(r.method, r.headers.get("via")) for r in web.hits("/block.7zip")],
                             [("HEAD", "1.1 zovproxy"), ("GET", "1.1 zovproxy")],
                             "the server was not reached through the proxy")
            self.assertTrue(any("proxy-authorization" in r.headers for r in proxy.requests))
            self.assertNotIn("Pr0xy-s3cret", got.output)

            # A wrong password gets no file.
            got = self.fetch(web.url("/block.7zip"), self.dest("wrong.7zip"), "--http",
                             "--proxy", "127.0.0.1", str(proxy.port), "proxyuser", "wrong")
            self.assertFalse(got.ok, got.output)
            self.assertEqual(len(web.hits("/block.7zip")), 2, "the wrong password got through")

    def test_url_credentials_are_sent_as_credentials_never_in_the_request(self):
        data = payload(80000, seed=14)
        for name, options in TRANSPORTS:
            with self.subTest(name), WebServer() as web:
                web.add("/block.7zip", data, user="ann", password="S3cret-pw")
                dest = self.dest(name + ".7zip")
                port = web.port
                got = self.fetch("http://ann:S3cret-pw@127.0.0.1:%d/block.7zip" % port, dest, *options)
                self.assertNotIn("S3cret-pw", got.output)
                for r in web.requests:
                    self.assertEqual(r.path, "/block.7zip")
                if name == "http":
                    self.assertTrue(got.ok, got.output)
                    self.assertEqual(self.read(dest), data)
                    self.assertTrue(any("authorization" in r.headers for r in web.hits("/block.7zip", "GET")))
                else:
                    # The moniker gets them through the system's Internet options; whatever the
                    # system makes of them, an answer of 401 is never a file.
                    self.assertEqual(got.ok, os.path.exists(dest) and self.read(dest) == data, got.output)

    # ---- the switch to HTTP and the user's settings --------------------------------------

    def test_without_the_url_moniker_downloads_go_over_http(self):
        data = payload(70000, seed=15)
        with WebServer() as web:
            web.add("/block.7zip", data)
            dest = self.dest()
            got = self.fetch(web.url("/block.7zip"), dest, env={"WINEDLLOVERRIDES": "urlmon=d;winemenubuilder.exe=d;mscoree=d;mshtml=d"})
            self.assertTrue(got.ok, got.output)
            self.assertFalse(got.light, "the light-weight transport stayed chosen without urlmon")
            self.assertEqual(self.read(dest), data)
            self.assertEqual([r.method for r in web.hits("/block.7zip")], ["HEAD", "GET"])

    def test_receive_timeout_is_the_time_limit_while_it_runs_and_put_back_after(self):
        data = payload(30000, seed=16)
        during = []
        with WebServer() as web:
            web.add("/a.7zip", data,
                    before_body=lambda: during.append(reg_query(INTERNET_SETTINGS, "ReceiveTimeout")))
            web.add("/b.7zip", data)
            reg_add(INTERNET_SETTINGS, "ReceiveTimeout", "1234", type="REG_DWORD")
            got = self.fetch(web.url("/a.7zip"), self.dest("a.7zip"), "--timeout", "25")
            self.assertTrue(got.ok, got.output)
            self.assertEqual(during, [("REG_DWORD", "0x61a8")], "not 25 seconds while the transfer ran")
            self.assertEqual(reg_query(INTERNET_SETTINGS, "ReceiveTimeout"), ("REG_DWORD", "0x4d2"))

            reg_delete(INTERNET_SETTINGS, "ReceiveTimeout")
            got = self.fetch(web.url("/b.7zip"), self.dest("b.7zip"), "--timeout", "25")
            self.assertTrue(got.ok, got.output)
            self.assertIsNone(reg_query(INTERNET_SETTINGS, "ReceiveTimeout"))


if __name__ == "__main__":
    unittest.main()
