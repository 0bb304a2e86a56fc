/*
 * Keeps the state archive operations share: one password, the working folder and the overwrite
 * answer, with default callbacks that read the password and the answer when the library asks. A
 * stored password is handed out once by StoredPasswordCallback and wiped then, by
 * ClearArchivePassword or at process end. Start-up derives the folder from the shell's folders,
 * creates and remembers it, then passes it on. One mutex guards both texts; the overwrite answer
 * is a separate atomic.
 */
#include "media/archive/ArchiveDefaults.h"

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "media/archive/ArchiveAccess.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

std::mutex g_lock;
std::wstring g_password;
std::wstring g_workingFolder;
std::atomic<bool> g_overwriteAll{false};

// Wipes the stored password when the process ends, too.
struct PasswordWiper {
  // Declared after g_lock and g_password, so it is destroyed before them and both are still usable
  // here.
  ~PasswordWiper() { ClearArchivePassword(); }
} g_passwordWiper;

std::wstring ShellFolder(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) return {};
  return buffer;
}

std::wstring RegistryFolder(const wchar_t* valueName) {
  UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, key.put()) !=
      ERROR_SUCCESS)
    return {};
  wchar_t buffer[MAX_PATH] = {};
  // One character is held back and the buffer starts zeroed, so a value stored without its
  // terminator still ends inside the buffer.
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  DWORD type = 0;
  if (RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  return buffer;
}

std::wstring BaseFolder() {
  if (GetVersion() & 0x80000000u) {
    // Windows 9x: the shared Common Files folder.
    std::wstring common = ShellFolder(CSIDL_PROGRAM_FILES_COMMON);
    return common.empty() ? RegistryFolder(L"CommonFilesDir") : common;
  }
  std::wstring base = ShellFolder(CSIDL_LOCAL_APPDATA);
  if (base.empty()) base = ShellFolder(CSIDL_APPDATA);
  if (base.empty()) {
    std::wstring desktop = StripTrailingBackslash(ShellFolder(CSIDL_DESKTOPDIRECTORY));
    size_t slash = desktop.rfind(L'\\');
    if (slash != std::wstring::npos) base = desktop.substr(0, slash + 1) + L"Application Data\\";
  }
  return base;
}

}  // namespace

void InitSevenZipWorkingFolder() {
  std::wstring base = BaseFolder();
  if (base.empty()) return;
  std::wstring folder = AppendTrailingBackslash(base) + L"DOVO\\";
  ForceDirectoriesEx(folder);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_workingFolder = folder;
  }
  // Called after the lock is released: the first use may load zov.lib, and password callers should
  // not wait for that.
  SetArchiveWorkingFolder(folder);
}

std::wstring SevenZipWorkingFolder() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_workingFolder;
}

void SetArchivePassword(const std::wstring& password) {
  std::lock_guard<std::mutex> lock(g_lock);
  // Wiped before the assignment, which may move to a new buffer and leave the old characters in
  // freed memory.
  WipeText(g_password);
  g_password = password;
}

void ClearArchivePassword() {
  std::lock_guard<std::mutex> lock(g_lock);
  WipeText(g_password);
}

bool HasStoredArchivePassword() {
  std::lock_guard<std::mutex> lock(g_lock);
  return !g_password.empty();
}

void SetOverwriteAll(bool overwriteAll) { g_overwriteAll = overwriteAll; }

TCallbackErrors& ArchiveCallbackErrors() {
  static TCallbackErrors errors;
  return errors;
}

int32_t WINAPI DefaultArchiveProgress(const wchar_t*, uint64_t, uint64_t) noexcept { return 1; }

int32_t WINAPI DefaultArchiveItemCallback(int32_t, int32_t) noexcept { return 1; }

int32_t WINAPI DefaultOverwriteCallback(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        int32_t, int32_t) noexcept {
  return g_overwriteAll ? ZOV_OVERWRITE_REPLACE : ZOV_OVERWRITE_KEEP;
}

int32_t WINAPI StoredPasswordCallback(wchar_t* buffer) noexcept {
  return GuardCallback(ArchiveCallbackErrors(), int32_t{0}, [&] {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_password.empty() || !buffer) return int32_t{0};
    // The capacity includes the terminator, so a password of that length or more is cut to one
    // character less.
    size_t n = std::min<size_t>(g_password.size(), ZOV_PASSWORD_CAPACITY - 1);
    g_password.copy(buffer, n);
    buffer[n] = L'\0';
    WipeText(g_password);
    return int32_t{1};
  });
}

}  // namespace zov
