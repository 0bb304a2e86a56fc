/*
 * Keeps one exception slot per thread, so an error waits for the thread it arose on.
 */
#include "platform/forms/CallbackErrors.h"

namespace zov {

namespace {

thread_local std::exception_ptr keptError;

}  // namespace

void KeepCallbackError(std::exception_ptr error) noexcept {
  if (!keptError) keptError = std::move(error);
}

bool HasCallbackError() noexcept { return static_cast<bool>(keptError); }

void RethrowCallbackError() {
  if (!keptError) return;
  std::exception_ptr error = std::move(keptError);
  // Cleared before the throw, so a handler can already keep a new error.
  keptError = nullptr;
  std::rethrow_exception(error);
}

}  // namespace zov
