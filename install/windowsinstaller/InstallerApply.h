// The hand-over of the product's package to Windows Installer: the apply thread, its property
// file, setup-log header and command line, and the external user-interface handler that turns
// Windows Installer's messages into message boxes and progress.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "install/windowsinstaller/InstallerCommandLine.h"

namespace zov {

// The folder of the installed copy of the engine (from the uninstall entry); read here as
// the patch source folder. Set by "Apply Changes" and "Apply Patch".
extern std::wstring InstalledSourceFolder;

// Installs, maintains or removes (Patch false) or patches (Patch true) the package and waits
// for it, serving the progress dialog: 1 complete, 2 complete with a restart needed,
// 0 cancelled, -1 failed (ErrorText says why). Main thread.
int ApplyMsiChanges(bool patch, const std::wstring& packagePath, const std::wstring& workingPath,
                    const std::wstring& installLocation, std::wstring& errorText, bool maintenance, bool install,
                    const std::wstring& productCode, const std::wstring& propertyPairs,
                    const std::wstring& variablePairs);

// The progress callback of the apply: writes the "ZOVA_th..." progress variables; false once
// "ZOVA_thCancelled" is no longer exactly "FALSE".
bool ReportMsiProgress(const std::wstring& text, int64_t position, int64_t maximum, int64_t minimum);
// The external user-interface handler registered with Windows Installer.
INT CALLBACK MsiExternalUiHandler(LPVOID context, UINT messageType, LPCWSTR message);

// The progress accounting of the handler, exposed for tests.
struct TMsiProgressState {
  std::wstring CurrentAction;
  int64_t Position = 0, Min = 0, Max = 0;
  int32_t Step = 0, Direction = 1;
};
TMsiProgressState& MsiProgressState();
// Applies one progress message ("1: 0 2: 1000 3: 0 4: 0") to the state.
void ParseMsiProgressFields(const std::wstring& message, TMsiProgressState& state);

bool IsReservedMsiProperty(const std::wstring& name);
std::wstring NormalizeMsiPath(const std::wstring& value);
std::wstring CurrentUserAccountName();
std::wstring SystemErrorText(DWORD code);
// One step of the wait for another installation (1618): true to stop retrying.
bool WaitWhileInstallerBusy(UINT code, std::wstring& dots);
bool HasAdvertiseFolder(bool maintenance);

// The work around the Windows Installer call that belongs to modules built later: the
// shortcut settings and pins (run on the main thread). AfterApply false: the step "before".
struct TInstallerApplyHooks {
  std::function<void(bool afterApply, bool failedRemoval)> ApplyShortcutSettings;
  // The pause between two tries while another installation runs; unset: the system's Sleep.
  std::function<void(DWORD milliseconds)> Sleep;
};
TInstallerApplyHooks& InstallerApplyHooks();

// Removes the values of the installer's TempPackages key whose names hold the product code
// (upper-cased); nothing for an empty code. Errors are ignored.
void RemoveTempPackageEntries(const std::wstring& productCode);
// Before a removal: the current sources in the product's existing source-list keys under
// HKEY_CURRENT_USER and HKEY_CLASSES_ROOT (LastUsedSource, MediaPackage, the next two Net
// values). Nothing for a product code that does not pack into a key name.
void RegisterMsiSourceList(const std::wstring& productCode, const TMsiFolders& folders);
// The apply header of the setup log, secret values masked.
void WriteMsiApplyHeader(const TMsiApplySettings& settings, const TMsiFolders& folders);
// The internal user-interface level of the call: no user interface at all in a silent run
// (source resolution could still open a window), else none but source resolution.
UINT MsiInternalUiLevel(bool silent);

}  // namespace zov
