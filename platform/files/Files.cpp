#include "platform/files/Files.h"

#include <aclapi.h>
#include <shellapi.h>
#include <winioctl.h>

#include <memory>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";

bool IsSlash(wchar_t c) { return c == L'\\'; }

// Position after the last backslash or colon: where the file name starts.
size_t FileNameStart(std::wstring_view path) {
  const size_t pos = path.find_last_of(L"\\:");
  return pos == std::wstring_view::npos ? 0 : pos + 1;
}

std::wstring_view FileNamePart(std::wstring_view path) { return path.substr(FileNameStart(path)); }

// The path up to and including its last backslash or colon.
std::wstring_view FolderPart(std::wstring_view path) { return path.substr(0, FileNameStart(path)); }

bool HasLongPrefix(std::wstring_view path) { return path.substr(0, kLongPrefix.size()) == kLongPrefix; }

std::wstring FullPathName(std::wstring_view path) {
  const std::wstring in(path);
  DWORD size = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
  if (size == 0) return in;
  std::wstring out(size, L'\0');
  DWORD got = GetFullPathNameW(in.c_str(), size, out.data(), nullptr);
  if (got == 0 || got >= size) return in;
  out.resize(got);
  return out;
}

// The "\\?\" form of a path: made absolute first (the prefix turns off the system's own
// normalisation), UNC paths as "\\?\UNC\server\share". Device paths stay as they are.
std::wstring LongPathForm(std::wstring_view path) {
  if (path.empty() || HasLongPrefix(path)) return std::wstring(path);
  if (path.substr(0, 4) == L"\\\\.\\") return std::wstring(path);
  std::wstring full = FullPathName(path);
  if (full.size() >= 2 && IsSlash(full[0]) && IsSlash(full[1])) return L"\\\\?\\UNC\\" + full.substr(2);
  return std::wstring(kLongPrefix) + full;
}

DWORD Attributes(std::wstring_view path) {
  return GetFileAttributesW(std::wstring(path).c_str());
}

bool IsFolderAttr(DWORD attr) { return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY); }

// Length of the root of an absolute path ("C:\", "\\server\share\", their "\\?\" forms),
// 0 when the path is not absolute ("C:", "\x", "x\y" and device paths).
size_t AbsoluteRootLength(std::wstring_view p) {
  auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  auto letter = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); };
  size_t prefix = 0;
  bool unc = false;
  if (HasLongPrefix(p)) {
    prefix = kLongPrefix.size();
    if (p.size() >= 8 && SameText(p.substr(4, 4), L"UNC\\")) {
      prefix = 8;
      unc = true;
    }
  } else if (p.size() >= 2 && slash(p[0]) && slash(p[1])) {
    if (p.size() >= 3 && (p[2] == L'?' || p[2] == L'.')) return 0;
    prefix = 2;
    unc = true;
  }
  const std::wstring_view rest = p.substr(prefix);
  if (!unc) {
    if (rest.size() >= 3 && letter(rest[0]) && rest[1] == L':' && slash(rest[2])) return prefix + 3;
    return 0;
  }
  size_t server = 0;
  while (server < rest.size() && !slash(rest[server])) ++server;
  if (server == 0 || server + 1 >= rest.size()) return 0;
  size_t share = server + 1;
  while (share < rest.size() && !slash(rest[share])) ++share;
  if (share == server + 1) return 0;
  return prefix + share + (share < rest.size() ? 1 : 0);
}

// A folder that the emptying routines may touch: absolute and not a root.
bool IsDeletableFolder(std::wstring_view folder) {
  if (AbsoluteRootLength(folder) == 0) return false;
  if (HasLongPrefix(folder)) {
    // The system does not normalise these: a doubled backslash or a "." or ".." step could
    // still name a root, so such texts are refused outright.
    const std::wstring path = StripTrailingBackslash(folder.substr(kLongPrefix.size())) + L"\\";
    if (path.find(L"\\\\") != std::wstring::npos || path.find(L"\\.\\") != std::wstring::npos ||
        path.find(L"\\..\\") != std::wstring::npos || path.find(L'/') != std::wstring::npos)
      return false;
  }
  const std::wstring canonical =
      AppendTrailingBackslash(HasLongPrefix(folder) ? std::wstring(folder) : FullPathName(folder));
  const size_t root = AbsoluteRootLength(canonical);
  return root != 0 && canonical.size() > root;
}

// A handle on a link itself. None when the system hands out the link's target instead
// (some systems ignore FILE_FLAG_OPEN_REPARSE_POINT), so that nothing behind a link is changed.
UniqueHandle OpenLinkItself(const std::wstring& path, DWORD access) {
  UniqueHandle h(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return h;
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(h.get(), FileBasicInfo, &info, sizeof info) ||
      !(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    h.reset();
    SetLastError(ERROR_NOT_A_REPARSE_POINT);
  }
  return h;
}

void ClearLinkAttributes(const std::wstring& path) {
  UniqueHandle h = OpenLinkItself(path, FILE_WRITE_ATTRIBUTES);
  if (!h) return;
  FILE_BASIC_INFO info{};
  info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(h.get(), FileBasicInfo, &info, sizeof info);
}

// The user of the process token.
std::unique_ptr<BYTE[]> CurrentUserSid() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return nullptr;
  auto buffer = std::make_unique<BYTE[]>(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) return nullptr;
  const auto* user = reinterpret_cast<TOKEN_USER*>(buffer.get());
  const DWORD sidSize = GetLengthSid(user->User.Sid);
  auto sid = std::make_unique<BYTE[]>(sidSize);
  if (!CopySid(sidSize, sid.get(), user->User.Sid)) return nullptr;
  return sid;
}

// The SID of an access entry of the simple kinds; nullptr for the others, which are kept.
PSID AceSid(ACE_HEADER* header) {
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_DENIED_ACE_TYPE:
    case SYSTEM_AUDIT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      return &reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart;
    default:
      return nullptr;
  }
}

// Dacl without the user's entries plus one generic-all entry for the user, placed after
// the explicit denials so that the list stays in canonical order.
std::unique_ptr<BYTE[]> AclWithFullAccess(PACL dacl, PSID user) {
  std::vector<ACE_HEADER*> kept;
  DWORD size = sizeof(ACL);
  if (dacl) {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!GetAce(dacl, i, &ace)) continue;
      auto* header = static_cast<ACE_HEADER*>(ace);
      PSID sid = AceSid(header);
      if (sid && EqualSid(sid, user)) continue;
      kept.push_back(header);
      size += header->AceSize;
    }
  }
  const DWORD ownSize = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(user);
  size += ownSize;
  size = (size + 3) & ~DWORD{3};
  if (size > MAXWORD) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nullptr;
  }
  // Object entries need the newer revision; keep the list's own when it has one.
  const DWORD revision = dacl && dacl->AclRevision > ACL_REVISION ? dacl->AclRevision : ACL_REVISION;
  auto buffer = std::make_unique<BYTE[]>(size);
  auto* acl = reinterpret_cast<PACL>(buffer.get());
  if (!InitializeAcl(acl, size, revision)) return nullptr;
  bool ownAdded = false;
  auto addOwn = [&] {
    ownAdded = AddAccessAllowedAceEx(acl, revision, 0, GENERIC_ALL, user) != FALSE;
    return ownAdded;
  };
  for (ACE_HEADER* header : kept) {
    const bool explicitDeny = !(header->AceFlags & INHERITED_ACE) &&
                              (header->AceType == ACCESS_DENIED_ACE_TYPE ||
                               header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
                               header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE);
    if (!ownAdded && !explicitDeny && !addOwn()) return nullptr;
    if (!AddAce(acl, revision, MAXDWORD, header, header->AceSize)) return nullptr;
  }
  if (!ownAdded && !addOwn()) return nullptr;
  return buffer;
}

// ForceFileAccess over a handle opened on a link itself, so that its target is not changed.
bool ForceLinkAccess(const std::wstring& path) {
  UniqueHandle h = OpenLinkItself(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER);
  if (!h) return false;
  auto user = CurrentUserSid();
  if (!user) return false;
  PACL dacl = nullptr;
  UniqueLocal sd;
  DWORD rc = GetSecurityInfo(h.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                             reinterpret_cast<PSECURITY_DESCRIPTOR*>(sd.put()));
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return false;
  }
  auto acl = AclWithFullAccess(dacl, user.get());
  if (!acl) return false;
  SetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, user.get(), nullptr, nullptr, nullptr);
  rc = SetSecurityInfo(h.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                       reinterpret_cast<PACL>(acl.get()), nullptr);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return false;
  }
  return true;
}

bool StillThere(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Last resort for a file that survived DeleteFileW: delete on close of an exclusive handle.
void DeleteOnClose(const std::wstring& path) {
  UniqueHandle h(CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Deletes one file; its access list is changed only when Windows refused for access.
void DeleteFileForced(const std::wstring& path, DWORD attributes) {
  // Only the read-only attribute stands in the way of a deletion; the others are cleared when
  // the deletion failed, as before a retry.
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (DeleteFileW(path.c_str())) return;
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (DeleteFileW(path.c_str())) return;
  if (GetLastError() == ERROR_ACCESS_DENIED && ForceFileAccess(path)) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(path.c_str())) return;
  }
  if (StillThere(path)) DeleteOnClose(path);
}

// Deletes a link through a handle on the link itself; name-based calls (RemoveDirectoryW,
// DeleteFileW) are resolved by some systems and would remove an empty target instead.
bool DeleteLinkItself(const std::wstring& path) {
  UniqueHandle h = OpenLinkItself(path, DELETE);
  if (!h) return false;
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  return SetFileInformationByHandle(h.get(), FileDispositionInfo, &info, sizeof info) != FALSE;
}

// Removes a file or folder link, whatever its tag, without touching what lies behind it.
void RemoveLinkForced(const std::wstring& path) {
  ClearLinkAttributes(path);
  if (DeleteLinkItself(path)) return;
  if (GetLastError() == ERROR_ACCESS_DENIED && ForceLinkAccess(path)) {
    ClearLinkAttributes(path);
    DeleteLinkItself(path);
  }
}

// Removes one emptied folder.
void RemoveFolderForced(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (RemoveDirectoryW(path.c_str())) return;
  if (GetLastError() == ERROR_ACCESS_DENIED && ForceFileAccess(path)) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(path.c_str());
  }
}

// The walk behind DeleteTreeForced. Folder ends with a backslash.
void DeleteTreeWalk(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(FindFirstFileW((folder + L"*.*").c_str(), &data));
  if (!find) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // Junctions, mount points, symbolic links and every other reparse point: the link
      // goes, whatever lies behind it stays.
      RemoveLinkForced(path);
    } else if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      DeleteFileForced(path, data.dwFileAttributes);
    } else {
      DeleteTreeWalk(path + L"\\");
    }
  } while (FindNextFileW(find.get(), &data));
  find.reset();
  const std::wstring self = StripTrailingBackslash(folder);
  RemoveFolderForced(self);
}

bool SameDrive(std::wstring_view a, std::wstring_view b) {
  auto drive = [](std::wstring_view p) -> std::wstring_view {
    if (p.size() >= 2 && p[1] == L':') return p.substr(0, 2);
    if (p.size() >= 2 && IsSlash(p[0]) && IsSlash(p[1])) {
      size_t server = p.find(L'\\', 2);
      if (server == std::wstring_view::npos) return p;
      size_t share = p.find(L'\\', server + 1);
      return p.substr(0, share);
    }
    return {};
  };
  return SameText(drive(a), drive(b));
}

}  // namespace

// Folder values and path text.

std::wstring GetParamStr(int index) {
  if (index < 0) return {};
  // Parameter 0 is the file that runs, not the name it was started by.
  if (index == 0) return ModuleFilePath(nullptr);
  int count = 0;
  UniqueLocal argv(reinterpret_cast<HLOCAL>(CommandLineToArgvW(GetCommandLineW(), &count)));
  if (!argv || index >= count) return {};
  return static_cast<wchar_t**>(static_cast<void*>(argv.get()))[index];
}

std::wstring AppendTrailingBackslash(std::wstring_view path) {
  std::wstring result(path);
  if (!result.empty() && !IsSlash(result.back())) result += L'\\';
  return result;
}

std::wstring IncludeTrailingBackslash(std::wstring_view path) { return AppendTrailingBackslash(path); }

std::wstring StripTrailingBackslash(std::wstring_view path) {
  if (!path.empty() && IsSlash(path.back())) path.remove_suffix(1);
  return std::wstring(path);
}

std::wstring UnquoteFolderPath(std::wstring_view path) {
  std::wstring result;
  result.reserve(path.size());
  for (wchar_t c : path)
    if (c != L'"') result += c;
  return StripTrailingBackslash(result);
}

std::wstring FileNameWithoutExt(std::wstring_view path) {
  std::wstring name(FileNamePart(path));
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos) return name;
  const std::wstring ext = name.substr(dot);
  name.erase(name.find(ext), ext.size());
  return name;
}

std::wstring ExtractFileBaseName(std::wstring_view path) { return FileNameWithoutExt(path); }

std::wstring ExtractFileExtNoDot(std::wstring_view path) {
  std::wstring_view name = FileNamePart(path);
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring_view::npos) return {};
  return std::wstring(name.substr(dot + 1));
}

std::wstring PathOrFileName(std::wstring_view path, bool nameOnly) {
  return std::wstring(nameOnly ? FileNamePart(path) : path);
}

bool IsValidFileName(std::wstring_view path) {
  return FileNamePart(path).find_first_of(L"\\/:*?\"<>|") == std::wstring_view::npos;
}

void SplitAtSeparator(std::wstring_view text, std::wstring_view separator, std::wstring& head, std::wstring& tail) {
  const size_t pos = separator.empty() ? std::wstring_view::npos : text.find(separator);
  if (pos == std::wstring_view::npos) {
    head = std::wstring(text);
    tail.clear();
    return;
  }
  head = std::wstring(text.substr(0, pos));
  tail = std::wstring(text.substr(pos + separator.size()));
}

std::wstring GetTempFolder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD got = GetTempPathW(MAX_PATH + 2, buffer);
  if (got == 0 || got > MAX_PATH + 1) return {};
  std::wstring path(buffer, got);
  const DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (size != 0) {
    std::wstring longPath(size, L'\0');
    const DWORD len = GetLongPathNameW(path.c_str(), longPath.data(), size);
    if (len != 0 && len < size) {
      longPath.resize(len);
      path = longPath;
    }
  }
  return AppendTrailingBackslash(path);
}

DWORD GetShortPathLong(const wchar_t* longPath, wchar_t* buffer, DWORD bufferChars) {
  if (!longPath) return 0;
  // Buffer may be LongPath's memory: keep the input before the first call can overwrite it.
  const std::wstring input(longPath);
  DWORD got = GetShortPathNameW(input.c_str(), buffer, bufferChars);
  if (got != 0) return got;
  got = GetShortPathNameW(LongPathForm(input).c_str(), buffer, bufferChars);
  if (got != 0) return got;
  const DWORD length = static_cast<DWORD>(input.size());
  if (buffer && bufferChars >= length + 1) {
    input.copy(buffer, length);
    buffer[length] = L'\0';
    return length;
  }
  return length + 1;
}

std::wstring MapAnsiSafePath(std::wstring_view path, bool /*flag*/) { return std::wstring(path); }

// Existence, size and booleans.

bool FileExistsByAge(std::wstring_view path) {
  if (path.empty()) return false;
  const DWORD attr = Attributes(path);
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExistsAttr(std::wstring_view path) {
  if (path.empty()) return false;
  return IsFolderAttr(Attributes(path));
}

bool FileExistsLongPath(std::wstring_view path) {
  if (path.empty()) return false;
  const DWORD attr = Attributes(LongPathForm(path));
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

uint64_t GetFileSize64(std::wstring_view path) {
  if (path.empty()) return 0;
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(FindFirstFileW(LongPathForm(path).c_str(), &data));
  if (!find) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool TextToBool(std::wstring_view text) { return UpperCase(text) == L"TRUE" || text == L"-1"; }

std::wstring BoolToText(bool value) { return value ? L"TRUE" : L"FALSE"; }

std::wstring BoolToTrueFalse(bool value) { return BoolToText(value); }

// Creating, emptying and removing folders.

bool CreateDirectoryLong(std::wstring_view folder) {
  if (folder.empty()) return false;
  if (CreateDirectoryW(std::wstring(folder).c_str(), nullptr)) return true;
  const std::wstring longForm = LongPathForm(folder);
  if (CreateDirectoryW(longForm.c_str(), nullptr)) return true;
  return DirectoryExistsAttr(longForm);
}

bool ForceDirectoriesEx(std::wstring_view folder) {
  if (folder.empty()) throw EInOutError(L"Unable to create directory", 3);
  const std::wstring dir = StripTrailingBackslash(folder);
  const std::wstring_view bare = HasLongPrefix(dir) ? std::wstring_view(dir).substr(kLongPrefix.size()) : dir;
  const std::wstring parent(FolderPart(dir));
  if (bare.size() < 3 || DirectoryExistsAttr(dir) || parent == dir) return true;
  // A relative first level has no parent text to create.
  if (!parent.empty() && !ForceDirectoriesEx(parent)) return false;
  return CreateDirectoryLong(dir);
}

void DeleteTreeForced(std::wstring_view mask) {
  const std::wstring folder(FolderPart(mask));
  if (folder.empty() || !IsDeletableFolder(folder)) return;
  const std::wstring self = StripTrailingBackslash(folder);
  const DWORD attr = Attributes(self);
  if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // The folder itself is a link: it goes, its target is never entered.
    if (attr & FILE_ATTRIBUTE_DIRECTORY) RemoveLinkForced(self);
    return;
  }
  DeleteTreeWalk(AppendTrailingBackslash(folder));
}

void RemoveFolderTree(std::wstring_view folder, int passes) {
  const std::wstring dir = StripTrailingBackslash(folder);
  if (IsDeletableFolder(folder)) {
    const std::wstring longForm = LongPathForm(dir);
    for (int pass = 0; pass < passes; ++pass) {
      // A pass deletes the folder itself once nothing is left in it.
      DeleteTreeForced(longForm + L"\\*.*");
      if (Attributes(longForm) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
      }
    }
  }
  RemoveDirectoryW(dir.c_str());
}

void EmptyFolder(std::wstring_view folder, bool recursive) {
  if (!IsDeletableFolder(folder)) return;
  const std::wstring dir = StripTrailingBackslash(folder);
  if (recursive) {
    DeleteTreeForced(LongPathForm(dir) + L"\\*.*");
    ForceDirectoriesEx(dir);
    return;
  }
  const DWORD attr = Attributes(dir);
  // The files "in" a folder link are its target's: leave them.
  if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(FindFirstFileW((dir + L"\\*.*").c_str(), &data));
  if (!find) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L".." || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    const std::wstring path = dir + L"\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      ClearLinkAttributes(path);
      DeleteLinkItself(path);
      continue;
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(path.c_str()) && StillThere(path)) DeleteOnClose(path);
  } while (FindNextFileW(find.get(), &data));
}

bool ForceFileAccess(std::wstring_view path) {
  const std::wstring target(path);
  auto user = CurrentUserSid();
  if (!user) return false;
  PACL dacl = nullptr;
  UniqueLocal sd;
  DWORD rc = GetNamedSecurityInfoW(target.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                   nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(sd.put()));
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return false;
  }
  auto acl = AclWithFullAccess(dacl, user.get());
  if (!acl) return false;
  // The owner may write the access list even when the old list gave nothing; a refused
  // ownership change still leaves the list to decide.
  SetNamedSecurityInfoW(const_cast<wchar_t*>(target.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, user.get(),
                        nullptr, nullptr, nullptr);
  rc = SetNamedSecurityInfoW(const_cast<wchar_t*>(target.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                             nullptr, reinterpret_cast<PACL>(acl.get()), nullptr);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return false;
  }
  return true;
}

TStringList ListSubfolders(std::wstring_view folder, bool recursive) {
  TStringList result;
  const std::wstring base = AppendTrailingBackslash(folder);
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(FindFirstFileW((base + L"*.*").c_str(), &data));
  if (!find) return result;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L".." || !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    const std::wstring sub = base + name;
    if (recursive) result.AddStrings(ListSubfolders(sub, true));
    result.Add(sub);
  } while (FindNextFileW(find.get(), &data));
  return result;
}

// Files.

bool HardLinkOrCopyFile(std::wstring_view existing, std::wstring_view newName, bool failIfExists) {
  const std::wstring from(existing);
  const std::wstring to(newName);
  if (SameDrive(from, to)) {
    if (failIfExists && Attributes(to) != INVALID_FILE_ATTRIBUTES) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return false;
    }
    if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return true;
  }
  return CopyFileW(from.c_str(), to.c_str(), failIfExists) != FALSE;
}

void DeleteFileOnReboot(std::wstring_view path) {
  if (path.empty()) return;
  MoveFileExW(std::wstring(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void SetFileCompression(std::wstring_view path, bool compress) {
  if (path.empty()) return;
  UniqueHandle h(CreateFileW(std::wstring(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return;
  USHORT format = compress ? COMPRESSION_FORMAT_DEFAULT : COMPRESSION_FORMAT_NONE;
  DWORD returned = 0;
  DeviceIoControl(h.get(), FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr);
}

void InitializeFilesModule() {
  const std::wstring temp = GetTempFolder();
  if (!temp.empty() && !DirectoryExistsAttr(temp)) ForceDirectoriesEx(temp);
}

}  // namespace zov
