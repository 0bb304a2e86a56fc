#include "dialogs/pool/LoadTimeTexts.h"

#include <algorithm>

#include "engine/core/EngineValues.h"
#include "engine/core/HashTables.h"
#include "platform/classes/SysUtils.h"

namespace zov {

namespace {

// Lives as long as the module; the dialog engine's end empties it.
TStringHashTable& Texts() {
  static TStringHashTable texts(false, 2.0, 0);
  return texts;
}

std::wstring KeyOf(const std::wstring& dialog, const std::wstring& control) { return dialog + L"." + control; }

// The translation of the pair in the language in effect; false when no line names it.
bool FindTranslation(const std::wstring& dialog, const std::wstring& control, std::wstring& text) {
  // The three lists are parallel; a line that one of them lacks translates nothing.
  const int lines = std::min({TranslationMap.Count(), ProjectMap.Count(), TranslatedTexts.Count()});
  for (int i = 0; i < lines; ++i)
    if (AnsiSameText(TranslationMap[i], dialog) && AnsiSameText(ProjectMap[i], control)) {
      text = TranslatedTexts[i];
      return true;
    }
  return false;
}

}  // namespace

void StoreLoadTimeText(const std::wstring& dialog, const std::wstring& control, const std::wstring& text) {
  const std::wstring key = KeyOf(dialog, control);
  if (Texts().ContainsKey(key)) return;
  std::wstring translated;
  if (!CurrentLanguageName.empty() && FindTranslation(dialog, control, translated) && !translated.empty()) {
    Texts().Put(key, translated);
    return;
  }
  Texts().Put(key, text);
}

std::wstring GetLoadTimeText(const std::wstring& dialog, const std::wstring& control) {
  std::wstring text;
  Texts().TryGetValue(KeyOf(dialog, control), text);
  return text;
}

std::wstring GetTranslatedText(const std::wstring& dialog, const std::wstring& control) {
  std::wstring text;
  if (FindTranslation(dialog, control, text)) return text;
  return GetLoadTimeText(dialog, control);
}

void ClearLoadTimeTexts() { Texts().Clear(); }

}  // namespace zov
