// A fake statement worker for the tests of the worker waits and their watchdogs: a thread
// whose body the test gives, and what such a body does: report progress (a new heartbeat),
// keep reporting through a watchdog's ticks, confirm the user's Cancel, hang until it is killed.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "engine/core/VariableStore.h"
#include "platform/classes/SysUtils.h"
#include "platform/threads/Thread.h"
#include "platform/threads/tests/ConditionWaitFixture.h"

namespace zov::testfixtures {

class TFakeWorker : public TThread {
 public:
  explicit TFakeWorker(std::function<void(TFakeWorker&)> body) : body_(std::move(body)) {}
  ~TFakeWorker() override {
    if (Started()) WaitFor();
  }
  // Set when the body returned: a killed worker never gets there.
  std::atomic<bool> endedByItself{false};

 protected:
  void Execute() override {
    body_(*this);
    endedByItself = true;
  }

 private:
  std::function<void(TFakeWorker&)> body_;
};

inline std::atomic<int> fakeWorkerHeartbeat{1};

// What the progress routine does on a worker's behalf: a new heartbeat.
inline void ReportProgress() {
  VariableStore().SetItem(L"ZOVA_LastDelegateTick", IntToStr(fakeWorkerHeartbeat++));
}

// The user confirms Cancel.
inline void ConfirmCancel() { SetVariable(L"ZOVA_IsCancelled", L"TRUE", L"ShowDesign"); }

// The watchdogs' interval where a kill would be the fault: long enough that no load holds a
// report back past a tick.
inline constexpr UINT kReportingIntervalMs = 2000;

[[noreturn]] inline void SleepUntilKilled() {
  for (;;) Sleep(1000);
}

// A worker that ignores the stop request but keeps reporting, far more often than a watchdog
// ticks, until Ticks ticks have taken one of its reports (a comparing watchdog's tick copies
// the heartbeat it finds) or the patience of a test has run out. A watchdog that ends its
// worker at its first tick ends it in here.
inline void ReportThroughTicks(const TThread& worker, int ticks) {
  std::wstring taken;
  bool armed = false;
  const ULONGLONG end = GetTickCount64() + kPatienceMs;
  while (ticks > 0 && GetTickCount64() < end) {
    ReportProgress();
    Sleep(20);
    // The wait copies the heartbeat once, before it asks the worker to stop and arms its watchdog.
    if (!worker.Terminated()) continue;
    const std::wstring now = GetVariable(L"ZOVA_LastActiveTick");
    if (armed && now != taken) --ticks;
    armed = true;
    taken = now;
  }
}

}  // namespace zov::testfixtures
