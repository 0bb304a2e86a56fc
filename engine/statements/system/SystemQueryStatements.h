// The system queries "Get OS or SP Level", "Get Folder Location" and "Check Disk Space".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/interpreter/StatementTable.h"

namespace zov {

// The operating-system word of "Get OS or SP Level" for a Windows version. RecentRevision
// matters only to 6.3.
std::wstring OsLevelWord(bool isNT, int major, int minor, int servicePack, bool server, bool recentRevision);

// The folder of a "Get Folder Location" code with a trailing backslash; empty when there
// is none.
std::wstring FolderLocation(int code, bool allUsers);
// CSIDL of a folder code for the current user or all users; -1 for the codes with rules of
// their own and for codes outside the table.
int FolderLocationCsidl(int code, bool allUsers);

// Bytes available to the user (or the drive's total size) on the drive of Folder; 0 when
// the query fails.
uint64_t DiskSpaceOf(const std::wstring& folder, bool available);

// ---- Handlers -------------------------------------------------------------------------------

void RunGetOsOrSpLevel(TScriptRun& run);
void RunGetFolderLocation(TScriptRun& run);
void RunCheckDiskSpace(TScriptRun& run);

}  // namespace zov
