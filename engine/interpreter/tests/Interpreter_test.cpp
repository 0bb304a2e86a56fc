#include "engine/interpreter/Interpreter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/EngineCache.h"
#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/ElevationFixture.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/interpreter/ScriptBlocks.h"
#include "engine/interpreter/tests/TestScript.h"
#include "engine/system/Registry.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/win/CommandLine.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

using testing::TTestScript;
using ::testing::ElementsAre;

// Stand-ins for statements of other families, enough to steer the scripts under test.
// "Set Variable": p1 = p2 expanded; "++" counts up; the name FAIL raises.
void TestSetVariable(TScriptRun& run) {
  const std::wstring name = run.Param(1);
  std::wstring value = run.Param(2);
  if (name == L"FAIL") throw Exception(L"test failure");
  // "++" reads the variable as a number, taking 0 when it is undefined or not numeric, so a
  // counter needs no start value. Other values have their references expanded at this moment, not
  // when the variable is read.
  value = value == L"++" ? IntToStr(StrToIntDef(GetVariable(name), 0) + 1) : ExpandVariables(value);
  // The checked write is what lets a silent run hold on to a command line value, as the test of
  // injected arguments expects.
  SetVariableChecked(name, value, run.ActionTag());
}

// "Display Dialog": answers with the next of the scripted directions (Next when they are used
// up); p2 "MODELESS" puts a window on screen as a modeless display does.
std::vector<int> dialogAnswers;
size_t nextAnswer = 0;
void TestDisplayDialog(TScriptRun& run) {
  // The answers are 1 for Next, -1 for Back and 0 for Cancel. Defaulting to 1 moves a wizard loop
  // towards its end once the list is used up.
  run.WizardDirection = nextAnswer < dialogAnswers.size() ? dialogAnswers[nextAnswer++] : 1;
  if (run.Param(2) == L"MODELESS") ModelessDialogHandle = reinterpret_cast<HWND>(static_cast<intptr_t>(1));
}

std::wstring Join(const std::vector<std::wstring>& items) {
  std::wstring text;
  for (const std::wstring& item : items) text += (text.empty() ? L"" : L" ") + item;
  return text;
}

// Base for the tests that run whole scripts. Handlers, services and flags are process-wide, so a
// change made by one test would reach the next; SetUp saves the handlers and services it swaps and
// TearDown restores them.
class InterpreterTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    SilentRun = true;
    ExitCode = 0;
    SecondInstanceFlag = false;
    PluginNames.Clear();
    ScriptValues.ProjectTitle = L"TestTitle";
    ScriptValues.RevisionCode = L"{REV-INTERP-TEST}";
    ScriptValues.ProductCode = L"{12345678-0000-0000-0000-000000000000}";
    ForceDirectoriesEx(folder_ + L"support");
    SupportFolder = folder_ + L"support\\";
    TempFolder = folder_;
    // The copy must be taken before the two assignments below, since InterpreterServices gives a
    // reference to the live table. The functions put in capture this, so the table has to be
    // restored before the fixture object goes away.
    savedServices_ = InterpreterServices();
    InterpreterServices().GetEngineCacheFolder = [this](bool) { return folder_ + L"cache\\"; };
    InterpreterServices().RunBootstrap = [this] { ++bootstraps_; };
    saved_ = {{L"Set Variable", FindStatementHandler(L"Set Variable")},
              {L"Display Dialog", FindStatementHandler(L"Display Dialog")},
              {L"Hide Dialog", FindStatementHandler(L"Hide Dialog")}};
    RegisterStatementHandler(L"Set Variable", &TestSetVariable);
    RegisterStatementHandler(L"Display Dialog", &TestDisplayDialog);
    // A null handler, unlike an unknown name, ends the run; the trace table relies on Hide Dialog
    // being such a statement.
    RegisterStatementHandler(L"Hide Dialog", nullptr);
    dialogAnswers.clear();
    nextAnswer = 0;
  }

  void TearDown() override {
    for (const auto& [name, handler] : saved_) RegisterStatementHandler(name, handler);
    InterpreterServices() = savedServices_;
    ModelessDialogHandle = nullptr;
    ExitCode = 0;
    SecondInstanceFlag = false;
    EngineStateFixture::TearDown();
  }

  // Runs the script and gives the labels of the "Comment" and "Display Dialog" statements in
  // the order they ran: a Comment's p1 expanded ("#loops" gives "L" and the loop depth), a
  // dialog's name.
  std::vector<std::wstring> Run(const TTestScript& script, const TContinuationCallback& stop = nullptr) {
    std::vector<std::wstring> trace;
    auto continuation = [&](int next) {
      const int i = next - 1;
      const std::wstring guid(script.Guids[i]);
      // The continuation is called before the statement runs, so the label is read from the
      // script's lists by GUID. A dialog therefore appears in the trace even when its handler is
      // missing.
      const std::wstring p1 = GetStatementParam(script.Lists, guid, 1);
      if (script.Names[i] == L"Comment")
        trace.push_back(p1 == L"#loops" ? L"L" + IntToStr(LoopStack.Count()) : ExpandVariables(p1));
      else if (script.Names[i] == L"Display Dialog")
        trace.push_back(p1);
      // The label is already recorded when stop declines, so the statement at which the run is
      // stopped is still in the trace.
      return stop ? stop(next) : true;
    };
    ExecuteScript(script.Names, script.Guids, script.Flags, script.Media, script.Lists, continuation,
                  SupportFolder + L"setup.msi");
    return trace;
  }

  // Runs the script without a continuation, its "Comment" statements run by `comment`.
  void RunWithComments(const TTestScript& script, TStatementHandler comment) {
    // Handlers are registered for the whole process, so the previous one is put back after the
    // run. The null continuation matters, as the skipped refreshes under test happen only without
    // one.
    const auto saved = FindStatementHandler(L"Comment");
    RegisterStatementHandler(L"Comment", comment);
    ExecuteScript(script.Names, script.Guids, script.Flags, script.Media, script.Lists, nullptr,
                  SupportFolder + L"setup.msi");
    RegisterStatementHandler(L"Comment", saved);
  }

  testfixtures::TTempFolder temp_{L"interp_test"};
  // Initialised from temp_, so it must stay declared after it: members are built in declaration
  // order. Other paths are made by appending names directly, which relies on a trailing backslash.
  const std::wstring folder_ = temp_.Path();
  int bootstraps_ = 0;
  TInterpreterServices savedServices_;
  std::vector<std::pair<std::wstring, TStatementHandler>> saved_;
};

// One script with its expected trace. A line is a statement name and its parameters, split at the
// bars; dialogs holds the wizard answers, and expected is the recorded labels joined by blanks.
struct TraceCase {
  const char* name;
  std::vector<std::wstring> script;
  std::vector<int> dialogs;
  std::wstring expected;
};

// T is 1 for every case: "If|T|0|1" holds, "If|T|0|2" does not.
const std::vector<TraceCase> kTraceCases = {
    {"FalseIfWithoutElseContinuesAfterEnd", {L"If|T|0|2", L"Comment|a", L"End", L"Comment|b"}, {}, L"b"},
    {"FalseIfRunsElse", {L"If|T|0|2", L"Comment|a", L"Else", L"Comment|b", L"End", L"Comment|c"}, {}, L"b c"},
    {"OnlyTheTrueElseIfRuns",
     {L"If|T|0|2", L"Comment|a", L"Else If|T|0|1", L"Comment|b", L"Else", L"Comment|c", L"End", L"Comment|d"},
     {},
     L"b d"},
    {"FirstOfTwoTrueElseIfs",
     {L"If|T|0|2", L"Comment|a", L"Else If|T|0|1", L"Comment|b", L"Else If|T|0|1", L"Comment|c", L"End"},
     {},
     L"b"},
    {"AllFalseRunsElse",
     {L"If|T|0|2", L"Comment|a", L"Else If|T|0|2", L"Comment|b", L"Else", L"Comment|c", L"End"},
     {},
     L"c"},
    {"ChainAfterAnEmptyBlockRunsOneBranch",
     {L"If|T|0|2", L"Comment|a", L"End", L"If|T|0|1", L"Comment|b", L"Else If|T|0|1", L"Comment|c", L"End",
      L"Comment|d"},
     {},
     L"b d"},
    {"NestedElseInsideTakenBranchThenOuterElseIfSkipped",
     {L"If|T|0|1", L"If|T|0|2", L"Comment|a", L"Else", L"Comment|b", L"End", L"Comment|c", L"Else If|T|0|1",
      L"Comment|d", L"End", L"Comment|e"},
     {},
     L"b c e"},
    {"CommentedIfDoesNotCountForNesting",
     {L"If|T|0|2", L"//If|T|0|1", L"Comment|a", L"End", L"Comment|b"}, {}, L"b"},
    {"CommentedAndIgnoredNeverRunCommentedLastStatement",
     {L"Comment|a", L"//Comment|b", L"Ignore", L"Comment|c", L"//Comment|d"}, {}, L"a c"},
    {"UnknownNamesDoNothing", {L"Region|x", L"Comment|a", L"EndRegion"}, {}, L"a"},
    {"WhileFalseAtFirstNeverRunsItsBody",
     {L"Set Variable|I|5", L"While|I|2|2|TRUE", L"Comment|a", L"Wend", L"Comment|b"}, {}, L"b"},
    {"WhileCounts",
     {L"Set Variable|I|0", L"While|I|2|2|TRUE", L"Comment|$I$", L"Set Variable|I|++", L"Wend", L"Comment|end"},
     {},
     L"0 1 2 end"},
    {"WhileWithContinueAndBreak",
     {L"Set Variable|I|0", L"While|T|0|1", L"Set Variable|I|++", L"If|I|0|2", L"Continue", L"End", L"If|I|0|4",
      L"Break", L"End", L"Comment|$I$", L"Wend", L"Comment|end"},
     {},
     L"1 3 end"},
    {"RepeatRunsOnceAndKeepsTheLoopStack",
     {L"Comment|#loops", L"Repeat", L"Comment|#loops", L"Until|T|0|1", L"Comment|#loops"}, {}, L"L0 L1 L0"},
    {"RepeatUntilCounts",
     {L"Set Variable|I|0", L"Repeat", L"Set Variable|I|++", L"Comment|$I$", L"Until|I|0|3", L"Comment|end"},
     {},
     L"1 2 3 end"},
    {"ForEachSkipsEmptyItemsAndDropsItsVariable",
     {L"For Each|I|;|;a;;b;", L"Comment|$I$", L"Next", L"If|I|5||TRUE", L"Comment|undefined", L"End"},
     {},
     L"a b undefined"},
    {"ForEachWithoutSeparatorInTheList", {L"For Each|I|;|abc", L"Comment|$I$", L"Next", L"Comment|end"}, {},
     L"abc end"},
    {"ForEachOverAnEmptyList", {L"For Each|I|;|", L"Comment|$I$", L"Next", L"Comment|end"}, {}, L"end"},
    {"ForEachWithAnEmptySeparatorTakesTheWholeList", {L"For Each|$I$||a;b", L"Comment|$I$", L"Next"}, {}, L"a;b"},
    {"BreakInForEachInsideWhileLeavesOnlyTheForEach",
     {L"Set Variable|N|0", L"While|N|2|1|TRUE", L"Set Variable|N|++", L"For Each|I|,|x,y,z", L"If|I|0|y", L"Break",
      L"End", L"Comment|$I$", L"Next", L"Comment|w$N$", L"Wend", L"Comment|end"},
     {},
     L"x w1 x w2 end"},
    {"ContinueInForEachTakesTheNextItem",
     {L"For Each|I|,|x,y,z", L"If|I|0|y", L"Continue", L"End", L"Comment|$I$", L"Next", L"Comment|end"},
     {},
     L"x z end"},
    {"NestedLoopsMatchTheirOwnClosings",
     {L"For Each|A|,|1,2", L"For Each|B|,|x,y", L"Comment|$A$$B$", L"Next", L"Repeat", L"Comment|r", L"Until|T|0|1",
      L"Next"},
     {},
     L"1x 1y r 2x 2y r"},
    {"GoToLabelNamedLikeANumber", {L"Comment|a", L"GoTo Label|1", L"Comment|skipped", L"Label|1", L"Comment|b"}, {},
     L"a b"},
    {"GoToOutOfATakenBranchLeavesLaterChainsWhole",
     {L"If|T|0|1", L"GoTo Label|inside", L"End", L"If|T|0|2", L"Comment|a", L"Label|inside", L"Comment|b", L"Else",
      L"Comment|x", L"End", L"If|T|0|1", L"Comment|c", L"Else If|T|0|1", L"Comment|d", L"End", L"Comment|e"},
     {},
     L"b c e"},
    {"TerminateInstallEndsTheRun", {L"Comment|a", L"Terminate Install", L"Comment|b"}, {}, L"a"},
    {"RuntimeErrorEndsTheRun", {L"Comment|a", L"Set Variable|FAIL|x", L"Comment|b"}, {}, L"a"},
    {"StatementWithoutHandlerEndsTheRun", {L"Comment|a", L"Hide Dialog", L"Comment|b"}, {}, L"a"},
    {"WizardLoopNextAndBack",
     {L"Wizard Loop", L"Display Dialog|D1", L"Display Dialog|D2", L"Display Dialog|D3", L"End", L"Comment|after"},
     {1, 1, -1, 1, 1},
     L"D1 D2 D3 D2 D3 after"},
    {"WizardLoopCancelLeavesAtOnce",
     {L"Wizard Loop", L"Display Dialog|D1", L"Display Dialog|D2", L"Display Dialog|D3", L"End", L"Comment|after"},
     {1, 0},
     L"D1 D2 after"},
    {"WizardLoopBackOnTheFirstDialogLeavesForwards",
     {L"Wizard Loop", L"Display Dialog|D1", L"Display Dialog|D2", L"End", L"Comment|after"}, {-1}, L"D1 after"},
    {"WizardLoopPassesOverOtherStatements",
     {L"Wizard Loop", L"Display Dialog|D1", L"Comment|x", L"//Display Dialog|DX", L"Display Dialog|D2", L"End",
      L"Comment|after"},
     {1, 1},
     L"D1 D2 after"},
    {"WizardLoopInsideAnIfInsideAWhile",
     {L"Set Variable|N|0", L"While|N|0|0", L"Set Variable|N|++", L"If|T|0|1", L"Wizard Loop", L"Display Dialog|D1",
      L"End", L"End", L"Wend", L"Comment|after"},
     {1},
     L"D1 after"},
    {"WizardLoopEndLeavesTheEnclosingBranchOpen",
     {L"If|T|0|1", L"Wizard Loop", L"Display Dialog|D1", L"End", L"Comment|in", L"Else If|T|0|1", L"Comment|no",
      L"End", L"Comment|after"},
     {1},
     L"D1 in after"},
};

class InterpreterTraceTest : public InterpreterTest, public ::testing::WithParamInterface<TraceCase> {};

// The hardest row is the GoTo out of a taken branch into the middle of a false If: b runs, the
// Else is skipped, and the next chain still chooses its own branch, so c runs and d does not.
TEST_P(InterpreterTraceTest, RunsTheExpectedStatements) {
  const TraceCase& c = GetParam();
  TTestScript script;
  script.Add(L"Set Variable|T|1");
  for (const std::wstring& line : c.script) script.Add(line);
  dialogAnswers = c.dialogs;
  EXPECT_EQ(Join(Run(script)), c.expected);
  // No row sets an exit code, and the rows that end early, by Terminate Install or by a raised
  // error, must leave the 0 from SetUp alone too.
  EXPECT_EQ(ExitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Scripts, InterpreterTraceTest, ::testing::ValuesIn(kTraceCases),
                         [](const ::testing::TestParamInfo<TraceCase>& info) { return info.param.name; });

// A dialog the build cannot show ends the run, silent or not: passing it as Next would report
// pages as walked that nobody saw.
TEST_F(InterpreterTest, DialogWithoutHandlerEndsTheRunAlsoWhenSilent) {
  RegisterStatementHandler(L"Display Dialog", nullptr);
  TTestScript script{L"Wizard Loop", L"Display Dialog|D1", L"Display Dialog|D2", L"End", L"Comment|after"};
  EXPECT_EQ(Join(Run(script)), L"D1");
}

TEST_F(InterpreterTest, TerminateWithExitCode) {
  const std::pair<const wchar_t*, int> cases[] = {{L"abc", 0}, {L"$V$", 5}, {L"17", 17}};
  for (const auto& [parameter, code] : cases) {
    // 99 tells a written 0 from one left over: abc is no number and must itself set 0, while $V$
    // is first expanded to 5.
    ExitCode = 99;
    TTestScript script{L"Set Variable|V|5", std::wstring(L"Terminate with Exit Code|") + parameter,
                       L"Comment|after"};
    EXPECT_TRUE(Run(script).empty()) << parameter;
    EXPECT_EQ(ExitCode, code) << parameter;
  }
}

TEST_F(InterpreterTest, RuntimeErrorKeepsTheExitCode) {
  ExitCode = 7;
  TTestScript script{L"Set Variable|FAIL|x", L"Comment|after"};
  EXPECT_TRUE(Run(script).empty());
  EXPECT_EQ(ExitCode, 7);
}

TEST_F(InterpreterTest, ContinuationThatDeclinesEndsTheRun) {
  TTestScript script{L"Comment|a", L"Comment|b", L"Comment|c"};
  // The callback gets 1 and agrees, then 2 and declines; b is traced because recording precedes
  // the answer, and c is not reached.
  auto trace = Run(script, [](int next) { return next < 2; });
  EXPECT_EQ(Join(trace), L"a b");
}

TEST_F(InterpreterTest, CommandLineArgumentsAreInjectedAndProtectedInSilentRuns) {
  CommandLineOverrides.Add(L"setupdir");
  CommandLineOverrides.Add(L"C");
  CommandLineOverrides.Add(L"X");
  CommandLineOverrides.Add(L"cmd");
  TTestScript script{L"Comment|$SETUPDIR$", L"Set Variable|X|script", L"Comment|$X$"};
  EXPECT_EQ(Join(Run(script)), L"C cmd");
  EXPECT_TRUE(IsVariableDefined(L"SETUPDIR"));

  SilentRun = false;
  // A run that is not silent gets the same arguments but lets the script overwrite them: X ends as
  // "script", while SETUPDIR, which the script leaves alone, is still C.
  EXPECT_EQ(Join(Run(script)), L"C script");
}

TEST_F(InterpreterTest, PrologueDefinesTheRunVariables) {
  ScriptValues.ProductVersion = L"1.2.3";
  ScriptValues.Publisher = L"Maker";
  BuildConstants.Add(L"TARGETDIR");
  BuildConstants.Add(L"C:\\Target\\");
  TTestScript script{L"Comment|a"};
  Run(script);
  EXPECT_EQ(GetVariable(L"TITLE"), L"TestTitle");
  EXPECT_EQ(GetVariable(L"STARTMENU"), L"TestTitle");
  EXPECT_EQ(GetVariable(L"COMPANY"), L"Maker");
  EXPECT_EQ(GetVariable(L"VERSION"), L"1.2.3");
  EXPECT_EQ(GetVariable(L"TARGETDIR"), L"C:\\Target\\");
  EXPECT_EQ(GetVariable(L"SILENT"), L"TRUE");
  EXPECT_EQ(GetVariable(L"MSIFILE"), SupportFolder + L"setup.msi");
  EXPECT_EQ(GetVariable(L"SUPPORTDIR"), SupportFolder);
  EXPECT_EQ(GetVariable(L"NEWLINE"), L"\r\n");
  // GetItem is used to see the stored text itself: SETUPPATH is kept as a reference and not as the
  // folder it stands for.
  EXPECT_EQ(VariableStore().GetItem(L"SETUPPATH"), L"$EXEDIR$");
  EXPECT_EQ(GetVariable(L"ABORT"), L"FALSE");
  EXPECT_EQ(GetVariable(L"ZOVA_thMax"), L"100");
  EXPECT_THAT(GetVariable(L"ALLUSERS"), ::testing::AnyOf(L"TRUE", L"FALSE"));
  const std::wstring exeDir = GetVariable(L"EXEDIR");
  ASSERT_FALSE(exeDir.empty());
  EXPECT_EQ(exeDir.back(), L'\\');
  EXPECT_EQ(GetVariable(L"ENGINECACHE"), folder_ + L"cache\\{REV-INTERP-TEST}\\");
  const std::wstring exe = GetVariable(L"EXEFILE");
  // The link is the cache folder plus the file name of the running program; the text after the
  // last backslash turns C:\x\run.exe into run.exe.
  EXPECT_EQ(GetVariable(L"UNINSTALLLINK"), GetVariable(L"ENGINECACHE") + exe.substr(exe.find_last_of(L'\\') + 1));
  EXPECT_FALSE(GetVariable(L"DATE").empty());
  EXPECT_FALSE(GetVariable(L"TIME").empty());
  EXPECT_EQ(bootstraps_, 1);
}

// With the sources in the installed copy, the cache is where the uninstall entry's program
// lies: quoted as this engine writes it, or bare as other builds did.
TEST_F(InterpreterTest, TheInstalledCopyIsFoundThroughEitherFormOfItsUninstallEntry) {
  ScriptValues.LayoutCode = 3;
  // The process ID gives the uninstall key a name of its own, which keeps apart test runs going on
  // at the same time.
  ScriptValues.ProjectTitle = L"Zov Interpreter Uninstall " + IntToStr(static_cast<int>(GetCurrentProcessId()));
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + ScriptValues.ProjectTitle;
  // The blank in the folder name matters: in the bare form the path must not be taken to end at
  // the first blank.
  const std::wstring program = folder_ + L"Installed Copy\\setup.exe";
  for (const std::wstring& command : {ProgramCommandLine(program, L"REMOVE=TRUE MODIFY=FALSE"), program}) {
    int error = 0;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
      ASSERT_TRUE(WriteRegString(root, key, L"UninstallString", command, L"", error)) << error;
    TTestScript script{L"Comment|a"};
    Run(script);
    EXPECT_EQ(GetVariable(L"UNINSTALLLINK"), program) << WideToUtf8(command);
    EXPECT_EQ(GetVariable(L"ENGINECACHE"), folder_ + L"Installed Copy\\") << WideToUtf8(command);
  }
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    int error = 0;
    DeleteRegKey(root, key, L"", error);
  }
}

// With a patch beside the setup, the run loads the installed instance's state from the cache
// folder its uninstall entry names. An elevated run reads the machine's entry only (the user's
// own may name any folder) and loads only from a folder it may trust.
TEST_F(InterpreterTest, APatchLoadsTheInstalledStateOnlyFromWhereTheRunMayTrustIt) {
  ScriptValues.ProjectTitle = L"Zov Interpreter Patch " + IntToStr(static_cast<int>(GetCurrentProcessId()));
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + ScriptValues.ProjectTitle;
  HANDLE patch = CreateFileW((SupportFolder + L"setup.msp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(patch);
  std::vector<std::wstring> loaded;
  // Records the path and reports failure, so no state is really read. InstalledRevisionCode is
  // still expected to be set below, so it must not depend on the load succeeding.
  InterpreterServices().LoadStateFile = [&loaded](const std::wstring& file) {
    loaded.push_back(file);
    return false;
  };
  const std::wstring cache = folder_ + L"cache\\";
  const std::wstring user = L"{PATCH-USER}", machine = L"{PATCH-MACHINE}", planted = L"{PATCH-PLANTED}";
  {
    // The folders the elevated run may trust are the ones it made itself.
    const testfixtures::TInjectedElevation elevated(true);
    // Both folders are made through the engine's own function while elevation is injected. The
    // injection ends with this block, so that each case below sets its own.
    ASSERT_TRUE(CreateEngineCacheFolder(cache + user));
    ASSERT_TRUE(CreateEngineCacheFolder(cache + machine));
  }
  // A plain CreateDirectoryW skips whatever CreateEngineCacheFolder does under elevation. It makes
  // one level only, so it relies on the calls above having made the cache folder around it.
  ASSERT_TRUE(CreateDirectoryW((cache + planted).c_str(), nullptr));
  struct TCase {
    const char* what;
    bool elevated;
    std::wstring machineRevision;
    std::wstring loadedRevision;  // empty: nothing loaded
  } cases[] = {
      {"a plain run takes the user's entry first", false, machine, user},
      {"an elevated run takes the machine's entry", true, machine, machine},
      {"an elevated run loads nothing from a folder somebody else made", true, planted, L""},
  };
  for (const TCase& c : cases) {
    int error = 0;
    // Both entries are written again for each case. The user's names the same folder throughout
    // and the machine's the one under test, so a load through the wrong entry shows up as a
    // different path.
    ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, key, L"UninstallString",
                               ProgramCommandLine(cache + user + L"\\setup.exe", L""), L"", error));
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, key, L"UninstallString",
                               ProgramCommandLine(cache + c.machineRevision + L"\\setup.exe", L""), L"", error));
    const testfixtures::TInjectedElevation elevation(c.elevated);
    loaded.clear();
    TTestScript script{L"Comment|a"};
    Run(script);
    const std::vector<std::wstring> expected =
        c.loadedRevision.empty() ? std::vector<std::wstring>{}
                                 : std::vector<std::wstring>{cache + c.loadedRevision + L"\\setup.dat"};
    EXPECT_EQ(loaded, expected) << c.what;
    // The revision is the name of the folder the state is loaded from. In the last case it must be
    // empty, so the value set by the case before must not linger.
    EXPECT_EQ(InstalledRevisionCode, c.loadedRevision) << c.what;
  }
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    int error = 0;
    DeleteRegKey(root, key, L"", error);
  }
}

TEST_F(InterpreterTest, OverrideCacheRerunsTheBootstrapOncePerNewFolder) {
  const std::wstring cache = folder_ + L"oc\\sub";
  TTestScript script{L"Set Variable|OVERRIDECACHE|" + cache, L"Comment|$OVERRIDECACHE$",
                     L"Set Variable|OVERRIDECACHE|" + cache, L"Comment|b"};
  // The applied value is the folder with its backslash; the same folder again is no change.
  EXPECT_EQ(Join(Run(script)), cache + L"\\ b");
  // One bootstrap belongs to the start of the run and one to the new folder. The second write
  // lacks the backslash of the applied value but must count as the same folder, otherwise the
  // count would be 3.
  EXPECT_EQ(bootstraps_, 2);
  EXPECT_EQ(LastOverrideCache, cache + L"\\");
  // The folders made only to check the value are gone again.
  EXPECT_FALSE(DirectoryExistsAttr(folder_ + L"oc"));

  // A folder that cannot be made clears the value and leaves the bootstrap alone.
  HANDLE file = CreateFileW((folder_ + L"plain").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(file);
  bootstraps_ = 0;
  // "plain" is a file, so no folder can be made beneath it. The count of 1 is the start of this
  // run alone.
  TTestScript failing{L"Set Variable|OVERRIDECACHE|" + folder_ + L"plain\\sub", L"Comment|a"};
  EXPECT_EQ(Join(Run(failing)), L"a");
  EXPECT_EQ(bootstraps_, 1);
  EXPECT_EQ(GetVariable(L"OVERRIDECACHE"), L"");
}

TEST_F(InterpreterTest, ForceDirectoriesTrackedListsWhatItCreated) {
  std::vector<std::wstring> created;
  ASSERT_TRUE(ForceDirectoriesTracked(folder_ + L"a\\b\\c\\", created));
  // Parents come before children, so undoing the creation has to go from the end of the list. The
  // trailing backslash adds no entry.
  EXPECT_THAT(created, ElementsAre(folder_ + L"a", folder_ + L"a\\b", folder_ + L"a\\b\\c"));
  created.clear();
  EXPECT_TRUE(ForceDirectoriesTracked(folder_ + L"a\\b", created));
  EXPECT_TRUE(created.empty());
  EXPECT_TRUE(ForceDirectoriesTracked(L"C:", created));
}

TEST_F(InterpreterTest, LanguageChangeLoadsTheTranslationLists) {
  auto write = [this](const std::wstring& name, const char* text) {
    WriteFileBytes(SupportFolder + name, text);
  };
  write(L"translations.German", "Hallo\r\nWelt\r\n");
  write(L"translations.Map", "Dialog1\r\nDialog1\r\n");
  write(L"translations.Original", "Hello\r\nWorld\r\n");
  write(L"TestTitle.mtx", "Label1\r\nLabel2\r\n");
  // The language changes in the middle of the run, so the lists must be loaded while the script
  // goes on. TestTitle.mtx is named after the project title from SetUp.
  TTestScript script{L"Comment|a", L"Set Variable|LANGUAGE|German", L"Comment|b"};
  Run(script);
  EXPECT_EQ(CurrentLanguageName, L"German");
  EXPECT_THAT(TranslatedTexts.Items(), ElementsAre(L"Hallo", L"Welt"));
  EXPECT_THAT(TranslationMap.Items(), ElementsAre(L"Dialog1", L"Dialog1"));
  EXPECT_THAT(OriginalTexts.Items(), ElementsAre(L"Hello", L"World"));
  EXPECT_THAT(ProjectMap.Items(), ElementsAre(L"Label1", L"Label2"));

  // A name that would reach outside the support folder loads nothing.
  TranslatedTexts.Clear();
  // The path ends in the name of a file that does exist, and the list was emptied first because it
  // outlives a run. If it stays empty, nothing was read through this name.
  TTestScript outside{L"Set Variable|LANGUAGE|..\\support\\translations.German", L"Comment|b"};
  Run(outside);
  EXPECT_TRUE(TranslatedTexts.Empty());
}

TEST_F(InterpreterTest, DefaultLanguageAtStartWhenItsTranslationIsThere) {
  ScriptValues.DefaultLanguageName = L"German";
  WriteFileBytes(SupportFolder + L"translations.German", "Hallo\r\n");
  WriteFileBytes(SupportFolder + L"translations.French", "Bonjour\r\n");
  WriteFileBytes(SupportFolder + L"shared.translations.German", "");
  WriteFileBytes(SupportFolder + L"TestTitle.mtx", "Label1\r\n");
  TTestScript script{L"Comment|$LANGUAGE$"};
  EXPECT_EQ(Join(Run(script)), L"German");
  EXPECT_THAT(TranslatedTexts.Items(), ElementsAre(L"Hallo"));
}

TEST_F(InterpreterTest, ProgressReachesTheModelessDialogOnlyWhenItChanges) {
  std::vector<std::pair<std::wstring, int>> shown;
  int waits = 0;
  InterpreterServices().ShowProgress = [&](const std::wstring& text, int position, int maximum, int minimum) {
    EXPECT_EQ(maximum, 100);
    EXPECT_EQ(minimum, 0);
    shown.emplace_back(text, position);
  };
  InterpreterServices().WaitStep = [&] { ++waits; };
  // The 5 is set before the dialog is on screen, so it is shown only once D1 is up. Then 10 is
  // shown, the repeated 10 is not, and the new text comes with the position still at 10: three
  // calls and three waits.
  TTestScript script{L"Set Variable|PROGRESS|5", L"Display Dialog|D1|MODELESS", L"Set Variable|PROGRESS|10",
                     L"Set Variable|PROGRESS|10", L"Set Variable|PROGRESSTEXT|abc", L"Comment|end"};
  Run(script);
  EXPECT_THAT(shown, ElementsAre(std::make_pair(std::wstring(L""), 5), std::make_pair(std::wstring(L""), 10),
                                 std::make_pair(std::wstring(L"abc"), 10)));
  EXPECT_EQ(waits, 3);
}

TEST_F(InterpreterTest, PluginStatementsGoToThePluginRunner) {
  std::vector<std::wstring> plugins;
  InterpreterServices().RunPluginStatement = [&](TScriptRun& run) { plugins.push_back(run.CurrentStatementName); };
  // Being listed here is what sends a name to the plugin runner; an unlisted unknown name does
  // nothing, as the trace table shows.
  PluginNames.Add(L"My Plugin");
  TTestScript script{L"My Plugin|x", L"Comment|a"};
  EXPECT_EQ(Join(Run(script)), L"a");
  EXPECT_THAT(plugins, ElementsAre(L"My Plugin"));
  PluginNames.Clear();
}

TEST_F(InterpreterTest, CancelStateIsPublishedAsAbort) {
  TTestScript script{L"Set Variable|ZOVA_IsCancelled|TRUE", L"Comment|$ABORT$"};
  EXPECT_EQ(Join(Run(script)), L"TRUE");
}

// Without a continuation and with statements that only touch the store, the values read
// before each statement must still follow every write, whichever thread made it.
TEST_F(InterpreterTest, ValuesReadBeforeEachStatementFollowWritesFromAnyThread) {
  static std::vector<std::wstring> seen;
  seen.clear();
  const std::wstring log = folder_ + L"run.log";
  TTestScript script{L"Set Variable|LOGGED|" + log, L"Comment|a", L"Comment|b", L"Comment|c",
                     L"Set Variable|SILENT|FALSE", L"Comment|d", L"Comment|e"};
  RunWithComments(script, [](TScriptRun& run) {
    const std::wstring label = run.Param(1);
    seen.push_back(label + L":" + SetupLogPath() + L":" + (SilentRun ? L"silent" : L"shown"));
    if (label == L"a") {
      // The write comes from another thread but is finished when the handler returns, thanks to
      // join. So a sees the log path and b must already see none; SILENT likewise takes effect
      // between c and d.
      std::thread worker([] { SetVariable(L"LOGGED", L"", L"Worker"); });
      worker.join();
    }
  });
  SetSetupLogPath(L"");
  LogFilePath.clear();
  EXPECT_THAT(seen, ElementsAre(L"a:" + log + L":silent", L"b::silent", L"c::silent", L"d::shown", L"e::shown"));
}

// Without a continuation, statements that only touch the store let the main loop skip its
// refresh while nothing it reads changed; a write of a value it maintains still counts.
TEST_F(InterpreterTest, StoreOnlyWritesOfMaintainedValuesAreRedoneBeforeTheNextStatement) {
  static std::vector<std::wstring> seen;
  seen.clear();
  // The script overwrites three values that the engine maintains itself. Each must be back before
  // the following Comment reads it, although the writes touch only the store: ABORT set to "yes"
  // reads as FALSE, and the link reads as it did at the start.
  TTestScript script{L"Comment|UNINSTALLLINK",       L"Set Variable|ABORT|yes", L"Comment|ABORT",
                     L"Set Variable|UNINSTALLLINK|y", L"Comment|UNINSTALLLINK", L"Set Variable|DATE|x",
                     L"Comment|DATE"};
  RunWithComments(script, [](TScriptRun& run) {
    const std::wstring name = run.Param(1);
    seen.push_back(name + L"=" + GetVariable(name));
  });
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1], L"ABORT=FALSE");
  EXPECT_EQ(seen[2], seen[0]);  // the link of the run, not "y"
  EXPECT_NE(seen[0].find(L"{REV-INTERP-TEST}"), std::wstring::npos) << WideToUtf8(seen[0]);
  EXPECT_NE(seen[3], L"DATE=x");
  // "DATE=" has five characters, so a longer text means the date itself is not empty.
  EXPECT_GT(seen[3].size(), 5u);
}

// A statement's parameters are found once per run, and found again once a statement edited
// the parameter lists.
TEST_F(InterpreterTest, ParametersFollowAnEditedParameterList) {
  static std::vector<std::wstring> seen;
  static TPackedStringList* params = nullptr;
  seen.clear();
  TTestScript script{L"Label|top",   L"Comment|a",          L"Comment|edit", L"Set Variable|N|++",
                     L"If|N|0|1",    L"GoTo Label|top",     L"End",          L"Comment|end"};
  // The handler reaches the live list through this pointer. On the first pass "edit" inserts a
  // line at the front and N becomes 1, so the script jumps back to the label. The second pass must
  // find its parameters one position later, and N at 2 lets the script run to its end.
  params = &script.Params;
  RunWithComments(script, [](TScriptRun& run) {
    const std::wstring label = run.Param(1);
    seen.push_back(label);
    // Every group moves one line down.
    if (label == L"edit" && params->IndexOf(L"moved") < 0) params->Insert(0, L"moved");
  });
  EXPECT_THAT(seen, ElementsAre(L"a", L"edit", L"a", L"edit", L"end"));
}

// The build constant turns the single-instance check on. The marker is a file in TempFolder named
// after the revision code, so its path can be put together only after the base SetUp has set both.
class SingleInstanceTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    BuildConstants.Add(L"SINGLEINSTANCE");
    BuildConstants.Add(L"true");
    marker_ = TempFolder + ScriptValues.RevisionCode + L".zov";
  }
  std::wstring marker_;
};

TEST_F(SingleInstanceTest, MarkerLivesAsLongAsTheRun) {
  bool seen = false;
  TTestScript script{L"Comment|a"};
  Run(script, [&](int) {
    seen = FileExistsByAge(marker_);
    return true;
  });
  EXPECT_TRUE(seen);
  EXPECT_FALSE(FileExistsByAge(marker_));
  EXPECT_FALSE(SecondInstanceFlag);
}

TEST_F(SingleInstanceTest, StaleMarkerIsReplaced) {
  // A file left behind with no open handle belongs to no living run, so it must not stop this one,
  // and it has to be gone at the end.
  WriteFileBytes(marker_, "");
  TTestScript script{L"Comment|a"};
  EXPECT_EQ(Join(Run(script)), L"a");
  EXPECT_FALSE(SecondInstanceFlag);
  EXPECT_FALSE(FileExistsByAge(marker_));
}

TEST_F(SingleInstanceTest, MarkerHeldByAnotherRunEndsThisOneAtOnce) {
  // Plays the other run: the file exists as long as this handle is open, and sharing it for
  // reading alone makes another open for writing or deletion fail. The previous test shows that
  // the file's presence by itself does not end a run.
  UniqueHandle held(CreateFileW(marker_.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  ASSERT_TRUE(held);
  TTestScript script{L"Comment|a"};
  EXPECT_TRUE(Run(script).empty());
  EXPECT_TRUE(SecondInstanceFlag);
  EXPECT_TRUE(FileExistsByAge(marker_));
  held.reset();
  EXPECT_FALSE(FileExistsByAge(marker_));
}

TEST(AttachEngineStubTest, PutsTheEngineBeforeTheScript) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring script = std::wstring(temp) + L"attach_" + IntToStr(GetCurrentProcessId()) + L".msi";
  ASSERT_TRUE(WriteFileBytes(script, "SCRIPT-BYTES"));
  ASSERT_TRUE(AttachEngineStub(script));
  std::string joined, original;
  ASSERT_TRUE(ReadFileBytes(script, joined));
  ASSERT_TRUE(ReadFileBytes(script + L".nox", original));
  EXPECT_EQ(original, "SCRIPT-BYTES");
  // The running test program serves as the engine. Its overlay offset is the length of the engine
  // part, so the joined file must have that many bytes plus the 12 of SCRIPT-BYTES, and begin with
  // MZ, the signature of a Windows executable.
  const uint32_t offset = GetOverlayOffset(GetModuleHandleW(nullptr));
  ASSERT_EQ(joined.size(), offset + 12u);
  EXPECT_EQ(joined.substr(0, 2), "MZ");
  EXPECT_EQ(joined.substr(offset), "SCRIPT-BYTES");
  DeleteFileW(script.c_str());
  DeleteFileW((script + L".nox").c_str());
  // A script that is not there gives false.
  EXPECT_FALSE(AttachEngineStub(script));
}

}  // namespace
}  // namespace zov
