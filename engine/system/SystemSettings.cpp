/*
 * Collects facts about the computer into one record, querying only the groups whose bits are set
 * in the request. Callers get a source from SystemSettingsSource and call Gather on it; a source
 * put in by SetSystemSettingsSource takes precedence over the real one. The real source hands its
 * questions to the system helpers and to the memory, Internet Explorer and IIS routines here. The
 * injected source is the only state kept between calls.
 */
#include "engine/system/SystemSettings.h"

#include <algorithm>
#include <limits>

#include "engine/system/ComRegistration.h"
#include "engine/system/ManagementQuery.h"
#include "engine/system/Registry.h"
#include "engine/system/ShellUtils.h"
#include "engine/system/SystemInfo.h"
#include "engine/system/WindowsHelpers.h"
#include "engine/system/Wow64.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

constexpr int kSmTabletPc = 86;
constexpr int kSmMediaCenter = 87;

// Adding half a megabyte (1 << 19 bytes) before the shift rounds to the nearest: 1572864 bytes,
// exactly 1.5 MB, gives 2, and one byte less gives 1. Results beyond the int32_t range are held at
// its maximum instead of wrapping to a negative number.
int32_t RoundedMegabytes(uint64_t bytes) {
  const uint64_t megabytes = (bytes + (1u << 19)) >> 20;
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(megabytes > kMax ? kMax : megabytes);
}

// A null pointer means that nothing is injected. The function-local static is built on first use,
// so it does not depend on the initialization order of other files.
std::unique_ptr<ISystemSettingsSource>& InjectedSource() {
  static std::unique_ptr<ISystemSettingsSource> source;
  return source;
}

}  // namespace

int32_t GetMemoryStatusValue(int kind) {
  // Rejecting other kinds up front also keeps the index kind - 1 below within 0 to 5.
  if (kind < 0 || kind > 6) return -1;
  uint32_t load = 0;
  uint64_t amounts[6] = {};
  // Bound by name: Windows before 2000 has only the 32-bit query.
  const UniqueModule kernel(LoadSystemLibrary(L"kernel32.dll"));
  using TStatusEx = BOOL(WINAPI*)(LPMEMORYSTATUSEX);
  if (const auto statusEx = BindProc<TStatusEx>(kernel.get(), "GlobalMemoryStatusEx")) {
    MEMORYSTATUSEX status = {};
    // Windows rejects the call unless the structure states its own size first.
    status.dwLength = sizeof(status);
    // A failed query gives 0, which a caller cannot tell from a true figure of 0; -1 is kept for
    // an unknown kind.
    if (!statusEx(&status)) return 0;
    load = status.dwMemoryLoad;
    const uint64_t values[6] = {status.ullTotalPhys,     status.ullAvailPhys,  status.ullTotalPageFile,
                                status.ullAvailPageFile, status.ullTotalVirtual, status.ullAvailVirtual};
    std::copy(values, values + 6, amounts);
  } else {
    MEMORYSTATUS status = {};
    status.dwLength = sizeof(status);
    GlobalMemoryStatus(&status);
    load = status.dwMemoryLoad;
    const uint64_t values[6] = {status.dwTotalPhys,     status.dwAvailPhys,     status.dwTotalPageFile,
                                status.dwAvailPageFile, status.dwTotalVirtual, status.dwAvailVirtual};
    std::copy(values, values + 6, amounts);
  }
  if (kind == 0) return static_cast<int32_t>(load);
  // The array order must follow the kinds: kind 1 reads amounts[0], total physical memory, and
  // kind 4 reads amounts[3], the free page file.
  return RoundedMegabytes(amounts[kind - 1]);
}

std::wstring GetInternetExplorerVersion() {
  return ReadRegTextInView(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", L"Version",
                           OwnRegistryView());
}

bool GetIisVersion(int& major, int& minor) {
  major = minor = 0;
  constexpr const wchar_t* kKey = L"SOFTWARE\\Microsoft\\INetStp";
  // Both values go to locals first, so a missing minor version leaves the caller with 0 and 0, not
  // with half a version.
  DWORD majorValue = 0, minorValue = 0;
  if (!ReadRegDWordInView(HKEY_LOCAL_MACHINE, kKey, L"MajorVersion", OwnRegistryView(), majorValue) ||
      !ReadRegDWordInView(HKEY_LOCAL_MACHINE, kKey, L"MinorVersion", OwnRegistryView(), minorValue)) {
    return false;
  }
  major = static_cast<int>(majorValue);
  minor = static_cast<int>(minorValue);
  return true;
}

TSystemSettingsFacts TRealSystemSettingsSource::Gather(uint32_t needed, const std::wstring& targetDir) const {
  TSystemSettingsFacts f;
  const auto wants = [needed](TSystemFact fact) { return (needed & fact) != 0; };
  if (wants(kFactGroups)) {
    f.AdministratorsMember = IsAdministratorsMember();
    f.PowerUsersMember = IsPowerUsersMember();
    f.UsersMember = IsUsersMember();
    f.GuestsMember = IsGuestsMember();
  }
  if (wants(kFactElevation)) f.Elevated = IsProcessElevated();
  if (wants(kFactMemory)) {
    uint64_t pageFile = 0, virtualMemory = 0;
    // The page file and virtual totals are required by the call but dropped. The megabyte figure
    // comes from a second query, which brings its rounding and its int32_t limit with it.
    GetMemoryStatus(true, f.TotalPhysicalBytes, pageFile, virtualMemory);
    f.TotalPhysicalMegabytes = GetMemoryStatusValue(1);
  }
  if (wants(kFactScreen)) GetScreenSize(f.ScreenWidth, f.ScreenHeight);
  if (wants(kFactColorDepth)) GetColorDepth(f.ColorDepth);
  if (wants(kFactDpi)) f.ScreenDpi = GetScreenDpi();
  if (wants(kFactWindowsVersion)) GetWindowsVersion(f.IsNT, f.Major, f.Minor, f.ServicePack);
  if (wants(kFactServer)) f.Server = IsServerWindows();
  if (wants(kFactRecentRevision)) f.RecentBuildRevision = IsRecentBuildRevision();
  if (wants(kFactLanguage)) GetWindowsLanguage(f.LanguageName, f.LanguageId);
  if (wants(kFactOwner)) GetRegisteredOwner(f.Owner, f.Organization);
  if (wants(kFactNames)) {
    f.UserName = GetUserOrDomainName(true);
    f.ComputerName = GetComputerNameText();
    f.DomainName = GetUserOrDomainName(false);
  }
  if (wants(kFactShellVersion)) {
    // The version routine fills ints while the record holds uint32_t, hence the detour through a
    // local array that starts at 0.
    int parts[4] = {};
    DWORD ms = 0, ls = 0;
    GetFileVersionNumbers(SystemFolderForTarget() + L"shdocvw.dll", parts[0], parts[1], parts[2], parts[3], ms, ls);
    for (int i = 0; i < 4; ++i) f.ShellVersion[i] = static_cast<uint32_t>(parts[i]);
  }
  if (wants(kFactInternetExplorer)) f.InternetExplorerVersion = GetInternetExplorerVersion();
  if (wants(kFactIisVersion)) f.IisKnown = GetIisVersion(f.IisMajor, f.IisMinor);
  if (wants(kFactEditions)) {
    f.TabletPc = GetSystemMetrics(kSmTabletPc) != 0;
    f.MediaCenter = GetSystemMetrics(kSmMediaCenter) != 0;
  }
  if (wants(kFactWow64)) f.Wow64 = IsWow64();
  if (wants(kFactArchitecture)) f.Architecture = GetNativeArchitecture();
  if (wants(kFactProcessors)) {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    f.ProcessorCount = static_cast<int>(info.dwNumberOfProcessors);
  }
  if (wants(kFactVirtualMachines)) {
    f.Vmware = IsVmware();
    f.VirtualPc = IsVirtualPc();
  }
  if (wants(kFactBaseBoard)) f.BaseBoard = GetBaseBoardText();
  if (wants(kFactSolidState)) f.TargetOnSolidState = IsSolidStateDrive(targetDir);
  return f;
}

const ISystemSettingsSource& SystemSettingsSource() {
  static const TRealSystemSettingsSource real;
  const auto& injected = InjectedSource();
  // The cast gives both branches the same base type, so the result is a reference to the object
  // itself.
  return injected ? *injected : static_cast<const ISystemSettingsSource&>(real);
}

// The caller becomes the owner of the replaced source. References obtained earlier from
// SystemSettingsSource stay valid only as long as that returned pointer is kept.
std::unique_ptr<ISystemSettingsSource> SetSystemSettingsSource(std::unique_ptr<ISystemSettingsSource> source) {
  std::unique_ptr<ISystemSettingsSource> previous = std::move(InjectedSource());
  InjectedSource() = std::move(source);
  return previous;
}

}  // namespace zov
