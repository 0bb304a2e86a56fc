/*
 * Paints and drives check boxes and radio buttons, bitmap buttons, and a picture that gives a form
 * its outline. The choices keep a real button window: its default procedure holds the check and
 * press state, while SubclassMessage paints through Draw and repaints when the look differs after
 * a message. The bitmap button is drawn by PaintOn, and its mouse methods only change two flags
 * and invalidate it. The form shape turns its picture into a window region at the first painting
 * of each form window, and a press on it drags the form.
 */
#include "platform/forms/RaizeControls.h"

#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <cstring>

#include "platform/forms/ClassBuilder.h"
#include "platform/forms/Forms.h"
#include "platform/forms/SystemFacts.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// The space between the glyph and the caption of the Raize-style choices.
constexpr int kCaptionGap = 5;

}  // namespace

// Check boxes and radio buttons.

RECT TRzChoiceButton::GlyphRect(const RECT& client) const {
  // The glyph has the size of the system's menu check mark. AlignmentVertical 0 puts it 2 pixels
  // from the top, 2 the same from the bottom, and another value centres it: a 15-pixel glyph in a
  // height of 21 gets top 2, 4 or 3.
  const int w = GetSystemMetrics(SM_CXMENUCHECK), h = GetSystemMetrics(SM_CYMENUCHECK);
  int top = client.top + (client.bottom - client.top - h) / 2;
  if (AlignmentVertical == 0) top = client.top + 2;
  if (AlignmentVertical == 2) top = client.bottom - h - 2;
  return {client.left, top, client.left + w, top + h};
}

RECT TRzChoiceButton::CaptionRect(const RECT& client) const {
  const RECT glyph = GlyphRect(client);
  return {glyph.right + kCaptionGap, client.top, client.right, client.bottom};
}

TRzChoiceButton::Look TRzChoiceButton::CurrentLook(HWND wnd) const {
  // Asked of the button class directly: a message through the window would come back here.
  Look look;
  look.Check = CallDefault(wnd, BM_GETCHECK, 0, 0);
  look.Pushed = CallDefault(wnd, BM_GETSTATE, 0, 0) & BST_PUSHED;
  look.Focused = GetFocus() == wnd;
  look.Enabled = IsWindowEnabled(wnd) != FALSE;
  look.Hot = hot_;
  return look;
}

void TRzChoiceButton::Draw(HDC dc, const RECT& client) {
  // Works with or without a window: without one the look, caption and font come from the
  // properties, and nothing is pressed, hot or focused.
  HWND wnd = Handle();
  SavedDc saved(dc);
  const TControl* parent = Parent();
  // Transparent means painted in the parent's colour; nothing behind the control shows through.
  // The whole client area is filled, which the WM_ERASEBKGND answer relies on.
  const int64_t back = (Transparent || ParentColor) && parent ? parent->Color : Color;
  UniqueGdiObject brush(CreateSolidBrush(ColorToRGB(back)));
  FillRect(dc, &client, static_cast<HBRUSH>(brush.get()));

  const Look look = wnd ? CurrentLook(wnd) : Look{Checked ? BST_CHECKED : BST_UNCHECKED, 0, false, Enabled, false};
  const bool radio = IsRadio();
  const int checkIndex = look.Check == BST_CHECKED ? 1 : look.Check == BST_INDETERMINATE && !radio ? 2 : 0;
  const int stateOffset = !look.Enabled ? 3 : look.Pushed ? 2 : look.Hot ? 1 : 0;
  RECT glyph = GlyphRect(client);
  bool themed = false;
  if (SystemFacts().ThemesActive()) {
    if (HTHEME theme = OpenThemeData(wnd, L"BUTTON")) {
      const int part = radio ? BP_RADIOBUTTON : BP_CHECKBOX;
      // Theme states come in groups of four (normal, hot, pressed, disabled) for each check value:
      // checked and hot is 1 + 1 * 4 + 1 = 6, a mixed disabled box 1 + 2 * 4 + 3 = 12.
      DrawThemeBackground(theme, dc, part, 1 + checkIndex * 4 + stateOffset, &glyph, nullptr);
      CloseThemeData(theme);
      themed = true;
    }
  }
  if (!themed) {
    UINT state = radio ? DFCS_BUTTONRADIO : checkIndex == 2 ? DFCS_BUTTON3STATE : DFCS_BUTTONCHECK;
    if (checkIndex) state |= DFCS_CHECKED;
    if (!look.Enabled) state |= DFCS_INACTIVE;
    if (look.Pushed) state |= DFCS_PUSHED;
    DrawFrameControl(dc, &glyph, DFC_BUTTON, state);
  }

  const std::wstring caption = wnd ? WindowText(wnd) : Caption;
  HFONT font = wnd ? reinterpret_cast<HFONT>(SendMessageW(wnd, WM_GETFONT, 0, 0)) : nullptr;
  UniqueGdiObject own;
  if (!font) {
    own.reset(MakeFont(EffectiveFont()));
    font = static_cast<HFONT>(own.get());
  }
  SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, look.Enabled ? ColorToRGB(EffectiveFont().Color) : GetSysColor(COLOR_GRAYTEXT));
  RECT text = CaptionRect(client);
  UINT flags = DT_LEFT | (WordWrap ? DT_WORDBREAK : DT_SINGLELINE);
  if (wnd && (SendMessageW(wnd, WM_QUERYUISTATE, 0, 0) & UISF_HIDEACCEL)) flags |= DT_HIDEPREFIX;
  // Measured on a copy, as DT_CALCRECT overwrites the rectangle. DrawTextW centres vertically only
  // single lines, so the height found here is used to place wrapped text too.
  RECT measured = text;
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &measured, flags | DT_CALCRECT);
  const int h = measured.bottom - measured.top;
  int top = text.top + (text.bottom - text.top - h) / 2;
  if (AlignmentVertical == 0) top = text.top + 1;
  if (AlignmentVertical == 2) top = text.bottom - h - 1;
  text.top = top;
  text.bottom = top + h;
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text, flags);
  if (look.Focused && !caption.empty() && !(SendMessageW(wnd, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)) {
    RECT focus{text.left - 1, text.top, std::min(client.right, text.left + (measured.right - measured.left) + 1),
               text.bottom};
    DrawFocusRect(dc, &focus);
  }
}

void TRzChoiceButton::InitWindow(HWND wnd) {
  TSubclassedControl::InitWindow(wnd);
  Subclass(wnd);
}

bool TRzChoiceButton::SubclassMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  // True means the message is finished and result is set; false leaves it to the caller.
  switch (msg) {
    case WM_ERASEBKGND:
      result = 1;  // the painting covers the whole client area
      return true;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      RECT client{};
      GetClientRect(wnd, &client);
      PAINTSTRUCT ps{};
      HDC target = msg == WM_PAINT ? BeginPaint(wnd, &ps) : reinterpret_cast<HDC>(wp);
      // Drawn off screen, so that a state change does not flicker.
      HDC memory = CreateCompatibleDC(target);
      // Made compatible with the target, because a new memory context is monochrome. The least
      // size of 1 covers an empty client area. If either object can't be made, Draw goes straight
      // to the target.
      UniqueGdiObject bitmap(CreateCompatibleBitmap(target, std::max<LONG>(client.right, 1), std::max<LONG>(client.bottom, 1)));
      if (memory && bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap.get());
        Draw(memory, client);
        BitBlt(target, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
      } else {
        Draw(target, client);
      }
      if (memory) DeleteDC(memory);
      if (msg == WM_PAINT) EndPaint(wnd, &ps);
      result = 0;
      return true;
    }
    case WM_MOUSEMOVE:
      // TME_LEAVE brings a single WM_MOUSELEAVE, so tracking is asked for again at each entry;
      // hot_ marks that it is already running.
      if (!hot_) {
        hot_ = true;
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = wnd;
        TrackMouseEvent(&track);
      }
      break;
    case WM_MOUSELEAVE:
      hot_ = false;
      break;
    // These leave the look as it is, and Draw itself sends some of them while painting, so they
    // skip the comparison and the redraw below.
    case WM_NCPAINT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
    case WM_GETFONT:
    case WM_GETDLGCODE:
    case WM_NCHITTEST:
    case WM_SETCURSOR:
    case BM_GETCHECK:
    case BM_GETSTATE:
    case WM_QUERYUISTATE:
      return false;
    default: break;
  }
  // The button class draws straight onto the screen when its state changes (focus, press,
  // check): whatever changed the look is painted again our way.
  const Look before = CurrentLook(wnd);
  result = CallDefault(wnd, msg, wp, lp);
  // Default handling can report a click, and a handler may destroy the window or make a new one;
  // the old handle must not be used then.
  if (!IsWindow(wnd) || Handle() != wnd) return true;
  // Text, font, size and the keyboard cue state are not part of Look, so these messages repaint
  // whatever the comparison says.
  if (msg == WM_SETTEXT || msg == WM_SETFONT || msg == WM_UPDATEUISTATE || msg == WM_CHANGEUISTATE ||
      msg == WM_SIZE || msg == WM_SHOWWINDOW || !(CurrentLook(wnd) == before))
    RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  return true;
}

// Bitmap buttons.

TRzBmpButton::TRzBmpButton(const ClassInfo& cls, TComponent* owner) : TControl(cls, owner) {
  Width = 75;
  Height = 25;
}

void TRzBmpButton::SetBitmapData(BitmapState state, const std::vector<uint8_t>& data) {
  TPicture& picture = Bitmaps[state];
  if (data.empty() || !picture.LoadFromData(data)) picture.Clear();
  // The amount is the decoded size at 4 bytes a pixel, not the length of data: 100 by 40 pixels
  // give 16000.
  ChargeLoad(picture.Bitmap().Pixels.size() * sizeof(uint32_t));
  if (state == Up) PictureData = data;
  InvalidateControl(*this);
}

void TRzBmpButton::MouseDown(POINT) {
  if (!Enabled) return;
  // tracking_ lasts from press to release; inside_ follows the pointer meanwhile.
  tracking_ = inside_ = true;
  InvalidateControl(*this);
}

void TRzBmpButton::MouseMove(POINT pt) {
  if (!tracking_) return;
  // The point is in the same coordinates as Left and Top, and the far edges are outside: Left 10
  // and Width 75 take x from 10 to 84.
  const bool inside = pt.x >= Left && pt.x < Left + Width && pt.y >= Top && pt.y < Top + Height;
  if (inside == inside_) return;
  inside_ = inside;
  InvalidateControl(*this);
}

void TRzBmpButton::MouseUp(POINT) {
  if (!tracking_) return;
  tracking_ = inside_ = false;
  InvalidateControl(*this);
}

void TRzBmpButton::MouseCancel() { MouseUp({}); }

void TRzBmpButton::PaintOn(HDC dc) {
  if (!Visible) return;
  SavedDc saved(dc);
  const RECT r = BoundsOf(*this);
  // Bitmaps are drawn at their own size, not stretched, and may be larger than the control.
  IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
  const bool pressed = Pressed();
  const TPicture* face = &Bitmaps[Up];
  bool greyed = false;
  if (!Enabled) {
    if (!Bitmaps[Disabled].Empty()) face = &Bitmaps[Disabled];
    else greyed = true;
  } else if (pressed && !Bitmaps[Down].Empty()) {
    face = &Bitmaps[Down];
  }
  RECT content = r;
  // Down and Disabled are chosen only when they hold a picture, so an empty face means that the up
  // bitmap is missing.
  if (face->Empty()) {
    RECT frame = r;
    DrawFrameControl(dc, &frame, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0) | (!Enabled ? DFCS_INACTIVE : 0));
    InflateRect(&content, -2, -2);
  } else {
    // A state without its own bitmap shows the up bitmap, shifted while pressed.
    RECT dest{r.left, r.top, r.left + face->Width(), r.top + face->Height()};
    if (pressed && face == &Bitmaps[Up]) OffsetRect(&dest, 1, 1);
    face->Draw(dc, dest, false, false, greyed ? 128 : 255);
  }
  if (pressed) OffsetRect(&content, 1, 1);
  if (Caption.empty()) return;
  UniqueGdiObject font(MakeFont(EffectiveFont()));
  SelectObject(dc, font.get());
  SetBkMode(dc, TRANSPARENT);
  if (!Enabled) {
    // The light copy, one pixel down and right, goes first; the shadow colour drawn over it gives
    // the engraved look of a disabled caption.
    RECT shifted = content;
    OffsetRect(&shifted, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawTextW(dc, Caption.c_str(), static_cast<int>(Caption.size()), &shifted, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
  } else {
    SetTextColor(dc, ColorToRGB(EffectiveFont().Color));
  }
  DrawTextW(dc, Caption.c_str(), static_cast<int>(Caption.size()), &content, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// The form shape.

HRGN TRzFormShape::PictureRegion() const {
  // The region is in the coordinates of DestRect and belongs to the caller; null when the picture
  // or its rectangle is empty.
  const Bitmap32& bitmap = Picture().Bitmap();
  if (bitmap.Empty()) return nullptr;
  const RECT dest = DestRect();
  const int w = dest.right - dest.left, h = dest.bottom - dest.top;
  if (w <= 0 || h <= 0) return nullptr;
  // One pixel that is not fully opaque makes alpha decide for the whole picture; the key colour is
  // then unused.
  bool hasAlpha = false;
  for (uint32_t px : bitmap.Pixels)
    if ((px >> 24) != 0xFF) {
      hasAlpha = true;
      break;
    }
  // An opaque picture (a bitmap) leaves out the colour of its bottom-left pixel.
  const uint32_t key = bitmap.Pixels[static_cast<size_t>(bitmap.Height - 1) * static_cast<size_t>(bitmap.Width)];
  auto opaque = [&](int x, int y) {
    // Maps a target pixel back to its source pixel: for 100 pixels shown 200 wide, x 199 reads 99.
    // The product is taken in 64 bits against overflow, and since x < w the index stays inside the
    // row.
    const int sx = static_cast<int>(static_cast<int64_t>(x) * bitmap.Width / w);
    const int sy = static_cast<int>(static_cast<int64_t>(y) * bitmap.Height / h);
    const uint32_t px = bitmap.Pixels[static_cast<size_t>(sy) * static_cast<size_t>(bitmap.Width) + static_cast<size_t>(sx)];
    return hasAlpha ? (px >> 24) >= 0x80 : px != key;
  };
  // One rectangle for each run of opaque pixels of a row.
  std::vector<RECT> runs;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w;) {
      while (x < w && !opaque(x, y)) ++x;
      // Right and bottom are exclusive: opaque pixels 3 to 5 give left 3 and right 6. Clear pixels
      // at the end of a row leave x equal to start and add nothing.
      const int start = x;
      while (x < w && opaque(x, y)) ++x;
      if (x > start) runs.push_back({dest.left + start, dest.top + y, dest.left + x, dest.top + y + 1});
    }
  std::vector<uint8_t> data(sizeof(RGNDATAHEADER) + runs.size() * sizeof(RECT));
  auto* header = reinterpret_cast<RGNDATAHEADER*>(data.data());
  header->dwSize = sizeof(RGNDATAHEADER);
  header->iType = RDH_RECTANGLES;
  header->nCount = static_cast<DWORD>(runs.size());
  header->nRgnSize = static_cast<DWORD>(runs.size() * sizeof(RECT));
  header->rcBound = dest;
  if (!runs.empty()) std::memcpy(data.data() + sizeof(RGNDATAHEADER), runs.data(), runs.size() * sizeof(RECT));
  return ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), reinterpret_cast<const RGNDATA*>(data.data()));
}

bool TRzFormShape::ApplyShape() {
  TForm* form = GetParentForm(this);
  if (!form || !form->HandleAllocated() || Parent() != form) return false;
  HRGN region = PictureRegion();
  if (!region) return false;
  // The region is in window coordinates: the client area may sit inside a frame.
  RECT window{};
  GetWindowRect(form->Handle(), &window);
  POINT origin{0, 0};
  ClientToScreen(form->Handle(), &origin);
  // For a window at (100, 100) whose client area starts at (108, 131) the region moves by (8, 31).
  OffsetRgn(region, origin.x - window.left, origin.y - window.top);
  // On success the system owns the region, so it is deleted only on failure.
  if (!SetWindowRgn(form->Handle(), region, TRUE)) {
    DeleteObject(region);
    return false;
  }
  // Set only on success, so after a failure PaintOn tries again at the next painting.
  shaped_ = form->Handle();
  return true;
}

void TRzFormShape::PaintOn(HDC dc) {
  // A new window of the form gets the shape at its first painting.
  if (TForm* form = GetParentForm(this); form && form->HandleAllocated() && form->Handle() != shaped_) ApplyShape();
  TImage::PaintOn(dc);
}

void TRzFormShape::MouseDown(POINT) {
  TForm* form = GetParentForm(this);
  if (!form || !form->HandleAllocated()) return;
  // The system's move loop takes the mouse capture itself, so the press must give it up first. The
  // command then drags the form as if by its caption.
  ReleaseCapture();
  constexpr WPARAM kMoveByCaption = SC_MOVE | HTCAPTION;
  SendMessageW(form->Handle(), WM_SYSCOMMAND, kMoveByCaption, 0);
}

// Class rows.

namespace {

using namespace props;

PropInfo BitmapData(const wchar_t* name, TRzBmpButton::BitmapState state) {
  PropInfo p;
  p.Name = name;
  p.Kind = PropKind::Binary;
  // The cast holds as long as these rows are given only to TRzBmpButton and its descendants. The
  // state is captured by value because the loader outlives this call.
  p.Load = [state](TComponent& c, const DfmValue& v) { static_cast<TRzBmpButton&>(c).SetBitmapData(state, v.Bytes); };
  return p;
}

}  // namespace

void RegisterRaizeControlsClasses(ClassRegistry& r) {
  using K = PropKind;
  // Static, because the property rows are given its address. The order must match the values 0, 1
  // and 2 used in GlyphRect and Draw.
  static const Names kAlignmentVertical = {L"avTop", L"avCenter", L"avBottom"};
  const std::vector<PropInfo> choiceProps = {
      Ord(L"Transparent", K::Boolean, &TRzChoiceButton::Transparent),
      Ord(L"WordWrap", K::Boolean, &TRzChoiceButton::WordWrap),
      Ord(L"AlignmentVertical", K::Enum, &TRzChoiceButton::AlignmentVertical, &kAlignmentVertical)};
  // Find looks up each ancestor by name, so those classes must be registered first.
  ClassInfo& check = r.Add(L"TRzCheckBox", r.Find(L"TCustomCheckBox"), Make<TRzCheckBox>());
  check.Props = choiceProps;
  ClassInfo& radio = r.Add(L"TRzRadioButton", r.Find(L"TRadioButton"), Make<TRzRadioButton>());
  radio.Props = choiceProps;

  ClassInfo& bmp = r.Add(L"TRzBmpButton", r.Find(L"TGraphicControl"), Make<TRzBmpButton>());
  bmp.Props = {Str(L"Caption", &TRzBmpButton::Caption), BitmapData(L"Bitmaps.Up.Data", TRzBmpButton::Up),
               BitmapData(L"Bitmaps.Down.Data", TRzBmpButton::Down),
               BitmapData(L"Bitmaps.Disabled.Data", TRzBmpButton::Disabled)};

  r.Add(L"TRzFormShape", r.Find(L"TImage"), Make<TRzFormShape>());
}

}  // namespace zov
