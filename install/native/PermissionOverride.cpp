// STAND-IN: replaced by the permission override's own file. The override is off.
#include "install/native/PermissionOverride.h"

namespace zov {

TSecurityStuff::~TSecurityStuff() {
  if (Key) RegCloseKey(Key);
  if (Descriptor) LocalFree(Descriptor);
}
std::unique_ptr<TSecurityStuff> OverrideFilePermissions(const std::wstring&, bool) { return nullptr; }
std::unique_ptr<TSecurityStuff> OverrideRegistryPermissions(HKEY, const std::wstring&, const std::wstring&) {
  return nullptr;
}
bool RestorePermissions(std::unique_ptr<TSecurityStuff>& saved, const std::wstring&, bool keep) {
  if (!keep) saved.reset();
  return false;
}

}  // namespace zov
