#include "platform/threads/AbandonableLock.h"

namespace zov {

namespace {

// How long a waiting thread trusts the holder before it looks whether it has ended.
constexpr DWORD kHolderCheckMs = 50;

uint64_t ThreadKey(DWORD id, const FILETIME& created) {
  return (static_cast<uint64_t>(id) << 32) | created.dwLowDateTime;
}

}  // namespace

TAbandonableLock::TAbandonableLock() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

uint64_t TAbandonableLock::ThisThread() {
  thread_local const uint64_t key = [] {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    return ThreadKey(GetCurrentThreadId(), created);
  }();
  return key;
}

bool TAbandonableLock::HasEnded(uint64_t holder) {
  // THREAD_QUERY_INFORMATION rather than its limited form, which systems before Vista refuse.
  const DWORD id = static_cast<DWORD>(holder >> 32);
  const UniqueHandle thread(OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, id));
  // No thread of that id any more.
  if (!thread) return GetLastError() == ERROR_INVALID_PARAMETER;
  if (WaitForSingleObject(thread.get(), 0) == WAIT_OBJECT_0) return true;
  FILETIME created{}, exited{}, kernel{}, user{};
  // Another thread that was given the id since.
  return GetThreadTimes(thread.get(), &created, &exited, &kernel, &user) && ThreadKey(id, created) != holder;
}

bool TAbandonableLock::Acquire() {
  const uint64_t me = ThisThread();
  if (holder_.load() == me) {
    ++depth_;
    return false;
  }
  for (;;) {
    uint64_t seen = 0;
    if (holder_.compare_exchange_strong(seen, me)) {
      depth_ = 1;
      return false;
    }
    // Counted before the holder is looked at again: a release after that look sees the count
    // and wakes this thread. A waiting thread the watchdog ends stays counted, and every
    // release after that signals in vain.
    ++waiting_;
    const bool woken = holder_.load() == 0 || WaitForSingleObject(wake_.get(), kHolderCheckMs) == WAIT_OBJECT_0;
    --waiting_;
    if (woken) continue;
    // The holder kept it all this while: it may have ended without letting go. Only looked at
    // after a wait, never at once: the main thread holds the lock while it ends a worker, and a
    // worker that came to wait then is ended in the wait, not in the system calls of the look.
    seen = holder_.load();
    if (seen != 0 && HasEnded(seen) && holder_.compare_exchange_strong(seen, me)) {
      depth_ = 1;
      return true;
    }
  }
}

void TAbandonableLock::Release() {
  if (--depth_ > 0) return;
  holder_.store(0);
  if (waiting_.load() > 0) SetEvent(wake_.get());
}

}  // namespace zov
