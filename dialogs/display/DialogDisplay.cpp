/*
 * Puts a pooled dialog on screen in place of the last one, waits for its result when modal, and
 * hides the form it replaces. DisplayDialog runs the steps in order: fetch the form, place it,
 * make its window again, play the transition, hide the previous form, then wait or hand back the
 * window handle. The module values in display carry the position, the size and the form on screen
 * from one call to the next. HideDialog and ForgetDisplayedForm clear the stored form pointer, so
 * that a later display neither hides nor animates a form that is gone.
 */
#include "dialogs/display/DialogDisplay.h"

#include <vector>

#include "dialogs/display/DialogTransitions.h"
#include "dialogs/form/PoolTemplate.h"
#include "dialogs/pool/DialogPool.h"
#include "dialogs/pool/SystemVersion.h"
#include "dialogs/preparation/DialogPreparation.h"
#include "dialogs/service/DialogPeriphery.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/forms/Application.h"

namespace zov {

namespace {

// The display's module values.
struct TDisplayState {
  // True at the start, so the first dialog is centred; PlaceForm clears it after each placement.
  bool CentreNext = true;
  POINT LastPosition{0, 0};
  SIZE LastSize{0, 0};
  // Not owned. It must be cleared through ForgetDisplayedForm before the form is freed, because
  // the next display dereferences it.
  TPoolTemplate* PreviousForm = nullptr;
  HWND LastWindow = nullptr;
};
TDisplayState display;

void ResetCancelState() { SetVariableChecked(L"ZOVA_IsCancelled", L"FALSE", L"ShowDesign"); }

std::wstring CurrentDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    // A length below the buffer size is the path without its terminator; otherwise it is the size
    // needed, terminator included. A path of 300 characters first gives 301, then 300 in a buffer
    // of 301. The loop repeats because the directory may change between the calls.
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length);
  }
}

// Where the form is now: its window's place when it has one (the user may have moved it).
RECT FormBounds(const TPoolTemplate& form) {
  RECT bounds{static_cast<LONG>(form.Left), static_cast<LONG>(form.Top), static_cast<LONG>(form.Left + form.Width),
              static_cast<LONG>(form.Top + form.Height)};
  if (form.HandleAllocated()) GetWindowRect(form.Handle(), &bounds);
  return bounds;
}

void RememberPosition(const TPoolTemplate& form) {
  const RECT bounds = FormBounds(form);
  display.LastPosition = {bounds.left, bounds.top};
}

// Centred when asked or when the size changed; otherwise where the last dialog stood.
void PlaceForm(TPoolTemplate& form) {
  const RECT bounds = FormBounds(form);
  const SIZE size{bounds.right - bounds.left, bounds.bottom - bounds.top};
  // LastSize is compared in full window size: after a 300 by 200 page, one of 360 by 240 is
  // centred even though CentreNext was false.
  if (size.cx != display.LastSize.cx || size.cy != display.LastSize.cy) display.CentreNext = true;
  if (display.CentreNext) {
    form.Position = 4;  // poScreenCenter: the window made next is centred
    // The other branch needs no such line, since it is reached only when the size is unchanged.
    display.LastSize = size;
  } else {
    form.Position = 0;  // poDesigned
    form.Left = display.LastPosition.x;
    form.Top = display.LastPosition.y;
    // The window made again takes its place from the window it replaces.
    if (form.HandleAllocated())
      SetWindowPos(form.Handle(), nullptr, static_cast<int>(form.Left), static_cast<int>(form.Top), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  display.CentreNext = false;
}

// The comparison is case-sensitive: "slide" counts as no effect and the page is shown plainly.
bool IsAnimatedFx(const std::wstring& fx) { return fx == L"SLIDE" || fx == L"FADE"; }

void SetAlpha(TForm& form, bool blend, int64_t alpha) {
  form.AlphaBlend = blend;
  form.AlphaBlendValue = alpha;
  form.ApplyState();
}

// SW_HIDE on a window that is not the one being displayed.
void HideWindowExcept(HWND window, const TPoolTemplate* shown) {
  // A shown form without a window cannot match, so the window is hidden then too.
  if (window && (!shown || !shown->HandleAllocated() || window != shown->Handle())) ShowWindow(window, SW_HIDE);
}

// Called once the new form is on screen. With an effect the old form is made fully transparent
// before it is hidden, and the messages are handled so that this takes hold first.
void HidePreviousForm(TPoolTemplate& previous, TPoolTemplate& form) {
  const bool animated = IsAnimatedFx(GetVariable(L"FX"));
  if (animated) {
    SetAlpha(previous, true, 0);
    Application().ProcessMessages();
  }
  // Set before Hide, so that code running during the hide can already tell that the engine is the
  // cause.
  previous.HidingByEngine = true;
  previous.Hide();
  HideWindowExcept(previous.Handle(), &form);
  // The handle noted at the last display can differ from the form's present one when the window
  // was made again since.
  HideWindowExcept(display.LastWindow, &form);
  HideWindowExcept(UnpreparedDialogWindow(), &form);
  // Back to opaque while hidden, or the form would be invisible at its next display.
  if (animated) SetAlpha(previous, false, 255);
}

void ShowPlain(TPoolTemplate& form) {
  form.Show();  // also gives the focus to its active control
  ModelessDialogHandle = form.Handle();
}

// The modal wait: one message at a time until a handler sets the result. A terminated
// application takes no more messages, so the wait ends there with Cancel.
int WaitForDialogResult(TPoolTemplate& form) {
  TApplication& application = Application();
  while (form.DialogResult == kDialogRunning) {
    if (application.Terminated()) return kDialogCancel;
    application.HandleMessage();
  }
  return form.DialogResult;
}

}  // namespace

intptr_t DisplayDialog(const std::wstring& key, std::wstring& text, bool modal) {
  text.clear();
  ResetCancelState();
  const std::wstring before = CurrentDirectory();
  SetCurrentDirectoryW(DialogsFolder().c_str());
  SetCurrentDialogName(key);
  // A silent run ends before the pool is asked, so even an unknown key answers kDialogNext. The
  // dialog's name and the dialogs folder stay current.
  if (SilentRun) return kDialogNext;

  TPoolTemplate* found = GetPoolDialog(key, true);
  if (!found) throw Exception(L"The dialog " + key + L" could not be loaded");
  TPoolTemplate& form = *found;
  // Read before the window is made again and shown, after which it would no longer tell the
  // earlier state.
  const bool wasVisible = form.Showing();

  PlaceForm(form);
  ResetCancelState();
  RecreateControlWindow(form);
  // Reset before the transition, which already handles messages: a result left from an earlier
  // display would end the wait at once, and a reset after it could erase a new answer.
  if (modal) form.DialogResult = kDialogRunning;
  form.HidingByEngine = false;
  PlayDialogTransition(display.PreviousForm, form);
  if (wasVisible && IsGlassActive(form, false)) form.DoubleBuffered = true;

  // Hidden only after the new form is shown, so the desktop does not appear between two pages. A
  // form displayed twice in a row is its own predecessor and must not be hidden.
  if (display.PreviousForm && display.PreviousForm != &form) HidePreviousForm(*display.PreviousForm, form);
  display.PreviousForm = &form;
  display.LastWindow = form.Handle();
  if (!IsGlassActive(form, false)) form.DoubleBuffered = false;

  intptr_t result = 0;
  if (modal) {
    result = WaitForDialogResult(form);
    // Other results leave the text as it was cleared at the start.
    if (result == kDialogCustom) text = form.DialogResultText;
    SetCurrentDialogName(L"");
  } else {
    result = reinterpret_cast<intptr_t>(form.Handle());
  }

  // Taken after the wait, so that a modal page the user moved passes its new place on to the next
  // one.
  RememberPosition(form);
  // The earlier folder may have been removed while the dialog was up.
  if (!before.empty() && DirectoryExistsAttr(before)) SetCurrentDirectoryW(before.c_str());
  return result;
}

void PlayDialogTransition(TPoolTemplate* previous, TPoolTemplate& form) {
  TDialogPeripheryServices& periphery = DialogPeripheryServices();
  // In the tray the form is only remembered, not shown; the caller still records it as the
  // previous form.
  if (periphery.HiddenToTray && periphery.HiddenToTray()) {
    if (periphery.RememberTrayDialog) periphery.RememberTrayDialog(&form);
    return;
  }
  if (periphery.RememberTrayDialog) periphery.RememberTrayDialog(nullptr);

  const std::wstring fx = GetVariable(L"FX");
  if (!previous || previous == &form || !IsAnimatedFx(fx) || !periphery.RunTransition) {
    ShowPlain(form);
    return;
  }
  // The numbers are those of TTransitionMode. FADE ignores the direction; SLIDE with WIZARD at
  // "BACK" gives 2, and with any other value 1.
  const int mode = fx == L"FADE" ? 0 : GetVariable(L"WIZARD") == L"BACK" ? 2 : 1;
  form.CreateHandle();
  if (periphery.DisableWindowTransitions) {
    periphery.DisableWindowTransitions(previous->Handle());
    periphery.DisableWindowTransitions(form.Handle());
  }
  // Transparent before its first show, so that the finished page does not flash up ahead of the
  // animation.
  SetAlpha(form, true, 0);
  if (periphery.HideGlassCaption) periphery.HideGlassCaption(form);
  if (GetVariable(L"FXGROUND") == L"BACKGROUND" && periphery.ShowFormWithoutActivation)
    periphery.ShowFormWithoutActivation(form);
  else
    form.Show();
  Application().ProcessMessages();
  periphery.RunTransition(*previous, form, TransitionMilliseconds(GetVariable(L"FXTIME")), 3, mode);
  // Opacity goes to 255 while blending is still on, and only then is blending switched off.
  SetAlpha(form, true, 255);
  form.Show();  // on screen already: this focuses it
  SetAlpha(form, false, 255);
  ModelessDialogHandle = form.Handle();
}

void HideDialog(const std::wstring& key) {
  TDialogPeripheryServices& periphery = DialogPeripheryServices();
  const std::wstring current = GetCurrentDialogName();
  std::vector<TPoolTemplate*> forms;
  // When the key names the current dialog, the form is listed twice; the second pass finds it
  // hidden and changes nothing more.
  if (!current.empty()) forms.push_back(FindLoadedPoolDialog(current));
  forms.push_back(FindLoadedPoolDialog(key));
  for (TPoolTemplate* form : forms) {
    if (!form) continue;
    if (periphery.EnableWindowTransitions && form->HandleAllocated()) periphery.EnableWindowTransitions(form->Handle());
    form->HidingByEngine = true;
    form->Hide();
    ModelessDialogHandle = nullptr;
    HideWindowExcept(form->Handle(), nullptr);
    HideWindowExcept(display.LastWindow, nullptr);
    HideWindowExcept(UnpreparedDialogWindow(), nullptr);
    Application().ProcessMessages();
    if (form == display.PreviousForm) {
      display.PreviousForm = nullptr;
      display.LastWindow = nullptr;
    }
    SetCurrentDialogName(L"");
    // A hidden window still has its rectangle, so the next page of this size can stand there.
    RememberPosition(*form);
  }
}

void RecreateControlWindow(TControl& control) {
  // The handle changes here, so callers must read form.Handle() again afterwards. A control
  // without a window is left without one.
  if (control.HandleAllocated()) control.RecreateHandle();
}

TPoolTemplate* PreviousDisplayedForm() { return display.PreviousForm; }

HWND LastDialogWindow() { return display.LastWindow; }

void ForgetDisplayedForm(TPoolTemplate& form) {
  if (display.PreviousForm != &form) return;
  display.PreviousForm = nullptr;
  display.LastWindow = nullptr;
}

void ResetDialogDisplay() { display = TDisplayState{}; }

}  // namespace zov
