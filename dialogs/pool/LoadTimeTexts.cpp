/*
 * Keeps control texts in one map for the whole process, created on first use. Keys are the
 * upper-cased "dialog.control", so lookups ignore case.
 */
#include "dialogs/pool/LoadTimeTexts.h"

#include <map>

#include "platform/classes/SysUtils.h"

namespace zov {

namespace {

std::map<std::wstring, std::wstring>& Texts() {
  static std::map<std::wstring, std::wstring> texts;
  return texts;
}

std::wstring KeyOf(const std::wstring& dialog, const std::wstring& control) {
  return UpperCase(dialog + L"." + control);
}

}  // namespace

void StoreLoadTimeText(const std::wstring& dialog, const std::wstring& control, const std::wstring& text) {
  // emplace leaves an existing entry alone, so the first text stored under a key stays until the
  // map is cleared.
  Texts().emplace(KeyOf(dialog, control), text);
}

std::wstring GetLoadTimeText(const std::wstring& dialog, const std::wstring& control) {
  const auto it = Texts().find(KeyOf(dialog, control));
  return it == Texts().end() ? std::wstring() : it->second;
}

std::wstring GetTranslatedText(const std::wstring& dialog, const std::wstring& control) {
  return GetLoadTimeText(dialog, control);
}

void ClearLoadTimeTexts() { Texts().clear(); }

}  // namespace zov
