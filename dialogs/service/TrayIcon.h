// The engine's notification-area icon with balloon messages, and the service form's two
// instances of it: `Tray`, the icon the wizard hides to and the balloons of later Windows go
// through the shell, and `TrayEx`, never active, whose balloons are windows of our own on
// Windows versions whose shell has none (95, 98 and NT 4; not ME).
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>

#include "dialogs/service/BalloonWindow.h"
#include "dialogs/service/DialogPeriphery.h"
#include "platform/forms/SystemFacts.h"
#include "platform/win/WinHandles.h"

namespace zov {

class TPopupMenu;

// The callback message of the icon's notifications.
inline constexpr UINT kTrayCallbackMessage = 0xB05A;

// The size of the notify-icon record the shell takes: its version 2 size when the shell
// library's major version is above 4, else the whole record.
DWORD NotifyIconDataSize(int shellMajorVersion);
// The shell's info flag for a balloon kind: 3 error, 1 information, 0 none, 2 warning.
DWORD ShellInfoFlags(int kind);
// An own balloon window is used with UseOwnInfo, on Windows 4.x other than 4.90, or for a
// text longer than the shell takes (255 characters).
bool UsesOwnBalloon(bool useOwnInfo, const TWindowsVersion& version, size_t textLength);
// Windows 4.90 (ME) or later: the shell has balloons.
bool IsOsVersion490OrLater(const TWindowsVersion& version);
// The balloon kind of the dialog engine's balloon icon: 1 information, 3 warning, 0 error, 2 none.
int BalloonKindOf(TBalloonIcon icon);

// The shell's notify-icon call (tests put a recorder in place).
using TNotifyIconCall = std::function<bool(DWORD message, NOTIFYICONDATAW& data)>;

enum class TTrayMouseButton { Left, Right, Middle };
// Shift state of a mouse event: MK_SHIFT, MK_CONTROL and 0x20 for Alt.
inline constexpr UINT kShiftAlt = 0x20;

class TSxBaseTrayIcon {
 public:
  explicit TSxBaseTrayIcon(bool useOwnInfo = true);
  virtual ~TSxBaseTrayIcon();
  TSxBaseTrayIcon(const TSxBaseTrayIcon&) = delete;
  TSxBaseTrayIcon& operator=(const TSxBaseTrayIcon&) = delete;

  bool Active() const { return active_; }
  // Adds the icon to the notification area / deletes it; false when the shell refused.
  bool SetActive(bool active);
  const std::wstring& Tip() const { return tip_; }
  void SetTip(const std::wstring& tip);
  HICON Icon() const { return icon_; }
  void SetIcon(HICON icon);  // not owned
  const std::wstring& InfoTitle() const { return infoTitle_; }
  void SetInfoTitle(const std::wstring& title);  // modifies the icon only when it changed

  std::wstring InfoText;
  int InfoTimeout = 10000;  // milliseconds
  bool UseOwnInfo;
  int InfoFlags = sxbNone;
  bool FadeEffect;
  TPopupMenu* PopupMenu = nullptr;

  std::function<void()> OnBalloonShow, OnBalloonHide, OnBalloonTimeout, OnBalloonUserClick;
  std::function<void(bool& doRetry)> OnFail;
  std::function<void()> OnClick, OnDblClick;
  std::function<void(UINT shift, POINT cursor)> OnMouseMove;
  std::function<void(TTrayMouseButton button, UINT shift, POINT cursor)> OnMouseDown, OnMouseUp;

  // Shows a balloon with InfoText, InfoTitle and InfoFlags: a shell balloon, or the own
  // window where UsesOwnBalloon says so. False when the shell refused its balloon.
  bool ShowInfoBalloon();
  // The own balloon's anchor: the icon's place in the notification area, when the icon is
  // active and the place can be found.
  std::optional<TBalloonAnchor> BalloonAnchor() const;

  HWND MessageWindow() const { return window_.get(); }
  void SetNotifyIconCall(TNotifyIconCall call) { notify_ = std::move(call); }
  // Handles a notification of the icon (the callback message's lParam), as the window does.
  void IconMessage(UINT message);

 private:
  friend LRESULT CALLBACK TrayIconWindowProc(HWND, UINT, WPARAM, LPARAM) noexcept;
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
  NOTIFYICONDATAW Record(UINT flags) const;
  bool Notify(DWORD message, NOTIFYICONDATAW& data);
  bool Modify(UINT flags);
  void RemoveShellBalloon();
  void ShowOwnBalloon();
  bool ShowShellBalloon();

  bool active_ = false;
  std::wstring tip_, infoTitle_;
  HICON icon_ = nullptr;
  UniqueWindow window_;
  TNotifyIconCall notify_;
  bool leftDown_ = false, rightDown_ = false;
  TSxBalloonForm* ownBalloon_ = nullptr;  // the last own balloon, whose events reach this icon
};

class TSxTrayIcon : public TSxBaseTrayIcon {
 public:
  TSxTrayIcon() : TSxBaseTrayIcon(false) {}
};

LRESULT CALLBACK TrayIconWindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;

// The service form's icons, made on first use and freed with the service form.
TSxTrayIcon& ServiceTray();
TSxTrayIcon& ServiceTrayEx();
// "System Tray" and "MessageBalloon": the wizard's tray icon shown with a hint or removed (a
// refused add raises, so that the wizard is never hidden without a way back), whether it is
// shown, and a balloon through the shell or, before Windows ME, as a window of our own (a
// refused shell balloon raises).
void ShowServiceTrayIcon(bool visible, const std::wstring& hint);
bool ServiceTrayIconVisible();
void ShowServiceBalloon(const std::wstring& title, const std::wstring& text, TBalloonIcon icon, int milliseconds);
void FreeServiceTrayIcons();

}  // namespace zov
