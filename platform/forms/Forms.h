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
  bool GlassEnabled = false, GlassSheet = false;
  int64_t GlassLeft = 0, GlassTop = 0, GlassRight = 0, GlassBottom = 0;
  std::wstring ActiveControl;

  // Makes the windows when needed and shows the form; Hide keeps them.
  void Show();
  void Hide();
  bool Showing() const;
  // A form's ModalResult is set by a button's ModalResult, and to mrCancel when the user
  // closes the window (which only hides it); the dialog engine loops on it.

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  void WindowBounds(DWORD style, DWORD exStyle, RECT& bounds) const override;
  void InitWindow(HWND wnd) override;
  void SaveWindowState(HWND wnd) override;
  bool WindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
};

// Registers the form classes; the control classes must be registered first.
void RegisterFormsClasses(ClassRegistry& registry);

}  // namespace zov
