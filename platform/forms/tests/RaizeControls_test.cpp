/*
 * Loads small forms from definition text, shows them and judges the controls mostly by the pixels
 * read back after a forced repaint. The check box and the radio buttons have windows of their own
 * and get their messages directly. The bitmap buttons are drawn on the form, so their tests send
 * the mouse to the form's window and read the form's pixels, both in form coordinates. The last
 * test reads the window region of the form instead of its colours.
 */
#include "platform/forms/RaizeControls.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "platform/classes/SysUtils.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/tests/DefinitionStream.h"
#include "platform/forms/tests/DefinitionText.h"
#include "platform/forms/tests/DrawnControlFixture.h"

using namespace zov;
using namespace zov::testdfm;
using namespace zov::drawntest;

namespace {

// The pixels of a window's client area after it painted itself again.
struct Shot {
  // Pixels lie row by row: in a shot 200 wide, At(5, 12) reads element 12 * 200 + 5 = 2405. At
  // checks no bounds, so callers stay within w and h.
  int w = 0, h = 0;
  std::vector<COLORREF> px;
  COLORREF At(int x, int y) const { return px[static_cast<size_t>(y * w + x)]; }
  // Compares the size and all pixels; EXPECT_NE relies on it too, as the compiler derives != from
  // it.
  bool operator==(const Shot&) const = default;
};

// RDW_UPDATENOW makes the window paint before the call returns, so the pixels are those of its
// present state. The window must be shown, since the device context of a hidden one yields no
// pixels.
Shot Capture(HWND wnd) {
  RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  RECT r{};
  GetClientRect(wnd, &r);
  Shot s;
  s.w = r.right;
  s.h = r.bottom;
  HDC dc = GetDC(wnd);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) s.px.push_back(GetPixel(dc, x, y));
  ReleaseDC(wnd, dc);
  return s;
}


// The first and last columns within [from, to) that hold a pixel other than Background.
std::pair<int, int> Extent(const Shot& s, int from, int to, COLORREF background, int top = 0, int bottom = -1) {
  // A negative bottom stands for the full height of the shot.
  if (bottom < 0) bottom = s.h;
  int first = -1, last = -1;
  for (int x = from; x < std::min(to, s.w); ++x)
    for (int y = top; y < bottom; ++y)
      if (s.At(x, y) != background) {
        // One differing pixel settles a column, so the scan goes on with the next. Columns rise,
        // which makes the last hit the rightmost; a range of pure background gives {-1, -1}.
        if (first < 0) first = x;
        last = x;
        break;
      }
  return {first, last};
}

// A press and a release at a point of the window, as the mouse gives them to it. (Real
// pointer input would reach the windows of the tests that share the display.)
void ClickAt(HWND wnd, int x, int y) {
  // The move comes first, as it would with a real pointer, and the leave at the end takes the hot
  // look away again, so that a later capture is not affected by the click.
  SendMessageW(wnd, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  SendMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  SendMessageW(wnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  SendMessageW(wnd, WM_MOUSELEAVE, 0, 0);
  Pump();
}

// The form's object is left open here: each test appends its controls and the closing "end".
const wchar_t* const kHead = LR"(object F: TForm
  Left = 40
  Top = 40
  BorderStyle = bsNone
  ClientWidth = 320
  ClientHeight = 200
  Color = clWhite
)";

TEST(RaizeControls, TheChoicesDrawTheStylesGlyphAndTheCaptionFivePixelsAfterIt) {
  auto form = LoadText(std::wstring(kHead) + LR"(  object Check: TRzCheckBox
    Left = 10
    Top = 10
    Width = 200
    Height = 24
    Caption = 'WWWW'
    Color = clWhite
  end
  object Radio: TRzRadioButton
    Left = 10
    Top = 50
    Width = 200
    Height = 24
    Caption = 'WWWW'
    Color = clWhite
    AlignmentVertical = avTop
  end
end
)");
  form->Show();
  Pump();
  auto& check = Get(*form, L"Check");
  HWND wnd = check.Handle();
  wchar_t cls[32] = {};
  GetClassNameW(wnd, cls, 32);
  EXPECT_EQ(std::wstring(cls), L"Button") << "the system's button keeps the state and the keys";
  // The glyph's size depends on the system's settings, so the positions below are reckoned from it
  // and not written as fixed numbers.
  const int gw = GetSystemMetrics(SM_CXMENUCHECK), gh = GetSystemMetrics(SM_CYMENUCHECK);
  const COLORREF white = RGB(255, 255, 255);
  SetFocus(Get(*form, L"Radio").Handle());  // the caption, not a focus rectangle
  const Shot unchecked = Capture(wnd);
  // The range ends at gw + 3, past the glyph but short of the caption at gw + 5. A glyph that is
  // too wide would therefore show up in the second value, and the caption cannot.
  const auto glyph = Extent(unchecked, 0, gw + 3, white);
  EXPECT_EQ(glyph.first, 0) << "the glyph at the left edge";
  EXPECT_LT(glyph.second, gw);
  const auto text = Extent(unchecked, gw, unchecked.w, white);
  EXPECT_GE(text.first, gw + 5) << "the caption 5 pixels after the glyph";
  // Leaves two pixels for the blank that a font may put before the first letter's ink.
  EXPECT_LE(text.first, gw + 7);
  // Centred vertically by default; at the top (2 pixels down) when asked.
  const auto rows = [&](const Shot& s) {
    // Looks at the glyph's columns alone, so the rows of the caption do not count.
    int first = -1, last = -1;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < gw; ++x)
        if (s.At(x, y) != white) {
          if (first < 0) first = y;
          last = y;
          break;
        }
    return std::pair{first, last};
  };
  const auto centred = rows(unchecked);
  // With a glyph 13 pixels high the first row is expected at (24 - 13) / 2 = 5, and 4 to 6 pass.
  EXPECT_NEAR(centred.first, (24 - gh) / 2, 1);
  EXPECT_EQ(rows(Capture(Get(*form, L"Radio").Handle())).first, 2);

  // Checked shows another glyph, the caption stays where it is.
  SendMessageW(wnd, BM_SETCHECK, BST_CHECKED, 0);
  const Shot checked = Capture(wnd);
  EXPECT_NE(checked, unchecked);
  // The first and last column of the caption must both be the same as before.
  EXPECT_EQ(Extent(checked, gw, checked.w, white), text);

  // Disabled: the caption in the grey text colour.
  check.Enabled = false;
  check.ApplyState();
  const Shot disabled = Capture(wnd);
  // A single pixel of the exact colour is enough, because smoothed letter edges are blends of text
  // and background.
  bool grey = false;
  for (int x = text.first; x <= text.second; ++x)
    for (int y = 0; y < disabled.h; ++y)
      if (disabled.At(x, y) == GetSysColor(COLOR_GRAYTEXT)) grey = true;
  EXPECT_TRUE(grey);
}

TEST(RaizeControls, AClickTicksTheBoxAndItShowsHotAndPressedOnTheWay) {
  auto form = LoadText(std::wstring(kHead) + LR"(  object Check: TRzCheckBox
    Left = 10
    Top = 10
    Width = 200
    Height = 24
    Caption = 'I accept'
    Color = clWhite
  end
  object One: TRzRadioButton
    Left = 10
    Top = 50
    Width = 200
    Height = 24
    Caption = 'One'
    Checked = True
  end
  object Two: TRzRadioButton
    Left = 10
    Top = 80
    Width = 200
    Height = 24
    Caption = 'Two'
  end
end
)");
  auto& check = Get<TRzCheckBox>(*form, L"Check");
  std::vector<bool> seen;
  // Records the state as the handler sees it, which shows that Checked has already changed when
  // OnClick arrives.
  check.Events[L"OnClick"] = [&](TComponent&) { seen.push_back(check.Checked); };
  form->Show();
  Pump();
  HWND wnd = check.Handle();
  SendMessageW(wnd, WM_MOUSELEAVE, 0, 0);  // whatever the shared display's pointer did
  const Shot normal = Capture(wnd);
  SendMessageW(wnd, WM_MOUSEMOVE, 0, MAKELPARAM(5, 12));
  EXPECT_TRUE(check.Hot());
  const Shot hot = Capture(wnd);
  // BM_SETSTATE gives the pressed look without a click, so it adds nothing to seen.
  SendMessageW(wnd, BM_SETSTATE, TRUE, 0);
  const Shot pressed = Capture(wnd);
  SendMessageW(wnd, BM_SETSTATE, FALSE, 0);
  SendMessageW(wnd, WM_MOUSELEAVE, 0, 0);
  EXPECT_FALSE(check.Hot());
  EXPECT_NE(hot, normal);
  EXPECT_NE(pressed, hot);

  // In a window 200 wide, x = 6 hits the glyph and x = 60 lies beyond it on the caption side; both
  // must toggle the box.
  ClickAt(wnd, 6, 12);
  ClickAt(wnd, 60, 12);
  EXPECT_EQ(seen, (std::vector<bool>{true, false})) << "ticked by the glyph, unticked by the caption";
  ClickAt(Get(*form, L"Two").Handle(), 6, 12);
  EXPECT_TRUE(Get(*form, L"Two").Checked);
  // One was loaded as checked, so a click on Two has something to clear. The answer is taken from
  // the window, not from the component.
  EXPECT_EQ(SendMessageW(Get(*form, L"One").Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

TEST(RaizeControls, TheBitmapButtonShowsItsBitmapsForItsStates) {
  // The colours given to Solid read as red, green, blue from the high byte down: 0xFF0000 comes
  // back from the screen as RGB(255, 0, 0). Each state has its own colour, so one pixel tells
  // which bitmap was drawn.
  auto form = LoadText(std::wstring(kHead) + L"  object Bmp: TRzBmpButton\n    Left = 20\n    Top = 20\n"
                       L"    Width = 40\n    Height = 20\n    Caption = 'Go'\n"
                       L"    Bitmaps.Up.Data = " + Solid(40, 20, 0xFF0000) + L"\n"
                       L"    Bitmaps.Down.Data = " + Solid(40, 20, 0x0000FF) + L"\n"
                       L"    Bitmaps.Disabled.Data = " + Solid(40, 20, 0x00FF00) + L"\n  end\n"
                       L"  object Plain: TRzBmpButton\n    Left = 100\n    Top = 20\n    Width = 60\n    Height = 24\n"
                       L"    Caption = 'Plain'\n  end\n"
                       L"  object UpOnly: TRzBmpButton\n    Left = 200\n    Top = 20\n    Width = 40\n    Height = 20\n"
                       L"    Bitmaps.Up.Data = " + Solid(40, 20, 0xFF0000) + L"\n  end\nend\n");
  auto& bmp = Get<TRzBmpButton>(*form, L"Bmp");
  auto& upOnly = Get<TRzBmpButton>(*form, L"UpOnly");
  int clicks = 0;
  bmp.Events[L"OnClick"] = [&](TComponent&) { ++clicks; };
  form->Show();
  Pump();
  HWND wnd = form->Handle();
  // Bmp starts at (20, 20) on the form, so this point lies two pixels inside it.
  EXPECT_EQ(Capture(wnd).At(22, 22), RGB(255, 0, 0)) << "up";
  EXPECT_EQ(Capture(wnd).At(102, 22), GetSysColor(COLOR_BTNFACE)) << "without bitmaps, a plain face";
  SendMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(25, 25));
  EXPECT_TRUE(bmp.Pressed());
  EXPECT_EQ(Capture(wnd).At(22, 22), RGB(0, 0, 255)) << "down";
  // (150, 150) is outside all three buttons while the mouse button is still held.
  SendMessageW(wnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(150, 150));
  EXPECT_EQ(Capture(wnd).At(22, 22), RGB(255, 0, 0)) << "dragged off: up again";
  SendMessageW(wnd, WM_LBUTTONUP, 0, MAKELPARAM(150, 150));
  EXPECT_EQ(clicks, 0) << "released outside";
  SendMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(25, 25));
  SendMessageW(wnd, WM_LBUTTONUP, 0, MAKELPARAM(25, 25));
  EXPECT_EQ(clicks, 1);
  // Without a down bitmap the up bitmap moves by a pixel while pressed.
  SendMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(205, 25));
  EXPECT_TRUE(upOnly.Pressed());
  // UpOnly starts at (200, 20). Moved by one pixel, its bitmap uncovers that corner to the form's
  // white, and its own first pixel lands on (201, 21).
  EXPECT_EQ(Capture(wnd).At(200, 20), RGB(255, 255, 255));
  EXPECT_EQ(Capture(wnd).At(201, 21), RGB(255, 0, 0));
  SendMessageW(wnd, WM_LBUTTONUP, 0, MAKELPARAM(205, 25));
  bmp.Enabled = false;
  EXPECT_EQ(Capture(wnd).At(22, 22), RGB(0, 255, 0)) << "disabled";
  // Disabled without a disabled bitmap: the up bitmap faded.
  upOnly.Enabled = false;
  const COLORREF faded = Capture(wnd).At(202, 22);
  EXPECT_NE(faded, RGB(255, 0, 0));
  // Red mixed with white keeps its red at 255 while green and blue rise from 0.
  EXPECT_EQ(GetRValue(faded), 255);
  EXPECT_GT(GetGValue(faded), 100);
}

TEST(RaizeControls, TheFormShapeCutsTheFormToItsPicture) {
  // Opaque except a magenta corner block, the colour of the bottom-left pixel.
  auto form = LoadText(std::wstring(kHead) + L"  object Shape: TRzFormShape\n    Left = 0\n    Top = 0\n"
                       L"    Width = 320\n    Height = 200\n    Stretch = True\n    Picture.Data = " +
                       Picture(32, 20, [](int x, int y) -> uint32_t { return x < 8 && y >= 10 ? 0xFF00FF : 0x3366CC; }) +
                       L"\n  end\nend\n");
  auto& shape = Get<TRzFormShape>(*form, L"Shape");
  EXPECT_TRUE(shape.Is(L"TImage"));
  form->Show();
  Pump();
  HWND wnd = form->Handle();
  RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  Pump();
  // GetWindowRgn fills a region that must already exist, hence the empty one. It stays the test's
  // own and is deleted here; ERROR would mean that the window has no region.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(wnd, region), ERROR) << "the window got the shape";
  // The 32 x 20 picture is stretched tenfold, so its magenta block covers x below 80 and y from
  // 100 down. (10, 190) falls into it, while (10, 10) lies above it and (300, 190) to its right.
  EXPECT_FALSE(PtInRegion(region, 10, 190)) << "the transparent corner is cut away";
  EXPECT_TRUE(PtInRegion(region, 10, 10));
  EXPECT_TRUE(PtInRegion(region, 300, 190));
  DeleteObject(region);

  // A new window of the form gets the shape again.
  form->RecreateHandle();
  Pump();
  // The handle is asked for again because wnd named the window that was replaced, and a region
  // belongs to one window and goes with it.
  RedrawWindow(form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  region = CreateRectRgn(0, 0, 0, 0);
  EXPECT_NE(GetWindowRgn(form->Handle(), region), ERROR);
  DeleteObject(region);
}

}  // namespace
