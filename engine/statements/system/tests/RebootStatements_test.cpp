/*
 * Runs the three restart statements with the shutdown calls replaced by recorders, and reads the
 * resume command they leave in the real Run and RunOnce keys. SetUp derives a value name from the
 * process id, and TearDown deletes that name from both keys under both roots. The function table,
 * CommandLineTail and SfxPathArgument are global, so TearDown puts them back too. The cases for
 * all users write to HKEY_LOCAL_MACHINE and need the rights for it.
 */
#include "engine/statements/system/RebootStatements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "engine/system/Registry.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/classes/SysUtils.h"

namespace zov {
namespace {

// The restart itself would end every program of the Wine session: it is recorded instead.
struct RebootFake {
  static inline std::vector<UINT> requests;
  static inline BOOL accept = TRUE;
  static bool Privilege(const std::wstring&, bool) { return true; }
  // Records the flags before answering, so a refused request is counted like an accepted one.
  static BOOL WINAPI Exit(UINT flags, DWORD) {
    requests.push_back(flags);
    return accept;
  }
};

class RebootStatementsTest : public testing::StatementRunFixture {
 protected:
  void SetUp() override {
    StatementRunFixture::SetUp();
    RebootFake::requests.clear();
    RebootFake::accept = TRUE;
    // The table is a member of the test object, so TearDown must take it out before the object
    // goes.
    SetShutdownFunctions(&table_);
    // A product code of this process alone: tests in other processes write their own values.
    wchar_t code[40];
    swprintf(code, 40, L"{%08lX-1111-2222-3333-444455556666}", static_cast<unsigned long>(GetCurrentProcessId()));
    ScriptValues.ProductCode = code;
    // Eight hex digits after the opening brace: process 4120 gives "00001018".
    valueName_ = ScriptValues.ProductCode.substr(1, 8);
  }
  // Runs after a failed test as well. A value left behind would make Windows start the test
  // program at a later logon. Deleting a value that is not there only sets error, which is
  // ignored.
  void TearDown() override {
    int error = 0;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
      for (const wchar_t* key : {kRunOnce, kRun}) DeleteRegValue(root, key, valueName_, L"", error);
    SetShutdownFunctions(nullptr);
    CommandLineTail.clear();
    SfxPathArgument.clear();
    StatementRunFixture::TearDown();
  }
  std::wstring Value(HKEY root, const wchar_t* key) {
    std::wstring text;
    int error = 0;
    return ReadRegString(root, key, valueName_, error, text) ? text : L"<none>";
  }

  static constexpr const wchar_t* kRunOnce = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\";
  static constexpr const wchar_t* kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\";
  ShutdownFunctions table_{RebootFake::Privilege, RebootFake::Exit};
  std::wstring valueName_;
};

TEST(ResumeCommandTest, NameAndQuotedCommand) {
  // The name is the first eight characters after the brace. A code too short to have them gives an
  // empty name.
  EXPECT_EQ(ResumeValueName(L"{0F4C8B2E-7D61-4A3B-8E9F-5A2D1C7B6E40}"), L"0F4C8B2E");
  EXPECT_EQ(ResumeValueName(L"{0F4C"), L"");
  // The program path is quoted, and the tail follows unchanged after one space. With an empty tail
  // there is no trailing space.
  EXPECT_EQ(ResumeCommand(L"C:\\Program Files\\Setup\\setup.exe", L""), L"\"C:\\Program Files\\Setup\\setup.exe\"");
  EXPECT_EQ(ResumeCommand(L"C:\\Program Files\\Setup\\setup.exe", L"/s \"/l=C:\\a b\\log.txt\""),
            L"\"C:\\Program Files\\Setup\\setup.exe\" /s \"/l=C:\\a b\\log.txt\"");
}

TEST_F(RebootStatementsTest, EachStatementRestartsAndEndsTheRunEvenWhenRefused) {
  // "Reboot Computer" arranges no resume.
  Run(L"Reboot Computer", {});
  EXPECT_EQ(Value(HKEY_CURRENT_USER, kRunOnce), L"<none>");
  EXPECT_EQ(Value(HKEY_CURRENT_USER, kRun), L"<none>");
  for (const wchar_t* statement : {L"Reboot Computer", L"Reboot and Resume", L"Reboot and Login"}) {
    for (const BOOL accept : {TRUE, FALSE}) {
      SCOPED_TRACE(WideToUtf8(statement) + (accept ? " accepted" : " refused"));
      RebootFake::requests.clear();
      RebootFake::accept = accept;
      Run(statement, {});
      // Comparing the whole vector demands exactly one request, with no flag besides EWX_REBOOT.
      EXPECT_EQ(RebootFake::requests, (std::vector<UINT>{EWX_REBOOT}));
      // The run must end after a refusal too, so that no later statement works as if the restart
      // had happened.
      EXPECT_TRUE(ended_);
    }
  }
}

TEST_F(RebootStatementsTest, ResumeValueGoesUnderTheKeyAndRootOfTheStatement) {
  const std::wstring engine = L"\"" + ModuleFilePath(nullptr) + L"\"";
  CommandLineTail = L"/s NAME=\"a b\"";
  struct Case {
    const wchar_t* statement;
    const wchar_t* allUsers;
    HKEY root;
    const wchar_t* key;
  } cases[] = {{L"Reboot and Resume", L"FALSE", HKEY_CURRENT_USER, kRunOnce},
               {L"Reboot and Resume", L"TRUE", HKEY_LOCAL_MACHINE, kRunOnce},
               {L"Reboot and Login", L"FALSE", HKEY_CURRENT_USER, kRun},
               {L"Reboot and Login", L"true", HKEY_LOCAL_MACHINE, kRun}};
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.statement) + " ALLUSERS=" + WideToUtf8(c.allUsers));
    // ALLUSERS chooses the root, and the lower-case "true" shows that case does not matter. The
    // statement chooses the key: RunOnce for resume, Run for login.
    SetVariable(L"ALLUSERS", c.allUsers, L"");
    Run(c.statement, {});
    EXPECT_EQ(Value(c.root, c.key), engine + L" /s NAME=\"a b\"");
    int error = 0;
    // Deleted before the sweep below, which can then expect all four places to be empty.
    DeleteRegValue(c.root, c.key, valueName_, L"", error);
    // Nowhere else.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
      for (const wchar_t* key : {kRunOnce, kRun}) EXPECT_EQ(Value(root, key), L"<none>");
  }
}

TEST_F(RebootStatementsTest, AStartedPackageResumesThroughItsOwnPath) {
  // The package path replaces the path of the running module in the command, and is quoted in the
  // same way.
  SfxPathArgument = L"D:\\Media\\My Setup.exe";
  SetVariable(L"ALLUSERS", L"FALSE", L"");
  Run(L"Reboot and Resume", {});
  EXPECT_EQ(Value(HKEY_CURRENT_USER, kRunOnce), L"\"D:\\Media\\My Setup.exe\"");
}

}  // namespace
}  // namespace zov
