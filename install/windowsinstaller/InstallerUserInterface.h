// The external user-interface handler's settings and seams: who owns its message boxes,
// whether it may show any, and the box call itself (tests put theirs in).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "install/windowsinstaller/InstallerApply.h"

namespace zov {

// Set by the apply thread before it calls Windows Installer.
struct TMsiHandlerSettings {
  bool Silent = false;
  std::wstring Title;      // caption of the boxes
  HWND Owner = nullptr;    // the dialog on screen when the apply started
  // The text of the last fatal-exit or error message Windows Installer sent.
  std::wstring LastInstallerMessage;
};
TMsiHandlerSettings& MsiHandlerSettings();

// The context the handler is registered with: the progress callback it calls after every
// message (false: the handler answers cancel).
struct TMsiHandlerContext {
  bool (*Report)(const std::wstring& text, int64_t position, int64_t maximum, int64_t minimum) = nullptr;
};

// What the handler asks of the system, replaceable by tests. LanguageAware: the box call that
// takes a language (language 0), used for error messages. Alert: the taskbar's alert state
// before a box (IsError) and back after it (Alert false).
struct TMsiHandlerHooks {
  std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags, bool languageAware)>
      MessageBox;
  std::function<void(bool alert, bool isError)> TaskbarAlert;
};
TMsiHandlerHooks& MsiHandlerHooks();
TMsiHandlerHooks DefaultMsiHandlerHooks();

// Runs Method on the main thread from inside the apply (through the apply thread's
// Synchronize), or at once on the main thread or when no apply runs.
void RunOnApplyMainThread(const std::function<void()>& method);
// The apply thread now running, for RunOnApplyMainThread; null when none.
void SetRunningApplyThread(class TThread* thread);

// What the handler raised (it never lets an exception out to Windows Installer); the apply
// thread raises it again once the installer's call returns.
void RaiseKeptHandlerError();

}  // namespace zov
