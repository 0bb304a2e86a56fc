"""The wizard, driven as a person would drive it: real setups whose dialogs come from
definition and rules files, shown by the engine under wine64 on a display of their own, walked
with X clicks and keys (tests/e2e/wizard_driver.py). What the script stored is checked by the
script itself (stmtcheck: the exit code names the first check that failed)."""

import os
import sys
import time
import unittest

import zovtest
from stmtcheck import PASSED, CheckScript
from wizard_driver import (FORM_CLASS, PrivateSession, WizardDriver, apply_progress_fault, progress_record,
                           read_windows, record_progress, walk_sample)
from zovtest import ZOV_BIN, ZOV_SOURCE, ZovTestCase, wine_path

sys.path.insert(0, os.path.join(ZOV_SOURCE, "tools", "dfmc"))
sys.path.insert(0, os.path.join(ZOV_SOURCE, "tools", "sample"))
import dfmc  # noqa: E402
import sample  # noqa: E402

SESSION = None


def setUpModule():
    global SESSION
    SESSION = PrivateSession(os.path.join(os.path.dirname(os.path.abspath(ZOV_BIN)), "wineprefix-wizard"))
    SESSION.__enter__()


def tearDownModule():
    SESSION.__exit__(None, None, None)


def dialog(caption, body="", next_enabled=True, back=True, width=400, height=240):
    """A dialog in the text form: the body's objects, then Back (Tag 2), Next (Tag 1) and
    Cancel (Tag 3) along the bottom."""
    top = height - 36
    return """object Page: TForm
  BorderStyle = bsDialog
  Caption = '%s'
  ClientHeight = %d
  ClientWidth = %d
  Font.Height = -11
  Font.Name = 'Tahoma'
  PixelsPerInch = 96
%s  object BackButton: TButton
    Tag = 2
    Left = %d
    Top = %d
    Width = 80
    Height = 25
    Caption = '< &Back'
    Enabled = %s
    TabOrder = 20
  end
  object NextButton: TButton
    Tag = 1
    Left = %d
    Top = %d
    Width = 80
    Height = 25
    Caption = '&Next >'
    Default = True
    Enabled = %s
    TabOrder = 21
  end
  object CancelButton: TButton
    Tag = 3
    Left = %d
    Top = %d
    Width = 80
    Height = 25
    Caption = 'Cancel'
    TabOrder = 22
  end
end
""" % (caption, height, width, body, width - 264, top, "True" if back else "False", width - 178, top,
       "True" if next_enabled else "False", width - 90, top)


def pause(script, iterations):
    """A loop of the script that keeps the engine busy for a while (no statement sleeps)."""
    script.add("Set Variable", "PAUSE", "0")
    script.add("While", "PAUSE", "2", str(iterations), "TRUE")
    script.add("Mathematics", "$PAUSE$", "1", "0", "PAUSE")
    script.add("Wend")


def display(script, name, result, modal="TRUE"):
    return script.add("Display Dialog", name, result, modal, "", "", "")


class Wizard(ZovTestCase):
    def build_wizard(self, checks, dialogs, rules=None, files=None, name="setup"):
        """A setup of the check script whose .res holds the dialogs {name: text form}, their
        rules {name: lines} (an empty rules file for the others) and further files."""
        res = {n + ".dfm": dfmc.compile_text(text) for n, text in dialogs.items()}
        res.update({n + ".dfm.zovf": "" for n in dialogs})
        for n, lines in (rules or {}).items():
            res[n + ".dfm.zovf"] = "".join(line + "\r\n" for line in lines)
        res.update(files or {})
        script = checks if isinstance(checks, zovtest.Script) else checks.finish()
        return self.build(script, name=name, folder=name, res_files=res)

    def driver(self):
        d = WizardDriver(shots=os.path.join(self.tmp, "shots"))
        self.addCleanup(d.end_run)
        return d

    def three_pages(self):
        return {n: dialog("Page " + n) for n in ("One", "Two", "Three")}

    def three_page_loop(self):
        checks = CheckScript("Three pages")
        # The checks read it: the pre-pass wants every variable they name defined.
        checks.add("Set Variable", "ZOVA_IsCancelled", "FALSE")
        checks.add("Wizard Loop")
        for n, var in (("One", "R1"), ("Two", "R2"), ("Three", "R3")):
            display(checks, n, var)
        checks.add("End")
        return checks

    def test_three_page_loop_walked_next_next_back_next_cancel(self):
        checks = self.three_page_loop()
        checks.expect("R1", "NEXT", "the first page was left with Next")
        checks.expect("R2", "NEXT", "the second page was left with Next, the second time too")
        checks.expect("R3", "CANCEL", "the third page was cancelled")
        checks.expect("ZOVA_IsCancelled", "TRUE", "the confirmed Cancel is published")
        exe = self.build_wizard(checks, self.three_pages())
        d = self.driver()
        run = d.start(exe, temp_dir=self.temp)
        for caption, button in (("One", "Next"), ("Two", "Next"), ("Three", "Back"), ("Two", "Next")):
            page = d.wait_page("Page " + caption)
            d.click(page.button(button))
        page = d.wait_page("Page Three")
        d.click(page.button("Cancel"))
        box = d.answer_message_box("No")
        self.assertIn("Are you sure you want to cancel?", box.texts())
        # No leaves the page open and its buttons working.
        time.sleep(1)
        self.assertTrue(d.reread(page).button("Cancel").enabled)
        d.click(page.button("Cancel"))
        d.answer_message_box("Yes")
        code = run.wait()
        self.assertEqual([c.split(" - ")[0] for c in d.seen],
                         ["Page One", "Page Two", "Page Three", "Page Two", "Page Three"])
        self.assertEqual(code, PASSED, checks.explain(code))

    def test_silent_run_of_the_same_loop_shows_no_window_and_answers_next(self):
        checks = self.three_page_loop()
        pause(checks, 600000)
        checks.expect("R1", "NEXT")
        checks.expect("R2", "NEXT")
        checks.expect("R3", "NEXT")
        checks.expect("ZOVA_IsCancelled", "FALSE")
        exe = self.build_wizard(checks, self.three_pages())
        d = self.driver()
        run = d.start(exe, ["/s"], temp_dir=self.temp)
        looks = 0
        while run.running():
            windows = read_windows()
            looks += 1
            self.assertEqual([w.caption for w in windows if w.cls == FORM_CLASS], [], "a silent run showed a dialog")
        code = run.wait()
        self.assertGreater(looks, 0)
        self.assertEqual(code, PASSED, checks.explain(code))

    def test_edit_bound_through_its_hint_writes_its_variable(self):
        body = """  object NameEdit: TEdit
    Left = 16
    Top = 40
    Width = 300
    Height = 21
    Hint = 'PERSON'
    TabOrder = 0
  end
  object FolderEdit: TEdit
    Tag = 2
    Left = 16
    Top = 80
    Width = 300
    Height = 21
    TabOrder = 1
  end
"""
        checks = CheckScript("Edit")
        checks.add("Set Variable", "PERSON", "Someone")
        checks.add("Set Variable", "TARGETDIR", "C:\\Sample Target\\")
        checks.add("Wizard Loop")
        display(checks, "Name", "R")
        checks.add("End")
        checks.expect("R", "NEXT")
        checks.expect("PERSON", "Ada Lovelace", "the bound edit wrote what was typed")
        checks.expect("TARGETDIR", "C:\\Sample Target\\", "the unbound Tag 2 edit wrote nothing")
        exe = self.build_wizard(checks, {"Name": dialog("Your name", body)})
        d = self.driver()
        run = d.start(exe, temp_dir=self.temp)
        page = d.wait_page("Your name")
        edits = sorted(page.find("Edit"), key=lambda c: c.rect[1])
        self.assertEqual([e.text for e in edits], ["Someone", "C:\\Sample Target\\"],
                         "the bound edit shows its variable, the empty Tag 2 edit the target folder")
        d.click(edits[0])
        d.key("End", "shift+Home", "BackSpace")
        d.type_text("Ada Lovelace")
        page = d.reread(page)
        self.assertEqual(sorted(page.find("Edit"), key=lambda c: c.rect[1])[0].text, "Ada Lovelace")
        d.screenshot(page, "edit.png")
        d.click(page.button("Next"))
        code = run.wait()
        self.assertEqual(code, PASSED, checks.explain(code))

    def test_rules_file_enables_next_while_the_box_is_ticked(self):
        body = """  object AcceptBox: TRzCheckBox
    Left = 16
    Top = 40
    Width = 300
    Height = 17
    Hint = 'ACCEPTED'
    Caption = 'I &accept'
    TabOrder = 0
  end
"""
        rules = ["IF (AcceptBox.Checked = True)  THEN  NextButton.Enabled := True;",
                 "IF (AcceptBox.Checked = False)  THEN  NextButton.Enabled := False;"]
        checks = CheckScript("Rules")
        checks.add("Set Variable", "ACCEPTED", "FALSE")
        checks.add("Wizard Loop")
        display(checks, "Accept", "R")
        checks.add("End")
        checks.expect("R", "NEXT")
        checks.expect("ACCEPTED", "TRUE", "the box wrote its variable")
        exe = self.build_wizard(checks, {"Accept": dialog("Accept it", body, next_enabled=False)},
                                rules={"Accept": rules})
        d = self.driver()
        run = d.start(exe, temp_dir=self.temp)
        page = d.wait_page("Accept it")
        self.assertFalse(page.button("Next").enabled)
        d.click(page.button("Next"))
        time.sleep(0.5)
        page = d.reread(page)
        self.assertFalse(page.button("Next").enabled, "a click on the disabled Next ended nothing")
        box = page.at(16 + 8, 40 + 8)
        states = []
        for _ in range(3):
            d.click_at(*box)
            states.append(d.reread(page).button("Next").enabled)
        self.assertEqual(states, [True, False, True], "ticked, unticked, ticked again")
        d.screenshot(d.reread(page), "accepted.png")
        d.click(page.button("Next"))
        code = run.wait()
        self.assertEqual(code, PASSED, checks.explain(code))

    def test_directory_list_drives_the_file_list(self):
        root = os.path.join(self.tmp, "tree")
        for rel in ("alpha/inside.txt", "beta/b1.txt", "beta/b2.txt", "top.txt"):
            path = os.path.join(root, *rel.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(rel)
        body = """  object Folders: TDirectoryListBox
    Left = 16
    Top = 16
    Width = 180
    Height = 150
    Hint = 'BROWSED'
    FileList = Files
    TabOrder = 0
  end
  object Files: TFileListBox
    Left = 204
    Top = 16
    Width = 180
    Height = 150
    Hint = 'PICKED'
    TabOrder = 1
  end
"""
        checks = CheckScript("Lists")
        checks.add("Set Variable", "BROWSED", wine_path(root))
        checks.add("Set Variable", "PICKED", "")
        checks.add("Wizard Loop")
        display(checks, "Lists", "R")
        checks.add("End")
        checks.expect("R", "NEXT")
        checks.expect_contains("BROWSED", "beta", "the directory list wrote the folder opened")
        checks.expect_contains("PICKED", "b2.txt", "the file list wrote the file picked")
        exe = self.build_wizard(checks, {"Lists": dialog("Folders and files", body, height=220)})
        d = self.driver()
        run = d.start(exe, temp_dir=self.temp)

        def lists(p):
            boxes = sorted(p.find("ListBox"), key=lambda c: c.rect[0])
            return boxes if len(boxes) == 2 else None

        page = d.wait_page("Folders and files", check=lambda p: lists(p) and lists(p)[1].items)
        folders, files = lists(page)
        self.assertEqual([i.text for i in files.items], ["top.txt"], "the file list shows the bound folder")
        beta = next(i for i in folders.items if i.text.lower() == "beta")
        d.screenshot(page, "lists-before.png")
        d.click_at(*beta.point, double=True)
        page = d.wait_for("the file list to follow the folder", lambda ws: next(
            (p for p in ws if p.handle == page.handle and lists(p)
             and [i.text for i in lists(p)[1].items] == ["b1.txt", "b2.txt"]), None), 20)
        files = lists(page)[1]
        d.click_at(*next(i for i in files.items if i.text == "b2.txt").point)
        d.screenshot(d.reread(page), "lists-after.png")
        d.click(page.button("Next"))
        code = run.wait()
        self.assertEqual(code, PASSED, checks.explain(code))

    def test_modeless_progress_dialog_shows_the_progress(self):
        body = """  object StepText: TStaticText
    Tag = 1
    Left = 16
    Top = 30
    Width = 360
    Height = 16
    AutoSize = False
    Caption = ''
    TabOrder = 0
  end
  object StepBar: TProgressBar
    Tag = 1
    Left = 16
    Top = 56
    Width = 360
    Height = 18
    TabOrder = 1
  end
"""
        script = zovtest.Script(title="Progress")
        # A first page holds the run until the record of the bars is started on its thread.
        display(script, "Start", "R0")
        display(script, "Progress", "PR", "FALSE")
        script.add("Set Variable", "SHOWN", "$WINDOWHANDLE$")
        script.add("For Each", "STEP", ";", "20;40;60;80;100")
        pause(script, 1000000)
        script.add("Set Variable", "PROGRESSTEXT", "Step $STEP$")
        script.add("Set Variable", "PROGRESS", "$STEP$")
        script.add("Next")
        pause(script, 1000000)
        script.add("Hide Dialog")
        checks = CheckScript("Progress")
        checks.script = script
        checks.expect("PR", "NOTMODAL", "a modeless display answers NOTMODAL")
        checks.expect("WINDOWHANDLE", "0", "Hide Dialog clears WINDOWHANDLE")
        checks.expect_not("SHOWN", "0", "the modeless display published its window")
        script.add("Terminate with Exit Code", "$SHOWN$")
        exe = self.build_wizard(script, {"Start": dialog("Start", back=False),
                                         "Progress": dialog("Working", body, next_enabled=False, back=False)})
        d = self.driver()
        run = d.start(exe, temp_dir=self.temp)
        start = d.wait_page("Start")
        record_progress(start.handle)
        d.click(start.button("Next"))
        page = d.wait_page("Working")
        bar = page.one("msctls_progress32")
        # The texts as listings see them (a listing may miss a text shown briefly).
        texts = []
        while run.running():
            now = next((p for p in read_windows() if p.handle == page.handle), None)
            if now is None:
                break
            shown = now.find("Static")
            if shown and shown[0].answered and shown[0].text and (not texts or texts[-1] != shown[0].text):
                texts.append(shown[0].text)
                if len(texts) <= 2:
                    d.screenshot(now, "progress-%d.png" % len(texts))
        code = run.wait()
        self.assertEqual(code, page.handle, "the script's WINDOWHANDLE is the window on screen (%s)"
                         % checks.explain(code))
        given = [c.value for c in progress_record(bar.handle)]
        self.assertEqual(given, [(0, 0, 100)] + [(step, 0, 100) for step in (20, 40, 60, 80, 100)],
                         "each step of the script is given to the bar, in order, once")
        for text in texts:
            self.assertRegex(text, r"^Step (20|40|60|80|100)$", texts)
        self.assertEqual(texts, sorted(texts, key=lambda t: int(t.split()[1])), texts)


class SampleWizard(ZovTestCase):
    def installs_the_sample(self):
        """Builds the sample; the product it installs is removed again when the test ends."""
        script = sample.load_script()
        folder = os.path.join(self.tmp, "sample")
        self.addCleanup(zovtest.remove_installed, script.product_code, script.title, os.path.join(folder, "data"),
                        temp_dir=self.temp)
        return sample.build_sample(ZOV_BIN, folder, script=script)

    def test_the_sample_wizard_walked_to_its_end(self):
        exe = self.installs_the_sample()
        shots = os.path.join(self.tmp, "shots")
        d = WizardDriver(shots=shots)
        self.addCleanup(d.end_run)
        code, seen = walk_sample(d, exe, temp_dir=self.temp, report=lambda line: None)
        self.assertEqual(code, 0)
        self.assertFalse(seen["license-next-before"], "Next was enabled before the license was accepted")
        self.assertEqual(seen["readme-title"], "Read me")
        self.assertIsNotNone(seen["readme-link"], "the read-me page shows no blue link")
        self.assertEqual(seen.get("readme-after-link"), "Release notes", "the link did not open the release notes")
        self.assertTrue(seen["destination-folder"].endswith("\\Sample Product\\"), seen["destination-folder"])
        # The page refreshes its bar once a second from what the apply reports, and the sample's
        # small package can pass Windows Installer between two refreshes: how many states the
        # bar is given depends on the machine, what they are does not. That the page shows
        # Windows Installer's own range moving is proven with a held installation
        # (test_installer_apply).
        self.assertIsNone(apply_progress_fault(seen["progress-changes"]))
        self.assertEqual(sorted(os.listdir(shots)),
                         sorted([n.lower() + ".png" for n in sample.PAGES] + ["license-accepted.png"]))

    def test_the_sample_runs_silently(self):
        exe = self.installs_the_sample()
        d = WizardDriver()
        self.addCleanup(d.end_run)
        run = d.start(exe, ["/s"] + self.log_args(), temp_dir=self.temp)
        while run.running():
            self.assertEqual([w.caption for w in read_windows() if w.cls == FORM_CLASS], [])
        self.assertEqual(run.wait(), 0)
        self.assertIn("  <RunScript>", zovtest.read_setup_log(self.log))


if __name__ == "__main__":
    unittest.main()
