// Showing a prepared pooled dialog (modal: until its result is set; modeless: it stays on
// screen) where the previous page stood, and hiding dialogs.
#pragma once

#include <windows.h>

#include <string>

namespace zov {

class TPoolTemplate;
class TControl;

// Modal: the dialog's result (6, 7, 2, or 12 with Text the control's name); modeless: its
// window handle. A silent run answers 6. A dialog that cannot be had raises (the statement's
// run-time error). The wait also ends, with Cancel, when the application is terminated.
intptr_t DisplayDialog(const std::wstring& key, std::wstring& text, bool modal);
void HideDialog(const std::wstring& key);
void PlayDialogTransition(TPoolTemplate* previous, TPoolTemplate& form);
void RecreateControlWindow(TControl& control);
// The form displayed last and not hidden since; null when none.
TPoolTemplate* PreviousDisplayedForm();
HWND LastDialogWindow();
// Called by the pool before it frees a form.
void ForgetDisplayedForm(TPoolTemplate& form);
// The display's module values back to their start (InitDialogEngine).
void ResetDialogDisplay();

}  // namespace zov
