"""Archives of zov.lib read by Debian's 7zz, and 7zz's archives read by zov.lib.

zovarc (tests/fixtures/zovarc) runs one zov.lib operation under wine64; 7zz runs on the
host. Passwords and encrypted names go both ways.
"""
import os
import shutil
import subprocess
import unittest

from zovtest import ZovTestCase, read_tree as tree, wine_path

BIN = os.environ.get("ZOV_BIN", "")
WINE_RUN = os.environ.get("ZOV_WINE_RUN", "")
SEVEN = shutil.which("7zz")


def zovarc(*args):
    exe = os.path.join(BIN, "zovarc.exe")
    r = subprocess.run([WINE_RUN, exe, *args], capture_output=True, timeout=300)
    out = r.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    return r.returncode, out


def seven(*args, check=True):
    r = subprocess.run([SEVEN, *args], capture_output=True, timeout=300, stdin=subprocess.DEVNULL)
    if check and r.returncode != 0:
        raise AssertionError("7zz %s failed: %s %s" % (args, r.stdout.decode(), r.stderr.decode()))
    return r


def seven_names(archive, password=None):
    args = ["l", "-slt", "-ba", archive]
    if password is not None:
        args.insert(1, "-p" + password)
    r = seven(*args)
    return sorted(line[7:] for line in r.stdout.decode().splitlines() if line.startswith("Path = "))


@unittest.skipUnless(SEVEN, "7zz is not installed")
@unittest.skipUnless(BIN and WINE_RUN, "ZOV_BIN and ZOV_WINE_RUN are not set")
class ArchiveRoundTrip(ZovTestCase):
    def setUp(self):
        super().setUp()
        self.src = os.path.join(self.tmp, "src")
        os.makedirs(os.path.join(self.src, "sub", "deeper"))
        with open(os.path.join(self.src, "a.txt"), "wb") as f:
            f.write(b"alpha\n")
        with open(os.path.join(self.src, "sub", "b.txt"), "wb") as f:
            f.write(b"".join(b"line %d\n" % (i * 7919 % 10007) for i in range(20000)))
        with open(os.path.join(self.src, "sub", "deeper", "c.bin"), "wb") as f:
            f.write(bytes(range(256)) * 40)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    # zov.lib writes, 7zz reads.
    def test_zovlib_archives_read_by_7zz(self):
        cases = [
            ("copy", 0, None),
            ("lzma2", 5, None),
            ("fastest", 1, None),
            ("aes", 5, "p\u00e4ss w0rd"),
            ("aes-names", 5 | 0x80, "s3cret"),
            ("copy-aes-names", 0x80, "s3cret"),
        ]
        expected_names = ["a.txt", "sub", "sub/b.txt", "sub/deeper", "sub/deeper/c.bin"]
        for name, method, password in cases:
            with self.subTest(name):
                archive = self.path(name + ".7z")
                args = ["create", wine_path(archive), "-m%d" % method, wine_path(self.src) + "\\*"]
                if password:
                    args.append("-p" + password)
                rc, out = zovarc(*args)
                self.assertEqual(rc, 0, out)
                hidden = bool(method & 0x80)
                if hidden:
                    r = seven("l", "-pwrong", archive, check=False)
                    self.assertNotEqual(r.returncode, 0)
                    self.assertNotIn(b"b.txt", r.stdout)
                else:
                    self.assertEqual(seven_names(archive, "" if password else None), expected_names)
                self.assertEqual(seven_names(archive, password or ""), expected_names)
                out_dir = self.path("x-" + name)
                seven("x", "-y", "-p" + (password or ""), "-o" + out_dir, archive)
                self.assertEqual(tree(out_dir), tree(self.src))
                if password:
                    r = seven("t", "-pnot-it", archive, check=False)
                    self.assertNotEqual(r.returncode, 0)

    # 7zz writes, zov.lib reads.
    def test_7zz_archives_read_by_zovlib(self):
        cases = [
            ("lzma2", ["-mx=5"], None),
            ("copy", ["-m0=Copy"], None),
            ("ultra-solid", ["-mx=9", "-ms=on"], None),
            ("aes", ["-mx=5"], "s3cret"),
            ("aes-names", ["-mx=5", "-mhe=on"], "s3cret"),
        ]
        for name, switches, password in cases:
            with self.subTest(name):
                archive = self.path(name + ".7z")
                args = ["a", "-t7z", *switches, archive, "./*"]
                if password:
                    args.insert(1, "-p" + password)
                subprocess.run([SEVEN, *args], cwd=self.src, check=True, capture_output=True)
                pw = ["-p" + password] if password else []
                rc, out = zovarc("list", wine_path(archive), *pw)
                self.assertEqual(rc, 0, out)
                self.assertEqual(sorted(out.split("\n")[:-2]),
                                 ["a.txt", "sub", "sub\\b.txt", "sub\\deeper", "sub\\deeper\\c.bin"])
                rc, out = zovarc("test", wine_path(archive), *pw)
                self.assertEqual(rc, 0, out)
                out_dir = self.path("z-" + name)
                rc, out = zovarc("extract", wine_path(archive), wine_path(out_dir), *pw)
                self.assertEqual(rc, 0, out)
                self.assertEqual(tree(out_dir), tree(self.src))
                if password:
                    rc, out = zovarc("extract", wine_path(archive), wine_path(self.path("wrong-" + name)), "-pwrong")
                    self.assertEqual((rc, out.strip()), (1, "error 1004"))
                    # Answered by the password callback.
                    out_dir2 = self.path("cb-" + name)
                    rc, out = zovarc("extract", wine_path(archive), wine_path(out_dir2), "-c" + password)
                    self.assertEqual(rc, 0, out)
                    self.assertEqual(tree(out_dir2), tree(self.src))

    # zov.lib updates and prunes archives that 7zz made; 7zz still reads them.
    def test_update_and_delete_on_7zz_archives(self):
        for password in (None, "s3cret"):
            with self.subTest(password=password):
                archive = self.path("upd-%s.7z" % bool(password))
                args = ["a", "-t7z", "-ms=on", archive, "./*"]
                if password:
                    args[1:1] = ["-p" + password, "-mhe=on"]
                subprocess.run([SEVEN, *args], cwd=self.src, check=True, capture_output=True)
                pw = ["-p" + password] if password else []
                extra = self.path("extra.txt")
                with open(extra, "wb") as f:
                    f.write(b"added later\n")
                rc, out = zovarc("create", wine_path(archive), wine_path(extra), *pw)
                self.assertEqual(rc, 0, out)
                rc, out = zovarc("delete", wine_path(archive), "sub\\b.txt", *pw)
                self.assertEqual(rc, 0, out)
                seven("t", "-p" + (password or ""), archive)
                self.assertEqual(seven_names(archive, password or ""),
                                 ["a.txt", "extra.txt", "sub", "sub/deeper", "sub/deeper/c.bin"])
                if password:
                    r = seven("l", "-pwrong", archive, check=False)
                    self.assertNotEqual(r.returncode, 0)
                out_dir = self.path("u-%s" % bool(password))
                seven("x", "-y", "-p" + (password or ""), "-o" + out_dir, archive)
                with open(os.path.join(out_dir, "extra.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"added later\n")
                self.assertFalse(os.path.exists(os.path.join(out_dir, "sub", "b.txt")))
    # Links already in the destination never lead an item outside it.
    def test_links_in_destination_are_not_followed(self):
        archive = self.path("plain.7z")
        subprocess.run([SEVEN, "a", "-t7z", archive, "./*"], cwd=self.src, check=True, capture_output=True)
        outside = self.path("outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "a.txt"), "wb") as f:
            f.write(b"keep me\n")
        dest = self.path("dest")
        os.makedirs(dest)
        os.symlink(outside, os.path.join(dest, "sub"))
        os.symlink(os.path.join(outside, "a.txt"), os.path.join(dest, "a.txt"))
        rc, out = zovarc("extract", wine_path(archive), wine_path(dest), "-y")
        self.assertEqual((rc, out.strip()), (1, "error 1010"))
        self.assertEqual(sorted(os.listdir(outside)), ["a.txt"])
        with open(os.path.join(outside, "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"keep me\n")


def engine(*args):
    exe = os.path.join(BIN, "zovstub.exe")
    return subprocess.run([WINE_RUN, exe, *args], capture_output=True, timeout=300).returncode


@unittest.skipUnless(SEVEN, "7zz is not installed")
@unittest.skipUnless(BIN and WINE_RUN, "ZOV_BIN and ZOV_WINE_RUN are not set")
class ExtractionChildProcess(ZovTestCase):
    """The engine started as an extraction child by anyone but its parent engine."""

    def test_a_planted_job_file_with_a_password_is_not_read(self):
        src = os.path.join(self.tmp, "src")
        os.makedirs(src)
        with open(os.path.join(src, "a.txt"), "wb") as f:
            f.write(b"alpha\n")
        archive = os.path.join(self.tmp, "m.7z")
        subprocess.run([SEVEN, "a", "-t7z", "-ps3cret", "-mhe=on", archive, "./*"], cwd=src,
                       check=True, capture_output=True)
        out = os.path.join(self.tmp, "out")
        job = os.path.join(self.tmp, "{job}")
        with open(job, "wb") as f:
            f.write("\r\n".join([wine_path(archive), "s3cret", wine_path(out) + "\\", "TRUE", "TRUE", ""])
                    .encode("utf-8"))
        self.assertEqual(engine("OutOfProcessExtract", wine_path(job)), 1)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
