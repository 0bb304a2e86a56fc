/*
 * Shows a modal message box whose controls are created in code when an empty dialog template
 * starts. MessageDialog keeps the settings in a TDialogState on its stack and passes the pointer
 * through WM_INITDIALOG; BuildDialog then measures the text, creates the icon, text and buttons,
 * and sizes the window. One table, kButtons, drives the measuring, the creation and the handling
 * of clicks. An exception in the dialog procedure is kept until the modal loop has ended, then
 * raised again from MessageDialog.
 */
#include "platform/forms/MessageDialog.h"

#include <algorithm>
#include <vector>

#include "platform/classes/Callbacks.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// Result is both the button's control id and the value given to EndDialog, so it must be unique in
// the table and above 0, which MessageDialog returns for failure.
struct TButtonKind {
  TMsgDlgButton Button;
  const wchar_t* Caption;
  int Result;
};

// In the order they stand in the row.
constexpr TButtonKind kButtons[] = {
    {mbYes, L"&Yes", mrYes},          {mbNo, L"&No", mrNo},
    {mbOK, L"OK", mrOk},              {mbCancel, L"Cancel", mrCancel},
    {mbYesToAll, L"Yes to &All", mrYesToAll}, {mbNoToAll, L"N&o to All", mrNoToAll},
};

// These ids lie above the button results, which run from 1 to 10, so neither can match a button in
// the WM_COMMAND lookup.
constexpr int kIconId = 100;
constexpr int kTextId = 101;

// Lives on the stack of MessageDialog for the whole modal loop. The font is owned here because
// WM_SETFONT only lends it to the controls, so it has to outlive them.
struct TDialogState {
  std::wstring Caption;
  std::wstring Text;
  TMsgDlgType Type;
  unsigned Buttons;
  TMsgDlgButton DefaultButton;
  UniqueGdiObject Font;
};

// Lines may end in a lone CR, as the engine's texts do; the static control breaks on CR LF.
std::wstring WithLineBreaks(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // A CR at the very end also gets its LF, while an existing CR LF pair is left alone.
    if (text[i] == L'\r' && (i + 1 >= text.size() || text[i + 1] != L'\n')) out += L'\n';
  }
  return out;
}

LPCWSTR IconName(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::Warning: return IDI_WARNING;
    case TMsgDlgType::Error: return IDI_ERROR;
    case TMsgDlgType::Information: return IDI_INFORMATION;
    case TMsgDlgType::Confirmation: return IDI_QUESTION;
  }
  return IDI_INFORMATION;
}

UINT BeepFor(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::Warning: return MB_ICONWARNING;
    case TMsgDlgType::Error: return MB_ICONERROR;
    case TMsgDlgType::Information: return MB_ICONINFORMATION;
    case TMsgDlgType::Confirmation: return MB_ICONQUESTION;
  }
  return MB_OK;
}

HFONT MessageFont() {
  // The caller owns the font. Null when the system gives no metrics; the children then keep their
  // default font.
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
    return CreateFontIndirectW(&metrics.lfMessageFont);
  return nullptr;
}

HWND MakeChild(HWND dialog, const wchar_t* cls, const std::wstring& text, DWORD style, int id, const RECT& r,
               HFONT font) {
  HWND child = CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleW(nullptr), nullptr);
  if (child && font) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return child;
}

// Lays the box out in pixels of the message font: the icon left, the text beside it, the
// buttons in one centred row below.
void BuildDialog(HWND dialog, TDialogState& state) {
  SetWindowTextW(dialog, state.Caption.c_str());
  state.Font.reset(MessageFont());
  HFONT font = static_cast<HFONT>(state.Font.get());

  HDC dc = GetDC(dialog);
  HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  // The floors keep the layout usable if the metrics could not be read and stay zero.
  const int unit = std::max<int>(metrics.tmAveCharWidth, 4);
  const int lineHeight = std::max<int>(metrics.tmHeight, 8);
  // Text wraps at about 60 average characters; DT_CALCRECT then sets the height and narrows the
  // width for shorter text.
  RECT textRect{0, 0, unit * 60, 0};
  DrawTextW(dc, state.Text.c_str(), static_cast<int>(state.Text.size()), &textRect,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  int buttonWidth = unit * 12;
  for (const TButtonKind& kind : kButtons) {
    if (!(state.Buttons & kind.Button)) continue;
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, kind.Caption, -1, &r, DT_CALCRECT | DT_SINGLELINE);
    // The buttons share the width of the widest caption plus padding: with a unit of 7 the least
    // is 84, and a caption 70 pixels wide makes it 98.
    buttonWidth = std::max<int>(buttonWidth, r.right + unit * 4);
  }
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);

  const int margin = unit * 2;
  const int iconSize = GetSystemMetrics(SM_CXICON);
  const int buttonHeight = lineHeight + lineHeight / 2 + 4;
  const int gap = unit;
  int buttonCount = 0;
  for (const TButtonKind& kind : kButtons)
    if (state.Buttons & kind.Button) ++buttonCount;
  // Gaps stand only between buttons: three of 84 with a gap of 7 need 266. The max keeps an empty
  // set from giving a negative gap.
  const int rowWidth = buttonCount * buttonWidth + std::max(0, buttonCount - 1) * gap;
  const int textLeft = margin + iconSize + margin;
  const int textHeight = std::max<int>(static_cast<int>(textRect.bottom), iconSize);
  const int clientWidth = std::max<int>(textLeft + static_cast<int>(textRect.right) + margin, rowWidth + 2 * margin);
  const int buttonsTop = margin + textHeight + margin;
  const int clientHeight = buttonsTop + buttonHeight + margin;

  HWND icon = MakeChild(dialog, L"STATIC", L"", SS_ICON, kIconId, RECT{margin, margin, margin + iconSize, margin + iconSize},
                        nullptr);
  if (icon) SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IconName(state.Type))), 0);
  MakeChild(dialog, L"STATIC", state.Text, SS_LEFT | SS_NOPREFIX, kTextId,
            RECT{textLeft, margin, textLeft + textRect.right, margin + textHeight}, font);

  int left = (clientWidth - rowWidth) / 2;
  HWND focus = nullptr;
  for (const TButtonKind& kind : kButtons) {
    if (!(state.Buttons & kind.Button)) continue;
    const bool isDefault = kind.Button == state.DefaultButton;
    HWND button = MakeChild(dialog, L"BUTTON", kind.Caption, WS_TABSTOP | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                            kind.Result, RECT{left, buttonsTop, left + buttonWidth, buttonsTop + buttonHeight}, font);
    if (isDefault) focus = button;
    left += buttonWidth + gap;
  }
  if (focus) {
    SendMessageW(dialog, DM_SETDEFID, static_cast<WPARAM>(GetDlgCtrlID(focus)), 0);
    SetFocus(focus);
  }

  // Client size to window size, centred on the owner (or the screen).
  RECT frame{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT around{};
  HWND owner = GetWindow(dialog, GW_OWNER);
  if (!owner || !IsWindowVisible(owner) || !GetWindowRect(owner, &around))
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
  SetWindowPos(dialog, HWND_TOP, around.left + (around.right - around.left - width) / 2,
               around.top + (around.bottom - around.top - height) / 2, width, height, 0);
  MessageBeep(BeepFor(state.Type));
}

INT_PTR MessageDialogMessage(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  if (MessageDialogStepForTest) MessageDialogStepForTest(dialog, msg);
  // Null for messages that arrive before WM_INITDIALOG has stored the pointer, hence the check of
  // state below.
  auto* state = reinterpret_cast<TDialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dialog, DWLP_USER, lp);
      BuildDialog(dialog, *reinterpret_cast<TDialogState*>(lp));
      return FALSE;  // the focus is set
    case WM_COMMAND: {
      const int id = LOWORD(wp);
      // Escape passes this test because its notification code is 0, the value of BN_CLICKED.
      // Cancel is accepted even without a Cancel button; another id counts only if its button is
      // in the set, so an IDOK (1) in a Yes/No box ends nothing.
      if (HIWORD(wp) != BN_CLICKED) return FALSE;
      // Escape and the close box come as IDCANCEL, which is mrCancel.
      for (const TButtonKind& kind : kButtons)
        if (kind.Result == id && (id == mrCancel || (state && (state->Buttons & kind.Button)))) {
          EndDialog(dialog, id);
          return TRUE;
        }
      return FALSE;
    }
    case WM_CLOSE:
      EndDialog(dialog, mrCancel);
      return TRUE;
    default:
      return FALSE;
  }
}

// Runs inside the dialog manager's frames: what the handler raises ends the box (as Cancel)
// and goes on from MessageDialog.
INT_PTR CALLBACK MessageDialogProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  return GuardCallback(MessageCallbackErrors(), INT_PTR{FALSE}, [&]() -> INT_PTR {
    try {
      return MessageDialogMessage(dialog, msg, wp, lp);
    } catch (...) {
      // Without this the modal loop would go on, and MessageDialog would not reach RaiseKept.
      EndDialog(dialog, mrCancel);
      throw;
    }
  });
}

}  // namespace

std::function<void(HWND box, UINT message)> MessageDialogStepForTest;

int MessageDialogButtonResult(TMsgDlgButton button) {
  // A value that is not exactly one button, such as mbYes | mbNo, matches no row and gives 0.
  for (const TButtonKind& kind : kButtons)
    if (kind.Button == button) return kind.Result;
  return 0;
}

int MessageDialog(HWND owner, const std::wstring& caption, const std::wstring& text, TMsgDlgType type,
                  unsigned buttons, TMsgDlgButton defaultButton) {
  // An empty template: the controls are made and placed when the dialog starts.
  struct alignas(DWORD) TTemplate {
    // Three zero words right after the header mean no menu, the standard dialog class and an empty
    // title. The API wants the template aligned to a DWORD.
    DLGTEMPLATE Header;
    WORD Menu, Class, Title;
  } dialogTemplate{};
  // WS_VISIBLE is left out, so the box is laid out before it is seen; the modal call shows it
  // after WM_INITDIALOG.
  dialogTemplate.Header.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFOREGROUND;
  dialogTemplate.Header.dwExtendedStyle = WS_EX_DLGMODALFRAME;
  TDialogState state{caption, WithLineBreaks(text), type, buttons, defaultButton, {}};
  const INT_PTR result =
      DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &dialogTemplate.Header, owner, MessageDialogProc,
                              reinterpret_cast<LPARAM>(&state));
  // Comes before the result is used: after an exception that result is only the mrCancel set in
  // MessageDialogProc.
  MessageCallbackErrors().RaiseKept();
  // A failure to create the box gives -1 or 0; both become 0, which no button has as its result.
  return result > 0 ? static_cast<int>(result) : 0;
}

}  // namespace zov
