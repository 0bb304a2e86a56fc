/*
 * Paints shapes, pictures and gauges onto the parent window's device context and turns system
 * timer messages into OnTimer events. PaintOn reads the controls' fields afresh at each call, so a
 * change only has to invalidate the control's area of the parent, which InvalidateControl does. A
 * picture takes a longer path: its data is decoded once, copied with one colour left out if it is
 * opaque, and measured for AutoSize. The timer passes each change of its state through
 * UpdateTimer. RegisterExtCtrlsClasses binds the stream's property names to the fields and
 * setters.
 */
#include "platform/forms/ExtCtrls.h"

#include <algorithm>
#include <cmath>

#include "platform/classes/SysUtils.h"
#include "platform/classes/Callbacks.h"
#include "platform/forms/ClassBuilder.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// The colour of the bottom-left pixel is left out of a fully opaque picture (a bitmap), as the
// class library does for transparent bitmaps; a picture with alpha keeps its own.
Bitmap32 KeyedByBottomLeft(const Bitmap32& bitmap) {
  if (bitmap.Empty()) return {};
  for (uint32_t px : bitmap.Pixels)
    if ((px >> 24) != 0xFF) return {};
  Bitmap32 out = bitmap;
  // Rows run from the top down, so the last one starts at (Height - 1) * Width: in a 4 x 3 bitmap
  // the key is pixel 8. A match becomes 0, which is fully transparent.
  const uint32_t key = bitmap.Pixels[static_cast<size_t>(bitmap.Height - 1) * static_cast<size_t>(bitmap.Width)];
  for (uint32_t& px : out.Pixels)
    if (px == key) px = 0;
  return out;
}

}  // namespace

// A windowless control can only be repainted through its parent, so the parent's window gets the
// rectangle, background included. Without a parent window nothing is on screen and the call does
// nothing.
void InvalidateControl(const TControl& control) {
  const TControl* parent = control.Parent();
  if (!parent || !parent->HandleAllocated()) return;
  RECT r = BoundsOf(control);
  InvalidateRect(parent->Handle(), &r, TRUE);
}

// Shapes.

TShape::TShape(const ClassInfo& cls, TComponent* owner) : TControl(cls, owner) {
  Width = 65;
  Height = 65;
}

void TShape::PaintOn(HDC dc) {
  if (!Visible) return;
  SavedDc saved(dc);
  // Indexed by PenStyle, so the order must follow the first seven names of kPenStyle. Other
  // values, such as 7 and 8 (psUserStyle and psAlternate), draw as a solid line.
  static const int kPenStyles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT, PS_NULL, PS_INSIDEFRAME};
  const int penStyle = PenStyle >= 0 && PenStyle < 7 ? kPenStyles[PenStyle] : PS_SOLID;
  const int penWidth = static_cast<int>(std::max<int64_t>(PenWidth, 0));
  UniqueGdiObject pen(CreatePen(penStyle, penWidth, ColorToRGB(PenColor)));
  UniqueGdiObject brush;
  // Style 0 fills solid, and 2 to 7 become GDI hatches by subtracting 2: bsHorizontal gives
  // HS_HORIZONTAL (0), bsDiagCross gives HS_DIAGCROSS (5). Other values, bsClear among them, leave
  // brush empty, so NULL_BRUSH is selected below and the interior stays untouched.
  if (BrushStyle == 0) {
    brush.reset(CreateSolidBrush(ColorToRGB(BrushColor)));
  } else if (BrushStyle >= 2 && BrushStyle <= 7) {
    brush.reset(CreateHatchBrush(static_cast<int>(BrushStyle - 2), ColorToRGB(BrushColor)));
    SetBkMode(dc, TRANSPARENT);
  }
  SelectObject(dc, pen.get());
  SelectObject(dc, brush ? brush.get() : GetStockObject(NULL_BRUSH));
  if (penStyle == PS_NULL) SelectObject(dc, GetStockObject(NULL_PEN));

  // The outline runs inside the bounds: half the pen on each side of the path.
  int x = static_cast<int>(Left) + penWidth / 2, y = static_cast<int>(Top) + penWidth / 2;
  // GDI treats the right and bottom edges as exclusive, hence the + 1. With Width 65 and a pen of
  // 3, x moves in by 1 and w is 63: the path runs from Left + 1 to Left + 63, and the pen covers
  // Left to Left + 64, exactly the bounds.
  int w = static_cast<int>(Width) - penWidth + 1, h = static_cast<int>(Height) - penWidth + 1;
  if (penWidth == 0 || penStyle == PS_NULL) {
    // Without an outline GDI fills one pixel short of the right and bottom edges.
    w = static_cast<int>(Width) + 1;
    h = static_cast<int>(Height) + 1;
  }
  // In an area of 100 x 60 s is 60, so a square shape moves right by (100 - 60) / 2 = 20.
  const int s = std::min(w, h);
  if (Shape == 1 || Shape == 3 || Shape == 5) {  // square shapes are centred in the bounds
    x += (w - s) / 2;
    y += (h - s) / 2;
    w = h = s;
  }
  switch (Shape) {
    case 2:
    case 3: RoundRect(dc, x, y, x + w, y + h, s / 4, s / 4); break;
    case 4:
    case 5: Ellipse(dc, x, y, x + w, y + h); break;
    default: Rectangle(dc, x, y, x + w, y + h); break;
  }
}

void TShape::MouseUp(POINT) {
  if (Enabled) Fire(L"OnMouseUp");
}

void TShape::PropertyChanged() { InvalidateControl(*this); }

// Images.

void TImage::SetPictureData(std::vector<uint8_t> data) {
  PictureData = std::move(data);
  PictureChanged();
}

bool TImage::LoadPictureFromFile(const std::wstring& path) {
  // A failure before SetPictureData leaves the old picture in place. A file that is read but is
  // empty or does not decode has already replaced it, so false then comes with an empty image.
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart > 0x7FFFFFFF) return false;
  std::vector<uint8_t> data(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  if (!data.empty() && (!ReadFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &read, nullptr) ||
                        read != data.size()))
    return false;
  SetPictureData(std::move(data));
  return !picture_.Empty();
}

void TImage::PictureChanged() {
  // A picture that does not decode leaves the image empty; loading goes on.
  if (PictureData.empty() || !picture_.LoadFromData(PictureData)) picture_.Clear();
  // The charge is for the decoded pixels, not the streamed data: a 100 x 100 picture counts 40,000
  // bytes however small its file was.
  ChargeLoad(picture_.Bitmap().Pixels.size() * sizeof(uint32_t));
  keyed_ = KeyedByBottomLeft(picture_.Bitmap());
  if (Loading) return;
  // Called before the size changes to clear the old area, and again afterwards to paint the new
  // one.
  InvalidateControl(*this);
  if (AutoSize && !picture_.Empty()) {
    Width = picture_.Width();
    Height = picture_.Height();
    InvalidateControl(*this);
  }
}

void TImage::Loaded() {
  // The stream may name AutoSize after the picture.
  if (AutoSize && !picture_.Empty()) {
    Width = picture_.Width();
    Height = picture_.Height();
  }
}

void TImage::PropertyChanged() {
  InvalidateControl(*this);
  Loaded();
  InvalidateControl(*this);
}

RECT TImage::DestRect() const {
  const int cw = static_cast<int>(Width), ch = static_cast<int>(Height);
  int w = picture_.Width(), h = picture_.Height();
  // Without Stretch, Proportional only shrinks: a picture that fits keeps its size. Requiring
  // positive sizes also keeps the division below from meeting zero.
  if (w > 0 && h > 0 && (Stretch || (Proportional && (w > cw || h > ch)))) {
    if (Proportional) {
      // Fits the picture into the control keeping its aspect ratio.
      const double aspect = static_cast<double>(w) / h;
      // Fits the longer side first and corrects by the other if the result is still too big. A 400
      // x 100 picture in a 200 x 40 control first becomes 200 x 50, which is too high, and ends as
      // 160 x 40.
      if (w > h) {
        w = cw;
        h = static_cast<int>(cw / aspect);
        if (h > ch) {
          h = ch;
          w = static_cast<int>(ch * aspect);
        }
      } else {
        h = ch;
        w = static_cast<int>(ch * aspect);
        if (w > cw) {
          w = cw;
          h = static_cast<int>(cw / aspect);
        }
      }
    } else {
      w = cw;
      h = ch;
    }
  }
  int x = 0, y = 0;
  // The offset turns negative for a picture larger than the control: a width of 200 in 100 gives x
  // = -50. PaintOn clips the overhang.
  if (Center) {
    x = (cw - w) / 2;
    y = (ch - h) / 2;
  }
  const int l = static_cast<int>(Left) + x, t = static_cast<int>(Top) + y;
  return {l, t, l + w, t + h};
}

void TImage::PaintOn(HDC dc) {
  if (!Visible || picture_.Empty()) return;
  SavedDc saved(dc);
  IntersectClipRect(dc, static_cast<int>(Left), static_cast<int>(Top), static_cast<int>(Left + Width),
                    static_cast<int>(Top + Height));
  const Bitmap32& bitmap = Transparent && !keyed_.Empty() ? keyed_ : picture_.Bitmap();
  DrawBitmap32(dc, bitmap, DestRect());
}

// Gauges.

TGauge::TGauge(const ClassInfo& cls, TComponent* owner) : TControl(cls, owner) {
  Kind = 1;         // gkHorizontalBar
  BorderStyle = 1;  // bsSingle
  Width = 100;
  Height = 100;
}

int TGauge::PercentDone() const {
  const int64_t range = Max - Min;
  if (range <= 0) return 0;
  // Position may lie outside the range, so it is clamped first. The division rounds down: Min 50,
  // Max 250 and Position 100 give 50 * 100 / 200 = 25, and 100 appears only once Max is reached.
  const int64_t done = std::clamp<int64_t>(Position - Min, 0, range);
  return static_cast<int>(done * 100 / range);
}

void TGauge::PaintOn(HDC dc) {
  if (!Visible) return;
  SavedDc saved(dc);
  RECT r = BoundsOf(*this);
  if (BorderStyle == 1) {
    FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    InflateRect(&r, -1, -1);
  }
  if (r.right <= r.left || r.bottom <= r.top) return;
  const int percent = PercentDone();
  UniqueGdiObject back(CreateSolidBrush(ColorToRGB(BackColor)));
  UniqueGdiObject fore(CreateSolidBrush(ColorToRGB(ForeColor)));
  const int w = r.right - r.left, h = r.bottom - r.top;
  switch (Kind) {
    case 1:
    case 2: {
      FillRect(dc, &r, static_cast<HBRUSH>(back.get()));
      RECT done = r;
      if (Kind == 1)
        done.right = r.left + w * percent / 100;
      else
        done.top = r.bottom - h * percent / 100;
      FillRect(dc, &done, static_cast<HBRUSH>(fore.get()));
      break;
    }
    case 3:
    case 4: {
      UniqueGdiObject face(CreateSolidBrush(ColorToRGB(Color)));
      FillRect(dc, &r, static_cast<HBRUSH>(face.get()));
      SelectObject(dc, GetStockObject(BLACK_PEN));
      SelectObject(dc, back.get());
      const double pi = 3.14159265358979323846;
      if (Kind == 3) {
        Ellipse(dc, r.left, r.top, r.right, r.bottom);
        // At 0 and at 100 both radials would point to twelve o'clock, so neither case goes through
        // Pie: the dial stays as it is, or the whole ellipse is filled.
        if (percent >= 100) {
          SelectObject(dc, fore.get());
          Ellipse(dc, r.left, r.top, r.right, r.bottom);
        } else if (percent > 0) {
          // Clockwise from twelve o'clock: Pie runs counter-clockwise from the end back to the top.
          const double a = 2 * pi * percent / 100;
          // Pie uses only the direction of its radials, so the points may lie outside the dial,
          // and scaling by w and h keeps the share right in a stretched one. At 25% the end point
          // is (cx + w, cy), and the slice runs from three o'clock back to twelve.
          const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
          SelectObject(dc, fore.get());
          Pie(dc, r.left, r.top, r.right, r.bottom, cx + static_cast<int>(std::lround(w * std::sin(a))),
              cy - static_cast<int>(std::lround(h * std::cos(a))), cx, r.top - h);
        }
      } else {
        // A half dial with its needle from the left (0%) over the top to the right (100%).
        const int cx = (r.left + r.right) / 2, cy = r.bottom;
        // The ellipse gets twice the height, which puts its centre on the bottom edge, and only
        // its upper half is drawn.
        Pie(dc, r.left, r.top, r.right, r.bottom + h, r.right, cy, r.left, cy);
        // 0% gives pi, pointing left, 50% gives pi / 2, straight up, and 100% gives 0, pointing
        // right.
        const double a = pi * (1.0 - percent / 100.0);
        MoveToEx(dc, cx, cy - 1, nullptr);
        LineTo(dc, cx + static_cast<int>(std::lround(w / 2.0 * std::cos(a))),
               cy - 1 - static_cast<int>(std::lround(h * std::sin(a))));
      }
      break;
    }
    default: FillRect(dc, &r, static_cast<HBRUSH>(back.get())); break;
  }
  if (ShowText) {
    const std::wstring text = IntToStr(percent) + L"%";
    UniqueGdiObject font(MakeFont(EffectiveFont()));
    SelectObject(dc, font.get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ColorToRGB(EffectiveFont().Color));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
}

void TGauge::PropertyChanged() { InvalidateControl(*this); }

// Timers.

namespace {

constexpr const wchar_t* kTimerWindowClass = L"ZovTimerWindow";
constexpr UINT_PTR kTimerId = 1;

}  // namespace

// The defaults are enabled and 1000, so a new timer starts ticking here, before any property is
// set.
TTimer::TTimer(const ClassInfo& cls, TComponent* owner) : TComponent(cls, owner) { UpdateTimer(); }

// The window is a member and outlives this body, so its pointer back to the timer is cleared here.
// WindowProc then finds null instead of a half-destroyed object.
TTimer::~TTimer() {
  if (wnd_ && running_) KillTimer(wnd_.get(), kTimerId);
  if (wnd_) SetWindowLongPtrW(wnd_.get(), GWLP_USERDATA, 0);
}

void TTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  UpdateTimer();
}

void TTimer::SetInterval(int64_t interval) {
  interval_ = interval;
  UpdateTimer();
}

// Stops the timer and starts it anew, so each setter call begins a full interval. running_ stays
// false until SetTimer succeeds, also when an error is thrown on the way.
void TTimer::UpdateTimer() {
  if (wnd_ && running_) KillTimer(wnd_.get(), kTimerId);
  running_ = false;
  if (!enabled_ || interval_ <= 0) return;
  if (!wnd_) {
    static const bool registered = RegisterWindowClass(kTimerWindowClass, WindowProc);
    (void)registered;
    wnd_.reset(CreateWindowExW(0, kTimerWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr));
    if (!wnd_) throw EOSError::LastError();
    SetWindowLongPtrW(wnd_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  // Clamped while still 64 bits wide: a plain cast would turn an interval of 2^32 + 5 into 5
  // milliseconds.
  const UINT ms = static_cast<UINT>(std::min<int64_t>(interval_, USER_TIMER_MAXIMUM));
  if (!SetTimer(wnd_.get(), kTimerId, ms, nullptr)) throw EOSError::LastError();
  running_ = true;
}

LRESULT CALLBACK TTimer::WindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  if (msg == WM_TIMER && wp == kTimerId) {
    auto* timer = reinterpret_cast<TTimer*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
    // The handler may free the timer: nothing of it is touched afterwards.
    return GuardCallback(MessageCallbackErrors(), LRESULT{0}, [&]() -> LRESULT {
      // KillTimer does not remove a WM_TIMER that is already queued, so running_ is checked to
      // drop a late tick of a stopped timer.
      if (timer && timer->running_) timer->Fire(L"OnTimer");
      return 0;
    });
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

// Class rows.

using namespace props;

void RegisterExtCtrlsClasses(ClassRegistry& r) {
  using K = PropKind;
  ClassInfo& graphic = *r.FindMutable(L"TGraphicControl");
  ClassInfo& component = *r.FindMutable(L"TComponent");
  // A name's position is the value kept in the field, so the order must match the cases in the
  // PaintOn methods. The tables are static because the rows are given their addresses.
  static const Names kShape = {L"stRectangle", L"stSquare", L"stRoundRect", L"stRoundSquare", L"stEllipse",
                               L"stCircle"};
  static const Names kBrushStyle = {L"bsSolid",     L"bsClear",     L"bsHorizontal", L"bsVertical",
                                    L"bsFDiagonal", L"bsBDiagonal", L"bsCross",      L"bsDiagCross"};
  static const Names kPenStyle = {L"psSolid", L"psDash",  L"psDot",       L"psDashDot",  L"psDashDotDot",
                                  L"psClear", L"psInsideFrame", L"psUserStyle", L"psAlternate"};
  static const Names kGaugeKind = {L"gkText", L"gkHorizontalBar", L"gkVerticalBar", L"gkPie", L"gkNeedle"};

  ClassInfo& shape = r.Add(L"TShape", &graphic, Make<TShape>());
  shape.Props = {Ord(L"Shape", K::Enum, &TShape::Shape, &kShape),
                 Ord(L"Brush.Color", K::Color, &TShape::BrushColor),
                 Ord(L"Brush.Style", K::Enum, &TShape::BrushStyle, &kBrushStyle),
                 Ord(L"Pen.Color", K::Color, &TShape::PenColor),
                 Ord(L"Pen.Width", K::Integer, &TShape::PenWidth),
                 Ord(L"Pen.Style", K::Enum, &TShape::PenStyle, &kPenStyle)};

  ClassInfo& image = r.Add(L"TImage", &graphic, Make<TImage>());
  image.Props = {BinaryProp(L"Picture.Data", &TImage::SetPictureData),
                 Ord(L"Transparent", K::Boolean, &TImage::Transparent),
                 Ord(L"AutoSize", K::Boolean, &TImage::AutoSize),
                 Ord(L"Center", K::Boolean, &TImage::Center),
                 Ord(L"Stretch", K::Boolean, &TImage::Stretch),
                 Ord(L"Proportional", K::Boolean, &TImage::Proportional)};

  ClassInfo& gauge = r.Add(L"TGauge", &graphic, Make<TGauge>());
  gauge.Props = {Ord(L"Progress", K::Integer, &TGauge::Position),
                 Ord(L"MinValue", K::Integer, &TGauge::Min),
                 Ord(L"MaxValue", K::Integer, &TGauge::Max),
                 Ord(L"Kind", K::Enum, &TGauge::Kind, &kGaugeKind),
                 Ord(L"ForeColor", K::Color, &TGauge::ForeColor),
                 Ord(L"BackColor", K::Color, &TGauge::BackColor),
                 Ord(L"ShowText", K::Boolean, &TGauge::ShowText),
                 Ord(L"BorderStyle", K::Enum, &TGauge::BorderStyle, &kBorder)};

  ClassInfo& timer = r.Add(L"TTimer", &component, Make<TTimer>());
  // Both rows go through the setters, so that a write restarts the system timer instead of only
  // changing a field.
  timer.Props = {
      OrdBy<TTimer>(L"Enabled", K::Boolean, [](const TTimer& t) { return t.Enabled(); },
               [](TTimer& t, int64_t v) { t.SetEnabled(v != 0); }),
      OrdBy<TTimer>(L"Interval", K::Integer, [](const TTimer& t) { return t.Interval(); },
               [](TTimer& t, int64_t v) { t.SetInterval(v); }),
      Event(L"OnTimer")};
}

}  // namespace zov
