#include "platform/msi/InstalledProducts.h"

#include "platform/classes/SysUtils.h"
#include "platform/msi/WindowsInstaller.h"

namespace zov {

bool InstalledPackageCodeIs(const std::wstring& productCode, const std::wstring& packageCode) {
  const auto info = MsiApi().GetProductInfo;
  if (!info) return false;
  // A package code is a braced GUID; a longer answer is no package code.
  wchar_t buffer[260] = {};
  DWORD size = 260;
  if (info(productCode.c_str(), INSTALLPROPERTY_PACKAGECODE, buffer, &size) != ERROR_SUCCESS) return false;
  const std::wstring installed(buffer, size < 260 ? size : 259);
  if (installed.empty()) return false;
  return LowerCase(installed) == LowerCase(packageCode);
}

}  // namespace zov
