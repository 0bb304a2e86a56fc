// The optional take-over of a file's or registry key's permissions ("NATIVE_OVERRIDE_
// PERMISSIONS") for one action, and their restoration afterwards.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace zov {

// The saved security of one object.
struct TSecurityStuff {
  int Kind = 0;  // 1 file, 4 registry key
  std::wstring Path;
  HKEY Key = nullptr;  // kept open until restoration
  PSID Owner = nullptr;
  PACL Dacl = nullptr;
  PSECURITY_DESCRIPTOR Descriptor = nullptr;  // holds Owner and Dacl
  ~TSecurityStuff();
};

// What the current user is granted while an object is taken over: what the engine does to a
// file (replace or delete it) and to a key (write, delete and enumerate values and subkeys),
// never more.
inline constexpr ACCESS_MASK kFileOverrideAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
inline constexpr ACCESS_MASK kKeyOverrideAccess = KEY_READ | KEY_WRITE | DELETE;

// Nothing unless the override is on (and the object's security could be taken over). The
// current user becomes the owner, loses its own entries and gets one allowing Access (with
// OwnershipOnly none, and the list no longer inherits). Failures set the thread's last error.
std::unique_ptr<TSecurityStuff> OverrideFilePermissions(const std::wstring& path, bool ownershipOnly,
                                                        ACCESS_MASK access = kFileOverrideAccess);
std::unique_ptr<TSecurityStuff> OverrideRegistryPermissions(HKEY root, const std::wstring& key,
                                                            const std::wstring& machine,
                                                            ACCESS_MASK access = kKeyOverrideAccess);
// Puts the saved security back (also on OtherPath when given); frees it unless Keep. Security
// that could not be read when it was taken over is not written back (false).
bool RestorePermissions(std::unique_ptr<TSecurityStuff>& saved, const std::wstring& otherPath, bool keep);

}  // namespace zov
