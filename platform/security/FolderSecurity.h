// Owners and access lists of folders the engine keeps its own files in: the protected access
// list it gives the folders it creates, the check that an existing folder lets nobody but the
// administrators change it, the shape check of folder paths read from outside, and the check
// that an opened file still lies inside a folder the run holds open.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/WinHandles.h"

namespace zov {

// Owner Administrators; SYSTEM and Administrators full control, Users read and execute, for
// the folder and everything below it; nothing inherited from the parent.
inline constexpr wchar_t ProtectedFolderSddl[] =
    L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;OW)";

// That descriptor, built once per use.
class TProtectedFolderDescriptor {
 public:
  TProtectedFolderDescriptor();
  explicit operator bool() const noexcept { return static_cast<bool>(descriptor_); }
  // For CreateDirectoryW; the owner part left out when WithOwner is false.
  SECURITY_ATTRIBUTES* Attributes(bool withOwner) noexcept;
  PACL Dacl() const noexcept { return dacl_; }
  PSID Owner() const noexcept { return owner_; }

 private:
  UniqueLocal descriptor_;
  UniqueLocal withoutOwner_;
  SECURITY_ATTRIBUTES attributes_{};
  PACL dacl_ = nullptr;
  PSID owner_ = nullptr;
};

// Creates Folder (its parent must exist) with the protected descriptor and sets the access
// list once more on the folder opened without following a link, since not every system
// applies the creation's descriptor. Fails when Folder exists already; a folder that cannot be
// protected is removed again.
bool CreateProtectedFolder(const std::wstring& folder);

// One entry of an access list as read.
struct TAccessEntry {
  BYTE type = ACCESS_ALLOWED_ACE_TYPE;
  BYTE flags = 0;
  ACCESS_MASK mask = 0;
  std::wstring sid;  // string form, "S-1-5-18"
};
// What decides whether a folder can be trusted: its owner and its access list.
struct TFolderAccessFacts {
  std::wstring ownerSid;
  bool hasDacl = false;  // no access list at all lets everybody do anything
  std::vector<TAccessEntry> entries;
};

// SYSTEM, Administrators or the TrustedInstaller service.
bool IsAdministrativeSid(std::wstring_view sid);
// The rights that change a folder or what it holds.
inline constexpr ACCESS_MASK FolderChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                                  FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                                                  WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
// Owned by SYSTEM or Administrators, and no allowing entry gives anybody else a right to
// change the folder or (through inheritance) what is created in it. A CREATOR OWNER entry
// that only passes on to children is fine: only who may create there becomes such an owner,
// and that is checked by the other entries. Deny entries are not counted.
bool OnlyAdministratorsMayChange(const TFolderAccessFacts& facts);

// The owner and access list of an opened folder (READ_CONTROL).
bool ReadFolderAccessFacts(HANDLE folder, TFolderAccessFacts& facts);
// Opens Folder without following a link; a link, a file or an unreadable descriptor is false.
UniqueHandle OpenFolderNoLink(const std::wstring& folder, DWORD access, DWORD share);
// The folder exists, is no link, and OnlyAdministratorsMayChange holds for it.
bool IsAdministratorsOnlyFolder(const std::wstring& folder);

// A folder name taken from outside as one plain level: not empty, not "." or "..", no
// separators, wildcards, colons or control characters.
bool IsPlainFolderName(std::wstring_view name);
// A folder path taken from outside (the registry): absolute on a local drive ("X:\..."; no UNC
// or device path), every level a plain name, and none of its existing levels a link or
// junction. Levels that do not exist yet are fine: the engine creates them itself.
bool IsSafeLocalFolderPath(const std::wstring& folder);

// The normalised final path of an opened file or folder ("\\?\C:\..."); empty when unknown.
std::wstring FinalPathOfHandle(HANDLE handle);
// File's final path lies below Folder's final path: no link, junction or renamed level between
// them led the open elsewhere.
bool IsHandleInsideFolder(HANDLE file, HANDLE folder);
// Module's image was mapped from the opened File: the loader took the file that was checked,
// not another that a renamed folder on the way put under the same path.
bool IsImageOfFile(HMODULE module, HANDLE file);
// The opened object's final path is Path itself (compared as the file system does): no level of
// Path is a link or junction that led the open elsewhere.
bool IsHandleAtPath(HANDLE object, const std::wstring& path);

// Which object a handle holds: its volume and file index. A folder removed and made again under
// the same name is another object.
struct TObjectIdentity {
  DWORD Volume = 0;
  ULONGLONG Index = 0;
  bool operator==(const TObjectIdentity&) const = default;
};
bool IdentityOfHandle(HANDLE object, TObjectIdentity& identity);

// A plain file of one name opened inside a folder held open without a link for as long as the
// file is open: the folder (no link at any level when WholePath) and then the file, which must
// be no link, no folder and lie in that folder. Share is the file's sharing (never deletion).
struct THeldFolderFile {
  UniqueHandle Folder;
  UniqueHandle File;
  explicit operator bool() const noexcept { return static_cast<bool>(File); }
};
THeldFolderFile OpenFileInHeldFolder(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                                     bool wholePath = false);
// The same for a folder the caller holds already; Attributes for a file it creates, Create
// the call that opens it (a caller whose file calls tests record passes its own).
UniqueHandle OpenFileInFolder(HANDLE folder, const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                              SECURITY_ATTRIBUTES* attributes = nullptr,
                              decltype(&CreateFileW) create = &CreateFileW);
// A folder opened without a link at any of its levels (its final path is Folder itself).
UniqueHandle OpenFolderNoLinkOnPath(const std::wstring& folder, DWORD access, DWORD share);
// All of an opened file (up to MaxBytes; more is a failure).
bool ReadHandleBytes(HANDLE file, std::string& bytes, size_t maxBytes = 0x7FFFFFFF);

}  // namespace zov
