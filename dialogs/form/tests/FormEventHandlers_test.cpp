/*
 * Exercises the dialog form's handlers on real forms: page texts are compiled to a definition file
 * in a temporary folder and loaded through the form's constructor. Most tests call a handler
 * directly and then check the dialog result, the script variables or the controls; those about
 * messages, focus or painting create the window first. The fixture replaces the message box, the
 * folder browser and the taskbar with recorders, so no test waits for a user. Much of the state is
 * global, namely the variables, the preparing flag and the service tables, so set-up and tear-down
 * put it back around each test.
 */
#include "dialogs/form/PoolTemplate.h"
#include "dialogs/preparation/FeatureControls.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/service/DialogPeriphery.h"
#include "engine/core/Components.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/TaskbarProgress.h"
#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/forms/ComCtrls.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/StdCtrls.h"
#include "platform/forms/SystemFacts.h"
#include "platform/forms/tests/DefinitionText.h"

using namespace zov;
using namespace zov::testdfm;

namespace {

// The Tags choose what a click does: 1 next, 2 back, 3 cancel, 4 browse, 5 custom result, 6 browse
// into the variable named like the button. On the edits, Hint names the variable, Tag 2 receives
// the browsed folder and Tag 100 is filled from its variable. AfterCode follows CodeEdit in tab
// order, which the advance test needs.
const wchar_t* const kWizardPage = LR"dfm(
object Page1: TPoolTemplate
  Caption = 'Destination'
  ClientWidth = 400
  ClientHeight = 300
  object NextButton: TButton
    Left = 300
    Top = 260
    Width = 80
    Height = 25
    Caption = 'Next'
    TabOrder = 5
    Tag = 1
    OnClick = Button1Click
  end
  object BackButton: TButton
    Left = 210
    Top = 260
    Width = 80
    Height = 25
    Caption = 'Back'
    TabOrder = 6
    Tag = 2
    OnClick = Button1Click
  end
  object CancelButton: TButton
    Left = 120
    Top = 260
    Width = 80
    Height = 25
    Caption = 'Cancel'
    TabOrder = 7
    Tag = 3
    OnClick = Button1Click
  end
  object BrowseButton: TButton
    Left = 300
    Top = 40
    Width = 80
    Height = 25
    Caption = 'Browse'
    TabOrder = 8
    Tag = 4
    OnClick = Button1Click
  end
  object CustomLabel: TLabel
    Left = 8
    Top = 270
    Width = 60
    Height = 13
    Caption = 'Options'
    Tag = 5
    OnClick = Label1Click
  end
  object DataFolder: TButton
    Left = 300
    Top = 80
    Width = 80
    Height = 25
    Caption = 'Data...'
    TabOrder = 9
    Tag = 6
    OnClick = Button1Click
  end
  object TargetEdit: TEdit
    Left = 8
    Top = 40
    Width = 280
    Height = 21
    TabOrder = 0
    Tag = 2
    Hint = 'TargetDir'
    OnChange = Edit1Change
  end
  object OtherEdit: TEdit
    Left = 8
    Top = 70
    Width = 280
    Height = 21
    TabOrder = 1
    Hint = 'OTHER'
    OnChange = Edit1Change
  end
  object BoundEdit: TEdit
    Left = 8
    Top = 100
    Width = 280
    Height = 21
    TabOrder = 2
    Tag = 100
    Hint = 'DATAFOLDER'
  end
  object CodeEdit: TEdit
    Left = 8
    Top = 130
    Width = 60
    Height = 21
    TabOrder = 3
    MaxLength = 3
    Hint = 'CODE'
    OnChange = Edit1Change
  end
  object AfterCode: TEdit
    Left = 80
    Top = 130
    Width = 60
    Height = 21
    TabOrder = 4
  end
end
)dfm";

// No events are bound here, so the tests call the handlers themselves. Hint names the variable a
// control writes, and Unbound has none on purpose. Tag 1 makes the tree a feature tree; the static
// texts with Tags 2 and 3 take the description and the size, while the one with Tag 1 must stay
// untouched.
const wchar_t* const kValuePage = LR"dfm(
object Page2: TPoolTemplate
  Caption = 'Values'
  ClientWidth = 400
  ClientHeight = 300
  object Notes: TMemo
    Left = 8
    Top = 8
    Width = 200
    Height = 60
    Hint = 'NOTES'
    Lines.Strings = (
      'one'
      'two')
  end
  object Agree: TRzCheckBox
    Left = 8
    Top = 80
    Width = 100
    Height = 17
    Hint = 'AGREE'
    Checked = True
  end
  object Typical: TRzRadioButton
    Left = 8
    Top = 100
    Width = 100
    Height = 17
    Hint = 'TYPICAL'
    Checked = True
  end
  object Full: TRzRadioButton
    Left = 8
    Top = 120
    Width = 100
    Height = 17
    Hint = 'FULL'
  end
  object Unbound: TRzRadioButton
    Left = 8
    Top = 140
    Width = 100
    Height = 17
  end
  object Choices: TListBox
    Left = 220
    Top = 8
    Width = 120
    Height = 80
    Hint = 'CHOICES'
    MultiSelect = True
    Items.Strings = (
      'alpha'
      'beta'
      'gamma')
  end
  object Flavour: TComboBox
    Left = 220
    Top = 100
    Width = 120
    Height = 21
    Hint = 'FLAVOUR'
    Text = 'mint'
  end
  object Volume: TTrackBar
    Left = 220
    Top = 130
    Width = 120
    Height = 30
    Hint = 'VOLUME'
    Max = 10
    Position = 7
  end
  object Extras: TCheckListBox
    Left = 8
    Top = 170
    Width = 120
    Height = 60
    Hint = 'EXTRAS'
    Items.Strings = (
      'red'
      'green'
      'blue')
  end
  object Features: TTreeView
    Left = 220
    Top = 170
    Width = 160
    Height = 100
    Tag = 1
    Hint = 'FEATURE'
  end
  object Description: TStaticText
    Left = 8
    Top = 240
    Width = 200
    Height = 20
    Tag = 2
  end
  object SizeText: TStaticText
    Left = 8
    Top = 262
    Width = 200
    Height = 20
    Tag = 3
    Caption = 'old size'
  end
  object Plain: TStaticText
    Left = 8
    Top = 280
    Width = 200
    Height = 20
    Tag = 1
    Caption = 'progress'
  end
end
)dfm";

// Records the taskbar's progress states; the variables are the store's.
std::vector<TBPFLAG> g_taskbarStates;
// The entries are matched by position, so their order must follow the structure's. The last two go
// to the real variable store, which lets tests read the progress mode as a variable.
const TaskbarFunctions kRecordingTaskbar = {
    [] { return true; },
    [](HWND, TBPFLAG state) {
      // Only the state changes are kept; progress values and icons are accepted and dropped.
      g_taskbarStates.push_back(state);
      return S_OK;
    },
    [](HWND, ULONGLONG, ULONGLONG) { return S_OK; },
    [](HWND, HICON, const wchar_t*) { return S_OK; },
    [](const std::wstring& name) { return GetVariable(name); },
    [](const std::wstring& name, const std::wstring& value) { SetVariable(name, value, L"test"); }};

// ProgressMode has to be captured while the box is up, because the handler restores the mode
// before a test can look.
struct AskedBox {
  HWND Owner;
  std::wstring Text, Caption;
  UINT Type;
  std::wstring ProgressMode;  // while the box was up
};

class FormHandlers : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    // The base fixture comes first, since the lines below already write variables and use its
    // state.
    EngineStateFixture::SetUp();
    folder_ = std::make_unique<testfixtures::TTempFolder>(L"formhandlers");
    ResetFormEventServices();
    FormEventServices().MessageBox = [this](HWND owner, const std::wstring& text, const std::wstring& caption,
                                            UINT type) {
      asked.push_back({owner, text, caption, type, GetVariable(L"PROGRESSMODE")});
      return answer;
    };
    // An empty browseAnswer stands for the user cancelling: the function then returns false, as
    // the service's contract asks.
    FormEventServices().BrowseForFolder = [this](HWND, std::wstring& folder) {
      ++browsed;
      browseMode = GetVariable(L"PROGRESSMODE");
      folder = browseAnswer;
      return !browseAnswer.empty();
    };
    // The list is a global and would otherwise still hold the states of the test before.
    g_taskbarStates.clear();
    SetTaskbarFunctions(&kRecordingTaskbar);
    // A known starting mode lets the tests tell a pause that was undone from one that never
    // happened.
    SetVariable(L"PROGRESSMODE", L"NORMAL", L"test");
    DialogPreparing = false;
  }
  void TearDown() override {
    // The form goes first, while the replaced services that its destruction might use are still
    // there. The folder with its file follows later.
    form.reset();
    SetTaskbarFunctions(nullptr);
    ResetFormEventServices();
    // Some tests install functions that capture their local variables by reference; these must not
    // survive the test.
    DialogPeripheryServices() = TDialogPeripheryServices{};
    StatementWaiting = false;
    folder_.reset();
    EngineStateFixture::TearDown();
  }

  // Every call writes the same file and replaces the form, so references taken from Get before a
  // second call are dead after it. The old form is destroyed only once the new one has been built.
  TPoolTemplate& Load(const wchar_t* text) {
    const std::wstring path = folder_->Path() + L"page.dfm";
    const Bytes bytes = Compile(TextForm(text).Parse());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the constructor reads it.
    std::ofstream(WideToUtf8(path), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
    form = std::make_unique<TPoolTemplate>(path);
    return *form;
  }
  template <class C = TControl>
  C& Get(const wchar_t* name) {
    // A missing component and one of another class both end as null here and raise below, so a
    // wrong name fails the test with a message instead of crashing it.
    auto* c = dynamic_cast<C*>(form->FindComponent(name));
    if (!c) throw std::runtime_error("no component " + WideToUtf8(name));
    return *c;
  }
  // Calls the click handler itself, so the result does not depend on which event name the page
  // bound.
  void Click(const wchar_t* name) { form->ControlClick(Get(name)); }

  std::unique_ptr<testfixtures::TTempFolder> folder_;
  std::unique_ptr<TPoolTemplate> form;
  std::vector<AskedBox> asked;
  // The default refuses the cancel question, so a test must ask for the dialog to be cancelled.
  int answer = IDNO;
  int browsed = 0;
  std::wstring browseAnswer, browseMode;
};

// Stands in for the system's answers, so that glass and scaling tests give the same result on any
// machine.
struct FakeFacts : ISystemFacts {
  FakeFacts(bool composition, int dpi) : composition(composition), dpi(dpi) {}
  bool CompositionEnabled() const override { return composition; }
  bool ThemesActive() const override { return true; }
  TWindowsVersion WindowsVersion() const override { return {6, 1, 7601}; }
  int ScreenDpi() const override { return dpi; }
  bool composition;
  int dpi;
};

// Installs the facts for one scope and takes them away even when an assertion leaves the test
// early. Declare it before loading the form.
struct WithFacts {
  WithFacts(bool composition, int dpi) { SetSystemFacts(std::make_unique<FakeFacts>(composition, dpi)); }
  ~WithFacts() { SetSystemFacts(nullptr); }
};

// --- Clicks by Tag.

TEST_F(FormHandlers, ClicksEndTheDialogByTag) {
  // The cancel button appears twice because the answer decides: No leaves the dialog running, Yes
  // ends it and disables the button.
  struct Case {
    const wchar_t* control;
    int answer;
    int result;
    const wchar_t* cancelled;
    bool enabledAfter;
    size_t boxes;
  } cases[] = {
      {L"NextButton", IDNO, kDialogNext, L"FALSE", true, 0},
      {L"BackButton", IDNO, kDialogBack, L"FALSE", true, 0},
      {L"CancelButton", IDNO, kDialogRunning, L"FALSE", true, 1},
      {L"CancelButton", IDYES, kDialogCancel, L"TRUE", false, 1},
      {L"CustomLabel", IDNO, kDialogCustom, L"FALSE", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.control) + " answered " + std::to_string(c.answer));
    // A fresh form for each row, as an accepted cancel leaves its button disabled.
    Load(kWizardPage);
    SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"ShowDesign");
    asked.clear();
    answer = c.answer;
    // The stale value gives the refused cancel its meaning: that row expects kDialogRunning, which
    // can then come only from the click.
    form->DialogResult = kDialogNext;  // a click starts from "running"
    Click(c.control);
    EXPECT_EQ(form->DialogResult, c.result);
    EXPECT_EQ(GetVariable(L"ZOVA_IsCancelled"), c.cancelled);
    EXPECT_EQ(Get(c.control).Enabled, c.enabledAfter);
    ASSERT_EQ(asked.size(), c.boxes);
    if (c.result == kDialogCustom) {
      EXPECT_EQ(form->DialogResultText, L"CustomLabel");
    }
  }
}

TEST_F(FormHandlers, CancelAsksTheEngineQuestionWithTheTaskbarPaused) {
  Load(kWizardPage);
  WizardCaptionTitle = L"Firm Product";
  answer = IDNO;
  Click(L"CancelButton");
  // Cleared before the first assertion, because a failing ASSERT returns at once and would leave
  // the title to later tests.
  WizardCaptionTitle.clear();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Text, L"Are you sure you want to cancel?");
  EXPECT_EQ(asked[0].Caption, L"Firm Product - Quillmont Wizard");
  // The second button is the default, so pressing Enter without reading keeps the setup going.
  EXPECT_EQ(asked[0].Type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
  EXPECT_EQ(asked[0].ProgressMode, L"PAUSE");
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"NORMAL");
  // Must hold before front and back are read, which is undefined on an empty vector.
  ASSERT_FALSE(g_taskbarStates.empty());
  EXPECT_EQ(g_taskbarStates.front(), TBPF_PAUSED);
  EXPECT_EQ(g_taskbarStates.back(), TBPF_NORMAL);
}

TEST_F(FormHandlers, BrowseFillsTheFolderEditsAndBrowseIntoVariableFillsTheNamedVariable) {
  Load(kWizardPage);
  SetVariable(L"TARGETDIR", L"C:\\Program Files\\Firm\\Product\\", L"test");
  ComputeBrowseTarget();
  browseAnswer = L"D:\\Apps";
  Click(L"BrowseButton");
  EXPECT_EQ(browsed, 1);
  EXPECT_EQ(browseMode, L"PAUSE");
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"NORMAL");
  EXPECT_EQ(Get(L"TargetEdit").Caption, L"D:\\Apps\\Firm\\Product\\");
  EXPECT_EQ(GetVariable(L"TARGETDIR"), L"D:\\Apps\\Firm\\Product\\");
  // Browsing changes folders but must not end the dialog.
  EXPECT_EQ(form->DialogResult, kDialogRunning);

  browseAnswer = L"E:\\Data";
  // The button's name, not a Hint, selects the variable. The folder is stored with a closing
  // backslash and without the target's tail.
  Click(L"DataFolder");
  EXPECT_EQ(browsed, 2);
  EXPECT_EQ(GetVariable(L"DATAFOLDER"), L"E:\\Data\\");
  EXPECT_EQ(form->DialogResult, kDialogRunning);

  // Cancelled browsing changes nothing.
  browseAnswer.clear();
  // Both kinds of browsing are cancelled, and the values of the earlier answers must still stand.
  Click(L"DataFolder");
  Click(L"BrowseButton");
  EXPECT_EQ(GetVariable(L"DATAFOLDER"), L"E:\\Data\\");
  EXPECT_EQ(Get(L"TargetEdit").Caption, L"D:\\Apps\\Firm\\Product\\");
}

TEST_F(FormHandlers, ClicksDoNothingWhilePreparing) {
  Load(kWizardPage);
  DialogPreparing = true;
  Click(L"NextButton");
  // Included because it would ask a question: an empty list afterwards shows that the handler
  // returned before reaching the box.
  Click(L"CancelButton");
  DialogPreparing = false;
  EXPECT_EQ(form->DialogResult, kDialogRunning);
  EXPECT_TRUE(asked.empty());
}

// --- Browsed folders.

TEST_F(FormHandlers, BrowsedFolderKeepsTheTailBelowTheExistingFolder) {
  // In this prefix C:\Program Files exists and C:\Program Files\Firm does not.
  ASSERT_TRUE(DirectoryExistsAttr(L"C:\\Program Files"));
  // The expected tail depends on what exists on the disk, so a machine where this folder is
  // present stops the test here instead of failing later with puzzling texts.
  ASSERT_FALSE(DirectoryExistsAttr(L"C:\\Program Files\\Firm"));
  Load(kWizardPage);
  SetVariable(L"TARGETDIR", L"C:\\Program Files\\Firm\\Product\\", L"test");
  ComputeBrowseTarget();
  EXPECT_EQ(BrowseTarget(), L"C:\\Program Files\\Firm\\Product\\");
  EXPECT_EQ(BrowseTail(), L"Firm\\Product\\");
  // A folder that the target begins with, in any letter case, gives the whole target back; a
  // foreign folder gets the tail. An empty folder yields empty text, not the tail alone.
  struct Case {
    const wchar_t* folder;
    const wchar_t* text;
  } cases[] = {
      {L"D:\\Apps", L"D:\\Apps\\Firm\\Product\\"},
      {L"D:\\Apps\\", L"D:\\Apps\\Firm\\Product\\"},
      {L"C:\\Program Files", L"C:\\Program Files\\Firm\\Product\\"},  // a start of the target keeps it
      {L"c:\\program files", L"C:\\Program Files\\Firm\\Product\\"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.folder));
    // A marker in an edit bound to another variable, renewed for each row, shows that only the
    // target's edit is written.
    Get(L"OtherEdit").Caption = L"untouched";
    form->ApplyBrowsedFolder(c.folder);
    EXPECT_EQ(Get(L"TargetEdit").Caption, c.text);
    EXPECT_EQ(GetVariable(L"TARGETDIR"), c.text);
    EXPECT_EQ(Get(L"OtherEdit").Caption, L"untouched");
  }
}

TEST_F(FormHandlers, BrowseTargetWithoutTargetVariable) {
  Load(kWizardPage);
  ComputeBrowseTarget();
  EXPECT_EQ(BrowseTarget(), L"");
  EXPECT_EQ(BrowseTail(), L"");
  form->ApplyBrowsedFolder(L"D:\\Apps");
  // With no target there is no tail to add, and the folder is shown just as it was given, without
  // a closing backslash.
  EXPECT_EQ(Get(L"TargetEdit").Caption, L"D:\\Apps");
}

TEST_F(FormHandlers, NearestExistingFolder) {
  EXPECT_EQ(NearestExistingFolder(L"C:\\Program Files\\Firm\\Product\\"), L"C:\\Program Files\\");
  // Climbs past c.txt, b and a, none of which exist, to the test's own folder. The result ends
  // with a backslash, as Path does.
  EXPECT_EQ(NearestExistingFolder(folder_->Path() + L"a\\b\\c.txt"), folder_->Path());
  EXPECT_EQ(NearestExistingFolder(L""), L"");
  // When not even the drive exists, the climb ends with empty text.
  EXPECT_EQ(NearestExistingFolder(L"Q:\\nothing\\here"), L"");
}

TEST_F(FormHandlers, BrowsedVariableReloadsBoundEdits) {
  Load(kWizardPage);
  // The name is given in mixed case and read back in capitals, so variable names ignore case.
  // BoundEdit has that Hint and Tag 100 and must show the new value without a further call.
  form->SetBrowsedVariable(L"F:\\Shared", L"DataFolder");
  EXPECT_EQ(GetVariable(L"DATAFOLDER"), L"F:\\Shared\\");
  EXPECT_EQ(Get(L"BoundEdit").Caption, L"F:\\Shared\\");
}

TEST_F(FormHandlers, BoundValuesAreExpandedPaths) {
  Load(kWizardPage);
  SetVariable(L"ROOT", L"C:\\Data", L"test");
  // Two steps are covered: $ROOT$ is replaced, giving C:\Data\\Sub, and the doubled backslash is
  // then reduced to one.
  SetVariable(L"DATAFOLDER", L"$ROOT$\\\\Sub", L"test");
  form->LoadBoundValues();
  EXPECT_EQ(Get(L"BoundEdit").Caption, L"C:\\Data\\Sub");
  // Were the flag left on, every value and click handler would stay silent from here on.
  EXPECT_FALSE(DialogPreparing);
}

TEST_F(FormHandlers, BoundValuesReachOnlyEditsAndMaskEdits) {
  // All four controls carry the same Tag and Hint, so only their class can explain why two are
  // filled and two are not.
  Load(LR"dfm(
object Bound1: TPoolTemplate
  ClientWidth = 300
  ClientHeight = 200
  object PlainEdit: TEdit
    Tag = 100
    Hint = 'DATAFOLDER'
  end
  object MaskedEdit: TMaskEdit
    Top = 30
    Tag = 100
    Hint = 'DATAFOLDER'
  end
  object NotesMemo: TMemo
    Top = 60
    Tag = 100
    Hint = 'DATAFOLDER'
    Lines.Strings = (
      'design')
  end
  object NotesRich: TRichEdit
    Top = 120
    Tag = 100
    Hint = 'DATAFOLDER'
    Lines.Strings = (
      'design')
  end
end
)dfm");
  SetVariable(L"DATAFOLDER", L"C:\\Data", L"test");
  const TControl& memo = Get(L"NotesMemo");
  const TControl& rich = Get(L"NotesRich");
  // Copied by value, because memo and rich are references and would show a change on both sides of
  // the comparison.
  const std::wstring memoCaption = memo.Caption, richCaption = rich.Caption;
  form->LoadBoundValues();
  EXPECT_EQ(Get(L"PlainEdit").Caption, L"C:\\Data");
  EXPECT_EQ(Get<TMaskEdit>(L"MaskedEdit").Text(), L"C:\\Data");
  for (const TControl* kept : {&memo, &rich}) {
    EXPECT_EQ(kept->Lines, std::vector<std::wstring>{L"design"}) << WideToUtf8(kept->Name());
    EXPECT_EQ(kept->Caption, kept == &memo ? memoCaption : richCaption) << WideToUtf8(kept->Name());
  }
}

// --- Value handlers.

TEST_F(FormHandlers, EditWritesItsVariableAndAdvancesAtItsMaximalLength) {
  Load(kWizardPage);
  // The edits need real windows: setting a window's text makes the control report a change, and
  // that runs the bound handler.
  form->Show();
  SetWindowTextW(Get(L"OtherEdit").Handle(), L"typed text");
  EXPECT_EQ(GetVariable(L"OTHER"), L"typed text");
  // Two of three characters: the variable is written, but the focus must not move yet.
  SetWindowTextW(Get(L"CodeEdit").Handle(), L"ab");
  EXPECT_EQ(GetVariable(L"CODE"), L"ab");
  EXPECT_NE(form->ActiveControl, L"AfterCode");
  // The third character reaches MaxLength, and the focus goes to the next control in tab order,
  // from TabOrder 3 to 4.
  SetWindowTextW(Get(L"CodeEdit").Handle(), L"abc");
  EXPECT_EQ(GetVariable(L"CODE"), L"abc");
  EXPECT_EQ(form->ActiveControl, L"AfterCode");
  form->DestroyHandle();
}

TEST_F(FormHandlers, ValueHandlersWriteTheirVariables) {
  Load(kValuePage);
  form->CreateHandle();
  auto& choices = Get<TCustomListBox>(L"Choices");
  // The first and third items are chosen and the middle one is left out, so a handler that wrote
  // every item or only one would fail.
  choices.SetSelected(0, true);
  choices.SetSelected(2, true);
  auto& extras = Get<TCheckListBox>(L"Extras");
  extras.SetChecked(1, true);
  extras.SetChecked(2, true);
  // Two text forms are expected: a memo joins its lines with $NEWLINE$ and adds nothing after the
  // last, while the lists end each item with a line break.
  struct Case {
    const wchar_t* control;
    void (TPoolTemplate::*handler)(TComponent&);
    const wchar_t* variable;
    const wchar_t* value;
  } cases[] = {
      {L"Notes", &TPoolTemplate::Memo1Change, L"NOTES", L"one$NEWLINE$two"},
      {L"Notes", &TPoolTemplate::RichEdit1Change, L"NOTES", L"one$NEWLINE$two"},
      {L"Agree", &TPoolTemplate::CheckBox1Click, L"AGREE", L"TRUE"},
      {L"Choices", &TPoolTemplate::ListBox1Click, L"CHOICES", L"alpha\r\ngamma\r\n"},
      {L"Flavour", &TPoolTemplate::ComboBox1Click, L"FLAVOUR", L"mint"},
      {L"Flavour", &TPoolTemplate::ComboBox1Change, L"FLAVOUR", L"mint"},
      {L"Volume", &TPoolTemplate::TrackBar1Change, L"VOLUME", L"7"},
      {L"Extras", &TPoolTemplate::CheckListBox1ClickCheck, L"EXTRAS", L"green\r\nblue\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.control));
    // Notes and Flavour each appear twice with the same value, so what the first handler wrote
    // would let the second pass without doing anything.
    DeleteVariable(c.variable);
    (form.get()->*c.handler)(Get(c.control));
    EXPECT_EQ(GetVariable(c.variable), c.value);
  }
  // While preparing, nothing is written.
  DeleteVariable(L"AGREE");
  DialogPreparing = true;
  form->CheckBox1Click(Get(L"Agree"));
  DialogPreparing = false;
  // Tests for existence instead of an empty value, since a handler that wrote empty text would
  // also be wrong.
  EXPECT_FALSE(IsVariableDefined(L"AGREE"));
  form->DestroyHandle();
}

TEST_F(FormHandlers, RadioButtonWritesEveryBoundRadioButton) {
  Load(kValuePage);
  form->CreateHandle();
  // Typical starts checked in the page and is switched off here, so its variable must report the
  // new state. Unbound has no Hint and hence no variable to expect.
  for (const auto& [name, checked] : {std::pair{L"Typical", false}, {L"Full", true}, {L"Unbound", true}}) {
    Get(name).Checked = checked;
    Get(name).ApplyState();
  }
  // A single click on one button is enough to write the variables of both bound buttons, because
  // choosing one changes the other.
  form->RadioButton1Click(Get(L"Full"));
  EXPECT_EQ(GetVariable(L"FULL"), L"TRUE");
  EXPECT_EQ(GetVariable(L"TYPICAL"), L"FALSE");
  form->DestroyHandle();
}

TEST_F(FormHandlers, FeatureTreeSelectsTheNodePathAndRefreshesTheLabels) {
  DefineComponent(L"Program", L"The program", true);
  DefineComponent(L"Program\\Help", L"First line$newline$Second line", true);
  StoreComponentSize(L"Program\\Help", L"5000");
  Load(kValuePage);
  auto& tree = Get<TCustomTreeView>(L"Features");
  // The nodes repeat the component names level by level; joined with a backslash, they must give
  // "Program\Help" as it was defined above.
  TTreeNode* root = tree.AddChild(nullptr, L"Program");
  TTreeNode* help = tree.AddChild(root, L"Help");
  // Names the node the change event is about. It is set by hand because the handler is called
  // without a real event.
  tree.EventNode = help;
  form->TreeView1Change(tree);
  EXPECT_EQ(form->SelectedFeature, L"Program\\Help");
  // The variable gets the node's own text, while SelectedFeature keeps the whole path.
  EXPECT_EQ(GetVariable(L"FEATURE"), L"Help");
  // The stored description marks its line break with $newline$, in small letters here, and the
  // label must show a real one.
  EXPECT_EQ(Get(L"Description").Caption, L"First line\r\nSecond line");
  EXPECT_EQ(Get(L"SizeText").Caption, L"5,000 bytes");
  // This label's Tag is neither of the two feature tags, so refreshing must pass it by.
  EXPECT_EQ(Get(L"Plain").Caption, L"progress");

  // A size that cannot be read empties its label.
  StoreComponentSize(L"Program\\Help", L"many");
  // No node is passed this time: the labels follow the path kept in SelectedFeature by the change
  // above.
  form->UpdateFeatureLabels();
  EXPECT_EQ(Get(L"SizeText").Caption, L"");
  EXPECT_EQ(Get(L"Description").Caption, L"First line\r\nSecond line");
}

TEST_F(FormHandlers, FeatureCheckListTicksReachTheComponentModel) {
  DefineComponent(L"red", L"", false);
  DefineComponent(L"green", L"", false);
  Load(kValuePage);
  auto& extras = Get<TCheckListBox>(L"Extras");
  // The Tag turns the plain list into a feature list. Without it, the same handler writes the
  // list's variable, as the value test shows.
  extras.Tag = 1;
  SetComponentSelected(L"red", true);
  TCheckListFeatures items(extras);
  FillComponentCheckList(items);
  // Filling replaces the page's three items with the two defined components, so blue is gone. The
  // indices used below rely on this, hence ASSERT.
  ASSERT_EQ(extras.Lines, (std::vector<std::wstring>{L"red", L"green"}));
  EXPECT_TRUE(extras.Checked(0));
  EXPECT_FALSE(extras.Checked(1));
  // Both ticks are turned round against the model, so the handler must both clear and set a
  // component to pass.
  extras.SetChecked(0, false);
  extras.SetChecked(1, true);
  DeleteVariable(L"EXTRAS");
  form->CheckListBox1ClickCheck(extras);
  EXPECT_FALSE(IsComponentSelected(L"red"));
  EXPECT_TRUE(IsComponentSelected(L"green"));
  // A feature list reports to the components only; its Hint is not used as a variable.
  EXPECT_FALSE(IsVariableDefined(L"EXTRAS"));
}

TEST_F(FormHandlers, FeatureMenuOpensOnlyForComponentsWhoseChoiceIsFree) {
  DefineComponent(L"Free", L"", true);
  DefineComponent(L"Fixed", L"", true);
  LockedComponents.Add(L"Fixed");
  Load(kValuePage);
  std::vector<void*> popups;
  // Records the node instead of opening a menu, which would wait for the user.
  DialogPeripheryServices().PopupFeatureMenu = [&](TPoolTemplate&, void* node, POINT) { popups.push_back(node); };
  auto& tree = Get<TCustomTreeView>(L"Features");
  TTreeNode* free = tree.AddChild(nullptr, L"Free");
  // A node holds its component's index plus one, so that zero, as in the group node below, can
  // mean no component.
  free->Data = IndexOfComponent(L"Free") + 1;
  TTreeNode* fixed = tree.AddChild(nullptr, L"Fixed");
  fixed->Data = IndexOfComponent(L"Fixed") + 1;
  TTreeNode* group = tree.AddChild(nullptr, L"Group");  // stands for no component
  for (TTreeNode* node : {free, fixed, group}) {
    tree.SetSelected(node);
    form->Key = VK_APPS;
    form->TreeView1KeyUp(tree);
    // Another key on the same node must not open the menu. Three nodes with two keys make six
    // calls, and just one may pop up.
    form->Key = VK_RETURN;
    form->TreeView1KeyUp(tree);
  }
  form->Key = 0;
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0], free);
}

// --- Keys.

TEST_F(FormHandlers, ArrowKeysActAsNextAndBackUnlessTheFocusKeepsThem) {
  Load(kWizardPage);
  // The first two rows keep the dialog running because an edit needs the arrows for its caret. A
  // disabled Next button blocks the right arrow, and up has no meaning here.
  struct Case {
    const wchar_t* focused;
    int64_t key;
    bool nextEnabled;
    int result;
  } cases[] = {
      {L"TargetEdit", VK_RIGHT, true, kDialogRunning},  // the caret moves
      {L"TargetEdit", VK_LEFT, true, kDialogRunning},
      {L"CancelButton", VK_RIGHT, true, kDialogNext},
      {L"CancelButton", VK_LEFT, true, kDialogBack},
      {L"CancelButton", VK_RIGHT, false, kDialogRunning},  // Next disabled
      {L"CancelButton", VK_UP, true, kDialogRunning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.focused) + " key " + std::to_string(c.key));
    form->ActiveControl = c.focused;
    Get(L"NextButton").Enabled = c.nextEnabled;
    // The form is shared by all rows, so the result of the row before has to be wiped.
    form->DialogResult = kDialogRunning;
    form->Key = c.key;
    form->FormKeyDown(*form);
    EXPECT_EQ(form->DialogResult, c.result);
  }
  form->Key = 0;
}

TEST_F(FormHandlers, ArrowKeysRunNoHandler) {
  Load(kWizardPage);
  form->ActiveControl = L"CancelButton";
  form->Key = VK_RIGHT;
  // With Yes prepared, running the focused button's own handler would end the dialog as cancelled.
  // The result Next and an empty list of questions show that the key did not click it.
  answer = IDYES;
  form->FormKeyDown(*form);
  form->Key = 0;
  EXPECT_EQ(form->DialogResult, kDialogNext);
  EXPECT_TRUE(asked.empty());
}

// --- Closing and resizing.

TEST_F(FormHandlers, UserCloseNeverClosesTheDialog) {
  Load(kWizardPage);
  form->Events[L"OnCloseQuery"] = form->Handler(L"FormCloseQuery");  // as the built-in resource binds it
  form->CreateHandle();
  HWND wnd = form->Handle();
  // Sent, not posted, so the close request has been handled in full when the next line checks the
  // window.
  SendMessageW(wnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(wnd));
  EXPECT_TRUE(IsWindowVisible(wnd));  // restored instead
  EXPECT_EQ(form->ModalResult, 0);

  bool restored = false;
  // Both tray services are replaced: the first says that the icon is up, and the second shows that
  // closing brings the dialog back from it.
  DialogPeripheryServices().TrayIconVisible = [] { return true; };
  DialogPeripheryServices().RestoreFromTray = [&] { restored = true; };
  SendMessageW(wnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(restored);
  EXPECT_EQ(form->ModalResult, 0);

  // Preparation does not open a way out either.
  DialogPreparing = true;
  SendMessageW(wnd, WM_CLOSE, 0, 0);
  DialogPreparing = false;
  EXPECT_EQ(form->ModalResult, 0);

  // The one way out: with this flag set, the same message is allowed to set a modal result.
  form->HidingByEngine = true;
  SendMessageW(wnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(form->ModalResult, 2);  // mrCancel: the engine may close it
  form->DestroyHandle();
}

TEST_F(FormHandlers, SizeRequestsAreRefused) {
  Load(kWizardPage);
  form->NewWidth = 900;
  // Starts as allowed, so the false found afterwards can only come from the handler.
  form->CanResize = true;
  form->FormCanResize(*form);
  EXPECT_FALSE(form->CanResize);
}

// --- Window commands from elsewhere.

TEST(WindowCommandFilter, OnlyTheTaskbarButtonComesFromOutside) {
  // The low word holds the control's number and the high word the code. Any code passes when the
  // message was not sent from another thread; otherwise only the taskbar button's passes, whatever
  // number comes with it.
  struct Case {
    WPARAM wp;
    DWORD state;
    bool honoured;
  } cases[] = {
      {MAKEWPARAM(5, BN_CLICKED), ISMEX_NOSEND, true},
      {MAKEWPARAM(5, BN_CLICKED), ISMEX_SEND, false},
      {MAKEWPARAM(5, BN_CLICKED), ISMEX_SEND | ISMEX_REPLIED, false},
      {MAKEWPARAM(5, BN_CLICKED), ISMEX_NOTIFY, false},
      {MAKEWPARAM(5, BN_CLICKED), ISMEX_CALLBACK, false},
      {MAKEWPARAM(0, 0), ISMEX_SEND, false},
      {MAKEWPARAM(0, kTaskbarButtonCode), ISMEX_SEND, true},
      {MAKEWPARAM(3, kTaskbarButtonCode), ISMEX_NOTIFY, true},
      {MAKEWPARAM(0, kTaskbarButtonCode), ISMEX_NOSEND, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wp) + " " + std::to_string(c.state));
    EXPECT_EQ(HonourWindowCommand(c.wp, c.state), c.honoured);
  }
}

TEST_F(FormHandlers, ButtonNotificationFromAnotherThreadIsDropped) {
  Load(kWizardPage);
  form->CreateHandle();
  // Both handles are fetched here, on the thread that owns the form, before the second thread
  // starts.
  HWND wnd = form->Handle();
  HWND next = Get(L"NextButton").Handle();
  const WPARAM click = MAKEWPARAM(GetDlgCtrlID(next), BN_CLICKED);
  std::atomic<bool> done{false};
  std::thread sender([&] {
    SendMessageW(wnd, WM_COMMAND, click, reinterpret_cast<LPARAM>(next));
    done = true;
  });
  // The sender stays blocked until this thread looks at its messages, so joining first would hang
  // both. The wait of 50 milliseconds bounds each round, so the finished flag is seen even when no
  // message arrives.
  while (!done) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  sender.join();
  EXPECT_EQ(form->DialogResult, kDialogRunning);
  // The identical message from the form's own thread works, so the drop above was due to where it
  // came from and not to its content.
  SendMessageW(wnd, WM_COMMAND, click, reinterpret_cast<LPARAM>(next));
  EXPECT_EQ(form->DialogResult, kDialogNext);

  // Posted, the same notification never reaches the form either.
  form->DialogResult = kDialogRunning;
  // A posted message carries no sender's state to test, so it needs this separate filter, which is
  // installed before posting.
  FilterPostedDialogCommands();
  PostMessageW(wnd, WM_COMMAND, click, reinterpret_cast<LPARAM>(next));
  Pump();
  EXPECT_EQ(form->DialogResult, kDialogRunning);
  form->DestroyHandle();
}

// --- The application windows that minimising hides.

TEST(ApplicationWindows, OnlyTheEnginesOwnAreHidden) {
  // Invented handles will do, as the function is only asked to compare values; no window is
  // touched.
  HWND some = reinterpret_cast<HWND>(0x1234), form = reinterpret_cast<HWND>(0x5678);
  const DWORD own = GetCurrentProcessId();
  EXPECT_TRUE(MayHideApplicationWindow(some, form, own));
  EXPECT_FALSE(MayHideApplicationWindow(some, form, own + 4));  // another program's window
  EXPECT_FALSE(MayHideApplicationWindow(form, form, own));
  // A failed window search gives null, which must be refused even with the right process.
  EXPECT_FALSE(MayHideApplicationWindow(nullptr, form, own));
}

TEST_F(FormHandlers, ActivationHidesTheEnginesApplicationWindow) {
  WNDCLASSW cls{};
  cls.lpfnWndProc = DefWindowProcW;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"TApplication";
  RegisterClassW(&cls);
  // The window imitates the engine's own in class and title: the program's file name without
  // folder and extension, from "C:\x\setup.exe" to "setup".
  const std::wstring caption = RemoveLastExtension(ExtractFileName(ModuleFilePath(nullptr)));
  HWND app = CreateWindowExW(0, L"TApplication", caption.c_str(), WS_OVERLAPPED | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                             nullptr, cls.hInstance, nullptr);
  ASSERT_NE(app, nullptr);
  // The check after activation proves nothing unless the window can be seen first.
  ASSERT_TRUE(IsWindowVisible(app));
  Load(kWizardPage);
  form->CreateHandle();
  SendMessageW(form->Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_FALSE(IsWindowVisible(app));
  EXPECT_TRUE(form->WindowIsActive());
  // Deactivation must clear the state again, since the WindowIsActive property reads it.
  SendMessageW(form->Handle(), WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_FALSE(form->WindowIsActive());
  form->DestroyHandle();
  DestroyWindow(app);
}

// --- System menu, glass, timer.

TEST_F(FormHandlers, ShowAddsTheAboutItemAndGreysClose) {
  Load(kWizardPage);
  form->CreateHandle();
  form->FormShow(*form);
  // FALSE asks for the window's present menu; TRUE would reset it and lose the changes under test.
  HMENU menu = GetSystemMenu(form->Handle(), FALSE);
  ASSERT_NE(menu, nullptr);
  wchar_t text[64] = {};
  GetMenuStringW(menu, kAboutCommand, text, 64, MF_BYCOMMAND);
  EXPECT_STREQ(text, L"About Quillmont Wizard...");
  EXPECT_TRUE(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED);
  // A second show resets the menu first: one About item.
  const int items = GetMenuItemCount(menu);
  form->FormShow(*form);
  // The menu is fetched anew, because the second show resets it and the earlier handle may no
  // longer be valid.
  EXPECT_EQ(GetMenuItemCount(GetSystemMenu(form->Handle(), FALSE)), items);

  SendMessageW(form->Handle(), WM_SYSCOMMAND, kAboutCommand, 0);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Caption, L"Quillmont Wizard");
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(asked[0].Text.rfind(L"Quillmont Wizard", 0), 0u);
  EXPECT_EQ(asked[0].Type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
  EXPECT_EQ(asked[0].ProgressMode, L"PAUSE");
  form->DestroyHandle();
}

TEST_F(FormHandlers, ShowScalesTheGlassMarginsOnceAndDoubleBuffersGlass) {
  // 144 dots per inch against the designed 96 is a factor of 1.5: the margins 20, 10 and 3 become
  // 30, 15 and 4.5, rounded to 5.
  WithFacts facts(true, 144);
  Load(kWizardPage);
  form->GlassEnabled = true;
  form->GlassTop = 20;
  form->GlassBottom = 10;
  form->GlassLeft = 3;
  form->CreateHandle();
  form->FormShow(*form);
  EXPECT_EQ(form->GlassTop, 30);
  EXPECT_EQ(form->GlassBottom, 15);
  EXPECT_EQ(form->GlassLeft, 5);  // 4.5 rounded
  EXPECT_TRUE(form->GlassScaled);
  EXPECT_TRUE(form->DoubleBuffered);
  // The second show must find GlassScaled set; scaling again would turn 30 into 45.
  form->FormShow(*form);
  EXPECT_EQ(form->GlassTop, 30);
  form->GlassEnabled = false;
  // Double buffering is decided on every show, so it goes off with the glass although the margins
  // are not scaled again.
  form->FormShow(*form);
  EXPECT_FALSE(form->DoubleBuffered);
  form->DestroyHandle();
}

TEST_F(FormHandlers, GlassAreaDragsTheWindow) {
  Load(kWizardPage);
  form->GlassEnabled = true;
  form->GlassTop = 40;
  form->GlassBottom = 30;
  form->GlassLeft = 0;
  form->GlassRight = 0;
  // The client area is 300 high, so the inner part runs from 40 to 300 - 30 = 270. Both edges
  // count as inner: 40 and 270 are not glass, 271 is.
  struct Case {
    POINT pt;
    bool glass;
  } cases[] = {{{10, 10}, true}, {{10, 40}, false}, {{10, 270}, false}, {{10, 271}, true}, {{200, 150}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pt.x) + "," + std::to_string(c.pt.y));
    EXPECT_EQ(form->OnGlassArea(c.pt), c.glass);
  }
  form->GlassSheet = true;
  // The same point was not glass a moment ago; a sheet covers the whole window whatever the
  // margins are.
  EXPECT_TRUE(form->OnGlassArea({200, 150}));
  // The sheet is still set, so this shows that switching the frame off wins over it.
  form->GlassEnabled = false;
  EXPECT_FALSE(form->OnGlassArea({10, 10}));
}

TEST_F(FormHandlers, GlassAreaIsPaintedInTheCaptionColourWithoutComposition) {
  // This prefix has no composition and has visual styles, on Windows 6.1.
  Load(LR"dfm(
object Glass1: TPoolTemplate
  Left = 40
  Top = 40
  ClientWidth = 200
  ClientHeight = 120
  Color = clWhite
  OnPaint = FormPaint
end
)dfm");
  form->GlassEnabled = true;
  form->GlassTop = 30;
  form->Show();
  Pump();
  // Repaints before returning, so the pixels read next belong to the current state and not to a
  // paint still waiting.
  RedrawWindow(form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  HDC dc = GetDC(form->Handle());
  // The first point lies inside the 30 pixels of top glass, the second well below them.
  const COLORREF glass = GetPixel(dc, 100, 10), inner = GetPixel(dc, 100, 80);
  ReleaseDC(form->Handle(), dc);
  // Whether the window really became active depends on the desktop, so the expected colour follows
  // the form's own state.
  const COLORREF caption = GetSysColor(form->WindowIsActive() ? COLOR_GRADIENTACTIVECAPTION : COLOR_GRADIENTINACTIVECAPTION);
  EXPECT_EQ(glass, caption);
  EXPECT_EQ(inner, RGB(255, 255, 255));
  form->Hide();
  form->DestroyHandle();
}

TEST_F(FormHandlers, ProgressTimerRefreshesOnlyWhileAStatementWaitsAndRunsOn) {
  Load(kWizardPage);
  const ClassInfo& timerClass = *TPoolTemplate::DialogClasses().Find(L"TTimer");
  // A separate timer is passed in, so the check concerns the sender and not the form's own
  // progress timer. The form owns it, so nothing here deletes it.
  auto* timer = static_cast<TTimer*>(form->Insert(timerClass.Create(timerClass, form.get())));
  timer->SetEnabled(true);
  StatementWaiting = true;
  form->Timer1Timer(*timer);
  EXPECT_TRUE(timer->Enabled());
  StatementWaiting = false;
  form->Timer1Timer(*timer);
  // The handler must not switch its timer off when nothing waits, or the next waiting statement
  // would get no refresh.
  EXPECT_TRUE(timer->Enabled());
}

// --- The read-to-end hook.

TEST_F(FormHandlers, MemoReadToTheEndGetsTheLongestLength) {
  Load(kValuePage);
  auto& memo = Get<TCustomMemo>(L"Notes");
  std::vector<std::wstring> lines;
  // Sixty lines are far more than a memo 60 pixels high can show, so its end is not visible at the
  // start.
  for (int i = 0; i < 60; ++i) lines.push_back(L"line " + std::to_wstring(i));
  memo.Lines = lines;
  memo.ScrollBars = 2;  // ssVertical
  form->CreateHandle();
  // Connected by hand, as the test skips the preparation of the dialog. The hook has to run after
  // the control has scrolled, or it would judge the old position.
  memo.AfterMessage = [&](UINT msg) { form->MemoHookMessage(memo, msg); };
  // One line down is still far from the end, so the mark must not appear yet.
  SendMessageW(memo.Handle(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_NE(memo.MaxLength, 2147483647);
  SendMessageW(memo.Handle(), WM_VSCROLL, SB_BOTTOM, 0);
  // The largest 32-bit number, 2147483647, serves as the mark that the text was read to its end.
  EXPECT_EQ(memo.MaxLength, 2147483647);
  form->DestroyHandle();
}

}  // namespace
