// The elevation the engine decides by, set for one test and asked of the process token again
// when the test ends (Wine runs every program as an elevated administrator).
#pragma once

#include <optional>

#include "engine/core/EngineCache.h"

namespace zov::testfixtures {

class TInjectedElevation {
 public:
  explicit TInjectedElevation(bool elevated) { OverrideElevation(elevated); }
  ~TInjectedElevation() { OverrideElevation(std::nullopt); }
  TInjectedElevation(const TInjectedElevation&) = delete;
  TInjectedElevation& operator=(const TInjectedElevation&) = delete;
};

}  // namespace zov::testfixtures
