// Functions that Windows or zov.lib call back (window, dialog, enum and timer procedures,
// thread procedures, the archive callbacks) never let a C++ exception out: the 32-bit
// toolchain cannot unwind through user32 or another DLL, and a noexcept function that threw
// would end the process. The callback's body runs in GuardCallback, which keeps what it
// raised for the code that called into the system; that code raises it again on its own side
// (the message pump, the archive wrappers), so it reaches the usual error report.
#pragma once

#include <exception>

#include "platform/win/WinHandles.h"

namespace zov {

// The exceptions that callbacks caught for one caller. The first one is kept until taken.
class TCallbackErrors {
 public:
  void Keep(std::exception_ptr error) noexcept;
  bool Pending() noexcept;
  std::exception_ptr Take() noexcept;
  // Raises the kept exception again (and forgets it); nothing when none is kept.
  void RaiseKept();

 private:
  CriticalSection lock_;
  std::exception_ptr kept_;
};

// Those of the procedures that messages reach (windows, dialogs, timers, the enumerations
// they start): HandleOneMessage and ServeWait raise them again after the dispatch.
// One store per thread.
TCallbackErrors& MessageCallbackErrors();

// The body's exception, or none.
template <class Body>
std::exception_ptr CatchAll(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// The body's result; when it raises, the exception is kept in errors and the callback answers
// failure (the answer that stops or declines what the system asked for).
template <class Result, class Body>
Result GuardCallback(TCallbackErrors& errors, Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    errors.Keep(std::current_exception());
  }
  return failure;
}

}  // namespace zov
