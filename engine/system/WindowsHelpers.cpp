/*
 * Wraps Windows calls for accounts, local groups, shares, shutdown, processes, services and
 * windows in routines that take wide strings. Account, share and shutdown calls go through tables
 * of function pointers: an atomic global may point to a substitute table, and null selects the
 * system's own, built on first use. The netapi32 functions behind those tables are bound at their
 * first call, and a missing library or function throws ELibraryError instead of giving a status.
 * The folder globals stay empty until InitializeWindowsHelpersModule has run.
 */
#include "engine/system/WindowsHelpers.h"

#include <lm.h>
#include <tlhelp32.h>

#include <vector>

#include "engine/system/Wow64.h"
#include "platform/files/Files.h"
#include "platform/win/ServiceHandle.h"
#include "platform/win/WinHandles.h"

namespace zov {

std::atomic<HWND> ModelessDialogHandle{nullptr};
// These three are plain strings without a lock, so InitializeWindowsHelpersModule has to finish
// before another thread reads them.
std::wstring HelperWindowsFolder;
std::wstring HelperSystemFolder;
std::wstring HelperTempFolder;

namespace {

// "C:\Windows" becomes "C:\Windows\", while "C:\" stays as it is. An empty text stays empty, since
// a lone backslash would name the root of the current drive.
std::wstring WithTrailingBackslash(const wchar_t* text, UINT length) {
  std::wstring folder(text, length);
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder;
}

// The network, account and service calls take null for the local computer. The pointer belongs to
// the string passed in, so it must not outlive it.
const wchar_t* ServerOrLocal(const std::wstring& server) { return server.empty() ? nullptr : server.c_str(); }

// netapi32 is bound on first use and kept for the process.
HMODULE NetApiModule() {
  // A copy already loaded in the process is preferred. The result is stored even when it is null,
  // so after a failed load each later call throws again without another attempt.
  static const HMODULE module = [] {
    HMODULE m = GetModuleHandleW(L"netapi32.dll");
    return m ? m : LoadSystemLibrary(L"netapi32.dll");
  }();
  if (!module) throw ELibraryError(L"Library not found: netapi32.dll");
  return module;
}

// Callers keep the result in a static. When this throws, that static stays uninitialized, so the
// next call tries the binding again.
template <class Fn>
Fn BindNetApi(const char* name) {
  Fn f = BindProc<Fn>(NetApiModule(), name);
  if (!f) throw ELibraryError(L"Function not found: " + AnsiToWide(name) + L" in netapi32.dll");
  return f;
}

DWORD SystemNetUserAdd(const wchar_t* server, DWORD level, BYTE* info, DWORD* parmError) {
  using Fn = NET_API_STATUS(WINAPI*)(LPCWSTR, DWORD, LPBYTE, LPDWORD);
  static const Fn f = BindNetApi<Fn>("NetUserAdd");
  return f(server, level, info, parmError);
}
DWORD SystemNetUserDel(const wchar_t* server, const wchar_t* userName) {
  using Fn = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR);
  static const Fn f = BindNetApi<Fn>("NetUserDel");
  return f(server, userName);
}
DWORD SystemNetLocalGroupAdd(const wchar_t* server, DWORD level, BYTE* info, DWORD* parmError) {
  using Fn = NET_API_STATUS(WINAPI*)(LPCWSTR, DWORD, LPBYTE, LPDWORD);
  static const Fn f = BindNetApi<Fn>("NetLocalGroupAdd");
  return f(server, level, info, parmError);
}
DWORD SystemNetLocalGroupDel(const wchar_t* server, const wchar_t* groupName) {
  using Fn = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR);
  static const Fn f = BindNetApi<Fn>("NetLocalGroupDel");
  return f(server, groupName);
}
DWORD SystemNetLocalGroupAddMembers(const wchar_t* server, const wchar_t* groupName, DWORD level,
                                    BYTE* members, DWORD count) {
  using Fn = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE, DWORD);
  static const Fn f = BindNetApi<Fn>("NetLocalGroupAddMembers");
  return f(server, groupName, level, members, count);
}
bool SystemLookupAccountName(const wchar_t* system, const wchar_t* name, PSID sid, DWORD* sidSize,
                             wchar_t* domain, DWORD* domainSize, SID_NAME_USE* use) {
  return LookupAccountNameW(system, name, sid, sidSize, domain, domainSize, use) != FALSE;
}
bool SystemLookupAccountSid(const wchar_t* system, PSID sid, wchar_t* name, DWORD* nameSize,
                            wchar_t* domain, DWORD* domainSize, SID_NAME_USE* use) {
  return LookupAccountSidW(system, sid, name, nameSize, domain, domainSize, use) != FALSE;
}

using ConvertStringSidFn = BOOL(WINAPI*)(LPCWSTR, PSID*);
// Gives null when advapi32 lacks the function, and remembers that answer. The callers have to
// allow for it.
ConvertStringSidFn ConvertStringSidProc() {
  static const ConvertStringSidFn f = [] {
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    if (!advapi) advapi = LoadSystemLibrary(L"advapi32.dll");
    return BindProc<ConvertStringSidFn>(advapi, "ConvertStringSidToSidW");
  }();
  return f;
}
// Calls the pointer without a test; the system table offers this wrapper only when the pointer was
// found.
bool SystemConvertStringSidToSid(const wchar_t* text, PSID* sid) {
  return ConvertStringSidProc()(text, sid) != FALSE;
}

AccountFunctions BindSystemAccountFunctions() {
  AccountFunctions f{};
  f.netUserAdd = SystemNetUserAdd;
  f.netUserDel = SystemNetUserDel;
  f.netLocalGroupAdd = SystemNetLocalGroupAdd;
  f.netLocalGroupDel = SystemNetLocalGroupDel;
  f.netLocalGroupAddMembers = SystemNetLocalGroupAddMembers;
  f.lookupAccountName = SystemLookupAccountName;
  f.lookupAccountSid = SystemLookupAccountSid;
  // A null entry marks the conversion as unavailable, and SidToAccountName tests for it before
  // calling. The other entries are always set.
  f.convertStringSidToSid = ConvertStringSidProc() ? SystemConvertStringSidToSid : nullptr;
  return f;
}

// The table is only pointed to, not owned: whoever installs one must keep it alive until it is
// replaced and no call is still using it.
std::atomic<const AccountFunctions*> g_accounts{nullptr};
const AccountFunctions& Accounts() {
  const AccountFunctions* f = g_accounts;
  return f ? *f : SystemAccountFunctions();
}

std::atomic<const ShutdownFunctions*> g_shutdown{nullptr};

DWORD SystemNetShareAdd(const wchar_t* server, DWORD level, BYTE* info, DWORD* parmError) {
  using Fn = NET_API_STATUS(WINAPI*)(LMSTR, DWORD, LPBYTE, LPDWORD);
  static const Fn f = BindNetApi<Fn>("NetShareAdd");
  // The casts only satisfy the LMSTR parameters, which are declared without const.
  return f(const_cast<wchar_t*>(server), level, info, parmError);
}
DWORD SystemNetShareDel(const wchar_t* server, const wchar_t* shareName, DWORD reserved) {
  using Fn = NET_API_STATUS(WINAPI*)(LMSTR, LMSTR, DWORD);
  static const Fn f = BindNetApi<Fn>("NetShareDel");
  return f(const_cast<wchar_t*>(server), const_cast<wchar_t*>(shareName), reserved);
}

std::atomic<const ShareFunctions*> g_shares{nullptr};
const ShareFunctions& Shares() {
  const ShareFunctions* f = g_shares;
  return f ? *f : SystemShareFunctions();
}

// Wipes a text buffer of ours when it goes out of scope, whatever path leaves.
class SecretBuffer {
 public:
  // The terminator is added by hand because the range copy takes only the characters, while data()
  // is handed out as a C string.
  explicit SecretBuffer(const std::wstring& text) : chars_(text.begin(), text.end()) { chars_.push_back(L'\0'); }
  // SecureZeroMemory is not optimized away, whereas a plain memset just before the memory is freed
  // could be.
  ~SecretBuffer() { SecureZeroMemory(chars_.data(), chars_.size() * sizeof(wchar_t)); }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  wchar_t* data() { return chars_.data(); }

 private:
  std::vector<wchar_t> chars_;
};

bool ReadVersion(OSVERSIONINFOEXW& version) {
  version = OSVERSIONINFOEXW{};
  // The size of the extended structure is what makes Windows fill in the product type as well,
  // which IsServerWindows reads.
  version.dwOSVersionInfoSize = sizeof(version);
  return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version)) != FALSE;
}

// The remote ExitProcess only works in a process whose kernel32 matches ours.
bool HasOurBitness(HANDLE process) {
  const Wow64Functions& f = CurrentWow64Functions();
  if (!f.isWow64Process) return true;  // a Windows without WOW64 runs one bitness
  BOOL ours = FALSE, theirs = FALSE;
  // A failed query counts as a mismatch, so the remote thread is not tried in doubt. For a 32-bit
  // engine on 64-bit Windows, ours is TRUE and a 64-bit target gives FALSE, hence no match.
  if (!f.isWow64Process(GetCurrentProcess(), &ours) || !f.isWow64Process(process, &theirs)) return false;
  return ours == theirs;
}

// Cuts after the last slash of either kind: "C:\Tools\app.exe" gives "app.exe", and a name without
// a slash comes back whole.
std::wstring ExeFileName(const wchar_t* path) {
  std::wstring name(path);
  size_t slash = name.find_last_of(L"\\/");
  return slash == std::wstring::npos ? name : name.substr(slash + 1);
}

// Calls Visit with each process entry of a snapshot until it returns true.
template <class Visit>
bool ForEachProcess(Visit visit) {
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (visit(entry)) return true;
  }
  // The result is false both when no entry satisfied Visit and when no snapshot could be taken.
  return false;
}

}  // namespace

void InitializeWindowsHelpersModule() {
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = GetWindowsDirectoryW(buffer, MAX_PATH);
  // On success n is the length without the terminator; for a buffer that is too small it is the
  // size required. Testing n against MAX_PATH keeps that second case from being used as a length.
  HelperWindowsFolder = n > 0 && n < MAX_PATH ? WithTrailingBackslash(buffer, n) : std::wstring();
  HelperSystemFolder = SystemFolderForTarget();
  HelperTempFolder = GetTempFolder();
}

const AccountFunctions& SystemAccountFunctions() {
  static const AccountFunctions functions = BindSystemAccountFunctions();
  return functions;
}

// Null brings the system table back into use.
void SetAccountFunctions(const AccountFunctions* functions) { g_accounts = functions; }

DWORD CreateLocalGroup(const std::wstring& server, const std::wstring& name, const std::wstring& comment) {
  // The structure's fields are non-const pointers, so it is given writable copies, which live
  // until the call returns.
  std::wstring nameCopy = name, commentCopy = comment;
  LOCALGROUP_INFO_1 info{};
  info.lgrpi1_name = nameCopy.data();
  info.lgrpi1_comment = commentCopy.data();
  DWORD parmError = 0;
  return Accounts().netLocalGroupAdd(ServerOrLocal(server), 1, reinterpret_cast<BYTE*>(&info), &parmError);
}

DWORD DeleteLocalGroup(const std::wstring& server, const std::wstring& name) {
  return Accounts().netLocalGroupDel(ServerOrLocal(server), name.c_str());
}

DWORD DeleteUserAccount(const std::wstring& server, const std::wstring& userName) {
  return Accounts().netUserDel(ServerOrLocal(server), userName.c_str());
}

// The status returned is that of creating the account alone; the results of the group additions
// are not passed on. The groups are handled whatever that status is, so an account that already
// exists is still added to them.
DWORD CreateUserAccount(const std::wstring& server, const std::wstring& userName,
                        const std::wstring& fullName, const std::wstring& comment,
                        const std::wstring& password, bool cannotChangePassword,
                        bool passwordNeverExpires, bool disabled, const TStringList& groups) {
  DWORD status = 0;
  {
    std::wstring nameCopy = userName, fullNameCopy = fullName, commentCopy = comment;
    // The inner block ends the life of the password copy before the group lookups start.
    SecretBuffer passwordCopy(password);
    USER_INFO_2 info{};
    info.usri2_name = nameCopy.data();
    info.usri2_password = passwordCopy.data();
    // NetUserAdd accepts only USER_PRIV_USER as the privilege and requires UF_SCRIPT among the
    // flags; the options below only add to that flag.
    info.usri2_priv = USER_PRIV_USER;
    info.usri2_comment = commentCopy.data();
    info.usri2_full_name = fullNameCopy.data();
    info.usri2_acct_expires = TIMEQ_FOREVER;
    info.usri2_flags = UF_SCRIPT;
    if (cannotChangePassword) info.usri2_flags |= UF_PASSWD_CANT_CHANGE;
    if (passwordNeverExpires) info.usri2_flags |= UF_DONT_EXPIRE_PASSWD;
    if (disabled) info.usri2_flags |= UF_ACCOUNTDISABLE;
    DWORD parmError = 0;
    status = Accounts().netUserAdd(ServerOrLocal(server), 2, reinterpret_cast<BYTE*>(&info), &parmError);
    // The structure holds just pointers, the one to the password among them; the password
    // characters are wiped by SecretBuffer's destructor.
    SecureZeroMemory(&info, sizeof(info));
  }
  for (int i = 0; i < groups.Count(); ++i) {
    std::wstring group = groups[i];
    std::wstring sid = WellKnownGroupSid(group);
    // A built-in group given by its English name is replaced by the name this Windows uses:
    // "Administrators" goes through S-1-5-32-544 and becomes "Administratoren" on a German system.
    // If the SID cannot be resolved, the group is skipped. A name outside the table is used as
    // given.
    if (!sid.empty() && !SidToAccountName(sid, group)) continue;
    AddUserToLocalGroup(server, userName, group);
  }
  return status;
}

// Looks up the user's SID and adds that to the group. 0 comes back for an empty name and for a
// failed lookup as well as for success, so only a nonzero result says something: it is the status
// of the add call.
DWORD AddUserToLocalGroup(const std::wstring& server, const std::wstring& userName,
                          const std::wstring& groupName) {
  if (userName.empty() || groupName.empty()) return 0;
  const AccountFunctions& f = Accounts();
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use{};
  // This call passes no buffers and only asks for the sizes, so failing with
  // ERROR_INSUFFICIENT_BUFFER is the expected outcome; anything else ends the attempt.
  if (f.lookupAccountName(ServerOrLocal(server), userName.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return 0;
  // At least one element each, so that data() is a usable pointer even if a size of 0 was
  // reported.
  std::vector<BYTE> sid(sidSize ? sidSize : 1);
  std::vector<wchar_t> domain(domainSize ? domainSize : 1);
  if (!f.lookupAccountName(ServerOrLocal(server), userName.c_str(), sid.data(), &sidSize, domain.data(),
                           &domainSize, &use))
    return 0;
  // Level 0 identifies the member by SID alone. The structure points into the sid vector, which
  // therefore has to last until the call returns.
  LOCALGROUP_MEMBERS_INFO_0 member{};
  member.lgrmi0_sid = sid.data();
  return f.netLocalGroupAddMembers(ServerOrLocal(server), groupName.c_str(), 0,
                                   reinterpret_cast<BYTE*>(&member), 1);
}

// These SIDs are the same on every Windows installation, while the group names are translated. A
// name that is not listed gives an empty text, which CreateUserAccount takes as a sign to use the
// name unchanged.
std::wstring WellKnownGroupSid(const std::wstring& groupName) {
  static const struct {
    const wchar_t* name;
    const wchar_t* sid;
  } groups[] = {
      {L"Administrators", L"S-1-5-32-544"},
      {L"Backup Operators", L"S-1-5-32-551"},
      {L"Cryptographic Operators", L"S-1-5-32-569"},
      {L"Distributed COM Users", L"S-1-5-32-562"},
      {L"Event Log Readers", L"S-1-5-32-573"},
      {L"Guests", L"S-1-5-32-546"},
      {L"Network Configuration Operators", L"S-1-5-32-556"},
      {L"Performance Log Users", L"S-1-5-32-559"},
      {L"Performance Monitor Users", L"S-1-5-32-558"},
      {L"Power Users", L"S-1-5-32-547"},
      {L"Remote Desktop Users", L"S-1-5-32-555"},
      {L"Replicator", L"S-1-5-32-552"},
      {L"Users", L"S-1-5-32-545"},
  };
  for (const auto& g : groups)
    if (SameText(groupName, g.name)) return g.sid;
  return std::wstring();
}

// Name is written only on success; on each failure it keeps what the caller had in it.
bool SidToAccountName(const std::wstring& sidText, std::wstring& name) {
  const AccountFunctions& f = Accounts();
  // Wine converts an empty text to the null SID.
  if (!f.convertStringSidToSid || sidText.empty()) return false;
  PSID raw = nullptr;
  if (!f.convertStringSidToSid(sidText.c_str(), &raw)) return false;
  // The conversion allocates the SID with LocalAlloc. Handing it over at once means that the
  // returns below need no cleanup of their own.
  UniqueLocal sid(raw);
  DWORD nameSize = 0, domainSize = 0;
  SID_NAME_USE use{};
  // Again a call just for the sizes, where an insufficient buffer is no error.
  if (!f.lookupAccountSid(nullptr, raw, nullptr, &nameSize, nullptr, &domainSize, &use) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return false;
  // The extra character keeps both buffers from being empty. The sizes are then set again, because
  // the second call reads them as capacities before it writes lengths into them.
  std::vector<wchar_t> nameBuffer(nameSize + 1), domain(domainSize + 1);
  nameSize = static_cast<DWORD>(nameBuffer.size());
  domainSize = static_cast<DWORD>(domain.size());
  if (!f.lookupAccountSid(nullptr, raw, nameBuffer.data(), &nameSize, domain.data(), &domainSize, &use))
    return false;
  // Only the account part is kept: for BUILTIN\Administrators the result is "Administrators", and
  // the domain is dropped.
  name.assign(nameBuffer.data());
  return true;
}

bool SetTokenPrivilege(const std::wstring& privilegeName, bool enable) {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) return false;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  if (!LookupPrivilegeValueW(nullptr, privilegeName.c_str(), &privileges.Privileges[0].Luid)) return false;
  // Attributes of 0 switch the privilege off but leave it in the token, so it can be enabled again
  // later.
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  SetLastError(ERROR_SUCCESS);
  // Succeeds without assigning a privilege the token lacks; only the last error tells.
  AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
  // A privilege that the token does not hold shows up here as ERROR_NOT_ALL_ASSIGNED and gives
  // false.
  return GetLastError() == ERROR_SUCCESS;
}

const ShutdownFunctions& SystemShutdownFunctions() {
  static const ShutdownFunctions functions{SetTokenPrivilege, ExitWindowsEx};
  return functions;
}

void SetShutdownFunctions(const ShutdownFunctions* functions) { g_shutdown = functions; }

bool ShutdownWindows(UINT flags) {
  const ShutdownFunctions* set = g_shutdown;
  const ShutdownFunctions& f = set ? *set : SystemShutdownFunctions();
  // Must come before the exit call, which needs this privilege enabled. Its result is not checked,
  // since a refusal shows in the exit call itself; the privilege stays enabled afterwards.
  f.setTokenPrivilege(L"SeShutdownPrivilege", true);
  // True means that the shutdown has been started, not that it is complete, because ExitWindowsEx
  // returns before the work is done.
  return f.exitWindowsEx(flags, 0) != FALSE;
}

// First has the process call ExitProcess on itself through a remote thread, which lets its DLLs
// see the detach, and uses TerminateProcess when that is impossible or takes too long. With both
// waits running out, the call blocks for about 2 * 3141 = 6282 ms. True means that the process has
// been seen to end.
bool TerminateProcessSafely(DWORD processId, UINT exitCode) {
  constexpr DWORD kWaitMs = 3141;
  const DWORD waitAndEnd = SYNCHRONIZE | PROCESS_TERMINATE;
  const DWORD injectRights = PROCESS_CREATE_THREAD | PROCESS_VM_OPERATION | PROCESS_VM_READ |
                             PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION;
  UniqueHandle process(OpenProcess(injectRights | waitAndEnd, FALSE, processId));
  bool canInject = static_cast<bool>(process);
  // When the full rights are refused, fewer are requested: enough to wait and to terminate, but
  // canInject stays false and the remote thread is left out.
  if (!process) process.reset(OpenProcess(waitAndEnd | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return false;
  DWORD status = 0;
  if (!GetExitCodeProcess(process.get(), &status)) return false;
  // A zero timeout only asks whether the process has already ended, in which case nothing is left
  // to do.
  if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return true;

  DWORD injectError = ERROR_SUCCESS;
  if (canInject && HasOurBitness(process.get())) {
    // The address is looked up in our own process and used in the other. That holds because
    // kernel32 is loaded at the same address in processes of the same bitness, hence the check
    // before it.
    auto exitProcess = BindProc<LPTHREAD_START_ROUTINE>(GetModuleHandleW(L"kernel32.dll"), "ExitProcess");
    // ExitProcess serves as the thread routine, so the thread's parameter arrives as its exit
    // code.
    UniqueHandle thread(exitProcess ? CreateRemoteThread(process.get(), nullptr, 0, exitProcess,
                                                         reinterpret_cast<LPVOID>(static_cast<UINT_PTR>(exitCode)),
                                                         0, nullptr)
                                    : nullptr);
    // Saved at once, because the calls that follow can overwrite the last error.
    if (!thread) injectError = GetLastError();
    // The wait is on the process and not on the thread, as it is the end of the process that
    // counts.
    if (thread && WaitForSingleObject(process.get(), kWaitMs) == WAIT_OBJECT_0) return true;
  }
  // It would not end itself (or could not be asked to): end it from outside.
  if (TerminateProcess(process.get(), exitCode)) {
    // TerminateProcess only starts the termination, so its success is confirmed by waiting.
    if (WaitForSingleObject(process.get(), kWaitMs) == WAIT_OBJECT_0) return true;
    // The caller finds the reason in the last error: the injection's error if there was one,
    // otherwise a timeout.
    SetLastError(injectError != ERROR_SUCCESS ? injectError : static_cast<DWORD>(ERROR_TIMEOUT));
    return false;
  }
  // Without an injection error, the last error left by TerminateProcess stands.
  if (injectError != ERROR_SUCCESS) SetLastError(injectError);
  return false;
}

bool IsProcessRunning(const std::wstring& exeName) { return FindProcessId(exeName) != 0; }

// Gives the first match in snapshot order when several processes share the name. 0 can stand for
// "none" because it is the ID of the idle process.
DWORD FindProcessId(const std::wstring& exeName) {
  // Some system processes have no name: an empty name must not pick one of them.
  if (exeName.empty()) return 0;
  DWORD id = 0;
  ForEachProcess([&](const PROCESSENTRY32W& entry) {
    if (!SameText(ExeFileName(entry.szExeFile), exeName)) return false;
    id = entry.th32ProcessID;
    return true;
  });
  return id;
}

// Returns the Windows state code, such as 1 for stopped and 4 for running. -1 covers every failure
// alike, from an unreachable machine to an unknown service.
int GetServiceState(const std::wstring& machine, const std::wstring& serviceName) {
  // Connect and query rights are all that is requested, so reading a state does not call for
  // administrator rights.
  UniqueServiceHandle manager(OpenSCManagerW(ServerOrLocal(machine), nullptr, SC_MANAGER_CONNECT));
  if (!manager) return -1;
  UniqueServiceHandle service(OpenServiceW(manager.get(), serviceName.c_str(), SERVICE_QUERY_STATUS));
  if (!service) return -1;
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.get(), &status)) return -1;
  return static_cast<int>(status.dwCurrentState);
}

std::vector<HWND> FindMatchingWindows(const std::wstring& classPart, const std::wstring& titlePart, size_t limit) {
  std::vector<HWND> found;
  // With both parts empty each window would match, and FindOrCloseWindow could then close an
  // arbitrary one.
  if (classPart.empty() && titlePart.empty()) return found;
  constexpr int kChars = 260;
  // Walks the top-level windows from the top of the Z order down and stops once limit is reached;
  // a limit of 0 finds nothing.
  for (HWND window = GetWindow(GetDesktopWindow(), GW_CHILD); window && found.size() < limit;
       window = GetWindow(window, GW_HWNDNEXT)) {
    // Cleared for each window, so a failed call leaves an empty text and not the previous
    // window's. Texts are cut at 260 characters, and a part beyond that is not found.
    wchar_t className[kChars + 1] = {};
    wchar_t title[kChars + 1] = {};
    GetClassNameW(window, className, kChars + 1);
    GetWindowTextW(window, title, kChars + 1);
    // The comparison is case-sensitive, and when both parts are given both must occur.
    if (!classPart.empty() && std::wstring_view(className).find(classPart) == std::wstring_view::npos) continue;
    if (!titlePart.empty() && std::wstring_view(title).find(titlePart) == std::wstring_view::npos) continue;
    found.push_back(window);
  }
  return found;
}

void PostCloseRequest(HWND window) {
  // Cancelling first ends a menu or another mode that the window may be in, so that the close
  // request is not lost to it. Both messages are posted, so a window that does not respond cannot
  // block the caller.
  PostMessageW(window, WM_CANCELMODE, 0, 0);
  PostMessageW(window, WM_CLOSE, 0, 0);
}

// True says that a window was found, not that it has closed: the request is only posted, and the
// window may refuse it. Just the topmost match is addressed.
bool FindOrCloseWindow(const std::wstring& classPart, const std::wstring& titlePart, bool close) {
  const std::vector<HWND> found = FindMatchingWindows(classPart, titlePart, 1);
  if (found.empty()) return false;
  if (close) PostCloseRequest(found.front());
  return true;
}

const ShareFunctions& SystemShareFunctions() {
  static const ShareFunctions functions{SystemNetShareAdd, SystemNetShareDel};
  return functions;
}

void SetShareFunctions(const ShareFunctions* functions) { g_shares = functions; }

DWORD CreateDiskShare(const std::wstring& server, const std::wstring& folder, const std::wstring& shareName,
                      const std::wstring& remark) {
  std::wstring nameCopy = shareName, remarkCopy = remark, folderCopy = folder;
  SHARE_INFO_2 info{};
  info.shi2_netname = nameCopy.data();
  info.shi2_type = STYPE_DISKTREE;
  info.shi2_remark = remarkCopy.data();
  info.shi2_permissions = 255;  // ignored where shares are secured by their access lists
  // -1 sets no limit on the number of simultaneous connections.
  info.shi2_max_uses = static_cast<DWORD>(-1);
  info.shi2_path = folderCopy.data();
  info.shi2_passwd = nullptr;
  DWORD parmError = 0;
  return Shares().netShareAdd(ServerOrLocal(server), 2, reinterpret_cast<BYTE*>(&info), &parmError);
}

DWORD DeleteDiskShare(const std::wstring& server, const std::wstring& shareName) {
  return Shares().netShareDel(ServerOrLocal(server), shareName.c_str(), 0);
}

bool IsServerWindows() {
  OSVERSIONINFOEXW version;
  if (!ReadVersion(version)) return false;
  // A domain controller has a product type of its own and so counts as a server too. An unreadable
  // version has already given false.
  return version.wProductType != VER_NT_WORKSTATION;
}

bool IsDwmCompositionEnabled() {
  OSVERSIONINFOEXW version;
  // Desktop composition came with Windows 6.0, so older systems are answered without loading the
  // library.
  if (!ReadVersion(version) || version.dwMajorVersion < 6) return false;
  UniqueModule dwm(LoadSystemLibrary(L"dwmapi.dll"));
  auto isEnabled = BindProc<HRESULT(WINAPI*)(BOOL*)>(dwm.get(), "DwmIsCompositionEnabled");
  if (!isEnabled) return false;
  BOOL enabled = FALSE;
  // The call's success and its answer are separate: the HRESULT tells whether enabled was filled
  // in at all.
  return SUCCEEDED(isEnabled(&enabled)) && enabled;
}

// Dispatching runs window procedures inside this call, so callers must expect their own state to
// change before it returns.
void ProcessQueuedMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Left for the loop that owns the quit.
      PostQuitMessage(static_cast<int>(msg.wParam));
      // Going on would fetch the quit message just posted and repeat this without end.
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace zov
