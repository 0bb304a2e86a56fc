// System facts a test puts in: by default what Wine shows (composition off, visual styles on,
// Windows 7 SP1, 96 DPI), each field changed where a test needs another machine.
#pragma once

#include <memory>

#include "platform/forms/SystemFacts.h"

namespace zov::factstest {

struct FakeFacts : ISystemFacts {
  bool composition = false, themes = true;
  TWindowsVersion version{6, 1, 7601};
  int dpi = 96;
  bool CompositionEnabled() const override { return composition; }
  bool ThemesActive() const override { return themes; }
  TWindowsVersion WindowsVersion() const override { return version; }
  int ScreenDpi() const override { return dpi; }
};

inline std::unique_ptr<FakeFacts> FactsOfVersion(TWindowsVersion version) {
  auto facts = std::make_unique<FakeFacts>();
  facts->version = version;
  return facts;
}

// Puts facts in effect for one scope and the system's own back after it.
class FactsScope {
 public:
  explicit FactsScope(const FakeFacts& facts) { SetSystemFacts(std::make_unique<FakeFacts>(facts)); }
  ~FactsScope() { SetSystemFacts(nullptr); }
  FactsScope(const FactsScope&) = delete;
  FactsScope& operator=(const FactsScope&) = delete;
};

}  // namespace zov::factstest
