/*
 * Creates folders with a fixed access list, judges from owner and access list whether others could
 * change an existing folder, and opens files and folders so that a link cannot lead elsewhere. The
 * opening functions share one pattern: open the object itself without following a link, then
 * decide from the handle, since a path may name something else a moment later. Path comparisons
 * work on the final path the system reports for a handle, identity comparisons on volume and file
 * index. Failures come back as false, an empty handle or an empty string, so callers must test the
 * result before using it.
 */
#include "platform/security/FolderSecurity.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/files/HandleFacts.h"
#include "platform/security/ObjectSecurity.h"
#include "platform/win/SystemLibraries.h"

namespace zov {

namespace {

constexpr std::wstring_view kSystemSid = L"S-1-5-18";
constexpr std::wstring_view kAdministratorsSid = L"S-1-5-32-544";
// The service SID of TrustedInstaller (S-1-5-80 and the digest of its upper-case name).
constexpr std::wstring_view kTrustedInstallerSid = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr std::wstring_view kCreatorOwnerSid = L"S-1-3-0";
// Stands for the owner, which is checked on its own.
constexpr std::wstring_view kOwnerRightsSid = L"S-1-3-4";

bool IsAllowingEntry(BYTE type) {
  return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
         type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
}

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The "\\?\" form FinalPathOfHandle gives: absolute, "." and ".." resolved, long names.
std::wstring LongFormOf(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD got = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // When the buffer is too small the call returns the size it needs, terminator included; on
  // success it returns the length without it. A result of 300 characters first yields 301, which
  // is not below 260, so the buffer grows and the call is repeated.
  if (got >= full.size()) {
    full.assign(got + 1, L'\0');
    got = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (got == 0 || got >= full.size()) return {};
  full.resize(got);
  std::wstring longName(full.size() + MAX_PATH, L'\0');
  // This fails for a path that does not exist; the full path then stays as it is, short names
  // included.
  const DWORD longGot = GetLongPathNameW(full.c_str(), longName.data(), static_cast<DWORD>(longName.size()));
  if (longGot > 0 && longGot < longName.size()) full.assign(longName.data(), longGot);
  if (full.starts_with(L"\\\\?\\")) return full;
  // A share "\\srv\data" becomes "\\?\UNC\srv\data", a local "C:\data" becomes "\\?\C:\data".
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Ordinal and ignoring case, so the user's locale has no influence on whether two paths are equal.
bool SameFileSystemText(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

TProtectedFolderDescriptor::TProtectedFolderDescriptor() {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(ProtectedFolderSddl, SDDL_REVISION_1, &sd, nullptr)) return;
  descriptor_.reset(sd);
  BOOL present = FALSE, defaulted = FALSE;
  // The list and owner pointers lead into the descriptor's own memory, so all three are cleared
  // together on failure and are valid only as long as this object.
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl_, &defaulted) || !present || !dacl_ ||
      !GetSecurityDescriptorOwner(sd, &owner_, &defaulted)) {
    descriptor_.reset();
    dacl_ = nullptr;
    owner_ = nullptr;
    return;
  }
  // The same access list without the owner, for a token that may not name Administrators as
  // owner.
  const std::wstring_view full = ProtectedFolderSddl;
  // Cuts "O:BA" off the front, leaving the text from "D:PAI" on. If this second conversion fails,
  // the object still counts as valid and only Attributes(false) returns nullptr.
  const std::wstring daclOnly(full.substr(full.find(L"D:")));
  PSECURITY_DESCRIPTOR plain = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(daclOnly.c_str(), SDDL_REVISION_1, &plain, nullptr))
    withoutOwner_.reset(plain);
}

// Both variants share the one attributes_ record: a second call overwrites what the first
// returned, and the pointer ends with the object.
SECURITY_ATTRIBUTES* TProtectedFolderDescriptor::Attributes(bool withOwner) noexcept {
  attributes_ = SECURITY_ATTRIBUTES{sizeof(attributes_), withOwner ? descriptor_.get() : withoutOwner_.get(), FALSE};
  return attributes_.lpSecurityDescriptor ? &attributes_ : nullptr;
}

bool CreateProtectedFolder(const std::wstring& folder) {
  TProtectedFolderDescriptor descriptor;
  if (!descriptor) return false;
  if (!CreateDirectoryW(folder.c_str(), descriptor.Attributes(true))) {
    // Only a refused owner leads to the second attempt. Other errors, such as a folder that
    // already exists, end here, before the removal below could touch a folder this call did not
    // make.
    if (GetLastError() != ERROR_INVALID_OWNER) return false;
    SECURITY_ATTRIBUTES* plain = descriptor.Attributes(false);
    if (!plain || !CreateDirectoryW(folder.c_str(), plain)) return false;
  }
  {
    // The inner block closes this handle before RemoveDirectoryW runs. It does not share deletion,
    // so the folder could not be removed while it is open. The PROTECTED flag keeps the parent's
    // inheritable entries out.
    const UniqueHandle opened = OpenFolderNoLink(folder, READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (opened && SetSecurityInfo(opened.get(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  descriptor.Dacl(), nullptr) == ERROR_SUCCESS)
      return true;
  }
  // A folder this run cannot protect is not used.
  RemoveDirectoryW(folder.c_str());
  return false;
}

bool IsAdministrativeSid(std::wstring_view sid) {
  return sid == kSystemSid || sid == kAdministratorsSid || sid == kTrustedInstallerSid;
}

bool OnlyAdministratorsMayChange(const TFolderAccessFacts& facts) {
  if (!facts.hasDacl) return false;
  // An owner may rewrite the access list whatever it says, unless an OWNER RIGHTS entry on the
  // folder itself replaces the owner's implicit rights: then only that entry counts. A folder
  // the system would not let us give to the Administrators is owned by the user who made it.
  const bool administrativeOwner = facts.ownerSid == kSystemSid || facts.ownerSid == kAdministratorsSid;
  bool ownerRightsLimited = false;
  for (const TAccessEntry& entry : facts.entries) {
    // Noted before the filters below, because an entry granting only reading is exactly what
    // limits the owner. With the protected list's 0x1200a9 for OWNER RIGHTS, no bit meets
    // FolderChangeRights, so a folder owned by an ordinary user still passes at the end.
    if (entry.sid == kOwnerRightsSid && !(entry.flags & INHERIT_ONLY_ACE)) ownerRightsLimited = true;
    if (!IsAllowingEntry(entry.type) || (entry.mask & FolderChangeRights) == 0) continue;
    // TrustedInstaller is accepted here as the holder of an entry, though not above as an owner.
    if (IsAdministrativeSid(entry.sid)) continue;
    if (entry.sid == kOwnerRightsSid && administrativeOwner) continue;
    if (entry.sid == kCreatorOwnerSid && (entry.flags & INHERIT_ONLY_ACE)) continue;
    return false;
  }
  return administrativeOwner || ownerRightsLimited;
}

bool ReadFolderAccessFacts(HANDLE folder, TFolderAccessFacts& facts) {
  facts = TFolderAccessFacts{};
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  const UniqueLocal descriptor(sd);
  facts.ownerSid = SidText(owner);
  facts.hasDacl = dacl != nullptr;
  // A missing list is a successful reading with hasDacl false, which OnlyAdministratorsMayChange
  // refuses. An empty list is different: hasDacl is true and there are no entries.
  if (!dacl) return true;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) || !header) return false;
    TAccessEntry entry;
    entry.type = header->AceType;
    entry.flags = header->AceFlags;
    // Every entry type that grants or denies rights keeps its mask right after the header.
    entry.mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask;
    // An entry whose SID cannot be read counts as somebody else's.
    entry.sid = SidText(EntrySid(header));
    facts.entries.push_back(std::move(entry));
  }
  return true;
}

UniqueHandle OpenFolderNoLink(const std::wstring& given, DWORD access, DWORD share) {
  // A trailing backslash would name what a link there leads to.
  std::wstring folder = given;
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  // Wine opens the target of a host link even when asked for the link itself, so the name is
  // looked at too; on Windows the opened handle is what counts.
  const DWORD named = GetFileAttributesW(folder.c_str());
  if (named == INVALID_FILE_ATTRIBUTES || (named & FILE_ATTRIBUTE_REPARSE_POINT)) return {};
  // Opening a folder needs the backup flag. The reparse flag opens a link itself, so that its
  // attribute shows in the facts below and the link is refused.
  UniqueHandle opened(CreateFileW(folder.c_str(), access, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!opened) return {};
  THandleFacts facts;
  if (!ReadHandleFacts(opened.get(), facts) || !(facts.Attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (facts.Attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return {};
  return opened;
}

bool IsAdministratorsOnlyFolder(const std::wstring& folder) {
  const UniqueHandle opened =
      OpenFolderNoLink(folder, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  TFolderAccessFacts facts;
  return opened && ReadFolderAccessFacts(opened.get(), facts) && OnlyAdministratorsMayChange(facts);
}

bool IsPlainFolderName(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (const wchar_t c : name)
    if (c < 32 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) return false;
  return true;
}

bool IsSafeLocalFolderPath(const std::wstring& folder) {
  std::wstring path = folder;
  while (path.size() > 3 && (path.back() == L'\\')) path.pop_back();
  // A bare drive root such as "C:\" has three characters and is refused, as at least one level
  // below the root is required.
  if (path.size() < 4 || !IsDriveLetter(path[0]) || path[1] != L':' || path[2] != L'\\') return false;
  const std::wstring root = path.substr(0, 3);
  if (GetDriveTypeW(root.c_str()) != DRIVE_FIXED) return false;
  bool existing = true;
  size_t start = 3;
  // Walks level by level. For "C:\Data\Logs" start is 3 and end 7, giving "C:\Data"; then start is
  // 8 and end 12, giving the whole path; start 13 ends the loop. A doubled backslash gives an
  // empty level, which is refused.
  while (start <= path.size()) {
    size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    if (!IsPlainFolderName(std::wstring_view(path).substr(start, end - start))) return false;
    if (existing) {
      const std::wstring level = path.substr(0, end);
      const DWORD attributes = GetFileAttributesW(level.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Only "not found" means the level is missing; an unreadable one is refused. Below a
        // missing level nothing can exist, so the remaining levels are checked for their names
        // alone.
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return false;
        existing = false;
      } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
      }
    }
    start = end + 1;
  }
  return true;
}

std::wstring FinalPathOfHandle(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  // The object may be renamed to a longer path between two calls, so the size just reported can be
  // too small again. After three attempts the path counts as unknown.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD got = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got == 0) return {};
    if (got < path.size()) {
      path.resize(got);
      return path;
    }
    path.assign(got + 1, L'\0');
  }
  return {};
}

bool IsHandleInsideFolder(HANDLE file, HANDLE folder) {
  std::wstring folderPath = FinalPathOfHandle(folder);
  const std::wstring filePath = FinalPathOfHandle(file);
  if (folderPath.empty() || filePath.empty()) return false;
  // Without the closing backslash a file in "C:\Database" would count as lying inside "C:\Data". A
  // drive root already ends in one.
  if (folderPath.back() != L'\\') folderPath += L'\\';
  return filePath.size() > folderPath.size() &&
         SameFileSystemText(std::wstring_view(filePath).substr(0, folderPath.size()), folderPath);
}

bool IsImageOfFile(HMODULE module, HANDLE file) {
  using TGetMappedFileName = DWORD(WINAPI*)(HANDLE, LPVOID, LPWSTR, DWORD);
  static const auto mappedName =
      BindProc<TGetMappedFileName>(GetModuleHandleW(L"kernel32.dll"), "K32GetMappedFileNameW");
  // Large enough for the longest path Windows uses; a result that fills the buffer may be cut off
  // and is refused.
  std::vector<wchar_t> buffer(32768);
  const DWORD got = mappedName ? mappedName(GetCurrentProcess(), module, buffer.data(),
                                            static_cast<DWORD>(buffer.size()))
                               : 0;
  if (got == 0 || got >= buffer.size()) return false;
  // The system's name of the mapped file (a device path, or a DOS path after "\??\"), opened
  // as a path and compared by identity: a name alone can name another file by now.
  std::wstring mapped(buffer.data(), got);
  if (mapped.starts_with(L"\\??\\"))
    mapped = L"\\\\?\\" + mapped.substr(4);
  else if (mapped.starts_with(L"\\Device\\"))
    mapped = L"\\\\?\\GLOBALROOT" + mapped;
  else
    return false;
  const UniqueHandle image(CreateFileW(mapped.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
  TObjectIdentity mappedFile, checkedFile;
  return image && IdentityOfHandle(image.get(), mappedFile) && IdentityOfHandle(file, checkedFile) &&
         mappedFile == checkedFile;
}

bool IsHandleAtPath(HANDLE object, const std::wstring& path) {
  std::wstring final = FinalPathOfHandle(object);
  // LongFormOf only rewrites text and does not resolve links, while the final path has them
  // resolved. A junction on the way therefore makes the two differ. Seven is the length of
  // "\\?\C:\", whose backslash must stay.
  std::wstring wanted = LongFormOf(path);
  while (final.size() > 7 && final.back() == L'\\') final.pop_back();
  while (wanted.size() > 7 && wanted.back() == L'\\') wanted.pop_back();
  return !final.empty() && SameFileSystemText(final, wanted);
}

bool IdentityOfHandle(HANDLE object, TObjectIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(object, &info)) return false;
  identity.Volume = info.dwVolumeSerialNumber;
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 2 and low 5 give 0x200000005.
  identity.Index = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

UniqueHandle OpenFolderNoLinkOnPath(const std::wstring& folder, DWORD access, DWORD share) {
  UniqueHandle opened = OpenFolderNoLink(folder, access, share);
  if (opened && !IsHandleAtPath(opened.get(), folder)) return {};
  return opened;
}

UniqueHandle OpenFileInFolder(HANDLE folder, const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                              SECURITY_ATTRIBUTES* attributes, decltype(&CreateFileW) create) {
  // Deletion sharing is masked out whatever the caller asks, so the file cannot be renamed or
  // deleted through another handle while this one is open.
  UniqueHandle file(create(path.c_str(), access, share & ~FILE_SHARE_DELETE, attributes, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return {};
  THandleFacts facts;
  // More than one hard link means the same file also has another name, perhaps outside the folder,
  // which the final path would not reveal.
  if (!ReadHandleFacts(file.get(), facts) || (facts.Attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      facts.Links != 1 ||
      !IsHandleInsideFolder(file.get(), folder)) {
    // Closes first and sets the error afterwards, so that closing cannot replace the code the
    // caller reads.
    file.reset();
    SetLastError(ERROR_ACCESS_DENIED);
  }
  return file;
}

THeldFolderFile OpenFileInHeldFolder(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                                     bool wholePath) {
  THeldFolderFile held;
  const size_t cut = path.find_last_of(L'\\');
  if (cut == std::wstring::npos) return {};
  // Keeps the backslash: for "C:\a.txt" the folder must be "C:\", since "C:" alone means the
  // drive's current folder.
  const std::wstring folder = path.substr(0, cut + 1);
  // The folder cannot be renamed or removed while it is held, so the file opened in it stays there.
  held.Folder = wholePath ? OpenFolderNoLinkOnPath(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE)
                          : OpenFolderNoLink(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!held.Folder) return {};
  held.File = OpenFileInFolder(held.Folder.get(), path, access, share, disposition);
  // A failed open leaves nothing held, so the folder is not blocked by a result that tests false.
  if (!held.File) held.Folder.reset();
  return held;
}

bool ReadHandleBytes(HANDLE file, std::string& bytes, size_t maxBytes) {
  bytes.clear();
  LARGE_INTEGER size{};
  // The limit is checked before any memory is taken. Reading then starts at the handle's current
  // position, so the handle should stand at the start of the file.
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || static_cast<ULONGLONG>(size.QuadPart) > maxBytes)
    return false;
  bytes.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    if (!ReadFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr) || got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return true;
}

}  // namespace zov
