/*
 * Turns a form's stored properties into a top-level window and keeps the two in step. Styles and
 * bounds are computed from the fields, and the client size the system really gave is written back
 * into them after creation and when the state is saved. Closing and resizing put their question
 * into fields that the event handlers may change before the code reads the answer. Focus is
 * remembered by control name and looked up again on use, with the free functions at the end
 * supplying the Tab order and focus tests for Show and activation.
 */
#include "platform/forms/Forms.h"

#include <algorithm>
#include <cmath>

#include "platform/classes/SysUtils.h"
#include "platform/forms/Application.h"
#include "platform/forms/ClassBuilder.h"
#include "platform/forms/SystemFacts.h"
#include "platform/win/SystemLibraries.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

using namespace props;

constexpr int64_t kMrCancel = 2;

}  // namespace

void RegisterFormsClasses(ClassRegistry& r) {
  using K = PropKind;
  // Stored values are positions in these lists, so the order must match the numbers tested
  // elsewhere: bsDialog is 3 in StyleFor, poScreenCenter is 4 in WindowBounds, and biHelp is bit 3
  // of its set, value 8. The lists are static because the property table takes their addresses.
  static const Names kFormBorder = {L"bsNone", L"bsSingle", L"bsSizeable", L"bsDialog", L"bsToolWindow",
                                    L"bsSizeToolWin"};
  static const Names kPosition = {L"poDesigned", L"poDefault", L"poDefaultPosOnly", L"poDefaultSizeOnly",
                                  L"poScreenCenter", L"poDesktopCenter", L"poMainFormCenter", L"poOwnerFormCenter"};
  static const Names kBorderIcons = {L"biSystemMenu", L"biMinimize", L"biMaximize", L"biHelp"};
  // Registered without a maker, unlike TForm; it is the class name GetParentForm looks for at the
  // top of a control's parents.
  ClassInfo& customForm = r.Add(L"TCustomForm", r.Find(L"TScrollingWinControl"));
  ClassInfo& form = r.Add(L"TForm", &customForm, Make<TForm>());
  form.Props = {
      Str(L"Caption", &TControl::Caption),
      Ord(L"ClientWidth", K::Integer, &TControl::ClientWidth),
      Ord(L"ClientHeight", K::Integer, &TControl::ClientHeight),
      Ord(L"BorderStyle", K::Enum, &TControl::BorderStyle, &kFormBorder),
      Ord(L"BorderIcons", K::Set, &TForm::BorderIcons, &kBorderIcons),
      Ord(L"Position", K::Enum, &TForm::Position, &kPosition),
      Ord(L"PixelsPerInch", K::Integer, &TForm::PixelsPerInch),
      Ord(L"Scaled", K::Boolean, &TForm::Scaled),
      Ord(L"KeyPreview", K::Boolean, &TForm::KeyPreview),
      Ord(L"AlphaBlend", K::Boolean, &TForm::AlphaBlend),
      Ord(L"AlphaBlendValue", K::Integer, &TForm::AlphaBlendValue),
      Ord(L"GlassFrame.Enabled", K::Boolean, &TForm::GlassEnabled),
      Ord(L"GlassFrame.SheetOfGlass", K::Boolean, &TForm::GlassSheet),
      Ord(L"GlassFrame.Left", K::Integer, &TForm::GlassLeft),
      Ord(L"GlassFrame.Top", K::Integer, &TForm::GlassTop),
      Ord(L"GlassFrame.Right", K::Integer, &TForm::GlassRight),
      Ord(L"GlassFrame.Bottom", K::Integer, &TForm::GlassBottom),
      Str(L"ActiveControl", &TForm::ActiveControl, K::Component),
      Event(L"OnCreate"), Event(L"OnShow"), Event(L"OnPaint"), Event(L"OnCanResize"), Event(L"OnCloseQuery"),
      Event(L"OnDestroy"), Event(L"OnKeyPress"),
  };
}

void TForm::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  className = kControlWindowClass;
  exStyle = 0;
  style = WS_CLIPCHILDREN;
  // One bit for each name in kBorderIcons. With BorderStyle 3, the value 9 (1 + 8) gives a system
  // menu and a help button; with BorderStyle 1, the value 11 (1 + 2 + 8) gives a minimize box and
  // no help button.
  const bool sysMenu = BorderIcons & 1, minimize = BorderIcons & 2, maximize = BorderIcons & 4, help = BorderIcons & 8;
  switch (BorderStyle) {
    case 0: style |= WS_POPUP; break;                                          // bsNone
    case 1: style |= WS_OVERLAPPED | WS_CAPTION | WS_BORDER; break;            // bsSingle
    case 3: style |= WS_POPUP | WS_CAPTION | DS_MODALFRAME; exStyle |= WS_EX_DLGMODALFRAME; break;  // bsDialog
    case 4: style |= WS_POPUP | WS_CAPTION; exStyle |= WS_EX_TOOLWINDOW; break;                      // bsToolWindow
    case 5: style |= WS_POPUP | WS_CAPTION | WS_THICKFRAME; exStyle |= WS_EX_TOOLWINDOW; break;      // bsSizeToolWin
    // Takes value 2 and also numbers outside the list, which therefore give a sizeable window.
    default: style |= WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME; break;       // bsSizeable
  }
  // The system menu sits in the caption, which bsNone does not have.
  if (BorderStyle != 0 && sysMenu) style |= WS_SYSMENU;
  const bool minMax = BorderStyle == 1 || BorderStyle == 2;
  if (minMax) {
    if (minimize) style |= WS_MINIMIZEBOX;
    if (maximize) style |= WS_MAXIMIZEBOX;
  }
  // The caption's help button exists only beside the system menu and without the boxes.
  if (help && sysMenu && BorderStyle != 0 && (!minMax || !(minimize || maximize))) exStyle |= WS_EX_CONTEXTHELP;
  if (AlphaBlend) exStyle |= WS_EX_LAYERED;
}

void TForm::WindowBounds(DWORD style, DWORD exStyle, RECT& bounds) const {
  int x = static_cast<int>(Left), y = static_cast<int>(Top);
  int w = static_cast<int>(Width), h = static_cast<int>(Height);
  // A positive client size wins over Width and Height: the frame for the given styles is added
  // round it, so the styles must be final before this is called.
  if (ClientWidth > 0 || ClientHeight > 0) {
    RECT r{0, 0, static_cast<LONG>(ClientWidth > 0 ? ClientWidth : Width),
           static_cast<LONG>(ClientHeight > 0 ? ClientHeight : Height)};
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    w = r.right - r.left;
    h = r.bottom - r.top;
  }
  // All four centring values use the primary monitor's work area, which leaves out the taskbar.
  // For a work area of 1920 by 1040 at 0,0 and a window of 600 by 400, x is (1920 - 600) / 2 = 660
  // and y is 320.
  if (Position >= 4) {  // centred on the screen, the desktop or the owner
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    x = work.left + (work.right - work.left - w) / 2;
    y = work.top + (work.bottom - work.top - h) / 2;
  }
  bounds = {x, y, x + w, y + h};
}

namespace {

// With composition the glass frame reaches into the client area by the window manager's
// call; without it the dialogs draw their stand-in themselves.
void ExtendGlassFrame(const TForm& form, HWND wnd) {
  if (!SystemFacts().CompositionEnabled()) return;
  // The field order is the one the window manager's call expects: left, right, top, bottom. The
  // initializers below follow it, not the order of the form's fields.
  struct Margins {
    int Left, Right, Top, Bottom;
  };
  using ExtendFn = HRESULT(WINAPI*)(HWND, const Margins*);
  // Loaded and bound once, at the first call with composition on. The module stays loaded for the
  // life of the process because the function pointer beside it points into it.
  static const UniqueModule dwm(LoadSystemLibrary(L"dwmapi.dll"));
  static const auto extend = BindProc<ExtendFn>(dwm.get(), "DwmExtendFrameIntoClientArea");
  if (!extend) return;
  // Zero margins are passed on as well when the glass is off, which takes back a frame extended by
  // an earlier call. Margins of -1 turn the whole window into one sheet of glass.
  Margins m{0, 0, 0, 0};
  if (form.GlassEnabled && form.GlassSheet)
    m = {-1, -1, -1, -1};
  else if (form.GlassEnabled)
    m = {static_cast<int>(form.GlassLeft), static_cast<int>(form.GlassRight), static_cast<int>(form.GlassTop),
         static_cast<int>(form.GlassBottom)};
  extend(wnd, &m);
}

}  // namespace

void TForm::InitWindow(HWND wnd) {
  ExtendGlassFrame(*this, wnd);
  // A window with the layered style stays invisible until its attributes are set, so this cannot
  // wait for a later update.
  if (AlphaBlend) SetLayeredWindowAttributes(wnd, 0, static_cast<BYTE>(AlphaBlendValue), LWA_ALPHA);
  // The system may have limited the requested size, so the fields take what the window really got.
  RECT r{};
  GetClientRect(wnd, &r);
  ClientWidth = r.right;
  ClientHeight = r.bottom;
}

void TForm::SaveWindowState(HWND wnd) {
  TControl::SaveWindowState(wnd);
  RECT c{};
  GetClientRect(wnd, &c);
  ClientWidth = c.right;
  ClientHeight = c.bottom;
}

void TForm::UpdateWindowState(HWND wnd) {
  const std::wstring text = WindowCaption();
  if (WindowText(wnd) != text) SetWindowTextW(wnd, text.c_str());
  const LONG_PTR exStyle = GetWindowLongPtrW(wnd, GWL_EXSTYLE);
  // The exclusive or runs only when the bit disagrees with AlphaBlend, so it sets or clears the
  // style as needed. It has to precede the next line, because the alpha value is accepted only by
  // a layered window.
  if (AlphaBlend != ((exStyle & WS_EX_LAYERED) != 0)) SetWindowLongPtrW(wnd, GWL_EXSTYLE, exStyle ^ WS_EX_LAYERED);
  if (AlphaBlend) SetLayeredWindowAttributes(wnd, 0, static_cast<BYTE>(AlphaBlendValue), LWA_ALPHA);
  ExtendGlassFrame(*this, wnd);
  // The size follows the state; the place stays where the user may have moved the window
  // (the state's place is taken at the next creation).
  RECT b{};
  // The styles are read back from the live window, after the layered bit may have changed, so the
  // frame is measured for the window as it is.
  WindowBounds(static_cast<DWORD>(GetWindowLongPtrW(wnd, GWL_STYLE)),
               static_cast<DWORD>(GetWindowLongPtrW(wnd, GWL_EXSTYLE)), b);
  SetWindowPos(wnd, nullptr, 0, 0, b.right - b.left, b.bottom - b.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool TForm::CloseQuery() {
  // Reset before each question: without a handler the form may close, and an earlier refusal does
  // not carry over.
  CanClose = true;
  Fire(L"OnCloseQuery");
  return CanClose;
}

bool TForm::WindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_CLOSE:
      // The message is always reported as handled, because the default handling would destroy the
      // window. A refusal leaves ModalResult as it was.
      if (CloseQuery()) ModalResult = kMrCancel;
      result = 0;
      return true;
    case WM_WINDOWPOSCHANGING: {
      // Every change of size, the program's own included, as the class library asks it.
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      if (!pos || (pos->flags & SWP_NOSIZE) || !Events.count(L"OnCanResize")) return false;
      RECT now{};
      GetWindowRect(wnd, &now);
      // Moves that repeat the current size raise no event.
      if (pos->cx == now.right - now.left && pos->cy == now.bottom - now.top) return false;
      NewWidth = pos->cx;
      NewHeight = pos->cy;
      CanResize = true;
      Fire(L"OnCanResize");
      if (!CanResize) {
        // Drops only the size change; a move carried by the same message still takes place.
        pos->flags |= SWP_NOSIZE;
      } else {
        pos->cx = static_cast<int>(NewWidth);
        pos->cy = static_cast<int>(NewHeight);
      }
      // The edits were made in the system's own structure, so they take effect although the
      // message goes on to its default handling.
      return false;
    }
    case WM_SETFOCUS: {
      // Activation focuses the form's window: the focus belongs to its active control. From
      // a control of the form it comes only while that control's window goes.
      const HWND lost = reinterpret_cast<HWND>(wp);
      if (lost && IsChild(wnd, lost)) return false;
      TControl* c = FindActiveControl();
      if (!c || !CanFocus(*c)) c = FindNextControl(*this, nullptr, true, true);
      if (c && c->Handle() != wnd) FocusOn(c);
      return false;
    }
    default: return false;
  }
}

void TForm::Show() {
  Application();  // the keyboard routing and the focus tracking
  // Cleared before the form appears, so the result of an earlier showing is not taken for a new
  // answer.
  ModalResult = 0;
  CreateHandle();
  // OnShow fires only when a hidden form is about to appear, and before it does, so the handler's
  // changes are in place at the first paint.
  if (!IsWindowVisible(Handle())) {
    Fire(L"OnShow");
    ShowWindow(Handle(), SW_SHOW);
  }
  ::UpdateWindow(Handle());
  TControl* c = FindActiveControl();
  if (!c || !CanFocus(*c)) c = FindNextControl(*this, nullptr, true, true);
  if (c) FocusOn(c);
}

void TForm::Hide() {
  if (HandleAllocated()) ShowWindow(Handle(), SW_HIDE);
}

bool TForm::Showing() const { return HandleAllocated() && IsWindowVisible(Handle()); }

TControl* TForm::FindActiveControl() const {
  auto* c = dynamic_cast<TControl*>(FindComponent(ActiveControl));
  return c && c->Is(L"TWinControl") ? c : nullptr;
}

bool TForm::FocusOn(TControl* control) {
  if (!control || GetParentForm(control) != this || !CanFocus(*control)) return false;
  // Focus tracking may call FocusChanged during SetFocus; the call below then finds entered_
  // already updated and fires nothing twice.
  if (GetFocus() != control->Handle()) SetFocus(control->Handle());
  // While another program holds the foreground the system may keep the focus from us: the
  // control is noted all the same and gets the focus when the form is activated.
  FocusChanged(control);
  return true;
}

void TForm::FocusChanged(TControl* control) {
  // Focus on the form's own window is not recorded, so ActiveControl keeps naming the control to
  // return to.
  if (!control || control == this) return;
  ActiveControl = control->Name();
  if (SameText(entered_, control->Name())) return;
  // Looked up before entered_ is overwritten; null when that control no longer exists, and then
  // only OnEnter fires. The new name is stored before either event, so a handler that moves the
  // focus again starts from the current state.
  TComponent* left = FindComponent(entered_);
  entered_ = control->Name();
  if (left) left->Fire(L"OnExit");
  control->Fire(L"OnEnter");
}

namespace {

// Rounded like the system's MulDiv: halves away from zero.
int64_t Scale(int64_t value, int64_t m, int64_t d) {
  // 75 at 120 over 96 is 93.75 and gives 94; -10 is -12.5 and gives -13, so negative font heights
  // round like positive ones.
  return static_cast<int64_t>(std::llround(static_cast<double>(value) * static_cast<double>(m) / static_cast<double>(d)));
}

}  // namespace

void TForm::ScaleForm(int screenDpi) {
  if (!Scaled || screenDpi <= 0 || PixelsPerInch <= 0 || screenDpi == PixelsPerInch) return;
  const int64_t m = screenDpi, d = PixelsPerInch;
  for (TComponent* comp : Components()) {
    if (!comp->Is(L"TControl")) continue;  // components without bounds (timers, the glass sheet)
    auto* c = static_cast<TControl*>(comp);
    // Edges scale, so that controls that touch keep touching.
    const int64_t left = Scale(c->Left, m, d), top = Scale(c->Top, m, d);
    // Left and Top are overwritten last because the far edges are computed from their old values.
    // From 96 to 120, a control at 10 with width 15 gets left 13 and right edge 31, so width 18; a
    // neighbour at 25 also lands on 31. Scaling the width alone would give 19 and an overlap.
    c->Width = Scale(c->Left + c->Width, m, d) - left;
    c->Height = Scale(c->Top + c->Height, m, d) - top;
    c->Left = left;
    c->Top = top;
    if (!c->ParentFont) c->Font.Height = Scale(c->Font.Height, m, d);
  }
  Width = Scale(Width, m, d);
  Height = Scale(Height, m, d);
  ClientWidth = Scale(ClientWidth, m, d);
  ClientHeight = Scale(ClientHeight, m, d);
  Font.Height = Scale(Font.Height, m, d);
  PixelsPerInch = screenDpi;
}

void TForm::Loaded() {
  TControl::Loaded();
  ScaleForm(SystemFacts().ScreenDpi());
}

void TForm::TreeLoaded() {
  // OnCreate sees every control as its own Loaded left it. A form is created once, however
  // many definitions are read into it.
  if (created_) return;
  // Set before the event, so that loading more into the form from the handler does not fire it
  // again.
  created_ = true;
  Fire(L"OnCreate");
}

TForm* GetParentForm(TControl* control) {
  while (control && control->Parent()) control = control->Parent();
  // Only the topmost parent counts, so a control not yet placed on a form gives null.
  return control && control->Is(L"TCustomForm") ? dynamic_cast<TForm*>(control) : nullptr;
}

TControl* FindControl(HWND wnd) {
  // For a popup window GetParent returns the owner, so the search can pass from a popup to the
  // control that owns it.
  for (; wnd; wnd = GetParent(wnd))
    if (TControl* c = ControlOf(wnd)) return c;
  return nullptr;
}

bool CanFocus(const TControl& control) {
  if (!control.HandleAllocated()) return false;
  // Each level is tested by its own window, since a disabled or hidden container blocks its
  // children without changing their styles.
  for (const TControl* c = &control; c; c = c->Parent()) {
    const HWND wnd = c->Handle();
    if (!wnd || !IsWindowEnabled(wnd)) return false;
    // The form may be hidden still: its controls can take the focus it will have.
    if (c->Parent() && !(GetWindowLongPtrW(wnd, GWL_STYLE) & WS_VISIBLE)) return false;
  }
  return true;
}

bool IsTabStop(const TControl& control) {
  const HWND wnd = control.Handle();
  // Once the window exists its live check state decides; before that, the stored Checked does.
  if (control.Is(L"TRadioButton")) return wnd ? SendMessageW(wnd, BM_GETCHECK, 0, 0) == BST_CHECKED : control.Checked;
  return control.TabStop || (wnd && (GetWindowLongPtrW(wnd, GWL_STYLE) & WS_TABSTOP));
}

namespace {

void AddTabOrder(const TControl& parent, std::vector<TControl*>& list) {
  std::vector<TControl*> children;
  for (TControl* c : parent.Controls())
    if (c->IsWindowed()) children.push_back(c);
  // Negative TabOrder values go last and ties keep their order in Controls(): 2, -1, 0 becomes 0,
  // 2, -1.
  std::stable_sort(children.begin(), children.end(), [](const TControl* a, const TControl* b) {
    const int64_t ta = a->TabOrder < 0 ? INT64_MAX : a->TabOrder, tb = b->TabOrder < 0 ? INT64_MAX : b->TabOrder;
    return ta < tb;
  });
  for (TControl* c : children) {
    list.push_back(c);
    AddTabOrder(*c, list);
  }
}

}  // namespace

std::vector<TControl*> TabOrderList(const TControl& parent) {
  std::vector<TControl*> list;
  AddTabOrder(parent, list);
  return list;
}

TControl* FindNextControl(const TControl& parent, TControl* current, bool forward, bool checkTabStop,
                          bool checkParent) {
  const std::vector<TControl*> list = TabOrderList(parent);
  const int n = static_cast<int>(list.size());
  if (n == 0) return nullptr;
  const int at = static_cast<int>(std::find(list.begin(), list.end(), current) - list.begin());
  // A Current that is null or not in the list starts just outside it. With four controls, forward
  // goes from -1 to 0, and backward from 4 to (4 - 1 + 4) % 4 = 3.
  int i = at < n ? at : (forward ? -1 : n);
  for (int step = 0; step < n; ++step) {
    i = forward ? (i + 1) % n : (i - 1 + n) % n;
    TControl* c = list[static_cast<size_t>(i)];
    // Back at the start after a full round: Current itself is never the answer.
    if (c == current) break;
    if ((!checkParent || c->Parent() == &parent) && (!checkTabStop || IsTabStop(*c)) && CanFocus(*c)) return c;
  }
  return nullptr;
}

}  // namespace zov
