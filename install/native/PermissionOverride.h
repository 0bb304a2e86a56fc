// The optional take-over of a file's or registry key's permissions ("NATIVE_OVERRIDE_
// PERMISSIONS") for one action, and their restoration afterwards.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/security/FolderSecurity.h"
#include "platform/security/ObjectSecurity.h"

namespace zov {

// The saved security of one object.
struct TSecurityStuff {
  int Kind = 0;  // 1 file, 4 registry key
  std::wstring Path;
  TObjectIdentity Identity;  // of the file taken over: its security goes back on that file only
  HKEY Key = nullptr;  // kept open until restoration
  PSID Owner = nullptr;
  PACL Dacl = nullptr;
  PSECURITY_DESCRIPTOR Descriptor = nullptr;  // holds Owner and Dacl
  ~TSecurityStuff();
};

// What the Administrators are granted while an object is taken over: what the engine does to a
// file (replace or delete it) and to a key (write, delete and enumerate values and subkeys),
// never more. Not the token's user, who in a split token is the plain user.
inline constexpr ACCESS_MASK kFileOverrideAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
inline constexpr ACCESS_MASK kKeyOverrideAccess = KEY_READ | KEY_WRITE | DELETE;

// Nothing unless the override is on (and the object's security could be taken over). The
// Administrators become the owner, lose their own entries and get one allowing Access (with
// OwnershipOnly none, and the list no longer inherits). A file is changed on the object opened
// itself: never through a link (at any level of Path), and never a file of more than one name
// (ERROR_TOO_MANY_LINKS), whose access list every other name shares. Failures set the thread's
// last error.
std::unique_ptr<TSecurityStuff> OverrideFilePermissions(const std::wstring& path, bool ownershipOnly,
                                                        ACCESS_MASK access = kFileOverrideAccess);
std::unique_ptr<TSecurityStuff> OverrideRegistryPermissions(HKEY root, const std::wstring& key,
                                                            const std::wstring& machine,
                                                            ACCESS_MASK access = kKeyOverrideAccess);
// Puts the saved security back (also on OtherPath when given); frees it unless Keep. Security
// that could not be read when it was taken over is not written back (false), nor goes it on
// another object than the one taken over (a file swapped in between: false).
bool RestorePermissions(std::unique_ptr<TSecurityStuff>& saved, const std::wstring& otherPath, bool keep);

// The reading and writing of an opened file's owner and access list, replaceable as a whole
// (Wine keeps no access lists on files). Windows status codes.
struct TFileSecurityCalls {
  std::function<DWORD(HANDLE file, TObjectSecurity& security)> Read;
  std::function<DWORD(HANDLE file, PSID owner, PACL dacl, TDaclInheritance inheritance)> Write;
};
TFileSecurityCalls& FileSecurityCalls();
void ResetFileSecurityCalls();
// Called after a file was opened and checked for the override, before its security is read.
extern std::function<void(const std::wstring& path)> FileOverrideCheckedForTest;

}  // namespace zov
