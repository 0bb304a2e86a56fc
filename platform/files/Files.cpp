#include "platform/files/Files.h"

#include <aclapi.h>
#include <shellapi.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/files/HandleFacts.h"
#include "platform/win/RelativeCreate.h"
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

// The parts of ntdll the walk needs: opening an entry relative to the handle of its folder
// (platform/win/RelativeCreate), so that no step of the path is looked up by name again.
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(LONG);

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle on the object Path names itself, never on what a link there points to. Where
// the name shows a reparse point but the handle does not, the system handed out the target
// (some systems ignore FILE_FLAG_OPEN_REPARSE_POINT): no handle then.
UniqueHandle OpenItself(const std::wstring& path, DWORD access) {
  UniqueHandle h(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return h;
  const DWORD named = GetFileAttributesW(path.c_str());
  THandleFacts facts;
  if (!ReadHandleFacts(h.get(), facts) ||
      (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) &&
       !(facts.Attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    h.reset();
    SetLastError(ERROR_NOT_A_REPARSE_POINT);
  }
  return h;
}

// ntdll's open relative to a folder handle; null where the system lacks it.
struct TRelativeOpen {
  NtCreateFileFn Create = nullptr;
  RtlNtStatusToDosErrorFn ToDosError = nullptr;
  explicit operator bool() const { return Create && ToDosError; }
};

const TRelativeOpen& RelativeOpen() {
  static const TRelativeOpen open{BindProc<NtCreateFileFn>(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile"),
                                  BindProc<RtlNtStatusToDosErrorFn>(GetModuleHandleW(L"ntdll.dll"),
                                                                    "RtlNtStatusToDosError")};
  return open;
}

// Opens Name inside the open folder Parent as itself (a link as the link), with the further
// create options given. Empty, with the last error set, when it cannot.
UniqueHandle OpenRelative(HANDLE parent, const std::wstring& name, DWORD access, ULONG options) {
  const TRelativeOpen& ntdll = RelativeOpen();
  if (!ntdll || name.size() * sizeof(wchar_t) > 0xFFFE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return {};
  }
  HANDLE h = nullptr;
  const LONG status = CreateInFolder(ntdll.Create, parent, name, access | SYNCHRONIZE, 0, kShareAll, FILE_OPEN,
                                     options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT |
                                         FILE_SYNCHRONOUS_IO_NONALERT,
                                     h);
  if (status < 0) {
    SetLastError(ntdll.ToDosError(status));
    return {};
  }
  return UniqueHandle(h);
}

// Opens Name inside the open folder Parent without following a link there. Where ntdll's
// relative open is missing, the full path is opened the same way.
UniqueHandle OpenEntry(HANDLE parent, const std::wstring& parentPath, const std::wstring& name, DWORD access) {
  access |= FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  if (RelativeOpen() && name.size() * sizeof(wchar_t) <= 0xFFFE) return OpenRelative(parent, name, access, 0);
  return UniqueHandle(CreateFileW((parentPath + name).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// One entry of a folder as its listing gave it.
struct TListedEntry {
  std::wstring Name;
  DWORD Attributes = 0;
  uint64_t FileId = 0;
  std::wstring ShortName;
};

// The entries of an open folder, read through its handle ("." and ".." left out).
std::vector<TListedEntry> ListOpenFolder(HANDLE folder) {
  std::vector<TListedEntry> entries;
  std::vector<uint64_t> buffer(8192);
  const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(uint64_t));
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(folder, kind, buffer.data(), bytes)) {
    kind = FileIdBothDirectoryInfo;
    const auto* base = reinterpret_cast<const BYTE*>(buffer.data());
    size_t at = 0;
    for (;;) {
      if (at + sizeof(FILE_ID_BOTH_DIR_INFO) > bytes) break;
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(base + at);
      const size_t nameAt = at + offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
      if (nameAt + info->FileNameLength > bytes) break;
      std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..")
        entries.push_back({std::move(name), info->FileAttributes, static_cast<uint64_t>(info->FileId.QuadPart),
                           std::wstring(info->ShortName, std::min<size_t>(info->ShortNameLength / sizeof(wchar_t), 12))});
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
  return entries;
}

bool IsReparse(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// Builtin Administrators.
std::unique_ptr<BYTE[]> AdministratorsSid() {
  DWORD size = SECURITY_MAX_SID_SIZE;
  auto sid = std::make_unique<BYTE[]>(size);
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid.get(), &size)) return nullptr;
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

// Dacl without the entries of Sid plus one full-access entry for it, placed after the
// explicit denials so that the list stays in canonical order.
std::unique_ptr<BYTE[]> AclWithFullAccess(PACL dacl, PSID grantee) {
  std::vector<ACE_HEADER*> kept;
  DWORD size = sizeof(ACL);
  if (dacl) {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!GetAce(dacl, i, &ace)) continue;
      auto* header = static_cast<ACE_HEADER*>(ace);
      PSID sid = AceSid(header);
      if (sid && EqualSid(sid, grantee)) continue;
      kept.push_back(header);
      size += header->AceSize;
    }
  }
  const DWORD ownSize = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(grantee);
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
    ownAdded = AddAccessAllowedAceEx(acl, revision, 0, FILE_ALL_ACCESS, grantee) != FALSE;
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

// Administrators become owner (where the token may give them ownership) and get full
// access on the object behind H, which was opened with READ_CONTROL and WRITE_DAC (and
// WRITE_OWNER where granted). The handle decides which object changes, never a name.
bool GrantAdministratorsOn(HANDLE h, bool mayTakeOwnership) {
  auto admins = AdministratorsSid();
  if (!admins) return false;
  PACL dacl = nullptr;
  UniqueLocal sd;
  DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                             reinterpret_cast<PSECURITY_DESCRIPTOR*>(sd.put()));
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return false;
  }
  std::vector<BYTE> acl = AdministratorsFullAccessList(dacl);
  if (acl.empty()) return false;
  // A refused ownership change still leaves the list to decide.
  if (mayTakeOwnership)
    SetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, admins.get(), nullptr, nullptr, nullptr);
  rc = SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                       reinterpret_cast<PACL>(acl.data()), nullptr);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return false;
  }
  return true;
}

// Gives Administrators full access to an object that Open (rights -> handle) opens, after
// its deletion was refused with DeleteError. Whether that may happen at all is decided on
// the very handle whose object changes.
template <class Open>
bool GrantAdministratorsThrough(const Open& open, DWORD deleteError) {
  for (const DWORD rights : {DWORD{READ_CONTROL | WRITE_DAC | WRITE_OWNER}, DWORD{READ_CONTROL | WRITE_DAC}}) {
    UniqueHandle h = open(rights);
    if (!h) continue;
    THandleFacts facts;
    if (!ReadHandleFacts(h.get(), facts)) return false;
    if (!MayForceAccessAfter(deleteError, facts.Attributes, facts.Links)) {
      SetLastError(deleteError == ERROR_ACCESS_DENIED ? ERROR_TOO_MANY_LINKS : deleteError);
      return false;
    }
    return GrantAdministratorsOn(h.get(), (rights & WRITE_OWNER) != 0);
  }
  return false;
}

// Whether Opened is still the entry the listing gave. A link is only ever removed as a link:
// where the listing showed one but the handle does not, the system handed out its target.
// An entry swapped after the listing (another object id) is left alone; the listing of some
// file systems gives no ids.
bool IsListedEntry(const TListedEntry& listed, const THandleFacts& opened) {
  if (IsReparse(opened.Attributes)) return true;
  if (IsReparse(listed.Attributes)) return false;
  if (IsFolder(listed.Attributes) != IsFolder(opened.Attributes)) return false;
  return listed.FileId == 0 || listed.FileId == opened.FileIndex;
}

// Deletes the object behind H (opened with DELETE and FILE_WRITE_ATTRIBUTES) through the
// handle. The read-only attribute, which stands in the way, is cleared first; on an object
// with other names (or when the deletion fails) it is put back, as those names still show
// the same object.
DWORD DeleteThroughHandle(HANDLE h, const THandleFacts& facts) {
  const bool readOnly = (facts.Attributes & FILE_ATTRIBUTE_READONLY) != 0;
  const DWORD kept = facts.Attributes & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  FILE_BASIC_INFO basic{};
  if (readOnly) {
    basic.FileAttributes = kept & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  const DWORD error =
      SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) ? DWORD{ERROR_SUCCESS} : GetLastError();
  if (readOnly && (error != ERROR_SUCCESS || facts.Links > 1)) {
    basic.FileAttributes = kept;
    SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  }
  return error;
}

// What a delete walk does besides deleting: the hook after each listing, the file pattern
// (null: every file), and whether an entry refused for access may have its access changed.
struct TWalkOptions {
  const TListedEntryHook* AfterListing = nullptr;
  const std::wstring* Pattern = nullptr;
  bool ForceAccess = true;
  const TKeepOpenedEntry* Keep = nullptr;  // may take a file away through its handle instead
};

void DeleteOpenFolderEntries(HANDLE folder, const std::wstring& folderPath, bool recursive,
                             const TWalkOptions& options);

// Deletes an object that Open (rights -> verified handle) opens: a link as a link, a real
// folder with everything in it (Recursive), a file. Everything is decided from the object's
// own handle. Its access list is changed only when the deletion was refused for access, and
// then deletion is tried once more.
template <class Open>
void DeleteOpened(const Open& open, DWORD access, const std::wstring& path, bool recursive,
                  const TWalkOptions& options) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD error = ERROR_SUCCESS;
    {
      UniqueHandle h = open(access);
      const DWORD openError = h ? DWORD{ERROR_SUCCESS} : GetLastError();
      // Refused the right to delete, a folder is still emptied before its own access changes.
      if (!h && openError == ERROR_ACCESS_DENIED) h = open(access & ~DWORD{DELETE | FILE_WRITE_ATTRIBUTES});
      THandleFacts facts;
      if (!h) {
        error = openError;
      } else {
        if (!ReadHandleFacts(h.get(), facts)) return;
        const bool realFolder = IsFolder(facts.Attributes) && !IsReparse(facts.Attributes);
        if (realFolder && recursive) DeleteOpenFolderEntries(h.get(), path + L"\\", true, options);
        if (realFolder && !recursive) return;
        if (!IsFolder(facts.Attributes) && options.Keep && *options.Keep && (*options.Keep)(h.get(), path)) return;
        error = openError == ERROR_SUCCESS ? DeleteThroughHandle(h.get(), facts) : openError;
        if (error == ERROR_SUCCESS) return;
      }
    }
    if (attempt > 0 || error != ERROR_ACCESS_DENIED || !options.ForceAccess || !GrantAdministratorsThrough(open, error))
      return;
  }
}

// Deletes one listed entry of the open folder Parent (ParentPath ends with a backslash).
void DeleteListedEntry(HANDLE parent, const std::wstring& parentPath, const TListedEntry& listed, bool recursive,
                       const TWalkOptions& options) {
  // Without Recursive, folders and folder links stay.
  if (!recursive && IsFolder(listed.Attributes)) return;
  const bool listedFolder = IsFolder(listed.Attributes) && !IsReparse(listed.Attributes);
  const auto open = [&](DWORD rights) {
    UniqueHandle h = OpenEntry(parent, parentPath, listed.Name, rights);
    THandleFacts facts;
    if (h && (!ReadHandleFacts(h.get(), facts) || !IsListedEntry(listed, facts))) {
      h.reset();
      SetLastError(ERROR_FILE_NOT_FOUND);
    }
    return h;
  };
  DeleteOpened(open, DELETE | FILE_WRITE_ATTRIBUTES | (listedFolder ? FILE_LIST_DIRECTORY : 0),
               parentPath + listed.Name, recursive, options);
}

// Deletes the entries of an open folder (with Recursive, its subfolders and everything in
// them; without, only what is not a folder). The whole listing is read before anything goes.
void DeleteOpenFolderEntries(HANDLE folder, const std::wstring& folderPath, bool recursive,
                             const TWalkOptions& options) {
  const std::vector<TListedEntry> entries = ListOpenFolder(folder);
  for (const TListedEntry& entry : entries) {
    // Folders and folder links are walked whatever the pattern; files only when it matches.
    if (options.Pattern && !IsFolder(entry.Attributes) && !MatchesFilePattern(entry.Name, *options.Pattern) &&
        (entry.ShortName.empty() || !MatchesFilePattern(entry.ShortName, *options.Pattern)))
      continue;
    if (options.AfterListing && *options.AfterListing) (*options.AfterListing)(folderPath + entry.Name);
    DeleteListedEntry(folder, folderPath, entry, recursive, options);
  }
}

// The walk behind DeleteTreeForced and EmptyFolder. Folder is absolute, without a trailing
// backslash, and opened itself: a link there is removed as a link (Recursive) or left
// (not Recursive). Recursive removes the emptied folder too; without it only the files
// directly inside go.
void DeleteFolderWalk(const std::wstring& folder, bool recursive, const TListedEntryHook* afterListing) {
  TWalkOptions options;
  options.AfterListing = afterListing;
  if (!recursive) {
    UniqueHandle h = OpenItself(folder, FILE_LIST_DIRECTORY);
    THandleFacts facts;
    if (!h || !ReadHandleFacts(h.get(), facts) || IsReparse(facts.Attributes) || !IsFolder(facts.Attributes)) return;
    DeleteOpenFolderEntries(h.get(), folder + L"\\", false, options);
    return;
  }
  const auto open = [&](DWORD rights) {
    UniqueHandle h = OpenItself(folder, rights);
    THandleFacts facts;
    // Only a folder or a folder link is removed here, never a file of that name.
    if (h && (!ReadHandleFacts(h.get(), facts) || !IsFolder(facts.Attributes))) {
      h.reset();
      SetLastError(ERROR_DIRECTORY);
    }
    return h;
  };
  DeleteOpened(open, DELETE | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY, folder, true, options);
}

// EmptyProtectedFolder's walk: each entry goes as its folder's listing shows it, with one open
// relative to that folder and no further question about it. What asks for more (a link, a
// read-only entry) goes the checked way of the delete walk; what stays (a file in use, a
// refusal) is left to the caller's checked walk.
void EmptyProtectedEntries(HANDLE folder, const std::wstring& folderPath) {
  const TWalkOptions checked;
  for (const TListedEntry& entry : ListOpenFolder(folder)) {
    if (IsReparse(entry.Attributes) || (entry.Attributes & FILE_ATTRIBUTE_READONLY)) {
      DeleteListedEntry(folder, folderPath, entry, true, checked);
    } else if (IsFolder(entry.Attributes)) {
      const UniqueHandle inner = OpenRelative(folder, entry.Name, FILE_LIST_DIRECTORY | DELETE, FILE_DIRECTORY_FILE);
      if (!inner) continue;
      EmptyProtectedEntries(inner.get(), folderPath + entry.Name + L"\\");
      FILE_DISPOSITION_INFO dispose{};
      dispose.DeleteFile = TRUE;
      SetFileInformationByHandle(inner.get(), FileDispositionInfo, &dispose, sizeof dispose);
    } else {
      // Deleted as the handle closes.
      OpenRelative(folder, entry.Name, DELETE, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE);
    }
  }
}

}  // namespace

void EmptyProtectedFolder(HANDLE folder, const std::wstring& folderPath) {
  if (!folder || !RelativeOpen() || !IsDeletableFolder(folderPath)) return;
  EmptyProtectedEntries(folder, AppendTrailingBackslash(LongPathForm(StripTrailingBackslash(folderPath))));
}

namespace {

// The file system's own comparison: ordinal, without regard to case.
bool SameNameChar(wchar_t a, wchar_t b) { return a == b || CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL; }

// "*" any run of characters, "?" any one character, everything else itself without regard to
// case.
bool MatchesWildcards(std::wstring_view name, std::wstring_view pattern) {
  size_t n = 0, p = 0, starP = std::wstring_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == L'?' || SameNameChar(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::wstring_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesFilePattern(std::wstring_view name, std::wstring_view pattern) {
  if (pattern.empty()) return false;
  if (pattern == L"*" || pattern == L"*.*") return true;
  if (MatchesWildcards(name, pattern)) return true;
  // As the system's search: a pattern's ".*" or "." at its end also matches a name without
  // any extension.
  const bool noDot = name.find(L'.') == std::wstring_view::npos;
  if (noDot && pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == L".*")
    return MatchesWildcards(name, pattern.substr(0, pattern.size() - 2));
  if (noDot && pattern.back() == L'.') return MatchesWildcards(name, pattern.substr(0, pattern.size() - 1));
  return false;
}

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

std::wstring LongPathForm(std::wstring_view path) {
  if (path.empty() || HasLongPrefix(path)) return std::wstring(path);
  if (path.substr(0, 4) == L"\\\\.\\") return std::wstring(path);
  std::wstring full = FullPathName(path);
  if (full.size() >= 2 && IsSlash(full[0]) && IsSlash(full[1])) return L"\\\\?\\UNC\\" + full.substr(2);
  return std::wstring(kLongPrefix) + full;
}


std::vector<BYTE> AdministratorsFullAccessList(PACL dacl) {
  auto admins = AdministratorsSid();
  if (!admins) return {};
  auto acl = AclWithFullAccess(dacl, admins.get());
  if (!acl) return {};
  const auto* list = reinterpret_cast<const ACL*>(acl.get());
  return std::vector<BYTE>(acl.get(), acl.get() + list->AclSize);
}

bool MayForceAccessAfter(DWORD deleteError, DWORD attributes, DWORD numberOfLinks) {
  if (deleteError != ERROR_ACCESS_DENIED) return false;
  // The access list belongs to the file, not to one of its names: with another name
  // elsewhere it would change there too.
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) || numberOfLinks <= 1;
}

namespace {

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

bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring AppendTrailingBackslash(std::wstring_view path) {
  std::wstring result(path);
  if (!result.empty() && !IsSlash(result.back())) result += L'\\';
  return result;
}

std::wstring GetCurrentFolder() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring folder(size, L'\0');
  const DWORD got = GetCurrentDirectoryW(size, folder.data());
  folder.resize(got < size ? got : 0);
  return folder;
}

TCurrentFolderScope::TCurrentFolderScope(const std::wstring& folder) : previous_(GetCurrentFolder()) {
  if (!folder.empty()) SetCurrentDirectoryW(folder.c_str());
}

TCurrentFolderScope::~TCurrentFolderScope() {
  if (!previous_.empty()) SetCurrentDirectoryW(previous_.c_str());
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

bool IsAbsolutePath(std::wstring_view path) { return AbsoluteRootLength(path) != 0; }

std::wstring GetTempFolder() {
  std::wstring path;
  DWORD size = MAX_PATH + 2;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::wstring buffer(size, L'\0');
    const DWORD got = GetTempPathW(size, buffer.data());
    if (got == 0) break;
    if (got < size) {
      buffer.resize(got);
      path = std::move(buffer);
      break;
    }
    size = got + 1;  // the size the folder needs
  }
  if (path.empty()) {
    // Some systems give nothing for a folder longer than MAX_PATH; the system's own order
    // of places is followed then.
    for (const wchar_t* name : {L"TMP", L"TEMP", L"USERPROFILE"}) {
      const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
      if (needed <= 1) continue;
      std::wstring value(needed, L'\0');
      const DWORD got = GetEnvironmentVariableW(name, value.data(), needed);
      if (got == 0 || got >= needed) continue;
      value.resize(got);
      path = FullPathName(value);
      break;
    }
  }
  if (path.empty()) {
    path = WindowsFolder();
    if (path.empty()) return {};
  }
  path = AppendTrailingBackslash(path);
  // Folders past the length a plain folder name may have are given in the "\\?\" form, in
  // which every call here and in Windows takes them.
  constexpr size_t kPlainFolderLimit = MAX_PATH - 12;
  const std::wstring query = path.size() > kPlainFolderLimit ? LongPathForm(path) : path;
  std::wstring result = query;
  // Each call walks every level of the path: asked into a buffer that mostly suffices, and
  // again only with the size a longer answer needs.
  std::wstring longPath(query.size() + MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD len = GetLongPathNameW(query.c_str(), longPath.data(), static_cast<DWORD>(longPath.size()));
    if (len == 0) break;
    if (len < longPath.size()) {
      longPath.resize(len);
      result = std::move(longPath);
      break;
    }
    longPath.assign(len, L'\0');
  }
  // The long names of a short form can take it past the limit.
  if (result.size() > kPlainFolderLimit) result = LongPathForm(result);
  return AppendTrailingBackslash(result);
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

bool TextToBool(std::wstring_view text) { return SameText(text, L"TRUE") || text == L"-1"; }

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

void DeleteTreeForced(std::wstring_view mask) { DeleteTreeForcedObserved(mask, TListedEntryHook()); }

void DeleteTreeForcedObserved(std::wstring_view mask, const TListedEntryHook& afterListing) {
  const std::wstring folder(FolderPart(mask));
  if (folder.empty() || !IsDeletableFolder(folder)) return;
  DeleteFolderWalk(StripTrailingBackslash(folder), true, &afterListing);
}

namespace {

// The walk of DeleteMatchingBelow (Recursive) and DeleteMatchingIn.
bool DeleteMatchingWalk(std::wstring_view mask, bool forceAccess, bool recursive, const TKeepOpenedEntry* keep,
                        const TListedEntryHook* afterListing) {
  const std::wstring folder(FolderPart(mask));
  const std::wstring pattern(FileNamePart(mask));
  if (folder.empty() || !IsDeletableFolder(folder)) return false;
  const std::wstring top = StripTrailingBackslash(LongPathForm(folder));
  UniqueHandle h = OpenItself(top, FILE_LIST_DIRECTORY);
  THandleFacts facts;
  // The mask's own folder is never entered through a link.
  if (!h || !ReadHandleFacts(h.get(), facts) || IsReparse(facts.Attributes) || !IsFolder(facts.Attributes))
    return true;
  TWalkOptions options;
  options.Pattern = &pattern;
  options.ForceAccess = forceAccess;
  options.Keep = keep;
  options.AfterListing = afterListing;
  DeleteOpenFolderEntries(h.get(), top + L"\\", recursive, options);
  return true;
}

}  // namespace

bool DeleteMatchingBelow(std::wstring_view mask, bool forceAccess) {
  return DeleteMatchingWalk(mask, forceAccess, true, nullptr, nullptr);
}

bool DeleteMatchingIn(std::wstring_view mask, bool forceAccess, const TKeepOpenedEntry& keep,
                      const TListedEntryHook& afterListing) {
  return DeleteMatchingWalk(mask, forceAccess, false, &keep, &afterListing);
}

bool MoveOpenedFile(HANDLE file, const std::wstring& target) {
  const std::wstring name = LongPathForm(target);
  const size_t bytes = offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(wchar_t);
  std::vector<BYTE> buffer(bytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(bytes)) != FALSE;
}

namespace {

// Gives an opened file the name Name, relative to the open folder Root or (Root null) an ntdll
// "\??\" path, through ntdll's rename or link class: the Win32 call that takes a handle has no
// class for a further name and no folder to start from.
bool SetNameOfOpenedFile(HANDLE file, HANDLE root, const std::wstring& name, bool replace, ULONG infoClass) {
  // ntdll's structure of both classes.
  struct TNameInformation {
    BOOLEAN ReplaceIfExists;
    HANDLE RootDirectory;
    ULONG FileNameLength;
    WCHAR FileName[1];
  };
  using NtSetInformationFileFn = LONG(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
  static const auto setInformation =
      BindProc<NtSetInformationFileFn>(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile");
  const TRelativeOpen& ntdll = RelativeOpen();
  if (!setInformation || !ntdll) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  const size_t bytes = offsetof(TNameInformation, FileName) + (name.size() + 1) * sizeof(wchar_t);
  std::vector<BYTE> buffer(bytes, 0);
  auto* info = reinterpret_cast<TNameInformation*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = root;
  info->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  IO_STATUS_BLOCK io{};
  const LONG status = setInformation(file, &io, info, static_cast<ULONG>(bytes), infoClass);
  if (status < 0) {
    SetLastError(ntdll.ToDosError(status));
    return false;
  }
  return true;
}

}  // namespace

bool LinkOpenedFile(HANDLE file, const std::wstring& target, bool replace) {
  constexpr ULONG kFileLinkInformation = 11;
  std::wstring name = LongPathForm(target);
  if (!HasLongPrefix(name) || name.size() * sizeof(wchar_t) > 0xFFFE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  // The "\\?\" form names the same object as ntdll's "\??\" form.
  name[1] = L'?';
  name[2] = L'?';
  return SetNameOfOpenedFile(file, nullptr, name, replace, kFileLinkInformation);
}

bool MoveOpenedFileInto(HANDLE file, HANDLE folder, const std::wstring& name, bool replace) {
  constexpr ULONG kFileRenameInformation = 10;
  // One plain level: anything else would leave the held folder.
  if (!folder || name.empty() || name == L"." || name == L".." ||
      name.find_first_of(L"\\/:") != std::wstring::npos || name.size() * sizeof(wchar_t) > 0xFFFE) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return SetNameOfOpenedFile(file, folder, name, replace, kFileRenameInformation);
}

UniqueHandle OpenEntryInFolder(HANDLE folder, const std::wstring& folderPath, const std::wstring& name, DWORD access) {
  if (name.empty() || name == L"." || name == L".." || name.find_first_of(L"\\/") != std::wstring::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return UniqueHandle();
  }
  return OpenEntry(folder, AppendTrailingBackslash(folderPath), name, access);
}

bool DeleteEntryInFolder(HANDLE folder, const std::wstring& folderPath, const std::wstring& name, bool forceAccess) {
  const std::wstring parentPath = AppendTrailingBackslash(folderPath);
  TWalkOptions options;
  options.ForceAccess = forceAccess;
  const auto open = [&](DWORD rights) { return OpenEntryInFolder(folder, parentPath, name, rights); };
  // A folder of that name stays, as in the walk without Recursive.
  DeleteOpened(open, DELETE | FILE_WRITE_ATTRIBUTES, parentPath + name, false, options);
  const UniqueHandle left = OpenEntryInFolder(folder, parentPath, name, 0);
  return !left && (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND);
}

bool RemoveEmptyFolderItself(const std::wstring& given) {
  const std::wstring folder = StripTrailingBackslash(given);
  if (!IsDeletableFolder(folder)) {
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  UniqueHandle h = OpenItself(LongPathForm(folder), DELETE | FILE_LIST_DIRECTORY | FILE_WRITE_ATTRIBUTES);
  if (!h) return false;
  THandleFacts facts;
  if (!ReadHandleFacts(h.get(), facts)) return false;
  if (!IsFolder(facts.Attributes)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  // A link is removed as itself and never listed; a folder only when nothing is in it.
  if (!IsReparse(facts.Attributes) && !ListOpenFolder(h.get()).empty()) {
    SetLastError(ERROR_DIR_NOT_EMPTY);
    return false;
  }
  const DWORD error = DeleteThroughHandle(h.get(), facts);
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

std::wstring WindowsFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT got = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  return got > 0 && got <= MAX_PATH ? AppendTrailingBackslash(std::wstring(buffer, got)) : std::wstring();
}

void RemoveFolderTree(std::wstring_view folder, int passes) {
  if (!IsDeletableFolder(folder)) return;
  const std::wstring longForm = LongPathForm(StripTrailingBackslash(folder));
  for (int pass = 0; pass < passes; ++pass) {
    // A pass deletes the folder itself once nothing is left in it.
    DeleteTreeForced(longForm + L"\\*.*");
    if (Attributes(longForm) == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    }
  }
}

void EmptyFolder(std::wstring_view folder, bool recursive) {
  if (!IsDeletableFolder(folder)) return;
  const std::wstring dir = StripTrailingBackslash(folder);
  if (recursive) {
    DeleteTreeForced(LongPathForm(dir) + L"\\*.*");
    ForceDirectoriesEx(dir);
    return;
  }
  DeleteFolderWalk(LongPathForm(dir), false, nullptr);
}

bool ForceFileAccess(std::wstring_view path) {
  const std::wstring target(path);
  return GrantAdministratorsThrough([&](DWORD rights) { return OpenItself(target, rights); }, ERROR_ACCESS_DENIED);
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
