// Files that are in use when the native engine must replace or delete them: moved aside, or
// replaced or deleted at the next restart.
#pragma once

#include <memory>
#include <string>

#include "install/native/PermissionOverride.h"

namespace zov {

// True when Path is still in place (cannot be replaced now). Moved: it was moved aside to
// Path + "." + n (deleted at restart). Saved: the permissions taken over from it.
bool DeleteLockedFile(const std::wstring& path, bool allowMove, bool& moved, std::unique_ptr<TSecurityStuff>& saved);
// The engine cache folder for all users + revision code + "\", created when missing.
std::wstring PendingMoveFolder();
// A new empty file "move." + n in PendingMoveFolder.
bool CreatePendingMoveFile(std::wstring& path);
// Source replaces Target at restart; an empty Target deletes Source at restart.
bool MoveFileOnReboot(const std::wstring& source, const std::wstring& target);

}  // namespace zov
