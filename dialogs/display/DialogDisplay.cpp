#include "dialogs/display/DialogDisplay.h"

#include "dialogs/form/PoolTemplate.h"
#include "platform/classes/SysUtils.h"

namespace zov {

intptr_t DisplayDialog(const std::wstring&, std::wstring&, bool) {
  throw Exception(L"The dialog display is not built yet");
}

void HideDialog(const std::wstring&) {}

void PlayDialogTransition(TPoolTemplate*, TPoolTemplate&) {}

void RecreateControlWindow(TControl&) {}

TPoolTemplate* PreviousDisplayedForm() { return nullptr; }

HWND LastDialogWindow() { return nullptr; }

void ForgetDisplayedForm(TPoolTemplate&) {}

void ResetDialogDisplay() {}

}  // namespace zov
