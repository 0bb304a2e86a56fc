/*
 * Draws controls that must look right on the translucent glass frame Windows shows since Vista,
 * and switches that glass on their form. IsOnGlass decides from the form's glass fields and the
 * control's bounds which way painting goes: off glass through plain GDI or theme calls, on glass
 * through AlphaCanvas, a 32-bit buffer whose alpha has to be correct before it reaches the window.
 * The buttons keep hot and press flags that mouse and key messages update and painting reads. The
 * label folds its glow margin into its bounds and must take the old margin off before adding a new
 * one. The class rows at the end tie property names to the setters, so streamed forms and running
 * code go through the same paths.
 */
#include "platform/forms/GlassControls.h"

#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <cmath>

#include "platform/forms/ClassBuilder.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/Forms.h"
#include "platform/forms/SystemFacts.h"
#include "platform/win/SystemLibraries.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// Vista's theme calls are bound by name: the delay imports of uxtheme would fail on XP.
using DrawThemeTextExFn = HRESULT(WINAPI*)(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, RECT*, const DTTOPTS*);

// The statics are set on the first call and kept, so the library stays loaded as long as the
// pointer may be used. The result can be null, and DrawCompositedText tests it before calling.
DrawThemeTextExFn ThemeTextEx() {
  static const UniqueModule uxtheme(LoadSystemLibrary(L"uxtheme.dll"));
  static const auto fn = BindProc<DrawThemeTextExFn>(uxtheme.get(), "DrawThemeTextEx");
  return fn;
}

// Owns one theme handle for a scope. OpenThemeData yields null when visual styles are off or no
// listed class matches, so users test get() and keep a fallback for drawing without a theme.
class ThemeData {
 public:
  ThemeData(HWND wnd, const wchar_t* classes) : theme_(OpenThemeData(wnd, classes)) {}
  ~ThemeData() {
    if (theme_) CloseThemeData(theme_);
  }
  ThemeData(const ThemeData&) = delete;
  ThemeData& operator=(const ThemeData&) = delete;
  HTHEME get() const { return theme_; }

 private:
  HTHEME theme_;
};

// A memory device context over a top-down 32-bit DIB cleared to transparent black: what
// composited drawing needs, since glass takes each pixel's alpha.
class AlphaCanvas {
 public:
  // Both sides are raised to at least 1, since a DIB section cannot have a zero width or height.
  AlphaCanvas(int w, int h) : w_(std::max(w, 1)), h_(std::max(h, 1)) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w_;
    // A negative height stores the top row first, so bits_[0] is the top left pixel. At 32 bits
    // there is no row padding, and w_ * h_ words cover the whole picture.
    bi.bmiHeader.biHeight = -h_;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    dc_ = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    bmp_.reset(CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    bits_ = static_cast<uint32_t*>(bits);
    // The bitmap the context was born with is remembered, because the destructor has to select it
    // back before the DIB can be deleted.
    if (dc_ && bmp_) old_ = SelectObject(dc_, bmp_.get());
  }
  // The order matters: a bitmap still selected into a context cannot be deleted, so it is
  // deselected first, then freed, and the context goes last.
  ~AlphaCanvas() {
    if (old_) SelectObject(dc_, old_);
    bmp_.reset();
    if (dc_) DeleteDC(dc_);
  }
  AlphaCanvas(const AlphaCanvas&) = delete;
  AlphaCanvas& operator=(const AlphaCanvas&) = delete;
  // The pixel methods use bits_ without a test, so a caller checks this once after construction
  // and gives up drawing if it is false.
  bool Valid() const { return dc_ && bits_; }
  HDC dc() const { return dc_; }
  int Width() const { return w_; }
  int Height() const { return h_; }
  // A theme engine that draws composited text without alpha leaves coloured pixels at alpha
  // 0, which glass would not show: those become opaque by their brightest channel.
  void CompleteAlpha() {
    // GDI may batch drawing calls. Flushing makes sure they have reached the DIB before its memory
    // is read or written directly; the other pixel methods flush for the same reason.
    GdiFlush();
    for (size_t i = 0, n = static_cast<size_t>(w_) * static_cast<size_t>(h_); i < n; ++i) {
      uint32_t& px = bits_[i];
      // Pixels that already have alpha are kept. Black at alpha 0 looks the same as untouched
      // canvas, so it stays transparent.
      if ((px >> 24) != 0 || (px & 0xFFFFFF) == 0) continue;
      // Taking the brightest channel keeps every channel at or below alpha, as premultiplied
      // pixels require: 0x00204060 has 0x60 as its brightest and becomes 0x60204060.
      const uint32_t a = std::max({px & 0xFF, (px >> 8) & 0xFF, (px >> 16) & 0xFF});
      px |= a << 24;
    }
  }
  // Tells whether drawing left any alpha at all; it stops at the first pixel that has some.
  bool HasAlpha() const {
    GdiFlush();
    for (size_t i = 0, n = static_cast<size_t>(w_) * static_cast<size_t>(h_); i < n; ++i)
      if (bits_[i] >> 24) return true;
    return false;
  }
  void Clear() {
    GdiFlush();
    std::fill(bits_, bits_ + static_cast<size_t>(w_) * static_cast<size_t>(h_), 0u);
  }
  // Each pixel's brightness becomes the alpha of Color (premultiplied).
  void CoverageToColor(COLORREF color) {
    GdiFlush();
    for (size_t i = 0, n = static_cast<size_t>(w_) * static_cast<size_t>(h_); i < n; ++i) {
      // The canvas must hold white text on black here, so brightness equals coverage. A half
      // covered pixel 0x00808080 with colour RGB(255, 0, 0) gets a = 128 and red 255 * 128 / 255 =
      // 128, giving 0x80800000. COLORREF keeps red in its low byte while the DIB keeps it in bits
      // 16 to 23, hence the reordering.
      const uint32_t px = bits_[i];
      const uint32_t a = std::max({px & 0xFF, (px >> 8) & 0xFF, (px >> 16) & 0xFF});
      bits_[i] = (a << 24) | ((GetRValue(color) * a / 255) << 16) | ((GetGValue(color) * a / 255) << 8) |
                 (GetBValue(color) * a / 255);
    }
  }
  // The pixels are copied, so the result stays usable after the canvas is destroyed.
  Bitmap32 Bitmap() const {
    GdiFlush();
    Bitmap32 b;
    b.Width = w_;
    b.Height = h_;
    b.Pixels.assign(bits_, bits_ + static_cast<size_t>(w_) * static_cast<size_t>(h_));
    return b;
  }

 private:
  int w_, h_;
  HDC dc_ = nullptr;
  UniqueGdiObject bmp_;
  HGDIOBJ old_ = nullptr;
  uint32_t* bits_ = nullptr;
};

// Text drawn composited (for glass) into Rect of Dc: through the theme's DrawThemeTextEx
// where there is one, onto a transparent canvas blended over the target.
void DrawCompositedText(HDC dc, HWND themeWindow, const wchar_t* themeClass, int part, int state,
                        const std::wstring& text, const RECT& rect, UINT flags, COLORREF color, int glowSize) {
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (w <= 0 || h <= 0) return;
  AlphaCanvas canvas(w, h);
  if (!canvas.Valid()) return;
  // The text takes whatever font is selected into the target, so the caller has to select its font
  // into dc before calling.
  SelectObject(canvas.dc(), GetCurrentObject(dc, OBJ_FONT));
  RECT local{0, 0, w, h};
  bool drawn = false;
  ThemeData theme(themeWindow, themeClass);
  if (auto textEx = ThemeTextEx(); textEx && theme.get()) {
    DTTOPTS options{};
    options.dwSize = sizeof options;
    // DTT_COMPOSITED asks the theme to write alpha along with colour. The glow flag is set only
    // for a positive size, so iGlowSize is otherwise ignored.
    options.dwFlags = DTT_COMPOSITED | DTT_TEXTCOLOR | (glowSize > 0 ? DTT_GLOWSIZE : 0);
    options.crText = color;
    options.iGlowSize = glowSize;
    drawn = SUCCEEDED(textEx(theme.get(), canvas.dc(), part, state, text.c_str(), static_cast<int>(text.size()),
                             flags, &local, &options));
  }
  // A successful return is not enough: a call that reports success but wrote no alpha would show
  // nothing on glass, so the canvas itself is examined too.
  if (!drawn || !canvas.HasAlpha()) {
    // Without composited drawing (a theme engine that leaves alpha alone): the text's
    // coverage, drawn white on black, becomes the alpha of the text colour.
    canvas.Clear();
    SetBkMode(canvas.dc(), TRANSPARENT);
    SetTextColor(canvas.dc(), RGB(255, 255, 255));
    DrawTextW(canvas.dc(), text.c_str(), static_cast<int>(text.size()), &local, flags);
    canvas.CoverageToColor(color);
  }
  DrawBitmap32(dc, canvas.Bitmap(), rect);
}

// Premultiplied pixel to straight colour and back.
void Unpremultiply(uint32_t px, int& r, int& g, int& b, int& a) {
  a = static_cast<int>(px >> 24);
  r = static_cast<int>((px >> 16) & 0xFF);
  g = static_cast<int>((px >> 8) & 0xFF);
  b = static_cast<int>(px & 0xFF);
  // At alpha 0 there is no colour to recover and the division would be by zero; at 255 both forms
  // are equal. A stored red of 64 at alpha 128 becomes 64 * 255 / 128 = 127. The cap at 255 covers
  // channels larger than their alpha.
  if (a > 0 && a < 255) {
    r = std::min(255, r * 255 / a);
    g = std::min(255, g * 255 / a);
    b = std::min(255, b * 255 / a);
  }
}

// Expects channels and alpha within 0 to 255. The division truncates, so a round trip may lose a
// level: 127 at alpha 128 gives 63, although Unpremultiply made that 127 from 64.
uint32_t Premultiply(int r, int g, int b, int a) {
  auto mul = [a](int c) { return static_cast<uint32_t>(c * a / 255); };
  return (static_cast<uint32_t>(a) << 24) | (mul(r) << 16) | (mul(g) << 8) | mul(b);
}

// HLS in the system's ranges (each 0 to 240), as the colour dialog counts them.
constexpr int kHlsMax = 240, kRgbMax = 255;

// Works in integers, adding half the divisor before dividing so that results round to the nearest
// value. Pure red (255, 0, 0) gives lum 61455 / 510 = 120, sat 240 and hue 0.
void RgbToHls(int r, int g, int b, int& hue, int& lum, int& sat) {
  const int cMax = std::max({r, g, b}), cMin = std::min({r, g, b});
  lum = ((cMax + cMin) * kHlsMax + kRgbMax) / (2 * kRgbMax);
  if (cMax == cMin) {
    sat = 0;
    hue = 160;  // undefined: the system's own choice
    return;
  }
  const int delta = cMax - cMin;
  // The dark half measures the spread against the distance from black, the light half against the
  // distance from white. Neither divisor can be zero, because the grey case with equal channels
  // has already returned.
  if (lum <= kHlsMax / 2)
    sat = (delta * kHlsMax + (cMax + cMin) / 2) / (cMax + cMin);
  else
    sat = (delta * kHlsMax + (2 * kRgbMax - cMax - cMin) / 2) / (2 * kRgbMax - cMax - cMin);
  const int rd = ((cMax - r) * (kHlsMax / 6) + delta / 2) / delta;
  const int gd = ((cMax - g) * (kHlsMax / 6) + delta / 2) / delta;
  const int bd = ((cMax - b) * (kHlsMax / 6) + delta / 2) / delta;
  // The strongest channel picks the base hue: 0 for red, 80 for green, 160 for blue. The other two
  // move it by up to 40 either way. Red with more blue than green comes out negative and is
  // wrapped round the circle below.
  if (r == cMax)
    hue = bd - gd;
  else if (g == cMax)
    hue = kHlsMax / 3 + rd - bd;
  else
    hue = 2 * kHlsMax / 3 + gd - rd;
  if (hue < 0) hue += kHlsMax;
  if (hue > kHlsMax) hue -= kHlsMax;
}

int HueToRgb(int n1, int n2, int hue) {
  // HlsToRgb passes hue plus or minus 80, so the value lies between -80 and 320 and a single wrap
  // is enough.
  if (hue < 0) hue += kHlsMax;
  if (hue > kHlsMax) hue -= kHlsMax;
  // One channel as a function of hue: it climbs from n1 to n2 over 0 to 40, holds n2 up to 120,
  // falls back by 160 and stays at n1 for the rest of the circle.
  if (hue < kHlsMax / 6) return n1 + ((n2 - n1) * hue + kHlsMax / 12) / (kHlsMax / 6);
  if (hue < kHlsMax / 2) return n2;
  if (hue < kHlsMax * 2 / 3) return n1 + ((n2 - n1) * (kHlsMax * 2 / 3 - hue) + kHlsMax / 12) / (kHlsMax / 6);
  return n1;
}

void HlsToRgb(int hue, int lum, int sat, int& r, int& g, int& b) {
  // Without saturation the hue has no meaning, so all channels follow luminance alone: lum 120
  // gives 120 * 255 / 240 = 127.
  if (sat == 0) {
    r = g = b = lum * kRgbMax / kHlsMax;
    return;
  }
  // m2 is the strongest channel and m1 the weakest, both on the 0 to 240 scale. For pure red, lum
  // 120 and sat 240 give m2 = 57720 / 240 = 240 and m1 = 0. The three channels then read the same
  // curve a third of the circle apart, which yields 255, 0, 0.
  const int m2 = lum <= kHlsMax / 2 ? (lum * (kHlsMax + sat) + kHlsMax / 2) / kHlsMax
                                    : lum + sat - (lum * sat + kHlsMax / 2) / kHlsMax;
  const int m1 = 2 * lum - m2;
  r = std::clamp((HueToRgb(m1, m2, hue + kHlsMax / 3) * kRgbMax + kHlsMax / 2) / kHlsMax, 0, 255);
  g = std::clamp((HueToRgb(m1, m2, hue) * kRgbMax + kHlsMax / 2) / kHlsMax, 0, 255);
  b = std::clamp((HueToRgb(m1, m2, hue - kHlsMax / 3) * kRgbMax + kHlsMax / 2) / kHlsMax, 0, 255);
}

// The queried state has a bit set for each cue that is hidden. Without a window nothing counts as
// hidden.
bool HidesUiState(HWND wnd, LRESULT flag) { return wnd && (SendMessageW(wnd, WM_QUERYUISTATE, 0, 0) & flag) != 0; }

// The request lasts for one WM_MOUSELEAVE only, so it has to be made again each time the mouse
// enters. The callers do this when the hot flag turns on.
void TrackLeave(HWND wnd) {
  TRACKMOUSEEVENT track{};
  track.cbSize = sizeof track;
  track.dwFlags = TME_LEAVE;
  track.hwndTrack = wnd;
  TrackMouseEvent(&track);
}

}  // namespace

bool IsWindowsNt6() { return SystemFacts().WindowsVersion().Major > 5; }

// A control counts as on glass as soon as any part of it reaches outside the inner rectangle that
// the glass margins leave free. The answer depends on theme and composition settings and on
// current positions, so painting asks again each time rather than keeping it.
bool IsOnGlass(const TControl& control) {
  const ISystemFacts& facts = SystemFacts();
  if (!facts.ThemesActive() || !facts.CompositionEnabled()) return false;
  TForm* form = GetParentForm(const_cast<TControl*>(&control));
  if (!form || form == &control || !form->GlassEnabled) return false;
  if (form->GlassSheet) return true;
  // Left and Top are relative to the parent, so the offsets of the containers up to the form are
  // added. A button at (10, 5) in a panel at (20, 30) is tested at (30, 35).
  LONG x = static_cast<LONG>(control.Left), y = static_cast<LONG>(control.Top);
  for (const TControl* p = control.Parent(); p && p != form; p = p->Parent()) {
    x += static_cast<LONG>(p->Left);
    y += static_cast<LONG>(p->Top);
  }
  // Before the form has a window its stored client size is used, or the outer size where the
  // client size is 0. Once a window exists its real client area replaces both.
  RECT client{0, 0, static_cast<LONG>(form->ClientWidth ? form->ClientWidth : form->Width),
              static_cast<LONG>(form->ClientHeight ? form->ClientHeight : form->Height)};
  if (form->HandleAllocated()) GetClientRect(form->Handle(), &client);
  // With a client area of 400 by 300, a bottom margin of 40 and no others, this is (0, 0, 400,
  // 260). A button from 250 to 275 passes 260 and is on glass.
  const RECT inner{static_cast<LONG>(form->GlassLeft), static_cast<LONG>(form->GlassTop),
                   client.right - static_cast<LONG>(form->GlassRight),
                   client.bottom - static_cast<LONG>(form->GlassBottom)};
  const RECT r{x, y, x + static_cast<LONG>(control.Width), y + static_cast<LONG>(control.Height)};
  return r.left < inner.left || r.top < inner.top || r.right > inner.right || r.bottom > inner.bottom;
}

Bitmap32 GrayscaleBitmap(const Bitmap32& bitmap) {
  Bitmap32 out = bitmap;
  for (uint32_t& px : out.Pixels) {
    // Premultiplied channels stay premultiplied under a weighted sum.
    const uint32_t b = px & 0xFF, g = (px >> 8) & 0xFF, r = (px >> 16) & 0xFF;
    // The weights add up to 100, so grey cannot exceed the strongest channel. For r = 200, g =
    // 100, b = 50 it is (6000 + 5900 + 550) / 100 = 124.
    const uint32_t grey = (r * 30 + g * 59 + b * 11) / 100;
    px = (px & 0xFF000000u) | (grey << 16) | (grey << 8) | grey;
  }
  return out;
}

// Lightens or darkens a picture while keeping hue, saturation and alpha. The delta is on the 0 to
// 240 luminance scale. The conversion needs straight colour, so each pixel is unpremultiplied
// first and premultiplied again afterwards.
Bitmap32 LuminanceShiftedBitmap(const Bitmap32& bitmap, int delta) {
  Bitmap32 out = bitmap;
  for (uint32_t& px : out.Pixels) {
    int r, g, b, a;
    Unpremultiply(px, r, g, b, a);
    if (a == 0) continue;
    int hue, lum, sat;
    RgbToHls(r, g, b, hue, lum, sat);
    // The clamp stops at black and white: luminance 230 shifted by 20 ends at 240.
    HlsToRgb(hue, std::clamp(lum + delta, 0, kHlsMax), sat, r, g, b);
    px = Premultiply(r, g, b, a);
  }
  return out;
}

// The raw bytes are kept in Data even if they cannot be decoded. Empty or undecodable data clears
// the picture, so an earlier image does not linger.
void TPngImageData::Load(std::vector<uint8_t> data) {
  Data = std::move(data);
  if (Data.empty() || !Picture.LoadFromData(Data)) Picture.Clear();
}

// PNG buttons.

TAeroPngButton::TAeroPngButton(const ClassInfo& cls, TComponent* owner) : TControl(cls, owner) {
  Width = 36;
  Height = 36;
  TabStop = true;
}

// Used for each of the four state images. The charge is the decoded size, 4 bytes a pixel, so a 32
// by 32 picture counts 4096 bytes whatever its compressed length.
void TAeroPngButton::SetImageData(TPngImageData& image, std::vector<uint8_t> data) {
  image.Load(std::move(data));
  ChargeLoad(image.Picture.Bitmap().Pixels.size() * sizeof(uint32_t));
  ImageChanged();
}

// The button's size follows the normal image alone. The extra 4 pixels are the 2 on each side that
// PaintWindow leaves free, so a 32 pixel image makes a 36 pixel button and is drawn unscaled.
// Without a normal image the size stays as it was.
void TAeroPngButton::ImageChanged() {
  if (PngImage.Picture.Width() > 0 && PngImage.Picture.Height() > 0) {
    Width = PngImage.Picture.Width() + 4;
    Height = PngImage.Picture.Height() + 4;
    if (HandleAllocated())
      SetWindowPos(Handle(), nullptr, 0, 0, static_cast<int>(Width), static_cast<int>(Height),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  Redraw();
}

void TAeroPngButton::Loaded() { UpdateDoubleBuffered(); }

void TAeroPngButton::SetParentComponent(TComponent* parent) {
  TControl::SetParentComponent(parent);
  // The base call has to come first, since IsOnGlass finds the form through the parent that call
  // sets.
  UpdateDoubleBuffered();
}

void TAeroPngButton::UpdateDoubleBuffered() { DoubleBuffered = !IsOnGlass(*this); }

void TAeroPngButton::Redraw() {
  if (HandleAllocated()) InvalidateRect(Handle(), nullptr, TRUE);
}

// The order of the tests is the priority: disabled, then pressed, then hot. A state without its
// own image is derived from the normal one: grey for disabled, 20 luminance steps darker for
// pressed, 20 lighter for hot.
Bitmap32 TAeroPngButton::StateImage() const {
  const Bitmap32& normal = PngImage.Picture.Bitmap();
  if (!Enabled) return PngImageDisabled.Empty() ? GrayscaleBitmap(normal) : PngImageDisabled.Picture.Bitmap();
  if (pressed_) return PngImageDown.Empty() ? LuminanceShiftedBitmap(normal, -20) : PngImageDown.Picture.Bitmap();
  if (hot_) return PngImageHot.Empty() ? LuminanceShiftedBitmap(normal, 20) : PngImageHot.Picture.Bitmap();
  return normal;
}

// Returns true only if it painted a glass background itself; on false EraseMessage fills with the
// parent's colour instead.
bool TAeroPngButton::EraseBackground(HWND wnd, HDC dc) {
  const ISystemFacts& facts = SystemFacts();
  TControl* parent = Parent();
  if (!IsWindowsNt6() || !facts.ThemesActive() || !parent) return false;
  // With composition on, the parent is asked to paint its background through this button's
  // context, but only for a button on glass whose parent is double buffered.
  if (facts.CompositionEnabled()) {
    if (!IsOnGlass(*this) || !parent->DoubleBuffered) return false;
    DrawThemeParentBackground(wnd, dc, nullptr);
    return true;
  }
  // With themes but no composition, the glass area takes the caption's gradient colour. This
  // applies only to buttons placed directly on a glass form that carries a WindowIsActive
  // property, whose text selects the active or inactive shade.
  TForm* form = GetParentForm(this);
  if (!form || parent != form || !form->GlassEnabled) return false;
  std::wstring active;
  if (!form->GetPropText(L"WindowIsActive", active)) return false;
  bool onGlass = form->GlassSheet;
  if (!onGlass) {
    RECT client{};
    GetClientRect(form->Handle(), &client);
    const RECT inner{static_cast<LONG>(form->GlassLeft), static_cast<LONG>(form->GlassTop),
                     client.right - static_cast<LONG>(form->GlassRight),
                     client.bottom - static_cast<LONG>(form->GlassBottom)};
    // The parent is the form itself at this point, so no offsets of containers in between have to
    // be added.
    const RECT r = BoundsOf(*this);
    for (POINT corner : {POINT{r.left, r.top}, POINT{r.right, r.top}, POINT{r.left, r.bottom}, POINT{r.right, r.bottom}})
      if (!PtInRect(&inner, corner)) onGlass = true;
  }
  if (!onGlass) return false;
  RECT client{};
  GetClientRect(wnd, &client);
  const bool isActive = active == L"True";
  FillRect(dc, &client, GetSysColorBrush(isActive ? COLOR_GRADIENTACTIVECAPTION : COLOR_GRADIENTINACTIVECAPTION));
  return true;
}

void TAeroPngButton::PaintWindow(HDC dc, const RECT& client) {
  if (!Visible) return;
  RECT r = client;
  // The 2 pixel border keeps the picture clear of the focus rectangle, which is drawn along the
  // outer edge.
  InflateRect(&r, -2, -2);
  const Bitmap32 image = StateImage();
  if (!image.Empty() && r.right > r.left && r.bottom > r.top) DrawBitmap32(dc, image, r);
  if (HandleAllocated() && GetFocus() == Handle() && !HidesUiState(Handle(), UISF_HIDEFOCUS)) {
    RECT focus = client;
    DrawFocusRect(dc, &focus);
  }
}

// Where the button's picture leaves the background, the parent's colour.
void TAeroPngButton::EraseMessage(HWND wnd, HDC dc) {
  if (EraseBackground(wnd, dc)) return;
  RECT r{};
  GetClientRect(wnd, &r);
  const TControl* parent = Parent();
  UniqueGdiObject brush(CreateSolidBrush(ColorToRGB(parent ? parent->Color : Color)));
  FillRect(dc, &r, static_cast<HBRUSH>(brush.get()));
}

void TAeroPngButton::ButtonDown(HWND wnd) {
  if (!Enabled) return;
  if (TForm* form = GetParentForm(this); form && static_cast<TControl*>(form) != this)
    form->FocusOn(this);
  else
    SetFocus(wnd);
  // Moving the focus can run other handlers, and it may end up elsewhere. The press starts only if
  // this window really has the focus.
  if (GetFocus() == wnd) {
    pressed_ = tracking_ = true;
    // With the mouse captured, moves and the release still arrive after the pointer has left the
    // button, so the press can always be brought to an end.
    SetCapture(wnd);
    Redraw();
  }
}

void TAeroPngButton::MouseMoveTo(HWND wnd, LPARAM at) {
  if (!hot_) {
    hot_ = true;
    TrackLeave(wnd);
    Redraw();
  }
  // tracking_ says a press is under way, pressed_ whether the button looks pressed right now.
  // Dragging out clears only pressed_, so dragging back in presses it again.
  if (tracking_) {
    RECT client{};
    GetClientRect(wnd, &client);
    // Under capture the coordinates can be negative. The cast to short restores the sign: x = -3
    // arrives as 65533.
    const POINT pt{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
    const bool inside = PtInRect(&client, pt) != FALSE;
    if (inside != pressed_) {
      pressed_ = inside;
      Redraw();
    }
  }
}

// A press that ends over the button clicks it.
bool TAeroPngButton::ButtonUp(HWND wnd, LPARAM at) {
  if (!tracking_) return false;
  // The flags are cleared before the capture is released, because releasing sends
  // WM_CAPTURECHANGED at once and its handler tests tracking_.
  tracking_ = pressed_ = false;
  if (GetCapture() == wnd) ReleaseCapture();
  Redraw();
  RECT client{};
  GetClientRect(wnd, &client);
  const POINT pt{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
  // The click comes after the state is reset and the rectangle is read, since its handler may run
  // any code; nothing after it touches the button.
  if (PtInRect(&client, pt)) Click();
  return true;
}

// Enter clicks at once; Space presses, and its release clicks (KeyUp).
bool TAeroPngButton::KeyDown(WPARAM key) {
  if (key == VK_RETURN) {
    Click();
    return true;
  }
  // Auto-repeat of a held Space only sets the same flags again, so holding it down does not click
  // repeatedly.
  if (key == VK_SPACE && Enabled) {
    pressed_ = tracking_ = true;
    Redraw();
    return true;
  }
  return false;
}

bool TAeroPngButton::KeyUp() {
  if (!tracking_) return false;
  tracking_ = pressed_ = false;
  Redraw();
  Click();
  return true;
}

// Returning true means the message is finished and result holds the answer. Cases that break out
// of the switch return false and leave the message to the default handling, even if they changed
// some state.
bool TAeroPngButton::WindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_ERASEBKGND:
      EraseMessage(wnd, reinterpret_cast<HDC>(wp));
      // A nonzero answer tells Windows that the background has been erased.
      result = 1;
      return true;
    case WM_GETDLGCODE: {
      // Enter clicks this button rather than the form's default one.
      const auto* m = reinterpret_cast<const MSG*>(lp);
      // The message pointer is null when the dialog code is asked for in general. For keys other
      // than Enter the answer is 0, so Tab and the arrows go on moving between controls.
      result = (m && m->message == WM_KEYDOWN && m->wParam == VK_RETURN) ? DLGC_WANTALLKEYS : 0;
      return true;
    }
    // The second press of a quick pair arrives as a double click, so it is treated as another
    // press.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      ButtonDown(wnd);
      result = 0;
      return true;
    case WM_MOUSEMOVE:
      MouseMoveTo(wnd, lp);
      result = 0;
      return true;
    case WM_MOUSELEAVE:
      hot_ = false;
      Redraw();
      result = 0;
      return true;
    case WM_LBUTTONUP:
      if (!ButtonUp(wnd, lp)) break;
      result = 0;
      return true;
    case WM_CAPTURECHANGED:
      // Losing the capture to another window cancels a mouse press without a click. A press made
      // with Space holds no capture, so it is left alone while GetKeyState reports Space down,
      // which shows as a negative value.
      if (tracking_ && reinterpret_cast<HWND>(lp) != wnd && GetKeyState(VK_SPACE) >= 0) {
        tracking_ = pressed_ = false;
        Redraw();
      }
      break;
    case WM_KEYDOWN:
      if (!KeyDown(wp)) break;
      result = 0;
      return true;
    case WM_KEYUP:
      if (!KeyUp()) break;
      result = 0;
      return true;
    // These change the focus rectangle or the image chosen by StateImage. The message still goes
    // on to the default handling.
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_UPDATEUISTATE:
      Redraw();
      break;
    default: break;
  }
  return false;
}

// The back button.

std::wstring TAeroBackButton::ImageResourceName(ImageState state, int dpi, int major, int minor) {
  // The state value indexes this array, so its order has to match ImageState.
  static const wchar_t* const kStates[] = {L"", L"_DISABLED", L"_DOWN", L"_HOT"};
  std::wstring name = L"AEROBUTTONS_BACK_";
  name += dpi >= 120 ? L"125" : L"100";
  name += kStates[state];
  // From version 6.2 on the name gets a further suffix. At 120 dpi on 6.2 the _HOT image is
  // AEROBUTTONS_BACK_125_HOT_8, while at 96 dpi on 6.1 the normal one is AEROBUTTONS_BACK_100.
  if (major > 6 || (major == 6 && minor > 1)) name += L"_8";
  return name;
}

// Replaces all four images from the program's resources. A missing resource leaves its image empty
// and makes the result false, but the others are still loaded, and StateImage can derive a missing
// state from the normal image.
bool TAeroBackButton::LoadBackImages() {
  const TWindowsVersion v = SystemFacts().WindowsVersion();
  const int dpi = SystemFacts().ScreenDpi();
  HMODULE module = GetModuleHandleW(nullptr);
  bool all = true;
  auto load = [&](TPngImageData& image, ImageState state) {
    const std::wstring name = ImageResourceName(state, dpi, v.Major, v.Minor);
    std::vector<uint8_t> data;
    if (HRSRC res = FindResourceW(module, name.c_str(), MAKEINTRESOURCEW(10))) {  // RT_RCDATA
      const DWORD size = SizeofResource(module, res);
      HGLOBAL loaded = LoadResource(module, res);
      const auto* bytes = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
      // Resource memory belongs to the module and is not freed here, so the bytes are copied out.
      if (bytes && size) data.assign(bytes, bytes + size);
    }
    image.Load(std::move(data));
    if (image.Empty()) all = false;
  };
  load(PngImage, Normal);
  load(PngImageDisabled, Disabled);
  load(PngImageDown, Down);
  load(PngImageHot, Hot);
  // The lambda loads straight into the images, so the size is adjusted and the button repainted
  // once for all four.
  ImageChanged();
  return all;
}

// The images are loaded each time a window is set up, and they replace whatever images were set
// before.
void TAeroBackButton::InitWindow(HWND wnd) {
  TAeroPngButton::InitWindow(wnd);
  LoadBackImages();
}

// The owner-drawn push button.

void TAeroButton::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  TSubclassedControl::StyleFor(style, exStyle, className);
  // The button type is a number within the mask, not a set of flags, so the old type is cleared
  // before the new one goes in. An owner-drawn button has its painting requested through
  // WM_DRAWITEM, which ControlNotify answers.
  style = (style & ~static_cast<DWORD>(BS_TYPEMASK)) | BS_OWNERDRAW;
}

void TAeroButton::InitWindow(HWND wnd) {
  TSubclassedControl::InitWindow(wnd);
  Subclass(wnd);
}

void TAeroButton::Loaded() { UpdateDoubleBuffered(); }

void TAeroButton::SetParentComponent(TComponent* parent) {
  TSubclassedControl::SetParentComponent(parent);
  UpdateDoubleBuffered();
}

void TAeroButton::UpdateDoubleBuffered() { DoubleBuffered = !IsOnGlass(*this); }

// The type field already says owner-drawn and cannot mark a default button as well, so the
// emphasis is kept in isDefault_. Until the first call the Default property decides. Only a real
// change repaints.
void TAeroButton::SetButtonStyle(bool isDefault) {
  const bool was = defaultSet_ ? isDefault_ : Default;
  isDefault_ = isDefault;
  defaultSet_ = true;
  if (was != isDefault && HandleAllocated()) InvalidateRect(Handle(), nullptr, TRUE);
}

// An existing window's own text is preferred to the Caption field. While the accelerator cues are
// hidden, the prefix characters are taken out.
std::wstring TAeroButton::DrawnCaption(HWND wnd) const {
  const std::wstring caption = wnd ? WindowText(wnd) : Caption;
  return HidesUiState(wnd, UISF_HIDEACCEL) ? WithoutPrefixes(caption) : caption;
}

// A single ampersand is dropped, also at the very end, and a double one becomes one: "E&xit" gives
// "Exit" and "A&&B" gives "A&B".
std::wstring TAeroButton::WithoutPrefixes(const std::wstring& caption) {
  std::wstring out;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] != L'&') {
      out += caption[i];
    } else if (i + 1 < caption.size() && caption[i + 1] == L'&') {
      out += L'&';
      ++i;
    }
  }
  return out;
}

namespace {

// The order is the priority: a pressed button under the mouse shows as pressed, and hot wins over
// defaulted. Focus alone is enough for the defaulted look.
int PushButtonState(const DRAWITEMSTRUCT& item, bool hot, bool isDefault) {
  if (item.itemState & ODS_DISABLED) return PBS_DISABLED;
  if (item.itemState & ODS_SELECTED) return PBS_PRESSED;
  if (hot) return PBS_HOT;
  if (isDefault || (item.itemState & ODS_FOCUS)) return PBS_DEFAULTED;
  return PBS_NORMAL;
}

}  // namespace

// Paints through the theme when one can be opened and returns there. With themes off, or without a
// BUTTON theme, it goes on to the classic look below.
void TAeroButton::DrawButton(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  SavedDc saved(dc);
  RECT r = item.rcItem;
  const bool isDefault = defaultSet_ ? isDefault_ : Default;
  const bool focused = (item.itemState & ODS_FOCUS) != 0, pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  UniqueGdiObject font(MakeFont(EffectiveFont()));
  SelectObject(dc, font.get());
  SetBkMode(dc, TRANSPARENT);
  const std::wstring caption = DrawnCaption(item.hwndItem);
  const UINT textFlags = DT_CENTER | (WordWrap ? DT_WORDBREAK : DT_SINGLELINE);
  const bool showFocus = !HidesUiState(item.hwndItem, UISF_HIDEFOCUS) && isDefault && focused;
  if (SystemFacts().ThemesActive()) {
    ThemeData theme(item.hwndItem, L"BUTTON");
    if (theme.get()) {
      const int state = PushButtonState(item, hot_, isDefault);
      // The themed face may be partly transparent, at its rounded corners for example, so the
      // parent's background goes underneath first.
      DrawThemeParentBackground(item.hwndItem, dc, &r);
      DrawThemeBackground(theme.get(), dc, BP_PUSHBUTTON, state, &r, nullptr);
      RECT content = r;
      GetThemeBackgroundContentRect(theme.get(), dc, BP_PUSHBUTTON, state, &r, &content);
      RECT measured = content;
      // DT_VCENTER works for single lines only, so the text is measured and centred by hand, which
      // also serves wrapped captions. Text 13 high in a content area 30 high starts (30 - 13) / 2
      // = 8 below its top.
      DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &measured, textFlags | DT_CALCRECT);
      RECT text = content;
      const int h = measured.bottom - measured.top;
      text.top = content.top + ((content.bottom - content.top) - h) / 2;
      text.bottom = text.top + h;
      COLORREF color = GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
      // If the theme defines no text colour for this state the call fails and the system colour
      // set above stands.
      GetThemeColor(theme.get(), BP_PUSHBUTTON, state, TMT_TEXTCOLOR, &color);
      SetTextColor(dc, color);
      DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text, textFlags);
      if (showFocus) DrawFocusRect(dc, &content);
      return;
    }
  }
  // The default or focus frame takes the outermost pixel, so the face is drawn one pixel further
  // in.
  if (isDefault || focused) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    InflateRect(&r, -1, -1);
  }
  if (!pressed) {
    // DFCS_ADJUSTRECT shrinks r to the inside of the drawn edges, and the caption is then centred
    // in what remains.
    DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_ADJUSTRECT | (disabled ? DFCS_INACTIVE : 0));
  } else {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
    RECT inner = r;
    InflateRect(&inner, -1, -1);
    FillRect(dc, &inner, GetSysColorBrush(COLOR_BTNFACE));
  }
  RECT measured = r;
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &measured, textFlags | DT_CALCRECT);
  RECT text = r;
  const int h = measured.bottom - measured.top;
  text.top = r.top + ((r.bottom - r.top) - h) / 2;
  text.bottom = text.top + h;
  // The engraved look needs this order: a highlight copy one pixel down and right first, then the
  // shadow coloured text over it.
  if (disabled) {
    RECT shifted = text;
    OffsetRect(&shifted, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &shifted, textFlags);
    SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
  } else {
    SetTextColor(dc, ColorToRGB(EffectiveFont().Color));
  }
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text, textFlags);
  if (showFocus) {
    // Measured from the item's full rectangle, since r has been shrunk by the frame and the edges.
    RECT focus = item.rcItem;
    InflateRect(&focus, -4, -4);
    DrawFocusRect(dc, &focus);
  }
}

// Builds the whole button on a transparent canvas and copies it over in one step. The alpha of the
// face has to be completed before the caption is blended on top of it.
void TAeroButton::DrawGlassButton(const DRAWITEMSTRUCT& item) {
  const RECT& r = item.rcItem;
  const int w = r.right - r.left, h = r.bottom - r.top;
  AlphaCanvas canvas(w, h);
  if (!canvas.Valid()) return;
  const bool isDefault = defaultSet_ ? isDefault_ : Default;
  const int state = PushButtonState(item, hot_, isDefault);
  RECT local{0, 0, w, h};
  ThemeData theme(item.hwndItem, L"BUTTON");
  UniqueGdiObject font(MakeFont(EffectiveFont()));
  SelectObject(canvas.dc(), font.get());
  RECT content = local;
  COLORREF color = GetSysColor(COLOR_BTNTEXT);
  if (theme.get()) {
    DrawThemeBackground(theme.get(), canvas.dc(), BP_PUSHBUTTON, state, &local, nullptr);
    GetThemeBackgroundContentRect(theme.get(), canvas.dc(), BP_PUSHBUTTON, state, &local, &content);
    GetThemeColor(theme.get(), BP_PUSHBUTTON, state, TMT_TEXTCOLOR, &color);
  }
  canvas.CompleteAlpha();  // the face is opaque wherever it was drawn
  const std::wstring caption = DrawnCaption(item.hwndItem);
  // DrawCompositedText uses the font selected into the canvas above and works with a second canvas
  // of its own. The glow size is 0, so the caption has no glow.
  DrawCompositedText(canvas.dc(), item.hwndItem, L"BUTTON", BP_PUSHBUTTON, state, caption, content,
                     DT_CENTER | DT_VCENTER | (WordWrap ? DT_WORDBREAK : DT_SINGLELINE), color, 0);
  if (!HidesUiState(item.hwndItem, UISF_HIDEFOCUS) && isDefault && (item.itemState & ODS_FOCUS))
    DrawFocusRect(canvas.dc(), &content);
  GdiFlush();
  // A plain copy between 32-bit surfaces carries the alpha along with the colours, with no
  // blending against what was there before.
  BitBlt(item.hDC, r.left, r.top, w, h, canvas.dc(), 0, 0, SRCCOPY);
}

// Whether the button is on glass is asked at each drawing, so a changed position or glass margin
// counts from the next repaint on.
bool TAeroButton::ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == WM_DRAWITEM) {
    const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
    if (IsOnGlass(*this))
      DrawGlassButton(item);
    else
      DrawButton(item);
    result = TRUE;
    return true;
  }
  return TSubclassedControl::ControlNotify(msg, wp, lp, result);
}

bool TAeroButton::SubclassMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_ERASEBKGND:
      if (IsOnGlass(*this) && Parent() && Parent()->DoubleBuffered) {
        DrawThemeParentBackground(wnd, reinterpret_cast<HDC>(wp), nullptr);
        result = 1;
        return true;
      }
      return false;
    case WM_LBUTTONDBLCLK:
      // A second press, not a double click: the button clicks again.
      result = CallDefault(wnd, WM_LBUTTONDOWN, wp, lp);
      return true;
    case WM_MOUSEMOVE:
      // Only themed buttons have a hot look, so without themes the flag stays off and moving the
      // mouse causes no repaint.
      if (!hot_ && SystemFacts().ThemesActive()) {
        hot_ = true;
        TrackLeave(wnd);
        InvalidateRect(wnd, nullptr, FALSE);
      }
      return false;
    case WM_MOUSELEAVE:
      if (hot_) {
        hot_ = false;
        InvalidateRect(wnd, nullptr, FALSE);
      }
      return false;
    case WM_SYSKEYDOWN:
      // Alt shows the accelerators.
      if (wp == VK_MENU) InvalidateRect(wnd, nullptr, FALSE);
      return false;
    case WM_UPDATEUISTATE:
    case WM_ENABLE:
      // The default handling runs first, so the repaint already sees the new state. Returning true
      // keeps the message from being handled a second time.
      result = CallDefault(wnd, msg, wp, lp);
      InvalidateRect(wnd, nullptr, FALSE);
      return true;
    default: return false;
  }
}

// The glow label.

TGlowLabel::TGlowLabel(const ClassInfo& cls, TComponent* owner) : TControl(cls, owner) {
  AutoSize = true;
  Transparent = false;
}

// Half the glow size rounded up, plus one: size 10 gives 11 / 2 + 1 = 6, size 0 gives 1, and the
// upper limit 1000 gives 501.
int TGlowLabel::GlowMargin(int64_t size) { return static_cast<int>((std::clamp<int64_t>(size, 0, 1000) + 1) / 2 + 1); }

// The flag changes before the bounds do: AdjustBounds removes the old margin by what it remembers
// and adds a new one only if the glow is now active.
void TGlowLabel::SetGlow(bool glow) {
  if (glow == Glow) return;
  Glow = glow;
  AdjustBounds();
  InvalidateControl(*this);
}

void TGlowLabel::SetGlowSize(int64_t size) {
  // Clamping before the comparison means that asking for 2000 when the size is already 1000
  // changes nothing.
  size = std::clamp<int64_t>(size, 0, 1000);
  if (size == GlowSize) return;
  GlowSize = size;
  AdjustBounds();
  InvalidateControl(*this);
}

// Works in three steps: take off the margin the bounds hold, fit the rest to the text if AutoSize
// is on, then add the margin for the current glow. marginSize_ remembers which size was applied,
// so going from 10 to 20 takes off 6 and adds 11 on each side. While loading with an active glow
// the same margin comes off and goes back on, so the stored bounds stay.
void TGlowLabel::AdjustBounds() {
  RECT r = {static_cast<LONG>(Left), static_cast<LONG>(Top), static_cast<LONG>(Left + Width),
            static_cast<LONG>(Top + Height)};
  const RECT before = r;
  if (GlowActive() && Loading) {
    // What the file holds was stored with the glow margin of its size.
    boundsHaveMargin_ = true;
    marginSize_ = GlowSize;
  }
  if (boundsHaveMargin_) {
    const int m = GlowMargin(marginSize_);
    InflateRect(&r, -m, -m);
    boundsHaveMargin_ = false;
  }
  if (!Loading && AutoSize) {
    HDC screen = GetDC(nullptr);
    if (screen) {
      // With word wrap the present text width is the limit for the lines and only the height is
      // measured; without it measuring finds the width too.
      RECT text{0, 0, r.right - r.left, 0};
      UniqueGdiObject font(MakeFont(EffectiveFont()));
      HGDIOBJ old = SelectObject(screen, font.get());
      DoDrawText(screen, text, DT_CALCRECT | DT_EXPANDTABS | (WordWrap ? DT_WORDBREAK : 0));
      SelectObject(screen, old);
      ReleaseDC(nullptr, screen);
      // Remembers what was measured, so PaintOn measures again only if one of these settings has
      // changed.
      measured_ = MeasureKey();
      const LONG w = text.right - text.left, h = text.bottom - text.top;
      if (Alignment == 1) r.left = r.right - w;  // right aligned: the right edge stays
      else r.right = r.left + w;
      r.bottom = r.top + h;
    }
  }
  if (GlowActive()) {
    const int m = GlowMargin(GlowSize);
    InflateRect(&r, m, m);
    boundsHaveMargin_ = true;
    marginSize_ = GlowSize;
  }
  // The old area is invalidated before the fields change, because afterwards the control no longer
  // knows where it was.
  if (!EqualRect(&r, &before)) {
    if (!Loading) InvalidateControl(*this);
    Left = r.left;
    Top = r.top;
    Width = r.right - r.left;
    Height = r.bottom - r.top;
  }
}

void TGlowLabel::Loaded() { AdjustBounds(); }

// Joins the settings the text's extent is measured from into one comparable string. A further
// setting that affects the extent has to be added here as well, or PaintOn will not notice its
// change.
std::wstring TGlowLabel::MeasureKey() const {
  const TFont& f = EffectiveFont();
  return Caption + L'\n' + f.Name + L'\n' + std::to_wstring(f.Height) + L'/' + std::to_wstring(f.Style) + L'/' +
         std::to_wstring(WordWrap) + L'/' + std::to_wstring(ShowAccelChar);
}

void TGlowLabel::PropertyChanged() {
  AdjustBounds();
  TControl::PropertyChanged();
}

void TGlowLabel::DrawGlowText(HDC dc, const std::wstring& text, RECT rect, UINT flags, bool measuring) {
  // The bounds include the glow margin, so text aligned to an edge is moved inward by that margin
  // to leave room for the glow. Centred text has equal room on both sides and is not moved.
  if (GlowActive() && !measuring) {
    const int m = GlowMargin(GlowSize);
    if (Alignment == 0) OffsetRect(&rect, m, 0);
    if (Alignment == 1) OffsetRect(&rect, -m, 0);
    if (Layout == 0) OffsetRect(&rect, 0, m);
    if (Layout == 2) OffsetRect(&rect, 0, -m);
  }
  if (!measuring && IsOnGlass(*this)) {
    // The parent's window is used only if it already exists; OpenThemeData also accepts a null
    // window.
    HWND themeWindow = Parent() && Parent()->HandleAllocated() ? Parent()->Handle() : nullptr;
    DrawCompositedText(dc, themeWindow, L"CompositedWindow::Window", 0, 0, text, rect, flags,
                       ColorToRGB(EffectiveFont().Color), GlowActive() ? static_cast<int>(GlowSize) : 0);
    return;
  }
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, flags);
}

// Serves both measuring, with DT_CALCRECT, and painting. The caller selects the font into dc
// first. When measuring, rect returns the size and nothing is drawn.
void TGlowLabel::DoDrawText(HDC dc, RECT& rect, UINT flags) {
  const bool measuring = (flags & DT_CALCRECT) != 0;
  std::wstring text = Caption;
  // An empty caption, or a lone prefix character that draws nothing, gets a space so that the
  // label still measures one line high.
  if (measuring && (text.empty() || (ShowAccelChar && text == L"&"))) text += L' ';
  if (!ShowAccelChar) flags |= DT_NOPREFIX;
  if (!measuring) {
    flags |= Alignment == 1 ? DT_RIGHT : Alignment == 2 ? DT_CENTER : DT_LEFT;
    if (!WordWrap) {
      flags |= DT_SINGLELINE;
      if (Layout == 1) flags |= DT_VCENTER;
      if (Layout == 2) flags |= DT_BOTTOM;
    } else {
      flags |= DT_WORDBREAK | DT_EXPANDTABS;
    }
  }
  // Only labels of fixed size are shortened, as AutoSize makes the bounds fit the whole text.
  if (EllipsisPosition != 0 && !AutoSize) {
    static const UINT kEllipsis[] = {0, DT_PATH_ELLIPSIS, DT_END_ELLIPSIS, DT_WORD_ELLIPSIS};
    if (EllipsisPosition > 0 && EllipsisPosition < 4) flags |= kEllipsis[EllipsisPosition];
    if (WordWrap && (EllipsisPosition == 2 || EllipsisPosition == 3)) {
      // Wrapped text is shortened word by word until what is left fits the height.
      const LONG limit = static_cast<LONG>(Height);
      for (;;) {
        RECT calc = rect;
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &calc, (flags | DT_CALCRECT) & ~DT_VCENTER);
        if (calc.bottom - calc.top <= limit) break;
        // The search starts 4 characters before the end, which skips the dots added in the round
        // before. "one two three" becomes "one two...", then "one...". With no blank left to cut
        // at, the loop ends even if the text is still too high.
        const size_t cut = text.find_last_of(L" \t", text.size() >= 4 ? text.size() - 4 : 0);
        if (cut == std::wstring::npos || cut == 0) break;
        text = text.substr(0, cut) + L"...";
      }
    }
  }
  TFont font = EffectiveFont();
  if (measuring) {
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, flags);
    return;
  }
  if (Enabled) {
    SetTextColor(dc, ColorToRGB(font.Color));
    DrawGlowText(dc, text, rect, flags, false);
  } else {
    // Disabled text is engraved, with the highlight copy first and the shadow text over it, and it
    // is drawn without a glow.
    RECT shifted = rect;
    OffsetRect(&shifted, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &shifted, flags);
    SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, flags);
  }
}

void TGlowLabel::PaintOn(HDC dc) {
  if (!Visible) return;
  // Catches a caption or font change that has not been measured yet. It has to happen before the
  // bounds are read below.
  if (AutoSize && !Loading && MeasureKey() != measured_) AdjustBounds();
  SavedDc saved(dc);
  RECT r = BoundsOf(*this);
  // On glass the background is left unfilled, so the glass stays visible behind the text.
  if (!Transparent && !IsOnGlass(*this)) {
    UniqueGdiObject brush(CreateSolidBrush(ColorToRGB(Color)));
    FillRect(dc, &r, static_cast<HBRUSH>(brush.get()));
  }
  // Keeps text and glow from spilling over the label's neighbours.
  IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
  UniqueGdiObject font(MakeFont(EffectiveFont()));
  SelectObject(dc, font.get());
  SetBkMode(dc, TRANSPARENT);
  DoDrawText(dc, r, 0);
}

// The PNG picture.

TAeroPngImage::TAeroPngImage(const ClassInfo& cls, TComponent* owner) : TControl(cls, owner) {
  Width = 32;
  Height = 32;
}

// The picture takes the size of the image only if decoding succeeded. The area is invalidated
// before and after the resize, so both the old and the new extent are repainted.
void TAeroPngImage::SetImageData(std::vector<uint8_t> data) {
  PngImage.Load(std::move(data));
  ChargeLoad(PngImage.Picture.Bitmap().Pixels.size() * sizeof(uint32_t));
  if (!PngImage.Empty()) {
    InvalidateControl(*this);
    Width = PngImage.Picture.Width();
    Height = PngImage.Picture.Height();
  }
  InvalidateControl(*this);
}

void TAeroPngImage::PaintOn(HDC dc) {
  if (!Visible || PngImage.Empty()) return;
  const RECT r = BoundsOf(*this);
  // The grey copy for the disabled state is made at each painting and not kept.
  DrawBitmap32(dc, Enabled ? PngImage.Picture.Bitmap() : GrayscaleBitmap(PngImage.Picture.Bitmap()), r);
}

// The glass switch.

TForm* TVistaGlass::OwnerForm() const { return dynamic_cast<TForm*>(Owner()); }

// The wish is recorded even without an owner form. A form whose Tag is 1 is left out: neither its
// glass nor its controls are changed.
void TVistaGlass::SetGlassEnabled(bool enabled) {
  enabled_ = enabled;
  TForm* form = OwnerForm();
  if (!form || form->Tag == 1) return;
  form->GlassEnabled = enabled;
  // Controls that paint an opaque background on glass are buffered while glass is on.
  static const wchar_t* const kBuffered[] = {
      L"TEdit",          L"TMemo",           L"TButton",         L"TListBox",        L"TComboBox",
      L"TGroupBox",      L"TPanel",          L"TBitBtn",         L"TRzBmpButton",    L"TMaskEdit",
      L"TStaticText",    L"TPageControl",    L"TUpDown",         L"TAnimate",        L"TCheckListBox",
      L"TTreeView",      L"THtmlViewer",     L"TFlashFrame",     L"TFileListBox",    L"TDirectoryListBox",
      L"TDriveComboBox", L"TFilterComboBox", L"TPTShellTree",    L"TPTShellList",    L"TPTShellCombo"};
  for (TComponent* c : form->Components()) {
    auto* control = dynamic_cast<TControl*>(c);
    // TAeroButton is registered below TButton but sets its own buffering in UpdateDoubleBuffered,
    // so it is passed over before the list is tried.
    if (!control || control->Is(L"TAeroButton")) continue;
    for (const wchar_t* cls : kBuffered)
      if (control->Is(cls)) {
        control->DoubleBuffered = enabled;
        break;
      }
  }
}

// The margins live in the form's fields and no copy is held here. Without an owner form each
// margin reads as 0.
int64_t TVistaGlass::Margin(Side side) const {
  const TForm* form = OwnerForm();
  if (!form) return 0;
  switch (side) {
    case Left: return form->GlassLeft;
    case Top: return form->GlassTop;
    case Right: return form->GlassRight;
    default: return form->GlassBottom;
  }
}

// Writes to the same form field that Margin reads, then has the form apply it. While loading the
// value is ignored and the form keeps its own margins.
void TVistaGlass::SetMargin(Side side, int64_t value) {
  TForm* form = OwnerForm();
  if (!form || Loading) return;
  (side == Left ? form->GlassLeft : side == Top ? form->GlassTop : side == Right ? form->GlassRight : form->GlassBottom) =
      value;
  form->ApplyState();
}

bool TVistaGlass::SheetOfGlass() const {
  const TForm* form = OwnerForm();
  return form && form->GlassSheet;
}

// Like the margins, this is kept on the form and ignored while loading.
void TVistaGlass::SetSheetOfGlass(bool sheet) {
  TForm* form = OwnerForm();
  if (!form || Loading) return;
  form->GlassSheet = sheet;
  form->ApplyState();
}

// Class rows.

namespace {

using namespace props;

// Describes a binary property that loads into one image member of C. C needs a SetImageData that
// takes the image and the bytes. The cast is unchecked, so the property belongs only on classes
// derived from C.
template <class C>
PropInfo PngData(const wchar_t* name, TPngImageData C::*image) {
  PropInfo p;
  p.Name = name;
  p.Kind = PropKind::Binary;
  p.Load = [image](TComponent& c, const DfmValue& v) {
    auto& button = static_cast<C&>(c);
    button.SetImageData(button.*image, v.Bytes);
  };
  return p;
}

// The side is captured by value, so one pair of accessors serves all four margin properties.
PropInfo GlassMargin(const wchar_t* name, TVistaGlass::Side side) {
  return OrdBy<TVistaGlass>(
      name, PropKind::Integer, [side](const TVistaGlass& g) { return g.Margin(side); },
      [side](TVistaGlass& g, int64_t v) { g.SetMargin(side, v); });
}

}  // namespace

// A base class found by name has to be registered before this runs, and within it a parent row
// comes before the rows that refer to it.
void RegisterGlassControlsClasses(ClassRegistry& r) {
  using K = PropKind;
  // The position of each name is its stored value and has to match the flag table in DoDrawText: 1
  // path, 2 end, 3 word. It is static because the property keeps a pointer to it.
  static const Names kEllipsis = {L"epNone", L"epPathEllipsis", L"epEndEllipsis", L"epWordEllipsis"};
  ClassInfo& customGlow = r.Add(L"TCustomGlowLabel", r.Find(L"TCustomLabel"));
  ClassInfo& glow = r.Add(L"TGlowLabel", &customGlow, Make<TGlowLabel>());
  // Glow and GlowSize go through their setters because they change the label's bounds; the other
  // two are bound directly to their fields.
  glow.Props = {
      OrdBy<TGlowLabel>(
          L"Glow", K::Boolean, [](const TGlowLabel& l) -> int64_t { return l.Glow; },
          [](TGlowLabel& l, int64_t v) { l.SetGlow(v != 0); }),
      OrdBy<TGlowLabel>(
          L"GlowSize", K::Integer, [](const TGlowLabel& l) { return l.GlowSize; },
          [](TGlowLabel& l, int64_t v) { l.SetGlowSize(v); }),
      Ord(L"EllipsisPosition", K::Enum, &TGlowLabel::EllipsisPosition, &kEllipsis),
      Ord(L"ShowAccelChar", K::Boolean, &TGlowLabel::ShowAccelChar)};

  r.Add(L"TAeroButton", r.Find(L"TButton"), Make<TAeroButton>());

  ClassInfo& pngButton = r.Add(L"TAeroPngButton", r.Find(L"TCustomControl"), Make<TAeroPngButton>());
  pngButton.Props = {Str(L"Caption", &TAeroPngButton::Caption), PngData(L"PngImage.Data", &TAeroPngButton::PngImage),
                     PngData(L"PngImageDisabled.Data", &TAeroPngButton::PngImageDisabled),
                     PngData(L"PngImageDown.Data", &TAeroPngButton::PngImageDown),
                     PngData(L"PngImageHot.Data", &TAeroPngButton::PngImageHot)};
  r.Add(L"TAeroBackButton", &pngButton, Make<TAeroBackButton>());

  ClassInfo& pngImage = r.Add(L"TAeroPngImage", r.Find(L"TGraphicControl"), Make<TAeroPngImage>());
  pngImage.Props = {BinaryProp(L"PngImage.Data", &TAeroPngImage::SetImageData),
                    Ord(L"AutoSize", K::Boolean, &TAeroPngImage::AutoSize)};

  ClassInfo& glass = r.Add(L"TVistaGlass", r.Find(L"TComponent"), Make<TVistaGlass>());
  // All of these go through the component's setters, which pass the values on to the owner form.
  glass.Props = {OrdBy<TVistaGlass>(
                     L"GlassEnabled", K::Boolean, [](const TVistaGlass& g) -> int64_t { return g.GlassEnabled(); },
                     [](TVistaGlass& g, int64_t v) { g.SetGlassEnabled(v != 0); }),
                 OrdBy<TVistaGlass>(
                     L"SheetofGlass", K::Boolean, [](const TVistaGlass& g) -> int64_t { return g.SheetOfGlass(); },
                     [](TVistaGlass& g, int64_t v) { g.SetSheetOfGlass(v != 0); }),
                 GlassMargin(L"GlassLeft", TVistaGlass::Left), GlassMargin(L"GlassTop", TVistaGlass::Top),
                 GlassMargin(L"GlassRight", TVistaGlass::Right), GlassMargin(L"GlassBottom", TVistaGlass::Bottom)};
}

}  // namespace zov
