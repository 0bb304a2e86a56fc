#include "platform/forms/Forms.h"

#include "platform/forms/ClassBuilder.h"

namespace zov {

namespace {

using namespace props;

constexpr int64_t kMrCancel = 2;

}  // namespace

void RegisterFormsClasses(ClassRegistry& r) {
  using K = PropKind;
  static const Names kFormBorder = {L"bsNone", L"bsSingle", L"bsSizeable", L"bsDialog", L"bsToolWindow",
                                    L"bsSizeToolWin"};
  static const Names kPosition = {L"poDesigned", L"poDefault", L"poDefaultPosOnly", L"poDefaultSizeOnly",
                                  L"poScreenCenter", L"poDesktopCenter", L"poMainFormCenter", L"poOwnerFormCenter"};
  static const Names kBorderIcons = {L"biSystemMenu", L"biMinimize", L"biMaximize", L"biHelp"};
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
      Event(L"OnDestroy"),
  };
}

void TForm::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  className = kControlWindowClass;
  exStyle = 0;
  style = WS_CLIPCHILDREN;
  const bool sysMenu = BorderIcons & 1, minimize = BorderIcons & 2, maximize = BorderIcons & 4;
  switch (BorderStyle) {
    case 0: style |= WS_POPUP; break;                                          // bsNone
    case 1: style |= WS_OVERLAPPED | WS_CAPTION | WS_BORDER; break;            // bsSingle
    case 3: style |= WS_POPUP | WS_CAPTION | DS_MODALFRAME; exStyle |= WS_EX_DLGMODALFRAME; break;  // bsDialog
    case 4: style |= WS_POPUP | WS_CAPTION; exStyle |= WS_EX_TOOLWINDOW; break;                      // bsToolWindow
    case 5: style |= WS_POPUP | WS_CAPTION | WS_THICKFRAME; exStyle |= WS_EX_TOOLWINDOW; break;      // bsSizeToolWin
    default: style |= WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME; break;       // bsSizeable
  }
  if (BorderStyle != 0 && sysMenu) style |= WS_SYSMENU;
  if (BorderStyle == 1 || BorderStyle == 2) {
    if (minimize) style |= WS_MINIMIZEBOX;
    if (maximize) style |= WS_MAXIMIZEBOX;
  }
  if (AlphaBlend) exStyle |= WS_EX_LAYERED;
}

void TForm::WindowBounds(DWORD style, DWORD exStyle, RECT& bounds) const {
  int x = static_cast<int>(Left), y = static_cast<int>(Top);
  int w = static_cast<int>(Width), h = static_cast<int>(Height);
  if (ClientWidth > 0 || ClientHeight > 0) {
    RECT r{0, 0, static_cast<LONG>(ClientWidth > 0 ? ClientWidth : Width),
           static_cast<LONG>(ClientHeight > 0 ? ClientHeight : Height)};
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    w = r.right - r.left;
    h = r.bottom - r.top;
  }
  if (Position >= 4) {  // centred on the screen, the desktop or the owner
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    x = work.left + (work.right - work.left - w) / 2;
    y = work.top + (work.bottom - work.top - h) / 2;
  }
  bounds = {x, y, x + w, y + h};
}

void TForm::InitWindow(HWND wnd) {
  if (AlphaBlend) SetLayeredWindowAttributes(wnd, 0, static_cast<BYTE>(AlphaBlendValue), LWA_ALPHA);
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

bool TForm::WindowMessage(HWND, UINT msg, WPARAM, LPARAM, LRESULT& result) {
  if (msg == WM_CLOSE) {
    ModalResult = kMrCancel;
    result = 0;
    return true;
  }
  return false;
}

void TForm::Show() {
  ModalResult = 0;
  CreateHandle();
  ShowWindow(Handle(), SW_SHOW);
  ::UpdateWindow(Handle());
}

void TForm::Hide() {
  if (HandleAllocated()) ShowWindow(Handle(), SW_HIDE);
}

bool TForm::Showing() const { return HandleAllocated() && IsWindowVisible(Handle()); }

}  // namespace zov
