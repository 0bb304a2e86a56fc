// The elevation the engine decides by, set for one test and asked of the process token again
// when the test ends (Wine runs every program as an elevated administrator).
#pragma once

#include <optional>

#include "engine/system/SystemInfo.h"

namespace zov::testfixtures {

class TInjectedElevation {
 public:
  explicit TInjectedElevation(bool elevated) : previous_(SetProcessElevationFact(elevated)) {}
  ~TInjectedElevation() { SetProcessElevationFact(previous_); }
  TInjectedElevation(const TInjectedElevation&) = delete;
  TInjectedElevation& operator=(const TInjectedElevation&) = delete;

 private:
  std::optional<bool> previous_;
};

}  // namespace zov::testfixtures
