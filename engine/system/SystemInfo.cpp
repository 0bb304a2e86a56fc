/*
 * Answers questions about the machine and the process: account, group membership, elevation,
 * Windows version, display, memory, folders, file versions, and whether a virtual machine is
 * underneath. The group tests first check for an NT system and then search a token for the group.
 * Group answers of the process token and its elevation are kept in atomics, so threads may ask at
 * the same time and at worst repeat a query. The virtual-machine probes at the end call small
 * assembly routines whose expected fault is handled by a vectored handler that is registered only
 * while one probe runs.
 */
#include "engine/system/SystemInfo.h"

#include <shlobj.h>

#include <atomic>
#include <vector>

#include "engine/system/Registry.h"
#include "engine/system/ShellUtils.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

bool QueryVersion(OSVERSIONINFOW& info) {
  // Five fields of 4 bytes and 128 characters of 2 bytes: 20 + 256 = 276. The system recognises
  // the structure by this size, so it must be set before the call.
  static_assert(sizeof(OSVERSIONINFOW) == 276);
  info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  // On newer Windows the version reported depends on what the program's manifest declares support
  // for.
  return GetVersionExW(&info) != FALSE;
}

bool RunningOnNT() {
  OSVERSIONINFOW info;
  return QueryVersion(info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

int WindowsMajorVersion() {
  bool isNT = false;
  int major = 0, minor = 0, servicePack = 0;
  GetWindowsVersion(isNT, major, minor, servicePack);
  // Stays 0 when the version query fails, which IsElevatedAdmin then treats as a system without
  // elevation.
  return major;
}

// Token information of any class, sized by a first query.
bool TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what, std::vector<BYTE>& data) {
  DWORD size = 0;
  // This call is expected to fail and only to report the size; a size still at 0 means the token
  // gave no answer at all.
  GetTokenInformation(token, what, nullptr, 0, &size);
  if (size == 0) return false;
  // SID pointers inside the structure point into this same buffer, so a caller must keep it alive
  // and unchanged while using them.
  data.assign(size, 0);
  return GetTokenInformation(token, what, data.data(), size, &size) != FALSE;
}

// The token holds the built-in group with that relative id; its attributes are not looked at.
bool TokenHoldsGroup(HANDLE token, DWORD groupRid) {
  std::vector<BYTE> data;
  if (!TokenInformation(token, TokenGroups, data)) return false;
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  // The sub-authorities inside a SID are DWORDs, hence the alignment of the byte array.
  alignas(DWORD) BYTE sidBuffer[SECURITY_MAX_SID_SIZE] = {};
  const PSID group = sidBuffer;
  // Two sub-authorities follow, the built-in domain and the group: for administrators that makes
  // S-1-5-32-544.
  if (!InitializeSid(group, &ntAuthority, 2)) return false;
  *GetSidSubAuthority(group, 0) = SECURITY_BUILTIN_DOMAIN_RID;
  *GetSidSubAuthority(group, 1) = groupRid;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(data.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    // A group marked as deny-only matches too. An administrator running with a filtered token is
    // therefore still found, and IsElevatedAdmin has to ask for the elevation as well.
    if (EqualSid(groups->Groups[i].Sid, group)) return true;
  }
  return false;
}

// The process token's answers, by group (-1: not asked yet). A token's groups are fixed when it
// is made (only their attributes change, and they are not read), so the process token answers
// the same every time; a thread's own token is asked each time.
std::atomic<int> processTokenGroups[] = {-1, -1, -1, -1};

bool TokenHoldsBuiltinGroup(DWORD groupRid) {
  UniqueHandle token;
  // A thread that impersonates someone is judged by its own token, and that answer neither comes
  // from the cache nor goes into it. When no thread token can be opened, the process token is
  // used.
  if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put())) return TokenHoldsGroup(token.get(), groupRid);
  // The ids of administrators, users, guests and power users run from 544 to 547 and give slots 0
  // to 3. A smaller id wraps round to a huge unsigned number and misses the table just as a larger
  // one does.
  const DWORD slot = groupRid - DOMAIN_ALIAS_RID_ADMINS;
  std::atomic<int>* known = slot < std::size(processTokenGroups) ? &processTokenGroups[slot] : nullptr;
  // Two threads may both find -1 and both ask the token; they store the same answer, so no lock is
  // needed.
  if (known && known->load() >= 0) return known->load() == 1;
  // A token that cannot be opened leaves the slot at -1, so the next call tries again.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  const bool holds = TokenHoldsGroup(token.get(), groupRid);
  if (known) known->store(holds ? 1 : 0);
  return holds;
}

// The error code is dropped, so callers go by the text alone; GetSpecialFolderPath takes an empty
// one as the sign to try another source.
std::wstring RegistryText(const wchar_t* key, const wchar_t* valueName) {
  int error = 0;
  std::wstring text;
  ReadRegString(HKEY_LOCAL_MACHINE, key, valueName, error, text);
  return text;
}

// The version resource of a file; empty when it has none.
std::vector<BYTE> VersionResource(const std::wstring& file) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  if (size == 0) return {};
  // The pointers VerQueryValueW gives out lead into this buffer, so callers hold it for as long as
  // they read through them.
  std::vector<BYTE> data(size, 0);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return {};
  return data;
}

// For contexts made with CreateDCW, which end with DeleteDC. One borrowed through GetDC must go
// back through ReleaseDC and does not belong here.
struct DcTraits {
  static HDC Invalid() noexcept { return nullptr; }
  static bool Valid(HDC dc) noexcept { return dc != nullptr; }
  static void Close(HDC dc) noexcept { DeleteDC(dc); }
};

// An item list from the shell, released through the shell's allocator.
class ShellItemList {
 public:
  ShellItemList() = default;
  ~ShellItemList() {
    if (!list_) return;
    ComPtr<IMalloc> allocator;
    if (SUCCEEDED(SHGetMalloc(allocator.put()))) allocator->Free(list_);
  }
  ShellItemList(const ShellItemList&) = delete;
  ShellItemList& operator=(const ShellItemList&) = delete;
  // Hands out the bare slot without releasing a list already held, so it is meant for one call on
  // a fresh object.
  LPITEMIDLIST* put() noexcept { return &list_; }
  LPCITEMIDLIST get() const noexcept { return list_; }

 private:
  LPITEMIDLIST list_ = nullptr;
};

// The folder part as the class library's ExtractFileDir gives it: up to the last backslash
// or colon, without that backslash unless it follows a drive colon or another backslash.
std::wstring FolderPartOf(const std::wstring& path) {
  const size_t pos = path.find_last_of(L"\\:");
  if (pos == std::wstring::npos) return {};
  size_t end = pos + 1;
  // "C:\x\a" gives "C:\x", while "C:\a" keeps the backslash and gives "C:\". "C:\" gives itself,
  // and that is what ends the recursion in ExpandLongPath.
  if (pos > 0 && path[pos] == L'\\' && path[pos - 1] != L'\\' && path[pos - 1] != L':') end = pos;
  return path.substr(0, end);
}

}  // namespace

// Identity and rights.

std::wstring GetComputerNameText() {
  wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // On entry the size counts the terminating zero; on return it is the length without it, which
  // the text below is built from.
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(buffer, &size)) return {};
  return std::wstring(buffer, size);
}

std::wstring GetUserOrDomainName(bool userPart) {
  // Allocations in here can throw; the handler below turns that into the same empty text as any
  // other failure.
  try {
    if (!RunningOnNT()) {
      if (!userPart) return {};
      wchar_t name[257] = {};
      DWORD size = 257;
      return GetUserNameW(name, &size) ? std::wstring(name) : std::wstring();
    }
    UniqueHandle token;
    // Always the process's account, even when the calling thread impersonates another one, unlike
    // the group tests.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
    std::vector<BYTE> data;
    if (!TokenInformation(token.get(), TokenUser, data)) return {};
    // Points into data, which has to stay untouched until the second lookup is done.
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(data.data())->User.Sid;
    DWORD nameSize = 0, domainSize = 0;
    SID_NAME_USE use = SidTypeUnknown;
    // The first lookup only fetches the two sizes. A name size still at 0 means that no account is
    // known for the SID.
    LookupAccountSidW(nullptr, sid, nullptr, &nameSize, nullptr, &domainSize, &use);
    if (nameSize == 0) return {};
    std::vector<wchar_t> name(nameSize + 1, L'\0');
    std::vector<wchar_t> domain(domainSize + 1, L'\0');
    nameSize = static_cast<DWORD>(name.size());
    domainSize = static_cast<DWORD>(domain.size());
    if (!LookupAccountSidW(nullptr, sid, name.data(), &nameSize, domain.data(), &domainSize, &use))
      return {};
    return userPart ? std::wstring(name.data()) : std::wstring(domain.data());
  } catch (...) {
    return {};
  }
}

bool IsAdministratorsMember() {
  // Systems before NT have no account rights, so everybody counts as an administrator there, while
  // the three tests below answer false.
  return !RunningOnNT() || TokenHoldsBuiltinGroup(DOMAIN_ALIAS_RID_ADMINS);
}

bool IsUsersMember() { return RunningOnNT() && TokenHoldsBuiltinGroup(DOMAIN_ALIAS_RID_USERS); }

bool IsGuestsMember() { return RunningOnNT() && TokenHoldsBuiltinGroup(DOMAIN_ALIAS_RID_GUESTS); }

bool IsPowerUsersMember() {
  return RunningOnNT() && TokenHoldsBuiltinGroup(DOMAIN_ALIAS_RID_POWER_USERS);
}

namespace {

// -1: the token's own; 0 or 1: a fact put in.
std::atomic<int> elevationFact{-1};

}  // namespace

std::optional<bool> SetProcessElevationFact(std::optional<bool> fact) {
  // The swap is one atomic step and yields the earlier state, so a caller can restore it by
  // passing the returned value back in. For example, setting true over an unset fact stores 1 and
  // returns no value.
  const int previous = elevationFact.exchange(fact ? (*fact ? 1 : 0) : -1);
  return previous < 0 ? std::nullopt : std::optional<bool>(previous == 1);
}

bool IsProcessElevated() {
  // A fact put in wins over the token, but it is not written into the cache below. Taking it away
  // brings the token's own answer back.
  if (const int fact = elevationFact.load(); fact >= 0) return fact == 1;
  // A process keeps the token it was started with, and a token its elevation.
  static std::atomic<int> known{-1};
  if (const int answer = known.load(); answer >= 0) return answer == 1;
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  TOKEN_ELEVATION elevation = {};
  DWORD size = sizeof(elevation);
  // A failed query counts as not elevated and is not stored, so a later call asks again.
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, size, &size)) return false;
  known.store(elevation.TokenIsElevated != 0 ? 1 : 0);
  return elevation.TokenIsElevated != 0;
}

bool IsElevatedAdmin() {
  if (!IsAdministratorsMember()) return false;
  // Before version 6 there is no elevation and membership is enough. From 6 on membership also
  // holds for a filtered token, so the elevation decides.
  return WindowsMajorVersion() < 6 || IsProcessElevated();
}

// Windows and display.

int ServicePackFromText(std::wstring_view text) {
  // Counts down so that "Service Pack 10" is recognised as 10 before the "1" inside it can match.
  // "Service Pack 3" gives 3, and a text without a number gives 0.
  for (int n = 10; n >= 1; --n) {
    if (text.find(std::to_wstring(n)) != std::wstring_view::npos) return n;
  }
  return 0;
}

void DecodeWindowsVersion(const OSVERSIONINFOW& info, bool& isNT, int& major, int& minor,
                          int& servicePack) {
  isNT = info.dwPlatformId == VER_PLATFORM_WIN32_NT;
  major = static_cast<int>(info.dwMajorVersion);
  minor = static_cast<int>(info.dwMinorVersion);
  // Windows 98 SE still reports 4.10; only its build number tells it apart.
  if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && major == 4 && minor == 10 &&
      LOWORD(info.dwBuildNumber) > 2221) {
    // Windows 98 reports minor 10 and Windows ME 90, so 11 collides with neither. Only the low
    // word of the build number was compared, because these systems repeat the version in the high
    // word.
    minor = 11;
  }
  // The length is limited to the array, so a text that fills it without a closing zero is not read
  // past its end.
  const size_t length = wcsnlen(info.szCSDVersion, sizeof(info.szCSDVersion) / sizeof(wchar_t));
  servicePack = ServicePackFromText(std::wstring_view(info.szCSDVersion, length));
}

void GetWindowsVersion(bool& isNT, int& major, int& minor, int& servicePack) {
  // Set before the query, so a failure leaves "not NT" and zeros instead of the caller's old
  // values.
  isNT = false;
  major = minor = servicePack = 0;
  OSVERSIONINFOW info;
  if (QueryVersion(info)) DecodeWindowsVersion(info, isNT, major, minor, servicePack);
}

bool IsRecentBuildRevisionText(std::wstring_view buildLabEx) {
  const size_t first = buildLabEx.find(L'.');
  if (first == std::wstring_view::npos) return false;
  const size_t second = buildLabEx.find(L'.', first + 1);
  if (second == std::wstring_view::npos) return false;
  int revision = 0;
  // Only the number between the first two dots counts: "9600.17031.x" yields 17031, which is above
  // the limit and gives true, while 17030 itself gives false. Text that is no number also gives
  // false.
  return TryStrToInt(buildLabEx.substr(first + 1, second - first - 1), revision) && revision > 17030;
}

bool IsRecentBuildRevision() {
  return IsRecentBuildRevisionText(
      ReadRegTextInView(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"BuildLabEx", 0));
}

void GetRegisteredOwner(std::wstring& owner, std::wstring& organization) {
  // The two lines of Windows keep the owner under different keys.
  const wchar_t* key = RunningOnNT() ? L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\"
                                     : L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
  owner = RegistryText(key, L"RegisteredOwner");
  organization = RegistryText(key, L"RegisteredOrganization");
}

bool GetWindowsLanguage(std::wstring& name, int& languageId) {
  name.clear();
  languageId = 0;
  wchar_t system[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH + 1);
  // A length above MAX_PATH is the size needed, not a path that was written.
  if (length == 0 || length > MAX_PATH) return false;
  // The answer is the language this system program declares for itself, not the locale setting of
  // a user.
  const std::vector<BYTE> data = VersionResource(AppendTrailingBackslash(system) + L"winver.exe");
  if (data.empty()) return false;
  void* translation = nullptr;
  UINT size = 0;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &translation, &size) ||
      size < sizeof(DWORD)) {
    return false;
  }
  // Each entry holds the language in its low word and the code page in its high word, and only the
  // first is read. 0x04B00409 gives 0x0409, or 1033, US English.
  const DWORD first = *static_cast<const DWORD*>(translation);
  languageId = LOWORD(first);
  wchar_t text[256] = {};
  VerLanguageNameW(static_cast<DWORD>(languageId), text, 256);
  text[255] = L'\0';
  name = text;
  return true;
}

bool GetColorDepth(int& bitsPerPixel) {
  bitsPerPixel = 0;
  const UniqueResource<HDC, DcTraits> dc(CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr));
  if (!dc) return false;
  bitsPerPixel = GetDeviceCaps(dc.get(), BITSPIXEL);
  return true;
}

void GetScreenSize(int& width, int& height) {
  // These two metrics describe the primary monitor only, so further monitors do not add to the
  // size.
  width = GetSystemMetrics(SM_CXSCREEN);
  height = GetSystemMetrics(SM_CYSCREEN);
}

bool GetMemoryStatus(bool totals, uint64_t& physical, uint64_t& pageFile, uint64_t& virtualMemory) {
  physical = pageFile = virtualMemory = 0;
  // The extended query: the plain one stops at 4 GB.
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return false;
  physical = totals ? status.ullTotalPhys : status.ullAvailPhys;
  // The page-file figures are commit limits that include physical memory, not the size of the
  // file. The virtual figures concern this process's address space, so a 32-bit process sees its
  // own limit and not the machine's.
  pageFile = totals ? status.ullTotalPageFile : status.ullAvailPageFile;
  virtualMemory = totals ? status.ullTotalVirtual : status.ullAvailVirtual;
  return true;
}

// Folders, drives and files.

bool GetSpecialFolderPath(int csidl, std::wstring& path) {
  // Works in two stages: the registry or the shell's item list first, then GetShFolderPath when
  // that gave nothing. Path is empty on failure and is passed through AppendTrailingBackslash on
  // success.
  path.clear();
  try {
    if (csidl == CSIDL_PROGRAM_FILES || csidl == CSIDL_PROGRAM_FILES_COMMON) {
      // From the registry in the target's view, so that a 64-bit target gets its own folders.
      path = RegistryText(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                          csidl == CSIDL_PROGRAM_FILES ? L"ProgramFilesDir" : L"CommonFilesDir");
    } else {
      ShellItemList list;
      // The owner window is reserved (ignored by the shell): none is passed, since asking for the
      // desktop window would start the display driver for a run that may show nothing.
      if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, csidl, list.put())) && list.get()) {
        std::wstring found;
        // The result is tested and not the text, because PathFromIdList can fill its buffer even
        // when the conversion failed.
        if (PathFromIdList(list.get(), found) != 0) path = found;
      }
    }
    // Relies on an empty path staying empty here; with a lone backslash in it the second stage
    // would never run.
    path = AppendTrailingBackslash(path);
    if (path.empty()) {
      std::wstring found;
      if (GetShFolderPath(csidl, found)) path = AppendTrailingBackslash(found);
    }
  } catch (...) {
    // An exception may come after Path was already set, so it is emptied to make the result false.
    path.clear();
  }
  return !path.empty();
}

std::wstring GetBootDir() {
  return RegistryText(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup", L"BootDir");
}

std::wstring GetFirstCdRomDrive() {
  // The lowest letter wins. A drive without a disc counts as well, since the type belongs to the
  // drive and not to the medium.
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    const wchar_t root[] = {letter, L':', L'\\', L'\0'};
    if (GetDriveTypeW(root) == DRIVE_CDROM) return root;
  }
  return {};
}

bool GetFileVersionNumbers(std::wstring_view file, int& major, int& minor, int& third, int& fourth,
                           DWORD& versionMS, DWORD& versionLS) {
  major = minor = third = fourth = 0;
  versionMS = versionLS = 0;
  const std::vector<BYTE> data = VersionResource(std::wstring(file));
  if (data.empty()) return false;
  void* fixed = nullptr;
  UINT size = 0;
  // The size is checked before the block is read as a structure, so a shorter one is refused.
  if (!VerQueryValueW(data.data(), L"\\", &fixed, &size) || size < sizeof(VS_FIXEDFILEINFO))
    return false;
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  versionMS = info->dwFileVersionMS;
  versionLS = info->dwFileVersionLS;
  // Each DWORD packs two 16-bit numbers: for version 6.1.7601.5 versionMS is 0x00060001 and
  // versionLS is 0x1DB10005.
  major = HIWORD(versionMS);
  minor = LOWORD(versionMS);
  third = HIWORD(versionLS);
  fourth = LOWORD(versionLS);
  return true;
}

std::wstring GetShortPath(std::wstring_view path) {
  constexpr DWORD kChars = 260;
  const std::wstring input(path);
  wchar_t buffer[kChars] = {};
  const DWORD got = GetShortPathLong(input.c_str(), buffer, kChars);
  // A failure and a result too long for the buffer both give the input back, so the caller always
  // gets a path but cannot rely on it being short.
  if (got == 0 || got >= kChars) return input;
  return std::wstring(buffer, got);
}

std::wstring ExpandLongPath(std::wstring_view path) {
  const std::wstring plain = UnquoteFolderPath(path);
  const std::wstring folder = FolderPartOf(plain);
  // A path that is its own folder part, such as "C:\" or an empty text, ends the recursion.
  if (folder == plain) return plain;
  // The folder is expanded before the last part. For "C:\PROGRA~1\a.txt" the inner call turns
  // "C:\PROGRA~1" into "C:\Program Files", and this level then adds the long form of the file
  // name.
  const std::wstring longFolder = ExpandLongPath(folder);
  WIN32_FIND_DATAW found = {};
  // The search accepts a short name but reports the long one in cFileName, which is what makes the
  // expansion work.
  const UniqueFindHandle search(FindFirstFileW(plain.c_str(), &found));
  // When the last part does not exist, the text comes back as given, without the folder expanded
  // above.
  if (!search) return plain;
  // A bare name has no folder to put in front of it.
  if (longFolder.empty()) return found.cFileName;
  // The strip keeps a drive root from getting two backslashes: "C:\" becomes "C:" before the
  // separator is added.
  return StripTrailingBackslash(longFolder) + L"\\" + found.cFileName;
}

}  // namespace zov

// The virtual-machine probes: each runs one instruction that only the virtual machine
// answers. Elsewhere the processor faults, and a vectored handler that claims only a fault
// at that very instruction steps over it and marks the answer as "no". MinGW has no
// structured exception blocks, hence the instructions live at known labels.
#if defined(__x86_64__)
asm(R"(
  .text
  .p2align 4
  .globl zov_vpc_probe
  .def zov_vpc_probe; .scl 2; .type 32; .endef
  .seh_proc zov_vpc_probe
zov_vpc_probe:
  pushq %rbx
  .seh_pushreg %rbx
  .seh_endprologue
  movl $1, %eax
  xorl %ebx, %ebx
  .globl zov_vpc_probe_insn
zov_vpc_probe_insn:
  .byte 0x0F, 0x3F, 0x07, 0x0B
  movl %ebx, %eax
  popq %rbx
  ret
  .seh_endproc

  .p2align 4
  .globl zov_vmware_probe
  .def zov_vmware_probe; .scl 2; .type 32; .endef
  .seh_proc zov_vmware_probe
zov_vmware_probe:
  pushq %rbx
  .seh_pushreg %rbx
  .seh_endprologue
  movl $0x564D5868, %eax
  xorl %ebx, %ebx
  movl $10, %ecx
  movl $0x5658, %edx
  .globl zov_vmware_probe_insn
zov_vmware_probe_insn:
  inl %dx, %eax
  movl %ebx, %eax
  popq %rbx
  ret
  .seh_endproc
  .text
)");
#elif defined(__i386__)
// The 32-bit form of the same two routines. EBX belongs to the caller here too, hence the push and
// pop; the pop still runs after a fault, because the handler resumes right behind the probing
// instruction. EBX is cleared beforehand so that a change to it can be told. No unwind directives
// are needed, as 32-bit Windows does not use unwind tables for its handlers.
asm(R"(
  .text
  .p2align 4
  .globl zov_vpc_probe
  .def zov_vpc_probe; .scl 2; .type 32; .endef
zov_vpc_probe:
  pushl %ebx
  movl $1, %eax
  xorl %ebx, %ebx
  .globl zov_vpc_probe_insn
zov_vpc_probe_insn:
  .byte 0x0F, 0x3F, 0x07, 0x0B
  movl %ebx, %eax
  popl %ebx
  ret

  .p2align 4
  .globl zov_vmware_probe
  .def zov_vmware_probe; .scl 2; .type 32; .endef
zov_vmware_probe:
  pushl %ebx
  movl $0x564D5868, %eax
  xorl %ebx, %ebx
  movl $10, %ecx
  movl $0x5658, %edx
  .globl zov_vmware_probe_insn
zov_vmware_probe_insn:
  inl %dx, %eax
  movl %ebx, %eax
  popl %ebx
  ret
  .text
)");
#else
#error "the virtual-machine probes are written for x86 processors"
#endif

// The probes return EBX as the instruction left it.
extern "C" DWORD ZovVpcProbe() asm("zov_vpc_probe");
extern "C" DWORD ZovVmwareProbe() asm("zov_vmware_probe");
// Declared as byte arrays so that the name yields the address of the instruction itself, for
// comparison with the address of a fault.
extern "C" const unsigned char ZovVpcProbeInsn[] asm("zov_vpc_probe_insn");
extern "C" const unsigned char ZovVmwareProbeInsn[] asm("zov_vmware_probe_insn");

namespace zov {
namespace {

// The VMware routine loads this value into EAX and zero into EBX, so it can come back in EBX only
// when the instruction put it there. It must stay equal to the constant in the assembly text.
constexpr DWORD kVmwareMagic = 0x564D5868;  // "VMXh"

// While registered, this is called for exceptions of any thread in the process, so everything that
// did not happen at the two labels is passed on untouched.
LONG CALLBACK ProbeFaultHandler(EXCEPTION_POINTERS* pointers) noexcept {
  const void* at = pointers->ExceptionRecord->ExceptionAddress;
  CONTEXT* context = pointers->ContextRecord;
  DWORD skip = 0;
  DWORD rbx = 0;
  if (at == ZovVpcProbeInsn) {
    // Must equal the length of the instruction, the four bytes listed in the assembly text; a
    // wrong number would resume in the middle of an instruction. All ones in EBX is the "no" for
    // IsVirtualPc, which looks for 0.
    skip = 4;
    rbx = 0xFFFFFFFF;
  } else if (at == ZovVmwareProbeInsn) {
    // The port read takes one byte. An EBX of 0 differs from kVmwareMagic and so means "no".
    skip = 1;
    rbx = 0;
  } else {
    return EXCEPTION_CONTINUE_SEARCH;
  }
#if defined(__x86_64__)
  context->Rbx = rbx;
  context->Rip += skip;
#else
  context->Ebx = rbx;
  context->Eip += skip;
#endif
  // The thread goes on with the changed registers, so the probe returns normally with the answer
  // set above.
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The handler for the life of one probe.
class ProbeGuard {
 public:
  // The 1 puts this handler ahead of those already registered, which might otherwise treat the
  // expected fault as a crash.
  ProbeGuard() noexcept : handle_(AddVectoredExceptionHandler(1, ProbeFaultHandler)) {}
  ~ProbeGuard() {
    if (handle_) RemoveVectoredExceptionHandler(handle_);
  }
  // A copy would remove the same handler twice.
  ProbeGuard(const ProbeGuard&) = delete;
  ProbeGuard& operator=(const ProbeGuard&) = delete;
  // False when the registration failed. The probe must not run then, since nothing would step over
  // its fault.
  explicit operator bool() const noexcept { return handle_ != nullptr; }

 private:
  void* handle_;
};

}  // namespace

bool IsVirtualPc() {
  const ProbeGuard guard;
  if (!guard) return false;
  // EBX is 0 before the instruction and stays 0 when Virtual PC carries it out; on other machines
  // the handler has put 0xFFFFFFFF there.
  return ZovVpcProbe() == 0;
}

bool IsVmware() {
  const ProbeGuard guard;
  if (!guard) return false;
  // The guard lives until the comparison is done, so the handler is in place for the whole call
  // and is gone when the function returns.
  return ZovVmwareProbe() == kVmwareMagic;
}

}  // namespace zov
