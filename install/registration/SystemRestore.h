// System restore points through the system restore client (srclient.dll, from the system
// folder only), bound when first used; without it every operation answers failure and the
// status word is "UNINSTALLED".
#pragma once

#include <windows.h>
#include <srrestoreptapi.h>

#include <cstdint>
#include <string>

namespace zov {

static_assert(sizeof(RESTOREPOINTINFOA) == 80, "the system restore client's point record");
static_assert(sizeof(STATEMGRSTATUS) == 12, "the system restore client's status record");

// The library or an entry point is missing.
inline constexpr uint32_t kRestoreUnavailable = 0x7FFFFFFF;
// The client refused without giving a status of its own.
inline constexpr uint32_t kRestoreFailedWithoutStatus = 0x80004005;

// The last operation's status: 0 after success, the client's status after a failure.
extern uint32_t RestorePointStatus;

// A new restore point of the given type with the description (as ANSI text, cut to fit its
// 64-byte field); its sequence number (low 32 bits), or kRestoreUnavailable on failure.
uint32_t BeginRestorePoint(const std::wstring& description, uint32_t restorePointType);
bool EndRestorePoint(uint32_t sequenceNumber, bool cancel);
// The client's result code.
uint32_t RemoveRestorePoint(uint32_t sequenceNumber);
// "SAFEMODE", "SEQUENCE", "FILERENAME", "DISKFULL", "DISABLED", "INTERNAL", "TIMEOUT",
// "UNINSTALLED" or "UNKNOWN" for RestorePointStatus; empty after a success.
std::wstring GetRestorePointStatusName();
std::wstring RestorePointStatusName(uint32_t status);
// The description as the client gets it.
std::string RestorePointDescription(const std::wstring& description);

// The client's two entry points. Tests put their own in place (a null one counts as missing);
// BindRestorePointLibrary binds the library's again.
using TSetRestorePointFn = BOOL(WINAPI*)(PRESTOREPOINTINFOA info, PSTATEMGRSTATUS status);
using TRemoveRestorePointFn = DWORD(WINAPI*)(DWORD sequenceNumber);
void SetRestorePointEntries(TSetRestorePointFn set, TRemoveRestorePointFn remove);
void BindRestorePointLibrary();

}  // namespace zov
