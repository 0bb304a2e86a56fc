// The application object: the main thread's message handling in the class library's manner,
// the hidden application window that the workers wake, the keyboard routing of the forms
// and the tracking of their focus.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "platform/win/WinHandles.h"

namespace zov {

class TControl;
class TForm;

class TApplication {
 public:
  // Made on the main thread by the first call of Application().
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // The hidden application window: the workers' wake-ups (WM_NULL) reach it and run the
  // main thread's queued calls.
  HWND Handle() const { return window_.get(); }
  // Handles one posted message (keys routed first). When none waits: runs the queued calls,
  // or else waits until a message arrives or a call is queued, serving sent messages and
  // the queued calls meanwhile. There is no modal loop: a caller loops on its own result.
  void HandleMessage();
  // Handles every message that waits, then returns.
  void ProcessMessages();
  // Set once one of the two above took a WM_QUIT (which they consume).
  bool Terminated() const { return terminated_; }
  // Posts the WM_QUIT that ends the loops.
  void Terminate();

  // Sees every posted message of the main thread before the keyboard routing of the forms
  // (the application events' OnMessage); a handler that sets Handled ends the message there.
  std::function<void(MSG& msg, bool& handled)> OnMessage;

 private:
  void TakeQuit();
  UniqueWindow window_;
  bool terminated_ = false;
};

TApplication& Application();

// The keyboard routing of the forms, offered every posted message before dispatch (the
// message filter of the main thread's pump), after the application's OnMessage. For a key of a form's window, in this order:
// the form's key preview (KeyPreview: OnKeyDown, OnKeyUp, OnKeyPress of the form) and the
// focused control's own events, any of which may swallow the key (TForm::Key := 0); then,
// unless the focused window wants the key (WM_GETDLGCODE), the dialog keys: Tab and
// Shift+Tab through the form's Tab order, arrows among the controls of one parent, Enter to
// the focused or the default button, Esc to the cancel button; then mnemonics (Alt+letter,
// or the letter alone when the focused window takes no characters) of buttons, check boxes,
// radio buttons and labels with a FocusControl. True when the message was handled.
bool RouteFormMessage(MSG& msg);

// Clicks a control as the keyboard does: a push button notifies its parent, a check box or
// radio button takes the focus and toggles, any other control runs Click.
void ClickControl(TForm& form, TControl& control);

}  // namespace zov
