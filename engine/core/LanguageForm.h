// The "Select Setup Language" form: a modal window with a list of the languages the setup
// offers. The interpreter fills the list, preselects an entry and shows the form.
#pragma once

#include <windows.h>

#include <string>

#include "platform/classes/StringList.h"
#include "platform/win/WinHandles.h"

namespace zov {

// The drop-down list of the form. Items and ItemIndex are the caller's side: ShowModal puts
// them into the window and reads the selection back.
struct TLangCombo {
  TStringList Items;
  int ItemIndex = -1;  // -1: nothing selected
  HWND Handle = nullptr;
  // The selected entry; empty when nothing is selected.
  std::wstring Text() const;
};

class TSetLanguage {
 public:
  // Modal results of ShowModal.
  static constexpr int kModalOk = 1;
  static constexpr int kModalCancel = 2;

  // Creates the window, hidden. Owner may be null; it is disabled while the form is shown.
  explicit TSetLanguage(HWND owner = nullptr);
  ~TSetLanguage();
  TSetLanguage(const TSetLanguage&) = delete;
  TSetLanguage& operator=(const TSetLanguage&) = delete;

  // Shows the form centred on the screen and waits until it is closed: kModalOk by the OK
  // button or Enter, kModalCancel by the Cancel button, Esc, the close box or a quit message
  // (which is posted again). LangCombo.ItemIndex holds the selection afterwards.
  int ShowModal();

  HWND Handle() const { return window_.get(); }
  bool Image1Visible() const;  // XP and later
  bool Image2Visible() const;  // earlier Windows

  TLangCombo LangCombo;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  static LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void FormCreate();
  void FormShow();
  HWND CreateChild(const wchar_t* className, const wchar_t* text, DWORD style, int id, int left, int top,
                   int width, int height);
  int Scale(int pixels) const;

  HWND owner_ = nullptr;
  int dpi_ = 96;
  int modalResult_ = 0;
  // The font outlives the window that uses it.
  UniqueGdiObject font_;
  UniqueWindow window_;
  HWND label1_ = nullptr;
  HWND image1_ = nullptr;
  HWND image2_ = nullptr;
  HWND bitBtn1_ = nullptr;
  HWND bitBtn2_ = nullptr;
};

}  // namespace zov
