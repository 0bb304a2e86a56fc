// A lock for the state that workers and the main thread share and that a watchdog may end a
// worker inside of (the setup log, the native engine's pending entries). Taken and let go
// without a call of the system while nobody else holds it; like an abandoned mutex, a holder
// that ended without letting go hands it over to the next thread that asks.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "platform/win/WinHandles.h"

namespace zov {

class TAbandonableLock {
 public:
  TAbandonableLock();
  TAbandonableLock(const TAbandonableLock&) = delete;
  TAbandonableLock& operator=(const TAbandonableLock&) = delete;

  // Recursive. True when the lock was taken over from a thread that ended holding it: what it
  // guards may be half changed.
  bool Acquire();
  void Release();

 private:
  // The holder: its thread id and the low half of its creation time, so that a new thread
  // given the id of an ended holder is not taken for it.
  static uint64_t ThisThread();
  static bool HasEnded(uint64_t holder);

  std::atomic<uint64_t> holder_{0};
  DWORD depth_ = 0;  // the holder's alone
  std::atomic<LONG> waiting_{0};
  UniqueHandle wake_;  // auto-reset: a release with threads waiting
};

}  // namespace zov
