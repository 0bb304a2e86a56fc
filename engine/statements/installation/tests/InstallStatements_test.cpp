/*
 * Runs the install statements in the engine's two modes and compares what each one hands on. In
 * Windows Installer mode a statement queues property assignments and leaves the native engine
 * alone; in native mode it fills a record prefix, may ask for the install source, and then calls
 * the engine. The fixture's fakes record these effects in queued_, prefix_ and calls_, whose order
 * the tests check too. Further tests cover failure with rollback, delayed installs, a missing
 * command id, web media blocks and translated texts.
 */
#include "engine/statements/installation/InstallStatements.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/VariableStore.h"
#include "engine/statements/installation/ApplyStatements.h"
#include "engine/statements/installation/BuildTimeStatements.h"
#include "engine/statements/tests/BuildTimeRunFixture.h"
#include "install/native/NativeRecords.h"
#include "platform/classes/SysUtils.h"

namespace zov {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Parameters 1 to 15 of "Install Service".
std::vector<std::wstring> ServiceParams() {
  // The values are chosen to show the conversions. The path has two backslashes after $T$ and is
  // expected with one, and the tilde in dep1~+grp becomes $NULL$, while the tilde in the service's
  // name stays as it is.
  return {L"-",     L"$T$\\\\bin", L"-",   L"$SVC$", L"Display $T$", L"Describes", L"0",     L"FALSE",
          L"carry", L"dep1~+grp",  L"0",   L"1",     L"acct",        L"$PW$",      L"-arg"};
}

class InstallStatementTest : public testing::BuildTimeRunFixture {
 protected:
  // The apply hooks are saved before a test can replace them. The native source hook is swapped
  // for one that records "source" and succeeds, so the tests can see whether and when a statement
  // asks for it.
  void SetUp() override {
    BuildTimeRunFixture::SetUp();
    savedApplyHooks_ = ApplyStatementHooks();
    NativeEngineHooks().AcquireNativeSource = [this] {
      calls_.push_back(L"source");
      return true;
    };
    SetVariable(L"SVC", L"Svc~One", L"");
  }
  // The hooks go back first because a test may have installed a lambda that refers to its own
  // local variables. The layout code and media list are reset so that the next test starts without
  // web media.
  void TearDown() override {
    ApplyStatementHooks() = savedApplyHooks_;
    ScriptValues.LayoutCode = 0;
    media_.Clear();
    BuildTimeRunFixture::TearDown();
  }
  TApplyStatementHooks savedApplyHooks_;
};

// The properties are the whole expected queue in order, so an extra or misplaced entry fails the
// case as well.
struct InstallerCase {
  const char* name;
  std::wstring statement;
  std::vector<std::wstring> params;
  std::vector<std::wstring> properties;
};

class InstallerModeTest : public InstallStatementTest, public ::testing::WithParamInterface<InstallerCase> {};

TEST_P(InstallerModeTest, SwitchesThePartOnAndPassesTheValues) {
  const InstallerCase& c = GetParam();
  // The password is needed here because this mode passes it on as PCMD7_7; the prefix expected in
  // native mode doesn't contain it.
  SetVariable(L"PW", L"secret", L"");
  Run(c.statement, c.params);
  EXPECT_FALSE(ended_);
  EXPECT_THAT(queued_, ElementsAreArray(c.properties));
  EXPECT_TRUE(calls_.empty()) << "the native engine is not asked in Windows Installer mode";
}

// ACMD7=TRUE comes first, then the values numbered from 1. For the service the numbers don't
// follow the parameters: parameters 2, 4, 5, 9, 10, 13, 14 and 15 become values 1 to 8, and
// parameter 6, the description, comes last as value 9.
INSTANTIATE_TEST_SUITE_P(
    Statements, InstallerModeTest,
    ::testing::Values(
        InstallerCase{"InstallFiles", L"Install Files", {L"a", L"b", L"$T$\\\\app"},
                      {L"ACMD7=TRUE", L"PCMD7_1=C:\\Prog\\app"}},
        InstallerCase{"InstallAssembly", L"Install Assembly", {L"a", L"TRUE", L"$T$"},
                      {L"ACMD7=TRUE", L"PCMD7_1=C:\\Prog"}},
        InstallerCase{"InstallOdbcDriver", L"Install ODBC Driver", {L"Drv", L"b", L"c", L"$T$\\\\odbc"},
                      {L"ACMD7=TRUE", L"PCMD7_1=C:\\Prog\\odbc"}},
        InstallerCase{"InstallService", L"Install Service", ServiceParams(),
                      {L"ACMD7=TRUE", L"PCMD7_1=C:\\Prog\\bin", L"PCMD7_2=Svc~One", L"PCMD7_3=Display C:\\Prog",
                       L"PCMD7_4=carry", L"PCMD7_5=dep1$NULL$+grp", L"PCMD7_6=acct", L"PCMD7_7=secret",
                       L"PCMD7_8=-arg", L"PCMD7_9=Describes"}},
        InstallerCase{"ControlService", L"Control Service", {L"$SVC$", L"$T$\\\\x", L"1"},
                      {L"ACMD7=TRUE", L"PCMD7_1=Svc~One", L"PCMD7_2=C:\\Prog\\x"}},
        InstallerCase{"CreateOdbcDsn", L"Create ODBC DSN", {L"Dsn", L"Drv", L"TRUE", L"A=1"}, {L"ACMD7=TRUE"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct NativeCase {
  const char* name;
  std::wstring statement;
  std::vector<std::wstring> params;
  std::vector<std::wstring> prefix;
  std::vector<std::wstring> calls;
};

class NativeModeTest : public InstallStatementTest, public ::testing::WithParamInterface<NativeCase> {};

// An entry is put into the prefix beforehand, so a statement that sets the prefix must replace the
// old contents and not add to them. The empty queue shows that no installer properties are written
// in this mode.
TEST_P(NativeModeTest, HandsThePrefixToTheNativeEngine) {
  const NativeCase& c = GetParam();
  Native();
  NativeRecordPrefix.Add(L"left over");
  Run(c.statement, c.params);
  EXPECT_FALSE(ended_);
  EXPECT_THAT(calls_, ElementsAreArray(c.calls));
  EXPECT_THAT(prefix_, ElementsAreArray(c.prefix));
  EXPECT_TRUE(queued_.empty());
}

// The four Install statements ask for the source before the engine runs; the other two call the
// engine directly. The service's prefix ends with its dependencies, so the account, password and
// arguments are not part of it.
INSTANTIATE_TEST_SUITE_P(
    Statements, NativeModeTest,
    ::testing::Values(
        NativeCase{"InstallFiles", L"Install Files", {L"a", L"b", L"$T$"}, {L"CMD7"}, {L"source", L"Install Files"}},
        NativeCase{"InstallAssembly", L"Install Assembly", {L"a", L"b", L"$T$"}, {L"CMD7"},
                   {L"source", L"Install Assembly"}},
        NativeCase{"InstallOdbcDriver", L"Install ODBC Driver", {L"a", L"b", L"c", L"$T$"}, {L"CMD7"},
                   {L"source", L"Install ODBC Driver"}},
        NativeCase{"InstallService", L"Install Service", ServiceParams(),
                   {L"CMD7", L"Svc~One", L"Display C:\\Prog", L"Describes", L"carry", L"dep1$NULL$+grp"},
                   {L"source", L"Install Service"}},
        // No command id: the service's name alone.
        NativeCase{"ControlService", L"Control Service", {L"$SVC$", L"x", L"1"}, {L"Svc~One"}, {L"Control Service"}},
        // The prefix is not its to set.
        NativeCase{"CreateOdbcDsn", L"Create ODBC DSN", {L"Dsn"}, {L"left over"}, {L"Create ODBC DSN"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallStatementTest, NativeFailureRollsBackAndEndsTheRun) {
  Native();
  // The fake engine now reports failure. The statement is still recorded first, followed by the
  // rollback, and the run is marked as ended.
  engineResult_ = false;
  Run(L"Control Service", {L"Svc", L"", L"0"});
  EXPECT_TRUE(ended_);
  EXPECT_THAT(calls_, ElementsAre(L"Control Service", L"ROLLBACK"));
}

TEST_F(InstallStatementTest, SpooledInstallNeedsNoSourceYet) {
  // With true passed to Native the call is recorded as delayed, and no "source" comes before it.
  Native(true);
  Run(L"Install Files", {L"a", L"b", L"$T$"});
  EXPECT_THAT(calls_, ElementsAre(L"Install Files delayed"));
}

TEST_F(InstallStatementTest, MissingCommandIdFailsInBothModes) {
  // Without the index the statement has no command id to find. It must throw before it queues a
  // property or calls the engine, so both recordings are checked after the loop.
  CommandHeaderIndex.Clear();
  for (bool native : {false, true}) {
    SetVariable(L"NATIVE_ENGINE", native ? L"TRUE" : L"FALSE", L"");
    EXPECT_THROW(Run(L"Install Files", {L"a", L"b", L"c"}), Exception);
  }
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(queued_.empty());
}

TEST_F(InstallStatementTest, WebMediaLayoutFetchesTheStatementsBlock) {
  // Layout code 2 together with a media entry makes the statement fetch its block before it does
  // anything else.
  ScriptValues.LayoutCode = 2;
  media_.Add(L"BLOCK1\\");
  Native();
  // Web media is not part of this build: the statement fails loudly.
  ApplyStatementHooks().AcquireWebMediaBlock = nullptr;
  EXPECT_THROW(Run(L"Install Files", {L"a", L"b", L"c"}), Exception);
  EXPECT_TRUE(calls_.empty());

  std::vector<std::wstring> fetched;
  // The hook notes the block and then throws, which stands for a download that fails. It keeps a
  // reference to fetched, so it must not be called after this test.
  ApplyStatementHooks().AcquireWebMediaBlock = [&](const std::wstring& block) {
    fetched.push_back(block);
    throw Exception(L"offline");
  };
  SilentRun = true;
  SetVariable(L"ABORTONERROR", L"FALSE", L"");
  Run(L"Install Files", {L"a", L"b", L"c"});
  EXPECT_THAT(fetched, ElementsAre(L"BLOCK1\\"));
  // This flag is what stops later statements from fetching, as the next step shows.
  EXPECT_EQ(GetVariable(L"ABORTEDONERROR"), L"TRUE");
  EXPECT_THAT(calls_, ElementsAre(L"source", L"Install Files")) << "the statement goes on after the failed fetch";

  // Once aborted, the block is not fetched again, and the statement still runs.
  calls_.clear();
  // The recorded calls were cleared, so the list shows this statement alone, while fetched keeps
  // its single entry from before.
  Run(L"Install Service", ServiceParams());
  EXPECT_EQ(fetched.size(), 1u);
  EXPECT_THAT(calls_, ElementsAre(L"source", L"Install Service"));

  // With ABORTONERROR the failed fetch rolls back and ends the run before the statement.
  SetVariable(L"ABORTEDONERROR", L"FALSE", L"");
  // The aborted flag had to go back to FALSE first: with it still TRUE the fetch would be skipped
  // and there would be no failure to react to.
  SetVariable(L"ABORTONERROR", L"TRUE", L"");
  calls_.clear();
  // The list below holds the rollback alone, so neither the source nor Install Assembly was
  // reached.
  NativeEngineHooks().RollbackNativeChanges = [this] { calls_.push_back(L"rollback"); };
  Run(L"Install Assembly", {L"a", L"b", L"c"});
  EXPECT_TRUE(ended_);
  EXPECT_THAT(calls_, ElementsAre(L"rollback"));
}

TEST_F(InstallStatementTest, TranslatedServiceTextsInBothModes) {
  // The lookup uses the text as written in the script, variables included, and the variables of
  // the translation are expanded afterwards: Anzeige $T$ becomes Anzeige C:\Prog.
  TranslateStatementTexts(L"$SVC$", L"Dienst~Eins", L"Display $T$", L"Anzeige $T$");
  Run(L"Install Service", ServiceParams());
  EXPECT_THAT(queued_, ::testing::Contains(L"PCMD7_2=Dienst~Eins"));
  EXPECT_THAT(queued_, ::testing::Contains(L"PCMD7_3=Anzeige C:\\Prog"));
  Native();
  Run(L"Install Service", ServiceParams());
  // Entry 0 is the command id, so the name and display name are at 1 and 2. The size is asserted
  // first because reading past the end would be undefined.
  ASSERT_GE(prefix_.size(), 3u);
  EXPECT_EQ(prefix_[1], L"Dienst~Eins");
  EXPECT_EQ(prefix_[2], L"Anzeige C:\\Prog");
}

}  // namespace
}  // namespace zov
