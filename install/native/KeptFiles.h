// The files a native installation replaces, moves or deletes, kept aside for its rollback in
// the protected engine cache and removed once the run no longer needs them.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "install/native/NativeActionLog.h"

namespace zov {

// A rollback may still follow in this run ("NATIVE_ROLLBACK" is not "FALSE" and "Apply
// Changes" has not completed): only then is anything kept.
bool NativeRollbackMayFollow();

// What a change is about to replace, recorded for the rollback (NativeActionLog.h), before
// the change and its inverse are logged: the file at Path (a copy kept; with AbsenceToo, a
// missing file is recorded as missing, for changes that log no inverse of their own), a
// registry value (nothing when it does not exist).
void KeepFileForRollback(const std::wstring& path, bool absenceToo);
// The same for a file the change reads through its own handle: the copy is written from Bytes,
// what was read (nullptr: the file was missing), never taken again by the file's path.
void KeepFileBytesForRollback(const std::wstring& path, const std::string* bytes);
void KeepRegistryValueForRollback(HKEY root, const std::wstring& machine, const std::wstring& key,
                                  const std::wstring& valueName);
// The entry that puts a moved file back from Target to Source, or (empty Source) removes what
// a rollback finds at Target when the run made it without an inverse of its own.
int LogRestoreFile(const std::wstring& path, const std::wstring& from, bool replace);
// That entry's request, for a caller that logs it with others as one step; none when no
// rollback may follow.
std::optional<TNativeLogRequest> RestoreFileRequest(const std::wstring& path, const std::wstring& from, bool replace);

// A copy of Path under a fresh name in the keep folder; false (nothing kept) when the folder
// cannot be made or the copy fails.
bool KeepFileCopy(const std::wstring& path, std::wstring& kept);
// A fresh name in the keep folder for a file moved there (nothing is created).
bool NewKeptFileName(std::wstring& kept);
// Deletes the kept files of this run and the keep folder when it is empty: called when
// "Apply Changes" completes and after a rollback, and at the end of the process.
void DiscardKeptNativeFiles();

}  // namespace zov
