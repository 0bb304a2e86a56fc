// Statements that show the wizard and talk to the user: "Display Dialog", "Hide Dialog",
// "System Tray", "MessageBox" and "MessageBalloon".
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "dialogs/service/DialogPeriphery.h"
#include "engine/interpreter/StatementTable.h"

namespace zov {

// What the statements ask of the dialog engine and of the system's message box; the defaults
// are the dialog engine's operations and MessageBoxW. Tests put fakes in place.
struct TDialogStatementHooks {
  std::function<void(const std::wstring& key)> PrepareDialog;
  std::function<void(const std::wstring& key)> UnprepareDialog;
  // Modal: the dialog's result (Text the control's name for 12); modeless: its window.
  std::function<intptr_t(const std::wstring& key, std::wstring& text, bool modal)> DisplayDialog;
  std::function<void(const std::wstring& key)> HideDialog;
  // 0 when the box could not be shown (an owner that is gone, say).
  std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags)> MessageBox;
};
TDialogStatementHooks& DialogStatementHooks();
TDialogStatementHooks DefaultDialogStatementHooks();

// The key "Hide Dialog" hides with; no "Display Dialog" is ever registered under it.
inline constexpr std::wstring_view kHideDialogKey = L"temp";

// The result word of a display: 0 "NOTMODAL", 2 "CANCEL", 6 "NEXT", 7 "BACK", 12 the control's
// name upper-cased; empty for anything else (the variable is then left alone).
std::wstring DialogResultWord(intptr_t result, std::wstring_view controlName);
// The message box style of an icon code (0 information, 1 question, 2 warning, 3 error,
// anything else none) and a buttons code (0 abort/retry/ignore, 1 OK, 2 OK/cancel,
// 3 retry/cancel, 4 yes/no, 5 yes/no/cancel, anything else OK).
UINT MessageBoxStyle(int icon, int buttons);
// "OK", "CANCEL", "ABORT", "RETRY", "IGNORE", "YES", "NO" for the button pressed; empty for
// anything else.
std::wstring MessageBoxResultWord(int pressed);
// The balloon's kind for "MessageBalloon"'s icon code: 0 information, 1 warning, 2 error.
TBalloonIcon BalloonIconOf(int icon);
// Seconds a balloon stays: the integer of Text (10 when it is none), kept within 10 to 30.
int BalloonSeconds(std::wstring_view text);

// A localized parameter: its translation (text number Index of the statement) while a
// language is in effect, then its references expanded.
std::wstring LocalizedParam(const TScriptRun& run, int n, int index);

void RunDisplayDialog(TScriptRun& run);
void RunHideDialog(TScriptRun& run);
void RunSystemTray(TScriptRun& run);
void RunMessageBox(TScriptRun& run);
void RunMessageBalloon(TScriptRun& run);

}  // namespace zov
