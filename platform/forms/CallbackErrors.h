// Errors of the procedures Windows calls (window and subclass procedures, hooks, stream
// callbacks). No C++ exception may unwind through the system's frames (the 32-bit unwinder
// cannot pass user32), so each such procedure runs its body through GuardCallback: an error
// is kept for the thread and raised again by the message loop once the system's call has
// returned, so it reaches the application's normal error handling.
#pragma once

#include <exception>
#include <utility>

namespace zov {

// Keeps the error for the calling thread; the first one kept wins until it is raised.
void KeepCallbackError(std::exception_ptr error) noexcept;
// True while a kept error waits to be raised.
bool HasCallbackError() noexcept;
// Raises the kept error (and forgets it); nothing when none is kept.
void RethrowCallbackError();

// Runs Body; on an exception keeps it and returns Failed instead.
template <class Result, class Body>
Result GuardCallback(Result failed, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    KeepCallbackError(std::current_exception());
    return failed;
  }
}

}  // namespace zov
