/*
 * Gives bit buttons and speed buttons their pictures, captions and down states, and adds both
 * classes to the registry. Both use ButtonGlyph, which cuts the image for a state out of one strip
 * and places it with the caption on the face. A TBitBtn has a window: once it holds a glyph it
 * becomes owner-drawn, and its face is painted when WM_DRAWITEM reaches ControlNotify. A
 * TSpeedButton has no window, so mouse calls set its tracking flags, PaintOn draws it in its
 * parent's coordinates, and SetDown raises the others of its group.
 */
#include "platform/forms/Buttons.h"

#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>

#include "platform/forms/ClassBuilder.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/win/WinHandles.h"

namespace zov {

// Glyphs.

Bitmap32 ButtonGlyph::Image(State state) const {
  const Bitmap32& all = Picture.Bitmap();
  const int count = static_cast<int>(std::clamp<int64_t>(NumGlyphs, 1, 4));
  // Covers a strip too narrow to give each image one pixel, which would make w zero. The empty
  // result has size 0 x 0, so Draw then places the caption alone.
  if (all.Empty() || all.Width < count) return {};
  const int w = all.Width / count;
  int index = static_cast<int>(state);
  const bool grey = index == Disabled && count < 2;
  // A state the strip has no image for falls back to the up image. With NumGlyphs 2, Clicked (2)
  // and Down (3) both become 0, while Disabled (1) keeps its own image.
  if (index >= count) index = 0;
  Bitmap32 out;
  out.Width = w;
  out.Height = all.Height;
  out.Pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(all.Height));
  for (int y = 0; y < all.Height; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t px = all.Pixels[static_cast<size_t>(y) * static_cast<size_t>(all.Width) +
                               static_cast<size_t>(index * w + x)];
      if (grey) {
        // Premultiplied grey at half opacity.
        const uint32_t b = px & 0xFF, g = (px >> 8) & 0xFF, r = (px >> 16) & 0xFF, a = px >> 24;
        // The weights add up to 100, so lum / 2 stays within the halved alpha as premultiplied
        // pixels require. Opaque white 0xFFFFFFFF gives 255 / 2 = 127 for both and becomes
        // 0x7F7F7F7F.
        const uint32_t lum = (r * 30 + g * 59 + b * 11) / 100 / 2;
        px = ((a / 2) << 24) | (lum << 16) | (lum << 8) | lum;
      }
      out.Pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = px;
    }
  return out;
}

// Centres glyph and caption across the layout axis, then places them along it from Margin and
// Spacing, where -1 means "work it out". Positions are relative to client until the two rectangles
// are built.
void ButtonGlyph::Draw(HDC dc, const RECT& client, const std::wstring& caption, State state) const {
  const Bitmap32 image = Image(state);
  SIZE glyph{image.Width, image.Height};
  SIZE text{0, 0};
  if (!caption.empty()) {
    RECT calc{0, 0, client.right - client.left, 0};
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &calc, DT_CALCRECT | DT_SINGLELINE);
    text = {calc.right - calc.left, calc.bottom - calc.top};
  }
  const int cw = client.right - client.left, ch = client.bottom - client.top;
  const bool across = Layout == 0 || Layout == 1;  // glyph beside the caption
  POINT g{}, t{};
  if (across) {
    g.y = (ch - glyph.cy + 1) / 2;
    t.y = (ch - text.cy + 1) / 2;
  } else {
    g.x = (cw - glyph.cx + 1) / 2;
    t.x = (cw - text.cx + 1) / 2;
  }
  const int axis = across ? cw : ch, ga = across ? glyph.cx : glyph.cy, ta = across ? text.cx : text.cy;
  int margin = static_cast<int>(Margin), spacing = static_cast<int>(Spacing);
  // With only one of the two present there is no gap to keep. This also turns a Spacing of -1 into
  // 0, so a lone glyph or caption is centred below instead of being put at a third.
  if (caption.empty() || ga == 0) spacing = 0;
  if (margin == -1) {
    if (spacing == -1) {
      // Both free: the space left over is split evenly before, between and after. With axis 100,
      // glyph 16 and text 30 it is 54 / 3 = 18 each.
      margin = (axis - (ga + ta)) / 3;
      spacing = margin;
    } else {
      // Fixed spacing: the pair is centred as one block. With axis 100, glyph 16, spacing 4 and
      // text 30 the margin is 51 / 2 = 25, so the glyph starts at 25 and the caption at 45.
      margin = (axis - (ga + spacing + ta) + 1) / 2;
    }
  } else if (spacing == -1) {
    // Fixed margin: the caption is centred in what remains beyond the glyph. With axis 100, margin
    // 10, glyph 16 and text 30 the spacing is 44 / 2 = 22.
    spacing = (axis - (margin + ga) - ta) / 2;
  }
  int gp = margin, tp = gp + ga + spacing;  // left or top
  if (Layout == 1 || Layout == 3) {         // right or bottom
    // Mirrored: the margin now counts from the far edge and the caption goes before the glyph. The
    // numbers 100, 25, 16, 4 and 30 give the glyph 59 and the caption 25.
    gp = axis - margin - ga;
    tp = gp - spacing - ta;
  }
  (across ? g.x : g.y) = gp;
  (across ? t.x : t.y) = tp;
  if (!image.Empty()) {
    RECT dest{client.left + g.x, client.top + g.y, client.left + g.x + glyph.cx, client.top + g.y + glyph.cy};
    DrawBitmap32(dc, image, dest);
  }
  if (!caption.empty()) {
    RECT r{client.left + t.x, client.top + t.y, client.left + t.x + text.cx, client.top + t.y + text.cy};
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &r, DT_SINGLELINE | DT_NOCLIP);
  }
}

namespace {

std::wstring KindCaption(int64_t kind) {
  static const wchar_t* const kCaptions[] = {L"",      L"OK",     L"Cancel", L"&Help",   L"&Yes", L"&No",
                                             L"&Close", L"Abort", L"&Retry", L"&Ignore", L"&All"};
  return kind > 0 && kind < 11 ? kCaptions[kind] : L"";
}

constexpr int64_t kBkOK = 1, kBkCancel = 2, kBkYes = 4, kBkNo = 5, kBkClose = 6;

}  // namespace

// Bit buttons.

void TBitBtn::SetKind(int64_t kind) {
  // Kind is stored even when it is out of range, but then, and for bkCustom, ModalResult, Default
  // and Cancel keep their earlier values.
  Kind = kind;
  if (kind <= 0 || kind > 10) return;
  static const int64_t kResults[] = {0, 1, 2, 0, 6, 7, 0, 3, 4, 5, 8};  // mrOk, mrCancel, ... mrAll
  // The table is indexed by kind, so its order must follow the bk names: bkYes (4) gives 6. The
  // help and close kinds give 0, which sets no modal result.
  ModalResult = kResults[kind];
  Default = kind == kBkOK || kind == kBkYes;
  Cancel = kind == kBkCancel || kind == kBkNo;
}

void TBitBtn::SetGlyphData(std::vector<uint8_t> data) {
  PictureData = std::move(data);
  // Data that cannot be decoded leaves the button without a picture, though PictureData still
  // holds the bytes.
  if (PictureData.empty() || !Glyph.Picture.LoadGlyphData(PictureData)) Glyph.Picture.Clear();
  ChargeLoad(Glyph.Picture.Bitmap().Pixels.size() * sizeof(uint32_t));
  // With a glyph the face is ours: the window is made again with the other style.
  RecreateHandle();
}

void TBitBtn::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  TControl::StyleFor(style, exStyle, className);
  // The button type is one number in the low bits, not a set of flags, so the old type is cleared
  // before the new one goes in.
  if (!Glyph.Picture.Empty()) style = (style & ~static_cast<DWORD>(BS_TYPEMASK)) | BS_OWNERDRAW;
}

// A caption of the button's own wins; the kind's text only fills in for an empty one. Painting
// goes through here as well, so both faces show the same text.
std::wstring TBitBtn::WindowCaption() const { return Caption.empty() ? KindCaption(Kind) : Caption; }

void TBitBtn::UpdateWindowState(HWND wnd) {
  TControl::UpdateWindowState(wnd);
  // A kind chosen later may make the button the default one.
  DWORD style = 0, exStyle = 0;
  std::wstring className;
  StyleFor(style, exStyle, className);
  const DWORD type = style & BS_TYPEMASK;
  // Only the type bits are compared, and BM_SETSTYLE changes them on the living window. Equal
  // types send nothing and so cause no needless repaint.
  if ((static_cast<DWORD>(GetWindowLongPtrW(wnd, GWL_STYLE)) & BS_TYPEMASK) != type)
    SendMessageW(wnd, BM_SETSTYLE, type, TRUE);
}

bool TBitBtn::ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == WM_DRAWITEM) {
    const auto& di = *reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
    const bool pressed = (di.itemState & ODS_SELECTED) != 0, disabled = (di.itemState & ODS_DISABLED) != 0;
    SavedDc saved(di.hDC);
    RECT face = di.rcItem;
    // No theme handle is returned when visual styles are off; the classic frame is drawn then. In
    // the themed face disabled outranks pressed, and pressed outranks default.
    if (HTHEME theme = OpenThemeData(di.hwndItem, L"BUTTON")) {
      const int state = disabled ? PBS_DISABLED : pressed ? PBS_PRESSED : Default ? PBS_DEFAULTED : PBS_NORMAL;
      DrawThemeBackground(theme, di.hDC, BP_PUSHBUTTON, state, &face, nullptr);
      CloseThemeData(theme);
    } else {
      if (Default) {
        FrameRect(di.hDC, &face, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        InflateRect(&face, -1, -1);
      }
      DrawFrameControl(di.hDC, &face, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
    }
    RECT content = di.rcItem;
    InflateRect(&content, -3, -3);
    if (pressed) OffsetRect(&content, 1, 1);
    UniqueGdiObject font(MakeFont(EffectiveFont()));
    SelectObject(di.hDC, font.get());
    SetTextColor(di.hDC, disabled ? GetSysColor(COLOR_GRAYTEXT) : ColorToRGB(EffectiveFont().Color));
    Glyph.Draw(di.hDC, content, WindowCaption(),
               disabled ? ButtonGlyph::Disabled : pressed ? ButtonGlyph::Clicked : ButtonGlyph::Up);
    if (di.itemState & ODS_FOCUS) {
      RECT focus = di.rcItem;
      InflateRect(&focus, -4, -4);
      DrawFocusRect(di.hDC, &focus);
    }
    result = TRUE;
    return true;
  }
  if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED && Kind == kBkClose) {
    // A close button closes its form in place of a click.
    TControl* form = this;
    while (form->Parent()) form = form->Parent();
    // Without a form above that has a window, the click falls through to the ordinary handling.
    if (form != this && form->Is(L"TCustomForm") && form->HandleAllocated()) {
      ReadState();
      // SendMessageW returns only after the form's close handling has run, so no member of the
      // button is touched after it.
      SendMessageW(form->Handle(), WM_CLOSE, 0, 0);
      result = 0;
      return true;
    }
  }
  return TControl::ControlNotify(msg, wp, lp, result);
}

// Speed buttons.

TSpeedButton::TSpeedButton(const ClassInfo& cls, TComponent* owner) : TControl(cls, owner) {
  Width = 23;
  Height = 22;
}

std::vector<TSpeedButton*> TSpeedButton::Group() const {
  std::vector<TSpeedButton*> group;
  // GroupIndex 0 means no group, so such buttons never affect each other. The result leaves out
  // this button itself.
  if (GroupIndex == 0 || !Parent()) return group;
  for (TControl* c : Parent()->Controls())
    if (auto* s = dynamic_cast<TSpeedButton*>(c); s && s != this && s->GroupIndex == GroupIndex) group.push_back(s);
  return group;
}

void TSpeedButton::SetDown(bool down) {
  if (GroupIndex == 0) down = false;
  if (down == Down) return;
  // Reached with Down set only when the caller asks to raise the button, which a group without
  // AllowAllUp refuses.
  if (Down && !AllowAllUp) return;
  Down = down;
  InvalidateControl(*this);
  if (down)
    for (TSpeedButton* s : Group())
      if (s->Down) {
        // Written directly, because SetDown(false) would refuse without AllowAllUp and leave two
        // buttons down.
        s->Down = false;
        InvalidateControl(*s);
      }
}

void TSpeedButton::SetAllowAllUp(bool allow) {
  AllowAllUp = allow;
  // During loading each button takes just its own value; afterwards a change is copied to the
  // whole group.
  if (Loading) return;
  for (TSpeedButton* s : Group()) s->AllowAllUp = allow;
}

void TSpeedButton::SetGlyphData(std::vector<uint8_t> data) {
  PictureData = std::move(data);
  if (PictureData.empty() || !Glyph.Picture.LoadGlyphData(PictureData)) Glyph.Picture.Clear();
  ChargeLoad(Glyph.Picture.Bitmap().Pixels.size() * sizeof(uint32_t));
  InvalidateControl(*this);
}

void TSpeedButton::Loaded() {
  if (GroupIndex == 0) Down = false;
}

// GroupIndex is a plain stored property, so the rule of Loaded is applied again here: a button
// taken out of its group comes up.
void TSpeedButton::PropertyChanged() {
  Loaded();
  InvalidateControl(*this);
}

void TSpeedButton::MouseDown(POINT) {
  if (!Enabled) return;
  tracking_ = inside_ = true;
  InvalidateControl(*this);
}

void TSpeedButton::MouseMove(POINT pt) {
  if (!tracking_) return;
  // The point is in the parent's coordinates, and the right and bottom edges lie outside: Left 10
  // with Width 23 covers 10 to 32.
  const bool inside = pt.x >= Left && pt.x < Left + Width && pt.y >= Top && pt.y < Top + Height;
  if (inside == inside_) return;
  inside_ = inside;
  InvalidateControl(*this);
}

// Ends the pressed look only; the click itself arrives through Click.
void TSpeedButton::MouseUp(POINT) {
  if (!tracking_) return;
  tracking_ = inside_ = false;
  InvalidateControl(*this);
}

void TSpeedButton::MouseCancel() { MouseUp({}); }

void TSpeedButton::Click() {
  // The state changes first, so that the handler sees it.
  if (GroupIndex != 0) SetDown(!Down);
  Fire(L"OnClick");
}

void TSpeedButton::PaintOn(HDC dc) {
  if (!Visible) return;
  SavedDc saved(dc);
  RECT r{static_cast<LONG>(Left), static_cast<LONG>(Top), static_cast<LONG>(Left + Width),
         static_cast<LONG>(Top + Height)};
  const bool pressed = Pressed();
  const bool sunk = pressed || Down;
  if (Flat) {
    // A flat button shows a frame only while it is pressed or down.
    if (sunk) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
  } else {
    DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (sunk ? DFCS_PUSHED : 0) | (Down ? DFCS_CHECKED : 0));
  }
  RECT content = r;
  InflateRect(&content, -2, -2);
  if (sunk) OffsetRect(&content, 1, 1);
  UniqueGdiObject font(MakeFont(EffectiveFont()));
  SelectObject(dc, font.get());
  SetTextColor(dc, Enabled ? ColorToRGB(EffectiveFont().Color) : GetSysColor(COLOR_GRAYTEXT));
  const ButtonGlyph::State state = !Enabled ? ButtonGlyph::Disabled
                                   : pressed ? ButtonGlyph::Clicked
                                   : Down    ? ButtonGlyph::Down
                                             : ButtonGlyph::Up;
  // Glyph.Draw writes the caption with DT_NOCLIP, so without this clip a long one would run over
  // the neighbouring controls.
  IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
  Glyph.Draw(dc, content, Caption, state);
}

// Class rows.

using namespace props;

namespace {

template <class C>
PropInfo GlyphOrd(const wchar_t* name, PropKind kind, int64_t ButtonGlyph::*m, const Names* names = nullptr) {
  PropInfo p;
  p.Name = name;
  p.Kind = kind;
  p.Names = names;
  // Ord takes only direct members of C, so these accessors go through Glyph. The cast relies on
  // the row being used for C and its descendants alone.
  p.GetOrd = [m](const TComponent& c) { return static_cast<const C&>(c).Glyph.*m; };
  p.SetOrd = [m](TComponent& c, int64_t v) { static_cast<C&>(c).Glyph.*m = v; };
  return p;
}

template <class C>
std::vector<PropInfo> GlyphProps() {
  // Static because the property rows keep a pointer to it. The order gives the Layout values that
  // Draw tests.
  static const Names kButtonLayout = {L"blGlyphLeft", L"blGlyphRight", L"blGlyphTop", L"blGlyphBottom"};
  return {BinaryProp(L"Glyph.Data", &C::SetGlyphData), GlyphOrd<C>(L"NumGlyphs", PropKind::Integer, &ButtonGlyph::NumGlyphs),
          GlyphOrd<C>(L"Layout", PropKind::Enum, &ButtonGlyph::Layout, &kButtonLayout),
          GlyphOrd<C>(L"Spacing", PropKind::Integer, &ButtonGlyph::Spacing),
          GlyphOrd<C>(L"Margin", PropKind::Integer, &ButtonGlyph::Margin)};
}

}  // namespace

void RegisterButtonsClasses(ClassRegistry& r) {
  using K = PropKind;
  static const Names kBitBtnKind = {L"bkCustom", L"bkOK", L"bkCancel", L"bkHelp", L"bkYes", L"bkNo", L"bkClose",
                                    L"bkAbort", L"bkRetry", L"bkIgnore", L"bkAll"};
  ClassInfo& bitBtn = r.Add(L"TBitBtn", r.Find(L"TButton"), Make<TBitBtn>());
  // Kind goes through SetKind, so writing it also replaces ModalResult, Default and Cancel.
  bitBtn.Props = {OrdBy<TBitBtn>(
      L"Kind", K::Enum, [](const TBitBtn& b) { return b.Kind; }, [](TBitBtn& b, int64_t v) { b.SetKind(v); },
      &kBitBtnKind)};
  for (PropInfo& p : GlyphProps<TBitBtn>()) bitBtn.Props.push_back(std::move(p));

  ClassInfo& speed = r.Add(L"TSpeedButton", r.Find(L"TGraphicControl"), Make<TSpeedButton>());
  speed.Props = {
      Str(L"Caption", &TSpeedButton::Caption), Ord(L"Flat", K::Boolean, &TSpeedButton::Flat),
      Ord(L"GroupIndex", K::Integer, &TSpeedButton::GroupIndex),
      OrdBy<TSpeedButton>(
          L"AllowAllUp", K::Boolean, [](const TSpeedButton& b) -> int64_t { return b.AllowAllUp; },
          [](TSpeedButton& b, int64_t v) { b.SetAllowAllUp(v != 0); }),
      OrdBy<TSpeedButton>(
          L"Down", K::Boolean, [](const TSpeedButton& b) -> int64_t { return b.Down; },
          [](TSpeedButton& b, int64_t v) {
            // While loading, the group may not be complete yet: the stream's state is taken.
            if (b.Loading)
              b.Down = v != 0;
            else
              b.SetDown(v != 0);
          })};
  for (PropInfo& p : GlyphProps<TSpeedButton>()) speed.Props.push_back(std::move(p));
}

}  // namespace zov
