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

// Nothing unless the override is on (and the object's security could be taken over).
std::unique_ptr<TSecurityStuff> OverrideFilePermissions(const std::wstring& path, bool ownershipOnly);
std::unique_ptr<TSecurityStuff> OverrideRegistryPermissions(HKEY root, const std::wstring& key,
                                                            const std::wstring& machine);
// Puts the saved security back (also on OtherPath when given); frees it unless Keep.
bool RestorePermissions(std::unique_ptr<TSecurityStuff>& saved, const std::wstring& otherPath, bool keep);

}  // namespace zov
