// The restart's pending renames (PendingFileRenameOperations) as tests read them, and their
// removal again, so that the shared test prefix's next restart does not carry them out.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "engine/system/Registry.h"
#include "platform/win/WinHandles.h"

namespace zov::testfixtures {

inline constexpr wchar_t kSessionManagerKey[] = L"System\\CurrentControlSet\\Control\\Session Manager";

// The restart's pending renames as one text (NUL-separated).
inline std::wstring PendingRenames() {
  UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  std::vector<BYTE> data;
  if (QueryValue(key.get(), L"PendingFileRenameOperations", type, data) != ERROR_SUCCESS) return {};
  return std::wstring(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
}

// Takes the pending renames that name a path below Folder out again, so that the prefix's
// next restart does not carry them out.
inline void DropPendingRenamesBelow(const std::wstring& folder) {
  const std::wstring all = PendingRenames();
  std::vector<std::wstring> items;
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find(L'\0', at);
    items.push_back(all.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
    if (end == std::wstring::npos) break;
    at = end + 1;
  }
  while (!items.empty() && items.back().empty()) items.pop_back();
  std::wstring kept;
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    if (items[i].find(folder) != std::wstring::npos || items[i + 1].find(folder) != std::wstring::npos) continue;
    kept += items[i] + L'\0' + items[i + 1] + L'\0';
  }
  UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS) return;
  if (kept.empty()) {
    RegDeleteValueW(key.get(), L"PendingFileRenameOperations");
    return;
  }
  kept += L'\0';
  RegSetValueExW(key.get(), L"PendingFileRenameOperations", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                 static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
}

}  // namespace zov::testfixtures
