/*
 * Keeps icons in the taskbar's notification area and shows balloons for them. Each TSxBaseTrayIcon
 * has a hidden window to which the shell reports; TrayIconWindowProc finds the object through the
 * window's user data, and HandleMessage and IconMessage turn the reports into the On... handlers.
 * In the other direction the setters store a value and send a fresh Record through Notify, which
 * lets OnFail ask for another try. A balloon is either the shell's or one drawn through the shared
 * BalloonManager. The service functions at the end manage two icons made on first use.
 */
#include "dialogs/service/TrayIcon.h"

#include <shlwapi.h>

#include <algorithm>
#include <memory>

#include "dialogs/service/ServiceForm.h"
#include "engine/core/SetupLog.h"
#include "platform/classes/Callbacks.h"
#include "platform/classes/SysUtils.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Menus.h"
#include "platform/win/SystemLibraries.h"

namespace zov {

namespace {

constexpr wchar_t kTrayWindowClass[] = L"ZovSxTrayIcon";
// Limits without the terminating null; the record's fields hold 128, 256 and 64 characters.
constexpr size_t kTipChars = 127, kInfoChars = 255, kTitleChars = 63;
constexpr UINT kBalloonShow = WM_USER + 2, kBalloonHide = WM_USER + 3, kBalloonTimeout = WM_USER + 4,
               kBalloonUserClick = WM_USER + 5;  // 1026 to 1029
constexpr DWORD kTaskbarShowWaitMs = 2000;

#ifndef _WIN64
static_assert(NOTIFYICONDATAW_V2_SIZE == 936 && sizeof(NOTIFYICONDATAW) == 956, "the shell's record sizes");
#endif

UINT TaskbarCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

int ShellMajorVersion() {
  static const int major = [] {
    using TDllGetVersion = HRESULT(CALLBACK*)(DLLVERSIONINFO*);
    auto get = BindProc<TDllGetVersion>(GetModuleHandleW(L"shell32.dll"), "DllGetVersion");
    DLLVERSIONINFO info{};
    info.cbSize = sizeof info;
    // Without a usable DllGetVersion the shell counts as version 4.
    if (!get || FAILED(get(&info))) return 4;
    return static_cast<int>(info.dwMajorVersion);
  }();
  return major;
}

bool SystemTooltipAnimation() {
  BOOL on = FALSE;
  SystemParametersInfoW(SPI_GETTOOLTIPANIMATION, 0, &on, 0);
  return on != FALSE;
}

void RegisterTrayWindowClass() {
  static const bool registered = RegisterWindowClass(kTrayWindowClass, TrayIconWindowProc);
  (void)registered;
}

void CopyLimited(wchar_t* target, size_t capacity, const std::wstring& text, size_t limit) {
  // Longer text is cut without notice, and capacity - 1 keeps room for the null: 300 characters
  // into a field of 256 leave 255.
  const size_t n = std::min({text.size(), limit, capacity - 1});
  std::copy_n(text.data(), n, target);
  target[n] = L'\0';
}

UINT ShiftState() {
  UINT shift = 0;
  if (GetKeyState(VK_SHIFT) < 0) shift |= MK_SHIFT;
  if (GetKeyState(VK_CONTROL) < 0) shift |= MK_CONTROL;
  if (GetKeyState(VK_MENU) < 0) shift |= kShiftAlt;
  return shift;
}

POINT Cursor() {
  POINT pt{};
  GetCursorPos(&pt);
  return pt;
}

// The taskbar's side of the screen and its window.
TTaskbarEdge TaskbarEdge(RECT& taskbar) {
  APPBARDATA bar{};
  bar.cbSize = sizeof bar;
  // On failure the caller's rectangle stays as it was and the bottom edge is assumed.
  if (!SHAppBarMessage(ABM_GETTASKBARPOS, &bar)) return TTaskbarEdge::Bottom;
  taskbar = bar.rc;
  switch (bar.uEdge) {
    case ABE_LEFT: return TTaskbarEdge::Left;
    case ABE_TOP: return TTaskbarEdge::Top;
    case ABE_RIGHT: return TTaskbarEdge::Right;
    default: return TTaskbarEdge::Bottom;
  }
}

// An auto-hiding taskbar that is hidden is brought out by moving the cursor to its edge; the
// wait for it ends after 2 s.
void BringOutHiddenTaskbar() {
  APPBARDATA bar{};
  bar.cbSize = sizeof bar;
  if (!(SHAppBarMessage(ABM_GETSTATE, &bar) & ABS_AUTOHIDE)) return;
  // A taskbar that is not on screen at all (no shell, or one without a taskbar) has nothing
  // to bring out.
  HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
  if (!taskbar || !IsWindowVisible(taskbar)) return;
  auto shown = [taskbar] {
    RECT r{}, screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, on{};
    if (!IsWindowVisible(taskbar) || !GetWindowRect(taskbar, &r) || !IntersectRect(&on, &r, &screen)) return false;
    // A hidden taskbar can leave a thin strip on screen, so it counts as shown only when more than
    // 4 pixels are visible both ways: on a screen 1080 high, a top at 1078 leaves 2 and is still
    // hidden. Only the primary screen is looked at.
    return on.right - on.left > 4 && on.bottom - on.top > 4;
  };
  if (shown()) return;
  RECT r{};
  GetWindowRect(taskbar, &r);
  RECT ignored{};
  const TTaskbarEdge edge = TaskbarEdge(ignored);
  POINT pt = Cursor();
  if (edge == TTaskbarEdge::Top || edge == TTaskbarEdge::Bottom)
    pt.y = r.top;
  else
    pt.x = r.left;
  // The cursor is not moved back afterwards.
  SetCursorPos(pt.x, pt.y);
  const DWORD start = GetTickCount();
  // The unsigned difference survives the tick counter's wrap: from 0xFFFFFF00 to 0x100 it gives
  // 512 ms.
  while (!shown() && GetTickCount() - start < kTaskbarShowWaitMs) {
    MSG msg;
    // The taskbar slides out while this thread keeps serving its messages, so other handlers may
    // run before BalloonAnchor returns.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(20);
  }
}

void LogTrayRefusal() {
  static bool logged = false;
  if (logged) return;
  logged = true;
  WriteSetupLogLine(L"Tray icon: the notification area refused a call");
}

}  // namespace

DWORD NotifyIconDataSize(int shellMajorVersion) {
  return shellMajorVersion > 4 ? static_cast<DWORD>(NOTIFYICONDATAW_V2_SIZE) : static_cast<DWORD>(sizeof(NOTIFYICONDATAW));
}

DWORD ShellInfoFlags(int kind) {
  switch (kind) {
    case sxbError: return NIIF_ERROR;
    case sxbInformation:
    case sxbApplication: return NIIF_INFO;
    case sxbWarning: return NIIF_WARNING;
    default: return NIIF_NONE;
  }
}

bool IsOsVersion490OrLater(const TWindowsVersion& v) { return v.Major > 4 || (v.Major == 4 && v.Minor >= 90); }

// The shell's balloon is passed over when the caller wants the own one, on version 4 other than
// 4.90, and when the text would be cut: 255 characters still go to the shell, 256 do not.
bool UsesOwnBalloon(bool useOwnInfo, const TWindowsVersion& version, size_t textLength) {
  return useOwnInfo || (version.Major == 4 && version.Minor != 90) || textLength > kInfoChars;
}

int BalloonKindOf(TBalloonIcon icon) {
  switch (icon) {
    case TBalloonIcon::Information: return sxbInformation;
    case TBalloonIcon::Warning: return sxbWarning;
    case TBalloonIcon::Error: return sxbError;
    default: return sxbNone;
  }
}

TSxBaseTrayIcon::TSxBaseTrayIcon(bool useOwnInfo)
    : UseOwnInfo(useOwnInfo),
      FadeEffect(SystemTooltipAnimation()),
      notify_([](DWORD message, NOTIFYICONDATAW& data) { return Shell_NotifyIconW(message, &data) != FALSE; }) {
  TaskbarCreatedMessage();
  RegisterTrayWindowClass();
  // A hidden top-level window: a message-only one would miss the shell's "TaskbarCreated".
  HWND wnd = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  if (!wnd) throw EOSError::LastError();
  window_.reset(wnd);
  // Messages sent during CreateWindowExW find no object yet and get default handling in
  // TrayIconWindowProc.
  SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TSxBaseTrayIcon::~TSxBaseTrayIcon() {
  // A balloon of this icon still on screen would report to it after it is gone.
  if (ownBalloon_ && BalloonManager().Current() == ownBalloon_) BalloonManager().Close(false);
  if (active_) {
    NOTIFYICONDATAW data = Record(0);
    // Goes past Notify on purpose of the teardown: OnFail is not called and no retry can hold up
    // the destructor.
    notify_(NIM_DELETE, data);
  }
  // Messages that still reach the window from here on must not find the dying object.
  if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

// Window handle and uID 0 together identify the icon to the shell, so every call has to use the
// same pair. Flags decide which of the filled fields the shell reads.
NOTIFYICONDATAW TSxBaseTrayIcon::Record(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = NotifyIconDataSize(ShellMajorVersion());
  data.hWnd = window_.get();
  data.uID = 0;
  data.uFlags = flags;
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = icon_;
  CopyLimited(data.szTip, std::size(data.szTip), tip_, kTipChars);
  return data;
}

bool TSxBaseTrayIcon::Notify(DWORD message, NOTIFYICONDATAW& data) {
  for (;;) {
    if (notify_(message, data)) return true;
    // Retry starts false in each round, so a refusal ends the loop unless OnFail asks again every
    // time.
    bool retry = false;
    if (OnFail) OnFail(retry);
    if (!retry) return false;
  }
}

bool TSxBaseTrayIcon::Modify(UINT flags) {
  // Nothing is lost while the icon is inactive: the stored values go out with the NIM_ADD of
  // SetActive.
  if (!active_) return true;
  NOTIFYICONDATAW data = Record(flags);
  return Notify(NIM_MODIFY, data);
}

bool TSxBaseTrayIcon::SetActive(bool active) {
  if (active == active_) return true;
  NOTIFYICONDATAW data = Record(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  // A refused add leaves active_ false, so a later call tries again.
  if (!Notify(active ? NIM_ADD : NIM_DELETE, data)) {
    // An icon the shell would not delete is gone all the same for us.
    if (!active) active_ = false;
    return false;
  }
  active_ = active;
  return true;
}

void TSxBaseTrayIcon::SetTip(const std::wstring& tip) {
  tip_ = tip;
  Modify(NIF_MESSAGE | NIF_ICON | NIF_TIP);
}

void TSxBaseTrayIcon::SetIcon(HICON icon) {
  // The handle is sent again with later records, also after a shell restart, so it must stay valid
  // as long as the icon is used.
  icon_ = icon;
  Modify(NIF_MESSAGE | NIF_ICON | NIF_TIP);
}

void TSxBaseTrayIcon::SetInfoTitle(const std::wstring& title) {
  if (title == infoTitle_) return;
  infoTitle_ = title;
  Modify(NIF_MESSAGE | NIF_ICON | NIF_TIP);
}

void TSxBaseTrayIcon::RemoveShellBalloon() {
  if (!active_) return;
  // NIF_INFO with an empty text makes the shell take its balloon down.
  NOTIFYICONDATAW data = Record(NIF_INFO);
  Notify(NIM_MODIFY, data);
}

// Looks for the icon's own rectangle first, then for the whole notification area; gives nothing
// for an inactive icon or when both fail. It may move the cursor and serve messages while a hidden
// taskbar comes out.
std::optional<TBalloonAnchor> TSxBaseTrayIcon::BalloonAnchor() const {
  if (!active_) return std::nullopt;
  BringOutHiddenTaskbar();
  TBalloonAnchor anchor;
  RECT taskbar{};
  anchor.Edge = TaskbarEdge(taskbar);
  // The icon's own button, where the shell tells it (Windows 7 and later).
  using TGetRect = HRESULT(WINAPI*)(const NOTIFYICONIDENTIFIER*, RECT*);
  // Looked up at run time because the function is absent before Windows 7, where a direct import
  // would keep the program from loading.
  static const TGetRect getRect = BindProc<TGetRect>(GetModuleHandleW(L"shell32.dll"), "Shell_NotifyIconGetRect");
  if (getRect) {
    NOTIFYICONIDENTIFIER id{};
    id.cbSize = sizeof id;
    id.hWnd = window_.get();
    id.uID = 0;
    if (SUCCEEDED(getRect(&id, &anchor.Rect))) return anchor;
  }
  // Windows XP and later: the notification area itself.
  const TWindowsVersion v = SystemFacts().WindowsVersion();
  if (v.Major > 5 || (v.Major == 5 && v.Minor >= 1)) {
    HWND tray = FindWindowExW(FindWindowW(L"Shell_TrayWnd", nullptr), nullptr, L"TrayNotifyWnd", nullptr);
    if (tray && GetWindowRect(tray, &anchor.Rect)) return anchor;
  }
  return std::nullopt;
}

void TSxBaseTrayIcon::ShowOwnBalloon() {
  RemoveShellBalloon();
  TBalloonRequest request;
  request.Title = infoTitle_;
  request.Text = InfoText;
  request.Kind = InfoFlags;
  request.Fade = FadeEffect;
  request.Alpha = 255;
  // Whole seconds, rounded down: 10500 ms become 10, and anything under 1000 becomes 0.
  request.TimeoutSeconds = InfoTimeout / 1000;
  request.Anchor = BalloonAnchor();
  // The handlers are looked up when the event comes, so they may be set or changed after the
  // balloon is shown. The captured this is why the destructor closes a balloon that is still
  // current.
  request.OnShow = [this] { if (OnBalloonShow) OnBalloonShow(); };
  request.OnHide = [this] { if (OnBalloonHide) OnBalloonHide(); };
  request.OnTimeout = [this] { if (OnBalloonTimeout) OnBalloonTimeout(); };
  request.OnUserClick = [this] { if (OnBalloonUserClick) OnBalloonUserClick(); };
  ownBalloon_ = BalloonManager().Show(std::move(request));
  if (!ownBalloon_) throw EOSError::LastError();
}

bool TSxBaseTrayIcon::ShowShellBalloon() {
  // The manager is shared, so this also closes a balloon that another icon opened.
  BalloonManager().Close(false);
  NOTIFYICONDATAW data = Record(NIF_INFO);
  CopyLimited(data.szInfo, std::size(data.szInfo), InfoText, kInfoChars);
  CopyLimited(data.szInfoTitle, std::size(data.szInfoTitle), infoTitle_, kTitleChars);
  // A negative timeout would turn into a huge unsigned number; -1 would be 4294967295.
  data.uTimeout = static_cast<UINT>(std::max(InfoTimeout, 0));
  data.dwInfoFlags = ShellInfoFlags(InfoFlags);
  return Notify(NIM_MODIFY, data);
}

// Failure shows in two ways: the own balloon throws, the shell's returns false.
bool TSxBaseTrayIcon::ShowInfoBalloon() {
  if (UsesOwnBalloon(UseOwnInfo, SystemFacts().WindowsVersion(), InfoText.size())) {
    ShowOwnBalloon();
    return true;
  }
  return ShowShellBalloon();
}

void TSxBaseTrayIcon::IconMessage(UINT message) {
  switch (message) {
    case WM_MOUSEMOVE:
      if (OnMouseMove) OnMouseMove(ShiftState(), Cursor());
      break;
    case WM_LBUTTONDOWN:
      leftDown_ = true;
      if (OnMouseDown) OnMouseDown(TTrayMouseButton::Left, ShiftState(), Cursor());
      break;
    case WM_LBUTTONUP:
      if (OnMouseUp) OnMouseUp(TTrayMouseButton::Left, ShiftState(), Cursor());
      // A release counts as a click only after a press seen on this icon. The flag is cleared
      // before the handler runs.
      if (std::exchange(leftDown_, false) && OnClick) OnClick();
      break;
    case WM_RBUTTONDOWN:
      rightDown_ = true;
      if (OnMouseDown) OnMouseDown(TTrayMouseButton::Right, ShiftState(), Cursor());
      break;
    case WM_RBUTTONUP:
      if (OnMouseUp) OnMouseUp(TTrayMouseButton::Right, ShiftState(), Cursor());
      if (std::exchange(rightDown_, false) && PopupMenu) {
        const POINT at = Cursor();
        // Without a foreground owner the popup menu would stay open when the user clicks
        // elsewhere.
        SetForegroundWindow(window_.get());
        PopupMenu->Popup(at.x, at.y);
      }
      break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
      // Clearing the flags keeps the release after a double click from counting as another click:
      // press, release (OnClick), double click (OnDblClick), release (nothing).
      leftDown_ = rightDown_ = false;
      if (PopupMenu)
        for (TMenuItem* item : PopupMenu->Items())
          if (item->Default && item->Visible && item->Enabled) {
            item->Click();
            break;
          }
      // Runs in addition to the menu's default item, not instead of it.
      if (OnDblClick) OnDblClick();
      break;
    case kBalloonShow:
      if (OnBalloonShow) OnBalloonShow();
      break;
    case kBalloonHide:
      if (OnBalloonHide) OnBalloonHide();
      break;
    case kBalloonTimeout:
      if (OnBalloonTimeout) OnBalloonTimeout();
      break;
    case kBalloonUserClick:
      if (OnBalloonUserClick) OnBalloonUserClick();
      break;
    default: break;
  }
}

LRESULT TSxBaseTrayIcon::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kTrayCallbackMessage) {
    IconMessage(static_cast<UINT>(LOWORD(lp)));
    return 0;
  }
  if (msg == TaskbarCreatedMessage() && active_) {
    // A new shell has an empty notification area: the icon goes in again.
    NOTIFYICONDATAW data = Record(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    Notify(NIM_ADD, data);
    return 0;
  }
  return DefWindowProcW(window_.get(), msg, wp, lp);
}

LRESULT CALLBACK TrayIconWindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  auto* icon = reinterpret_cast<TSxBaseTrayIcon*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  if (!icon) return DefWindowProcW(wnd, msg, wp, lp);
  // An exception must not unwind into the system code that called the window procedure, and
  // noexcept would end the process, so the handlers run under GuardCallback.
  return GuardCallback(MessageCallbackErrors(), LRESULT{0}, [&] { return icon->HandleMessage(msg, wp, lp); });
}

// ---- The service form's icons -------------------------------------------------------------

namespace {

struct TServiceTrayIcons {
  std::unique_ptr<TSxTrayIcon> tray, trayEx;
};

TServiceTrayIcons& ServiceIcons() {
  static TServiceTrayIcons icons;
  return icons;
}

void RefusalIsLogged(TSxTrayIcon& icon) {
  // Leaves the retry flag alone, so Notify gives up after the first refusal.
  icon.OnFail = [](bool&) { LogTrayRefusal(); };
}

}  // namespace

TSxTrayIcon& ServiceTray() {
  std::unique_ptr<TSxTrayIcon>& tray = ServiceIcons().tray;
  if (!tray) {
    tray = std::make_unique<TSxTrayIcon>();
    tray->SetIcon(ApplicationIcon(GetSystemMetrics(SM_CXSMICON) > 0 ? GetSystemMetrics(SM_CXSMICON) : 16));
    tray->OnClick = [] { TImageListPool::RestoreFromTray(); };
    // A double click calls RestoreFromTray twice, since the first release has already raised
    // OnClick.
    tray->OnDblClick = [] { TImageListPool::RestoreFromTray(); };
    RefusalIsLogged(*tray);
  }
  return *tray;
}

// This icon gets neither picture nor click handlers, and ShowServiceBalloon does not activate it,
// so its own balloon is shown without an anchor.
TSxTrayIcon& ServiceTrayEx() {
  std::unique_ptr<TSxTrayIcon>& trayEx = ServiceIcons().trayEx;
  if (!trayEx) {
    trayEx = std::make_unique<TSxTrayIcon>();
    RefusalIsLogged(*trayEx);
  }
  return *trayEx;
}

void ShowServiceTrayIcon(bool visible, const std::wstring& hint) {
  if (!visible) {
    // Hiding does not create an icon that was never shown.
    if (ServiceIcons().tray) ServiceIcons().tray->SetActive(false);
    return;
  }
  TSxTrayIcon& tray = ServiceTray();
  // Set before activation, so that a new icon arrives with its hint.
  tray.SetTip(hint);
  if (!tray.SetActive(true)) throw Exception(L"The notification area refused the tray icon");
}

bool ServiceTrayIconVisible() { return ServiceIcons().tray && ServiceIcons().tray->Active(); }

void ShowServiceBalloon(const std::wstring& title, const std::wstring& text, TBalloonIcon icon, int milliseconds) {
  const bool shellHasBalloons = IsOsVersion490OrLater(SystemFacts().WindowsVersion());
  // A shell balloon needs the tray icon to be in the notification area already: it is sent as a
  // change to that icon, which the shell refuses for one it does not know, and the call below then
  // throws.
  TSxTrayIcon& icons = shellHasBalloons ? ServiceTray() : ServiceTrayEx();
  icons.InfoText = text;
  icons.SetInfoTitle(title);
  icons.InfoTimeout = milliseconds;
  icons.InfoFlags = BalloonKindOf(icon);
  if (!icons.ShowInfoBalloon()) throw Exception(L"The notification area refused the balloon");
}

void FreeServiceTrayIcons() {
  // The balloons go first because their callbacks point into the icons freed next.
  BalloonManager().Free();
  ServiceIcons().tray.reset();
  ServiceIcons().trayEx.reset();
}

}  // namespace zov
