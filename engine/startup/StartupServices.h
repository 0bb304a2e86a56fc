// What start-up calls in the modules that come after it: the splash and preparation
// windows, the dialog engine's registration of wizard dialogs, and the script run. Each
// entry is bound to the module that provides it; start-up and its tests see only this table.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace zov {

struct TStartupServices {
  // Splash (when the image file exists) and preparation window of an interactive run.
  std::function<void(const std::wstring& splashImage)> ShowStartupWindows;
  // The preparation window, owner of start-up messages; nullptr when there is none.
  std::function<HWND()> PreparationWindow;
  std::function<void(int minimum, int maximum, int position)> SetPreparationProgress;
  std::function<void()> StepPreparationProgress;
  std::function<void(const std::wstring& logoFile)> ReloadPreparationLogo;
  std::function<void()> CloseStartupWindows;
  // The dialog engine: started once, then every dialog registered under its statement index.
  std::function<void(const std::wstring& supportFolder)> InitDialogEngine;
  std::function<void(const std::wstring& key, const std::wstring& definitionFile)> RegisterPoolDialog;
  // Runs the compiled script; scriptFile is the package path the run hands on.
  std::function<void(const std::wstring& scriptFile)> RunScript;
};

// The table in use: the start-up windows, the dialog pool and the interpreter.
TStartupServices& StartupServices();

HWND StartupWindowOwner();

}  // namespace zov
