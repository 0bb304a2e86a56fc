#include "dialogs/preparation/DialogPreparation.h"

#include "platform/forms/ClassRegistry.h"
#include "platform/forms/Controls.h"

namespace zov {

void PrepareDialog(const std::wstring&) {}

void UnprepareDialog(const std::wstring&) {}

void RefreshControlCaption(TComponent&, const std::wstring&) {}

void FitMemoScrollBars(TControl&) {}

std::wstring FoldDoubleBackslashes(std::wstring_view text) {
  // Pairs are folded left to right, as a plain replace does; a UNC start keeps its pair.
  const bool unc = text.substr(0, 2) == L"\\\\";
  std::wstring out = unc ? L"\\\\" : L"";
  for (size_t i = unc ? 2 : 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == L'\\' && i + 1 < text.size() && text[i + 1] == L'\\') ++i;
  }
  return out;
}

bool HasCharsetOverride() { return false; }

int GetCharsetOverride() { return 0; }

std::wstring ExistingTargetFolder() { return {}; }

HWND UnpreparedDialogWindow() { return nullptr; }

}  // namespace zov
