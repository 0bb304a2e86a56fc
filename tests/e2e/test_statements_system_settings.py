""""Get System Settings" run by the real engine in silent runs for every code, under the
Windows versions Wine can pretend to be: the script checks its own answers against what this
Wine prefix and host show (a workstation 6.1 with service pack 1 as the prefix is, Windows 10,
Server 2008 R2, XP x64). Code 59 asks the IIS administration, which finds no IIS here and
answers no account."""

import getpass
import os
import random
import socket
import subprocess
import unittest

from stmtcheck import PASSED, CheckScript, run_all
from zovtest import ZovTestCase, host_path, read_setup_log, reg_add, reg_delete, reg_key_exists, reg_query

# Codes and the Windows version each asks for at least: (major, minor, server only).
WINDOWS_CODES = {19: (4, 0, False), 20: (4, 10, False), 21: (4, 11, False), 22: (4, 90, False),
                 23: (4, 0, False), 24: (5, 0, False), 25: (5, 1, False), 26: (5, 2, True),
                 69: (6, 0, False), 79: (6, 1, False), 81: (6, 1, True), 87: (6, 2, False),
                 88: (6, 2, True), 92: (6, 3, False), 93: (6, 3, True), 95: (6, 3, False),
                 97: (6, 3, True), 98: (6, 4, False), 99: (6, 4, True)}
IE_CODES = {72: (7, 0, 5730, 11), 78: (8, 0, 6001, 18702), 85: (9, 0, 8112, 16421), 86: (9, 10, 8102, 0),
            94: (9, 11, 9431, 0)}
SHELL_CODES = range(37, 53)
IIS_CODES = (53, 54, 55, 56, 57, 58, 73, 80, 89)

# Wine's version name: (major, minor, service pack, server)
VERSIONS = {
    None: (6, 1, 1, False),
    "win10": (10, 0, 0, False),
    # Wine's "win2008r2" reports a workstation.
    "win2008": (6, 0, 2, True),
    "winxp64": (5, 2, 2, False),
}


def flag(value):
    return "TRUE" if value else "FALSE"


def ie_parts(text):
    """The registry version text as the engine cuts it; a text that is no number is 0.0.0.0."""
    parts = []
    for piece in (text.split(".") + ["0"] * 4)[:4]:
        try:
            parts.append(int(piece) if piece else 0)
        except ValueError:
            return (0, 0, 0, 0)
    return tuple(parts)


def host_memory_megabytes():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) / 1024.0
    raise RuntimeError("no MemTotal")


def host_screen():
    """(width, height) of the display the engine draws on, None when it cannot be told."""
    try:
        out = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True, timeout=60)
        width, height = out.stdout.split()
        return int(width), int(height)
    except (OSError, ValueError, subprocess.SubprocessError):
        return None


def host_base_board():
    """The base board as Wine's management service describes it: the firmware's names, or
    its own defaults where the firmware tables cannot be read."""
    names = []
    for name, default in (("board_vendor", "Intel Corporation"), ("board_name", "Base Board")):
        try:
            with open("/sys/class/dmi/id/" + name) as f:
                names.append(f.read().strip() or default)
        except OSError:
            names.append(default)
    return " ".join(names).lower()


class SystemSettingsTest(ZovTestCase):
    def setUp(self):
        super().setUp()
        self.name = "ZovSS_%d_%d" % (os.getpid(), random.randrange(1 << 30))

    def expect_flag(self, c, variable, what):
        """The variable holds TRUE or FALSE."""
        c.add("Set Variable", "ISFLAG", "FALSE")
        for value in ("TRUE", "FALSE"):
            c.add("If", variable, "0", value, "TRUE")
            c.add("Set Variable", "ISFLAG", "TRUE")
            c.add("End")
        c.expect("ISFLAG", "TRUE", what + " is TRUE or FALSE")

    def checks_for(self, version, facts):
        major, minor, service_pack, server = facts
        under = " under %s" % (version or "the prefix's version")
        c = CheckScript("System settings")
        values = {}
        for code in list(range(0, 59)) + list(range(60, 100)) + [100, -1]:
            variable = "S%d" % code if code >= 0 else "SNEG"
            c.add("Get System Settings", variable, str(code))
            values[code] = variable

        def expect(code, value, what):
            c.expect(values[code], value, "code %d (%s)%s" % (code, what, under))

        def expect_not(code, value, what):
            c.expect_not(values[code], value, "code %d (%s)%s" % (code, what, under))

        expect(0, "TRUE", "Administrators")
        memory = host_memory_megabytes()
        for code in range(1, 8):
            expect(code, flag(memory >= (32 << (code - 1)) - 2), "memory")
        expect(84, str(int(memory + 0.5)), "megabytes")
        screen = host_screen()
        if screen:
            width, height = screen
            for code, (w, h) in zip(range(8, 13), [(800, 600), (1024, 768), (1280, 1024), (1600, 1200),
                                                   (1920, 1440)]):
                expect(code, flag((width >= w and height >= h) or (height >= w and width >= h)), "screen")
            expect(82, str(width), "width")
            expect(83, str(height), "height")
        for code in (13, 14, 15):
            expect(code, "TRUE", "colour depth")
        self.expect_flag(c, values[16], "code 16")
        expect(17, "FALSE", "Windows 9x")
        expect(18, "TRUE", "Windows NT")
        for code, (m, n, server_only) in WINDOWS_CODES.items():
            holds = (major, minor) >= (m, n) and (server or not server_only)
            if code in (95, 97, 98) and (major, minor) < (6, 4):
                holds = False  # Wine's BuildLabEx names no recent revision of 6.3
            expect(code, flag(holds), "Windows %d.%d" % (m, n))
        expect(76, flag(server and (major, minor, service_pack) >= (6, 0, 1)), "Server 2008")
        for code in range(27, 33):
            expect(code, flag(service_pack >= code - 26), "service pack")
        expect(33, "1033", "language id of winver.exe")
        c.expect_contains(values[34], "English", "code 34 (language name)" + under)
        current = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"
        for code, value in ((35, "RegisteredOwner"), (36, "RegisteredOrganization")):
            stored = reg_query(current, value, view=32)
            expect(code, stored[1] if stored else "", value)
        shell = host_path("C:\\windows\\syswow64\\shdocvw.dll")
        for code in SHELL_CODES:
            if os.path.exists(shell):
                self.expect_flag(c, values[code], "code %d" % code)
            else:
                expect(code, "FALSE", "no 32-bit shdocvw.dll")
        if not reg_key_exists("HKLM\\SOFTWARE\\Microsoft\\INetStp", view=32):
            for code in IIS_CODES:
                expect(code, "FALSE", "no IIS")
        explorer = reg_query("HKLM\\SOFTWARE\\Microsoft\\Internet Explorer", "Version", view=32)
        installed = ie_parts(explorer[1] if explorer else "")
        for code, wanted in IE_CODES.items():
            expect(code, flag(installed >= wanted), "Internet Explorer")
        expect(60, getpass.getuser(), "user name")
        expect(61, socket.gethostname().split(".")[0].upper()[:15], "computer name")
        expect_not(62, "", "domain")
        expect(63, "ADMIN", "group")
        expect(64, "96", "dots per inch")
        expect(65, "TRUE", "64-bit Windows")
        expect(66, "FALSE", "Tablet PC")
        expect(67, "FALSE", "Media Center")
        expect(68, flag(server), "server")
        expect(70, "FALSE", "VMware")
        expect(71, "FALSE", "Virtual PC")
        board = host_base_board()
        expect(74, flag("microsoft" not in board), "physical computer")
        expect(90, flag("microsoft" in board and "surface pro" not in board), "Windows hypervisor")
        expect(75, "AMD64", "architecture")
        expect(77, "TRUE", "elevated")
        expect_not(91, "0", "processors")
        expect_not(91, "", "processors")
        self.expect_flag(c, values[96], "code 96")
        expect(100, "", "outside the table")
        expect(-1, "", "outside the table")
        return c

    def test_every_code_under_the_windows_versions(self):
        jobs = []
        for version, facts in VERSIONS.items():
            name = "ss_%s_%s" % (version or "prefix", self.name)
            if version:
                key = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\%s.exe" % name
                reg_add(key, "Version", version)
                self.addCleanup(reg_delete, key)
            jobs.append((self.checks_for(version, facts), name, ["/s"], None))
        run_all(self, jobs)

    def test_the_iis_anonymous_user_is_empty_on_a_machine_without_iis(self):
        c = CheckScript("IIS anonymous user")
        c.add("Set Variable", "ANON", "before")
        c.add("Get System Settings", "ANON", "59")
        c.expect("$ANON$", "", "no IIS, no anonymous user")
        exe = self.build(c.finish(), name="iisanon", folder="iisanon")
        code = self.run_engine(exe, ["/s"] + self.log_args())
        self.assertEqual(code, PASSED, c.explain(code))
        self.assertNotIn("not available", read_setup_log(self.log))


if __name__ == "__main__":
    unittest.main()
