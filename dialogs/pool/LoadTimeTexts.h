// The texts controls had when a dialog was first prepared (variable references unexpanded),
// kept for the whole run under "<definition file name>.<control name>", and the translations
// of the language in effect.
#pragma once

#include <string>

namespace zov {

// Remembers Text (or, while a language is in effect, its non-empty translation) under the
// pair; a pair already stored keeps its text.
void StoreLoadTimeText(const std::wstring& dialog, const std::wstring& control, const std::wstring& text);
// The stored text; empty when the pair is not stored.
std::wstring GetLoadTimeText(const std::wstring& dialog, const std::wstring& control);
// The translated text of the pair from the translation lists, else the stored text.
std::wstring GetTranslatedText(const std::wstring& dialog, const std::wstring& control);
// Empties the cache (the end of the dialog engine).
void ClearLoadTimeTexts();

}  // namespace zov
