/*
 * Gives every control its published properties, its place in the parent tree and, for windowed
 * ones, its Windows window. The fields hold the state: CreateHandle builds a window from them,
 * ReadState copies the window back into them, and ApplyState pushes them out again. A window
 * property ties each window to its object, so ControlWindowProc can find the control and pass
 * messages to HandleMessage, which hands child notifications to the child's ControlNotify.
 * Windowless controls have no window, so the parent paints them, hit-tests them and routes the
 * mouse to them. A parent needs its window before its children can get theirs.
 */
#include "platform/forms/Controls.h"

#include <algorithm>

#include "platform/classes/SysUtils.h"
#include "platform/classes/Callbacks.h"
#include "platform/forms/ClassBuilder.h"
#include "platform/forms/FlashFrame.h"
#include "platform/forms/HtmlViewer.h"

namespace zov {

TControl::TControl(const ClassInfo& cls, TComponent* owner) : TComponent(cls, owner) {
  // The classes the user tabs to unless the file says otherwise.
  TabStop = Is(L"TCustomEdit") || Is(L"TButton") || Is(L"TCustomCheckBox");
}

// Moves the control between the parents' lists, which do not own their entries. A null parent just
// detaches it. No window is made or moved here.
void TControl::SetParent(TControl* parent) {
  if (parent_ == parent) return;
  if (parent_) {
    // The old parent would otherwise keep a pointer to a control that has left it and send it the
    // next mouse message.
    if (parent_->pressed_ == this) parent_->pressed_ = nullptr;
    // The last placed is the one most often leaving (a form frees its controls in reverse).
    auto& list = parent_->controls_;
    auto it = std::find(list.rbegin(), list.rend(), this);
    // A reverse iterator's base() points one element further on, so the step with next is needed:
    // in {a, b, c} with b found, it.base() is c and std::next(it).base() is b.
    if (it != list.rend()) list.erase(std::next(it).base());
  }
  parent_ = parent;
  if (parent_) parent_->controls_.push_back(this);
}

// A parent that is no control, or is a windowless one, is ignored and the present parent stays.
void TControl::SetParentComponent(TComponent* parent) {
  auto* p = dynamic_cast<TControl*>(parent);
  if (p && p->IsWindowed()) SetParent(p);
}

// Uses DropHandle and not DestroyHandle, because reading the state back calls virtual methods
// whose derived parts are already gone. The children are not deleted, only cut loose, so that none
// points to a dead parent.
TControl::~TControl() {
  DropHandle();
  SetParent(nullptr);
  for (TControl* c : controls_) c->parent_ = nullptr;
}

namespace {

using namespace props;

// Builds a property over one number inside the control's Font. The static casts hold only for
// objects that are TControls, so such a property belongs on TControl's class or below it.
PropInfo FontOrd(const wchar_t* name, PropKind kind, int64_t TFont::*m, const Names* names = nullptr) {
  PropInfo p;
  p.Name = name;
  p.Kind = kind;
  p.Names = names;
  p.GetOrd = [m](const TComponent& c) { return static_cast<const TControl&>(c).Font.*m; };
  p.SetOrd = [m](TComponent& c, int64_t v) {
    auto& ctl = static_cast<TControl&>(c);
    ctl.Font.*m = v;
    // A font value read from the form means the control has a font of its own. Set at run time,
    // the value leaves ParentFont alone, and EffectiveFont goes on using the parent's font while
    // that is true.
    if (ctl.Loading) ctl.ParentFont = false;
  };
  return p;
}

PropInfo FontHeight() {
  PropInfo p = FontOrd(L"Font.Height", PropKind::Integer, &TFont::Height);
  // The capture copies the plain setter before it is replaced, so the new one calls the old one
  // and not itself.
  p.SetOrd = [set = p.SetOrd](TComponent& c, int64_t v) { set(c, ClampFontHeight(v)); };
  return p;
}

// Font.Charset streams as an identifier (DEFAULT_CHARSET) or a number.
PropInfo FontCharset() {
  PropInfo p = FontOrd(L"Font.Charset", PropKind::Integer, &TFont::Charset);
  p.Load = [](TComponent& c, const DfmValue& v) {
    static const std::pair<const wchar_t*, int> kNames[] = {
        {L"ANSI_CHARSET", 0}, {L"DEFAULT_CHARSET", 1}, {L"SYMBOL_CHARSET", 2}, {L"MAC_CHARSET", 77},
        {L"SHIFTJIS_CHARSET", 128}, {L"HANGEUL_CHARSET", 129}, {L"JOHAB_CHARSET", 130}, {L"GB2312_CHARSET", 134},
        {L"CHINESEBIG5_CHARSET", 136}, {L"GREEK_CHARSET", 161}, {L"TURKISH_CHARSET", 162},
        {L"VIETNAMESE_CHARSET", 163}, {L"HEBREW_CHARSET", 177}, {L"ARABIC_CHARSET", 178},
        {L"BALTIC_CHARSET", 186}, {L"RUSSIAN_CHARSET", 204}, {L"THAI_CHARSET", 222},
        {L"EASTEUROPE_CHARSET", 238}, {L"OEM_CHARSET", 255}};
    auto& ctl = static_cast<TControl&>(c);
    if (v.IsInteger()) {
      // A LOGFONT holds the character set in one byte, so only the low byte is kept: 204 stays
      // 204, 260 becomes 4.
      ctl.Font.Charset = v.Int & 0xFF;
    } else {
      // A name not in the table leaves the character set as it was, yet ParentFont is still
      // cleared below.
      for (const auto& n : kNames)
        if (SameText(n.first, v.Text)) ctl.Font.Charset = n.second;
    }
    ctl.ParentFont = false;
  };
  return p;
}

}  // namespace

// Adds ancestors before descendants, since each class is given a pointer to its parent. The
// references returned by Add are used across later Add calls, so the registry has to keep its
// entries at fixed addresses.
void RegisterControlClasses(ClassRegistry& r) {
  using K = PropKind;
  ClassInfo& object = r.Add(L"TObject", nullptr);
  ClassInfo& persistent = r.Add(L"TPersistent", &object);
  ClassInfo& component = r.Add(L"TComponent", &persistent);
  {
    PropInfo tag;
    tag.Name = L"Tag";
    tag.Kind = K::Integer;
    tag.GetOrd = [](const TComponent& c) { return c.Tag; };
    tag.SetOrd = [](TComponent& c, int64_t v) { c.Tag = v; };
    PropInfo name;
    name.Name = L"Name";
    name.Kind = K::String;
    name.GetStr = [](const TComponent& c) { return c.Name(); };
    name.SetStr = [](TComponent& c, const std::wstring& v) { c.SetName(v); };
    component.Props = {name, tag};
  }
  ClassInfo& control = r.Add(L"TControl", &component);
  control.Props = {
      Ord(L"Left", K::Integer, &TControl::Left), Ord(L"Top", K::Integer, &TControl::Top),
      Ord(L"Width", K::Integer, &TControl::Width), Ord(L"Height", K::Integer, &TControl::Height),
      Ord(L"Enabled", K::Boolean, &TControl::Enabled), Ord(L"Visible", K::Boolean, &TControl::Visible),
      Str(L"Hint", &TControl::Hint), Ord(L"ShowHint", K::Boolean, &TControl::ShowHint),
      Ord(L"Align", K::Enum, &TControl::Align, &kAlign), Ord(L"Color", K::Color, &TControl::Color),
      Ord(L"ParentFont", K::Boolean, &TControl::ParentFont), Ord(L"ParentColor", K::Boolean, &TControl::ParentColor),
      Str(L"PopupMenu", &TControl::PopupMenu, K::Component),
      FontHeight(), FontOrd(L"Font.Color", K::Color, &TFont::Color),
      FontOrd(L"Font.Style", K::Set, &TFont::Style, &kFontStyle), FontCharset(),
      Event(L"OnClick"), Event(L"OnMouseDown"), Event(L"OnMouseUp"), Event(L"OnDblClick"),
  };
  {
    PropInfo fontName;
    fontName.Name = L"Font.Name";
    fontName.Kind = K::String;
    fontName.GetStr = [](const TComponent& c) { return static_cast<const TControl&>(c).Font.Name; };
    fontName.SetStr = [](TComponent& c, const std::wstring& v) {
      static_cast<TControl&>(c).Font.Name = v;
      static_cast<TControl&>(c).ParentFont = false;
    };
    control.Props.push_back(fontName);
  }
  // Caption and Text are two names for the same field. An edit publishes it as Text, so code that
  // reads Caption gets the edit's contents.
  const PropInfo caption = Str(L"Caption", &TControl::Caption);
  const PropInfo text = Str(L"Text", &TControl::Caption);
  const PropInfo transparent = Ord(L"Transparent", K::Boolean, &TControl::Transparent);
  const PropInfo autoSize = Ord(L"AutoSize", K::Boolean, &TControl::AutoSize);
  const PropInfo wordWrap = Ord(L"WordWrap", K::Boolean, &TControl::WordWrap);
  const PropInfo alignment = Ord(L"Alignment", K::Enum, &TControl::Alignment, &kAlignment);
  const PropInfo checked = Ord(L"Checked", K::Boolean, &TControl::Checked);

  ClassInfo& graphic = r.Add(L"TGraphicControl", &control);
  ClassInfo& win = r.Add(L"TWinControl", &control);
  win.Props = {Ord(L"TabOrder", K::Integer, &TControl::TabOrder), Ord(L"TabStop", K::Boolean, &TControl::TabStop),
               Ord(L"DoubleBuffered", K::Boolean, &TControl::DoubleBuffered), Event(L"OnKeyDown"),
               Event(L"OnKeyUp"), Event(L"OnEnter"), Event(L"OnExit")};
  ClassInfo& custom = r.Add(L"TCustomControl", &win);
  r.Add(L"TScrollingWinControl", &win);

  // Labels.
  ClassInfo& customLabel = r.Add(L"TCustomLabel", &graphic);
  customLabel.Props = {caption, transparent, autoSize, wordWrap, alignment,
                       Ord(L"Layout", K::Enum, &TControl::Layout, &kLayout),
                       Str(L"FocusControl", &TControl::FocusControl, K::Component)};
  r.Add(L"TLabel", &customLabel, Make<TControl>());

  // Edits.
  ClassInfo& customEdit = r.Add(L"TCustomEdit", &win);
  customEdit.Props = {text, Ord(L"ReadOnly", K::Boolean, &TControl::ReadOnly),
                      Ord(L"MaxLength", K::Integer, &TControl::MaxLength), Event(L"OnChange")};
  r.Add(L"TEdit", &customEdit, Make<TControl>());

  // Buttons.
  ClassInfo& buttonControl = r.Add(L"TButtonControl", &win);
  buttonControl.Props = {caption};
  ClassInfo& button = r.Add(L"TButton", &buttonControl, Make<TControl>());
  button.Props = {Ord(L"Default", K::Boolean, &TControl::Default), Ord(L"Cancel", K::Boolean, &TControl::Cancel),
                  Ord(L"ModalResult", K::Integer, &TControl::ModalResult)};
  ClassInfo& customCheck = r.Add(L"TCustomCheckBox", &buttonControl);
  customCheck.Props = {checked, Ord(L"State", K::Enum, &TControl::State, &kCheckState)};
  r.Add(L"TCheckBox", &customCheck, Make<TControl>());
  ClassInfo& radio = r.Add(L"TRadioButton", &buttonControl, Make<TControl>());
  radio.Props = {checked};
  // The Raize-style and the glass controls: RegisterRaizeControlsClasses and
  // RegisterGlassControlsClasses.

  // Containers.
  ClassInfo& customGroup = r.Add(L"TCustomGroupBox", &custom);
  customGroup.Props = {caption};
  r.Add(L"TGroupBox", &customGroup, Make<TControl>());
  ClassInfo& customPanel = r.Add(L"TCustomPanel", &custom);
  customPanel.Props = {caption, alignment, Ord(L"BevelOuter", K::Enum, &TControl::BevelOuter, &kBevel),
                       Ord(L"BevelInner", K::Enum, &TControl::BevelInner, &kBevel),
                       Ord(L"BorderStyle", K::Enum, &TControl::BorderStyle, &kBorder)};
  ClassInfo& panel = r.Add(L"TPanel", &customPanel, Make<TControl>());
  RegisterFlashFrameClass(r, panel);
  ClassInfo& customStatic = r.Add(L"TCustomStaticText", &win);
  customStatic.Props = {caption, transparent, autoSize, alignment};
  r.Add(L"TStaticText", &customStatic, Make<TControl>());
  RegisterHtmlViewerClass(r, custom);

  static const Names kBevelShape = {L"bsBox", L"bsFrame", L"bsTopLine", L"bsBottomLine", L"bsLeftLine",
                                    L"bsRightLine", L"bsSpacer"};
  ClassInfo& bevel = r.Add(L"TBevel", &graphic, Make<TControl>());
  bevel.Props = {Ord(L"Shape", K::Enum, &TControl::Shape, &kBevelShape),
                 Ord(L"Style", K::Enum, &TControl::Style, &kBevel)};

}

}  // namespace zov

// Windows of the controls.
namespace zov {

const wchar_t* const kControlWindowClass = L"ZovWinControl";

namespace {

// Name of the window property that holds the TControl pointer. It is set in WM_NCCREATE for our
// own window class and after creation for the system classes, and is removed before the window
// goes.
constexpr const wchar_t* kControlProp = L"ZovControl";

// The control a notification of a child window names (WM_COMMAND, WM_HSCROLL, ... by the
// window in lParam; WM_NOTIFY by its header; WM_DRAWITEM by its item window).
TControl* NotifiedControl(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NOTIFY: return lp ? ControlOf(reinterpret_cast<const NMHDR*>(lp)->hwndFrom) : nullptr;
    case WM_DRAWITEM: return lp ? ControlOf(reinterpret_cast<const DRAWITEMSTRUCT*>(lp)->hwndItem) : nullptr;
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN: return lp ? ControlOf(reinterpret_cast<HWND>(lp)) : nullptr;
    default: (void)wp; return nullptr;
  }
}

// The popup menu of the control a context-menu message names, or of its nearest parent that
// has one; a keyboard request (-1, -1) opens it at the control's top left corner.
bool ShowContextPopup(TControl* self, HWND from, LPARAM lp) {
  TControl* c = ControlOf(from);
  if (!c) c = self;
  // The casts to short keep the sign: on a screen left of the primary one x may be 0xFFF6, which
  // must become -10 and not 65526.
  const POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  if (c == self && c->HandleAllocated() && (at.x != -1 || at.y != -1)) {
    POINT client = at;
    ScreenToClient(c->Handle(), &client);
    if (TControl* inside = c->ControlAtPos(client)) c = inside;  // a windowless control's own menu
  }
  for (; c; c = c->Parent()) {
    if (c->PopupMenu.empty()) continue;
    // PopupMenu holds a component name, which is looked up in the owner; a control without an
    // owner searches itself.
    TComponent* owner = c->Owner() ? c->Owner() : c;
    auto* popup = dynamic_cast<IPopupComponent*>(owner->FindComponent(c->PopupMenu));
    // A name that finds nothing, or something that is no popup, does not end the search: the
    // parent's menu is tried next.
    if (!popup) continue;
    POINT pt = at;
    if (pt.x == -1 && pt.y == -1) {
      pt = {0, 0};
      if (c->HandleAllocated()) {
        ClientToScreen(c->Handle(), &pt);
      } else if (c->Parent() && c->Parent()->HandleAllocated()) {
        // A windowless control has no client area to convert from, so its corner is taken in the
        // parent's client coordinates.
        pt = {static_cast<LONG>(c->Left), static_cast<LONG>(c->Top)};
        ClientToScreen(c->Parent()->Handle(), &pt);
      }
    }
    return popup->PopupFor(*c, pt);
  }
  return false;
}

}  // namespace

RECT BoundsOf(const TControl& c) {
  return {static_cast<LONG>(c.Left), static_cast<LONG>(c.Top), static_cast<LONG>(c.Left + c.Width),
          static_cast<LONG>(c.Top + c.Height)};
}

// A value with any bit set in the top byte names a system colour by its low byte: -16777201 is
// 0xFF00000F, so GetSysColor(15) answers. Other values are plain 0x00BBGGRR and pass through.
COLORREF ColorToRGB(int64_t color) {
  uint32_t c = static_cast<uint32_t>(color);
  if (c & 0xFF000000u) return GetSysColor(static_cast<int>(c & 0xFF));
  return c & 0xFFFFFFu;
}

bool RegisterWindowClass(const wchar_t* name, WNDPROC windowProc, UINT style, HCURSOR cursor) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = style;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = cursor;
  wc.lpszClassName = name;
  return RegisterClassExW(&wc) != 0;
}

// The static initialiser runs on the first call only, so calling this before every window creation
// costs nothing. A failed registration is not reported here; it shows when CreateWindowExW fails.
void RegisterControlWindowClass() {
  static const bool registered = RegisterWindowClass(kControlWindowClass, ControlWindowProc, CS_DBLCLKS,
                                                     LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
  (void)registered;
}

// Null for a null handle and for windows without the property, such as the inner windows of a
// system control.
TControl* ControlOf(HWND wnd) { return wnd ? static_cast<TControl*>(GetPropW(wnd, kControlProp)) : nullptr; }

// The limit works in both directions because GDI gives the sign a meaning: negative heights
// measure the character, positive ones the cell.
int64_t ClampFontHeight(int64_t height) { return std::clamp(height, -kMaxFontHeight, kMaxFontHeight); }

// The caller owns the returned font and must delete it.
HFONT MakeFont(const TFont& f) {
  LOGFONTW lf{};
  // Scaling to the screen can take a height read within bounds past them.
  lf.lfHeight = static_cast<LONG>(ClampFontHeight(f.Height));
  // Style is a bit set: 1 bold, 2 italic, 4 underline, 8 strikeout. A value of 5 gives a bold,
  // underlined font.
  lf.lfWeight = (f.Style & 1) ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = (f.Style & 2) ? TRUE : FALSE;
  lf.lfUnderline = (f.Style & 4) ? TRUE : FALSE;
  lf.lfStrikeOut = (f.Style & 8) ? TRUE : FALSE;
  lf.lfCharSet = static_cast<BYTE>(f.Charset);
  lf.lfQuality = DEFAULT_QUALITY;
  // Cuts a long name to 31 characters and always ends it with a null.
  lstrcpynW(lf.lfFaceName, f.Name.c_str(), LF_FACESIZE);
  return CreateFontIndirectW(&lf);
}

std::wstring WindowText(HWND wnd) {
  int n = GetWindowTextLengthW(wnd);
  // One more character for the terminator. The reported length may exceed the real text, so the
  // string is cut afterwards to the count actually copied.
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(wnd, text.data(), n + 1);
  text.resize(static_cast<size_t>(n < 0 ? 0 : n));
  return text;
}

// Climbs while ParentFont is true and stops at the top control, whose own font counts whatever its
// flag says. The result is a reference into that control, so it must not outlive it.
const TFont& TControl::EffectiveFont() const {
  const TControl* c = this;
  while (c->ParentFont && c->parent_) c = c->parent_;
  return c->Font;
}

// Chooses window class and styles from the control's ancestry. Only CreateHandle asks for them
// here, so a later change of ReadOnly, Alignment, Default or BorderStyle needs RecreateHandle to
// reach the window.
void TControl::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  style = WS_CHILD | WS_CLIPSIBLINGS;
  exStyle = 0;
  if (TabStop) style |= WS_TABSTOP;
  if (Is(L"TCustomEdit")) {
    className = L"EDIT";
    style |= ES_AUTOHSCROLL;
    exStyle |= WS_EX_CLIENTEDGE;
    if (ReadOnly) style |= ES_READONLY;
    if (Alignment == 1) style |= ES_RIGHT;
    if (Alignment == 2) style |= ES_CENTER;
  } else if (Is(L"TCustomCheckBox")) {
    className = L"BUTTON";
    style |= BS_AUTOCHECKBOX;
  } else if (Is(L"TRadioButton")) {
    className = L"BUTTON";
    style |= BS_RADIOBUTTON;  // a Tab stop while it is checked: the form's Tab order asks it
  } else if (Is(L"TButton")) {
    className = L"BUTTON";
    style |= Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
  } else if (Is(L"TCustomStaticText")) {
    className = L"STATIC";
    style |= SS_NOTIFY | (Alignment == 1 ? SS_RIGHT : Alignment == 2 ? SS_CENTER : SS_LEFT);
  } else {
    // Panels, group boxes and the other containers are drawn by us.
    className = kControlWindowClass;
    // Keeps the container's background painting out of its child windows' areas.
    style |= WS_CLIPCHILDREN;
    if (Is(L"TCustomPanel") && BorderStyle == 1) exStyle |= WS_EX_CLIENTEDGE;
  }
}

void TControl::WindowBounds(DWORD, DWORD, RECT& bounds) const {
  bounds = {static_cast<LONG>(Left), static_cast<LONG>(Top), static_cast<LONG>(Left + Width),
            static_cast<LONG>(Top + Height)};
}

std::wstring TControl::WindowCaption() const {
  return Caption;
}

// Runs on a new window and again from UpdateWindowState on a living one, so whatever it does must
// bear repeating.
void TControl::InitWindow(HWND wnd) {
  if (Is(L"TCustomEdit") && MaxLength > 0) SendMessageW(wnd, EM_LIMITTEXT, static_cast<WPARAM>(MaxLength), 0);
  if (Is(L"TCustomCheckBox"))
    SendMessageW(wnd, BM_SETCHECK, State == 2 ? BST_INDETERMINATE : Checked ? BST_CHECKED : BST_UNCHECKED, 0);
  if (Is(L"TRadioButton")) SendMessageW(wnd, BM_SETCHECK, Checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TControl::SaveWindowState(HWND wnd) {
  std::wstring text = WindowText(wnd);
  // Compares with WindowCaption, not Caption: a class that reports an empty window text keeps its
  // Caption as long as the window stays without text.
  if (text != WindowCaption()) Caption = text;
  if (Is(L"TCustomCheckBox") || Is(L"TRadioButton")) {
    LRESULT check = SendMessageW(wnd, BM_GETCHECK, 0, 0);
    Checked = check == BST_CHECKED;
    // The greyed check is State 2 with Checked false, which InitWindow turns back into
    // BST_INDETERMINATE because it looks at State first.
    if (Is(L"TCustomCheckBox")) State = check == BST_INDETERMINATE ? 2 : Checked ? 1 : 0;
  }
}

void TControl::UpdateWindowState(HWND wnd) {
  const std::wstring text = WindowCaption();
  // Setting the text of a single-line edit sends EN_CHANGE, which ControlNotify turns into
  // OnChange. Equal text is therefore not set again.
  if (WindowText(wnd) != text) SetWindowTextW(wnd, text.c_str());
  InitWindow(wnd);
}

bool TControl::WindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&) { return false; }

// Makes the missing windows of this control and those below it. An existing window is kept and
// only the children are visited, so a second call serves controls added since. Without a parent
// window nothing happens; the parent's own call comes back to the child later.
void TControl::CreateHandle() {
  if (!IsWindowed()) return;
  if (!handle_) {
    const bool isForm = Is(L"TCustomForm");
    HWND parentWnd = nullptr;
    if (!isForm) {
      if (!parent_ || !parent_->HandleAllocated()) return;
      parentWnd = parent_->Handle();
    }
    RegisterControlWindowClass();
    DWORD style = 0, exStyle = 0;
    std::wstring className;
    StyleFor(style, exStyle, className);
    if (!Enabled) style |= WS_DISABLED;
    // A form is always created hidden; showing it is a separate step, as in RecreateHandle.
    if (Visible && !isForm) style |= WS_VISIBLE;
    RECT bounds{};
    WindowBounds(style, exStyle, bounds);
    const std::wstring text = WindowCaption();
    HWND wnd = CreateWindowExW(exStyle, className.c_str(), text.c_str(), style, bounds.left, bounds.top,
                               bounds.right - bounds.left, bounds.bottom - bounds.top, parentWnd, nullptr,
                               GetModuleHandleW(nullptr), this);
    if (!wnd) throw EOSError::LastError();
    handle_.reset(wnd);
    // System classes have their own window procedure and never pass through ControlWindowProc, so
    // they are tied to the object only from here on.
    SetPropW(wnd, kControlProp, this);
    font_.reset(MakeFont(EffectiveFont()));
    SendMessageW(wnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    InitWindow(wnd);
  }
  // Children in tab order, so that the window order is the Tab order.
  std::vector<TControl*> children(controls_);
  std::stable_sort(children.begin(), children.end(), [](const TControl* a, const TControl* b) {
    // Negative tab orders go last and equal ones keep their placement order: 1, -1, 0 are created
    // as 0, 1, -1.
    const int64_t ta = a->TabOrder < 0 ? INT64_MAX : a->TabOrder, tb = b->TabOrder < 0 ? INT64_MAX : b->TabOrder;
    return ta < tb;
  });
  for (TControl* c : children) c->CreateHandle();
}

// Refreshes the fields from the window, and does nothing without one. Derived classes add their
// part in SaveWindowState.
void TControl::ReadState() {
  if (!handle_) return;
  HWND wnd = handle_.get();
  RECT r{};
  GetWindowRect(wnd, &r);
  // GetWindowRect answers in screen coordinates, while Left and Top count from the parent's client
  // area.
  if (parent_ && parent_->HandleAllocated()) MapWindowPoints(HWND_DESKTOP, parent_->Handle(), reinterpret_cast<POINT*>(&r), 2);
  // A minimised or maximised window keeps the last normal bounds in the fields.
  if (!IsIconic(wnd) && !IsZoomed(wnd)) {
    Left = r.left;
    Top = r.top;
    Width = r.right - r.left;
    Height = r.bottom - r.top;
  }
  // Tests the window's own style bit, because IsWindowVisible would also be false for a visible
  // control inside a hidden parent.
  if (!Is(L"TCustomForm")) Visible = (GetWindowLongPtrW(wnd, GWL_STYLE) & WS_VISIBLE) != 0;
  Enabled = IsWindowEnabled(wnd) != FALSE;
  SaveWindowState(wnd);
}

// The counterpart of ReadState: pushes the fields to the window. Changes made by the user and not
// yet read back are overwritten.
void TControl::ApplyState() {
  if (!handle_) {
    // A windowless control is painted by its parent: where it was and where it is now.
    if (!IsWindowed() && parent_ && parent_->HandleAllocated()) InvalidateRect(parent_->Handle(), nullptr, TRUE);
    return;
  }
  HWND wnd = handle_.get();
  // A form's bounds and visibility are left alone here.
  if (!Is(L"TCustomForm")) {
    MoveWindow(wnd, static_cast<int>(Left), static_cast<int>(Top), static_cast<int>(Width), static_cast<int>(Height),
               TRUE);
    ShowWindow(wnd, Visible ? SW_SHOWNA : SW_HIDE);
  }
  EnableWindow(wnd, Enabled);
  font_.reset(MakeFont(EffectiveFont()));
  SendMessageW(wnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
  UpdateWindowState(wnd);
  InvalidateRect(wnd, nullptr, TRUE);
}

void TControl::DestroyHandle() {
  // Children go first, while their windows still exist: destroying a parent window takes its child
  // windows along, and their state could no longer be read.
  for (TControl* c : controls_) c->DestroyHandle();
  if (!handle_) return;
  ReadState();
  // With the property gone, messages sent during the destruction no longer reach the control.
  RemovePropW(handle_.get(), kControlProp);
  handle_.reset();
  font_.reset();
}

// Makes the window anew so that changed creation styles take effect. State survives because
// DestroyHandle reads it into the fields and CreateHandle builds from them, children included.
void TControl::RecreateHandle() {
  if (!handle_) return;
  HWND wnd = handle_.get();
  const bool isForm = Is(L"TCustomForm");
  const bool shown = isForm && IsWindowVisible(wnd);
  // A new child window goes to the end of its siblings, which is the end of the Tab order:
  // it goes back after the sibling it followed, and takes the focus back when it had it.
  HWND before = isForm ? nullptr : GetWindow(wnd, GW_HWNDPREV);
  HWND focus = GetFocus();
  const bool focused = !isForm && focus && (focus == wnd || IsChild(wnd, focus));
  DestroyHandle();
  CreateHandle();
  // CreateHandle makes nothing when the parent has no window.
  if (!handle_) return;
  if (shown) ShowWindow(handle_.get(), SW_SHOW);
  if (!isForm)
    SetWindowPos(handle_.get(), before ? before : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (focused) SetFocus(handle_.get());
}

// Lets go of the windows without reading their state, unlike DestroyHandle, which makes it fit for
// the destructor.
void TControl::DropHandle() {
  for (TControl* c : controls_) c->DropHandle();
  if (handle_) RemovePropW(handle_.get(), kControlProp);
  handle_.reset();
  font_.reset();
}

// Finds the windowless child at a client point. It searches backwards because later controls are
// painted over earlier ones. Right and bottom edges are outside: Left 10 with Width 20 covers 10
// to 29. Disabled controls are found too, so callers check Enabled themselves.
TControl* TControl::ControlAtPos(POINT pt) const {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    TControl* c = *it;
    if (c->IsWindowed() || !c->Visible) continue;
    if (pt.x >= c->Left && pt.x < c->Left + c->Width && pt.y >= c->Top && pt.y < c->Top + c->Height) return c;
  }
  return nullptr;
}

void TControl::Click() { Fire(L"OnClick"); }
void TControl::MouseDown(POINT) {}
void TControl::MouseMove(POINT) {}
void TControl::MouseUp(POINT) {}
void TControl::MouseCancel() {}

// Draws a windowless control into its parent's DC, hence in the parent's client coordinates.
void TControl::PaintOn(HDC dc) {
  if (!Visible) return;
  RECT r{static_cast<LONG>(Left), static_cast<LONG>(Top), static_cast<LONG>(Left + Width),
         static_cast<LONG>(Top + Height)};
  if (Is(L"TBevel")) {
    UINT edge = Style == 2 ? EDGE_RAISED : EDGE_ETCHED;
    static const UINT kSides[] = {BF_RECT, BF_RECT, BF_TOP, BF_BOTTOM, BF_LEFT, BF_RIGHT, 0};
    // An unknown shape is drawn as a full box; the last known one has no sides and draws nothing.
    UINT sides = Shape >= 0 && Shape < 7 ? kSides[Shape] : BF_RECT;
    if (sides) DrawEdge(dc, &r, edge, sides);
    return;
  }
  if (!Is(L"TCustomLabel")) return;
  if (!Transparent) {
    UniqueGdiObject brush(CreateSolidBrush(ColorToRGB(Color)));
    FillRect(dc, &r, static_cast<HBRUSH>(brush.get()));
  }
  UniqueGdiObject font(MakeFont(EffectiveFont()));
  HGDIOBJ old = SelectObject(dc, font.get());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, Enabled ? ColorToRGB(EffectiveFont().Color) : GetSysColor(COLOR_GRAYTEXT));
  UINT flags = Alignment == 1 ? DT_RIGHT : Alignment == 2 ? DT_CENTER : DT_LEFT;
  if (WordWrap) {
    flags |= DT_WORDBREAK;
  } else {
    // DrawTextW heeds DT_VCENTER and DT_BOTTOM only together with DT_SINGLELINE, so Layout has no
    // effect on wrapped text.
    flags |= DT_SINGLELINE;
    if (Layout == 1) flags |= DT_VCENTER;
    if (Layout == 2) flags |= DT_BOTTOM;
  }
  DrawTextW(dc, Caption.c_str(), static_cast<int>(Caption.size()), &r, flags);
  // The font has to leave the DC before its owner deletes it at the end of the scope.
  SelectObject(dc, old);
}

void TControl::PaintWindow(HDC dc, const RECT& clientRect) {
  RECT client = clientRect;
  if (Is(L"TCustomPanel")) {
    // BF_ADJUST shrinks the rectangle by the edge just drawn, so the inner bevel and the caption
    // land inside the outer one.
    if (BevelOuter == 1 || BevelOuter == 2)
      DrawEdge(dc, &client, BevelOuter == 2 ? BDR_RAISEDOUTER : BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    if (BevelInner == 1 || BevelInner == 2)
      DrawEdge(dc, &client, BevelInner == 2 ? BDR_RAISEDINNER : BDR_SUNKENINNER, BF_RECT | BF_ADJUST);
  }
  if (!Is(L"TCustomGroupBox") && !Is(L"TCustomPanel")) return;
  UniqueGdiObject font(MakeFont(EffectiveFont()));
  HGDIOBJ old = SelectObject(dc, font.get());
  // The group box caption is drawn with an opaque background in this colour, which blots out the
  // frame line behind it.
  SetBkColor(dc, ColorToRGB(Color));
  SetTextColor(dc, ColorToRGB(EffectiveFont().Color));
  if (Is(L"TCustomGroupBox")) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    RECT frame = client;
    // The frame starts at half the text height so that its top line runs through the middle of the
    // caption: with a height of 16 it starts 8 pixels down.
    frame.top += tm.tmHeight / 2;
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    RECT text{8, 0, client.right - 8, tm.tmHeight};
    if (!Caption.empty()) {
      std::wstring padded = L" " + Caption + L" ";
      DrawTextW(dc, padded.c_str(), static_cast<int>(padded.size()), &text, DT_LEFT | DT_SINGLELINE);
    }
  } else if (!Caption.empty()) {
    SetBkMode(dc, TRANSPARENT);
    UINT align = Alignment == 0 ? DT_LEFT : Alignment == 1 ? DT_RIGHT : DT_CENTER;
    DrawTextW(dc, Caption.c_str(), static_cast<int>(Caption.size()), &client, align | DT_VCENTER | DT_SINGLELINE);
  }
  SelectObject(dc, old);
}

// Handles a notification that the parent's window received about this control. True means it is
// dealt with and result is the answer; false lets the parent go on with it.
bool TControl::ControlNotify(UINT msg, WPARAM wp, LPARAM, LRESULT& result) {
  if (msg != WM_COMMAND) return false;
  const UINT code = HIWORD(wp);
  // BN_CLICKED is 0, the same as STN_CLICKED, so a static text made with SS_NOTIFY also arrives
  // here when clicked.
  if (code == BN_CLICKED) {
    // BS_RADIOBUTTON does not check itself, so the check is set here, before ReadState, and
    // OnClick already sees Checked true. The siblings' Checked fields follow only when their own
    // state is read.
    if (Is(L"TRadioButton") && parent_) {
      // Siblings uncheck as the class library does: within one parent.
      for (TControl* s : parent_->controls_)
        if (s->Is(L"TRadioButton") && s->HandleAllocated())
          SendMessageW(s->Handle(), BM_SETCHECK, s == this ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    ReadState();
    if (Is(L"TButton") && ModalResult != 0) {
      TControl* form = this;
      while (form->parent_) form = form->parent_;
      // The topmost control gets the result before OnClick fires, so the handler can still change
      // it.
      form->ModalResult = ModalResult;
    }
    Fire(L"OnClick");
    result = 0;
    return true;
  }
  if (code == EN_CHANGE && Is(L"TCustomEdit")) {
    Caption = WindowText(Handle());
    Fire(L"OnChange");
    result = 0;
    return true;
  }
  return false;
}

// Offers a message first to the derived class through WindowMessage, then to the child it names,
// then to the cases below. What they leave over goes to DefWindowProcW.
LRESULT TControl::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT result = 0;
  if (WindowMessage(wnd, msg, wp, lp, result)) return result;
  if (TControl* c = NotifiedControl(msg, wp, lp); c && c != this && c->ControlNotify(msg, wp, lp, result))
    return result;
  switch (msg) {
    case WM_ERASEBKGND: {
      RECT r{};
      GetClientRect(wnd, &r);
      UniqueGdiObject brush(CreateSolidBrush(ColorToRGB(Color)));
      FillRect(reinterpret_cast<HDC>(wp), &r, static_cast<HBRUSH>(brush.get()));
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(wnd, &ps);
      RECT client{};
      GetClientRect(wnd, &client);
      PaintWindow(dc, client);
      // Windowless children are painted after the window's own content in placement order, so
      // later ones lie on top, matching ControlAtPos.
      for (TControl* c : controls_)
        if (!c->IsWindowed()) c->PaintOn(dc);
      EndPaint(wnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT: {
      // A picture of the window (PrintWindow): what WM_PAINT draws, into the DC given.
      HDC dc = reinterpret_cast<HDC>(wp);
      RECT client{};
      GetClientRect(wnd, &client);
      if (lp & PRF_ERASEBKGND) SendMessageW(wnd, WM_ERASEBKGND, wp, 0);
      PaintWindow(dc, client);
      for (TControl* c : controls_)
        if (!c->IsWindowed()) c->PaintOn(dc);
      return 0;
    }
    case WM_CONTEXTMENU:
      if (ShowContextPopup(this, reinterpret_cast<HWND>(wp), lp)) return 0;
      break;
    case WM_LBUTTONDOWN: {
      POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      pressed_ = ControlAtPos(pt);
      if (pressed_) {
        // With the mouse captured, the release arrives here even when it happens outside the
        // window.
        SetCapture(wnd);
        pressed_->MouseDown(pt);
      }
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Another window has taken the mouse, so the press ends without a click.
      if (pressed_ && reinterpret_cast<HWND>(lp) != wnd) {
        TControl* pressed = pressed_;
        pressed_ = nullptr;
        pressed->MouseCancel();
      }
      break;
    case WM_MOUSEMOVE:
      if (pressed_) pressed_->MouseMove({static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))});
      break;
    case WM_LBUTTONUP: {
      // A click on a windowless control is a press and a release inside it.
      POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      TControl* pressed = pressed_;
      // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that case would
      // otherwise report a normal release as a cancelled press.
      pressed_ = nullptr;
      if (GetCapture() == wnd) ReleaseCapture();
      if (pressed) pressed->MouseUp(pt);
      // The point is looked up again after MouseUp, so a control that has hidden itself there gets
      // no click.
      if (TControl* c = ControlAtPos(pt); c && c == pressed && c->Enabled) c->Click();
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

// An exception leaving a noexcept function would end the process, so the handling runs inside
// GuardCallback.
LRESULT CALLBACK ControlWindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    // Tied this early, the control already gets the messages sent before CreateWindowExW returns.
    // Its handle is not stored yet at that point, so handlers must use the wnd they are given.
    SetPropW(wnd, kControlProp, cs->lpCreateParams);
  }
  TControl* c = ControlOf(wnd);
  if (msg == WM_NCDESTROY) RemovePropW(wnd, kControlProp);
  // Messages before WM_NCCREATE or after the control let go of its window get the default
  // handling, as does the last message of the window.
  if (!c || msg == WM_NCDESTROY) return DefWindowProcW(wnd, msg, wp, lp);
  return GuardCallback(MessageCallbackErrors(), LRESULT{0}, [&] { return c->HandleMessage(wnd, msg, wp, lp); });
}

}  // namespace zov
