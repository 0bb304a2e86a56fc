#include "engine/startup/StartupServices.h"

#include "engine/interpreter/Interpreter.h"

namespace zov {

TStartupServices& StartupServices() {
  static TStartupServices services{
      [](const std::wstring&) {},
      []() -> HWND { return nullptr; },
      [](int, int, int) {},
      [] {},
      [](const std::wstring&) {},
      [] {},
      [](const std::wstring&) {},
      [](const std::wstring&, const std::wstring&) {},
      [](const std::wstring& scriptFile) { RunScript(scriptFile); },
  };
  return services;
}

HWND StartupWindowOwner() { return StartupServices().PreparationWindow(); }

}  // namespace zov
