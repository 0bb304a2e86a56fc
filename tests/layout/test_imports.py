"""The shipped images name in their import tables only DLLs that Windows never searches for:
the KnownDLLs of Windows 10 and ntdll. Any other DLL there would be looked for in the program
folder first (the user's Downloads, say), where a planted copy runs with the setup's rights
before the engine's first instruction. The other system DLLs are delay imports loaded from the
system folder, and zov.lib is loaded by full path.

Checks the x86_64 build (ZOV_BIN), and the i686 build beside it (build-i686, or ZOV_I686_BIN)
when that one has been built."""

import os
import re
import shutil
import subprocess
import unittest

SOURCE = os.environ.get("ZOV_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
BIN = os.environ.get("ZOV_BIN", os.path.join(SOURCE, "build-x86_64", "bin"))
I686_BIN = os.environ.get("ZOV_I686_BIN", os.path.join(SOURCE, "build-i686", "bin"))
# mgacy.exe: the engine's assembly tool, which it writes out and runs.
IMAGES = ["zovstub.exe", "zov.lib", "mgacy.exe"]
OBJDUMP = "x86_64-w64-mingw32-objdump"  # reads 32-bit images as well

# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs of Windows 10, and ntdll,
# which every process has loaded before its imports.
ALLOWED = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll",
    "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll",
    "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "wldap32.dll", "ws2_32.dll", "ntdll.dll",
}
DLL_NAME = re.compile(r"^\s*DLL Name:\s*(\S+)\s*$", re.M)


def imported_dlls(image):
    out = subprocess.run([OBJDUMP, "-p", image], check=True, capture_output=True, text=True).stdout
    return [name.lower() for name in DLL_NAME.findall(out)]


class ImportTableTest(unittest.TestCase):
    def check_build(self, folder):
        for name in IMAGES:
            image = os.path.join(folder, name)
            with self.subTest(image=image):
                self.assertTrue(os.path.isfile(image), image + " is not built")
                dlls = imported_dlls(image)
                self.assertIn("kernel32.dll", dlls, "no import table read from " + image)
                outside = sorted(set(dlls) - ALLOWED)
                self.assertEqual(outside, [], image + " imports DLLs the loader would search for")

    def test_x86_64_images_import_only_known_dlls(self):
        self.assertIsNotNone(shutil.which(OBJDUMP), OBJDUMP + " is missing")
        self.check_build(BIN)

    def test_i686_images_import_only_known_dlls(self):
        if not os.path.isfile(os.path.join(I686_BIN, "zovstub.exe")):
            self.skipTest("no i686 build at " + I686_BIN)
        self.check_build(I686_BIN)

    def test_the_check_sees_a_planted_import(self):
        # The engine's own test programs import zov.lib where they test it directly, so the
        # reader must report it: a check that found nothing would pass any image.
        test = os.path.join(BIN, "platform_zovlib_tests.exe")
        self.assertTrue(os.path.isfile(test), "no zov.lib test program at " + test)
        self.assertIn("zov.lib", imported_dlls(test))


if __name__ == "__main__":
    unittest.main()
