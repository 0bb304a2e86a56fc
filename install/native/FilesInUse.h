// Files that are in use when the native engine must replace or delete them: moved aside, or
// replaced or deleted at the next restart.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "install/native/PermissionOverride.h"

namespace zov {

// What decides whether a restart operation may name a path. The system carries those out at the
// next start by the path alone (PendingFileRenameOperations holds paths; nothing is scheduled by
// handle), following whatever links stand on the way by then: an elevated run names a path only
// where nobody but the administrators can change what it leads to.
struct TRestartPathFacts {
  bool Elevated = false;
  // In this revision's pending folder, which the run made protected or found so.
  bool InPendingFolder = false;
  // Its folder is no link, none on the way, and only the administrators may change it.
  bool FolderOnlyForAdministrators = false;
};
bool MayNameAtRestart(const TRestartPathFacts& facts);
// The facts of Path as they are now.
TRestartPathFacts RestartPathFactsOf(const std::wstring& path);

// True when Path is still in place (cannot be replaced now). Moved: it was moved aside, to
// Path + "." + n where a restart may delete it by that name, else (an elevated run, a folder
// others may change) to its name + "." + n in the pending folder; a file moved aside that no
// restart may name (the pending folder on another volume) is left there, logged. Saved: the
// permissions taken over from it.
bool DeleteLockedFile(const std::wstring& path, bool allowMove, bool& moved, std::unique_ptr<TSecurityStuff>& saved);
// The engine cache folder for all users + revision code + "\", created when missing.
std::wstring PendingMoveFolder();
// A new empty file "move." + n in PendingMoveFolder.
bool CreatePendingMoveFile(std::wstring& path);
// Source replaces Target at restart; an empty Target deletes Source at restart. A path no restart
// may name (MayNameAtRestart) is refused and logged: false, with the sharing violation that the
// restart would have worked round as the last error.
bool MoveFileOnReboot(const std::wstring& source, const std::wstring& target);

}  // namespace zov
