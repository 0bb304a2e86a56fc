/*
 * Checks the native worker and the engine call around it. RunNativeEngine either spools a
 * statement as a group of four lines and adds its weight, or starts a worker for it and waits; a
 * DELAYEDINSTALL worker later walks the spool list. Most tests run Execute directly on their own
 * thread, while the cancel and failure tests put a scripted worker in through NativeThreadFactory.
 * Spool list, weight, result code and progress variables are global, so the fixture resets them on
 * both sides of a test. The last part covers pinning through a fake shell.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "engine/core/tests/ElevationFixture.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/interpreter/Bootstrap.h"
#include "engine/system/Wow64.h"
#include "install/native/NativeActionLog.h"
#include "install/native/NativeEngine.h"
#include "install/native/NativeRecords.h"
#include "install/shell/tests/FakeControlPanelFixture.h"
#include "install/shell/tests/FakeShortcutShellFixture.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/forms/tests/SystemFactsFixture.h"
#include "platform/threads/Thread.h"
#include "platform/threads/tests/ConditionWaitFixture.h"

namespace zov {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const wchar_t* kThreadGuid = L"{99999999-2222-3333-4444-555555555555}";

// Execute on the test's own thread.
class TExposedThread : public TNativeThread {
 public:
  using TNativeThread::Execute;
};

// Records what the watchdog service is asked.
struct TWatchdogRecorder : IWatchdogService {
  // Calls are kept as text such as "arm spoolTimer", so a test can look for one with a plain
  // matcher. No timer is started.
  void Arm(TWatchdogTimer timer, TThread&) override { calls.push_back(std::wstring(L"arm ") + WatchdogTimerName(timer)); }
  void Disarm(TWatchdogTimer timer) override { calls.push_back(std::wstring(L"disarm ") + WatchdogTimerName(timer)); }
  std::vector<std::wstring> calls;
};

// Resets the engine's global native state and offers helpers that fill a one-statement script or
// the spool list by hand.
class NativeEngineTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    testfixtures::EngineStateFixture::SetUp();
    ResetNative();
    // A silent run asks nobody, so a failing action cannot stop the tests at a message box. Tests
    // that need an interactive wait switch it off themselves.
    SilentRun = true;
    SetWatchdogService(&watchdogs_);
  }
  void TearDown() override {
    // The service is registered by the address of a member, so it must be taken out before the
    // fixture object goes.
    SetWatchdogService(nullptr);
    ResetNative();
    // Some tests set another bitness, and spooled groups carry the value in force when they are
    // added.
    TargetBitness = L"Win32";
    testfixtures::EngineStateFixture::TearDown();
  }
  // Runs before and after a test. Dropping the factory matters most: those set by tests may refer
  // to local variables of a test body that has already returned.
  static void ResetNative() {
    NativeSpoolList.Clear();
    NativeTotalWeight = 0;
    NativeResultCode = 0;
    NativeErrorText.clear();
    NativeRecordPrefix.Clear();
    NativeThreadFactory = nullptr;
    ScriptValues.TotalSize = 0;
  }
  // One statement with these parameters, as statement 1 of the script.
  void Script(const std::vector<std::wstring>& params) {
    guids_.Clear();
    lines_.Clear();
    guids_.Add(kThreadGuid);
    lines_.Add(kThreadGuid);
    for (const std::wstring& p : params) lines_.Add(p);
  }
  // Spools statement 1 in place of running it, which is what the true argument asks for. The
  // script is replaced first, but groups already spooled stay.
  bool Spool(const std::wstring& statement, const std::vector<std::wstring>& params) {
    Script(params);
    return RunNativeEngine(statement, &lists_, &guids_, true, 1);
  }
  // Writes a group as spooling does: name, the text "1", record and bitness. A group is therefore
  // four lines, which is how the counts 4, 8 and 12 in the tests come about.
  void AddGroup(const std::wstring& name, const std::wstring& record, const std::wstring& bitness) {
    for (const std::wstring& line : {name, std::wstring(L"1"), record, bitness}) NativeSpoolList.Add(line);
  }

  TPackedStringList guids_, lines_;
  TParameterLists lists_{&lines_};
  TWatchdogRecorder watchdogs_;
};

struct WeightCase {
  const char* name;
  std::wstring statement;
  uint64_t weight;
};

class SpoolWeightTest : public NativeEngineTest, public ::testing::WithParamInterface<WeightCase> {};

// The total starts at 7 to show that the weight is added and does not replace it, so 512 gives
// 519. The earlier error text must be gone afterwards. Fifteen numbered parameters are enough for
// any of the kinds listed.
TEST_P(SpoolWeightTest, SpoolingAddsTheGroupAndTheWeight) {
  const WeightCase& c = GetParam();
  NativeTotalWeight = 7;
  NativeErrorText = L"earlier";
  TargetBitness = L"x64";
  ASSERT_TRUE(Spool(c.statement, {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9", L"10", L"11", L"12", L"13", L"14", L"15"}));
  EXPECT_EQ(NativeTotalWeight, 7 + c.weight);
  ASSERT_EQ(NativeSpoolList.Count(), 4);
  EXPECT_EQ(NativeSpoolList[0], c.statement);
  EXPECT_EQ(NativeSpoolList[1], L"1");
  // Built a second time from the same script, so the test follows the record format without
  // repeating it.
  EXPECT_EQ(NativeSpoolList[2], BuildNativeRecord(c.statement, lists_, guids_, 1));
  // The group keeps the bitness in force at spooling time, since the walk may run when another one
  // is set.
  EXPECT_EQ(NativeSpoolList[3], L"x64");
  EXPECT_EQ(NativeErrorText, L"");
}

INSTANTIATE_TEST_SUITE_P(
    Statements, SpoolWeightTest,
    ::testing::Values(WeightCase{"WriteRegistry", L"Write Registry", 512},
                      WeightCase{"ControlService", L"Control Service", 2097152},
                      WeightCase{"CreateShortcut", L"Create Shortcut", 10240},
                      WeightCase{"CreateFileType", L"Create File Type", 5120},
                      WeightCase{"CreateFolder", L"Create Folder", 1024},
                      WeightCase{"DeleteFiles", L"Delete Files", 102400},
                      WeightCase{"SetEnvironment", L"Set Environment", 1024},
                      WeightCase{"EditIniFile", L"Edit INI File", 10240},
                      WeightCase{"CreateOdbcDsn", L"Create ODBC DSN", 5120},
                      WeightCase{"InstallFiles", L"Install Files", 0},
                      WeightCase{"InstallAssembly", L"Install Assembly", 0},
                      WeightCase{"InstallService", L"Install Service", 0},
                      WeightCase{"InstallOdbcDriver", L"Install ODBC Driver", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NativeEngineTest, CopyMoveWeighsTheMatchingFilesAtSpoolingTime) {
  testfixtures::TTempFolder temp{L"native_spool"};
  ASSERT_TRUE(ForceDirectoriesEx(temp.Path() + L"sub"));
  WriteFileBytes(temp.Path() + L"a.txt", std::string(10, 'a'));
  WriteFileBytes(temp.Path() + L"b.txt", std::string(20, 'b'));
  WriteFileBytes(temp.Path() + L"c.dat", std::string(5, 'c'));
  WriteFileBytes(temp.Path() + L"sub\\d.txt", std::string(7, 'd'));
  // The folder is passed as a variable, so the weight is only right if the variable is replaced
  // before the files are counted.
  SetVariable(L"SRC", temp.Path(), L"");
  ASSERT_TRUE(Spool(L"Copy/Move Local Files", {L"$SRC$", L"*.txt", L"C:\\t", L"", L"TRUE", L"x|FALSE"}));
  EXPECT_EQ(NativeTotalWeight, 30u);
  ASSERT_TRUE(Spool(L"Copy/Move Local Files", {L"$SRC$", L"*.txt", L"C:\\t", L"", L"TRUE", L"x|TRUE"}));
  EXPECT_EQ(NativeTotalWeight, 30u + 37u);
  // Files that come later do not count: the weight is taken when the statement is spooled.
  WriteFileBytes(temp.Path() + L"e.txt", std::string(100, 'e'));
  EXPECT_EQ(NativeTotalWeight, 67u);
  EXPECT_EQ(NativeSpoolList.Count(), 8);
}

// before and after are the stored running sum, position is what the progress bar gets. They differ
// in a rollback, where the bar runs backwards.
struct ProgressCase {
  const char* name;
  std::wstring mode;
  std::wstring before;
  int64_t weight;
  std::wstring after;
  std::wstring position;
};

class AddProgressTest : public NativeEngineTest, public ::testing::WithParamInterface<ProgressCase> {};

// In a rollback the position is the total less the sum: 1000 - 150 = 850. A stored value that is
// no number counts as 0, so "x" plus 40 gives 40. The case with 8589934592, which is 2 to the
// power of 33, needs 64-bit sums and also shows that the position is not cut off at the maximum of
// 1000.
TEST_P(AddProgressTest, AccumulatesAndReportsThePosition) {
  const ProgressCase& c = GetParam();
  ScriptValues.TotalSize = 1000;
  SetVariable(L"NATIVE_PROGRESS", c.before, L"");
  TExposedThread thread;
  thread.Mode = c.mode;
  EXPECT_TRUE(thread.AddProgress(L"Copying x", c.weight));
  EXPECT_EQ(GetVariable(L"NATIVE_PROGRESS"), c.after);
  EXPECT_EQ(GetVariable(L"ZOVA_thProgress"), c.position);
  EXPECT_EQ(GetVariable(L"ZOVA_thMax"), L"1000");
  EXPECT_EQ(GetVariable(L"ZOVA_thMin"), L"1");
  EXPECT_EQ(GetVariable(L"ZOVA_thProgressText"), L"Copying x");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AddProgressTest,
    ::testing::Values(ProgressCase{"Install", L"Install Files", L"100", 50, L"150", L"150"},
                      ProgressCase{"RollbackRunsBack", L"ROLLBACK", L"100", 50, L"150", L"850"},
                      ProgressCase{"NoNumberStartsAtTheWeight", L"DELAYEDINSTALL", L"x", 40, L"40", L"40"},
                      ProgressCase{"BeyondThirtyTwoBits", L"UNINSTALL", L"8589934592", 1, L"8589934593",
                                   L"8589934593"}),
    [](const auto& info) { return std::string(info.param.name); });

// A report of weight 0 in a rollback puts the bar at 10 - 0 = 10. The text $IGNORE$ leaves the
// shown text alone but still counts its weight.
TEST_F(NativeEngineTest, IgnoreKeepsTheTextAndATerminatedThreadAnswersFalse) {
  ScriptValues.TotalSize = 10;
  TExposedThread thread;
  thread.Mode = L"ROLLBACK";
  ASSERT_TRUE(thread.AddProgress(L"Removing", 0));
  EXPECT_EQ(GetVariable(L"ZOVA_thProgress"), L"10");  // the rollback bar starts full
  // After Terminate the report is still carried out, giving 10 - 4 = 6, and only the return value
  // changes. That false is how a running action learns that it should stop.
  thread.Terminate();
  EXPECT_FALSE(thread.AddProgress(L"$IGNORE$", 4));
  EXPECT_EQ(GetVariable(L"ZOVA_thProgressText"), L"Removing");
  EXPECT_EQ(GetVariable(L"ZOVA_thProgress"), L"6");
}

// The saved value lies in a variable of its own and is still there after restoring, so the same
// point can be returned to more than once.
TEST_F(NativeEngineTest, SaveAndRestoreProgress) {
  TExposedThread thread;
  SetVariable(L"NATIVE_PROGRESS", L"42", L"");
  thread.SaveProgress();
  SetVariable(L"NATIVE_PROGRESS", L"99", L"");
  thread.RestoreProgress();
  EXPECT_EQ(GetVariable(L"NATIVE_PROGRESS"), L"42");
  EXPECT_EQ(GetVariable(L"NATIVE_PROGRESS_BACKUP"), L"42");
}

LARGE_INTEGER Bytes(int64_t n) {
  LARGE_INTEGER value;
  value.QuadPart = n;
  return value;
}

// Calls the routine the way CopyFileEx does, with the worker as the untyped last argument. The
// thread is taken as TNativeThread first, so the address passed on is that of the base type.
DWORD Copied(TNativeThread& thread, int64_t transferred) {
  return CopyProgressRoutine(Bytes(1000), Bytes(transferred), Bytes(0), Bytes(0), 1, CALLBACK_CHUNK_FINISHED, nullptr,
                             nullptr, &thread);
}

// Windows reports the bytes copied so far, not those since the last call, so the routine adds
// differences: 100 and then 250 add 100 and 150, which makes 250.
TEST_F(NativeEngineTest, CopyProgressCountsBytesOnlyWhenAsked) {
  ScriptValues.TotalSize = 1000;
  SetVariable(L"NATIVE_PROGRESS", L"0", L"");
  TExposedThread thread;
  thread.Mode = L"Copy/Move Local Files";
  // A copy performed at once outside the install kinds: a heartbeat only.
  EXPECT_EQ(Copied(thread, 300), static_cast<DWORD>(PROGRESS_CONTINUE));
  EXPECT_EQ(GetVariable(L"NATIVE_PROGRESS"), L"0");
  thread.ByteProgress = true;
  EXPECT_EQ(Copied(thread, 100), static_cast<DWORD>(PROGRESS_CONTINUE));
  EXPECT_EQ(Copied(thread, 250), static_cast<DWORD>(PROGRESS_CONTINUE));
  EXPECT_EQ(GetVariable(L"NATIVE_PROGRESS"), L"250");
  EXPECT_EQ(thread.CopyDifference, 150u);
  // The counters are reset before every copy.
  thread.CopyPreviousBytes = 0;
  EXPECT_EQ(Copied(thread, 60), static_cast<DWORD>(PROGRESS_CONTINUE));
  EXPECT_EQ(GetVariable(L"NATIVE_PROGRESS"), L"310");
  // A new copy whose counters were not reset counts from 0 instead of wrapping.
  EXPECT_EQ(Copied(thread, 40), static_cast<DWORD>(PROGRESS_CONTINUE));
  EXPECT_EQ(GetVariable(L"NATIVE_PROGRESS"), L"350");
  // A terminated worker answers with PROGRESS_CANCEL, which makes CopyFileEx give up in the middle
  // of a file instead of after it.
  thread.Terminate();
  EXPECT_EQ(Copied(thread, 70), static_cast<DWORD>(PROGRESS_CANCEL));
}

// Walks two groups with names no action has, so only the frame around the actions is seen. A
// completed walk sets result code 1 and empties the list and its weight, whereas TotalSize is
// kept.
TEST_F(NativeEngineTest, DelayedInstallWalksTheSpoolListOnce) {
  testfixtures::TTempFolder temp{L"native_walk"};
  testfixtures::TSetupLogFile log{temp.Path() + L"setup.log"};
  // Kinds the frame does not know perform nothing but their tags.
  AddGroup(L"Fake One", L"a,b", L"x64");
  AddGroup(L"Fake Two", L"", L"Win32");
  NativeTotalWeight = 5000;
  ScriptValues.TotalSize = 77;
  TargetBitness = L"Win32";
  TExposedThread thread;
  thread.Mode = L"DELAYEDINSTALL";
  thread.Execute();
  EXPECT_EQ(NativeResultCode, 1);
  EXPECT_TRUE(NativeThreadFinished);
  EXPECT_TRUE(thread.Delayed);
  // The first group was x64, so the walk has to put the bitness back when it is done.
  EXPECT_EQ(TargetBitness, L"Win32");
  EXPECT_EQ(ScriptValues.TotalSize, 77);
  EXPECT_EQ(NativeSpoolList.Count(), 0);
  EXPECT_EQ(NativeTotalWeight, 0u);
  // The name of each group is a tag inside the tag of the walk, in spool order, which makes the
  // log show how far a walk came.
  EXPECT_EQ(log.Text(),
            L"      <NATIVE DELAYEDINSTALL>\r\n        <Fake One>\r\n        </Fake One>\r\n        <Fake Two>\r\n"
            L"        </Fake Two>\r\n      </NATIVE DELAYEDINSTALL>\r\n");

  // A second walk performs nothing again.
  TExposedThread second;
  second.Mode = L"DELAYEDINSTALL";
  // The list is empty by now, so nothing is installed twice. The walk still writes its two tags
  // and counts as complete.
  second.Execute();
  EXPECT_EQ(NativeResultCode, 1);
  EXPECT_THAT(log.Text(), testing::EndsWith(L"</NATIVE DELAYEDINSTALL>\r\n      <NATIVE DELAYEDINSTALL>\r\n"
                                            L"      </NATIVE DELAYEDINSTALL>\r\n"));
}

// A record may carry a password (a service's account, a data source's login): once performed,
// spooled or at once, it is wiped from the thread (which outlives it), its fields too, and from
// the spool list.
TEST_F(NativeEngineTest, PerformedRecordsLeaveNothingOfTheirFieldsBehind) {
  testfixtures::TTempFolder temp{L"native_wipe"};
  testfixtures::TSetupLogFile log{temp.Path() + L"setup.log"};
  const std::wstring record = L"Sales,\"UID=sa\r\nPWD=record-secret\"";
  AddGroup(L"Fake One", record, L"Win32");
  TExposedThread spooled;
  spooled.Mode = L"DELAYEDINSTALL";
  TExposedThread once;
  once.Mode = L"Fake One";
  once.Record = record;
  // One worker gets the record from the spool list, the other directly, and both must end with an
  // empty record and no fields. Unknown action names are enough, since the wiping belongs to the
  // frame and not to an action.
  for (TExposedThread* thread : {&spooled, &once}) {
    thread->Execute();
    EXPECT_EQ(thread->Record, L"") << WideToUtf8(thread->Mode);
    EXPECT_EQ(thread->Fields.Count(), 0) << WideToUtf8(thread->Mode);
  }
  EXPECT_EQ(NativeSpoolList.Count(), 0);
  EXPECT_THAT(log.Text(), Not(HasSubstr(L"record-secret")));
}

// The worker is told to stop before it starts. It opens its tag, finds the request ahead of the
// first group and leaves the list alone, so all four lines remain. The missing closing tag marks a
// walk that was broken off.
TEST_F(NativeEngineTest, StoppedWalkKeepsTheRestAndLeavesTheClosingTagOut) {
  testfixtures::TTempFolder temp{L"native_stop"};
  testfixtures::TSetupLogFile log{temp.Path() + L"setup.log"};
  AddGroup(L"Fake One", L"", L"x64");
  // Set to the value of success, so the 0 below proves that the walk clears it at its start.
  NativeResultCode = 1;
  TExposedThread thread;
  thread.Mode = L"DELAYEDINSTALL";
  thread.Terminate();
  thread.Execute();
  EXPECT_EQ(NativeResultCode, 0);
  EXPECT_EQ(NativeSpoolList.Count(), 4);
  EXPECT_EQ(log.Text(), L"      <NATIVE DELAYEDINSTALL>\r\n");
  EXPECT_EQ(TargetBitness, L"Win32");
}

TEST_F(NativeEngineTest, AnActionThatRaisesFailsTheWalkWithTheClosingTag) {
  testfixtures::TTempFolder temp{L"native_raise"};
  testfixtures::TSetupLogFile log{temp.Path() + L"setup.log"};
  AddGroup(L"Fake One", L"", L"Win32");
  // A folder whose progress text asks for the stored progress values, which are no numbers:
  // the progress report raises a conversion error on this thread, inside the action.
  SetVariable(L"ZOVA_thProgress", L"not a number", L"test");
  AddGroup(L"Create Folder", L"$ZOVA$", L"Win32");
  AddGroup(L"Fake Three", L"", L"Win32");
  TExposedThread thread;
  thread.Mode = L"DELAYEDINSTALL";
  // The error has to come up inside Execute on the calling thread, which is the main thread here,
  // and must not get out of it.
  ASSERT_TRUE(IsMainThread());
  thread.Execute();
  EXPECT_EQ(NativeResultCode, -1);
  EXPECT_EQ(NativeErrorText, L"General setup failure");
  // Three groups of four lines: a failed walk removes nothing, not even the first group that had
  // completed.
  EXPECT_EQ(NativeSpoolList.Count(), 12);
  EXPECT_THAT(log.Text(), Not(HasSubstr(L"Fake Three")));
  // Unlike a stopped walk, one that failed still closes its tag.
  EXPECT_THAT(log.Text(), testing::EndsWith(L"      </NATIVE DELAYEDINSTALL>\r\n"));
}

// A single statement run at once must not hide an earlier failure, so -1 stays although the action
// itself went well. It is logged inside a NATIVE INSTALL tag and is not marked as delayed.
TEST_F(NativeEngineTest, OneStatementAtOnceKeepsAnEarlierResult) {
  testfixtures::TTempFolder temp{L"native_once"};
  testfixtures::TSetupLogFile log{temp.Path() + L"setup.log"};
  NativeResultCode = -1;
  TExposedThread thread;
  thread.Mode = L"Fake One";
  thread.Execute();
  EXPECT_EQ(NativeResultCode, -1);
  EXPECT_FALSE(thread.Delayed);
  EXPECT_EQ(log.Text(), L"      <NATIVE INSTALL>\r\n        <Fake One>\r\n        </Fake One>\r\n      </NATIVE INSTALL>\r\n");
}

// No log is named here, so there is nothing to undo. The result code still goes from 0 to 1, since
// the caller only needs to know that the rollback is over.
TEST_F(NativeEngineTest, RollbackCountsAsCompleteWhateverHappened) {
  NativeResultCode = 0;
  TExposedThread thread;
  thread.Mode = L"ROLLBACK";
  thread.Execute();
  EXPECT_EQ(NativeResultCode, 1);
  EXPECT_TRUE(NativeThreadFinished);
}

// The exception to the rule above: if the logs are refused in an elevated run, nothing was undone
// and the rollback must not count as complete. The result is -1, and the reason stands in
// LASTERROR and in the setup log.
TEST_F(NativeEngineTest, ARollbackWhoseLogsWereRefusedFailsWithItsReason) {
  testfixtures::TInjectedElevation elevated(true);
  testfixtures::TTempFolder temp(L"nE_refused");
  testfixtures::TSetupLogFile log(temp.Path() + L"setup.log");
  const std::wstring base = temp.Path() + L"app";
  const std::wstring file = temp.Path() + L"kept.txt";
  testfixtures::MakeFile(file, "x");
  // Gives each log one line that fits its kind. Together they describe one undo step, deleting
  // kept.txt, so the file still being there afterwards proves that the logs were not replayed.
  for (const wchar_t* extension : NativeLogExtensions)
    testfixtures::MakeFile(base + extension, std::wstring(extension) == L".native.elements.log" ? "Delete File\r\n"
                                             : std::wstring(extension) == L".native.data.log"   ? WideToUtf8(file) + "\r\n"
                                             : std::wstring(extension) == L".native.weight.log" ? "1024\r\n"
                                                                                                : "Win32\r\n");
  SetVariable(L"NATIVE_LOGGING", base, L"test");
  SetVariable(L"LASTERROR", L"", L"test");
  TExposedThread thread;
  thread.Mode = L"ROLLBACK";
  thread.Execute();
  EXPECT_EQ(NativeResultCode, -1) << "nothing was undone";
  EXPECT_THAT(GetVariable(L"LASTERROR"), HasSubstr(L"they are not replayed"));
  EXPECT_THAT(log.Text(), HasSubstr(L"they are not replayed"));
  EXPECT_TRUE(PathExists(file));
  SetVariable(L"NATIVE_LOGGING", L"", L"test");
}

// A worker the test gives: what it saw, and what it does while it runs.
class TScriptedThread : public TNativeThread {
 public:
  // What the worker saw, held outside it: the engine owns the thread it gets from the factory, so
  // the test reads these values from its own object after the run.
  struct TSeen {
    std::wstring mode, record, cancelled;
    int index = -1;
    bool lists = false;
    bool terminated = false;
  };
  TScriptedThread(TSeen& seen, bool cancel) : seen_(seen), cancel_(cancel) {}

 protected:
  // Notes the state on entry, before it changes anything, so cancelled is what the engine prepared
  // and not what the worker sets itself.
  void Execute() override {
    seen_.mode = Mode;
    seen_.record = Record;
    seen_.index = StatementIndex;
    seen_.lists = ParameterLists != nullptr;
    seen_.cancelled = GetVariable(L"ZOVA_IsCancelled");
    // As the error prompt does when the user chooses Cancel; the thread then runs on until
    // a check of its progress tells it to stop. A silent wait never asks it to: it ends by
    // itself after a few reports then.
    if (cancel_) {
      SetVariable(L"ZOVA_IsCancelled", L"TRUE", L"Native Error Processor");
      // The silent branch ends by itself after at most 100 reports of 10 ms, about a second. The
      // interactive one goes on until a report returns false, so it depends on the waiting side to
      // terminate the thread.
      if (SilentRun)
        for (int i = 0; i < 100 && AddProgress(L"$IGNORE$", 0); ++i) Sleep(10);
      else
        testfixtures::WaitUntil([this] { return !AddProgress(L"$IGNORE$", 0); });
    }
    seen_.terminated = Terminated();
    // This Execute takes the place of the real one and so has to set the finished flag itself.
    // Synchronize does it on the main thread, after the last value has been noted.
    Synchronize([] { NativeThreadFinished = true; });
  }

 private:
  TSeen& seen_;
  bool cancel_;
};

// One run with its input and outcome. The values ending in Before are set ahead of it,
// cancelledInside is what the worker sees, and the ones ending in After are read once the wait is
// over.
struct CancelCase {
  const char* name;
  bool silent;
  std::wstring abortedBefore;
  std::wstring mode;
  std::wstring cancelledBefore;
  bool cancelInside;
  std::wstring abortOnError;
  bool result;
  std::wstring cancelledInside;
  std::wstring cancelledAfter;
  std::wstring abortedAfter;
};

class NativeCancelTest : public NativeEngineTest, public ::testing::WithParamInterface<CancelCase> {};

// A cancellation during a statement depends on ABORTONERROR: with TRUE the call returns false,
// with FALSE it returns true and marks the run in ABORTEDONERROR. A cancellation from before is
// hidden from a statement, which sees FALSE and runs, and is put back afterwards. A rollback sees
// it as it is, since undoing is the answer to it.
TEST_P(NativeCancelTest, WaitEndsAsTheSpoolerSays) {
  const CancelCase& c = GetParam();
  TScriptedThread::TSeen seen;
  // Refers to local variables of this body, which is fine because the call below waits for the
  // worker and TearDown drops the factory.
  NativeThreadFactory = [&] { return std::make_unique<TScriptedThread>(seen, c.cancelInside); };
  SetVariable(L"ZOVA_IsCancelled", c.cancelledBefore, L"");
  SetVariable(L"ABORTONERROR", c.abortOnError, L"");
  SetVariable(L"ABORTEDONERROR", c.abortedBefore, L"");
  SilentRun = c.silent;
  Script({L"$T$\\\\x"});
  SetVariable(L"T", L"C:\\p", L"");
  const bool isMode = c.mode == L"ROLLBACK";
  // A mode has no statement behind it, so it gets no lists and index 0, and its record stays
  // empty.
  const bool result = isMode ? RunNativeEngine(c.mode, nullptr, nullptr, false, 0)
                             : RunNativeEngine(c.mode, &lists_, &guids_, false, 1);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(seen.mode, c.mode);
  // The record is built before the worker starts: T is C:\p and the doubled backslash becomes one.
  EXPECT_EQ(seen.record, isMode ? L"" : L"C:\\p\\x");
  EXPECT_EQ(seen.index, isMode ? 0 : 1);
  EXPECT_EQ(seen.lists, !isMode);
  EXPECT_EQ(seen.cancelled, c.cancelledInside);
  EXPECT_EQ(GetVariable(L"ZOVA_IsCancelled"), c.cancelledAfter);
  EXPECT_EQ(GetVariable(L"ABORTEDONERROR"), c.abortedAfter);
  EXPECT_TRUE(NativeThreadFinished);
  EXPECT_FALSE(StatementWaiting);
  // Disarming is expected however the wait ends. Arming is checked only for the cases whose worker
  // cancels and goes on reporting progress.
  EXPECT_THAT(watchdogs_.calls, testing::Contains(L"disarm spoolTimer"));
  if (c.cancelInside) {
    EXPECT_THAT(watchdogs_.calls, testing::Contains(L"arm spoolTimer"));
  }
  // An interactive wait asks the thread to stop as soon as it sees the cancellation.
  if (c.cancelInside && !c.silent) {
    EXPECT_TRUE(seen.terminated);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NativeCancelTest,
    ::testing::Values(
        CancelCase{"Completed", true, L"FALSE", L"Create Folder", L"FALSE", false, L"TRUE", true, L"FALSE", L"FALSE",
                   L"FALSE"},
        CancelCase{"CancelledAbortsTheRun", true, L"FALSE", L"Create Folder", L"FALSE", true, L"TRUE", false, L"FALSE",
                   L"TRUE", L"FALSE"},
        CancelCase{"CancelledGoesOnAborted", true, L"FALSE", L"Create Folder", L"FALSE", true, L"FALSE", true,
                   L"FALSE", L"TRUE", L"TRUE"},
        // Already aborted: no message, so the interactive wait can be seen stopping the thread.
        CancelCase{"InteractiveCancelStopsTheThread", false, L"TRUE", L"Create Folder", L"FALSE", true, L"FALSE",
                   true, L"FALSE", L"TRUE", L"TRUE"},
        // A statement after a cancellation still runs, and the cancellation stays.
        CancelCase{"EarlierCancelStillRuns", true, L"FALSE", L"Create Folder", L"TRUE", false, L"TRUE", true,
                   L"FALSE", L"TRUE", L"FALSE"},
        CancelCase{"RollbackKeepsTheCancel", true, L"FALSE", L"ROLLBACK", L"TRUE", false, L"TRUE", false, L"TRUE",
                   L"TRUE", L"FALSE"},
        CancelCase{"RollbackCancelledGoesOn", true, L"FALSE", L"ROLLBACK", L"TRUE", false, L"FALSE", true, L"TRUE",
                   L"TRUE", L"TRUE"}),
    [](const auto& info) { return std::string(info.param.name); });

// The part between the bars of these records is empty, so they ask for no pin at all. Both modes
// have to succeed without doing anything.
TEST_F(NativeEngineTest, PinningWithNothingToPinSucceeds) {
  PinRecords.Add(L"C:\\links\\a.lnk||C:\\a.exe");
  PreviousPinRecords.Add(L"C:\\links\\b.lnk||C:\\b.exe");
  EXPECT_TRUE(RunNativeEngine(L"PIN", nullptr, nullptr, false, 0));
  EXPECT_TRUE(RunNativeEngine(L"UNPIN", nullptr, nullptr, false, 0));
}

// The verbs offered describe the state of the link: it can be pinned to the Start menu and
// unpinned from the taskbar, so it is on the taskbar already. Unpinning carries out the one,
// pinning the other. As the link is listed in RunAsAdminLinks, its flags are changed before the
// verb in both runs.
TEST_F(NativeEngineTest, PinAndUnpinGoThroughTheShellsVerbs) {
  testfixtures::TTempFolder folder(L"nativepins");
  const std::wstring link = folder.Path() + L"a.lnk";
  const std::wstring target = folder.Path() + L"a.exe";
  testfixtures::MakeFile(link, "link");
  testfixtures::MakeFile(target, "program");
  factstest::FactsScope facts(*factstest::FactsOfVersion({6, 1, 7601}));
  testfixtures::TFakeShellScope shell;
  // The fake shell is given its verbs under the lower-case path. The ampersands mark access keys
  // and may stand anywhere in the caption, so verbs must be recognised without them.
  shell.record.Verbs[AnsiLowerCase(link)] = {L"P&in to Start Menu", L"Unpin from Tas&kbar"};
  PinRecords.Add(link + L"|7X|" + target);
  PreviousPinRecords.Add(link + L"|7|" + target);
  RunAsAdminLinks.Add(link);
  EXPECT_TRUE(RunNativeEngine(L"UNPIN", nullptr, nullptr, false, 0));
  EXPECT_THAT(shell.record.Calls, ElementsAre(link + L": flags+8192", L"verb " + link + L": Unpin from Tas&kbar"));
  // Forgets the unpinning, so the next check sees only what PIN did.
  shell.record.Calls.clear();
  // Pinned to the taskbar already: only the Start menu's verb is carried out.
  EXPECT_TRUE(RunNativeEngine(L"PIN", nullptr, nullptr, false, 0));
  EXPECT_THAT(shell.record.Calls, ElementsAre(link + L": flags+8192", L"verb " + link + L": P&in to Start Menu"));
  PreviousPinRecords.Clear();
}

// With version 6.3 the pin is not carried out through the link's own verbs but handed to a control
// panel applet, with the link and the verb it should look for. The record names no target, and the
// link alone is enough.
TEST_F(NativeEngineTest, AStartScreenPinOfWindows81IsHandedToThePinApplet) {
  testfixtures::TTempFolder folder(L"nativepins");
  const std::wstring link = folder.Path() + L"a.lnk";
  testfixtures::MakeFile(link, "link");
  factstest::FactsScope facts(*factstest::FactsOfVersion({6, 3, 9600}));
  testfixtures::TFakeShellScope shell;
  testfixtures::TFakeControlPanel panel;
  PinRecords.Add(link + L"|8|");
  EXPECT_TRUE(RunNativeEngine(L"PIN", nullptr, nullptr, false, 0));
  ASSERT_EQ(panel.handed.size(), 1u);
  EXPECT_EQ(panel.handed[0].Item, link);
  EXPECT_THAT(panel.handed[0].Verbs, ElementsAre(L"Pin to Start"));
  // Nothing may be left lying in the system folder once the applet has done its work.
  EXPECT_THAT(panel.AppletsInSystemFolder(), IsEmpty());
}

}  // namespace
}  // namespace zov

namespace zov {
namespace {

// A worker that ends as Execute does after an exception.
class TRaisingThread : public TNativeThread {
 protected:
  // Leaves the result the way a caught exception does, without raising one. The finished flag is
  // set last, so the code and the text are in place when the wait ends.
  void Execute() override {
    NativeResultCode = -1;
    NativeErrorText = L"General setup failure";
    Synchronize([] { NativeThreadFinished = true; });
  }
};

// The same worker fails in both calls, but only the statement returns false. A mode such as
// UNINSTALL returns true, so its caller has to look at NativeResultCode to notice the failure.
TEST_F(NativeEngineTest, AStatementAtOnceThatRaisedFails) {
  NativeThreadFactory = [] { return std::make_unique<TRaisingThread>(); };
  Script({L"C:\\x"});
  EXPECT_FALSE(RunNativeEngine(L"Create Folder", &lists_, &guids_, false, 1));
  // The modes leave the outcome to their caller, which reads the result code.
  EXPECT_TRUE(RunNativeEngine(L"UNINSTALL", nullptr, nullptr, false, 0));
  EXPECT_EQ(NativeErrorText, L"General setup failure");
}

}  // namespace
}  // namespace zov
