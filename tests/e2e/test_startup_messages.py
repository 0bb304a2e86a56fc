"""Start-up messages of an interactive run, read from the real message box on the display:
the built-in English texts, and a translation carried after zov.lib's image."""

import os
import threading
import unittest

from zovtest import ZovTestCase, Script, ZOV_BIN, run_wine

ENGLISH_LINES = ["english %d" % n for n in range(1, 127)]
GERMAN_LINES = ["deutsch %d" % n for n in range(1, 127)]
GERMAN_LINES[1] = "Setup-Ressource nicht gefunden"
FRENCH_LINES = ["francais %d" % n for n in range(1, 127)]
FRENCH_LINES[1] = "Ressource d'installation introuvable"


def language_text():
    lines = ENGLISH_LINES + ["German"] + GERMAN_LINES + ["French"] + FRENCH_LINES
    return ("\ufeff" + "\r\n".join(lines) + "\r\n").encode("utf-8")


class StartupMessageTest(ZovTestCase):
    def run_and_read_box(self, exe, env):
        """Runs the setup interactively, reads its message box and presses OK."""
        result = {}

        def engine():
            result["code"] = self.run_engine(exe, [], env=env, timeout=240)

        t = threading.Thread(target=engine)
        t.start()
        # Both limits hold two Wine starts and an engine's start-up on a loaded machine.
        box = run_wine(os.path.join(ZOV_BIN, "zovwin.exe"), ["#32770", "180000", "1"], timeout=210)
        t.join(300)
        self.assertEqual(box.returncode, 0, "no message box appeared: " + box.stdout + box.stderr)
        lines = box.stdout.splitlines()
        caption = [l[8:] for l in lines if l.startswith("CAPTION ")]
        texts = [l[5:] for l in lines if l.startswith("TEXT ")]
        return result.get("code"), caption[0] if caption else None, texts

    def test_messages_of_failed_start_ups(self):
        script = Script(title="Messages")
        script.add("Comment", "x")
        cases = [
            # (build options, zov.lib tail, environment, exit code, text)
            (dict(append_script=False), None, {}, 13, "For internal use only"),
            (dict(res="none"), None, {}, 14, "Setup resource not found"),
            (dict(res="corrupt"), None, {}, 15, "Setup resource decompression failure"),
            (dict(res="none"), language_text(), {"LC_ALL": "de_DE.UTF-8", "LANG": "de_DE.UTF-8"}, 14,
             "Setup-Ressource nicht gefunden"),
            (dict(res="none"), language_text(), {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}, 14,
             "Ressource d'installation introuvable"),  # no English block: the last block read stays
        ]
        for i, (options, tail, env, code, text) in enumerate(cases):
            with self.subTest(text=text, env=env):
                exe = self.build(script, folder="setup%d" % i, **options)
                if tail is not None:
                    with open(os.path.join(os.path.dirname(exe), "zov.lib"), "ab") as f:
                        f.write(tail)
                exit_code, caption, texts = self.run_and_read_box(exe, env)
                self.assertEqual(exit_code, code)
                self.assertEqual(caption, "Quillmont Wizard")
                self.assertIn(text, texts)


if __name__ == "__main__":
    unittest.main()
