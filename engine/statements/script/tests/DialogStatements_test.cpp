/*
 * Runs the handlers of the dialog, message box, balloon and tray statements with their outside
 * effects replaced by recording fakes, and checks calls, variables and run state. The fixture
 * installs lambdas in global hook tables; these append to log_ or boxes_ and answer from fields a
 * test sets beforehand. A test then runs one statement alone, several statements on one shared
 * run, or a whole script through the interpreter. Since hooks, taskbar map and window handle are
 * global, what SetUp installs must be undone in TearDown before the next test starts.
 */
#include "engine/statements/script/DialogStatements.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dialogs/pool/DialogPool.h"
#include "dialogs/service/DialogPeriphery.h"
#include "engine/core/CompiledScript.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/TaskbarProgress.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/tests/TestScript.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/TempFolderFixture.h"

namespace zov {
namespace {

using testing::TTestScript;
using ::testing::ElementsAre;

// The value is a mere number cast to a handle, not an existing window; the tests only compare it.
// Tests that need real visibility create a window in SystemTrayTest.
HWND FakeWindow(intptr_t value) { return reinterpret_cast<HWND>(value); }

// The taskbar as the statements see it: always there, its PROGRESSMODE in a map.
std::map<std::wstring, std::wstring> taskbarVariables;
// The lambdas capture nothing, so the map they share sits at namespace scope. Reading through
// operator[] also creates an entry, so after a clear an empty map proves that the mode was neither
// written nor even read.
const TaskbarFunctions kFakeTaskbar{
    [] { return true; }, [](HWND, TBPFLAG) { return S_OK; }, [](HWND, ULONGLONG, ULONGLONG) { return S_OK; },
    [](HWND, HICON, const wchar_t*) { return S_OK; },
    [](const std::wstring& name) { return taskbarVariables[name]; },
    [](const std::wstring& name, const std::wstring& value) { taskbarVariables[name] = value; }};

// The dialog engine, message box and periphery answered by the test; every call is logged.
class DialogStatementsTest : public testing::StatementRunFixture {
 protected:
  // The lambdas capture this fixture and stay in global tables, so TearDown has to replace them
  // before the object dies. Only the entries assigned here are faked; others, such as
  // HiddenToTray, keep their own behaviour.
  void SetUp() override {
    StatementRunFixture::SetUp();
    TDialogStatementHooks& h = DialogStatementHooks();
    h.PrepareDialog = [this](const std::wstring& key) { log_.push_back(L"prepare " + key); };
    h.UnprepareDialog = [this](const std::wstring& key) { log_.push_back(L"unprepare " + key); };
    h.DisplayDialog = [this](const std::wstring& key, std::wstring& text, bool modal) -> intptr_t {
      log_.push_back(L"display " + key + (modal ? L" modal" : L" modeless"));
      // A control name is handed back only for a modal display answered with 12, the custom
      // button; every other display clears the text.
      text = modal && answer_ == 12 ? controlName_ : L"";
      // The result has two meanings: the pressed button for a modal display, the window handle for
      // a modeless one.
      return modal ? answer_ : window_;
    };
    h.HideDialog = [this](const std::wstring& key) { log_.push_back(L"hide " + key); };
    h.MessageBox = [this](HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) {
      // The taskbar mode is copied during the call, because the statement puts the old mode back
      // once the box has closed.
      boxes_.push_back({owner, text, caption, flags, taskbarVariables[L"PROGRESSMODE"]});
      // With no answers queued the box counts as confirmed with OK, so tests that don't care about
      // the button need not set one.
      if (pressed_.empty()) return IDOK;
      const int answer = pressed_.front();
      pressed_.erase(pressed_.begin());
      return answer;
    };
    TDialogPeripheryServices& p = DialogPeripheryServices();
    p.ShowTrayIcon = [this](bool visible, const std::wstring& hint) {
      log_.push_back(std::wstring(L"tray ") + (visible ? L"shown " : L"hidden ") + hint);
    };
    p.ShowBalloon = [this](const std::wstring& title, const std::wstring& text, TBalloonIcon icon, int ms) {
      log_.push_back(L"balloon " + title + L"/" + text + L" icon " + IntToStr(static_cast<int>(icon)) + L" " +
                     IntToStr(ms));
    };
    p.EnableWin7Timer = [this](int ms) { log_.push_back(L"win7 timer " + IntToStr(ms)); };
    p.ArmBalloonTimer = [this](int ms) { log_.push_back(L"balloon timer " + IntToStr(ms)); };
    taskbarVariables.clear();
    SetTaskbarFunctions(&kFakeTaskbar);
  }
  // The default services are put back before FreeServiceForm is called, so the call doesn't depend
  // on entries a test has replaced. The window handle is cleared too, or a later message box would
  // take a stale handle as its owner.
  void TearDown() override {
    DialogStatementHooks() = DefaultDialogStatementHooks();
    DialogPeripheryServices() = DefaultDialogPeripheryServices();
    DialogPeripheryServices().FreeServiceForm();  // the tray state of this test goes with it
    SetTaskbarFunctions(nullptr);
    ModelessDialogHandle = nullptr;
    StatementRunFixture::TearDown();
  }

  // Runs statement Index of Script on one run, as the main loop would.
  void RunAt(TScriptRun& run, int index) {
    // The counter already points past the statement while its handler runs. The dialog keys in the
    // log are the zero-based index: statement 0 runs with counter 1 and is logged as "display 0".
    run.ProgramCounter = index + 1;
    run.CurrentStatementName = run.Names[index];
    run.CurrentGuid = run.Guids[index];
    // The handler is called without a check, so the script must name a registered statement. Jumps
    // are not followed: the caller picks each index itself.
    FindStatementHandler(run.CurrentStatementName)(run);
  }

  struct TBox {
    HWND owner;
    std::wstring text, caption;
    UINT flags;
    std::wstring progressMode;  // while the box is up
  };
  // One list takes the dialog, tray, balloon and timer calls together, so a test can check the
  // order between them as well.
  std::vector<std::wstring> log_;
  std::vector<TBox> boxes_;
  // Answers of the coming message boxes, taken from the front, one for each call; 0 stands for a
  // box that could not be shown.
  std::vector<int> pressed_;
  // Answer of a modal display: 2 gives CANCEL, 6 NEXT, 7 BACK and 12 the upper-cased control name.
  intptr_t answer_ = 6;
  intptr_t window_ = 0x1234;
  std::wstring controlName_;
};

// ---- Display Dialog -------------------------------------------------------------------------

struct SkipCase {
  // Becomes the last part of the test's name, so it must be unique among the cases and consist of
  // letters, digits or underscores.
  const char* name;
  const wchar_t* value;      // of SKIPME
  const wchar_t* parameter;  // parameter 4
  const wchar_t* skipWhen;   // parameter 6
  bool shown;
};

class DisplayDialogSkipTest : public DialogStatementsTest, public ::testing::WithParamInterface<SkipCase> {};

// The page is skipped when the variable and parameter 6 agree as flags, not as texts: "-1" against
// "true" skips, and so does "false" against "FALSE". Without a variable in parameter 4 the page is
// shown, whatever parameter 6 says.
TEST_P(DisplayDialogSkipTest, SkipVariableAgainstSkipValue) {
  const SkipCase& c = GetParam();
  SetVariable(L"SKIPME", c.value, L"");
  SetVariable(L"RESULT", L"before", L"");
  // Parameters are counted after the statement name: D1 is 1, RESULT 2, TRUE 3, the skip variable
  // 4, an empty one 5 and the skip value 6.
  TTestScript script{std::wstring(L"Display Dialog|D1|RESULT|TRUE|") + c.parameter + L"||" + c.skipWhen};
  TScriptRun run(script.Names, script.Guids, script.Flags, script.Media, script.Lists, nullptr, L"");
  run.WizardActive = true;
  run.WizardDirection = -1;  // a skipped page is passed in the direction of the walk
  RunAt(run, 0);
  // An empty log means that the skipped dialog was not even prepared.
  EXPECT_EQ(!log_.empty(), c.shown);
  EXPECT_EQ(GetVariable(L"RESULT"), c.shown ? L"NEXT" : L"before");
  // A shown page is answered NEXT, which turns the direction from -1 to 1. A skipped page must
  // leave -1 alone, or walking back would bounce forward at each skipped page.
  EXPECT_EQ(run.WizardDirection, c.shown ? 1 : -1);
  EXPECT_EQ(run.LastDialogKey, c.shown ? L"0" : L"");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayDialogSkipTest,
    ::testing::Values(SkipCase{"TrueTrueSkipped", L"TRUE", L"SKIPME", L"TRUE", false},
                      SkipCase{"TrueFalseShown", L"TRUE", L"SKIPME", L"FALSE", true},
                      SkipCase{"FalseFalseSkipped", L"false", L"SKIPME", L"FALSE", false},
                      SkipCase{"DollarFormSkipped", L"-1", L"$SKIPME$", L"true", false},
                      SkipCase{"NoSkipVariableShown", L"TRUE", L"", L"TRUE", true}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return info.param.name; });

// A dialog is not unprepared when it closes but when the next one is displayed. That is why the
// log holds no "unprepare 1" and the second key is still waiting in PreviousDialogKey at the end.
TEST_F(DialogStatementsTest, TwoModalDisplaysUnprepareTheFirstBeforeTheSecondIsPrepared) {
  TTestScript script{L"Display Dialog|D1|R1|TRUE", L"Display Dialog|D2|R2|TRUE"};
  TScriptRun run(script.Names, script.Guids, script.Flags, script.Media, script.Lists, nullptr, L"");
  ModelessDialogHandle = FakeWindow(0x77);  // the display sets it; a modal one leaves none behind
  RunAt(run, 0);
  EXPECT_EQ(ModelessDialogHandle.load(), nullptr);
  RunAt(run, 1);
  EXPECT_THAT(log_, ElementsAre(L"prepare 0", L"display 0 modal", L"unprepare 0", L"prepare 1", L"display 1 modal"));
  EXPECT_EQ(GetVariable(L"WINDOWHANDLE"), L"0");
  EXPECT_EQ(GetVariable(L"R1"), L"NEXT");
  EXPECT_EQ(GetVariable(L"R2"), L"NEXT");
  EXPECT_EQ(run.PreviousDialogKey, L"1");
  EXPECT_EQ(run.LastDialogKey, L"1");
}

// A modeless dialog stays on screen after its statement, so its key may move to PreviousDialogKey
// only once it is hidden. All three statements share one run because that bookkeeping lives in it.
TEST_F(DialogStatementsTest, ModelessDisplayPublishesItsWindowAndHideDialogTakesItBack) {
  TTestScript script{L"Display Dialog|D1|R1|FALSE", L"Hide Dialog", L"Display Dialog|D2|R2|TRUE"};
  TScriptRun run(script.Names, script.Guids, script.Flags, script.Media, script.Lists, nullptr, L"");
  RunAt(run, 0);
  EXPECT_EQ(GetVariable(L"R1"), L"NOTMODAL");
  // The handle is published as decimal text: 0x1234 is 4660.
  EXPECT_EQ(GetVariable(L"WINDOWHANDLE"), L"4660");
  EXPECT_EQ(ModelessDialogHandle.load(), FakeWindow(0x1234));
  EXPECT_EQ(run.PreviousDialogKey, L"");  // still on screen: nothing to unprepare yet

  RunAt(run, 1);
  EXPECT_EQ(GetVariable(L"WINDOWHANDLE"), L"0");
  EXPECT_EQ(ModelessDialogHandle.load(), nullptr);
  EXPECT_EQ(run.LastDialogKey, L"");

  RunAt(run, 2);  // the hidden dialog is unprepared before the next one
  // Hiding is asked for under the key "temp", while unpreparing uses the dialog's own key 0.
  EXPECT_THAT(log_, ElementsAre(L"prepare 0", L"display 0 modeless", L"hide temp", L"unprepare 0", L"prepare 2",
                                L"display 2 modal"));
}

struct AnswerCase {
  intptr_t answer;
  const wchar_t* word;
  int direction;  // of the Wizard Loop afterwards, from -1
};

class DisplayDialogResultTest : public DialogStatementsTest, public ::testing::WithParamInterface<AnswerCase> {};

// CANCEL sets the direction to 0 and NEXT to 1. After BACK and after a custom button it is -1, the
// value it started with.
TEST_P(DisplayDialogResultTest, ResultWordAndWizardDirection) {
  const AnswerCase& c = GetParam();
  answer_ = c.answer;
  // The name is set for every case, but the fake passes it on for answer 12 alone, where it comes
  // back as BTNCUSTOM.
  controlName_ = L"btnCustom";
  // FALSE would be modeless outside the loop; inside it every display is modal.
  TTestScript script{L"Display Dialog|D1|RESULT|FALSE"};
  TScriptRun run(script.Names, script.Guids, script.Flags, script.Media, script.Lists, nullptr, L"");
  run.WizardActive = true;
  run.WizardDirection = -1;
  RunAt(run, 0);
  EXPECT_THAT(log_, ElementsAre(L"prepare 0", L"display 0 modal"));
  EXPECT_EQ(GetVariable(L"RESULT"), c.word);
  EXPECT_EQ(run.WizardDirection, c.direction);
  EXPECT_EQ(run.PreviousDialogKey, L"0");
}

INSTANTIATE_TEST_SUITE_P(Answers, DisplayDialogResultTest,
                         ::testing::Values(AnswerCase{2, L"CANCEL", 0}, AnswerCase{6, L"NEXT", 1},
                                           AnswerCase{7, L"BACK", -1}, AnswerCase{12, L"BTNCUSTOM", -1}));

// The parameter is written in mixed case, yet the variable that exists afterwards is MYRESULT; the
// statement defines it when it is missing.
TEST_F(DialogStatementsTest, ResultVariableIsDefinedUpperCasedWithTheStatementsTag) {
  answer_ = 7;
  Run(L"Display Dialog", {L"D1", L"myResult", L"TRUE", L"", L"", L""});
  EXPECT_TRUE(IsVariableDefined(L"MYRESULT"));
  EXPECT_EQ(GetVariable(L"MYRESULT"), L"BACK");
}

TEST_F(DialogStatementsTest, SilentModelessDisplayHasNoWindowToPublish) {
  SilentRun = true;
  // Taken for a handle, this 6 would be published as WINDOWHANDLE and used as the owner of later
  // message boxes. The statement must therefore keep 0 and a null handle in a silent run.
  window_ = 6;  // what a silent display answers, modal or not
  Run(L"Display Dialog", {L"D1", L"R", L"FALSE", L"", L"", L""});
  EXPECT_EQ(GetVariable(L"R"), L"NOTMODAL");
  EXPECT_EQ(GetVariable(L"WINDOWHANDLE"), L"0");
  EXPECT_EQ(ModelessDialogHandle.load(), nullptr);
}

// The exception leaves the handler before the result is written, so the variable keeps its old
// value and the caller sees the error.
TEST_F(DialogStatementsTest, DisplayThatFailsIsTheStatementsError) {
  DialogStatementHooks().DisplayDialog = [](const std::wstring&, std::wstring&, bool) -> intptr_t {
    throw Exception(L"no such dialog");
  };
  SetVariable(L"R", L"before", L"");
  EXPECT_THROW(Run(L"Display Dialog", {L"D1", L"R", L"TRUE", L"", L"", L""}), Exception);
  EXPECT_EQ(GetVariable(L"R"), L"before");
}

// A silent run through the interpreter: the display answers Next at once, every page of the
// Wizard Loop returns NEXT and the skipped page is passed without being prepared.
class SilentWizardRunTest : public DialogStatementsTest {
 protected:
  // The base SetUp comes first because it installs the logging hooks; DisplayDialog is replaced
  // afterwards. The interpreter services are saved before two of them are changed, so that
  // TearDown can put back exactly what was there.
  void SetUp() override {
    DialogStatementsTest::SetUp();
    SilentRun = true;
    ExitCode = 0;
    ScriptValues.ProjectTitle = L"Silent";
    ScriptValues.RevisionCode = L"{REV-DIALOG-TEST}";
    ScriptValues.ProductCode = L"{12345678-0000-0000-0000-0000000000AA}";
    ForceDirectoriesEx(folder_ + L"support");
    SupportFolder = folder_ + L"support\\";
    TempFolder = folder_;
    savedServices_ = InterpreterServices();
    InterpreterServices().GetEngineCacheFolder = [this](bool) { return folder_ + L"cache\\"; };
    InterpreterServices().RunBootstrap = [] {};
    DialogStatementHooks().DisplayDialog = [this](const std::wstring& key, std::wstring&, bool modal) -> intptr_t {
      log_.push_back(L"display " + key + (modal ? L" modal" : L" modeless"));
      // If the run lost its silent state on the way, the pages would answer 2 and the NEXT checks
      // would fail on CANCEL.
      return SilentRun ? 6 : 2;
    };
  }
  void TearDown() override {
    InterpreterServices() = savedServices_;
    ExitCode = 0;
    DialogStatementsTest::TearDown();
  }

  // Must be declared before folder_, which is initialised from its path; members are built in
  // order of declaration.
  testfixtures::TTempFolder temp_{L"dialog_statements_test"};
  const std::wstring folder_ = temp_.Path();
  TInterpreterServices savedServices_;
};

// The keys are statement indexes, so Welcome is 2, Options 3, Ready 4 and Progress 6. Key 3 is
// absent from the log because SKIPTWO is TRUE, and R2 stays empty. Progress stands after the
// loop's End, so its FALSE really makes it modeless.
TEST_F(SilentWizardRunTest, EveryPageReturnsNextAndTheSkipIsHonoured) {
  TTestScript script{L"Set Variable|SKIPTWO|TRUE",
                     L"Wizard Loop",
                     L"Display Dialog|Welcome|R1|TRUE",
                     L"Display Dialog|Options|R2|TRUE|$SKIPTWO$||TRUE",
                     L"Display Dialog|Ready|R3|TRUE",
                     L"End",
                     L"Display Dialog|Progress|R4|FALSE"};
  ExecuteScript(script.Names, script.Guids, script.Flags, script.Media, script.Lists, nullptr,
                SupportFolder + L"setup.msi");
  EXPECT_THAT(log_, ElementsAre(L"prepare 2", L"display 2 modal", L"unprepare 2", L"prepare 4", L"display 4 modal",
                                L"unprepare 4", L"prepare 6", L"display 6 modeless"));
  EXPECT_EQ(GetVariable(L"R1"), L"NEXT");
  EXPECT_EQ(GetVariable(L"R2"), L"");
  EXPECT_EQ(GetVariable(L"R3"), L"NEXT");
  EXPECT_EQ(GetVariable(L"R4"), L"NOTMODAL");
  // The silent display answered 6 for the modeless Progress dialog as well, and that number must
  // not appear as a window.
  EXPECT_EQ(GetVariable(L"WINDOWHANDLE"), L"0");
  EXPECT_EQ(ExitCode, 0);
}

// ---- MessageBox -----------------------------------------------------------------------------

TEST(MessageBoxStyleTest, IconsAndButtons) {
  EXPECT_EQ(MessageBoxStyle(0, 1), static_cast<UINT>(MB_ICONINFORMATION | MB_OK));
  EXPECT_EQ(MessageBoxStyle(1, 4), static_cast<UINT>(MB_ICONQUESTION | MB_YESNO));
  EXPECT_EQ(MessageBoxStyle(2, 0), static_cast<UINT>(MB_ICONWARNING | MB_ABORTRETRYIGNORE));
  EXPECT_EQ(MessageBoxStyle(3, 2), static_cast<UINT>(MB_ICONERROR | MB_OKCANCEL));
  EXPECT_EQ(MessageBoxStyle(0, 3), static_cast<UINT>(MB_ICONINFORMATION | MB_RETRYCANCEL));
  EXPECT_EQ(MessageBoxStyle(0, 5), static_cast<UINT>(MB_ICONINFORMATION | MB_YESNOCANCEL));
  // Numbers outside the ranges add no flag. MB_OK is 0, so 4 and 9 together give a plain OK box.
  EXPECT_EQ(MessageBoxStyle(4, 9), static_cast<UINT>(MB_OK));
  // The two halves are independent: an unknown icon still leaves the Yes and No buttons in place.
  EXPECT_EQ(MessageBoxStyle(-1, 4), static_cast<UINT>(MB_YESNO));
}

// The open modeless dialog becomes the owner of the box, and variables in the text are replaced
// before it is shown.
TEST_F(DialogStatementsTest, MessageBoxYesNoAnsweredNo) {
  ModelessDialogHandle = FakeWindow(0x55);
  SetVariable(L"WHO", L"World", L"");
  pressed_ = {IDNO};
  Run(L"MessageBox", {L"Question", L"Hello $WHO$", L"1", L"4", L"ANSWER"});
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].owner, FakeWindow(0x55));
  EXPECT_EQ(boxes_[0].caption, L"Question");
  EXPECT_EQ(boxes_[0].text, L"Hello World");
  EXPECT_EQ(boxes_[0].flags, static_cast<UINT>(MB_ICONQUESTION | MB_YESNO));
  EXPECT_EQ(GetVariable(L"ANSWER"), L"NO");
}

// Icon 3 turns the progress mode to ERROR and icon 2 to PAUSE while the box is up; afterwards the
// earlier MARQUEE must be back. The empty last parameter means that no result variable is wanted.
TEST_F(DialogStatementsTest, MessageBoxAlertsTheTaskbarAndPutsItsStateBack) {
  taskbarVariables[L"PROGRESSMODE"] = L"MARQUEE";
  Run(L"MessageBox", {L"c", L"t", L"3", L"1", L""});
  Run(L"MessageBox", {L"c", L"t", L"2", L"1", L""});
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].progressMode, L"ERROR");
  EXPECT_EQ(boxes_[1].progressMode, L"PAUSE");
  EXPECT_EQ(taskbarVariables[L"PROGRESSMODE"], L"MARQUEE");
}

TEST_F(DialogStatementsTest, MessageBoxThatCannotBeOwnedIsShownWithoutOwner) {
  ModelessDialogHandle = FakeWindow(0x55);
  // The first call returns 0, as the Windows function does when it fails, and the statement tries
  // again with no owner. The result comes from the second call alone.
  pressed_ = {0, IDRETRY};
  Run(L"MessageBox", {L"c", L"t", L"2", L"3", L"ANSWER"});
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].owner, nullptr);
  EXPECT_EQ(GetVariable(L"ANSWER"), L"RETRY");
}

// The button style is 5 throughout although it offers no Abort, Retry or Ignore; the fake returns
// the queued answer whatever the style is.
TEST_F(DialogStatementsTest, MessageBoxResultWords) {
  const std::pair<int, const wchar_t*> cases[] = {{IDOK, L"OK"},     {IDCANCEL, L"CANCEL"}, {IDABORT, L"ABORT"},
                                                  {IDRETRY, L"RETRY"}, {IDIGNORE, L"IGNORE"}, {IDYES, L"YES"},
                                                  {IDNO, L"NO"}};
  for (const auto& [pressed, word] : cases) {
    pressed_ = {pressed};
    Run(L"MessageBox", {L"c", L"t", L"0", L"5", L"ANSWER"});
    EXPECT_EQ(GetVariable(L"ANSWER"), word);
  }
}

TEST_F(DialogStatementsTest, SilentMessageBoxShowsNothingAndLeavesTheResult) {
  SilentRun = true;
  SetVariable(L"ANSWER", L"before", L"");
  Run(L"MessageBox", {L"c", L"t", L"1", L"4", L"ANSWER"});
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(GetVariable(L"ANSWER"), L"before");
  // Reading the mode would already have created a map entry, so the silent statement stays away
  // from the taskbar entirely.
  EXPECT_TRUE(taskbarVariables.empty());
}

// Both codes are converted before the box opens. An empty code is no integer either and raises the
// same error instead of counting as 0.
TEST_F(DialogStatementsTest, MessageBoxWithNonIntegerCodesFails) {
  EXPECT_THROW(Run(L"MessageBox", {L"c", L"t", L"x", L"1", L""}), EConvertError);
  EXPECT_THROW(Run(L"MessageBox", {L"c", L"t", L"0", L"", L""}), EConvertError);
  EXPECT_TRUE(boxes_.empty());
}

// The translation is looked up first and expanded afterwards, so a $WHO$ inside the translated
// text is still replaced: "Inhalt $WHO$" becomes "Inhalt Welt".
TEST_F(DialogStatementsTest, MessageBoxTextsAreTranslatedWhileALanguageIsInEffect) {
  TranslateStatementTexts(L"Caption", L"Titel", L"Body", L"Inhalt $WHO$");
  SetVariable(L"WHO", L"Welt", L"");
  Run(L"MessageBox", {L"Caption", L"Body", L"0", L"1", L""});
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, L"Titel");
  EXPECT_EQ(boxes_[0].text, L"Inhalt Welt");
}

// ---- MessageBalloon -------------------------------------------------------------------------

TEST(BalloonSecondsTest, ClampedBetweenTenAndThirty) {
  EXPECT_EQ(BalloonSeconds(L"5"), 10);
  EXPECT_EQ(BalloonSeconds(L"60"), 30);
  EXPECT_EQ(BalloonSeconds(L"20"), 20);
  EXPECT_EQ(BalloonSeconds(L"abc"), 10);
  EXPECT_EQ(BalloonSeconds(L""), 10);
  EXPECT_EQ(BalloonSeconds(L"-100"), 10);
}

// The tray icon has to be there before a balloon can hang on it, so it is shown first, then the
// timer is armed, then the balloon appears. Seconds are clamped before they become milliseconds: 5
// gives 10000 and 60 gives 30000. Icon code 1 arrives as enum value 2, and the unknown code 7 as
// 0.
TEST_F(DialogStatementsTest, MessageBalloonShowsThroughTheTrayForItsClampedTime) {
  SetVariable(L"TITLE", L"Product", L"");
  Run(L"MessageBalloon", {L"Done", L"All copied", L"1", L"5"});
  Run(L"MessageBalloon", {L"Done", L"Again", L"7", L"60"});
  EXPECT_THAT(log_, ElementsAre(L"tray shown Product", L"balloon timer 10000", L"balloon Done/All copied icon 2 10000",
                                L"tray shown Product", L"balloon timer 30000", L"balloon Done/Again icon 0 30000"));
  EXPECT_EQ(taskbarVariables[L"PROGRESSMODE"], L"PAUSE");  // until the timer ends the alert
}

TEST_F(DialogStatementsTest, SilentMessageBalloonShowsNothing) {
  SilentRun = true;
  Run(L"MessageBalloon", {L"Done", L"All copied", L"0", L"10"});
  EXPECT_TRUE(log_.empty());
}

// An error from the tray icon must reach the caller, not be swallowed as a balloon that silently
// fails to appear.
TEST_F(DialogStatementsTest, MessageBalloonWithoutTrayIconFailsLoudly) {
  DialogPeripheryServices().ShowTrayIcon = [](bool, const std::wstring&) {
    throw Exception(L"The notification area refused the tray icon");
  };
  EXPECT_THROW(Run(L"MessageBalloon", {L"Done", L"All copied", L"0", L"10"}), Exception);
}

// ---- System Tray ----------------------------------------------------------------------------

class SystemTrayTest : public DialogStatementsTest {
 protected:
  // A real, visible window is needed here because the tests ask Windows itself whether the
  // statement has hidden it. If creation fails, the assertion ends the setup and the test body
  // does not run.
  void SetUp() override {
    DialogStatementsTest::SetUp();
    window_ = reinterpret_cast<intptr_t>(CreateWindowExW(0, L"STATIC", L"wizard", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                                         0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(window_, 0);
    ModelessDialogHandle = Window();
    SetVariable(L"TITLE", L"Product", L"");
  }
  void TearDown() override {
    DestroyWindow(Window());
    DialogStatementsTest::TearDown();
  }
  HWND Window() const { return reinterpret_cast<HWND>(window_); }
};

// Parameter 1 hides the wizard and parameter 3 brings it back. Window visibility and the
// HiddenToTray flag have to change together.
TEST_F(SystemTrayTest, HideToTrayAndRestore) {
  Run(L"System Tray", {L"TRUE", L"", L"", L""});
  EXPECT_FALSE(IsWindowVisible(Window()));
  EXPECT_TRUE(DialogPeripheryServices().HiddenToTray());
  EXPECT_THAT(log_, ElementsAre(L"tray shown Product"));

  Run(L"System Tray", {L"", L"", L"TRUE", L""});
  EXPECT_TRUE(IsWindowVisible(Window()));
  EXPECT_FALSE(DialogPeripheryServices().HiddenToTray());
}

// With its icon gone the user would have no way to get a hidden wizard back, so parameter 4 also
// shows the window. The second log entry ends in a space because the hint is empty.
TEST_F(SystemTrayTest, RemovingTheIconRestoresTheWizard) {
  Run(L"System Tray", {L"TRUE", L"", L"", L""});
  Run(L"System Tray", {L"", L"", L"", L"TRUE"});
  EXPECT_THAT(log_, ElementsAre(L"tray shown Product", L"tray hidden "));
  EXPECT_TRUE(IsWindowVisible(Window()));
  EXPECT_FALSE(DialogPeripheryServices().HiddenToTray());
}

// A silent run still hides the window and sets the flag; just the icon is left out.
TEST_F(SystemTrayTest, SilentRunHidesWithoutIcon) {
  SilentRun = true;
  Run(L"System Tray", {L"TRUE", L"TRUE", L"", L""});
  EXPECT_TRUE(log_.empty());
  EXPECT_FALSE(IsWindowVisible(Window()));
  EXPECT_TRUE(DialogPeripheryServices().HiddenToTray());
}

// Unlike ParamFlag, which accepts "true" and "-1", this statement compares with the upper-case
// word TRUE.
TEST_F(SystemTrayTest, OnlyTheExactWordCounts) {
  Run(L"System Tray", {L"true", L"-1", L"", L""});
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(IsWindowVisible(Window()));
}

// The icon is requested before the window is hidden. In the other order a refused icon would leave
// the wizard invisible with nothing to restore it from. The fake throws for showing alone, so the
// removal at the end can pass.
TEST_F(SystemTrayTest, WithoutTrayIconTheWizardIsNotHidden) {
  DialogPeripheryServices().ShowTrayIcon = [](bool visible, const std::wstring&) {
    if (visible) throw Exception(L"The notification area refused the tray icon");
  };
  EXPECT_THROW(Run(L"System Tray", {L"TRUE", L"", L"", L""}), Exception);
  EXPECT_TRUE(IsWindowVisible(Window()));
  EXPECT_FALSE(DialogPeripheryServices().HiddenToTray());
  // Removing an icon that is not there is no error.
  Run(L"System Tray", {L"", L"", L"", L"TRUE"});
  EXPECT_TRUE(IsWindowVisible(Window()));
}

// ---- The end of the run ---------------------------------------------------------------------

TEST_F(DialogStatementsTest, ShutdownFreesTheDialogEngine) {
  InitDialogEngine(L"C:\\");
  ASSERT_TRUE(DialogEngineStarted());
  ModelessDialogHandle = FakeWindow(0x99);
  DialogPeripheryServices().SetHiddenToTray(true);
  InterpreterServices().ShutdownDialogEngine();
  EXPECT_FALSE(DialogEngineStarted());
  EXPECT_EQ(ModelessDialogHandle.load(), nullptr);
  DialogPeripheryServices() = DefaultDialogPeripheryServices();
  EXPECT_FALSE(DialogPeripheryServices().HiddenToTray());
}

}  // namespace
}  // namespace zov
