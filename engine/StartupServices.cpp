/*
 * Keeps one table of callbacks for the process, built on first use with entries that do nothing;
 * it is returned by reference, so callers can replace them.
 */
#include "engine/StartupServices.h"

namespace zov {

StartupServices& GetStartupServices() {
  static StartupServices services{
      [](const std::wstring&) {},
      []() -> HWND { return nullptr; },
      [](int, int, int) {},
      [] {},
      [](const std::wstring&) {},
      [] {},
      [](const std::wstring&) {},
      [](const std::wstring&, const std::wstring&) {},
      [](const std::wstring&) {},
  };
  return services;
}

HWND StartupWindowOwner() { return GetStartupServices().PreparationWindow(); }

}  // namespace zov
