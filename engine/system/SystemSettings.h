// The facts "Get System Settings" decides on: one record, filled by one routine behind a
// replaceable source, so that the decisions can be shown for servers, portrait screens, other
// Windows versions and virtual machines on the machine at hand. Each code asks only for the
// facts it reads; the WMI question in particular is asked only by the codes that need it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zov {

// The memory figure of a kind: 0 the memory load in percent; 1 to 6 total and free physical
// memory, total and free page file, total and free virtual memory in megabytes (rounded to
// the nearest). -1 for another kind.
int32_t GetMemoryStatusValue(int kind);

// "Version" under HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Internet Explorer", as a 32-bit
// engine reads it; empty when missing.
std::wstring GetInternetExplorerVersion();

// "MajorVersion" and "MinorVersion" under HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\INetStp", as
// a 32-bit engine reads them; false when the key or a value is missing.
bool GetIisVersion(int& major, int& minor);

// The groups of facts a code may need, as bits.
enum TSystemFact : uint32_t {
  kFactGroups = 1u << 0,           // the four built-in group memberships
  kFactElevation = 1u << 1,
  kFactMemory = 1u << 2,           // total physical memory, in bytes and in rounded megabytes
  kFactScreen = 1u << 3,           // size in pixels
  kFactColorDepth = 1u << 4,
  kFactDpi = 1u << 5,
  kFactWindowsVersion = 1u << 6,   // platform, version and service pack
  kFactServer = 1u << 7,
  kFactRecentRevision = 1u << 8,
  kFactLanguage = 1u << 9,
  kFactOwner = 1u << 10,           // registered owner and organization
  kFactNames = 1u << 11,           // user, computer and domain
  kFactShellVersion = 1u << 12,    // the file version of shdocvw.dll
  kFactInternetExplorer = 1u << 13,
  kFactIisVersion = 1u << 14,
  kFactEditions = 1u << 15,        // Tablet PC and Media Center metrics
  kFactWow64 = 1u << 16,
  kFactArchitecture = 1u << 17,
  kFactProcessors = 1u << 18,
  kFactVirtualMachines = 1u << 19, // the VMware and Virtual PC probes
  kFactBaseBoard = 1u << 20,
  kFactSolidState = 1u << 21,      // of the target folder
};

struct TSystemSettingsFacts {
  bool AdministratorsMember = false, PowerUsersMember = false, UsersMember = false, GuestsMember = false;
  bool Elevated = false;
  uint64_t TotalPhysicalBytes = 0;      // GetMemoryStatus
  int32_t TotalPhysicalMegabytes = 0;   // GetMemoryStatusValue(1)
  int ScreenWidth = 0, ScreenHeight = 0;
  int ColorDepth = 0;
  int ScreenDpi = 0;
  bool IsNT = false;
  int Major = 0, Minor = 0, ServicePack = 0;
  bool Server = false;
  bool RecentBuildRevision = false;
  int LanguageId = 0;
  std::wstring LanguageName;
  std::wstring Owner, Organization;
  std::wstring UserName, ComputerName, DomainName;
  // The four parts of the version resource; all 0 without one.
  uint32_t ShellVersion[4] = {0, 0, 0, 0};
  std::wstring InternetExplorerVersion;
  bool IisKnown = false;
  int IisMajor = 0, IisMinor = 0;
  bool TabletPc = false, MediaCenter = false;
  bool Wow64 = false;
  std::wstring Architecture;
  int ProcessorCount = 0;
  bool Vmware = false, VirtualPc = false;
  std::wstring BaseBoard;
  bool TargetOnSolidState = false;
};

class ISystemSettingsSource {
 public:
  virtual ~ISystemSettingsSource() = default;
  // The facts of the groups in Needed (TSystemFact bits); the others stay as constructed.
  // TargetDir is the folder whose drive kFactSolidState asks about.
  virtual TSystemSettingsFacts Gather(uint32_t needed, const std::wstring& targetDir) const = 0;
};

// The facts as this computer gives them.
class TRealSystemSettingsSource : public ISystemSettingsSource {
 public:
  TSystemSettingsFacts Gather(uint32_t needed, const std::wstring& targetDir) const override;
};

// The source in effect: the computer's own unless a test put another in.
const ISystemSettingsSource& SystemSettingsSource();
// Puts Source in effect and returns the one it replaces (null for the computer's own); null
// puts the computer's own back.
std::unique_ptr<ISystemSettingsSource> SetSystemSettingsSource(std::unique_ptr<ISystemSettingsSource> source);

}  // namespace zov
