/*
 * Decides from the registry whether a product can be known, and asks msi.dll for its state only if
 * so. The product code is checked and packed into its key name, then looked up in three places.
 * Every doubt counts as known, since a wrong "unknown" would hide an installed product, while a
 * wrong "known" costs only the query.
 */
#include "engine/system/InstallerRegistration.h"

#include <windows.h>
#include <msi.h>

#include <cwctype>

#include "engine/system/ComRegistration.h"
#include "platform/msi/WindowsInstaller.h"
#include "platform/security/ObjectSecurity.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

bool IsBracedGuid(const std::wstring& text) {
  if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return false;
  for (size_t i = 1; i < 37; ++i) {
    // Eight digits follow the brace at 0, so the dashes fall at 9, 14, 19 and 24.
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != L'-' : !std::iswxdigit(text[i])) return false;
  }
  return true;
}

enum class TKeyAnswer { Present, Absent, Unknown };

TKeyAnswer KeyPresence(HKEY root, const std::wstring& path) {
  // The installer keeps its registration in the system's own view.
  UniqueRegKey key;
  const LONG result = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put());
  if (result == ERROR_SUCCESS) return TKeyAnswer::Present;
  // Access denied, for instance, proves nothing and gives Unknown.
  return result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND ? TKeyAnswer::Absent : TKeyAnswer::Unknown;
}

}  // namespace

bool InstallerMayKnowProduct(const std::wstring& productCode) {
  if (!IsBracedGuid(productCode)) return true;
  // Packing keeps letter case, which registry key names ignore.
  const std::wstring packed = PackGuid(productCode);
  const TSidBytes user = CurrentUserSid();
  const std::wstring sid = user.empty() ? std::wstring() : SidText(const_cast<BYTE*>(user.data()));
  if (sid.empty()) return true;
  const struct {
    HKEY root;
    std::wstring path;
  } places[] = {
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Installer\\Products\\" + packed},
      {HKEY_CURRENT_USER, L"Software\\Microsoft\\Installer\\Products\\" + packed},
      {HKEY_LOCAL_MACHINE,
       L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Managed\\" + sid + L"\\Installer\\Products\\" + packed},
  };
  for (const auto& place : places)
    if (KeyPresence(place.root, place.path) != TKeyAnswer::Absent) return true;
  return false;
}

int QueryInstallerProductState(const std::wstring& productCode) {
  // This check must come before MsiApi, or the load it avoids would already have happened.
  if (!InstallerMayKnowProduct(productCode)) return INSTALLSTATE_UNKNOWN;
  const auto query = MsiApi().QueryProductState;
  if (!query) return INSTALLSTATE_UNKNOWN;
  return query(productCode.c_str());
}

}  // namespace zov
