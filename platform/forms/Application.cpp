#include "platform/forms/Application.h"

#include <cwctype>

#include "platform/classes/Callbacks.h"
#include "platform/forms/Forms.h"
#include "platform/threads/Thread.h"

namespace zov {

namespace {

constexpr const wchar_t* kApplicationWindowClass = L"ZovApplication";

struct HookTraits {
  static HHOOK Invalid() noexcept { return nullptr; }
  static bool Valid(HHOOK h) noexcept { return h != nullptr; }
  static void Close(HHOOK h) noexcept { UnhookWindowsHookEx(h); }
};
using UniqueHook = UniqueResource<HHOOK, HookTraits>;

UniqueHook focusHook;

LRESULT CALLBACK ApplicationWindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  return GuardCallback(MessageCallbackErrors(), LRESULT{0}, [&]() -> LRESULT {
    switch (msg) {
      case WM_NULL:  // a worker's wake-up: a call may be queued for the main thread
        CheckSynchronize();
        return 0;
      case WM_CLOSE:  // the application window lives as long as the application
        return 0;
      default: return DefWindowProcW(wnd, msg, wp, lp);
    }
  });
}

// A container (a panel, a group box) gets the focus only on its way elsewhere, or while its
// focused child goes: that does not change the form's active control.
bool TakesFocus(const TControl& c) {
  return IsTabStop(c) || c.Controls().empty();
}

// Focus changes of the forms' windows, whoever makes them (the mouse, the keyboard, code).
LRESULT CALLBACK FocusHookProc(int code, WPARAM wp, LPARAM lp) noexcept {
  const LRESULT handled = GuardCallback(MessageCallbackErrors(), LRESULT{0}, [&]() -> LRESULT {
    if (code == HCBT_SETFOCUS) {
      TControl* c = FindControl(reinterpret_cast<HWND>(wp));
      if (c && !c->Is(L"TCustomForm") && TakesFocus(*c))
        if (TForm* form = GetParentForm(c)) {
          form->FocusChanged(c);
          // An OnEnter or OnExit handler that moved the focus elsewhere wins.
          if (form->ActiveControl != c->Name()) return 1;
        }
    }
    return 0;
  });
  return handled ? handled : CallNextHookEx(nullptr, code, wp, lp);
}

std::wstring ProgramTitle() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name = path;
  const size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  return name;
}

int64_t ShiftState() {
  int64_t shift = 0;
  if (GetKeyState(VK_SHIFT) < 0) shift |= 1;
  if (GetKeyState(VK_MENU) < 0) shift |= 2;
  if (GetKeyState(VK_CONTROL) < 0) shift |= 4;
  return shift;
}

// Fires a keyboard event of Target with Key in the form's fields; the key after the handlers.
int64_t FireKey(TForm& form, TComponent& target, const wchar_t* event, int64_t key) {
  auto it = target.Events.find(event);
  if (it == target.Events.end() || !it->second) return key;
  form.Key = key;
  form.KeyShift = ShiftState();
  it->second(target);
  const int64_t after = form.Key;
  form.Key = 0;
  return after;
}

LRESULT DialogCode(const MSG& msg) {
  return SendMessageW(msg.hwnd, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&msg));
}

TControl* FindButton(TForm& form, bool TControl::*flag) {
  for (TComponent* comp : form.Components())
    if (comp->Is(L"TButton")) {
      auto* b = static_cast<TControl*>(comp);
      if (b->*flag && CanFocus(*b)) return b;
    }
  return nullptr;
}

bool DialogKey(TForm& form, TControl* focused, const MSG& msg) {
  const WPARAM vk = msg.wParam;
  LRESULT mask = 0;
  switch (vk) {
    case VK_TAB: mask = DLGC_WANTTAB; break;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN: mask = DLGC_WANTARROWS; break;
    case VK_RETURN:
    case VK_EXECUTE:
    case VK_ESCAPE:
    case VK_CANCEL: mask = DLGC_WANTALLKEYS; break;
    default: return false;
  }
  if (msg.message != WM_KEYDOWN || GetKeyState(VK_MENU) < 0) return false;
  if (focused && (DialogCode(msg) & mask)) return false;  // the focused window's own key
  const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
  switch (vk) {
    case VK_TAB: {
      if (ctrl) return false;
      if (TControl* next = FindNextControl(form, focused, !shift, true)) form.FocusOn(next);
      return true;
    }
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN: {
      if (!focused || !focused->Parent()) return false;
      const bool forward = vk == VK_RIGHT || vk == VK_DOWN;
      TControl* next = FindNextControl(*focused->Parent(), focused, forward, false, true);
      // Containers of the same parent are passed over: the arrows go from control to control.
      for (TControl* first = next; next && !TakesFocus(*next);) {
        next = FindNextControl(*focused->Parent(), next, forward, false, true);
        if (next == first) next = nullptr;
      }
      if (next && form.FocusOn(next) && next->Is(L"TRadioButton") &&
          SendMessageW(next->Handle(), BM_GETCHECK, 0, 0) != BST_CHECKED)
        ClickControl(form, *next);  // moving within a group selects, as the dialog manager does
      return true;
    }
    case VK_ESCAPE:
    case VK_CANCEL: {
      if (shift || ctrl) return false;
      TControl* cancel = FindButton(form, &TControl::Cancel);
      if (!cancel) return false;
      ClickControl(form, *cancel);
      return true;
    }
    default: {  // Enter: the focused button, or else the default one
      if (shift || ctrl) return false;
      TControl* button = focused && focused->Is(L"TButton") ? focused : FindButton(form, &TControl::Default);
      if (!button) return false;
      ClickControl(form, *button);
      return true;
    }
  }
}

// The character after the caption's single "&" ("&&" is a literal ampersand); 0 when none.
wchar_t HotKey(const std::wstring& caption) {
  for (size_t i = 0; i + 1 < caption.size(); ++i)
    if (caption[i] == L'&') {
      if (caption[i + 1] != L'&') return caption[i + 1];
      ++i;
    }
  return 0;
}

bool IsMnemonicTarget(const TControl& c) {
  static const wchar_t* const kClasses[] = {L"TButtonControl", L"TSpeedButton", L"TRzCheckBox", L"TRzRadioButton",
                                            L"TRzBmpButton", L"TAeroPngButton"};
  for (const wchar_t* cls : kClasses)
    if (c.Is(cls)) return true;
  return false;
}

// Visible and enabled, itself and its parents; windowless controls by their state.
bool Usable(const TControl& c) {
  if (c.IsWindowed()) return CanFocus(c);
  return c.Visible && c.Enabled && c.Parent() && CanFocus(*c.Parent());
}

bool DialogChar(TForm& form, const TControl& parent, wchar_t ch) {
  const wchar_t wanted = static_cast<wchar_t>(std::towupper(ch));
  for (TControl* c : parent.Controls()) {
    if (!Usable(*c)) continue;
    const std::wstring caption = c->HandleAllocated() ? WindowText(c->Handle()) : c->Caption;
    const wchar_t hot = HotKey(caption);
    if (hot && static_cast<wchar_t>(std::towupper(hot)) == wanted) {
      if (IsMnemonicTarget(*c)) {
        ClickControl(form, *c);
        return true;
      }
      if (c->Is(L"TCustomLabel") && !c->FocusControl.empty()) {
        auto* target = dynamic_cast<TControl*>(form.FindComponent(c->FocusControl));
        if (target && form.FocusOn(target)) return true;
      }
    }
    if (c->IsWindowed() && DialogChar(form, *c, ch)) return true;
  }
  return false;
}

}  // namespace

TApplication::TApplication() {
  static const bool registered = RegisterWindowClass(kApplicationWindowClass, ApplicationWindowProc);
  (void)registered;
  window_.reset(CreateWindowExW(WS_EX_TOOLWINDOW, kApplicationWindowClass, ProgramTitle().c_str(), WS_POPUP, 0, 0, 0,
                                0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
  if (window_) SetApplicationWindow(window_.get());
  SetMessageFilter(&RouteFormMessage);
  focusHook.reset(SetWindowsHookExW(WH_CBT, FocusHookProc, nullptr, GetCurrentThreadId()));
}

TApplication::~TApplication() {
  focusHook.reset();
  SetMessageFilter(nullptr);
  if (window_ && ApplicationWindow() == window_.get()) SetApplicationWindow(nullptr);
}

TApplication& Application() {
  static TApplication application;
  return application;
}

void TApplication::TakeQuit() {
  terminated_ = true;
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

void TApplication::HandleMessage() {
  // An error a procedure kept while the system called it goes on from here.
  MessageCallbackErrors().RaiseKept();
  bool quit = false;
  const bool handled = HandleOneMessage(&quit);
  MessageCallbackErrors().RaiseKept();
  if (handled) return;
  if (quit) {
    TakeQuit();
    return;
  }
  // Idle: the queued calls first; wait only when there was none.
  if (CheckSynchronize()) return;
  ServeWait(nullptr, true, INFINITE);
  MessageCallbackErrors().RaiseKept();
}

void TApplication::ProcessMessages() {
  MessageCallbackErrors().RaiseKept();
  bool quit = false;
  while (HandleOneMessage(&quit)) MessageCallbackErrors().RaiseKept();
  MessageCallbackErrors().RaiseKept();
  if (quit) TakeQuit();
}

void TApplication::Terminate() { PostQuitMessage(0); }

void ClickControl(TForm& form, TControl& control) {
  const HWND wnd = control.Handle();
  if (wnd && control.Is(L"TButton")) {
    // A push button's click is its notification; it does not take the focus.
    SendMessageW(GetParent(wnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(wnd), BN_CLICKED), reinterpret_cast<LPARAM>(wnd));
    return;
  }
  if (wnd) form.FocusOn(&control);
  if (wnd && (control.Is(L"TCustomCheckBox") || control.Is(L"TRadioButton")))
    SendMessageW(wnd, BM_CLICK, 0, 0);
  else
    control.Click();
}

bool RouteFormMessage(MSG& msg) {
  if (const auto& onMessage = Application().OnMessage) {
    bool handled = false;
    onMessage(msg, handled);
    if (handled) return true;
  }
  switch (msg.message) {
    case WM_NULL:
      // A worker's wake-up posted to the thread before the application window existed.
      if (!msg.hwnd) {
        CheckSynchronize();
        return true;
      }
      return false;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_CHAR:
    case WM_SYSCHAR: break;
    default: return false;
  }
  TControl* target = FindControl(msg.hwnd);
  TForm* form = target ? GetParentForm(target) : nullptr;
  if (!form) return false;
  TControl* focused = target == form ? nullptr : target;
  const bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
  const bool up = msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP;
  const wchar_t* event = down ? L"OnKeyDown" : up ? L"OnKeyUp" : L"OnKeyPress";
  int64_t key = static_cast<int64_t>(msg.wParam);
  if (form->KeyPreview || !focused) key = FireKey(*form, *form, event, key);
  if (key && focused) key = FireKey(*form, *focused, event, key);
  if (!key) return true;
  msg.wParam = static_cast<WPARAM>(key);
  if (down) return DialogKey(*form, focused, msg);
  if (up) return false;
  const bool takesChars = focused && (DialogCode(msg) & DLGC_WANTCHARS);
  if (msg.message == WM_SYSCHAR || !takesChars) return DialogChar(*form, *form, static_cast<wchar_t>(key));
  return false;
}

}  // namespace zov
