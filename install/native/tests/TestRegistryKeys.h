// Registry helpers the action-log tests share.
#pragma once

#include <windows.h>

#include <string>

#include "engine/system/Registry.h"
#include "engine/system/Wow64.h"
#include "platform/classes/SysUtils.h"

namespace zov::testfixtures {

// Removes a test key below HKEY_CURRENT_USER in the view the test wrote it in.
inline void DeleteTestKey(const std::wstring& key) {
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_ALL_ACCESS | RegistryViewFlags, &root) != ERROR_SUCCESS) return;
  RegDeleteTreeW(root, key.c_str());
  RegCloseKey(root);
}

// The handle value of a root as the log holds it.
inline std::wstring LoggedRoot(HKEY root) { return IntToStr(RegistryRootLogValue(root)); }

}  // namespace zov::testfixtures
