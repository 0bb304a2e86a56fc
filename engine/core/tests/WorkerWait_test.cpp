/*
 * Runs fake workers on their own threads while the main thread sits in RunWorkerWait, then checks
 * how the wait ended and what it left in the variables, the exit code and the log. Worker bodies
 * play the part of a job that cancels, reports, hangs, holds a lock or calls back to the main
 * thread. The variables and globals such as SilentRun and WatchdogIntervalMs are shared by the
 * test, the wait and the worker, so a test sets them before it starts the wait. The last test
 * takes single wait steps without a worker and counts the messages handled.
 */
#include "engine/core/WorkerWait.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/EngineCache.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/WinHandles.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/core/tests/FakeWorkerFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "platform/threads/tests/ConditionWaitFixture.h"

namespace zov {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using testfixtures::TFakeWorker;
using testfixtures::SleepUntilKilled;

void Report() { testfixtures::ReportProgress(); }
void Cancel() { testfixtures::ConfirmCancel(); }

// Answers the first message box of the main thread and keeps its text.
class TMessageBoxCloser {
 public:
  // Must be built on the thread that will show the box, and before the wait starts: the box blocks
  // that thread, so only this helper thread can answer it.
  TMessageBoxCloser() : mainThread_(GetCurrentThreadId()) {
    worker_ = std::thread([this] {
      HWND box = nullptr;
      // Ends on stop_ too, so a test in which no box appears can still join the thread.
      testfixtures::WaitUntil([&] { return (box = FindBox()) || stop_; });
      if (!box) return;
      wchar_t text[256] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 256);
      // Stored before OK is posted: the test reads this field once the box has closed, so a later
      // write would race with that read.
      this->text = text;
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
  }
  ~TMessageBoxCloser() {
    // Set before the join; otherwise the join could be left waiting for a box that will not come.
    stop_ = true;
    worker_.join();
  }
  std::wstring text;

 private:
  HWND FindBox() {
    HWND found = nullptr;
    EnumThreadWindows(mainThread_, &TakeBox, reinterpret_cast<LPARAM>(&found));
    return found;
  }
  static BOOL CALLBACK TakeBox(HWND w, LPARAM p) {
    wchar_t cls[32] = {};
    GetClassNameW(w, cls, 32);
    // "#32770" is the window class of Windows dialogs, message boxes included. The visibility test
    // passes over a box that exists but is not shown yet.
    if (std::wstring(cls) == L"#32770" && IsWindowVisible(w)) {
      *reinterpret_cast<HWND*>(p) = w;
      // FALSE stops the enumeration, so the first match is kept; with no match the caller's handle
      // stays null.
      return FALSE;
    }
    return TRUE;
  }
  DWORD mainThread_;
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

int countedMessages = 0;
LRESULT CALLBACK CountingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER + 3) ++countedMessages;
  return DefWindowProcW(w, m, wp, lp);
}

class WorkerWaitTest : public testfixtures::EngineStateFixture {
 protected:
  // Every test starts uncancelled and with both heartbeat ticks at 0. ABORTEDONERROR starts as
  // FALSE, which lets a cancellation show its message box; tests that want no box set it to TRUE
  // themselves.
  void SetUp() override {
    EngineStateFixture::SetUp();
    for (const wchar_t* name : {L"ZOVA_IsCancelled", L"ABORTEDONERROR", L"ABORTONERROR", L"NATIVE_ENGINE"})
      SetVariable(name, L"FALSE", L"");
    SetVariable(L"ZOVA_LastDelegateTick", L"0", L"");
    SetVariable(L"ZOVA_LastActiveTick", L"0", L"");
    // Short, so that tests which wait for a watchdog tick end quickly; TearDown sets 5000 again.
    WatchdogIntervalMs = 400;
  }
  void TearDown() override {
    WatchdogIntervalMs = 5000;
    // The rollback callback and the watchdog recorders use locals of a test body, which are gone
    // by now, so the globals must not keep referring to them.
    SetNativeRollback(nullptr);
    SetWatchdogService(nullptr);
    EngineStateFixture::TearDown();
  }
  std::string Log() { return WideToUtf8(log_.Text()); }
  // The process id in the name keeps test programs running at the same time out of each other's
  // log.
  testfixtures::TSetupLogFile log_{GetTempFolder() + L"zovwait" + UIntToStr(GetCurrentProcessId()) + L".log"};
};

TEST_F(WorkerWaitTest, AWaitWithoutCancellationCompletes) {
  bool waitingSeen = false;
  TFakeWorker worker([&](TFakeWorker&) {
    // Read in the worker's first statement, so the expectation holds only if the wait raises the
    // flag before the body runs.
    waitingSeen = StatementWaiting;
    Sleep(50);
  });
  EXPECT_EQ(RunWorkerWait(worker, FindFilesWait), TWaitEnd::Completed);
  EXPECT_TRUE(worker.Finished());
  EXPECT_TRUE(waitingSeen);
  EXPECT_FALSE(StatementWaiting);
  EXPECT_EQ(GetVariable(L"ABORTEDONERROR"), L"FALSE");
}

TEST_F(WorkerWaitTest, AnInteractiveCancelAsksTheWorkerToStopAndShowsSetupCancelled) {
  WatchdogIntervalMs = testfixtures::kReportingIntervalMs;
  TFakeWorker worker([](TFakeWorker& self) {
    Report();
    Cancel();
    // Reports until asked to stop, so the worker can leave by itself, which endedByItself then
    // confirms.
    while (!self.Terminated()) {
      Report();
      Sleep(20);
    }
  });
  TMessageBoxCloser closer;
  EXPECT_EQ(RunWorkerWait(worker, Extract7ZipWait), TWaitEnd::Cancelled);
  EXPECT_TRUE(worker.endedByItself);
  EXPECT_EQ(closer.text, L"Setup cancelled");
  EXPECT_EQ(GetVariable(L"ABORTEDONERROR"), L"TRUE");
}

TEST_F(WorkerWaitTest, ACancelledProgramRunGetsExitCodeMinus314AndEndsAtTheFirstTick) {
  SetVariable(L"ABORTEDONERROR", L"TRUE", L"");  // no message box
  std::atomic<int32_t> exitCode{0};
  TFakeWorker worker([&](TFakeWorker&) {
    Cancel();
    // Written after the cancellation, so the final check shows that the wait's code replaces a
    // result already stored there.
    exitCode = 5;  // the program's own result, were it to end
    // Ignores Terminated(), so nothing but a kill can end this worker.
    for (;;) {
      Report();  // a program-run watchdog does not look at the heartbeat
      Sleep(20);
    }
  });
  EXPECT_EQ(RunWorkerWait(worker, RunProgramWait, &exitCode), TWaitEnd::Cancelled);
  EXPECT_EQ(exitCode, ProgramRunCancelledCode);
  EXPECT_FALSE(worker.endedByItself);
  EXPECT_THAT(Log(), HasSubstr("Watchdog traTimer ended worker thread"));
}

TEST_F(WorkerWaitTest, AWorkerThatKeepsReportingIsNotKilled) {
  SetVariable(L"ABORTEDONERROR", L"TRUE", L"");
  WatchdogIntervalMs = testfixtures::kReportingIntervalMs;
  TFakeWorker worker([](TFakeWorker& self) {
    Cancel();
    // The second tick comes only when the first, finding a report, set its timer again.
    testfixtures::ReportThroughTicks(self, 2);
  });
  EXPECT_EQ(RunWorkerWait(worker, Extract7ZipWait), TWaitEnd::Cancelled);
  EXPECT_TRUE(worker.endedByItself);
  EXPECT_THAT(Log(), Not(HasSubstr("Watchdog")));
}

TEST_F(WorkerWaitTest, AHungWorkerIsKilledByItsWatchdog) {
  SetVariable(L"ABORTEDONERROR", L"TRUE", L"");
  TFakeWorker worker([](TFakeWorker&) {
    // The only report comes before the cancellation; the silence after it is what the watchdog has
    // to notice.
    Report();
    Cancel();
    SleepUntilKilled();
  });
  EXPECT_EQ(RunWorkerWait(worker, Compress7ZipWait), TWaitEnd::Cancelled);
  EXPECT_FALSE(worker.endedByItself);
  EXPECT_TRUE(worker.Finished());
  EXPECT_THAT(Log(), HasSubstr("Watchdog tcemTimer ended worker thread"));
}

// A worker inside the log keeps the log's lock until it leaves: the watchdog's kill waits for
// that, so the log is never left locked by a dead thread, and the kill's line follows it.
TEST_F(WorkerWaitTest, AWorkerIsNeverKilledInsideTheLog) {
  SetVariable(L"ABORTEDONERROR", L"TRUE", L"");
  std::atomic<bool> inLog{false}, leftLog{false};
  TFakeWorker worker([&](TFakeWorker&) {
    {
      const TSetupLogLock lock;
      inLog = true;
      // Inside the log already when the wait sees the cancellation: no tick can come sooner.
      Cancel();
      // With the 400 ms set in SetUp this holds the lock for 1600 ms, four intervals.
      Sleep(WatchdogIntervalMs * 4);  // well past the watchdog's tick, never reporting
      // Set while the lock is still held: a kill that comes right after the release already finds
      // it true.
      leftLog = true;
    }
    SleepUntilKilled();
  });
  // Ends the test program should the main thread hang: a hang is the fault looked for.
  UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread guard([&] {
    if (WaitForSingleObject(done.get(), testfixtures::kPatienceMs) != WAIT_OBJECT_0) {
      fprintf(stderr, "the wait hung on the worker's log lock\n");
      TerminateProcess(GetCurrentProcess(), 3);
    }
  });
  const TWaitEnd end = RunWorkerWait(worker, Compress7ZipWait);
  // Comes before the join and the checks: without it the guard would run out of patience and end
  // the whole test program even after a good wait.
  SetEvent(done.get());
  guard.join();
  EXPECT_EQ(end, TWaitEnd::Cancelled);
  EXPECT_TRUE(inLog);
  EXPECT_TRUE(leftLog) << "the worker was killed inside the log";
  EXPECT_FALSE(worker.endedByItself);
  EXPECT_THAT(Log(), HasSubstr("Watchdog tcemTimer ended worker thread " + WideToUtf8(UIntToStr(worker.ThreadId()))));
}

TEST_F(WorkerWaitTest, AWorkerIsNeverKilledInsideTheVariableStore) {
  SetVariable(L"ABORTEDONERROR", L"TRUE", L"");
  TFakeWorker worker([](TFakeWorker&) {
    Cancel();
    // Holds the store's lock nearly all the time and never reports.
    for (;;) {
      {
        // Held for about 40 ms of every 42, so a tick almost surely falls while the lock is taken.
        // A kill at that moment would leave the store locked for good.
        VariableStoreLock hold(VariableStore());
        Sleep(40);
      }
      Sleep(2);
    }
  });
  EXPECT_EQ(RunWorkerWait(worker, PluginWait), TWaitEnd::Cancelled);
  EXPECT_FALSE(worker.endedByItself);
  // Another thread still gets into the store.
  UniqueHandle read(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // A separate thread makes the attempt, so a store left locked shows up as a timeout instead of
  // hanging the test. The raw handle is captured by value because a detached reader may outlive
  // this function's locals.
  std::thread reader([event = read.get()] {
    GetVariable(L"ABORTEDONERROR");
    SetEvent(event);
  });
  const bool got = WaitForSingleObject(read.get(), testfixtures::kPatienceMs) == WAIT_OBJECT_0;
  EXPECT_TRUE(got);
  if (got) {
    reader.join();
  } else {
    read.release();  // left to the reader, should it ever get in
    reader.detach();
  }
}

TEST_F(WorkerWaitTest, TheHeartbeatIsCopiedOnceWhenTheWatchdogIsArmed) {
  struct TRecorder : IWatchdogService {
    void Arm(TWatchdogTimer timer, TThread&) override {
      arms.push_back(timer);
      // Read inside Arm, so the check for 77 also proves the order: the heartbeat is copied before
      // the watchdog is armed, not after.
      activeAtArm = GetVariable(L"ZOVA_LastActiveTick");
    }
    void Disarm(TWatchdogTimer timer) override { disarms.push_back(timer); }
    std::vector<TWatchdogTimer> arms, disarms;
    std::wstring activeAtArm;
  } recorder;
  SetWatchdogService(&recorder);
  SetVariable(L"ABORTEDONERROR", L"TRUE", L"");
  const HWND app = nullptr;
  TFakeWorker worker([&](TFakeWorker& self) {
    // Set before the cancellation, so 77 is the value to be copied. The loop below then writes 100
    // to 109, and one of those in ZOVA_LastActiveTick would reveal a second copy.
    VariableStore().SetItem(L"ZOVA_LastDelegateTick", L"77");
    Cancel();
    while (!self.Terminated()) Sleep(5);
    // Later reports, with the wait waking often, must not be copied.
    for (int i = 0; i < 10; ++i) {
      VariableStore().SetItem(L"ZOVA_LastDelegateTick", IntToStr(100 + i));
      PostWakeMessages(app);
      Sleep(10);
    }
  });
  EXPECT_EQ(RunWorkerWait(worker, FindFilesWait), TWaitEnd::Cancelled);
  EXPECT_THAT(recorder.arms, ::testing::ElementsAre(TWatchdogTimer::tfafTimer));
  EXPECT_THAT(recorder.disarms, ::testing::ElementsAre(TWatchdogTimer::tfafTimer));
  EXPECT_EQ(recorder.activeAtArm, L"77");
  EXPECT_EQ(GetVariable(L"ZOVA_LastActiveTick"), L"77");
}

// A wait that raises (here the progress shown for a program run) leaves no watchdog armed: a
// later tick would look at a worker that is gone.
TEST_F(WorkerWaitTest, AWaitThatRaisesDisarmsItsWatchdog) {
  struct TRecorder : IWatchdogService {
    void Arm(TWatchdogTimer timer, TThread&) override { arms.push_back(timer); }
    void Disarm(TWatchdogTimer timer) override { disarms.push_back(timer); }
    std::vector<TWatchdogTimer> arms, disarms;
  } recorder;
  SetWatchdogService(&recorder);
  // A reference to the service table's own entry: assigning to it replaces the function the wait
  // calls. It must be put back before the test returns, because the replacement captures locals.
  auto& showProgress = InterpreterServices().ShowProgress;
  const auto saved = showProgress;
  int shown = 0;
  showProgress = [&](const std::wstring&, int, int, int) {
    // The first call passes whatever the state, as 1 > 1 is false. From the second on it raises,
    // but only once a watchdog is armed, so there is something to disarm.
    if (++shown > 1 && !recorder.arms.empty()) throw Exception(L"progress failed");
  };
  TFakeWorker worker([](TFakeWorker& self) {
    Cancel();
    while (!self.Terminated()) Sleep(5);
  });
  EXPECT_THROW(RunWorkerWait(worker, RunProgramWait), Exception);
  showProgress = saved;
  EXPECT_THAT(recorder.arms, ::testing::ElementsAre(TWatchdogTimer::traTimer));
  EXPECT_THAT(recorder.disarms, ::testing::ElementsAre(TWatchdogTimer::traTimer));
}

TEST_F(WorkerWaitTest, ASilentWaitServesSynchronisedCalls) {
  SilentRun = true;
  DWORD ranOn = 0;
  TFakeWorker worker([&](TFakeWorker& self) {
    // Each call has to be run by the main thread before the worker goes on, so a wait that did not
    // serve them would not complete.
    for (int i = 0; i < 3; ++i) self.Synchronize([&] { ranOn = GetCurrentThreadId(); });
  });
  EXPECT_EQ(RunWorkerWait(worker, PluginWait), TWaitEnd::Completed);
  EXPECT_EQ(ranOn, GetCurrentThreadId());
}

TEST_F(WorkerWaitTest, ASilentWaitSeesTheCancellationOnlyAfterTheWorkerEnded) {
  SilentRun = true;
  // Starts as true so that the final check passes only if the worker really got to read its flag.
  bool askedToStop = true;
  TFakeWorker worker([&](TFakeWorker& self) {
    Cancel();
    // Gives the wait time to react to the cancellation, were it to look while the worker still
    // runs.
    Sleep(150);
    askedToStop = self.Terminated();
  });
  EXPECT_EQ(RunWorkerWait(worker, Delete7ZipWait), TWaitEnd::Cancelled);
  EXPECT_FALSE(askedToStop);
  EXPECT_EQ(GetVariable(L"ABORTEDONERROR"), L"TRUE");
}

TEST_F(WorkerWaitTest, AbortOnErrorEndsTheRunWithTheNativeRollback) {
  SilentRun = true;
  // The rollback runs only under the native engine and unless NATIVE_ROLLBACK says FALSE: TRUE
  // with an empty value gives 1, TRUE with FALSE gives 0, and FALSE with an empty value gives 0.
  struct Case {
    const wchar_t* nativeEngine;
    const wchar_t* nativeRollback;
    int rollbacks;
  } cases[] = {
      {L"TRUE", L"", 1},
      {L"TRUE", L"FALSE", 0},
      {L"FALSE", L"", 0},
  };
  for (const Case& c : cases) {
    int rollbacks = 0;
    SetNativeRollback([&] { ++rollbacks; });
    SetVariable(L"ABORTONERROR", L"TRUE", L"");
    SetVariable(L"ABORTEDONERROR", L"FALSE", L"");
    SetVariable(L"NATIVE_ENGINE", c.nativeEngine, L"");
    SetVariable(L"NATIVE_ROLLBACK", c.nativeRollback, L"");
    TFakeWorker worker([](TFakeWorker&) { Cancel(); });
    EXPECT_EQ(RunWorkerWait(worker, RunProgramAsWait), TWaitEnd::RunEnded);
    EXPECT_EQ(rollbacks, c.rollbacks) << c.nativeEngine << L" " << c.nativeRollback;
    // Unlike the other cancelled waits, one that ends the run leaves this variable FALSE.
    EXPECT_EQ(GetVariable(L"ABORTEDONERROR"), L"FALSE");
    // Clears this round's cancellation, so the next case is cancelled by its own worker.
    SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"");
  }
}

TEST_F(WorkerWaitTest, AStepWithoutAWorkerHandlesOneMessageOrNothing) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &CountingProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ZovWaitStepTest";
  RegisterClassW(&wc);
  UniqueWindow window(CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr));
  ASSERT_TRUE(window);
  MSG msg;
  // Empties the queue first, as a leftover message would use up a step and upset the counts.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  PostMessageW(window.get(), WM_USER + 3, 0, 0);
  // Both are queued before any step, so a step that drained the queue would show 2 at once instead
  // of 0, 1, 2.
  PostMessageW(window.get(), WM_USER + 3, 0, 0);
  SilentRun = true;
  // The silent step must leave both messages in the queue; the two interactive steps below rely on
  // finding them.
  WaitForWorker(nullptr);
  EXPECT_EQ(countedMessages, 0);
  SilentRun = false;
  WaitForWorker(nullptr);
  EXPECT_EQ(countedMessages, 1);
  WaitForWorker(nullptr);
  EXPECT_EQ(countedMessages, 2);
  WaitForWorker(nullptr);  // an empty queue: returns after its short wait
  EXPECT_EQ(countedMessages, 2);
}

}  // namespace
}  // namespace zov
