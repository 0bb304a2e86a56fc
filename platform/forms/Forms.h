// The form: the root object of a definition file and the top-level window of a dialog.
#pragma once

#include "platform/forms/Controls.h"

namespace zov {

class TForm : public TControl {
 public:
  using TControl::TControl;
  int64_t Position = 0;        // poDesigned ...
  int64_t BorderIcons = 7;     // [biSystemMenu,biMinimize,biMaximize]
  int64_t PixelsPerInch = 96;
  bool Scaled = true, KeyPreview = false, AlphaBlend = false;
  int64_t AlphaBlendValue = 255;
  // The glass frame: extended into the client area while composition is on; without it
  // nothing draws it here (the dialogs paint their stand-in).
  bool GlassEnabled = false, GlassSheet = false;
  int64_t GlassLeft = 0, GlassTop = 0, GlassRight = 0, GlassBottom = 0;
  // The name of the control that has the focus (or gets it at Show); kept while the windows
  // are made again.
  std::wstring ActiveControl;

  // The keyboard event being fired (OnKeyDown, OnKeyUp: a virtual-key code; OnKeyPress: a
  // character), for the form's handlers and those of its controls; a handler that sets Key
  // to 0 swallows the key. KeyShift: the set of ssShift, ssAlt, ssCtrl.
  int64_t Key = 0, KeyShift = 0;
  // OnCloseQuery's answer: the handler clears it to refuse the close.
  bool CanClose = true;
  // OnCanResize's question and answer, in window pixels: the handler may change the size
  // or clear CanResize to refuse it.
  int64_t NewWidth = 0, NewHeight = 0;
  bool CanResize = true;

  // Makes the windows when needed, fires OnShow, shows the form and gives the focus to the
  // active control (the first one in Tab order when none is named). Hide keeps the windows.
  void Show();
  void Hide();
  bool Showing() const;
  // A form's ModalResult is set by a button's ModalResult, and to mrCancel when the user
  // closes the window and OnCloseQuery allows it; the window stays for its owner to hide.

  // Asks OnCloseQuery whether the form may close.
  bool CloseQuery();

  // The control named by ActiveControl; null when none is.
  TControl* FindActiveControl() const;
  // Gives the focus to Control (a windowed control of this form that can take it) and makes
  // it the active control, firing OnExit/OnEnter; false when it cannot take the focus. An
  // inactive form focuses it when it is activated.
  bool FocusOn(TControl* control);
  // Takes note of a focus change to Control (a control of this form): ActiveControl names
  // it; OnExit of the control that had it and OnEnter of Control are fired. Called by the
  // application's focus tracking.
  void FocusChanged(TControl* control);

  // Scales the bounds and fonts designed at PixelsPerInch to ScreenDpi when Scaled is set
  // and they differ; PixelsPerInch becomes ScreenDpi, so a second call does nothing.
  void ScaleForm(int screenDpi);
  // After loading: scales to the screen's DPI (SystemFacts), then fires OnCreate (after the
  // first load only).
  void Loaded() override;
  void TreeLoaded() override;

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  void WindowBounds(DWORD style, DWORD exStyle, RECT& bounds) const override;
  void InitWindow(HWND wnd) override;
  void SaveWindowState(HWND wnd) override;
  void UpdateWindowState(HWND wnd) override;
  bool WindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  std::wstring entered_;  // the control whose OnEnter fired last
  bool created_ = false;
};

// The form a control is placed on (the control itself for a form); null when none.
TForm* GetParentForm(TControl* control);
// The control a window belongs to, or the nearest window above it that has one (the edit
// inside a combo box belongs to the combo box); null when none does.
TControl* FindControl(HWND wnd);
// Whether Control can take the focus: it has a window, and it and its parents up to the form
// are visible and enabled.
bool CanFocus(const TControl& control);

// Whether Control is a Tab stop: a radio button only while it is checked (the arrows move
// within its group), other controls by TabStop or their window's WS_TABSTOP.
bool IsTabStop(const TControl& control);
// The windowed controls below Parent in Tab order: each parent's controls by TabOrder, a
// container before its own controls.
std::vector<TControl*> TabOrderList(const TControl& parent);
// The next control after Current (null: from the start or the end) in Parent's Tab order,
// forward or backward, wrapping round; only controls that can take the focus, with
// CheckTabStop only Tab stops, with CheckParent only Parent's own controls. Null when there
// is no other.
TControl* FindNextControl(const TControl& parent, TControl* current, bool forward, bool checkTabStop,
                          bool checkParent = false);

// Registers the form classes; the control classes must be registered first.
void RegisterFormsClasses(ClassRegistry& registry);

}  // namespace zov
