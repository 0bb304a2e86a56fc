// Thin wrappers over Windows services that statements and worker threads need: local users
// and groups, token privileges and shutdown, processes, services, top-level windows and
// facts about the running Windows. Expected failures are results; only a missing
// network-management library or function raises.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"

namespace zov {

// A system library or one of its functions is missing.
class ELibraryError : public Exception {
 public:
  using Exception::Exception;
};

// The window of the dialog on screen, nullptr when none. Message boxes are owned by it and
// the taskbar calls address it.
extern std::atomic<HWND> ModelessDialogHandle;

// Windows, System and temporary folder values of this module, each with a trailing
// backslash. The System folder is the one a "Win32" target sees.
extern std::wstring HelperWindowsFolder;
extern std::wstring HelperSystemFolder;
extern std::wstring HelperTempFolder;
// The module's start-up: fills the three folder values.
void InitializeWindowsHelpersModule();

// Handles the messages already waiting in this thread's queue; never waits for one.
void ProcessQueuedMessages();

// Users and local groups.

// The account functions in one replaceable table, so that tests need not change the
// machine's accounts. The default table binds netapi32 by name on first use (raising
// ELibraryError when it or a function is missing) and the account look-ups of advapi32.
// Argument and result shapes are those of the Windows functions of the same names.
struct AccountFunctions {
  DWORD (*netUserAdd)(const wchar_t* server, DWORD level, BYTE* info, DWORD* parmError);
  DWORD (*netUserDel)(const wchar_t* server, const wchar_t* userName);
  DWORD (*netLocalGroupAdd)(const wchar_t* server, DWORD level, BYTE* info, DWORD* parmError);
  DWORD (*netLocalGroupDel)(const wchar_t* server, const wchar_t* groupName);
  DWORD (*netLocalGroupAddMembers)(const wchar_t* server, const wchar_t* groupName, DWORD level,
                                   BYTE* members, DWORD count);
  // False with the thread's last error set, as the Windows functions do.
  bool (*lookupAccountName)(const wchar_t* system, const wchar_t* name, PSID sid, DWORD* sidSize,
                            wchar_t* domain, DWORD* domainSize, SID_NAME_USE* use);
  bool (*lookupAccountSid)(const wchar_t* system, PSID sid, wchar_t* name, DWORD* nameSize,
                           wchar_t* domain, DWORD* domainSize, SID_NAME_USE* use);
  // nullptr: the conversion function is missing. The SID is freed with LocalFree.
  bool (*convertStringSidToSid)(const wchar_t* text, PSID* sid);
};
const AccountFunctions& SystemAccountFunctions();
// nullptr returns to SystemAccountFunctions; the table must outlive its use.
void SetAccountFunctions(const AccountFunctions* functions);

// Server empty means the local machine; every call returns the network-management status,
// 0 for success.
DWORD CreateLocalGroup(const std::wstring& server, const std::wstring& name, const std::wstring& comment);
DWORD DeleteLocalGroup(const std::wstring& server, const std::wstring& name);
DWORD DeleteUserAccount(const std::wstring& server, const std::wstring& userName);
// Adds the user (level-2 information), then adds it to every group of Groups whether the
// add succeeded or not; built-in groups named in English are translated to their local
// names. Returns the status of the add. Our copies of the password are wiped after use.
DWORD CreateUserAccount(const std::wstring& server, const std::wstring& userName,
                        const std::wstring& fullName, const std::wstring& comment,
                        const std::wstring& password, bool cannotChangePassword,
                        bool passwordNeverExpires, bool disabled, const TStringList& groups);
// 0 without calling anything when a name is empty or the user's SID cannot be found.
DWORD AddUserToLocalGroup(const std::wstring& server, const std::wstring& userName,
                          const std::wstring& groupName);
// The SID text of a built-in group named in English (any letter case); empty otherwise.
std::wstring WellKnownGroupSid(const std::wstring& groupName);
// The local account name (without domain) of a SID text.
bool SidToAccountName(const std::wstring& sidText, std::wstring& name);

// Privileges and shutdown.

// True when the privilege of the process token was set as asked; a privilege the token
// does not hold gives false.
bool SetTokenPrivilege(const std::wstring& privilegeName, bool enable);

// The shutdown in a replaceable table: the real one ends every process of a Wine prefix.
struct ShutdownFunctions {
  bool (*setTokenPrivilege)(const std::wstring& privilegeName, bool enable);
  BOOL(WINAPI* exitWindowsEx)(UINT flags, DWORD reason);
};
const ShutdownFunctions& SystemShutdownFunctions();
void SetShutdownFunctions(const ShutdownFunctions* functions);
// Enables "SeShutdownPrivilege", then asks Windows to log off, shut down or restart with
// Flags (reason 0). True when Windows accepted.
bool ShutdownWindows(UINT flags);

// Processes, services and windows.

// Ends the process with ExitCode: first by having it call ExitProcess itself (only when
// it has this process's bitness), then, when it has not ended within a short wait, by
// TerminateProcess. True only when the process has ended; otherwise false with the
// thread's last error set.
bool TerminateProcessSafely(DWORD processId, UINT exitCode);
// Executable file names compare without regard to case for A to Z; an empty name matches
// no process.
bool IsProcessRunning(const std::wstring& exeName);
// The first process of the system's snapshot with that executable name; 0 when none.
DWORD FindProcessId(const std::wstring& exeName);
// The service's current state (1 stopped ... 7 paused); -1 when the manager or the service
// cannot be opened or the query fails. Machine empty means the local machine.
int GetServiceState(const std::wstring& machine, const std::wstring& serviceName);
// The first top-level window (Z order) whose class holds ClassPart and whose title holds
// TitlePart (case-sensitive; an empty part matches all). With Close it is asked to close.
// False when both parts are empty or no window matched.
bool FindOrCloseWindow(const std::wstring& classPart, const std::wstring& titlePart, bool close);
// Up to Limit distinct top-level windows that match as FindOrCloseWindow's do, in Z order;
// none when both parts are empty.
std::vector<HWND> FindMatchingWindows(const std::wstring& classPart, const std::wstring& titlePart, size_t limit);
// Asks a window to close: a cancel-mode message, then a close message, both posted.
void PostCloseRequest(HWND window);

// Network shares.

// The share functions in one replaceable table: Wine keeps no shares. Argument and result
// shapes are those of the Windows functions of the same names (bound from netapi32 on first
// use, raising ELibraryError when missing).
struct ShareFunctions {
  DWORD (*netShareAdd)(const wchar_t* server, DWORD level, BYTE* info, DWORD* parmError);
  DWORD (*netShareDel)(const wchar_t* server, const wchar_t* shareName, DWORD reserved);
};
const ShareFunctions& SystemShareFunctions();
// nullptr returns to SystemShareFunctions; the table must outlive its use.
void SetShareFunctions(const ShareFunctions* functions);
// Shares Folder as a disk share (level-2 information: every permission, no limit on users, no
// password) on Server (empty: this computer). The network-management status, 0 for success.
DWORD CreateDiskShare(const std::wstring& server, const std::wstring& folder, const std::wstring& shareName,
                      const std::wstring& remark);
DWORD DeleteDiskShare(const std::wstring& server, const std::wstring& shareName);

// Facts about the running Windows.

// The product type is not workstation; false when the version cannot be read.
bool IsServerWindows();
// Desktop composition is on (Windows 6.0 and later).
bool IsDwmCompositionEnabled();

}  // namespace zov
