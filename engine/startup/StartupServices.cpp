/*
 * Forwards each entry of the service table to the free function that does the work. The table is
 * built at the first call and handed out by mutable reference, so an entry replaced there holds
 * for each later caller.
 */
#include "engine/startup/StartupServices.h"

#include "dialogs/pool/DialogPool.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/startup/StartupWindows.h"

namespace zov {

TStartupServices& StartupServices() {
  // The lambdas are matched to the fields by position, and several share a signature, so two
  // swapped entries would still compile.
  static TStartupServices services{
      [](const std::wstring& splashImage) { ShowStartupWindows(splashImage); },
      [] { return PreparationWindow(); },
      [](int minimum, int maximum, int position) { SetPreparationProgress(minimum, maximum, position); },
      [] { StepPreparationProgress(); },
      [](const std::wstring& logoFile) { ReloadPreparationLogo(logoFile); },
      [] { CloseStartupWindows(); },
      [](const std::wstring& supportFolder) { InitDialogEngine(supportFolder); },
      // A dialog that cannot be made now is made when it is first needed.
      [](const std::wstring& key, const std::wstring& definitionFile) { RegisterPoolDialog(key, definitionFile); },
      [](const std::wstring& scriptFile) { RunScript(scriptFile); },
  };
  return services;
}

HWND StartupWindowOwner() { return StartupServices().PreparationWindow(); }

}  // namespace zov
