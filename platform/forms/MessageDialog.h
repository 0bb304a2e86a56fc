// A message box with the buttons the system's own lacks ("Yes to All", "No to All"): a small
// modal dialog built in memory with the system's icon, the text and a row of buttons.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace zov {

// The icon of the box.
enum class TMsgDlgType { Warning, Error, Information, Confirmation };

// Buttons, combined as a set; each ends the box with its own result.
enum TMsgDlgButton : unsigned {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
  mbYesToAll = 1u << 4,
  mbNoToAll = 1u << 5,
};

// The results (the class library's modal results): a closed box or Escape gives mrCancel.
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;
inline constexpr int mrNoToAll = 9;
inline constexpr int mrYesToAll = 10;

// The control id a button carries in the box: its result.
int MessageDialogButtonResult(TMsgDlgButton button);

// Shows the box modally, owned by Owner (may be null), the button DefaultButton focused, and
// returns the result of the button pressed. 0 when the box could not be made.
int MessageDialog(HWND owner, const std::wstring& caption, const std::wstring& text, TMsgDlgType type,
                  unsigned buttons, TMsgDlgButton defaultButton);

// When set, sees every message of the box first, inside its guard (tests make the box's
// procedure raise).
extern std::function<void(HWND box, UINT message)> MessageDialogStepForTest;

}  // namespace zov
