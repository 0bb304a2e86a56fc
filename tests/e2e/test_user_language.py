"""The user's language as the engine messages see it: the unit tests of the language choice
run in processes started under different locales (Wine takes the user language from the
locale variables of the process it starts in)."""

import os
import unittest

from zovtest import ZOV_BIN, run_wine

TESTS = os.path.join(ZOV_BIN, "unit_tests.exe")


class UserLanguageTest(unittest.TestCase):
    def test_language_id_and_block_follow_the_locale(self):
        cases = [
            # (locale, expected language id)
            ("de_DE.UTF-8", "0407"),
            ("fr_FR.UTF-8", "040C"),
            ("en_US.UTF-8", "0409"),
        ]
        for locale, language in cases:
            with self.subTest(locale):
                proc = run_wine(TESTS, ["--gtest_filter=UserLanguageTest.*", "--gtest_brief=0"],
                                env={"LANG": locale, "LC_ALL": locale, "ZOV_USER_LANGUAGE": language})
                self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
                self.assertIn("[  PASSED  ] 2 tests", proc.stdout)
                self.assertNotIn("SKIPPED", proc.stdout)


if __name__ == "__main__":
    unittest.main()
