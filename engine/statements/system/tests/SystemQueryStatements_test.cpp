/*
 * Checks system queries twice over: first the plain functions behind them on fixed inputs, then
 * the statements themselves, which store their answer as text in a variable. The Windows version
 * words are tested from a table because the machine running the tests can show only one row of it.
 * The fixture test runs on the real system and compares the stored text with what the same
 * functions return when called directly. Disk space changes from moment to moment, so it is
 * checked only against bounds.
 */
#include "engine/statements/system/SystemQueryStatements.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/VariableStore.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "engine/system/SystemInfo.h"
#include "engine/system/WindowsHelpers.h"
#include "engine/system/Wow64.h"
#include "platform/classes/SysUtils.h"

namespace zov {
namespace {

// ---- Get OS or SP Level ---------------------------------------------------------------------

struct OsCase {
  bool isNT;
  int major, minor, servicePack;
  // The server flag separates systems that share a version number: 5.2 is XP on a workstation and
  // 2003 on a server. The recent flag separates METROR2 from METROR2U1 at 6.3.
  bool server, recent;
  const wchar_t* word;
};

class OsLevelTest : public ::testing::TestWithParam<OsCase> {};

TEST_P(OsLevelTest, Word) {
  const OsCase& c = GetParam();
  EXPECT_EQ(OsLevelWord(c.isNT, c.major, c.minor, c.servicePack, c.server, c.recent), c.word)
      << (c.isNT ? "NT " : "9x ") << c.major << "." << c.minor << " sp" << c.servicePack << (c.server ? " server" : "")
      << (c.recent ? " recent" : "");
}

// A 6.0 server is VISTA without a service pack and 2008 with one, and 6.4 counts as TEN just like
// 10.0. Numbers outside the known ones are not rounded down: 6.5 and 11.0 give UNKNOWN, and so
// does 4.3 without NT although 4.0 is 95.
INSTANTIATE_TEST_SUITE_P(
    Table, OsLevelTest,
    ::testing::Values(OsCase{true, 4, 0, 6, false, false, L"NT4"}, OsCase{true, 4, 0, 0, true, false, L"NT4"},
                      OsCase{true, 5, 0, 4, true, false, L"2000"}, OsCase{true, 5, 1, 3, false, false, L"XP"},
                      OsCase{true, 5, 2, 2, false, false, L"XP"}, OsCase{true, 5, 2, 0, true, false, L"2003"},
                      OsCase{true, 6, 0, 2, false, false, L"VISTA"}, OsCase{true, 6, 0, 0, true, false, L"VISTA"},
                      OsCase{true, 6, 0, 1, true, false, L"2008"}, OsCase{true, 6, 1, 1, false, false, L"SEVEN"},
                      OsCase{true, 6, 1, 0, true, false, L"2008R2"}, OsCase{true, 6, 2, 0, false, true, L"METRO"},
                      OsCase{true, 6, 2, 0, true, false, L"SERVER8"}, OsCase{true, 6, 3, 0, false, false, L"METROR2"},
                      OsCase{true, 6, 3, 0, false, true, L"METROR2U1"}, OsCase{true, 6, 3, 0, true, false, L"SERVER8R2"},
                      OsCase{true, 6, 3, 0, true, true, L"SERVER8R2U1"}, OsCase{true, 6, 4, 0, false, false, L"TEN"},
                      OsCase{true, 10, 0, 0, false, false, L"TEN"}, OsCase{true, 10, 0, 0, true, false, L"SERVERTEN"},
                      OsCase{true, 3, 51, 0, false, false, L"UNKNOWN"}, OsCase{true, 6, 5, 0, false, false, L"UNKNOWN"},
                      OsCase{true, 11, 0, 0, false, false, L"UNKNOWN"}, OsCase{false, 4, 0, 0, false, false, L"95"},
                      OsCase{false, 4, 10, 0, false, false, L"98"}, OsCase{false, 4, 11, 0, false, false, L"98SE"},
                      OsCase{false, 4, 90, 0, false, false, L"ME"}, OsCase{false, 4, 3, 0, false, false, L"UNKNOWN"},
                      OsCase{false, 5, 0, 0, false, false, L"UNKNOWN"}));

// The limit lies between 17030 and 17031. Both dots are required, so 9600.17031 on its own fails
// for want of the second one, and a part with a letter in it, x17031, does not count as a number.
TEST(BuildRevisionTest, NumberBetweenTheFirstTwoDots) {
  EXPECT_TRUE(IsRecentBuildRevisionText(L"9600.17031.amd64fre.winblue_gdr.140221-1952"));
  EXPECT_FALSE(IsRecentBuildRevisionText(L"9600.17030.amd64fre.winblue_gdr.140221-1952"));
  EXPECT_FALSE(IsRecentBuildRevisionText(L"9600.16384.amd64fre.winblue_rtm.130821-1623"));
  EXPECT_FALSE(IsRecentBuildRevisionText(L"9600.x17031.amd64"));
  EXPECT_FALSE(IsRecentBuildRevisionText(L"9600.17031"));
  EXPECT_FALSE(IsRecentBuildRevisionText(L""));
}

// ---- Folder table ---------------------------------------------------------------------------

TEST(FolderLocationTest, TableAndOwnRules) {
  // The flag can switch a row to another CSIDL: index 2 gives 5 without it and 46 with it, while
  // index 28 still gives 28. Minus one means the index has no CSIDL.
  EXPECT_EQ(FolderLocationCsidl(2, false), 5);
  EXPECT_EQ(FolderLocationCsidl(2, true), 46);
  EXPECT_EQ(FolderLocationCsidl(17, true), 25);
  EXPECT_EQ(FolderLocationCsidl(19, true), 62);
  EXPECT_EQ(FolderLocationCsidl(28, true), 28);
  EXPECT_EQ(FolderLocationCsidl(23, false), -1);
  EXPECT_EQ(FolderLocationCsidl(30, false), -1);
  EXPECT_EQ(FolderLocationCsidl(-1, false), -1);

  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  // The answer carries a closing backslash, which GetWindowsDirectoryW leaves off for a normal
  // folder.
  EXPECT_EQ(FolderLocation(25, false), std::wstring(windows) + L"\\");
  EXPECT_EQ(FolderLocation(29, true), L"");
  EXPECT_EQ(FolderLocation(99, true), L"");
  // Index 23 has no CSIDL but still has a folder, so -1 from the table does not imply an empty
  // location.
  EXPECT_EQ(FolderLocation(23, false), SystemFolderForTarget());
  const std::wstring desktop = FolderLocation(17, false);
  // Asserted rather than expected, because back() on an empty string is undefined.
  ASSERT_FALSE(desktop.empty());
  EXPECT_EQ(desktop.back(), L'\\');
}

// ---- The statements -------------------------------------------------------------------------

class SystemQueryStatementTest : public testing::StatementRunFixture {};

TEST_F(SystemQueryStatementTest, SystemQueries) {
  Run(L"Get OS or SP Level", {L"OS", L"TRUE"});
  bool isNT = false;
  int major = 0, minor = 0, sp = 0;
  GetWindowsVersion(isNT, major, minor, sp);
  EXPECT_EQ(GetVariable(L"OS"), OsLevelWord(isNT, major, minor, sp, IsServerWindows(), IsRecentBuildRevision()));
  // Without this the comparison above would also pass if both sides said UNKNOWN on a system the
  // table lacks.
  EXPECT_NE(GetVariable(L"OS"), L"UNKNOWN");
  Run(L"Get OS or SP Level", {L"SP", L"FALSE"});
  EXPECT_EQ(GetVariable(L"SP"), std::to_wstring(sp));

  Run(L"Get Folder Location", {L"F", L"25", L"FALSE"});
  EXPECT_EQ(GetVariable(L"F"), FolderLocation(25, false));
  // The folder index must be a number; a word raises the conversion error instead of storing an
  // empty text.
  EXPECT_THROW(Run(L"Get Folder Location", {L"F", L"windows", L"FALSE"}), EConvertError);

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // TRUE asks for the free bytes and FALSE for the total. The name may be wrapped in dollar signs
  // and its case does not matter, so $Free$ fills FREE.
  Run(L"Check Disk Space", {L"$Free$", temp, L"TRUE"});
  Run(L"Check Disk Space", {L"Total", temp, L"FALSE"});
  const uint64_t free = std::stoull(GetVariable(L"FREE")), total = std::stoull(GetVariable(L"TOTAL"));
  EXPECT_GT(free, 0u);
  EXPECT_GE(total, free);
  // A path that cannot be queried stores 0 over the total from the earlier run. The test relies on
  // the machine having no such folder on Q.
  Run(L"Check Disk Space", {L"Total", L"Q:\\no\\such\\drive\\", L"FALSE"});
  EXPECT_EQ(GetVariable(L"TOTAL"), L"0");
}

}  // namespace
}  // namespace zov
