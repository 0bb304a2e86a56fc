/*
 * Shows a modal dialog, built in code without a dialog template, in which the user picks an entry
 * from a drop-down list. The constructor creates the window and its controls and leaves the window
 * hidden. The caller fills LangCombo, then ShowModal copies its items into the control, runs the
 * modal loop and writes the selection back to ItemIndex. A button click only sets modalResult_,
 * which ShowModal hands to the loop and finally returns.
 */
#include "engine/core/LanguageForm.h"

#include "engine/core/EngineMessages.h"
#include "platform/classes/Callbacks.h"
#include "platform/classes/SysUtils.h"
#include "platform/win/ModalLoop.h"

namespace zov {

namespace {

constexpr wchar_t kFormClass[] = L"TSetLanguage";
// Client size and control positions are given for 96 dpi and go through Scale before use.
constexpr int kClientWidth = 241;
constexpr int kClientHeight = 127;
// WS_VISIBLE is left out, so the window stays hidden until ShowModal has filled and centred it.
constexpr DWORD kFormStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

enum ControlId : int {
  kLabel1 = 100,
  kImage1 = 101,
  kImage2 = 102,
  kLangCombo = 103,
};

HINSTANCE ModuleInstance() { return GetModuleHandleW(nullptr); }

// A private dialog class: the dialog manager's default handling (default button, focus kept
// across activation, Esc and the close box as Cancel) over a window laid out in pixels.
bool RegisterFormClass(WNDPROC windowProc) {
  // The lambda runs on the first call only; later calls return the stored result and ignore their
  // windowProc argument.
  static const bool registered = [windowProc] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = windowProc;
    // DefDlgProcW keeps its dialog state in these extra window bytes, so a class that uses it must
    // reserve them.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = ModuleInstance();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = kFormClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// Version 5.0 gives false, 5.1 and 6.0 give true; a failed query also counts as true.
bool IsWindowsXpOrLater() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(&info)) return true;
  return info.dwMajorVersion > 5 || (info.dwMajorVersion == 5 && info.dwMinorVersion != 0);
}

// Returns FALSE to end the enumeration after the first icon group; the handle goes back through
// param.
BOOL CALLBACK TakeFirstIcon(HMODULE module, LPCWSTR, LPWSTR name, LONG_PTR param) noexcept {
  return GuardCallback(MessageCallbackErrors(), FALSE, [&] {
    *reinterpret_cast<HICON*>(param) = static_cast<HICON>(LoadImageW(module, name, IMAGE_ICON, 32, 32, LR_SHARED));
    return FALSE;
  });
}

// The program's own icon when it carries one, else the system's application icon.
HICON FormIcon() {
  // Stays null when the module has no icon group or its icon fails to load, and the system icon
  // then takes over. Both loads use LR_SHARED, so callers must not destroy the handle.
  HICON icon = nullptr;
  EnumResourceNamesW(ModuleInstance(), RT_GROUP_ICON, TakeFirstIcon, reinterpret_cast<LONG_PTR>(&icon));
  if (!icon) icon = static_cast<HICON>(LoadImageW(nullptr, IDI_APPLICATION, IMAGE_ICON, 0, 0, LR_SHARED));
  return icon;
}

}  // namespace

// Reads Items, not the control, so a choice made in the dialog shows here only once ShowModal has
// updated ItemIndex.
std::wstring TLangCombo::Text() const {
  if (ItemIndex < 0 || ItemIndex >= Items.Count()) return {};
  return Items[ItemIndex];
}

TSetLanguage::TSetLanguage(HWND owner) : owner_(owner) {
  if (HDC screen = GetDC(nullptr)) {
    // Must come before the font, frame and controls, since their sizes all pass through Scale.
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    if (dpi_ <= 0) dpi_ = 96;
  }
  // A negative height asks for character height rather than cell height. A failed creation is
  // tolerated: the font_ checks then skip WM_SETFONT.
  font_.reset(CreateFontW(-Scale(11), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma"));
  if (!RegisterFormClass(&TSetLanguage::WindowProc)) throw EOSError::LastError();

  RECT frame{0, 0, Scale(kClientWidth), Scale(kClientHeight)};
  // Grows the rectangle by caption and borders, which can make left and top negative; hence the
  // outer size is taken as differences.
  AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
  // The final argument, this, reaches HandleMessage in WM_NCCREATE, before CreateWindowExW
  // returns.
  window_.reset(CreateWindowExW(kFormExStyle, kFormClass, DefaultEngineMessage(89).data(), kFormStyle, 0, 0,
                                frame.right - frame.left, frame.bottom - frame.top, owner_, nullptr,
                                ModuleInstance(), this));
  if (!window_) throw EOSError::LastError();
  if (font_) SendMessageW(window_.get(), WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);

  // Both images occupy the same spot; FormCreate shows one and hides the other.
  image1_ = CreateChild(L"STATIC", nullptr, SS_ICON | SS_REALSIZECONTROL, kImage1, 16, 16, 32, 32);
  image2_ = CreateChild(L"STATIC", nullptr, SS_ICON | SS_REALSIZECONTROL, kImage2, 16, 16, 32, 32);
  label1_ = CreateChild(L"STATIC", nullptr, SS_LEFT, kLabel1, 56, 16, 169, 33);
  // The height of a drop-down list includes its open list.
  LangCombo.Handle = CreateChild(L"COMBOBOX", nullptr, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, kLangCombo, 56,
                                 56, 169, 200);
  bitBtn1_ = CreateChild(L"BUTTON", nullptr, BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 72, 88, 75, 25);
  bitBtn2_ = CreateChild(L"BUTTON", nullptr, BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, 152, 88, 75, 25);
  FormCreate();
}

// Clearing the stored pointer first makes messages sent during destruction bypass this object and
// go to DefDlgProcW.
TSetLanguage::~TSetLanguage() {
  // The window goes before the font it uses; the owner must not stay disabled.
  if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  window_.reset();
}

// MulDiv rounds to nearest: at 144 dpi, 241 becomes 362 (from 361.5) and 16 becomes 24.
int TSetLanguage::Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }

// Children start hidden and are shown by FormCreate. The parent window destroys them with itself,
// so the returned handles need no separate release.
HWND TSetLanguage::CreateChild(const wchar_t* className, const wchar_t* text, DWORD style, int id, int left,
                               int top, int width, int height) {
  HWND child = CreateWindowExW(0, className, text, WS_CHILD | style, Scale(left), Scale(top), Scale(width),
                               Scale(height), window_.get(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               ModuleInstance(), nullptr);
  if (!child) throw EOSError::LastError();
  if (font_) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
  return child;
}

void TSetLanguage::FormCreate() {
  HICON icon = FormIcon();
  SendMessageW(image1_, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  SendMessageW(image2_, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  const bool xp = IsWindowsXpOrLater();
  ShowWindow(image1_, xp ? SW_SHOWNA : SW_HIDE);
  ShowWindow(image2_, xp ? SW_HIDE : SW_SHOWNA);
  // Only sets the children's own visibility; nothing appears while the form itself is hidden.
  for (HWND child : {label1_, LangCombo.Handle, bitBtn1_, bitBtn2_}) ShowWindow(child, SW_SHOWNA);
}

// Runs on each ShowModal, so the texts are those EngineMessage returns at that moment, replacing
// the caption given at creation.
void TSetLanguage::FormShow() {
  SetWindowTextW(window_.get(), EngineMessage(89).c_str());
  SetWindowTextW(label1_, EngineMessage(90).c_str());
  SetWindowTextW(bitBtn1_, EngineMessage(38).c_str());
  SetWindowTextW(bitBtn2_, EngineMessage(39).c_str());
}

// Tests the control's own style bit, because IsWindowVisible would report false whenever the form
// is hidden.
bool TSetLanguage::Image1Visible() const { return (GetWindowLongW(image1_, GWL_STYLE) & WS_VISIBLE) != 0; }
bool TSetLanguage::Image2Visible() const { return (GetWindowLongW(image2_, GWL_STYLE) & WS_VISIBLE) != 0; }

int TSetLanguage::ShowModal() {
  HWND form = window_.get();
  // Emptying the list first lets the dialog be shown repeatedly without duplicate entries. The
  // combo box has no CBS_SORT, so positions in the control match those in Items.
  SendMessageW(LangCombo.Handle, CB_RESETCONTENT, 0, 0);
  for (const std::wstring& item : LangCombo.Items)
    SendMessageW(LangCombo.Handle, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  // An index outside Items becomes -1, which makes CB_SETCURSEL clear the selection.
  const int index = LangCombo.ItemIndex >= 0 && LangCombo.ItemIndex < LangCombo.Items.Count() ? LangCombo.ItemIndex
                                                                                             : -1;
  SendMessageW(LangCombo.Handle, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  FormShow();

  RECT rect{};
  GetWindowRect(form, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  // Centres on the primary screen: a 400-pixel-wide form on a 1920-pixel screen starts at 760.
  SetWindowPos(form, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2,
               0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  // Remembers whether this call disabled the owner; one that was already disabled is left that way
  // at the end.
  const bool disableOwner = owner_ && IsWindowEnabled(owner_);
  if (disableOwner) EnableWindow(owner_, FALSE);
  // Drops the result of an earlier showing before the loop starts.
  modalResult_ = 0;
  ShowWindow(form, SW_SHOW);
  SetForegroundWindow(form);
  SetFocus(LangCombo.Handle);

  modalResult_ = RunModalLoop(form, modalResult_, kModalCancel);

  const LRESULT selected = SendMessageW(LangCombo.Handle, CB_GETCURSEL, 0, 0);
  // Written back after Cancel as well, so callers should check the returned result before using
  // the selection. CB_ERR, meaning nothing is selected, becomes -1.
  LangCombo.ItemIndex = selected == CB_ERR ? -1 : static_cast<int>(selected);
  // The owner is enabled before the form hides, so that it gets the activation back.
  if (disableOwner) EnableWindow(owner_, TRUE);
  ShowWindow(form, SW_HIDE);
  return modalResult_;
}

// A C++ exception must not unwind through the system's message dispatch, so the work runs inside
// GuardCallback.
LRESULT CALLBACK TSetLanguage::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  return GuardCallback(MessageCallbackErrors(), LRESULT{0}, [&] { return HandleMessage(window, message, wParam, lParam); });
}

LRESULT TSetLanguage::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Stores the object pointer for later messages; any that arrive earlier find null and get
  // default handling. WM_NCCREATE itself still goes on to DefDlgProcW, whose result lets creation
  // continue.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TSetLanguage*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // DefDlgProcW turns the close box into an IDCANCEL command, so it ends here like the Cancel
  // button. The window is not destroyed; ShowModal hides it once the loop returns.
  if (self && message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    const int id = LOWORD(wParam);
    if (id == IDOK || id == IDCANCEL) {
      self->modalResult_ = id == IDOK ? kModalOk : kModalCancel;
      return 0;
    }
  }
  return DefDlgProcW(window, message, wParam, lParam);
}

}  // namespace zov
