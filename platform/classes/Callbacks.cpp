#include "platform/classes/Callbacks.h"

#include <utility>

namespace zov {

void TCallbackErrors::Keep(std::exception_ptr error) noexcept {
  CriticalSectionLock hold(lock_);
  if (!kept_) kept_ = std::move(error);
}

bool TCallbackErrors::Pending() noexcept {
  CriticalSectionLock hold(lock_);
  return static_cast<bool>(kept_);
}

std::exception_ptr TCallbackErrors::Take() noexcept {
  CriticalSectionLock hold(lock_);
  return std::exchange(kept_, nullptr);
}

void TCallbackErrors::RaiseKept() {
  if (std::exception_ptr error = Take()) std::rethrow_exception(error);
}

TCallbackErrors& MessageCallbackErrors() {
  // Per thread: a procedure runs on the thread that owns its window, and that thread's own
  // loop is the one to raise what it kept.
  thread_local TCallbackErrors errors;
  return errors;
}

}  // namespace zov
