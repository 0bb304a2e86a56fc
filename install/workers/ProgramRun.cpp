/*
 * Starts programs on worker threads and reports their exit code or a negative failure code. A
 * statement fills the global arguments, creates TRunApp or TRunAs, which copies them, and later
 * reads the result behind the done flag. TRunApp goes through the shell. TRunAs resolves the
 * program, builds a TProgramStart and passes it to a plain creation, a logon, or a run without
 * elevation. That last way gathers token facts, decides on them and may use a stripped copy of the
 * shell's token. The direct creations end in FinishStartedProcess, which owns the new handles and
 * does the optional wait.
 */
#include "install/workers/ProgramRun.h"

#include <cwchar>
#include <utility>

#include "dialogs/pool/SystemVersion.h"
#include "engine/core/SetupLog.h"
#include "engine/system/ShellUtils.h"
#include "engine/system/WindowsHelpers.h"
#include "install/workers/WorkerRedirection.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/CommandLine.h"
#include "platform/win/SystemLibraries.h"
#include "platform/win/WinHandles.h"

namespace zov {

std::wstring RunAppProgram;
std::wstring RunAppParameters;
bool RunAppHidden = false;
bool RunAppWait = false;
std::atomic<int32_t> RunAppResult{0};
std::atomic<bool> RunAppDone{false};

std::wstring RunAsProgram;
std::wstring RunAsWorkFolder;
std::wstring RunAsParameters;
std::wstring RunAsUserName;
std::wstring RunAsDomain;
std::wstring RunAsPassword;
std::wstring RunAsEnvironment;
int32_t RunAsShowMode = 0;
bool RunAsWait = false;
std::atomic<int32_t> RunAsResult{0};
std::atomic<bool> RunAsDone{false};

namespace {

// Integrity levels are plain numbers that grow with the rights: medium is 0x2000 and high is
// 0x3000, so a comparison with < or >= is meaningful.
constexpr DWORD kHighLevel = SECURITY_MANDATORY_HIGH_RID;
constexpr DWORD kMediumLevel = SECURITY_MANDATORY_MEDIUM_RID;

// The privileges a copy of the shell's token loses before the program gets it.
constexpr const wchar_t* kRemovedPrivileges[] = {
    L"SeCreateGlobalPrivilege",        L"SeBackupPrivilege",          L"SeCreatePagefilePrivilege",
    L"SeCreateSymbolicLinkPrivilege",  L"SeDebugPrivilege",           L"SeImpersonatePrivilege",
    L"SeIncreaseBasePriorityPrivilege", L"SeIncreaseQuotaPrivilege",  L"SeLoadDriverPrivilege",
    L"SeManageVolumePrivilege",        L"SeProfileSingleProcessPrivilege", L"SeRemoteShutdownPrivilege",
    L"SeRestorePrivilege",             L"SeSecurityPrivilege",        L"SeSystemEnvironmentPrivilege",
    L"SeSystemProfilePrivilege",       L"SeSystemtimePrivilege",      L"SeTakeOwnershipPrivilege",
};

using TCreateProcessWithLogonW = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID,
                                               LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
using TCreateProcessWithTokenW = BOOL(WINAPI*)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR,
                                               LPSTARTUPINFOW, LPPROCESS_INFORMATION);
using TDuplicateTokenEx = BOOL(WINAPI*)(HANDLE, DWORD, LPSECURITY_ATTRIBUTES, SECURITY_IMPERSONATION_LEVEL,
                                        TOKEN_TYPE, PHANDLE);

// Looks the function up at run time instead of linking to it, so the engine still starts on a
// system that lacks it. The callers test the pointer for null before the call and return a result
// code of their own.
template <class Fn>
Fn AdvapiFunction(const char* name) {
  return BindProc<Fn>(LoadSystemLibrary(L"advapi32.dll"), name);
}

// The source lives in a function-local static, so it exists from its first use, whatever the order
// of static initialization. While it is empty, RunDeElevated asks SystemTokenFacts.
TTokenFactsSource& FactsSource() {
  static TTokenFactsSource source;
  return source;
}

STARTUPINFOW StartupFor(const TProgramStart& start) {
  STARTUPINFOW info{};
  info.cb = sizeof(info);
  // Without this flag the system ignores wShowWindow, and the show mode of the statement would
  // have no effect.
  info.dwFlags = STARTF_USESHOWWINDOW;
  info.wShowWindow = start.ShowState;
  return info;
}

DWORD CreationFlags(const TProgramStart& start) {
  // The Unicode flag must go with the block: BuildEnvironmentBlock makes wide characters, and
  // without the flag the system would read them as ANSI text. CreationFlags and EnvironmentOf test
  // the same vector, so the two agree.
  return CREATE_NEW_CONSOLE | (start.Environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT);
}

LPVOID EnvironmentOf(const TProgramStart& start) {
  // Points into the vector of start, so start must outlive the creation call. The cast only
  // satisfies the parameter's type.
  return start.Environment.empty() ? nullptr : const_cast<wchar_t*>(start.Environment.data());
}

LPCWSTR FolderOf(const TProgramStart& start) { return start.WorkFolder.empty() ? nullptr : start.WorkFolder.c_str(); }

// Waits for the started process in steps of 1000 ms, handling this thread's messages between
// them; the exit code as the system reports it (259 while it still runs).
int32_t FinishStartedProcess(PROCESS_INFORMATION& created, bool wait) {
  // Takes ownership of both handles, so they are closed on each return below; the caller must not
  // use or close them afterwards.
  const UniqueHandle process(created.hProcess);
  const UniqueHandle thread(created.hThread);
  if (wait) {
    for (;;) {
      MSG msg;
      // The queue is emptied before the wait because MsgWaitForMultipleObjects wakes for new input
      // only, not for messages that an earlier look has already seen. Handling them keeps windows
      // of this thread responsive during a long run.
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      const HANDLE handle = process.get();
      const DWORD woke = MsgWaitForMultipleObjects(1, &handle, FALSE, 1000, QS_ALLINPUT);
      // WAIT_OBJECT_0 means that the process ended. A message gives WAIT_OBJECT_0 + 1 and a pause
      // of 1000 ms gives WAIT_TIMEOUT, and both go round again. A failed wait also leaves the
      // loop, which would otherwise spin without end.
      if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;
    }
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return RunCreationFailed;
  // The unsigned code is kept bit for bit, so large codes turn negative: 0xC0000005 comes back as
  // -1073741819.
  return static_cast<int32_t>(code);
}

void LogRunFailure(const std::wstring& what, DWORD error) {
  const std::wstring why = error == 0 ? L"the system gave no reason" : UIntToStr(error) + L": " + SysErrorMessage(error);
  WriteSetupLogLine(L"    Run Program As: " + what + L" (" + why + L")");
}

// The program inherits the engine's own token and so runs with the engine's rights; handles are
// not inherited. RunDeElevated comes here only when the decision found nothing to drop.
int32_t RunPlain(const TProgramStart& start) {
  STARTUPINFOW info = StartupFor(start);
  PROCESS_INFORMATION created{};
  // CreateProcessW may write into the command line buffer, so it gets a modifiable copy and start
  // stays unchanged.
  std::wstring commandLine = start.CommandLine;
  if (!CreateProcessW(start.Program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CreationFlags(start),
                      EnvironmentOf(start), FolderOf(start), &info, &created)) {
    LogRunFailure(L"the process creation failed", GetLastError());
    return RunCreationFailed;
  }
  return FinishStartedProcess(created, start.Wait);
}

// Removal is permanent for this token, unlike disabling, so the started program cannot enable the
// privileges again. A name this system does not know is skipped. The handle needs the right to
// adjust privileges, which the caller requests through MAXIMUM_ALLOWED.
void RemovePrivileges(HANDLE token) {
  for (const wchar_t* name : kRemovedPrivileges) {
    TOKEN_PRIVILEGES privileges{};
    if (!LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) continue;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_REMOVED;
    AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr);
  }
}

// Works in fixed steps: open the shell's process, open its token, copy it, strip the copy, create
// the process with it. Each step that fails returns at once with its own code, and the handles
// opened so far are closed by their owners.
int32_t RunWithShellToken(const TProgramStart& start, DWORD shellProcessId) {
  const UniqueHandle shell(OpenProcess(PROCESS_ALL_ACCESS, FALSE, shellProcessId));
  if (!shell) return RunNoShellProcess;
  HANDLE opened = nullptr;
  if (!OpenProcessToken(shell.get(), TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_QUERY | TOKEN_QUERY_SOURCE | READ_CONTROL,
                        &opened))
    return RunNoShellToken;
  const UniqueHandle shellToken(opened);
  const auto duplicate = AdvapiFunction<TDuplicateTokenEx>("DuplicateTokenEx");
  HANDLE copied = nullptr;
  // Process creation needs a primary token, hence TokenPrimary.
  if (!duplicate || !duplicate(shellToken.get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &copied))
    return RunNoTokenCopy;
  const UniqueHandle copy(copied);
  // Must come before the creation, since the program starts with the token as it is then. Only the
  // copy is changed; the running shell keeps its privileges.
  RemovePrivileges(copy.get());
  const auto create = AdvapiFunction<TCreateProcessWithTokenW>("CreateProcessWithTokenW");
  if (!create) return RunNoTokenFunction;
  STARTUPINFOW info = StartupFor(start);
  PROCESS_INFORMATION created{};
  std::wstring commandLine = start.CommandLine;
  if (!create(copy.get(), 0, start.Program.c_str(), commandLine.data(), CreationFlags(start), EnvironmentOf(start),
              FolderOf(start), &info, &created)) {
    LogRunFailure(L"the process creation with the shell's token failed", GetLastError());
    return RunCreationFailed;
  }
  return FinishStartedProcess(created, start.Wait);
}

bool ProcessIntegrity(HANDLE process, DWORD& level) {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &opened)) return false;
  const UniqueHandle token(opened);
  DWORD size = 0;
  // This first call is expected to fail and only reports the size needed. The SID that the label
  // points to lies in the same buffer behind the structure, so the structure's own size is just
  // the lower bound.
  GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0, &size);
  if (size < sizeof(TOKEN_MANDATORY_LABEL)) return false;
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token.get(), TokenIntegrityLevel, buffer.data(), size, &size)) return false;
  const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
  if (!label->Label.Sid || !IsValidSid(label->Label.Sid)) return false;
  const UCHAR count = *GetSidSubAuthorityCount(label->Label.Sid);
  // With a count of 0 the index below would be -1. For a high label, S-1-16-12288, the count is 1
  // and index 0 yields 12288, which is 0x3000.
  if (count == 0) return false;
  level = *GetSidSubAuthority(label->Label.Sid, count - 1);
  return true;
}

// The engine's token: whether it is the full half of a split token, and whether the system
// counts it as elevated.
void ReadElevation(TTokenFacts& facts) {
  HANDLE opened = nullptr;
  // When the token cannot be opened, the facts keep their defaults; ElevationKnown stays false and
  // the decision then rests on the integrity level alone.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return;
  const UniqueHandle token(opened);
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD size = 0;
  // Full is reported only for a split token. An elevated account without a split reports the
  // default type, so this fact serves the log, and TokenElevated serves the decision.
  facts.ElevatedWithLinkedToken = GetTokenInformation(token.get(), TokenElevationType, &type, sizeof(type), &size) &&
                                  type == TokenElevationTypeFull;
  TOKEN_ELEVATION elevation{};
  if (GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) {
    facts.ElevationKnown = true;
    facts.TokenElevated = elevation.TokenIsElevated != 0;
  }
}

std::wstring LevelText(bool known, DWORD level) {
  if (!known) return L"unknown";
  wchar_t text[16];
  // The longest text is "0x" with eight digits and the closing zero, 11 characters, so 16 are
  // enough. Level 12288 is written as 0x3000.
  swprintf(text, 16, L"0x%04lX", static_cast<unsigned long>(level));
  return text;
}

}  // namespace

WORD ShowModeToShowState(int32_t showMode) {
  switch (showMode) {
    case 1: return SW_HIDE;
    case 2: return SW_SHOWMAXIMIZED;
    case 3: return SW_SHOWMINIMIZED;
    case 4: return SW_SHOWMINNOACTIVE;
    default: return SW_SHOW;
  }
}

// "A=1", CR LF, "B=2" becomes A=1, zero, B=2, zero, zero: 9 characters. The early return for empty
// text matters, because a block with only zeros would give the program an empty environment
// instead of the default one.
std::vector<wchar_t> BuildEnvironmentBlock(const std::wstring& environment) {
  std::vector<wchar_t> block;
  if (environment.empty()) return block;
  size_t at = 0;
  for (;;) {
    const size_t end = environment.find(L"\r\n", at);
    const std::wstring line = environment.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    block.insert(block.end(), line.begin(), line.end());
    block.push_back(L'\0');
    if (end == std::wstring::npos) break;
    // When the text ends with CR LF, this equals the text's length; substr accepts that and
    // returns an empty last line, which adds one more zero.
    at = end + 2;
  }
  block.push_back(L'\0');
  return block;
}

bool GetProcessIntegrityLevel(DWORD processId, DWORD& level) {
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
  return process && ProcessIntegrity(process.get(), level);
}

// The order of the tests carries the meaning, as each one relies on those before it. With the
// engine at 0x3000 and elevated, the shell at 0x2000 and the debug privilege enabled, the result
// is UseShellToken; with the engine at 0x2000 it is RunPlain, whatever the shell is.
TDeElevation DecideDeElevation(const TTokenFacts& facts, std::wstring& reason) {
  const std::wstring levels = L" (engine " + LevelText(facts.EngineLevelKnown, facts.EngineLevel) + L", shell " +
                              LevelText(facts.ShellFound && facts.ShellLevelKnown, facts.ShellLevel) +
                              (facts.ElevatedWithLinkedToken ? L", split token" : L"") +
                              (facts.ElevationKnown && !facts.TokenElevated ? L", token not elevated" : L"") + L")";
  reason.clear();
  if (facts.MajorVersion <= 5) {
    reason = L"no elevation before Windows Vista";
    return TDeElevation::RunPlain;
  }
  // An unknown level cannot rule out elevation, so a plain run might hand elevated rights to the
  // program; hence the refusal.
  if (!facts.EngineLevelKnown) {
    reason = L"the engine's own integrity level cannot be read" + levels;
    return TDeElevation::Refuse;
  }
  if (facts.EngineLevel < kHighLevel || (facts.ElevationKnown && !facts.TokenElevated)) {
    reason = L"the engine is not elevated" + levels;
    return TDeElevation::RunPlain;
  }
  if (!facts.ShellFound) {
    reason = L"the engine is elevated and no shell process was found" + levels;
    return TDeElevation::Refuse;
  }
  // A shell at high level is elevated itself, and a copy of its token would drop nothing. Exactly
  // medium is required, so a lower level is refused too.
  if (!facts.ShellLevelKnown || facts.ShellLevel != kMediumLevel) {
    reason = L"the engine is elevated and the shell does not run at medium integrity" + levels;
    return TDeElevation::Refuse;
  }
  if (!facts.DebugPrivilege) {
    reason = L"the engine is elevated and cannot enable SeDebugPrivilege" + levels;
    return TDeElevation::Refuse;
  }
  reason = L"with a copy of the shell's token" + levels;
  return TDeElevation::UseShellToken;
}

TTokenFacts SystemTokenFacts(DWORD& shellProcessId) {
  TTokenFacts facts;
  shellProcessId = 0;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (GetVersionExW(&version)) facts.MajorVersion = version.dwMajorVersion;
#pragma GCC diagnostic pop
  // Older systems have no integrity levels to read, and the decision looks at the version first,
  // so the remaining facts may stay at their defaults.
  if (facts.MajorVersion <= 5) return facts;
  facts.EngineLevelKnown = ProcessIntegrity(GetCurrentProcess(), facts.EngineLevel);
  ReadElevation(facts);
  const HWND shell = FindWindowW(L"Progman", nullptr);
  if (shell) GetWindowThreadProcessId(shell, &shellProcessId);
  // The id was set to 0 above and stays 0 when the window or its process is not found.
  facts.ShellFound = shellProcessId != 0;
  if (facts.ShellFound) facts.ShellLevelKnown = GetProcessIntegrityLevel(shellProcessId, facts.ShellLevel);
  // Asked only when it matters: enabling it is a change of the engine's token.
  if (facts.EngineLevelKnown && facts.EngineLevel >= kHighLevel && (!facts.ElevationKnown || facts.TokenElevated) &&
      facts.ShellLevelKnown &&
      facts.ShellLevel == kMediumLevel)
    facts.DebugPrivilege = SetTokenPrivilege(L"SeDebugPrivilege", true);
  return facts;
}

void SetTokenFactsSource(TTokenFactsSource source) { FactsSource() = std::move(source); }

int32_t RunWithLogon(const std::wstring& domain, const std::wstring& user, std::wstring& password,
                     const TProgramStart& start) {
  const auto create = AdvapiFunction<TCreateProcessWithLogonW>("CreateProcessWithLogonW");
  if (!create) {
    WipeText(password);
    return RunNoLogonFunction;
  }
  STARTUPINFOW info = StartupFor(start);
  PROCESS_INFORMATION created{};
  std::wstring commandLine = start.CommandLine;
  const BOOL started =
      create(user.c_str(), domain.empty() ? nullptr : domain.c_str(), password.c_str(), LOGON_WITH_PROFILE,
             start.Program.c_str(), commandLine.data(), CreationFlags(start), EnvironmentOf(start), FolderOf(start),
             &info, &created);
  // Must be read before the wipe and the logging, since later calls may replace the thread's last
  // error. The wipe then happens for success and failure alike, before any wait for the program.
  const DWORD error = GetLastError();
  WipeText(password);
  if (!started) {
    LogRunFailure(L"the logon as " + (domain.empty() ? user : domain + L"\\" + user) + L" failed", error);
    return RunCreationFailed;
  }
  return FinishStartedProcess(created, start.Wait);
}

// Whichever way is taken, the caller's password text is wiped on return: RunWithLogon does it
// itself, and the plain way, which has no use for it, does it here.
int32_t RunAsUser(const std::wstring& domain, const std::wstring& user, std::wstring& password,
                  const TProgramStart& start) {
  if (!user.empty()) return RunWithLogon(domain, user, password, start);
  WipeText(password);
  return RunPlain(start);
}

int32_t RunDeElevated(const TProgramStart& start) {
  DWORD shellProcessId = 0;
  // The same call yields the facts and the shell's process id, so the token opened later belongs
  // to the process that was judged.
  const TTokenFacts facts = FactsSource() ? FactsSource()(shellProcessId) : SystemTokenFacts(shellProcessId);
  std::wstring reason;
  switch (DecideDeElevation(facts, reason)) {
    case TDeElevation::RunPlain:
      WriteSetupLogLine(L"    Run Program As: runs plainly: " + reason);
      return RunPlain(start);
    case TDeElevation::UseShellToken:
      WriteSetupLogLine(L"    Run Program As: runs without elevation " + reason);
      return RunWithShellToken(start, shellProcessId);
    // All refusals share one result code; the particular reason appears only in the setup log.
    case TDeElevation::Refuse:
      break;
  }
  WriteSetupLogLine(L"    Run Program As: cannot run without elevation, nothing started: " + reason);
  return RunNoShellProcess;
}

// ---- The workers ----------------------------------------------------------------------------

TRunApp::TRunApp()
    : program_(RunAppProgram), parameters_(RunAppParameters), hidden_(RunAppHidden), wait_(RunAppWait) {}

// The wait has to be here and not in the base class: by the time a base destructor runs, the
// members that Execute reads are already destroyed. A thread that was never started is not waited
// for.
TRunApp::~TRunApp() {
  if (Started() && !Finished()) WaitFor();
}

void TRunApp::Execute() {
  int32_t result = -1;
  {
    const TWorkerRedirectionOff redirection;
    // The program's own folder, also for a program found in the system folders by its name.
    std::wstring resolved, error, folder;
    // If the program does not resolve to a full path, the folder stays empty and the shell call is
    // still made with the program as given.
    if (ResolveProgramPath(program_, resolved, error) && IsAbsolutePath(resolved))
      folder = AppendTrailingBackslash(ExtractFilePath(resolved));
    result = ShellExecuteInFolder(program_, parameters_, folder, !hidden_, wait_);
  }
  // The block above has closed, so the redirection object is already gone on this thread. The
  // result is stored before the flag, so whoever sees the flag set finds the result in place.
  Synchronize([&] {
    RunAppResult = result;
    RunAppDone = true;
  });
}

TRunAs::TRunAs()
    : program_(RunAsProgram),
      workFolder_(RunAsWorkFolder),
      parameters_(RunAsParameters),
      user_(RunAsUserName),
      domain_(RunAsDomain),
      password_(RunAsPassword),
      environment_(RunAsEnvironment),
      showMode_(RunAsShowMode),
      wait_(RunAsWait) {
  // Leaves the thread's own copy as the one to use; the statement must set the global password
  // anew for each TRunAs.
  WipeText(RunAsPassword);
}

TRunAs::~TRunAs() {
  // The wait comes before the wipe, because a running Execute may still need the password for the
  // logon.
  if (Started() && !Finished()) WaitFor();
  WipeText(password_);
}

void TRunAs::Execute() {
  int32_t result = RunCreationFailed;
  {
    const TWorkerRedirectionOff redirection;
    TProgramStart start;
    std::wstring error;
    // Nothing is started unless a full path came out. The result then stays RunCreationFailed, and
    // the password is wiped here because no run function gets to do it.
    if (!ResolveProgramPath(program_, start.Program, error) || !IsAbsolutePath(start.Program)) {
      WriteSetupLogLine(L"    Run Program As: nothing started: " + (error.empty() ? L"not a program: " + program_ : error));
      WipeText(password_);
    } else {
      start.CommandLine = ProgramCommandLine(start.Program, parameters_);
      start.WorkFolder = workFolder_;
      start.Environment = BuildEnvironmentBlock(environment_);
      start.ShowState = ShowModeToShowState(showMode_);
      start.Wait = wait_;
      // The special user name is compared first, as RunAsUser would otherwise take it for an
      // account to log on with. RunDeElevated gets no password, so the comma expression wipes it
      // before the call.
      result = user_ == DeElevatedUserName ? (WipeText(password_), RunDeElevated(start))
                                           : RunAsUser(domain_, user_, password_, start);
    }
  }
  Synchronize([&] {
    RunAsResult = result;
    RunAsDone = true;
  });
}

}  // namespace zov
