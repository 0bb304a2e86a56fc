// What Windows Installer has registered of a product, read from the registry before msi.dll
// is asked: loading msi.dll brings up the whole window and display stack, which a fresh
// installation that shows nothing would otherwise pay for only to hear that the product is
// unknown.
#pragma once

#include <string>

namespace zov {

// False only when the product code is a braced GUID and none of the keys that Windows
// Installer registers a known (advertised or installed) product under exists: the machine's
// products, the user's own and those managed for the user. A key that cannot be opened for
// another reason than its absence, or a user whose identity cannot be read, counts as known.
bool InstallerMayKnowProduct(const std::wstring& productCode);

// Windows Installer's state of the product (MsiQueryProductStateW); INSTALLSTATE_UNKNOWN when
// msi.dll is missing, and without loading it when the installer cannot know the product.
// (Windows Installer itself may answer INSTALLSTATE_ABSENT for a product only another user
// registered; the engine only ever asks whether the state is INSTALLSTATE_DEFAULT.)
int QueryInstallerProductState(const std::wstring& productCode);

}  // namespace zov
