/*
 * Checks how the scheduling, system restore and Media Center statements turn their text parameters
 * into system values, and what they leave behind. The scheduling helpers and the restore point
 * types are pure functions and are tested from fixed inputs. The restore tests put a recording
 * fake in place of the system's two entry points, so no real restore point is made. The Media
 * Center tests write real keys under HKEY_LOCAL_MACHINE, so they need the rights to do so, and
 * their fixture deletes the keys afterwards in both registry views.
 */
#include "engine/statements/system/SystemRegistrationStatements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/VariableStore.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "engine/system/Registry.h"
#include "engine/system/Wow64.h"
#include "install/registration/SystemRestore.h"
#include "platform/classes/SysUtils.h"

namespace zov {
namespace {

// Start outranks logon, and logon outranks the schedule: the row with both set to TRUE gives the
// system start trigger. A scheduled row is weekly when the text names a day, in whatever case, and
// daily otherwise. A time that cannot be read becomes midnight. The logon row keeps its time,
// 13:00, but drops the day.
TEST(ScheduleTaskTriggerTest, TheParametersChooseOneTrigger) {
  const struct {
    const wchar_t *start, *logon, *scheduled, *day, *time;
    TASK_TRIGGER_TYPE type;
    WORD days, hour, minute;
  } cases[] = {
      // Nothing chosen: once, today at midnight, whatever the time says.
      {L"", L"", L"FALSE", L"monday", L"3:30 PM", TASK_TIME_TRIGGER_ONCE, 0, 0, 0},
      {L"", L"", L"TRUE", L"Monday", L"3:30 PM", TASK_TIME_TRIGGER_WEEKLY, TASK_MONDAY, 15, 30},
      // The first day of the week's order wins, not the first in the text.
      {L"", L"", L"TRUE", L"Friday and Monday", L"9:05 AM", TASK_TIME_TRIGGER_WEEKLY, TASK_MONDAY, 9, 5},
      {L"", L"", L"TRUE", L"SUNDAY", L"", TASK_TIME_TRIGGER_WEEKLY, TASK_SUNDAY, 0, 0},
      {L"", L"", L"TRUE", L"every day", L"12:00 AM", TASK_TIME_TRIGGER_DAILY, 0, 0, 0},
      {L"", L"", L"TRUE", L"", L"not a time", TASK_TIME_TRIGGER_DAILY, 0, 0, 0},
      {L"", L"TRUE", L"TRUE", L"monday", L"1:00 PM", TASK_EVENT_TRIGGER_AT_LOGON, 0, 13, 0},
      {L"TRUE", L"TRUE", L"FALSE", L"", L"", TASK_EVENT_TRIGGER_AT_SYSTEMSTART, 0, 0, 0},
      // Compared exactly.
      {L"true", L"True", L"true", L"monday", L"", TASK_TIME_TRIGGER_ONCE, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Joins the five parameters so that a failure names its row, as the four checks below would
    // otherwise look alike.
    SCOPED_TRACE(WideToUtf8(std::wstring(c.start) + L"|" + c.logon + L"|" + c.scheduled + L"|" + c.day + L"|" + c.time));
    const TScheduleTrigger t = ScheduleTaskTrigger(c.start, c.logon, c.scheduled, c.day, c.time);
    EXPECT_EQ(t.Type, c.type);
    EXPECT_EQ(t.DayBits, c.days);
    EXPECT_EQ(t.Hour, c.hour);
    EXPECT_EQ(t.Minute, c.minute);
  }
}

// Parameter 9 holds two parts split by a bar. TRUE in the first gives tfInteractive, while the
// second works the other way round: tfRunOnlyIfLoggedOn is set unless that part is FALSE, so a
// missing or empty part sets it too. Parameter 8 adds the internet flag. Lower-case true counts as
// not set, which is why the fourth row has one flag only.
TEST(ScheduleTaskFlagsTest, TheFlagsReplaceTheTasksOwn) {
  using F = TTaskFlag;
  const struct {
    const wchar_t *parameter9, *parameter8;
    TTaskFlags flags;
  } cases[] = {
      {L"FALSE|FALSE", L"FALSE", TTaskFlags{}},
      {L"TRUE", L"", TTaskFlags{F::tfInteractive, F::tfRunOnlyIfLoggedOn}},
      {L"FALSE|", L"TRUE", TTaskFlags{F::tfRunOnlyIfLoggedOn, F::tfRunIfConnectedToInternet}},
      {L"true|TRUE", L"true", TTaskFlags{F::tfRunOnlyIfLoggedOn}},
      {L"TRUE|FALSE", L"TRUE", TTaskFlags{F::tfInteractive, F::tfRunIfConnectedToInternet}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScheduleTaskFlags(c.parameter9, c.parameter8), c.flags) << WideToUtf8(c.parameter9);
}

// The 24-hour form is accepted when no AM or PM follows, so 15:45 passes and 13:00 PM does not.
// Minutes may be left out, and seconds are read but dropped: 11:59:59 PM gives 23 and 59.
TEST(ParseUsTimeTest, UsEnglishTimes) {
  const struct {
    const wchar_t* text;
    bool ok;
    WORD hour, minute;
  } cases[] = {{L"12:00 AM", true, 0, 0},  {L"12:30 PM", true, 12, 30}, {L"3:05 pm", true, 15, 5},
               {L"15:45", true, 15, 45},   {L"7", true, 7, 0},          {L"11:59:59 PM", true, 23, 59},
               {L"13:00 PM", false, 0, 0}, {L"24:00", false, 0, 0},     {L"", false, 0, 0},
               {L"noon", false, 0, 0},     {L"3:75", false, 0, 0}};
  for (const auto& c : cases) {
    // No valid time contains 99, so a success that forgot to write its outputs would show. After a
    // failure the outputs are not checked, and callers should not count on them.
    WORD hour = 99, minute = 99;
    EXPECT_EQ(ParseUsTime(c.text, hour, minute), c.ok) << WideToUtf8(c.text);
    if (c.ok) {
      EXPECT_EQ(hour, c.hour) << WideToUtf8(c.text);
      EXPECT_EQ(minute, c.minute) << WideToUtf8(c.text);
    }
  }
}

// With the flag false even the local computer's own name gets the prefix. With it true a name
// equal to the local one stays bare, and case is ignored in that comparison: zovpc matches ZOVPC
// and comes back as it was given.
TEST(SchedulerTargetNameTest, TheDoubleBackslashIsAddedOnce) {
  EXPECT_EQ(SchedulerTargetName(L"ZOVPC", false, L"ZOVPC"), L"\\\\ZOVPC");
  EXPECT_EQ(SchedulerTargetName(L"\\\\ZOVPC", false, L"ZOVPC"), L"\\\\ZOVPC");
  EXPECT_EQ(SchedulerTargetName(L"zovpc", true, L"ZOVPC"), L"zovpc");
  EXPECT_EQ(SchedulerTargetName(L"OTHER", true, L"ZOVPC"), L"\\\\OTHER");
  // A deletion's reported name that already has the prefix keeps it, never gets a second one.
  EXPECT_EQ(SchedulerTargetName(L"\\\\ZOVPC", true, L"ZOVPC"), L"\\\\ZOVPC");
}

// The statement's numbers are not the system's, so they must be mapped before the call: 2 becomes
// 1, for example. A number without a mapping, such as 7, falls back to type 0.
TEST(RestorePointTypeTest, TheStatementsNumbersAndTheSystemsTypes) {
  EXPECT_EQ(RestorePointTypeOf(0), 0u);
  EXPECT_EQ(RestorePointTypeOf(1), 12u);
  EXPECT_EQ(RestorePointTypeOf(2), 1u);
  EXPECT_EQ(RestorePointTypeOf(3), 10u);
  EXPECT_EQ(RestorePointTypeOf(7), 0u);
}

// The system restore client as the statement reaches it.
struct StatementRestoreClient {
  // The state is static because the entry points are plain function pointers, which cannot carry
  // an object. It therefore survives from one test to the next until SetUp clears it.
  static inline std::vector<RESTOREPOINTINFOA> calls;
  static inline std::vector<DWORD> removed;
  static inline BOOL answer = TRUE;
  static inline DWORD status = 0;
  static BOOL WINAPI Set(PRESTOREPOINTINFOA info, PSTATEMGRSTATUS out) {
    // Copies the structure, since the pointer need not stay valid once the call has returned.
    calls.push_back(*info);
    out->nStatus = status;
    // 77 is the number the tests look for afterwards; a refused call hands back 0.
    out->llSequenceNumber = answer ? 77 : 0;
    return answer;
  }
  static DWORD WINAPI Remove(DWORD number) {
    removed.push_back(number);
    return 0;
  }
};

class SystemRestoreStatementTest : public testing::StatementRunFixture {
 protected:
  // Resets the fake before installing it, so each test starts with no recorded calls and a system
  // that agrees.
  void SetUp() override {
    StatementRunFixture::SetUp();
    StatementRestoreClient::calls.clear();
    StatementRestoreClient::removed.clear();
    StatementRestoreClient::answer = TRUE;
    StatementRestoreClient::status = 0;
    SetRestorePointEntries(&StatementRestoreClient::Set, &StatementRestoreClient::Remove);
  }
  void TearDown() override {
    // Binds the entries again, as the fakes, or the null pointers one test installs, would
    // otherwise stay in place for the rest of the process.
    BindRestorePointLibrary();
    StatementRunFixture::TearDown();
  }
};

TEST_F(SystemRestoreStatementTest, BeginStoresTheSequenceNumberOrTheStatusWord) {
  SetVariable(L"APP", L"Shop", L"test");
  // The description is expanded before it is passed on, and the last parameter is the statement's
  // type number, so 2 arrives at the system as 1.
  Run(L"System Restore", {L"TRUE", L"", L"POINT", L"Installing $APP$", L"2"});
  EXPECT_EQ(GetVariable(L"POINT"), L"77");
  ASSERT_EQ(StatementRestoreClient::calls.size(), 1u);
  EXPECT_STREQ(StatementRestoreClient::calls[0].szDescription, "Installing Shop");
  EXPECT_EQ(StatementRestoreClient::calls[0].dwRestorePtType, 1u);

  // When the system refuses, the variable receives a word in place of a number: status 1058 gives
  // DISABLED, and 0 gives UNKNOWN.
  StatementRestoreClient::answer = FALSE;
  for (const auto& [status, word] : {std::pair<DWORD, const wchar_t*>{1058, L"DISABLED"}, {0, L"UNKNOWN"}}) {
    StatementRestoreClient::status = status;
    Run(L"System Restore", {L"TRUE", L"", L"POINT", L"x", L"0"});
    EXPECT_EQ(GetVariable(L"POINT"), word) << status;
  }
  // Null entries stand for a system without the restore library, which has its own word.
  SetRestorePointEntries(nullptr, nullptr);
  Run(L"System Restore", {L"TRUE", L"", L"POINT", L"x", L"0"});
  EXPECT_EQ(GetVariable(L"POINT"), L"UNINSTALLED");
}

// Closing reports the same sequence number that the begin stored, and the last parameter decides
// whether the point is removed as well.
TEST_F(SystemRestoreStatementTest, EndClosesAndRemovesOnlyANumberedPoint) {
  SetVariable(L"POINT", L"77", L"test");
  Run(L"System Restore", {L"FALSE", L"", L"", L"", L"", L"$POINT$", L"TRUE"});
  ASSERT_EQ(StatementRestoreClient::calls.size(), 1u);
  EXPECT_EQ(StatementRestoreClient::calls[0].dwEventType, 103u);
  EXPECT_EQ(StatementRestoreClient::calls[0].llSequenceNumber, 77);
  EXPECT_EQ(StatementRestoreClient::removed, std::vector<DWORD>{77});
  // With FALSE the point is closed, making a second call, but the list of removals stays at one.
  Run(L"System Restore", {L"FALSE", L"", L"", L"", L"", L"77", L"FALSE"});
  EXPECT_EQ(StatementRestoreClient::calls.size(), 2u);
  EXPECT_EQ(StatementRestoreClient::removed.size(), 1u);
  // A begin that failed leaves a word in the variable. Passing that word on must not reach the
  // system, so the count stays at two.
  Run(L"System Restore", {L"FALSE", L"", L"", L"", L"", L"DISABLED", L"TRUE"});
  EXPECT_EQ(StatementRestoreClient::calls.size(), 2u);
}

class MediaCenterStatementTest : public testing::StatementRunFixture {
 protected:
  // The keys are machine-wide and would outlive a test that stops halfway. Deletion errors are
  // ignored because a test that passed has already removed its keys.
  void TearDown() override {
    int error = 0;
    for (const wchar_t* bitness : {L"x64", L"Win32"}) {
      TargetBitness = bitness;
      // Built anew in each pass, after TargetBitness is set, and kept alive over both deletions so
      // that they act in that view. The loop ends on Win32, which undoes the x64 set by a test.
      const TTargetRegistryView view;
      DeleteRegKey(HKEY_LOCAL_MACHINE, MediaCenterStartMenuKey(id_), L"", error);
      DeleteRegKey(HKEY_LOCAL_MACHINE, MediaCenterApplicationKey(id_), L"", error);
    }
    StatementRunFixture::TearDown();
  }
  std::wstring Text(const std::wstring& key, const wchar_t* value) {
    std::wstring text;
    int error = 0;
    // The marker tells a value that is missing from one that is present but empty.
    return ReadRegString(HKEY_LOCAL_MACHINE, key, value, error, text) ? text : L"<none>";
  }
  // The process id keeps test runs going on at the same time from sharing keys.
  std::wstring id_ = L"{ZovUnit" + UIntToStr(GetCurrentProcessId()) + L"}";
};

TEST_F(MediaCenterStatementTest, CreateWritesBothKeysAndDeleteRemovesThem) {
  SetVariable(L"APPDIR", L"C:\\Shop\\", L"test");
  // APPDIR ends in a backslash and the parameter adds another; the Run value checked below must
  // hold only one.
  Run(L"Create Media Center", {L"$APPDIR$\\shop.exe", L"", L"", id_, L"Shop"});
  EXPECT_EQ(Text(MediaCenterApplicationKey(id_), L"Title"), L"Shop");
  const std::wstring key = MediaCenterStartMenuKey(id_);
  EXPECT_EQ(Text(key, L"AppId"), id_);
  EXPECT_EQ(Text(key, L"Title"), L"Shop");
  EXPECT_EQ(Text(key, L"Run"), L"C:\\Shop\\shop.exe");
  // Empty parameters leave their values out altogether instead of writing empty texts.
  EXPECT_EQ(Text(key, L"Context"), L"<none>");
  EXPECT_EQ(Text(key, L"ImageUrl"), L"<none>");
  DWORD stamp = 0;
  int error = 0;
  ASSERT_TRUE(ReadRegDWord(HKEY_LOCAL_MACHINE, key, L"TimeStamp", error, stamp));
  // The stamp is a fixed number, not the time of the run.
  EXPECT_EQ(stamp, 141509460u);

  // Creating again with the same id updates the existing key, which now gains the two values
  // missing before.
  Run(L"Create Media Center", {L"C:\\Shop\\shop.exe", L"play", L"C:\\Shop\\shop.png", id_, L"Shop"});
  EXPECT_EQ(Text(key, L"Context"), L"play");
  EXPECT_EQ(Text(key, L"ImageUrl"), L"C:\\Shop\\shop.png");

  Run(L"Delete Media Center", {id_});
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, key, L""));
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, MediaCenterApplicationKey(id_), L""));
  // Nothing left to delete is no failure.
  Run(L"Delete Media Center", {id_});
}

TEST_F(MediaCenterStatementTest, TheKeysOfA64BitTargetAreDeletedInItsOwnView) {
  TargetBitness = L"x64";
  Run(L"Create Media Center", {L"C:\\Shop\\shop.exe", L"", L"", id_, L"Shop"});
  const std::wstring key = MediaCenterStartMenuKey(id_);
  // Both views are named outright, so the result does not depend on the bitness of the test
  // program. The empty text from the 32-bit view shows that the key was written to one view only.
  EXPECT_EQ(ReadRegTextInView(HKEY_LOCAL_MACHINE, key, L"Title", KEY_WOW64_64KEY), L"Shop");
  EXPECT_EQ(ReadRegTextInView(HKEY_LOCAL_MACHINE, key, L"Title", KEY_WOW64_32KEY), L"");
  Run(L"Delete Media Center", {id_});
  // Deleting in the wrong view would find nothing and report no failure, so the 64-bit view has to
  // be read again to prove the removal.
  EXPECT_EQ(ReadRegTextInView(HKEY_LOCAL_MACHINE, key, L"Title", KEY_WOW64_64KEY), L"");
  EXPECT_EQ(ReadRegTextInView(HKEY_LOCAL_MACHINE, MediaCenterApplicationKey(id_), L"Title", KEY_WOW64_64KEY), L"");
}

}  // namespace
}  // namespace zov
