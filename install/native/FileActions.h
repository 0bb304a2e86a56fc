// The file operations of the native actions that other actions share.
#pragma once

#include <windows.h>

#include <string>

namespace zov {

class TNativeThread;

// The system's copy and move with a progress routine, bound by name when first used. Tests put
// stand-ins in place that call the routine as the system does (Wine's never calls it).
struct TProgressCopyCalls {
  BOOL(WINAPI* CopyFileEx)(LPCWSTR, LPCWSTR, LPPROGRESS_ROUTINE, LPVOID, LPBOOL, DWORD) = nullptr;
  BOOL(WINAPI* MoveFileWithProgress)(LPCWSTR, LPCWSTR, LPPROGRESS_ROUTINE, LPVOID, DWORD) = nullptr;
};
TProgressCopyCalls& ProgressCopyCalls();

// A copy (or, with "NATIVE_HARDLINK" on the same drive, a hard link) reporting its progress.
bool CopyFileReporting(const std::wstring& source, const std::wstring& target, LPPROGRESS_ROUTINE routine, DWORD flags,
                       BOOL* cancel, TNativeThread& thread);
bool MoveFileReporting(const std::wstring& source, const std::wstring& target, LPPROGRESS_ROUTINE routine,
                       TNativeThread& thread, DWORD flags);
// The folder exists, or a nested "Create Folder" made it; false when that stopped the run.
bool EnsureTargetFolder(TNativeThread& thread, const std::wstring& folder);
// A RunOnce entry that registers File at the next logon (Command empty: an ".exe" server).
void ScheduleSelfRegistration(const std::wstring& command, const std::wstring& file);
bool CreateShortcutLink(const std::wstring& target, const std::wstring& workingFolder, const std::wstring& linkFile,
                        std::wstring& error, int iconIndex, int showCommand, const std::wstring& iconFile,
                        const std::wstring& description, const std::wstring& arguments);

// The placement of one source file at one target, shared by the install actions.
struct TFilePlacement {
  bool ReportTarget = true;   // the target's progress line first (callers that reported it already: false)
  bool LogInverse = true;     // log "Create File" for the target
  bool FallbackCopy = true;   // a failed copy with progress tries a plain copy at once
  bool KeepExisting = true;   // a copy of the file it replaces kept for the rollback (callers that kept it: false)
};
enum class TPlacementEnd {
  Placed,     // the file is at P (the target, or the pending file that replaces it at restart)
  Skipped,    // the overwrite decision kept the existing file
  NotPlaced,  // the copy failed and the failure was ignored
  Stopped,    // cancel or termination: the action returns false
};
struct TPlacementResult {
  TPlacementEnd End = TPlacementEnd::NotPlaced;
  std::wstring WrittenPath;  // P
  bool InUse = false;        // the target is replaced at restart
};
TPlacementResult PlaceFile(TNativeThread& thread, const std::wstring& source, const std::wstring& target,
                           const TFilePlacement& how);

}  // namespace zov
