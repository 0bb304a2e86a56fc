/*
 * Animates a page change by drawing mixed pictures of both pages in the old page's window.
 * RunTransition captures both client areas, then Prepare hides the old form's controls and puts
 * FramePainterProc in place of its window procedure. Play computes a frame for the eased progress,
 * forces a repaint and handles messages until the time is up, after which Restore undoes what
 * Prepare did. The window procedure reaches its data through the global runningWork, so one run at
 * a time is possible and the pointer must be cleared before the run's data goes. Pictures are
 * 32-bit, top row first, with premultiplied alpha.
 */
#include "dialogs/display/DialogTransitions.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/forms/Application.h"
#include "platform/forms/Forms.h"
#include "platform/forms/SystemFacts.h"
#include "platform/win/SystemLibraries.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

constexpr DWORD kTransitionsForceDisabled = 3;  // DWMWA_TRANSITIONS_FORCEDISABLED
constexpr int kNonClientAttribute = 1;          // WTA_NONCLIENT
constexpr DWORD kNoCaptionTextAndIcon = 3;      // WTNCA_NODRAWCAPTION | WTNCA_NODRAWICON

// Passed to the theme library as raw memory with its size, so the order and width of the two
// fields are fixed.
struct TWindowThemeOptions {
  DWORD Flags;
  DWORD Mask;
};
static_assert(sizeof(TWindowThemeOptions) == 8);

using TDwmSetWindowAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
using TSetWindowThemeAttribute = HRESULT(WINAPI*)(HWND, int, PVOID, DWORD);

TDwmSetWindowAttribute DwmSetAttribute() {
  // Looked up once, at the first call. The result is null when the function cannot be found, so
  // callers test it before use.
  static const TDwmSetWindowAttribute bound =
      BindProc<TDwmSetWindowAttribute>(LoadSystemLibrary(L"dwmapi.dll"), "DwmSetWindowAttribute");
  return bound;
}

TSetWindowThemeAttribute SetThemeAttribute() {
  static const TSetWindowThemeAttribute bound =
      BindProc<TSetWindowThemeAttribute>(LoadSystemLibrary(L"uxtheme.dll"), "SetWindowThemeAttribute");
  return bound;
}

// Asked whenever the window manager is there: without composition it has nothing to switch and
// says so, and the display's windows settle the same way either way.
void SetTransitionsDisabled(HWND window, BOOL disabled) {
  const TDwmSetWindowAttribute set = DwmSetAttribute();
  if (!set || !window) return;
  set(window, kTransitionsForceDisabled, &disabled, sizeof(disabled));
}

// Milliseconds from an arbitrary start, useful only as differences. The frequency is divided
// first, which avoids multiplying a large counter by 1000: at 10,000,000 ticks a second the
// divisor is 10,000, and 25,000,000 ticks make 2500.
int64_t NowMilliseconds() {
  LARGE_INTEGER frequency{}, counter{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  if (frequency.QuadPart <= 0) return static_cast<int64_t>(GetTickCount64());
  return counter.QuadPart / (frequency.QuadPart / 1000 > 0 ? frequency.QuadPart / 1000 : 1);
}

// Draws Image at (Dx, Dy) over Frame with the constant alpha Opacity (premultiplied source-over).
void DrawOver(Bitmap32& frame, const Bitmap32& image, int dx, int dy, int opacity) {
  if (image.Empty() || frame.Empty() || opacity <= 0) return;
  // The part common to image and frame. An image 300 wide at dx -100 in a frame of 300 gives x
  // from 0 to 199 and reads its columns 100 to 299.
  const int x0 = std::max(0, dx), y0 = std::max(0, dy);
  const int x1 = std::min(frame.Width, dx + image.Width), y1 = std::min(frame.Height, dy + image.Height);
  for (int y = y0; y < y1; ++y) {
    const uint32_t* src = image.Pixels.data() + static_cast<size_t>(y - dy) * static_cast<size_t>(image.Width);
    uint32_t* dst = frame.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(frame.Width);
    for (int x = x0; x < x1; ++x) {
      const uint32_t s = src[x - dx];
      // An opaque pixel at full opacity replaces what lies below, so the slides skip the blending
      // for such pixels.
      if (opacity >= 255 && (s >> 24) == 255) {
        dst[x] = s;
        continue;
      }
      uint32_t out = 0;
      // Adding 127 before dividing by 255 rounds to the nearest value. An opaque source at opacity
      // 128 gets alpha 128; its colour value 200 becomes 100, and 100 below it keeps 50, which
      // makes 150.
      const uint32_t sa = ((s >> 24) * static_cast<uint32_t>(opacity) + 127) / 255;
      for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t sc = (((s >> shift) & 0xFF) * static_cast<uint32_t>(opacity) + 127) / 255;
        const uint32_t dc = (dst[x] >> shift) & 0xFF;
        // The rounded parts can add up to more than 255; without the limit the excess would carry
        // into the next channel.
        out |= std::min<uint32_t>(255, sc + (dc * (255 - sa) + 127) / 255) << shift;
      }
      dst[x] = out;
    }
  }
}

void FillOpaque(Bitmap32& frame, RECT r, COLORREF colour) {
  // A COLORREF has red in its low byte, the picture has blue there. RGB(10, 20, 30), stored as
  // 0x001E140A, becomes 0xFF0A141E.
  const uint32_t pixel = 0xFF000000u | (static_cast<uint32_t>(GetRValue(colour)) << 16) |
                         (static_cast<uint32_t>(GetGValue(colour)) << 8) | GetBValue(colour);
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, frame.Width);
  r.bottom = std::min<LONG>(r.bottom, frame.Height);
  // After clamping, a rectangle outside the frame can have its right edge left of its left edge;
  // the count is then held at 0.
  for (LONG y = r.top; y < r.bottom; ++y)
    std::fill_n(frame.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(frame.Width) + r.left,
                std::max<LONG>(0, r.right - r.left), pixel);
}

// The glass margins of a form: painted in the caption colour on every frame while composition
// is off but visual styles are on, as the form itself paints them then.
struct TFrameGlass {
  bool Fill = false;
  bool Sheet = false;
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  COLORREF Colour = 0;
};

// Gives an unfilled result, which FillGlass and KeyOutGlass both ignore, unless glass is on,
// Windows is version 6 or later, composition is off and themes are active.
TFrameGlass FrameGlassOf(const TForm& form) {
  TFrameGlass glass;
  const ISystemFacts& facts = SystemFacts();
  if (!form.GlassEnabled || facts.WindowsVersion().Major < 6 || facts.CompositionEnabled() || !facts.ThemesActive())
    return glass;
  glass.Fill = true;
  // One negative margin is enough to make the whole client area glass.
  glass.Sheet = form.GlassSheet || form.GlassLeft < 0 || form.GlassTop < 0 || form.GlassRight < 0 ||
                form.GlassBottom < 0;
  glass.Left = static_cast<int>(std::clamp<int64_t>(form.GlassLeft, 0, 0xFFFF));
  glass.Top = static_cast<int>(std::clamp<int64_t>(form.GlassTop, 0, 0xFFFF));
  glass.Right = static_cast<int>(std::clamp<int64_t>(form.GlassRight, 0, 0xFFFF));
  glass.Bottom = static_cast<int>(std::clamp<int64_t>(form.GlassBottom, 0, 0xFFFF));
  glass.Colour = GetSysColor(COLOR_GRADIENTACTIVECAPTION);
  return glass;
}

void FillGlass(Bitmap32& frame, const TFrameGlass& glass) {
  if (!glass.Fill) return;
  const LONG w = frame.Width, h = frame.Height;
  if (glass.Sheet) {
    FillOpaque(frame, {0, 0, w, h}, glass.Colour);
    return;
  }
  // The bands reach one pixel past the margin: a Top of 30 fills rows 0 to 30, while InGlass
  // counts rows 0 to 29.
  if (glass.Left > 0) FillOpaque(frame, {0, 0, glass.Left + 1, h}, glass.Colour);
  if (glass.Top > 0) FillOpaque(frame, {0, 0, w, glass.Top + 1}, glass.Colour);
  if (glass.Right > 0) FillOpaque(frame, {w - glass.Right - 1, 0, w, h}, glass.Colour);
  if (glass.Bottom > 0) FillOpaque(frame, {0, h - glass.Bottom - 1, w, h}, glass.Colour);
}

// Whether a pixel lies in the glass margins.
bool InGlass(const TFrameGlass& glass, int x, int y, int width, int height) {
  if (glass.Sheet) return true;
  return x < glass.Left || y < glass.Top || x >= width - glass.Right || y >= height - glass.Bottom;
}

// What the form itself paints in its glass margins (its colour, or the caption colour of its
// glass fall-back, active or not) is left out of its picture, so that the frames show the active
// caption colour there and only the controls on the glass over it.
void KeyOutGlass(Bitmap32& image, const TFrameGlass& glass, COLORREF background) {
  if (!glass.Fill) return;
  const auto opaque = [](COLORREF c) {
    return 0xFF000000u | (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
           GetBValue(c);
  };
  // Matching is exact on all 32 bits, so it relies on CaptureClient having set every alpha byte to
  // 255.
  const uint32_t keys[] = {opaque(background), opaque(GetSysColor(COLOR_GRADIENTACTIVECAPTION)),
                           opaque(GetSysColor(COLOR_GRADIENTINACTIVECAPTION))};
  for (int y = 0; y < image.Height; ++y)
    for (int x = 0; x < image.Width; ++x) {
      uint32_t& pixel = image.Pixels[static_cast<size_t>(y) * static_cast<size_t>(image.Width) + static_cast<size_t>(x)];
      // A pixel of a control on the glass that has one of these colours is dropped as well, and
      // the frame's glass colour shows there.
      if (std::find(std::begin(keys), std::end(keys), pixel) != std::end(keys) &&
          InGlass(glass, x, y, image.Width, image.Height))
        pixel = 0;
    }
}

void DrawFrame(Bitmap32& frame, const Bitmap32& oldImage, const Bitmap32& newImage, float x, TTransitionMode mode,
               const TFrameGlass& glass) {
  // The frame is reused, so the last picture has to go before the next one is blended in.
  std::fill(frame.Pixels.begin(), frame.Pixels.end(), 0u);
  FillGlass(frame, glass);
  switch (mode) {
    case TTransitionMode::Fade:
      // At x = 0.25 the old picture is drawn with 191 and the new one with 64. Where there is no
      // glass fill, x = 0.5 draws both with 128 and leaves an alpha of 192; Paint's background
      // fill supplies the rest.
      DrawOver(frame, oldImage, 0, 0, static_cast<int>(std::lround((1.0f - x) * 255.0f)));
      DrawOver(frame, newImage, 0, 0, static_cast<int>(std::lround(x * 255.0f)));
      break;
    case TTransitionMode::SlideForward: {
      // With a width of 300 and x = 0.25, d is -75: the old page starts at -75 and the new one at
      // 225, so their edges touch.
      const int d = -static_cast<int>(std::lround(static_cast<float>(frame.Width) * x));
      DrawOver(frame, oldImage, d, 0, 255);
      DrawOver(frame, newImage, d + oldImage.Width, 0, 255);
      break;
    }
    case TTransitionMode::SlideBack: {
      // The mirror image: with the same numbers the old page starts at 75 and the new one at -225.
      const int d = static_cast<int>(std::lround(static_cast<float>(frame.Width) * x));
      DrawOver(frame, oldImage, d, 0, 255);
      DrawOver(frame, newImage, d - oldImage.Width, 0, 255);
      break;
    }
  }
}

// A 32-bit top-down DIB section selected into a memory DC.
class TDibCanvas {
 public:
  TDibCanvas(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // The negative height puts the top row first in memory, which is the order Bitmap32 uses.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_.reset(CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0));
    if (dc_ && bitmap_) old_ = SelectObject(dc_, bitmap_.get());
    width_ = width;
    height_ = height;
  }
  ~TDibCanvas() {
    // The bitmap has to leave the DC before it is deleted. This body runs before the bitmap_
    // member is destroyed, so the order holds.
    if (dc_ && old_) SelectObject(dc_, old_);
    if (dc_) DeleteDC(dc_);
  }
  TDibCanvas(const TDibCanvas&) = delete;
  TDibCanvas& operator=(const TDibCanvas&) = delete;
  bool Valid() const { return dc_ && bitmap_ && bits_; }
  HDC Dc() const { return dc_; }
  uint32_t* Bits() const { return static_cast<uint32_t*>(bits_); }

 private:
  HDC dc_ = nullptr;
  UniqueGdiObject bitmap_;
  HGDIOBJ old_ = nullptr;
  void* bits_ = nullptr;
  int width_ = 0, height_ = 0;
};

// Each visible child window printed over its parent's picture, bottom of the z-order first, so
// that a control that does not print its own children still shows them.
void PrintChildren(HWND parent, HDC dc, POINT parentOrigin, int depth) {
  // Bounds the recursion for very deeply nested windows.
  if (depth > 32) return;
  std::vector<HWND> children;
  // GetWindow walks from the top of the z-order down, hence the reversed walk below: windows on
  // top are printed last and cover the others.
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    HWND child = *it;
    // The window's own style bit is tested, because IsWindowVisible would also answer no for a
    // child whose parent is hidden.
    if (!(GetWindowLongPtrW(child, GWL_STYLE) & WS_VISIBLE)) continue;
    RECT r{};
    GetWindowRect(child, &r);
    POINT topLeft{r.left, r.top};
    ScreenToClient(parent, &topLeft);
    const POINT origin{parentOrigin.x + topLeft.x, parentOrigin.y + topLeft.y};
    // The origin and clip set below belong to this child alone and must not carry over to its next
    // sibling.
    const SavedDc saved(dc);
    // Printing starts at 0, 0 of the child, so the origin does the placing: a child at 10, 20 in a
    // parent drawn from 5, 5 lands at 15, 25.
    SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
    IntersectClipRect(dc, 0, 0, r.right - r.left, r.bottom - r.top);
    PrintWindow(child, dc, 0);
    // The child's own children are placed from its client area, which starts after its border.
    POINT clientOrigin{0, 0};
    ClientToScreen(child, &clientOrigin);
    // With a border of 2 pixels, that child's own children are counted from 17, 27.
    const POINT inner{origin.x + (clientOrigin.x - r.left), origin.y + (clientOrigin.y - r.top)};
    PrintChildren(child, dc, inner, depth + 1);
  }
}

// The one animation that runs (a change does not start inside another).
struct TTransitionWork;
TTransitionWork* runningWork = nullptr;

// Everything one run needs. It lives on the stack of RunTransition and is read by the window
// procedure through runningWork. Control and Window are borrowed, and the window may be destroyed
// while frames play, so it is tested with IsWindow before later use.
struct TTransitionWork {
  TForm* Control = nullptr;
  HWND Window = nullptr;
  Bitmap32 OldImage, NewImage, Frame;
  RECT Area{};
  bool WholeArea = true;
  COLORREF Background = 0;
  WNDPROC SavedProc = nullptr;
  bool SavedDoubleBuffered = false;
  // Holds just the controls Prepare hid, so that those already invisible stay so after Restore.
  std::vector<TControl*> HiddenControls;

  void Paint(HDC dc) const {
    // The frame is put together off screen and copied in one step, so no half-drawn state appears
    // in the window.
    TDibCanvas canvas(Frame.Width, Frame.Height);
    if (!canvas.Valid()) return;
    const RECT all{0, 0, Frame.Width, Frame.Height};
    UniqueGdiObject brush(CreateSolidBrush(Background));
    FillRect(canvas.Dc(), &all, static_cast<HBRUSH>(brush.get()));
    if (WholeArea) {
      DrawBitmap32(canvas.Dc(), Frame, all);
    } else {
      // Outside Area the old picture stands still. Inside it the background is laid down again
      // first, or the old picture would show through the transparent parts of the frame.
      DrawBitmap32(canvas.Dc(), OldImage, {0, 0, OldImage.Width, OldImage.Height});
      const SavedDc saved(canvas.Dc());
      IntersectClipRect(canvas.Dc(), Area.left, Area.top, Area.right, Area.bottom);
      FillRect(canvas.Dc(), &Area, static_cast<HBRUSH>(brush.get()));
      DrawBitmap32(canvas.Dc(), Frame, all);
    }
    GdiFlush();
    BitBlt(dc, 0, 0, Frame.Width, Frame.Height, canvas.Dc(), 0, 0, SRCCOPY);
  }
};

// The old dialog's window while its frames play: the frame painter in place of its own
// painting.
LRESULT CALLBACK FramePainterProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  TTransitionWork* work = runningWork;
  if (!work || work->Window != wnd) return DefWindowProcW(wnd, msg, wp, lp);
  switch (msg) {
    // Answering 1 says the background is done, which keeps Windows from erasing it between frames.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(wnd, &ps);
      work->Paint(dc);
      EndPaint(wnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      work->Paint(reinterpret_cast<HDC>(wp));
      return 0;
    // The form keeps handling everything but its painting, such as being moved or closed.
    default: return CallWindowProcW(work->SavedProc, wnd, msg, wp, lp);
  }
}

bool IsInputMessage(UINT msg) {
  return (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) || (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) ||
         (msg >= WM_NCMOUSEMOVE && msg <= WM_NCXBUTTONDBLCLK) || msg == WM_NCMOUSEHOVER || msg == WM_NCMOUSELEAVE;
}

void Prepare(TTransitionWork& work) {
  TForm& control = *work.Control;
  work.SavedDoubleBuffered = control.DoubleBuffered;
  control.DoubleBuffered = true;
  for (TControl* c : control.Controls()) {
    if (!c->Visible) continue;
    work.HiddenControls.push_back(c);
    c->Visible = false;
    if (c->HandleAllocated()) ShowWindow(c->Handle(), SW_HIDE);
  }
  // Set before the procedure is swapped, because FramePainterProc passes everything to
  // DefWindowProcW while the pointer is null.
  runningWork = &work;
  work.SavedProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(work.Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FramePainterProc)));
}

void Restore(TTransitionWork& work) {
  // A handler run between two frames may have destroyed the window, so it is tested first.
  if (IsWindow(work.Window) && work.SavedProc)
    SetWindowLongPtrW(work.Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(work.SavedProc));
  runningWork = nullptr;
  TForm& control = *work.Control;
  control.DoubleBuffered = work.SavedDoubleBuffered;
  for (TControl* c : work.HiddenControls) {
    c->Visible = true;
    // Shown without activation, so that putting the old page's controls back does not take the
    // focus from another window.
    if (c->HandleAllocated()) ShowWindow(c->Handle(), SW_SHOWNA);
  }
  if (IsWindow(work.Window)) InvalidateRect(work.Window, nullptr, TRUE);
}

void Repaint(HWND window) { RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW); }

// Handles what waits between two frames; input for the old dialog, which shows only a picture
// now, goes nowhere. False once the application was told to end.
bool HandleMessagesBetweenFrames(HWND oldWindow) {
  TApplication& application = Application();
  // The lambda refers to this local by reference, so OnMessage has to be put back on every way
  // out, exceptions included, or it would refer to a dead variable.
  std::function<void(MSG&, bool&)> chained = application.OnMessage;
  application.OnMessage = [&chained, oldWindow](MSG& msg, bool& handled) {
    // Messages posted to the thread have no window and pass through, as does input for other
    // windows.
    if (IsInputMessage(msg.message) && msg.hwnd && (msg.hwnd == oldWindow || IsChild(oldWindow, msg.hwnd))) {
      handled = true;
      return;
    }
    if (chained) chained(msg, handled);
  };
  try {
    application.ProcessMessages();
  } catch (...) {
    application.OnMessage = std::move(chained);
    throw;
  }
  application.OnMessage = std::move(chained);
  return !application.Terminated();
}

void Play(TTransitionWork& work, int milliseconds, int easing, TTransitionMode mode, const TFrameGlass& glass) {
  const auto frameFor = [&](float p) {
    DrawFrame(work.Frame, work.OldImage, work.NewImage, Ease(p, easing), mode, glass);
    Repaint(work.Window);
    if (auto& observer = TransitionFrameObserver()) observer(work.Window, p);
  };
  // Drawn before the clock starts, so the first frame's own cost does not shorten the animation.
  frameFor(0.0f);
  const int64_t t0 = NowMilliseconds();
  // Starting one millisecond in means a duration of 0 or less skips the loop, so the division by
  // milliseconds below never sees zero.
  int64_t t = t0 + 1;
  while (t <= t0 + milliseconds) {
    // Progress follows the clock and not a frame count: 75 ms into a run of 300 gives 0.25, and a
    // slow machine shows fewer frames in the same time.
    const float p = std::min(1.0f, static_cast<float>(t - t0) / static_cast<float>(milliseconds));
    frameFor(p);
    if (!HandleMessagesBetweenFrames(work.Window) || !IsWindow(work.Window)) break;
    // Sleeps for at most a millisecond, less when a message arrives, in place of spinning.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    t = NowMilliseconds();
  }
}

}  // namespace

float Ease(float x, int easing) {
  if (easing != 3) return std::clamp(x, 0.0f, 1.0f);
  const float p0 = 0.0f, p1 = 0.0f, p2 = 1.0f, p3 = 1.0f;
  const float tension = 1.3f, bias = 0.0f;
  // With these points both slopes come out as -0.15, so the curve dips slightly below 0 after the
  // start and rises above 1 before the end. At x = 0.04 the value is about -0.0006, which is cut
  // to 0; at x = 0.5 it is 0.5.
  const float d1 = (1 - tension) * (1 + bias) / 2 * (p1 - p0) + (1 - tension) * (1 - bias) / 2 * (p2 - p1);
  const float d2 = (1 - tension) * (1 + bias) / 2 * (p2 - p1) + (1 - tension) * (1 - bias) / 2 * (p3 - p2);
  const float h = x, h2 = h * h, h3 = h2 * h;
  const float value = (2 * h3 - 3 * h2 + 1) * p1 + (h3 - 2 * h2 + h) * d1 + (h3 - h2) * d2 + (3 * h2 - 2 * h3) * p2;
  if (value >= 1.0f) return 1.0f;
  if (value <= 0.0f) return 0.0f;
  return value;
}

// "300" gives 300 and "abc" gives 1000. Zero and negative numbers are passed on as they are, and
// Play then draws only the first frame.
int TransitionMilliseconds(const std::wstring& fxTime) {
  int milliseconds = 0;
  return TryStrToInt(fxTime, milliseconds) ? milliseconds : 1000;
}

void DrawTransitionFrame(Bitmap32& frame, const Bitmap32& oldImage, const Bitmap32& newImage, float x,
                         TTransitionMode mode) {
  DrawFrame(frame, oldImage, newImage, x, mode, TFrameGlass{});
}

Bitmap32 CaptureClient(HWND window) {
  Bitmap32 image;
  RECT client{};
  // The test for a client area comes first, since a DIB section cannot be made with a zero size.
  if (!window || !GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0) return image;
  TDibCanvas canvas(client.right, client.bottom);
  if (!canvas.Valid()) return image;
  PrintWindow(window, canvas.Dc(), PW_CLIENTONLY);
  PrintChildren(window, canvas.Dc(), {0, 0}, 0);
  // GDI may still hold drawing calls back; they have to be carried out before the pixels are read
  // directly.
  GdiFlush();
  image.Width = client.right;
  image.Height = client.bottom;
  image.Pixels.assign(canvas.Bits(), canvas.Bits() + static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height));
  // GDI leaves the alpha byte alone: the picture is opaque.
  for (uint32_t& pixel : image.Pixels) pixel |= 0xFF000000u;
  return image;
}

void RunTransition(TForm& previous, TForm& next, int milliseconds, bool restore, RECT area, int easing,
                   TTransitionMode mode) {
  // Messages handled between frames can lead to another display, which then finds runningWork set
  // and returns without an animation.
  if (runningWork || !previous.HandleAllocated() || !next.HandleAllocated()) return;
  RECT oldClient{}, newClient{};
  GetClientRect(previous.Handle(), &oldClient);
  GetClientRect(next.Handle(), &newClient);
  if (oldClient.right <= 0 || oldClient.bottom <= 0 || newClient.right <= 0 || newClient.bottom <= 0) return;

  TTransitionWork work;
  work.Control = &previous;
  work.Window = previous.Handle();
  // Both pictures are taken before Prepare, which hides the controls that belong in them.
  work.OldImage = CaptureClient(previous.Handle());
  work.NewImage = CaptureClient(next.Handle());
  if (work.OldImage.Empty() || work.NewImage.Empty()) return;
  // The frame has the old window's size, so a larger new page is cut off at its edges.
  work.Frame.Width = oldClient.right;
  work.Frame.Height = oldClient.bottom;
  work.Frame.Pixels.assign(static_cast<size_t>(work.Frame.Width) * static_cast<size_t>(work.Frame.Height), 0u);
  work.Area = IsRectEmpty(&area) ? oldClient : area;
  work.WholeArea = EqualRect(&work.Area, &oldClient) != FALSE;
  work.Background = ColorToRGB(previous.Color);
  const TFrameGlass glass = FrameGlassOf(previous);
  KeyOutGlass(work.OldImage, glass, work.Background);
  // The new picture is keyed with its own form's margins and colour, while the frames are filled
  // with the glass of the previous form.
  KeyOutGlass(work.NewImage, FrameGlassOf(next), ColorToRGB(next.Color));

  Prepare(work);
  try {
    Play(work, milliseconds, easing, mode, glass);
  } catch (...) {
    Restore(work);
    throw;
  }
  // Without restore the controls stay hidden and double buffering stays on; only the window
  // procedure goes back.
  if (restore) {
    Restore(work);
  } else {
    // The picture stays, but the window gets its own painting back.
    if (IsWindow(work.Window) && work.SavedProc)
      SetWindowLongPtrW(work.Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(work.SavedProc));
    runningWork = nullptr;
  }
}

// Returns a reference to one shared function object, empty until assigned; Play tests it before
// each call.
std::function<void(HWND window, float progress)>& TransitionFrameObserver() {
  static std::function<void(HWND, float)> observer;
  return observer;
}

void DisableWindowTransitions(HWND window) { SetTransitionsDisabled(window, TRUE); }

void EnableWindowTransitions(HWND window) { SetTransitionsDisabled(window, FALSE); }

void HideGlassCaption(TForm& form) {
  const TSetWindowThemeAttribute set = SetThemeAttribute();
  if (!set || !form.HandleAllocated() || !SystemFacts().ThemesActive() || !form.GlassEnabled) return;
  // The caption is drawn on glass only when the margin reaches in from the top or the whole client
  // area is glass.
  if (form.GlassTop < 1 && !form.GlassSheet) return;
  // The second value is the mask of the bits to change, the first their new state; equal values
  // switch both on and leave others alone.
  TWindowThemeOptions options{kNoCaptionTextAndIcon, kNoCaptionTextAndIcon};
  set(form.Handle(), kNonClientAttribute, &options, sizeof(options));
}

}  // namespace zov
