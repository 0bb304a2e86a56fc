// Controls of dialogs with the state they keep, so that their windows can be made again at
// any time from it. The class library's classes are ClassInfo entries over these C++ types.
#pragma once

#include <string>
#include <vector>

#include "platform/forms/ClassRegistry.h"
#include "platform/win/WinHandles.h"

namespace zov {

// Font heights (pixels; negative for the character height, positive for the cell height) are
// kept within this: the rasteriser's cost grows with the square of the height, and a form's
// largest text at 300 % scaling stays far below it.
inline constexpr int64_t kMaxFontHeight = 1000;
int64_t ClampFontHeight(int64_t height);

// The system colours of colour properties that the controls start with.
inline constexpr int64_t kClWindow = static_cast<int32_t>(0xFF000005u);
inline constexpr int64_t kClWindowText = static_cast<int32_t>(0xFF000008u);

struct TFont {
  std::wstring Name = L"Tahoma";
  int64_t Height = -11;
  int64_t Charset = 1;  // DEFAULT_CHARSET
  int64_t Color = kClWindowText;
  int64_t Style = 0;    // set of fsBold, fsItalic, fsUnderline, fsStrikeOut
};

class TControl;

// A component that pops up for a control at a screen point (a popup menu named by the
// control's PopupMenu, shown on WM_CONTEXTMENU); true when it was shown.
class IPopupComponent {
 public:
  virtual bool PopupFor(TControl& control, POINT screen) = 0;

 protected:
  ~IPopupComponent() = default;
};

class TControl : public TComponent {
 public:
  TControl(const ClassInfo& cls, TComponent* owner);

  // The parent control; only windowed controls hold children.
  TControl* Parent() const { return parent_; }
  void SetParent(TControl* parent);
  const std::vector<TControl*>& Controls() const { return controls_; }
  int ControlCount() const { return static_cast<int>(controls_.size()); }
  bool IsWindowed() const { return Is(L"TWinControl"); }

  void SetParentComponent(TComponent* parent) override;
  ~TControl() override;

  // The window of a windowed control while it exists. Windows are made from the state below
  // and read back into it before they go, so a dialog can make them again at every display.
  HWND Handle() const { return handle_.get(); }
  bool HandleAllocated() const { return static_cast<bool>(handle_); }
  // Makes the windows of this control and of its children; a child's parent window must exist.
  void CreateHandle();
  // Reads the windows' state back, then destroys them, children first.
  void DestroyHandle();
  // Destroys and makes again the windows, when there are any; a child window keeps its place
  // among its siblings (the Tab order) and the focus.
  void RecreateHandle();
  // Takes what the user can change in the window (text, check, position) into the state.
  void ReadState();
  // Puts the state into the existing window; property writes by text do it themselves.
  void ApplyState();
  void PropertyChanged() override { ApplyState(); }
  // The font in effect: the parent's while ParentFont is set.
  const TFont& EffectiveFont() const;
  // Draws a windowless control on its parent's device context.
  virtual void PaintOn(HDC dc);
  // A press and a release inside a windowless control.
  virtual void Click();
  // The left button went down on this windowless control, moved while the press lasts, and
  // went up after a press that began on it (points in the parent's client coordinates);
  // the defaults do nothing. Up comes before Click.
  virtual void MouseDown(POINT pt);
  virtual void MouseMove(POINT pt);
  virtual void MouseUp(POINT pt);
  // The press ended without a release: another window took the mouse.
  virtual void MouseCancel();
  // A notification of this control's window that its parent window received (WM_COMMAND,
  // WM_NOTIFY, WM_HSCROLL, WM_VSCROLL, WM_DRAWITEM, WM_CTLCOLOR...); true when handled.
  virtual bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  // The visible windowless child under a point of the client area; null when none.
  TControl* ControlAtPos(POINT pt) const;

  int64_t Left = 0, Top = 0, Width = 0, Height = 0;
  int64_t ClientWidth = 0, ClientHeight = 0;
  std::wstring Caption;  // also the text of edits and combo boxes
  std::wstring Hint;
  bool Enabled = true, Visible = true, ShowHint = false, ParentFont = true, ParentColor = false;
  bool TabStop = false, DoubleBuffered = false, AutoSize = false, WordWrap = false, Transparent = false;
  bool ReadOnly = false, Checked = false, Default = false, Cancel = false, Flat = false;
  int64_t Color = static_cast<int32_t>(0xFF00000Fu);  // clBtnFace
  int64_t TabOrder = -1;
  int64_t Align = 0, Alignment = 0, Layout = 0, BorderStyle = 0, BevelOuter = 0, BevelInner = 0;
  int64_t ModalResult = 0, Kind = 0, Shape = 0, Style = 0, ScrollBars = 0, State = 0;
  int64_t MaxLength = 0, ItemIndex = -1, Position = 0, Min = 0, Max = 100, Frequency = 1;
  int64_t PageIndex = -1, ImageIndex = -1;
  bool Glow = false, Center = false, Stretch = false, SheetOfGlass = false;
  int64_t GlowSize = 10, Interval = 1000;  // glow labels; timers
  TFont Font;
  std::vector<std::wstring> Lines;  // Lines, Items
  std::vector<uint8_t> PictureData;  // Picture.Data / Glyph.Data as streamed
  std::wstring PopupMenu, ActivePage, EditMask;
  std::wstring FocusControl;  // a label's: the control its mnemonic focuses

 protected:
  // Frees the windows without reading them (destruction).
  void DropHandle();
  virtual void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const;
  // Where the window goes, in the parent's client coordinates (a form: on the screen).
  virtual void WindowBounds(DWORD style, DWORD exStyle, RECT& bounds) const;
  // The text the window is made with; a control whose text is not its caption answers "".
  virtual std::wstring WindowCaption() const;
  // After the window is made (and has its font): puts the class's own state into it.
  virtual void InitWindow(HWND wnd);
  // Before the window goes or when the state is read: takes the class's own state back.
  virtual void SaveWindowState(HWND wnd);
  // Puts the class's own state into the existing window after a property changed.
  virtual void UpdateWindowState(HWND wnd);
  // Messages of a window of our own class, before the common handling; true when handled.
  virtual bool WindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  // The class's own painting of a window of our own class, after the background.
  virtual void PaintWindow(HDC dc, const RECT& client);

 private:
  friend LRESULT CALLBACK ControlWindowProc(HWND, UINT, WPARAM, LPARAM) noexcept;
  LRESULT HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  TControl* parent_ = nullptr;
  std::vector<TControl*> controls_;
  UniqueWindow handle_;
  UniqueGdiObject font_;
  TControl* pressed_ = nullptr;  // the windowless child a press began on
};

LRESULT CALLBACK ControlWindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;

// The control's rectangle in its parent's coordinates (its Left, Top, Width and Height).
RECT BoundsOf(const TControl& control);
// The colour of a colour property value (system colours resolved).
COLORREF ColorToRGB(int64_t color);
HFONT MakeFont(const TFont& font);
std::wstring WindowText(HWND wnd);
// The control a window of a control belongs to; null for other windows.
TControl* ControlOf(HWND wnd);
// Registers a window class of the program's own module; false when Windows refuses it.
bool RegisterWindowClass(const wchar_t* name, WNDPROC windowProc, UINT style = 0, HCURSOR cursor = nullptr);
// The window class of our own windows (forms, panels, group boxes, containers).
extern const wchar_t* const kControlWindowClass;
void RegisterControlWindowClass();

// Registers the base classes and the simple controls (labels, edits, buttons, check boxes,
// radio buttons, group boxes, panels, static texts, bevels) with their ancestors.
void RegisterControlClasses(ClassRegistry& registry);

}  // namespace zov
