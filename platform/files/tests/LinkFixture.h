// Folder and file links for tests: a junction or symbolic link where the system makes one,
// else (under Wine, which implements neither) a host symbolic link made with the host's ln
// inside the prefix.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/threads/tests/ConditionWaitFixture.h"
#include "platform/win/WinHandles.h"

namespace zov::testfixtures {

inline bool IsLink(const std::wstring& path) {
  const DWORD attr = GetFileAttributesW(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A junction written with FSCTL_SET_REPARSE_POINT.
inline bool MakeJunction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  UniqueHandle h(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const std::wstring substitute = L"\\??\\" + target;
  const WORD subBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  // Tag, data length, reserved, then the mount-point offsets and both names with zeros.
  std::vector<BYTE> buffer(8 + 8 + subBytes + 2 * sizeof(wchar_t), 0);
  auto put16 = [&](size_t at, WORD v) { std::memcpy(&buffer[at], &v, sizeof v); };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(&buffer[0], &tag, sizeof tag);
  put16(4, static_cast<WORD>(buffer.size() - 8));
  put16(8, 0);
  put16(10, subBytes);
  put16(12, static_cast<WORD>(subBytes + sizeof(wchar_t)));
  put16(14, 0);
  std::memcpy(&buffer[16], substitute.c_str(), subBytes);
  DWORD returned = 0;
  const bool ok = h && DeviceIoControl(h.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                                       static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  h.reset();
  if (ok && IsLink(link)) return true;
  RemoveDirectoryW(link.c_str());
  return false;
}

// Under Wine, the host path of a Windows path; empty elsewhere.
inline std::wstring HostPath(const std::wstring& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  auto unixName = BindProc<UnixName>(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  if (!unixName) return {};
  char* name = unixName(path.c_str());
  if (!name) return {};
  std::wstring result = Utf8ToWide(name);
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// The host path of a link itself: Wine resolves a link that ends a path to its target.
inline std::wstring HostLinkPath(const std::wstring& link) {
  const size_t slash = link.find_last_of(L'\\');
  if (slash == std::wstring::npos) return {};
  const std::wstring folder = HostPath(link.substr(0, slash));
  if (folder.empty()) return {};
  return StripTrailingBackslash(folder) + (folder.back() == L'/' ? L"" : L"/") + link.substr(slash + 1);
}

// Runs a shell command on the host under Wine. Wine does not wait for host processes, so the
// command leaves a file behind when done and that file is awaited.
inline bool RunHost(const std::wstring& script) {
  wchar_t temp[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, temp)) return false;
  const std::wstring done = std::wstring(temp) + L"files_test_host_" + UIntToStr(GetCurrentProcessId()) + L".done";
  DeleteFileW(done.c_str());
  const std::wstring hostDone = HostPath(done);
  if (hostDone.empty()) return false;
  std::wstring command = L"/bin/sh -c \"" + script + L"; : > '" + hostDone + L"'\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  UniqueHandle process(pi.hProcess), thread(pi.hThread);
  if (!WaitUntil([&] { return GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES; })) return false;
  DeleteFileW(done.c_str());
  return true;
}

inline bool HostSymlink(const std::wstring& hostTarget, const std::wstring& hostLink) {
  if (hostTarget.empty() || hostLink.empty()) return false;
  return RunHost(L"ln -s '" + hostTarget + L"' '" + hostLink + L"'");
}

inline void HostRemove(const std::wstring& hostPath) {
  if (!hostPath.empty()) RunHost(L"rm -f '" + hostPath + L"'");
}

// Wine keeps links as host symbolic links and shows them as reparse folders; it implements
// neither the junction control nor CreateSymbolicLinkW, so the host's ln makes one.
inline bool MakeHostLink(const std::wstring& link, const std::wstring& target) {
  const std::wstring hostLink = HostLinkPath(link);
  if (!HostSymlink(HostPath(target), hostLink)) return false;
  if (IsLink(link)) return true;
  // Wine shows host links to files as plain files (and deletes their targets through
  // them), so such a link is no use to a test and must not stay.
  HostRemove(hostLink);
  return false;
}

// Removes a link that a test left. Under Wine the host removes it: Wine's RemoveDirectoryW
// resolves a host link and would remove an empty target instead.
inline void RemoveLeftoverLink(const std::wstring& link) {
  const std::wstring host = HostLinkPath(link);
  if (!host.empty()) {
    RunHost(L"test -L '" + host + L"' && rm -f '" + host + L"'");
  } else if (IsLink(link)) {
    RemoveDirectoryW(link.c_str());
  }
}

inline bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
  if (MakeJunction(link, target)) return true;
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      IsLink(link))
    return true;
  return MakeHostLink(link, target);
}

inline bool MakeFileLink(const std::wstring& link, const std::wstring& target) {
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) && IsLink(link))
    return true;
  return MakeHostLink(link, target);
}

// Whether this system deletes a folder link through a handle opened on the link itself
// (Wine 8 refuses for host links), leaving the target in place.
inline bool LinksAreRemovable(const std::wstring& scratch) {
  const std::wstring target = scratch + L"probe_target";
  const std::wstring link = scratch + L"probe_link";
  CreateDirectoryW(target.c_str(), nullptr);
  bool removable = false;
  if (MakeFolderLink(link, target)) {
    {
      UniqueHandle h(CreateFileW(link.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      FILE_BASIC_INFO basic{};
      FILE_DISPOSITION_INFO info{};
      info.DeleteFile = TRUE;
      // Wine hands out the target for such a handle: deleting through it would remove it.
      removable = h && GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic) &&
                  (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                  SetFileInformationByHandle(h.get(), FileDispositionInfo, &info, sizeof info);
    }
    removable = removable && !IsLink(link) && DirectoryExistsAttr(target);
    RemoveLeftoverLink(link);
  }
  RemoveDirectoryW(target.c_str());
  return removable;
}

}  // namespace zov::testfixtures
