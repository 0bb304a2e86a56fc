/*
 * Runs the statements that show dialogs, message boxes, balloons and the tray icon, and stores the
 * user's answers in script variables. Dialog and message box calls go through replaceable hooks,
 * tray and balloon calls through the periphery services. ModelessDialogHandle carries the window
 * of a modeless display to the later statements that hide, restore or own a box with it.
 * LastDialogKey and PreviousDialogKey carry a dialog's key to the later display that unprepares
 * it. Static initialisers register the handlers and give the interpreter its callbacks for the
 * dialog engine.
 */
#include "engine/statements/script/DialogStatements.h"

#include <algorithm>

#include "dialogs/display/DialogDisplay.h"
#include "dialogs/form/PoolTemplate.h"
#include "dialogs/pool/DialogPool.h"
#include "dialogs/preparation/DialogPreparation.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/TaskbarProgress.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/PrePass.h"
#include "engine/statements/script/VariableStatements.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

constexpr const wchar_t* kWindowHandle = L"WINDOWHANDLE";

HWND WindowOfResult(intptr_t result) { return reinterpret_cast<HWND>(result); }

// The pooled dialog whose window is on screen; null when none is.
TPoolTemplate* DialogOfWindow(HWND window) {
  // The walk cannot be stopped early, so the test of found keeps the first match. HandleAllocated
  // is asked first, so Handle is read only from forms that have a window.
  TPoolTemplate* found = nullptr;
  if (!window) return found;
  ForEachLoadedPoolDialog([&](TPoolTemplate& form) {
    if (!found && form.HandleAllocated() && form.Handle() == window) found = &form;
  });
  return found;
}

void ShowTrayIconWithTitle() {
  DialogPeripheryServices().ShowTrayIcon(true, GetVariable(L"TITLE"));
  SetTaskbarOverlayIcon(true, false);
}

// The window on screen back in front of the user, no longer in the tray.
void RestoreWizardWindow() {
  // Read once, so that all the calls below act on the same window. It is shown first because
  // System Tray may have hidden it; SC_RESTORE then undoes a minimised state. The tray flag below
  // is cleared even without a window.
  if (HWND window = ModelessDialogHandle.load()) {
    ShowWindow(window, SW_SHOW);
    BringWindowToTop(window);
    SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    SetForegroundWindow(window);
  }
  DialogPeripheryServices().SetHiddenToTray(false);
}

// The skip condition of a display: the variable's flag equals the skip value.
bool DialogSkipped(const TScriptRun& run) {
  // Without a variable name the dialog is never skipped. Otherwise equality decides: a true
  // variable with a true skip value skips, and so does a false one with a false skip value.
  const std::wstring skipVariable = run.Param(4);
  if (skipVariable.empty()) return false;
  const bool skipWhen = TextToBool(run.Param(6));
  return TextToBool(GetVariable(StripOutputName(skipVariable))) == skipWhen;
}

}  // namespace

// Returns a new set on each call, so replacing entries of DialogStatementHooks() leaves these
// defaults untouched.
TDialogStatementHooks DefaultDialogStatementHooks() {
  TDialogStatementHooks h;
  h.PrepareDialog = [](const std::wstring& key) { PrepareDialog(key); };
  h.UnprepareDialog = [](const std::wstring& key) { UnprepareDialog(key); };
  h.DisplayDialog = [](const std::wstring& key, std::wstring& text, bool modal) {
    return DisplayDialog(key, text, modal);
  };
  h.HideDialog = [](const std::wstring& key) { HideDialog(key); };
  h.MessageBox = [](HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) {
    return MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
  };
  return h;
}

TDialogStatementHooks& DialogStatementHooks() {
  // Built at the first call, so use during static initialisation in another source file does not
  // depend on the order of files.
  static TDialogStatementHooks hooks = DefaultDialogStatementHooks();
  return hooks;
}

std::wstring DialogResultWord(intptr_t result, std::wstring_view controlName) {
  switch (result) {
    // RunDisplayDialog sets its result to 0 itself after a modeless display, so this is the word
    // such a display stores.
    case 0: return L"NOTMODAL";
    case kDialogCancel: return L"CANCEL";
    case kDialogNext: return L"NEXT";
    case kDialogBack: return L"BACK";
    case kDialogCustom: return UpperCase(controlName);
    default: return {};
  }
}

// Icon and button values occupy separate bits, so adding them combines them: icon 3 with buttons 4
// gives 0x10 + 0x04 = 0x14, an error box with Yes and No.
UINT MessageBoxStyle(int icon, int buttons) {
  UINT style = 0;
  switch (icon) {
    case 0: style = MB_ICONINFORMATION; break;
    case 1: style = MB_ICONQUESTION; break;
    case 2: style = MB_ICONWARNING; break;
    case 3: style = MB_ICONERROR; break;
    default: break;
  }
  switch (buttons) {
    case 0: style += MB_ABORTRETRYIGNORE; break;
    case 2: style += MB_OKCANCEL; break;
    case 3: style += MB_RETRYCANCEL; break;
    case 4: style += MB_YESNO; break;
    case 5: style += MB_YESNOCANCEL; break;
    default: break;  // 1 and anything else: OK alone
  }
  return style;
}

std::wstring MessageBoxResultWord(int pressed) {
  switch (pressed) {
    case IDOK: return L"OK";
    case IDCANCEL: return L"CANCEL";
    case IDABORT: return L"ABORT";
    case IDRETRY: return L"RETRY";
    case IDIGNORE: return L"IGNORE";
    case IDYES: return L"YES";
    case IDNO: return L"NO";
    default: return {};
  }
}

// The codes differ from those of MessageBoxStyle: 1 is a question there and a warning here, 2 a
// warning there and an error here.
TBalloonIcon BalloonIconOf(int icon) {
  switch (icon) {
    case 0: return TBalloonIcon::Information;
    case 1: return TBalloonIcon::Warning;
    case 2: return TBalloonIcon::Error;
    default: return TBalloonIcon::None;
  }
}

// "20" gives 20, "5" is raised to 10, "45" is lowered to 30, and text that is no number gives 10.
int BalloonSeconds(std::wstring_view text) { return std::clamp(StrToIntDef(text, 10), 10, 30); }

std::wstring LocalizedParam(const TScriptRun& run, int n, int index) {
  // Translation comes first because it may compare the text with the original as written,
  // references included; expanded text would no longer match. References inside the translation
  // are expanded as well.
  return ExpandVariables(LocalizedParamText(run, n, index));
}

void RunDisplayDialog(TScriptRun& run) {
  // A skipped dialog inside a Wizard Loop leaves the direction, so the walk goes on past it.
  if (DialogSkipped(run)) return;
  TDialogStatementHooks& hooks = DialogStatementHooks();
  const std::wstring key = IntToStr(run.CurrentIndex());
  run.LastDialogKey = key;
  // A shown dialog stays prepared until the next display. The key is copied and cleared before the
  // call, so an exception from the hook does not leave it to be unprepared a second time.
  if (!run.PreviousDialogKey.empty()) {
    const std::wstring previous = run.PreviousDialogKey;
    run.PreviousDialogKey.clear();
    hooks.UnprepareDialog(previous);
  }
  hooks.PrepareDialog(key);

  std::wstring controlName;
  intptr_t result = 0;
  if (run.WizardActive) {
    // Inside a Wizard Loop the display is modal whatever parameter 3 says, and the window handle
    // and its variable are left alone.
    result = hooks.DisplayDialog(key, controlName, true);
    run.PreviousDialogKey = key;
  } else if (TextToBool(run.Param(3))) {
    result = hooks.DisplayDialog(key, controlName, true);
    ModelessDialogHandle = nullptr;
    SetVariable(kWindowHandle, L"0", L"Display Dialog");
    run.PreviousDialogKey = key;
  } else {
    // PreviousDialogKey is not set here, because the dialog stays in use after this statement;
    // RunHideDialog hands its key over from LastDialogKey.
    const intptr_t window = hooks.DisplayDialog(key, controlName, false);
    // A silent display answers Next and puts no window on screen: there is no handle to give.
    const intptr_t shown = SilentRun ? 0 : window;
    ModelessDialogHandle = WindowOfResult(shown);
    SetVariable(kWindowHandle, IntToStr(shown), L"Display Dialog");
    result = 0;
  }

  const std::wstring target = StripOutputName(run.Param(2));
  if (!target.empty()) {
    const std::wstring word = DialogResultWord(result, controlName);
    if (!word.empty()) WriteOutputChecked(target, word, run.ActionTag());
  }
  // Only these three answers change the direction. A custom control's answer leaves it as it was.
  if (run.WizardActive) {
    if (result == kDialogCancel) run.WizardDirection = 0;
    else if (result == kDialogNext) run.WizardDirection = 1;
    else if (result == kDialogBack) run.WizardDirection = -1;
  }
}

void RunHideDialog(TScriptRun& run) {
  DialogStatementHooks().HideDialog(std::wstring(kHideDialogKey));
  // Hiding does not unprepare. The key moves to PreviousDialogKey and the next display does it; a
  // second hide finds no last key and keeps the one already waiting.
  if (!run.LastDialogKey.empty()) {
    run.PreviousDialogKey = run.LastDialogKey;
    run.LastDialogKey.clear();
  }
  ModelessDialogHandle = nullptr;
  SetVariable(kWindowHandle, L"0", L"Hide Dialog");
}

void RunSystemTray(TScriptRun& run) {
  TDialogPeripheryServices& periphery = DialogPeripheryServices();
  // The comparison is exact, so "true" counts as off. The four parameters are independent and act
  // in order: with 1 and 3 both set, the window is hidden and then restored.
  if (run.Param(1) == L"TRUE") {
    if (!SilentRun) ShowTrayIconWithTitle();
    HWND window = ModelessDialogHandle.load();
    periphery.RememberTrayDialog(DialogOfWindow(window));
    if (window) ShowWindow(window, SW_HIDE);
    periphery.SetHiddenToTray(true);
  }
  if (run.Param(2) == L"TRUE" && !SilentRun) ShowTrayIconWithTitle();
  if (run.Param(3) == L"TRUE") RestoreWizardWindow();
  // Removing the icon also brings the window back, since it would otherwise stay hidden with no
  // icon to reach it by.
  if (run.Param(4) == L"TRUE") {
    periphery.ShowTrayIcon(false, std::wstring());
    SetTaskbarOverlayIcon(false, false);
    RestoreWizardWindow();
  }
}

void RunMessageBox(TScriptRun& run) {
  // Both codes are converted before the silent check, so a code that is no integer raises in a
  // silent run too.
  const int icon = ParamInt(run, 3);
  const UINT style = MessageBoxStyle(icon, ParamInt(run, 4));
  // The result variable is left untouched in a silent run.
  if (SilentRun) return;
  const std::wstring caption = LocalizedParam(run, 1, 1);
  const std::wstring text = LocalizedParam(run, 2, 2);
  TDialogStatementHooks& hooks = DialogStatementHooks();
  SetTaskbarProgressMode(true, icon == 3, false);
  int pressed = 0;
  try {
    pressed = hooks.MessageBox(ModelessDialogHandle.load(), text, caption, style);
    // A result of 0 means that no box was shown, for example because the owner is gone, so it is
    // tried once more without an owner.
    if (pressed == 0) pressed = hooks.MessageBox(nullptr, text, caption, style);
  } catch (...) {
    // Without this an exception from the box would leave the taskbar in its alert state.
    SetTaskbarProgressMode(false, false, false);
    throw;
  }
  SetTaskbarProgressMode(false, false, false);
  const std::wstring target = StripOutputName(run.Param(5));
  if (target.empty()) return;
  const std::wstring word = MessageBoxResultWord(pressed);
  if (!word.empty()) WriteOutputChecked(target, word, run.ActionTag());
}

void RunMessageBalloon(TScriptRun& run) {
  // Text that is no number becomes -1 and so no icon; unlike in RunMessageBox nothing is raised.
  const TBalloonIcon icon = BalloonIconOf(StrToIntDef(run.Param(3), -1));
  const int milliseconds = BalloonSeconds(run.Param(4)) * 1000;
  if (SilentRun) return;
  const std::wstring title = LocalizedParam(run, 1, 1);
  const std::wstring text = LocalizedParam(run, 2, 2);
  TDialogPeripheryServices& periphery = DialogPeripheryServices();
  periphery.ShowTrayIcon(true, GetVariable(L"TITLE"));
  // The taskbar alert ends with the balloon: the Windows 7 timer ends it after the timeout.
  SetTaskbarProgressMode(true, false, false);
  periphery.ArmBalloonTimer(milliseconds);
  periphery.ShowBalloon(title, text, icon, milliseconds);
}

namespace {

// The dialog is named; the result variable is defined from here on; the skip variable exists.
void CheckDisplayDialog(TParameterCheck& check, int i) {
  if (check.Param(i, 1).empty()) check.Fail(i, L"Dialog name not specified");
  // Defined before the skip variable is checked, so a statement may name the same variable for
  // both.
  check.Define(check.Param(i, 2));
  const std::wstring skipVariable = check.Param(i, 4);
  if (!skipVariable.empty()) check.MustBeDefined(i, skipVariable);
}

const TStatementRegistration dialogStatements[] = {
    {L"Display Dialog", {.handler = &RunDisplayDialog, .rule = CheckedBy(&CheckDisplayDialog)}},
    {L"Hide Dialog", {.handler = &RunHideDialog}},
    {L"System Tray", {.handler = &RunSystemTray}},
    {L"MessageBox", {.handler = &RunMessageBox, .rule = OptionalOutput(5)}},
    {L"MessageBalloon", {.handler = &RunMessageBalloon}},
};

// The start and the end of a run reach the dialog engine through the interpreter's table.
const bool dialogServicesBound = [] {
  TInterpreterServices& s = InterpreterServices();
  s.ClearDialogLists = [] {
    // What the wizard left in the tray belongs to the run before.
    DialogPeripheryServices().SetHiddenToTray(false);
    DialogPeripheryServices().RememberTrayDialog(nullptr);
  };
  s.ShutdownDialogEngine = [] {
    // Cleared before the engine shuts down, so no later statement finds a window that no longer
    // exists.
    ModelessDialogHandle = nullptr;
    DoneDialogEngine();
    DialogPeripheryServices().FreeServiceForm();
  };
  s.HideTrayIcon = [] {
    TDialogPeripheryServices& periphery = DialogPeripheryServices();
    if (periphery.TrayIconVisible()) periphery.ShowTrayIcon(false, std::wstring());
  };
  return true;
}();

}  // namespace

}  // namespace zov
