/*
 * Edits comma-separated lists as plain text, without touching any INI file, and separately
 * announces a changed environment to the running programs.
 */
#include "engine/system/SettingsChanges.h"

#include <windows.h>

#include <vector>

#include "platform/classes/SysUtils.h"

namespace zov {

std::wstring IniListWithItemInFront(std::wstring_view current, std::wstring_view item) {
  if (current.empty()) return std::wstring(item);
  return std::wstring(item) + L", " + std::wstring(current);
}

bool IniListWithoutItem(std::wstring_view current, std::wstring_view item, std::wstring& result) {
  result.assign(current);
  const std::wstring wanted = Trim(item);
  if (wanted.empty()) return false;
  std::vector<std::wstring_view> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = current.find(L',', start);
    // Parts keep their blanks and are trimmed only for comparing. "a, b, c" splits into "a", " b"
    // and " c"; without "b" the plain commas below rebuild "a, c".
    items.push_back(current.substr(start, comma == std::wstring_view::npos ? std::wstring_view::npos : comma - start));
    if (comma == std::wstring_view::npos) break;
    start = comma + 1;
  }
  size_t found = items.size();
  // Stops at the first match, so a later duplicate stays in the list.
  for (size_t i = 0; i < items.size() && found == items.size(); ++i)
    if (AnsiSameText(Trim(items[i]), wanted)) found = i;
  if (found == items.size()) return false;
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(found));
  result.clear();
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) result += L',';
    result.append(items[i]);
  }
  // The item that now leads the list loses the blank that followed the removed one's comma.
  if (found == 0) result = TrimLeft(result);
  return true;
}

// Blocks the caller while windows answer. The result reports whether the send succeeded; the
// answer itself is not used.
bool BroadcastEnvironmentChange() {
  DWORD_PTR answer = 0;
  return SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                             SMTO_ABORTIFHUNG, 5000, &answer) != 0;
}

}  // namespace zov
