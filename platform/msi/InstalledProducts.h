// What Windows Installer knows of installed products, asked through the bound msi.dll table.
#pragma once

#include <string>

namespace zov {

// Whether the installed product's package code (its "PackageCode" product property) is
// PackageCode, ignoring letter case. False when the product is not installed, msi.dll or its
// function is missing, or Windows Installer gives no package code.
bool InstalledPackageCodeIs(const std::wstring& productCode, const std::wstring& packageCode);

}  // namespace zov
