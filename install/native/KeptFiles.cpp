/*
 * Sets aside what a change is about to overwrite and logs an entry from which a rollback can put
 * it back. A file's content goes under a random name in one keep folder, either copied by path or
 * written from bytes already read, while a registry value travels inside the log entry itself. The
 * copy comes first and the entry second, so no entry names a copy that failed. The names handed
 * out are shared state under one lock, and discarding deletes them all.
 */
#include "install/native/KeptFiles.h"

#include <windows.h>

#include <mutex>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/core/SetupLog.h"
#include "engine/system/Registry.h"
#include "install/native/NativeActionLog.h"
#include "install/native/NativeRecords.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/security/Randomness.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// Lock guards Folder and Files. It is not recursive, so Discard must not be called by a thread
// that already holds it.
struct TKeptFiles {
  std::mutex Lock;
  std::wstring Folder;
  std::vector<std::wstring> Files;
  ~TKeptFiles() { Discard(); }

  void Discard() {
    std::lock_guard hold(Lock);
    for (const std::wstring& file : Files) {
      // CopyFileW carries the read-only attribute over to the copy, and DeleteFileW refuses a
      // read-only file.
      SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(file.c_str());
    }
    Files.clear();
    // This fails on a folder that still holds something, which then stays. Clearing Folder makes
    // the next KeepFolder create it again.
    if (!Folder.empty()) RemoveDirectoryW(StripTrailingBackslash(Folder).c_str());
    Folder.clear();
  }
};

TKeptFiles& Kept() {
  static TKeptFiles kept;
  return kept;
}

// The revision's keep folder beside its cache folder, in the all-users cache when the run is
// elevated (as the pending replacements are): the user's own profile is open to the user's
// unelevated processes, which could change a copy before the rollback puts it back.
bool KeepFolder(std::wstring& folder) {
  // The caller holds Lock, as NewKeptFileName does; taking it here as well would deadlock.
  TKeptFiles& kept = Kept();
  if (kept.Folder.empty()) {
    const bool allUsers = TextToBool(GetVariable(L"ALLUSERS")) || IsNtElevatedAdmin();
    const std::wstring candidate =
        AppendTrailingBackslash(GetEngineCacheFolder(allUsers) + ScriptValues.RevisionCode + L".kept");
    if (!CreateEngineCacheFolder(candidate)) return false;
    kept.Folder = candidate;
  }
  folder = kept.Folder;
  return true;
}

void LogNoCopyKept(const std::wstring& path) {
  WriteSetupLogLine(L"        < no copy of " + path + L" could be kept; a rollback cannot put it back >");
}

}  // namespace

bool NewKeptFileName(std::wstring& path) {
  path.clear();
  std::wstring folder;
  std::lock_guard hold(Kept().Lock);
  if (!KeepFolder(folder)) return false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::wstring candidate = folder + L"keep." + RandomNameText();
    if (PathExists(candidate)) continue;
    // Listed before any file exists, so Discard also finds one left half made. A name that was
    // never used just makes its delete fail.
    Kept().Files.push_back(candidate);
    path = candidate;
    return true;
  }
  return false;
}

bool KeepFileCopy(const std::wstring& path, std::wstring& kept) {
  if (!NewKeptFileName(kept)) return false;
  // A fresh name of the protected folder: nothing may be there to be replaced.
  if (CopyFileW(path.c_str(), kept.c_str(), TRUE)) return true;
  kept.clear();
  return false;
}

void DiscardKeptNativeFiles() { Kept().Discard(); }

std::optional<TNativeLogRequest> RestoreFileRequest(const std::wstring& path, const std::wstring& from, bool replace) {
  if (!NativeRollbackMayFollow()) return std::nullopt;
  // The log turns "Keep File" into "Restore File" with these three fields unchanged. An empty From
  // stands for a file that was missing.
  return TNativeLogRequest{L"Keep File", NativeRecordText(TStringList{path, from, BoolToText(replace)})};
}

int LogRestoreFile(const std::wstring& path, const std::wstring& from, bool replace) {
  const std::optional<TNativeLogRequest> request = RestoreFileRequest(path, from, replace);
  // -1 means nothing was logged; RemoveNativeLogEntry ignores such an index.
  return request ? LogNativeAction(request->Action, request->Data) : -1;
}

bool NativeRollbackMayFollow() { return GetVariable(L"NATIVE_ROLLBACK") != L"FALSE" && !ApplyChangesCompleted; }

void KeepFileForRollback(const std::wstring& path, bool absenceToo) {
  if (!NativeRollbackMayFollow()) return;
  if (!FileExistsByAge(path)) {
    if (absenceToo) LogRestoreFile(path, L"", true);
    return;
  }
  std::wstring kept;
  if (!KeepFileCopy(path, kept)) {
    LogNoCopyKept(path);
    return;
  }
  LogRestoreFile(path, kept, true);
}

void KeepFileBytesForRollback(const std::wstring& path, const std::string* bytes) {
  if (!NativeRollbackMayFollow()) return;
  // Null means the file was missing; an empty string is an existing file of zero bytes and gets an
  // empty copy.
  if (!bytes) {
    LogRestoreFile(path, L"", true);
    return;
  }
  std::wstring kept;
  bool written = false;
  if (NewKeptFileName(kept)) {
    // A fresh name of the protected folder: nothing may be there to be written through.
    UniqueHandle file(CreateFileW(kept.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    written = file && WriteAllBytes(file.get(), *bytes);
    if (file && !written) {
      // The handle shares nothing, so the delete would fail while it is open.
      file.reset();
      DeleteFileW(kept.c_str());
    }
  }
  if (!written) {
    LogNoCopyKept(path);
    return;
  }
  LogRestoreFile(path, kept, true);
}

void KeepRegistryValueForRollback(HKEY root, const std::wstring& machine, const std::wstring& key,
                                  const std::wstring& valueName) {
  if (!NativeRollbackMayFollow()) return;
  DWORD type = REG_NONE;
  std::vector<uint8_t> bytes;
  if (!ReadRegValueRaw(root, key, valueName, machine, type, bytes)) return;
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring hex;
  // Two digits per byte, high half first: 0x3F gives 3 and 15, written "3F". A REG_DWORD of 1 is
  // stored as 01 00 00 00 and becomes "01000000", with type 4 in the field before it.
  for (uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  LogNativeAction(L"Keep Registry Value",
                  NativeRecordText(TStringList{IntToStr(RegistryRootLogValue(root)) + L"|" + machine, key, valueName,
                                               UIntToStr(type), hex}));
}


}  // namespace zov
