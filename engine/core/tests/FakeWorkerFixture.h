// A fake statement worker for the tests of the worker waits and their watchdogs: a thread
// whose body the test gives, and what such a body does: report progress (a new heartbeat),
// confirm the user's Cancel, hang until it is killed.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

#include "engine/core/VariableStore.h"
#include "platform/classes/SysUtils.h"
#include "platform/threads/Thread.h"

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

[[noreturn]] inline void SleepUntilKilled() {
  for (;;) Sleep(1000);
}

}  // namespace zov::testfixtures
