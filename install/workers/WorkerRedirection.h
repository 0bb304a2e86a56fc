// WOW64 file-system redirection switched off on a worker thread for a scope (the forced form:
// each worker keeps its own setting, and no record of the interpreter's changes).
#pragma once

#include "engine/system/Wow64.h"

namespace zov {

class TWorkerRedirectionOff {
 public:
  explicit TWorkerRedirectionOff(bool off = true) : off_(off) {
    if (off_) DisableWow64Redirection(true);
  }
  ~TWorkerRedirectionOff() {
    if (off_) RevertWow64Redirection(true);
  }
  TWorkerRedirectionOff(const TWorkerRedirectionOff&) = delete;
  TWorkerRedirectionOff& operator=(const TWorkerRedirectionOff&) = delete;

 private:
  bool off_;
};

}  // namespace zov
