/*
 * Measures, places, paints and runs a balloon in a layered popup window that does not take the
 * activation. The manager closes the balloon on screen and asks a new form to show itself: the
 * form measures its texts, derives the window and stem from that size, cuts the window to that
 * shape and starts its timers. From then on the window procedure passes messages to the form,
 * where timers and mouse clicks lead to a close. A close either destroys the window at once or
 * lets a timer lower the opacity to zero first; both ways end in the same final step, which raises
 * OnHide.
 */
#include "dialogs/service/BalloonWindow.h"

#include <windowsx.h>

#include <algorithm>
#include <utility>

#include "platform/classes/Callbacks.h"
#include "platform/classes/SysUtils.h"
#include "platform/forms/Controls.h"
#include "platform/forms/SystemFacts.h"
#include "platform/win/SystemLibraries.h"

namespace zov {

namespace {

constexpr wchar_t kBalloonClass[] = L"ZovSxBalloon";
constexpr wchar_t kBalloonFont[] = L"Tahoma";
constexpr int kFontHeight = -11;
constexpr int kIconSize = 16;
constexpr int kButtonSize = 16;
// The width runs along the body's side and the height away from it, so with a taskbar at the left
// or right the height is a horizontal distance.
constexpr int kStemWidth = 20, kStemHeight = 21;
constexpr int kAnchorGap = 2;        // the stem's tip stops this short of the anchor's centre
constexpr int kMaxTextWidth = 320;   // a long text wraps at this width
constexpr int kCornerRadius = 12;
constexpr UINT kAnchorCheckMs = 250;

// Needs both active themes and Windows major version 6 or later; otherwise Paint fills the balloon
// with the plain tooltip colour.
bool AeroStyle() {
  const ISystemFacts& facts = SystemFacts();
  return facts.ThemesActive() && facts.WindowsVersion().Major >= 6;
}

// A text of nothing but blanks becomes empty, which layout and painting treat as absent.
std::wstring Trimmed(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return std::wstring();
  const size_t last = text.find_last_not_of(L" \t\r\n");
  return text.substr(first, last - first + 1);
}

HFONT BalloonFont(bool bold) {
  TFont font;
  font.Name = kBalloonFont;
  font.Height = kFontHeight;
  font.Style = bold ? 1 : 0;
  return MakeFont(font);
}

// The static initializer runs once per process, so the drop shadow setting is read at the first
// balloon and kept for later ones.
void RegisterBalloonClass() {
  static const bool registered = [] {
    BOOL shadow = FALSE;
    SystemParametersInfoW(SPI_GETDROPSHADOW, 0, &shadow, 0);
    return RegisterWindowClass(kBalloonClass, BalloonWindowProc, shadow ? CS_DROPSHADOW : 0,
                               LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
  }();
  (void)registered;
}

// The close button as the shell draws a caption's close box, in its three states.
void DrawCloseButton(HDC dc, const RECT& r, int state) {
  if (state > 0) {
    RECT frame = r;
    DrawEdge(dc, &frame, state == 2 ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT | BF_ADJUST);
  }
  UniqueGdiObject pen(CreatePen(PS_SOLID, 2, state > 0 ? RGB(192, 0, 0) : GetSysColor(COLOR_INFOTEXT)));
  HGDIOBJ old = SelectObject(dc, pen.get());
  const int inset = 4, shift = state == 2 ? 1 : 0;
  MoveToEx(dc, r.left + inset + shift, r.top + inset + shift, nullptr);
  LineTo(dc, r.right - inset + shift, r.bottom - inset + shift);
  // LineTo leaves out its end point, hence the shift by one. In a 16 pixel button at 0 the first
  // stroke covers columns 4 to 11, and this one runs from 11 down to 4.
  MoveToEx(dc, r.right - inset + shift - 1, r.top + inset + shift, nullptr);
  LineTo(dc, r.left + inset + shift - 1, r.bottom - inset + shift);
  // The pen has to be out of the DC before its holder deletes it at the end of the function.
  SelectObject(dc, old);
}

// A 16 x 16 icon resource of a system DLL; null when it has none.
HICON SmallIconOf(HMODULE module, int id) {
  if (!module) return nullptr;
  // Loaded without LR_SHARED, so the caller owns the icon and must destroy it.
  return static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, kIconSize, kIconSize, 0));
}

// Returning FALSE stops the enumeration at the first name, which reaches the caller through param.
BOOL CALLBACK FirstIconName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
  *reinterpret_cast<LPWSTR*>(param) = name;
  return FALSE;
}

}  // namespace

// Both ways of loading use LR_SHARED, so callers must not destroy the result.
HICON ApplicationIcon(int size) {
  HMODULE self = GetModuleHandleW(nullptr);
  LPWSTR name = nullptr;
  EnumResourceNamesW(self, RT_GROUP_ICON, FirstIconName, reinterpret_cast<LONG_PTR>(&name));
  if (name) {
    // Only an integer id stays valid after the enumeration.
    if (IS_INTRESOURCE(name))
      if (HICON icon = static_cast<HICON>(LoadImageW(self, name, IMAGE_ICON, size, size, LR_SHARED))) return icon;
  }
  return static_cast<HICON>(
      LoadImageW(nullptr, MAKEINTRESOURCEW(32512 /* IDI_APPLICATION */), IMAGE_ICON, size, size, LR_SHARED));
}

// Coordinates count from the body's corner. With an icon, a title of 100 x 13 and a text of 200 x
// 26, the title is {30, 11, 130, 24}, the text {10, 30, 210, 56}, the size 220 x 66 and the button
// {198, 6, 214, 22}.
TBalloonLayout LayoutBalloon(HDC dc, HFONT titleFont, HFONT textFont, const std::wstring& title,
                             const std::wstring& text, bool hasIcon) {
  TBalloonLayout l;
  l.HasIcon = hasIcon;
  const int titleLeft = hasIcon ? 30 : 10, titleTop = 11;
  HGDIOBJ old = SelectObject(dc, titleFont);
  RECT t{0, 0, 0, 0};
  if (!title.empty()) DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &t, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  l.Title = {titleLeft, titleTop, titleLeft + (t.right - t.left), titleTop + (t.bottom - t.top)};
  SelectObject(dc, textFont);
  // Only the width matters on input: DT_CALCRECT sets the height and narrows the rectangle when
  // the lines are shorter than the limit.
  RECT x{0, 0, kMaxTextWidth, 0};
  if (!text.empty())
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &x, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  else
    x = {0, 0, 0, 0};
  SelectObject(dc, old);
  // The text starts below whichever reaches lower: a title ending at 24 asks for 30, and the icon
  // asks for 10 + 16 + 4 = 30 as well.
  const int below = std::max<int>(title.empty() ? titleTop : l.Title.bottom + 6, hasIcon ? 10 + kIconSize + 4 : 0);
  l.Text = {10, below, 10 + (x.right - x.left), below + (x.bottom - x.top)};
  // The 11 is the button's margin of 6 plus a gap of 5, the same gap at which Paint cuts the
  // title, so a measured title fits without an ellipsis.
  l.Width = std::max<int>(l.Text.right + 10, l.Title.right + kButtonSize + 11);
  int bottom = std::max<int>(l.Title.bottom, hasIcon ? 10 + kIconSize : 0);
  if (!text.empty()) bottom = std::max<int>(bottom, l.Text.bottom);
  l.Height = bottom + 10;
  l.Button = {l.Width - 6 - kButtonSize, 6, l.Width - 6, 6 + kButtonSize};
  return l;
}

TBalloonPlacement PlaceBalloon(int width, int height, const std::optional<TBalloonAnchor>& anchor,
                               const RECT& workArea, const RECT& screen) {
  TBalloonPlacement p;
  if (!anchor) {
    p.Window = {workArea.right - width, workArea.bottom - height, workArea.right, workArea.bottom};
    p.Body = {0, 0, width, height};
    return p;
  }
  p.HasStem = true;
  const POINT centre{(anchor->Rect.left + anchor->Rect.right) / 2, (anchor->Rect.top + anchor->Rect.bottom) / 2};
  const bool vertical = anchor->Edge == TTaskbarEdge::Top || anchor->Edge == TTaskbarEdge::Bottom;
  const int w = vertical ? width : width + kStemHeight;
  const int h = vertical ? height + kStemHeight : height;
  int left = 0, top = 0;
  if (vertical) {
    // Before clamping, the body's right edge lies 30 pixels right of the anchor's centre. Centre
    // 1000 and width 220 give left 810; on a screen 1024 wide that becomes 804. The inner max
    // keeps the upper bound from falling below the lower one when the balloon is wider than the
    // screen.
    left = std::clamp<int>(centre.x - width + 3 * kStemWidth / 2, screen.left, std::max<int>(screen.left, screen.right - w));
    // With the centre at 750 and a body 66 high, h is 87 and top is 661, so the window ends at
    // 748, two pixels short of the centre.
    top = anchor->Edge == TTaskbarEdge::Bottom ? centre.y - kAnchorGap - h : centre.y + kAnchorGap;
    top = std::clamp<int>(top, screen.top, std::max<int>(screen.top, screen.bottom - h));
  } else {
    top = std::clamp<int>(centre.y - height + 3 * kStemWidth / 2, screen.top, std::max<int>(screen.top, screen.bottom - h));
    left = anchor->Edge == TTaskbarEdge::Right ? centre.x - kAnchorGap - w : centre.x + kAnchorGap;
    left = std::clamp<int>(left, screen.left, std::max<int>(screen.left, screen.right - w));
  }
  p.Window = {left, top, left + w, top + h};
  // The stem's base stays on the body, its tip at the anchor (in window coordinates).
  if (vertical) {
    // The tip follows the anchor but stays clear of the rounded corners. In the example above it
    // is 1000 - 804 = 196.
    const int tipX = std::clamp<int>(centre.x - left, kCornerRadius, width - kCornerRadius);
    // The base extends to the right of the tip while it fits, else to the left: 196 + 20 passes
    // 208, so it spans 176 to 196.
    const int baseX = tipX + kStemWidth <= width - kCornerRadius ? tipX : tipX - kStemWidth;
    if (anchor->Edge == TTaskbarEdge::Bottom) {
      p.Body = {0, 0, width, height};
      p.Stem[0] = {tipX, h};
      // The base lies one pixel inside the body, so the two regions join without a gap.
      p.Stem[1] = {baseX, height - 1};
      p.Stem[2] = {baseX + kStemWidth, height - 1};
    } else {
      p.Body = {0, kStemHeight, width, h};
      p.Stem[0] = {tipX, 0};
      p.Stem[1] = {baseX, kStemHeight + 1};
      p.Stem[2] = {baseX + kStemWidth, kStemHeight + 1};
    }
  } else {
    const int tipY = std::clamp<int>(centre.y - top, kCornerRadius, height - kCornerRadius);
    const int baseY = tipY + kStemWidth <= height - kCornerRadius ? tipY : tipY - kStemWidth;
    // The stem takes the window's last 21 columns here; for a left taskbar it takes the first 21
    // and the body moves right.
    if (anchor->Edge == TTaskbarEdge::Right) {
      p.Body = {0, 0, width, height};
      p.Stem[0] = {w, tipY};
      p.Stem[1] = {width - 1, baseY};
      p.Stem[2] = {width - 1, baseY + kStemWidth};
    } else {
      p.Body = {kStemHeight, 0, w, height};
      p.Stem[0] = {0, tipY};
      p.Stem[1] = {kStemHeight + 1, baseY};
      p.Stem[2] = {kStemHeight + 1, baseY + kStemWidth};
    }
  }
  return p;
}

TSxBalloonForm::TSxBalloonForm(TBalloonRequest request) : request_(std::move(request)) {
  request_.Title = Trimmed(request_.Title);
  request_.Text = Trimmed(request_.Text);
}

// Clearing the user data first sends messages from the window's destruction to the default
// procedure instead of to a form being destroyed. OnHide is not raised from here; that needs a
// Close beforehand.
TSxBalloonForm::~TSxBalloonForm() {
  if (window_) {
    KillTimer(window_.get(), kAutoHideTimer);
    KillTimer(window_.get(), kFadeInTimer);
    KillTimer(window_.get(), kFadeOutTimer);
    KillTimer(window_.get(), kAnchorTimer);
    SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  }
}

// A negative time-out counts as 0, which SetTimer raises to its own minimum, so such a balloon
// closes almost at once.
UINT TSxBalloonForm::AutoHideMilliseconds() const {
  return static_cast<UINT>(std::max(request_.TimeoutSeconds, 0)) * 1000u;
}

// The order is fixed: the icon and fonts decide the layout, the layout's size decides the
// placement, and the placement gives the window's rectangle and shape.
bool TSxBalloonForm::Show() {
  RegisterBalloonClass();
  icon_ = BalloonManager().KindIcon(request_.Kind);
  titleFont_.reset(BalloonFont(true));
  textFont_.reset(BalloonFont(false));
  HDC screenDc = GetDC(nullptr);
  layout_ = LayoutBalloon(screenDc, static_cast<HFONT>(titleFont_.get()), static_cast<HFONT>(textFont_.get()),
                          request_.Title, request_.Text, icon_ != nullptr);
  ReleaseDC(nullptr, screenDc);

  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // These metrics describe the primary monitor, so an anchored balloon is kept on that one.
  const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  placement_ = PlaceBalloon(layout_.Width, layout_.Height, request_.Anchor, work, screen);
  // Contents sit in the body.
  OffsetRect(&layout_.Title, placement_.Body.left, placement_.Body.top);
  // The body starts at 0, 0 unless the stem is at the top or left, where everything moves by 21
  // pixels to stay inside it.
  OffsetRect(&layout_.Text, placement_.Body.left, placement_.Body.top);
  OffsetRect(&layout_.Button, placement_.Body.left, placement_.Body.top);
  layout_.IconAt.x += placement_.Body.left;
  layout_.IconAt.y += placement_.Body.top;

  const RECT& w = placement_.Window;
  HWND wnd = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_LAYERED, kBalloonClass,
                             request_.Title.c_str(), WS_POPUP, w.left, w.top, w.right - w.left, w.bottom - w.top,
                             nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!wnd) return false;
  window_.reset(wnd);
  // Messages sent during creation came before this pointer was set and got default handling; from
  // here on they reach HandleMessage.
  SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

  const RECT& b = placement_.Body;
  HRGN region = CreateRoundRectRgn(b.left, b.top, b.right + 1, b.bottom + 1, kCornerRadius, kCornerRadius);
  if (placement_.HasStem) {
    HRGN stem = CreatePolygonRgn(placement_.Stem, 3, WINDING);
    // The union copies the stem's shape, so the stem region can be deleted right after.
    CombineRgn(region, region, stem, RGN_OR);
    DeleteObject(stem);
  }
  SetWindowRgn(wnd, region, FALSE);  // the window owns the region from here

  if (request_.Anchor) {
    const RECT& a = request_.Anchor->Rect;
    // Looked up before the balloon is visible, since the balloon itself could cover this point
    // afterwards.
    anchorWindow_ = WindowFromPoint({(a.left + a.right) / 2, (a.top + a.bottom) / 2});
    if (anchorWindow_) GetWindowRect(anchorWindow_, &anchorWindowRect_);
    SetTimer(wnd, kAnchorTimer, kAnchorCheckMs, nullptr);
  }

  // Also remembered for the time-out, which fades the balloon out just when it was faded in.
  fadedIn_ = request_.Fade;
  // A layered window needs its opacity set before it appears; starting at 0 also avoids a flash
  // before the fade.
  SetOpacity(fadedIn_ ? 0 : request_.Alpha);
  ShowWindow(wnd, SW_SHOWNOACTIVATE);
  UpdateWindow(wnd);
  if (fadedIn_) SetTimer(wnd, kFadeInTimer, kFadeInStepMs, nullptr);
  SetTimer(wnd, kAutoHideTimer, AutoHideMilliseconds(), nullptr);
  // Runs before the manager stores the form, so Current() does not return this balloon yet.
  if (request_.OnShow) request_.OnShow();
  return true;
}

// Clamping lets the fade overshoot: in steps of 10 from 255 the opacity reaches 5, and the next
// step gives -5, stored as 0.
void TSxBalloonForm::SetOpacity(int alpha) {
  opacity_ = static_cast<BYTE>(std::clamp(alpha, 0, 255));
  if (window_) SetLayeredWindowAttributes(window_.get(), 0, opacity_, LWA_ALPHA);
}

// Stopping the other timers keeps a time-out or an anchor check from interrupting the fade-out. A
// call without fading during that fade still ends the balloon at once.
void TSxBalloonForm::Close(bool fade) {
  if (finished_ || !window_) return;
  KillTimer(window_.get(), kAutoHideTimer);
  KillTimer(window_.get(), kFadeInTimer);
  KillTimer(window_.get(), kAnchorTimer);
  if (fade) {
    SetTimer(window_.get(), kFadeOutTimer, kFadeOutStepMs, nullptr);
    return;
  }
  Finish();
}

// The window goes; OnHide is raised once. The object stays with the manager until the next
// balloon or the end, so that a close from the window's own messages is safe.
void TSxBalloonForm::Finish() {
  if (finished_) return;
  // Set before the window goes and before OnHide, so a callback that closes the balloon again
  // finds nothing left to do.
  finished_ = true;
  if (window_) {
    HWND wnd = window_.release();
    SetWindowLongPtrW(wnd, GWLP_USERDATA, 0);
    DestroyWindow(wnd);
  }
  if (request_.OnHide) request_.OnHide();
}

void TSxBalloonForm::Paint(HDC dc) {
  RECT client{};
  GetClientRect(window_.get(), &client);
  const COLORREF text = GetSysColor(COLOR_INFOTEXT);
  if (AeroStyle()) {
    // Vertical gradient from white to a light grey-blue, as balloons of that style are.
    const int h = std::max<int>(1, client.bottom - client.top);
    for (int y = 0; y < h; ++y) {
      // Integer steps from white downwards: in a window 66 high, the last row has k = 251 and the
      // colour (229, 230, 241).
      const int k = y * 255 / h;
      const COLORREF c = RGB(255 - k * 27 / 255, 255 - k * 26 / 255, 255 - k * 15 / 255);
      UniqueGdiObject brush(CreateSolidBrush(c));
      RECT line{client.left, client.top + y, client.right, client.top + y + 1};
      FillRect(dc, &line, static_cast<HBRUSH>(brush.get()));
    }
  } else {
    FillRect(dc, &client, GetSysColorBrush(COLOR_INFOBK));
  }
  // The outline of the body and stem.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  // GetWindowRgn copies into an existing region, which is why an empty one is made first. The
  // outline therefore follows the stem as well as the body.
  if (GetWindowRgn(window_.get(), region) != ERROR) {
    UniqueGdiObject frame(CreateSolidBrush(RGB(118, 118, 118)));
    FrameRgn(dc, region, static_cast<HBRUSH>(frame.get()), 1, 1);
  }
  DeleteObject(region);

  if (icon_) DrawIconEx(dc, layout_.IconAt.x, layout_.IconAt.y, icon_, kIconSize, kIconSize, 0, nullptr, DI_NORMAL);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, text);
  HGDIOBJ old = SelectObject(dc, titleFont_.get());
  RECT title = layout_.Title;
  title.right = layout_.Button.left - 5;
  DrawTextW(dc, request_.Title.c_str(), static_cast<int>(request_.Title.size()), &title,
            DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  SelectObject(dc, textFont_.get());
  if (!request_.Text.empty()) {
    RECT body = layout_.Text;
    DrawTextW(dc, request_.Text.c_str(), static_cast<int>(request_.Text.size()), &body, DT_WORDBREAK | DT_NOPREFIX);
  }
  SelectObject(dc, old);
  DrawCloseButton(dc, layout_.Button, buttonState_);
}

LRESULT TSxBalloonForm::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  HWND wnd = window_.get();
  switch (msg) {
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    // Claims the background as erased, because Paint fills the whole client area itself; erasing
    // first would flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(wnd, &ps);
      Paint(dc);
      EndPaint(wnd, &ps);
      return 0;
    }
    case WM_TIMER:
      switch (wp) {
        case kFadeInTimer:
          if (opacity_ >= request_.Alpha) {
            KillTimer(wnd, kFadeInTimer);
          } else {
            const bool outside = request_.Anchor && !request_.Anchor->InsideNotificationArea;
            // The minimum stops at the requested opacity: 250 plus 10 becomes 255 for an Alpha of
            // 255, and the following tick stops the timer.
            SetOpacity(std::min<int>(opacity_ + FadeStep(outside), request_.Alpha));
          }
          return 0;
        case kFadeOutTimer: {
          const bool outside = request_.Anchor && !request_.Anchor->InsideNotificationArea;
          // The window goes one tick after the opacity has reached 0.
          if (opacity_ == 0) {
            KillTimer(wnd, kFadeOutTimer);
            Finish();
          } else {
            SetOpacity(opacity_ - FadeStep(outside));
          }
          return 0;
        }
        case kAutoHideTimer:
          // Stopped before the callback, so a callback that runs a message loop cannot get a
          // second time-out.
          KillTimer(wnd, kAutoHideTimer);
          if (request_.OnTimeout) request_.OnTimeout();
          Close(fadedIn_);
          return 0;
        case kAnchorTimer: {
          // The window under the anchor moved, hid or went: the stem would point at nothing.
          if (!anchorWindow_) return 0;
          RECT now{};
          const RECT& a = request_.Anchor->Rect;
          const HWND under = WindowFromPoint({(a.left + a.right) / 2, (a.top + a.bottom) / 2});
          // The balloon itself may cover the point, so finding its own window there does not count
          // as a change.
          if (!IsWindow(anchorWindow_) || !IsWindowVisible(anchorWindow_) || !GetWindowRect(anchorWindow_, &now) ||
              !EqualRect(&now, &anchorWindowRect_) || (under != anchorWindow_ && under != wnd))
            Close(false);
          return 0;
        }
        default: break;
      }
      break;
    case WM_MOUSEMOVE: {
      const POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      const bool over = PtInRect(&layout_.Button, pt) != FALSE;
      // State 2 needs a press that began on the button and is still held; dragging in from
      // elsewhere shows the mouse-over state.
      const int state = over ? ((wp & MK_LBUTTON) && pressedOnButton_ ? 2 : 1) : 0;
      if (!tracking_) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, wnd, 0};
        // A leave notification is delivered once per request, so WM_MOUSELEAVE clears the flag and
        // the next move asks again.
        tracking_ = TrackMouseEvent(&track) != FALSE;
      }
      if (state != buttonState_) {
        buttonState_ = state;
        InvalidateRect(wnd, &layout_.Button, FALSE);
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      tracking_ = false;
      if (buttonState_ != 0) {
        buttonState_ = 0;
        InvalidateRect(wnd, &layout_.Button, FALSE);
      }
      return 0;
    case WM_LBUTTONDOWN: {
      const POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      pressedOnButton_ = PtInRect(&layout_.Button, pt) != FALSE;
      if (pressedOnButton_) {
        buttonState_ = 2;
        InvalidateRect(wnd, &layout_.Button, FALSE);
      }
      // With the capture, the release arrives here even when the mouse has left the window, so the
      // press state gets cleared.
      SetCapture(wnd);
      return 0;
    }
    case WM_LBUTTONUP: {
      if (GetCapture() == wnd) ReleaseCapture();
      const POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      const bool onButton = PtInRect(&layout_.Button, pt) != FALSE;
      const bool wasOnButton = std::exchange(pressedOnButton_, false);
      RECT client{};
      GetClientRect(wnd, &client);
      // A press on the button that is released elsewhere does nothing. A press elsewhere on the
      // balloon, released inside the client area, counts as a user click and closes it, even if
      // released over the button.
      if (wasOnButton) {
        if (onButton) Close(false);
      } else if (PtInRect(&client, pt)) {
        if (request_.OnUserClick) request_.OnUserClick();
        Close(false);
      }
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

LRESULT CALLBACK BalloonWindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  auto* form = reinterpret_cast<TSxBalloonForm*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  // Default handling covers messages that arrive before the form is attached and after Finish has
  // detached it.
  if (!form || form->window_.get() != wnd) return DefWindowProcW(wnd, msg, wp, lp);
  return GuardCallback(MessageCallbackErrors(), LRESULT{0}, [&] { return form->HandleMessage(msg, wp, lp); });
}

// The old balloon's OnHide runs before the new form is made. The manager keeps ownership of the
// returned form, and the pointer ends with the next Show or Free. After a failure there is no
// current balloon.
TSxBalloonForm* TSxBalloonManager::Show(TBalloonRequest request) {
  CriticalSectionLock lock(lock_);
  if (current_) current_->Close(false);
  current_.reset();
  auto form = std::make_unique<TSxBalloonForm>(std::move(request));
  if (!form->Show()) return nullptr;
  current_ = std::move(form);
  return current_.get();
}

// A closed form stays stored, so Current() may return one whose window is gone; Showing() tells
// the difference.
void TSxBalloonManager::Close(bool fade) {
  CriticalSectionLock lock(lock_);
  if (current_) current_->Close(fade);
}

HICON TSxBalloonManager::KindIcon(int kind) {
  if (kind < 0 || kind > 4 || kind == sxbNone) return nullptr;
  if (iconsLoaded_[kind]) return icons_[kind];
  // Set before loading, so a failed attempt is remembered as null and not repeated until Free.
  iconsLoaded_[kind] = true;
  if (kind == sxbApplication) {
    icons_[kind] = ApplicationIcon(kIconSize);  // shared: not destroyed
    return icons_[kind];
  }
  // user32's icons 103 error, 104 information, 101 warning; where user32 has no small icon
  // 104, comctl32's 20480, 20481 and 20482 stand in.
  const int index = kind == sxbError ? 0 : kind == sxbInformation ? 1 : 2;
  static const int kUser32[] = {103, 104, 101};
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  HICON icon = nullptr;
  // The probe for icon 104 decides the source for all three kinds, so their icons come from one
  // set; a warning has index 2 and uses 101 or 20482.
  if (HICON probe = SmallIconOf(user32, 104)) {
    DestroyIcon(probe);
    icon = SmallIconOf(user32, kUser32[index]);
  } else {
    icon = SmallIconOf(LoadSystemLibrary(L"comctl32.dll"), 20480 + index);
  }
  if (icon) {
    // Marks the icon for destruction in Free; the shared ones are left unmarked.
    iconsOwned_[kind] = true;
  } else {
    // A system with neither: the standard icons, shared, drawn at 16 x 16.
    static const int kStandard[] = {32513 /* IDI_HAND */, 32516 /* IDI_ASTERISK */, 32515 /* IDI_EXCLAMATION */};
    icon = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(kStandard[index]), IMAGE_ICON, 0, 0, LR_SHARED));
  }
  icons_[kind] = icon;
  return icon;
}

// The balloon goes before the icons because it draws with a borrowed handle. With the flags reset,
// a later KindIcon loads again.
void TSxBalloonManager::Free() {
  CriticalSectionLock lock(lock_);
  if (current_) current_->Close(false);
  current_.reset();
  for (int i = 0; i < 5; ++i) {
    if (iconsOwned_[i] && icons_[i]) DestroyIcon(icons_[i]);
    icons_[i] = nullptr;
    iconsOwned_[i] = iconsLoaded_[i] = false;
  }
}

TSxBalloonManager& BalloonManager() {
  static TSxBalloonManager manager;
  return manager;
}

}  // namespace zov
