#include "install/windowsinstaller/InstallerApply.h"

#include "platform/classes/SysUtils.h"

namespace zov {

std::wstring InstalledSourceFolder;

namespace {
[[noreturn]] void NotBuilt() { throw Exception(L"Windows Installer apply: not available in this build"); }
}  // namespace

int ApplyMsiChanges(bool, const std::wstring&, const std::wstring&, const std::wstring&, std::wstring&, bool, bool,
                    const std::wstring&, const std::wstring&, const std::wstring&) {
  NotBuilt();
}
bool ReportMsiProgress(const std::wstring&, int64_t, int64_t, int64_t) { NotBuilt(); }
INT CALLBACK MsiExternalUiHandler(LPVOID, UINT, LPCWSTR) { return 0; }
TMsiProgressState& MsiProgressState() {
  static TMsiProgressState state;
  return state;
}
void ParseMsiProgressFields(const std::wstring&, TMsiProgressState&) { NotBuilt(); }
bool IsReservedMsiProperty(const std::wstring&) { NotBuilt(); }
std::wstring NormalizeMsiPath(const std::wstring&) { NotBuilt(); }
std::wstring CurrentUserAccountName() { NotBuilt(); }
std::wstring SystemErrorText(DWORD) { NotBuilt(); }
bool WaitWhileInstallerBusy(UINT, std::wstring&) { NotBuilt(); }
bool HasAdvertiseFolder(bool) { NotBuilt(); }
TInstallerApplyHooks& InstallerApplyHooks() {
  static TInstallerApplyHooks hooks;
  return hooks;
}

}  // namespace zov
