/*
 * Tests how build-time statements pass their run-time values to Windows Installer properties, and
 * how the same statements go to the native engine when NATIVE_ENGINE is TRUE. A base fixture swaps
 * process-wide hooks and statement handlers for recording ones and puts them back afterwards, so
 * each test compares plain lists of strings. Command ids are listed first, because the property
 * names are built from the id found for a statement's index. The tests then follow the path
 * outwards: id lookup, one statement's properties, repeated runs, native dispatch with rollback,
 * and finally the marks a whole script run sets before its first statement.
 */
#include "engine/statements/installation/BuildTimeStatements.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/tests/TestScript.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/tests/TempFolderFixture.h"

namespace zov {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A handler that does what every build-time handler does in Windows Installer mode.
void SetPropertiesHandler(TScriptRun& run) { SetBuildTimeProperties(run); }

// Shared base of the tests here. Services, native hooks, handlers and ApplyChangesCompleted live
// outside the fixture, so a change left behind would leak into whichever test runs next.
class BuildTimeStatementTest : public testing::StatementRunFixture {
 protected:
  void SetUp() override {
    StatementRunFixture::SetUp();
    // The copy has to be taken before the next line replaces the hook, otherwise TearDown would
    // put the recording lambda back.
    savedServices_ = InterpreterServices();
    // Records each queued property as one "name=value" string, in call order. The lambda holds
    // this fixture's address, so it must not outlive the test.
    InterpreterServices().QueueInstallerProperty = [this](const std::wstring& name, const std::wstring& value) {
      queued_.push_back(name + L"=" + value);
    };
  }
  void TearDown() override {
    // An entry's handler may be empty, when the name had none before the test; registering it
    // again returns the name to that state.
    for (const auto& [name, handler] : registered_) RegisterStatementHandler(name, handler);
    InterpreterServices() = savedServices_;
    // Tests bind hooks that capture their local variables by reference. Those locals are gone by
    // now, so the hooks are cleared here.
    NativeEngineHooks() = {};
    ApplyChangesCompleted = false;
    StatementRunFixture::TearDown();
  }
  // Statements whose families have not landed get the mechanism alone as their handler.
  void UseMechanismFor(const std::wstring& name) {
    // A handler that already exists is kept, so the property tests exercise the real one wherever
    // there is one.
    if (!FindStatementHandler(name)) Replace(name, &SetPropertiesHandler);
  }
  void Replace(const std::wstring& name, TStatementHandler handler) {
    // The old handler must be looked up before the new one is registered; in the other order the
    // new one would be saved as the original.
    registered_.emplace_back(name, FindStatementHandler(name));
    RegisterStatementHandler(name, handler);
  }
  // The index is a flat list of alternating lines, the id and then the statement's zero-based
  // index as text: ("00000A02", 2) adds "00000A02" and "2". Adding only one of the two would shift
  // the meaning of the lines that follow.
  void ListCommand(const std::wstring& id, int index) {
    CommandHeaderIndex.Add(id);
    CommandHeaderIndex.Add(IntToStr(index));
  }

  std::vector<std::wstring> queued_;
  std::vector<std::pair<std::wstring, TStatementHandler>> registered_;
  TInterpreterServices savedServices_;
};

// The pairs are listed out of statement order, so the lookup has to match the index text and not
// the position. For index 4 it must match the line after "00000A09" and return that id, although
// the next line, an id, also reads "4".
TEST_F(BuildTimeStatementTest, CommandIdLookup) {
  ListCommand(L"00000A01", 0);
  ListCommand(L"00000A02", 2);
  ListCommand(L"00000A09", 4);
  // An id made of digits that equals another statement's index is no index line.
  ListCommand(L"4", 1);
  ListCommand(L"00000A03", 3);
  TPackedStringList names, guids, flags, media, lines;
  // Names matter here because native mode filters by statement name. Positions count from 0, which
  // makes "Install Files" index 2 and "Install Service" index 5, the one left without an id.
  for (const wchar_t* name : {L"Write Registry", L"Create Folder", L"Install Files", L"Delete Files", L"Comment",
                              L"Install Service"}) {
    names.Add(name);
    guids.Add(L"{0}");
  }
  TParameterLists lists{&lines};
  TScriptRun run(names, guids, flags, media, lists, nullptr, L"");

  EXPECT_EQ(GetCommandHeaderId(run, 0, false), L"00000A01");
  EXPECT_EQ(GetCommandHeaderId(run, 1, false), L"4");
  EXPECT_EQ(GetCommandHeaderId(run, 2, false), L"00000A02");
  EXPECT_EQ(GetCommandHeaderId(run, 3, false), L"00000A03");
  EXPECT_EQ(GetCommandHeaderId(run, 4, false), L"00000A09");
  // The last argument chooses what a missing id means: true gives an empty string, false raises
  // the rebuild error checked below.
  EXPECT_EQ(GetCommandHeaderId(run, 5, true), L"");
  try {
    GetCommandHeaderId(run, 5, false);
    ADD_FAILURE() << "no error for a statement without a command id";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), L"Unable to obtain command headers. Please rebuild your project.");
  }

  // Native mode looks up the four install statements only.
  SetVariable(L"NATIVE_ENGINE", L"TRUE", L"");
  EXPECT_EQ(GetCommandHeaderId(run, 0, true), L"");
  EXPECT_EQ(GetCommandHeaderId(run, 2, true), L"00000A02");
  EXPECT_EQ(GetCommandHeaderId(run, 3, true), L"");
  EXPECT_THROW(GetCommandHeaderId(run, 0, false), Exception);
}

// One statement and the properties it must produce. A property number belongs to a fixed slot and
// is not closed up: when only the registry data holds a reference, it is still property 3, with no
// 1 or 2 before it.
struct PropertyCase {
  const char* name;
  std::wstring statement;
  // Given in statement order. In the service case the text pN marks the Nth parameter, counted
  // from 1, and "f" fills the positions that must not turn up in a property.
  std::vector<std::wstring> params;
  std::vector<std::wstring> expected;  // after the activation property
};

class BuildTimePropertyTest : public BuildTimeStatementTest, public ::testing::WithParamInterface<PropertyCase> {};

// Checks the same facts in two shapes: the queue holds "name=value" strings, the saved list holds
// name and value as separate entries. The activation property comes first in both, even where no
// other property follows.
TEST_P(BuildTimePropertyTest, SetsPropertiesInTableOrder) {
  const PropertyCase& c = GetParam();
  UseMechanismFor(c.statement);
  ListCommand(L"0000BEEF", 0);
  // The value ends in a backslash, so "$TARGETDIR$\bin" expands to a doubled one. The expected
  // "C:\Program Files\App\bin" shows that it is collapsed, while the trailing backslash of a plain
  // "$TARGETDIR$" is kept.
  SetVariable(L"TARGETDIR", L"C:\\Program Files\\App\\", L"");
  SetVariable(L"SUB", L"Data", L"");
  Run(c.statement, c.params);
  std::vector<std::wstring> expected{L"A0000BEEF=TRUE"};
  std::vector<std::wstring> saved{L"A0000BEEF", L"TRUE"};
  for (const std::wstring& property : c.expected) {
    expected.push_back(property);
    // Splits at the first equals sign, so a value containing one would stay whole.
    const size_t equals = property.find(L'=');
    saved.push_back(property.substr(0, equals));
    saved.push_back(property.substr(equals + 1));
  }
  EXPECT_THAT(queued_, ElementsAreArray(expected));
  EXPECT_THAT(SavedPropertyList.Items(), ElementsAreArray(saved));
}

// The literal-value rule noted below applies to Write Registry; Edit INI File hands over its
// literal section and key too.
INSTANTIATE_TEST_SUITE_P(
    Statements, BuildTimePropertyTest,
    ::testing::Values(
        // Only values with references are handed over: the others are in the package.
        PropertyCase{"WriteRegistryLiteralAndReference",
                     L"Write Registry",
                     {L"10", L"2|", L"Software\\Vendor", L"Path", L"$TARGETDIR$\\bin", L"TRUE", L"FALSE"},
                     {L"P0000BEEF_3=C:\\Program Files\\App\\bin"}},
        PropertyCase{"WriteRegistryAllLiteral",
                     L"Write Registry",
                     {L"10", L"2|", L"Software\\Vendor", L"Path", L"data", L"TRUE", L"FALSE"},
                     {}},
        PropertyCase{"CreateFolderCollapsesBackslashes",
                     L"Create Folder",
                     {L"$TARGETDIR$\\$SUB$"},
                     {L"P0000BEEF_1=C:\\Program Files\\App\\Data"}},
        PropertyCase{"CopyMoveSkipsTheFileName",
                     L"Copy/Move Local Files",
                     {L"C:\\src", L"*.txt", L"$TARGETDIR$"},
                     {L"P0000BEEF_1=C:\\src", L"P0000BEEF_2=C:\\Program Files\\App\\"}},
        PropertyCase{"EditIniFile",
                     L"Edit INI File",
                     {L"$TARGETDIR$", L"app.ini", L"1", L"Section", L"Key", L"$SUB$"},
                     {L"P0000BEEF_1=C:\\Program Files\\App\\", L"P0000BEEF_2=Section", L"P0000BEEF_3=Key",
                      L"P0000BEEF_4=Data"}},
        // The link's folder, its target, the arguments and the working folder, each before "|".
        PropertyCase{"ShortcutTakesFirstParts",
                     L"Create Shortcut",
                     {L"$TARGETDIR$app.exe|TRUE", L"App", L"C:\\Menu|FALSE", L"Runs the app", L"/x",
                      L"$TARGETDIR$|TRUE", L"icon.ico|FALSE", L"0|", L"1|"},
                     {L"P0000BEEF_1=C:\\Menu", L"P0000BEEF_2=C:\\Program Files\\App\\app.exe", L"P0000BEEF_3=/x",
                      L"P0000BEEF_4=C:\\Program Files\\App\\"}},
        // Property 9 is parameter 6.
        PropertyCase{"InstallServiceOrder",
                     L"Install Service",
                     {L"f", L"p2", L"f", L"p4", L"p5", L"p6", L"f", L"f", L"p9", L"p10", L"f", L"f", L"p13", L"p14",
                      L"p15"},
                     {L"P0000BEEF_1=p2", L"P0000BEEF_2=p4", L"P0000BEEF_3=p5", L"P0000BEEF_4=p9",
                      L"P0000BEEF_5=p10", L"P0000BEEF_6=p13", L"P0000BEEF_7=p14", L"P0000BEEF_8=p15",
                      L"P0000BEEF_9=p6"}},
        PropertyCase{"OdbcDsnActivationOnly", L"Create ODBC DSN", {L"x"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A statement can run more than once, for example in a loop. Both lists grow on each run instead
// of replacing the earlier entry, and each value is expanded when its run happens: N=1 gives f1,
// then N=2 gives f2.
TEST_F(BuildTimeStatementTest, SameStatementTwiceRecordsBothTimes) {
  UseMechanismFor(L"Create Folder");
  ListCommand(L"0000C0DE", 0);
  SetVariable(L"N", L"1", L"");
  Run(L"Create Folder", {L"C:\\f$N$"});
  SetVariable(L"N", L"2", L"");
  Run(L"Create Folder", {L"C:\\f$N$"});
  EXPECT_THAT(queued_, ElementsAre(L"A0000C0DE=TRUE", L"P0000C0DE_1=C:\\f1", L"A0000C0DE=TRUE", L"P0000C0DE_1=C:\\f2"));
  EXPECT_THAT(SavedPropertyList.Items(), ElementsAre(L"A0000C0DE", L"TRUE", L"P0000C0DE_1", L"C:\\f1", L"A0000C0DE",
                                                     L"TRUE", L"P0000C0DE_1", L"C:\\f2"));
}

// Guards against a misspelt name in the build-time table, which would match no built-in statement.
TEST_F(BuildTimeStatementTest, EveryBuildTimeStatementIsABuiltInStatement) {
  for (const TBuildTimeStatement& statement : BuildTimeStatements())
    EXPECT_TRUE(IsBuiltInStatement(statement.Name)) << WideToUtf8(statement.Name);
}

// One native run: the state it starts from, what the two hooks answer, and the exact order of hook
// calls expected.
struct SourceCase {
  const char* name;
  std::wstring statement;
  bool delayed;
  bool sourcePresent;
  // The engine's answer for the statement itself; a rollback call succeeds whatever this says.
  bool engineResult;
  std::wstring rollbackVariable;
  bool applyCompleted;
  // Traced for a failing Create Folder with rollback on: the engine is called with the statement
  // name, returns false, and is called again with "ROLLBACK". The result is still false, since
  // undoing the changes does not turn the failure into success.
  std::vector<std::wstring> calls;
  bool result;
};

class NativeStatementTest : public BuildTimeStatementTest, public ::testing::WithParamInterface<SourceCase> {};

// Both hooks write to one list, so the order between them is checked as well. The source is asked
// for only by an install statement that is not delayed, and a missing source stops it before the
// engine is called.
TEST_P(NativeStatementTest, SourceEngineAndRollback) {
  const SourceCase& c = GetParam();
  std::vector<std::wstring> calls;
  NativeEngineHooks().AcquireNativeSource = [&] {
    calls.push_back(L"source");
    return c.sourcePresent;
  };
  NativeEngineHooks().RunNativeEngine = [&](const std::wstring& mode, TScriptRun&, bool delayed) {
    calls.push_back(mode + (delayed ? L" delayed" : L""));
    return mode == L"ROLLBACK" || c.engineResult;
  };
  SetVariable(L"NATIVE_ENGINE", L"TRUE", L"");
  SetVariable(L"DELAYUNTIL_APPLYCHANGES", c.delayed ? L"TRUE" : L"FALSE", L"");
  SetVariable(L"NATIVE_ROLLBACK", c.rollbackVariable, L"");
  // Once this is set, a failure no longer triggers a rollback, even with NATIVE_ROLLBACK at TRUE.
  ApplyChangesCompleted = c.applyCompleted;
  bool result = false;
  // The lambda captures nothing and a handler returns no value, so a false result is carried out
  // by ending the run and read back below from ended_.
  Replace(c.statement, [](TScriptRun& run) {
    if (!RunNativeStatement(run)) run.EndRun();
  });
  Run(c.statement, {L"x", L"y", L"z"});
  result = !ended_;
  EXPECT_THAT(calls, ElementsAreArray(c.calls));
  EXPECT_EQ(result, c.result);
  EXPECT_TRUE(queued_.empty()) << "native statements queue no properties";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NativeStatementTest,
    ::testing::Values(
        SourceCase{"InstallPerformed", L"Install Files", false, true, true, L"TRUE", false,
                   {L"source", L"Install Files"}, true},
        SourceCase{"InstallWithoutSource", L"Install Files", false, false, true, L"TRUE", false, {L"source"}, false},
        SourceCase{"InstallSpooledNeedsNoSource", L"Install Service", true, false, true, L"TRUE", false,
                   {L"Install Service delayed"}, true},
        SourceCase{"OtherStatementNeedsNoSource", L"Create Folder", false, false, true, L"TRUE", false,
                   {L"Create Folder"}, true},
        SourceCase{"FailureRolledBack", L"Create Folder", false, true, false, L"TRUE", false,
                   {L"Create Folder", L"ROLLBACK"}, false},
        SourceCase{"RollbackSwitchedOff", L"Create Folder", false, true, false, L"FALSE", false, {L"Create Folder"},
                   false},
        SourceCase{"NoRollbackAfterTheRecord", L"Create Folder", false, true, false, L"TRUE", true, {L"Create Folder"},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// No hooks are bound here, so native mode has to raise an error. The "$X$" reference would give a
// property to queue in Windows Installer mode; the empty queue shows that the statement did not
// fall back to that path.
TEST_F(BuildTimeStatementTest, UnboundNativeEngineFailsLoudly) {
  SetVariable(L"NATIVE_ENGINE", L"TRUE", L"");
  ListCommand(L"0000ABCD", 0);
  try {
    Run(L"Write Registry", {L"10", L"2|", L"K", L"V", L"$X$", L"TRUE", L"FALSE"});
    ADD_FAILURE() << "a native statement without the native engine went on";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find(L"Native engine not available in this build"), std::wstring::npos);
  }
  EXPECT_TRUE(queued_.empty());
}

// The prologue switches every package part off before the first statement, in the queue and
// in the saved properties; in native mode only the install statements' parts.
class BuildTimeMarksTest : public BuildTimeStatementTest, public ::testing::WithParamInterface<bool> {};

// Expects a FALSE activation property for each listed id before any statement has had the chance
// to set TRUE.
TEST_P(BuildTimeMarksTest, PrologueMarksEveryPartOff) {
  const bool native = GetParam();
  testfixtures::TTempFolder temp{L"buildtime_marks"};
  SilentRun = true;
  SupportFolder = temp.Path();
  TempFolder = temp.Path();
  ScriptValues.RevisionCode = L"{REV-MARKS}";
  ScriptValues.ProductCode = L"{00000000-1111-2222-3333-444444444444}";
  // Keeps the cache inside the temporary folder, so the run does not depend on or alter a real
  // one.
  InterpreterServices().GetEngineCacheFolder = [&](bool) { return temp.Path() + L"cache\\"; };
  // The mode is set during the run, not before it, so the marks must be decided after the
  // bootstrap hook has been called.
  InterpreterServices().RunBootstrap = [native] { SetVariable(L"NATIVE_ENGINE", native ? L"TRUE" : L"FALSE", L""); };
  // Statement 0 has no id and gets no mark. Statement 3 is commented out but still counts as a
  // position, and its part, 0000000C, must be switched off as well. In native mode only statement
  // 2, the install statement, is marked.
  testing::TTestScript script{L"Comment|first", L"Write Registry|10|2||K|V|D|TRUE|FALSE", L"Install Files|a|b|c",
                              L"//Create Folder|C:\\x"};
  ListCommand(L"0000000A", 1);
  ListCommand(L"0000000B", 2);
  ListCommand(L"0000000C", 3);
  std::vector<std::wstring> queuedAtStart, savedAtStart;
  ExecuteScript(script.Names, script.Guids, script.Flags, script.Media, script.Lists,
                [&](int) {
                  // Copied inside the callback, so the comparison sees the lists as they stood at
                  // that point and not after later work in the run.
                  queuedAtStart = queued_;
                  savedAtStart = SavedPropertyList.Items();
                  return false;
                },
                SupportFolder + L"setup.msi");
  if (native) {
    EXPECT_THAT(queuedAtStart, ElementsAre(L"A0000000B=FALSE"));
    EXPECT_THAT(savedAtStart, ElementsAre(L"A0000000B", L"FALSE"));
  } else {
    EXPECT_THAT(queuedAtStart, ElementsAre(L"A0000000A=FALSE", L"A0000000B=FALSE", L"A0000000C=FALSE"));
    EXPECT_THAT(savedAtStart, ElementsAre(L"A0000000A", L"FALSE", L"A0000000B", L"FALSE", L"A0000000C", L"FALSE"));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, BuildTimeMarksTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Native" : "WindowsInstaller"; });

}  // namespace
}  // namespace zov
