#include "install/native/FilesInUse.h"

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/VariableStore.h"
#include "install/native/NativeEngine.h"
#include "platform/files/Files.h"
#include "platform/security/FolderSecurity.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// Bounds the searches for a free name; no folder holds this many leftovers of one file.
constexpr int kMaxFreeNumber = 100000;

// No link at any level of the folder, and only the administrators may change it.
bool IsAdministratorsOnlyPath(const std::wstring& folder) {
  const UniqueHandle opened =
      OpenFolderNoLinkOnPath(folder, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  TFolderAccessFacts facts;
  return opened && ReadFolderAccessFacts(opened.get(), facts) && OnlyAdministratorsMayChange(facts);
}

// Moves the held file to Base + "." + n, the first n free; false when no such name takes it
// (another volume, a folder that cannot be written).
bool MoveAsideTo(HANDLE held, const std::wstring& base, std::wstring& aside) {
  for (int n = 0; n < kMaxFreeNumber; ++n) {
    aside = base + L"." + std::to_wstring(n);
    if (PathExists(aside)) continue;
    if (MoveOpenedFile(held, aside)) return true;
    // Taken between the look and the move: try the next name.
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
  }
  aside.clear();
  return false;
}

}  // namespace

bool MayNameAtRestart(const TRestartPathFacts& facts) {
  return !facts.Elevated || facts.InPendingFolder || facts.FolderOnlyForAdministrators;
}

TRestartPathFacts RestartPathFactsOf(const std::wstring& path) {
  TRestartPathFacts facts;
  facts.Elevated = IsNtElevatedAdmin();
  if (!facts.Elevated) return facts;
  const std::wstring folder = AppendTrailingBackslash(ExtractFilePath(path));
  facts.FolderOnlyForAdministrators = IsAdministratorsOnlyPath(folder);
  if (!facts.FolderOnlyForAdministrators) {
    const std::wstring pending = PendingMoveFolder();
    facts.InPendingFolder = !pending.empty() && SameText(FullPathName(folder), FullPathName(pending));
  }
  return facts;
}

bool DeleteLockedFile(const std::wstring& path, bool allowMove, bool& moved, std::unique_ptr<TSecurityStuff>& saved) {
  moved = false;
  if (!PathExists(path)) return false;
  saved = OverrideFilePermissions(path, false);

  // The file is deleted or moved aside only as a plain file of one name in its folder, which is
  // held (opened itself, not through a link) meanwhile: through the handles, never the name.
  const UniqueHandle folder =
      OpenFolderNoLink(ExtractFilePath(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!folder) {
    RestorePermissions(saved, L"", true);
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return false;
  }
  bool inPlace = true;
  {
    // Opening without sharing tells whether anybody holds the file.
    const UniqueHandle probe =
        OpenFileInFolder(folder.get(), path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, OPEN_EXISTING);
    if (probe) {
      FILE_BASIC_INFO basic{};
      basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      SetFileInformationByHandle(probe.get(), FileBasicInfo, &basic, sizeof basic);
      FILE_DISPOSITION_INFO disposition{TRUE};
      SetFileInformationByHandle(probe.get(), FileDispositionInfo, &disposition, sizeof disposition);
    }
  }
  inPlace = PathExists(path);
  if (inPlace) RestorePermissions(saved, L"", true);
  if (!inPlace || !allowMove) return inPlace;

  const UniqueHandle held =
      OpenFileInFolder(folder.get(), path, DELETE | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (!held) return true;
  // Beside the file, as ever, when a restart may delete it there by its name;
  // otherwise into the protected pending folder, which only a rename on its own volume reaches.
  std::wstring aside;
  if (!MayNameAtRestart(RestartPathFactsOf(path))) {
    const std::wstring pending = PendingMoveFolder();
    if (!pending.empty()) MoveAsideTo(held.get(), pending + ExtractFileName(path), aside);
  }
  if (aside.empty() && !MoveAsideTo(held.get(), path, aside)) return true;
  moved = true;
  // Refused (and logged) where no restart may name it: it stays, harmless, for removal by hand.
  MoveFileOnReboot(aside, L"");
  return false;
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
  for (const std::wstring* path : {&source, &target}) {
    if (path->empty() || MayNameAtRestart(RestartPathFactsOf(*path))) continue;
    WriteNativeDetailLine(*path + L" is not named for the restart: others than the administrators may change its folder");
    // The program holding the file stands in the way; the restart's way round it is not taken.
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
  }
  if (target.empty()) return MoveFileExW(source.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
  return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING) !=
         FALSE;
}

}  // namespace zov
