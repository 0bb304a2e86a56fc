// The balloon the tray icon draws as a window of its own, where the shell has no balloons
// (Windows 95, 98, NT 4) or cannot take the balloon (a text past 255 characters): a borderless
// topmost tool window with the kind's icon, a bold title, the text and a close button, at the
// bottom right of the work area or, with an anchor, with a stem pointing at it. One balloon
// is shown at a time: the manager closes the shown one before it makes the next.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/win/WinHandles.h"

namespace zov {

// InfoFlags of the tray icon: the balloon's kind.
enum TSxBalloonKind : int { sxbError = 0, sxbInformation = 1, sxbNone = 2, sxbWarning = 3, sxbApplication = 4 };

// Where the taskbar lies: the side the stem of an anchored balloon comes from.
enum class TTaskbarEdge { Left, Top, Right, Bottom };

struct TBalloonAnchor {
  RECT Rect{};                          // screen rectangle the stem points at (its centre)
  TTaskbarEdge Edge = TTaskbarEdge::Bottom;
  bool InsideNotificationArea = true;  // a balloon pointing elsewhere fades in larger steps
};

struct TBalloonRequest {
  std::wstring Title, Text;
  int Kind = sxbNone;
  bool Fade = false;
  BYTE Alpha = 255;
  int TimeoutSeconds = 10;
  std::optional<TBalloonAnchor> Anchor;
  // Notifications; each may be empty.
  std::function<void()> OnShow, OnHide, OnTimeout, OnUserClick;
};

// Layout of a balloon, in client pixels of the window (the stem not counted).
struct TBalloonLayout {
  bool HasIcon = false;
  POINT IconAt{10, 10};
  RECT Title{}, Text{}, Button{};
  int Width = 0, Height = 0;
};

// Where the body and the stem go on the screen.
struct TBalloonPlacement {
  RECT Window{};     // the window, stem included
  RECT Body{};       // the rounded body, in window coordinates
  POINT Stem[3]{};   // the stem's triangle, in window coordinates (all zero without anchor)
  bool HasStem = false;
};

// The body's placement: without an anchor at the bottom right corner of WorkArea; with one, a
// stem 20 wide and 21 high from the side facing the taskbar to the anchor's centre, the body
// kept on Screen.
TBalloonPlacement PlaceBalloon(int width, int height, const std::optional<TBalloonAnchor>& anchor,
                               const RECT& workArea, const RECT& screen);

// Fade steps: opacity rises by Step every StepMs up to 255 (in: 5 ms, out: 3 ms).
inline constexpr int kFadeInStepMs = 5;
inline constexpr int kFadeOutStepMs = 3;
inline int FadeStep(bool anchorOutsideNotificationArea) { return anchorOutsideNotificationArea ? 13 : 10; }

LRESULT CALLBACK BalloonWindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;

class TSxBalloonForm {
 public:
  explicit TSxBalloonForm(TBalloonRequest request);
  ~TSxBalloonForm();
  TSxBalloonForm(const TSxBalloonForm&) = delete;
  TSxBalloonForm& operator=(const TSxBalloonForm&) = delete;

  // Makes and shows the window (fading in when asked); false when Windows refused it.
  bool Show();
  // Closes the window, fading out first when Fade; raises OnHide once.
  void Close(bool fade);
  HWND Handle() const { return window_.get(); }
  bool Showing() const { return window_ && IsWindowVisible(window_.get()); }
  const TBalloonLayout& Layout() const { return layout_; }
  const TBalloonPlacement& Placement() const { return placement_; }
  // The auto-hide timer's interval (the time-out's whole seconds) and the opacity now.
  UINT AutoHideMilliseconds() const;
  BYTE Opacity() const { return opacity_; }
  // The close button's state: 0 normal, 1 mouse over, 2 pressed.
  int ButtonState() const { return buttonState_; }

  static constexpr UINT_PTR kAutoHideTimer = 1, kFadeInTimer = 2, kFadeOutTimer = 3, kAnchorTimer = 4;

 private:
  friend LRESULT CALLBACK BalloonWindowProc(HWND, UINT, WPARAM, LPARAM) noexcept;
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
  void Paint(HDC dc);
  void Finish();
  void SetOpacity(int alpha);

  TBalloonRequest request_;
  TBalloonLayout layout_;
  TBalloonPlacement placement_;
  UniqueWindow window_;
  UniqueGdiObject titleFont_, textFont_;
  HICON icon_ = nullptr;  // shared, owned by the manager's cache or the system
  BYTE opacity_ = 0;
  int buttonState_ = 0;
  bool fadedIn_ = false, finished_ = false, tracking_ = false, pressedOnButton_ = false;
  HWND anchorWindow_ = nullptr;
  RECT anchorWindowRect_{};
};

// The process's one balloon manager: the balloon on screen and the kinds' icons.
class TSxBalloonManager {
 public:
  // Closes the balloon on screen (without fading) and shows a new one; the balloon shown, or
  // null when Windows refused the window.
  TSxBalloonForm* Show(TBalloonRequest request);
  // Closes the balloon on screen, when there is one.
  void Close(bool fade);
  TSxBalloonForm* Current() const { return current_.get(); }
  // The 16 x 16 icon of a kind; null for sxbNone.
  HICON KindIcon(int kind);
  void Free();

 private:
  CriticalSection lock_;
  std::unique_ptr<TSxBalloonForm> current_;
  HICON icons_[5]{};
  bool iconsOwned_[5]{};
  bool iconsLoaded_[5]{};
};

TSxBalloonManager& BalloonManager();
// The balloon's layout of a title and a text with the fonts of the balloon (pure: for tests).
TBalloonLayout LayoutBalloon(HDC dc, HFONT titleFont, HFONT textFont, const std::wstring& title,
                             const std::wstring& text, bool hasIcon);

// The application's own icon (its first icon resource), else the system's application icon.
HICON ApplicationIcon(int size);

}  // namespace zov
