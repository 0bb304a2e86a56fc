#include "install/native/FilesInUse.h"

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/VariableStore.h"
#include "platform/files/Files.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// Bounds the searches for a free name; no folder holds this many leftovers of one file.
constexpr int kMaxFreeNumber = 100000;


}  // namespace

bool DeleteLockedFile(const std::wstring& path, bool allowMove, bool& moved, std::unique_ptr<TSecurityStuff>& saved) {
  moved = false;
  if (!PathExists(path)) return false;
  saved = OverrideFilePermissions(path, false);

  bool inPlace = true;
  // Opening without sharing tells whether anybody holds the file; a link is opened as itself.
  UniqueHandle probe(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (probe) {
    probe.reset();
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
    inPlace = PathExists(path);
    if (inPlace) RestorePermissions(saved, L"", true);
  }
  if (!inPlace || !allowMove) return inPlace;

  for (int n = 0; n < kMaxFreeNumber; ++n) {
    const std::wstring aside = path + L"." + std::to_wstring(n);
    if (PathExists(aside)) continue;
    if (MoveFileExW(path.c_str(), aside.c_str(), 0)) {
      moved = true;
      DeleteFileOnReboot(aside);
      return false;
    }
    // Taken between the look and the move: try the next name.
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
  }
  return true;
}

std::wstring PendingMoveFolder() {
  // The pending files replace installed files at restart. An elevated run keeps them in the
  // all-users cache whatever ALLUSERS says: the user's own profile is open to the user's
  // unelevated processes, which could swap a pending file before the restart.
  const bool allUsers = TextToBool(GetVariable(L"ALLUSERS")) || IsNtElevatedAdmin();
  const std::wstring folder = AppendTrailingBackslash(GetEngineCacheFolder(allUsers) + ScriptValues.RevisionCode);
  // Created with the protected access list when elevated; an existing folder others may
  // change is refused.
  if (!CreateEngineCacheFolder(folder)) return {};
  return folder;
}

bool CreatePendingMoveFile(std::wstring& path) {
  path.clear();
  const std::wstring folder = PendingMoveFolder();
  if (folder.empty()) return false;
  for (int n = 0; n < kMaxFreeNumber; ++n) {
    const std::wstring candidate = folder + L"move." + std::to_wstring(n);
    // A new file of its own, never one that is there already.
    UniqueHandle file(CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (file) {
      path = candidate;
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

// Windows NT only: the "wininit.ini" renames of Windows 9x never run on the systems this
// engine starts on.
bool MoveFileOnReboot(const std::wstring& source, const std::wstring& target) {
  if (source.empty()) return false;
  if (target.empty()) return MoveFileExW(source.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
  return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING) !=
         FALSE;
}

}  // namespace zov
