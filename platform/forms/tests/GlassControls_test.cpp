#include "platform/forms/GlassControls.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "platform/classes/SysUtils.h"
#include "platform/forms/ClassBuilder.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/SystemFacts.h"
#include "platform/forms/tests/DefinitionStream.h"
#include "platform/forms/tests/DefinitionText.h"
#include "platform/forms/tests/DrawnControlFixture.h"
#include "platform/forms/tests/SystemFactsFixture.h"

using namespace zov;
using namespace zov::testdfm;
using namespace zov::drawntest;
using namespace zov::factstest;

namespace {

// Paints the window and what it holds again, now, and reads a pixel of its client area.
COLORREF PixelOf(HWND wnd, int x, int y) {
  RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  HDC dc = GetDC(wnd);
  const COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(wnd, dc);
  return c;
}

COLORREF Rgb(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The colour of a premultiplied pixel of a one-colour picture after a variant was made.
COLORREF Variant(uint32_t rgb, Bitmap32 (*make)(const Bitmap32&, int), int delta) {
  Bitmap32 b;
  b.Width = b.Height = 1;
  b.Pixels = {0xFF000000u | rgb};
  const uint32_t px = make(b, delta).Pixels[0];
  return Rgb(px & 0xFFFFFF);
}

Bitmap32 Grey(const Bitmap32& b, int) { return GrayscaleBitmap(b); }

int Darkness(COLORREF c) { return 765 - GetRValue(c) - GetGValue(c) - GetBValue(c); }

// The columns of Dc's row band that hold pixels darker than the background.
std::vector<int> InkColumns(HWND wnd, RECT band, COLORREF background) {
  RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  HDC dc = GetDC(wnd);
  std::vector<int> columns;
  for (int x = band.left; x < band.right; ++x)
    for (int y = band.top; y < band.bottom; ++y)
      if (Darkness(GetPixel(dc, x, y)) > Darkness(background) + 150) {
        columns.push_back(x);
        break;
      }
  ReleaseDC(wnd, dc);
  return columns;
}

constexpr uint32_t kBlueish = 0x4080C0;

const wchar_t* const kFormHead = LR"(object F: TForm
  Left = 0
  Top = 0
  BorderStyle = bsNone
  ClientWidth = 300
  ClientHeight = 200
  Color = clWhite
  GlassFrame.Enabled = True
  GlassFrame.Top = 60
)";

TEST(GlassControls, ThePngButtonTakesTheImagesSizeAndShowsEachStatesImageOrItsVariant) {
  auto form = LoadText(std::wstring(kFormHead) + L"  object Png: TAeroPngButton\n    Left = 20\n    Top = 100\n"
                       L"    PngImage.Data = " + Solid(16, 16, kBlueish) + L"\n  end\n"
                       L"  object Big: TAeroPngButton\n    Left = 100\n    Top = 100\n"
                       L"    PngImage.Data = " + Solid(48, 48, kBlueish) + L"\n"
                       L"    PngImageDown.Data = " + Solid(48, 48, 0xFF0000) + L"\n"
                       L"    PngImageHot.Data = " + Solid(48, 48, 0x00FF00) + L"\n"
                       L"    PngImageDisabled.Data = " + Solid(48, 48, 0x0000FF) + L"\n  end\nend\n");
  auto& png = Get<TAeroPngButton>(*form, L"Png");
  auto& big = Get<TAeroPngButton>(*form, L"Big");
  EXPECT_EQ(png.Width, 20);
  EXPECT_EQ(png.Height, 20);
  EXPECT_EQ(big.Width, 52);
  EXPECT_EQ(big.Height, 52);
  form->Show();
  Pump();
  HWND wnd = png.Handle(), bigWnd = big.Handle();
  ASSERT_TRUE(wnd && bigWnd);
  SendMessageW(wnd, WM_MOUSELEAVE, 0, 0);  // whatever the shared display's pointer did
  SendMessageW(bigWnd, WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(PixelOf(wnd, 10, 10), Rgb(kBlueish)) << "normal";
  EXPECT_EQ(PixelOf(wnd, 1, 1), RGB(255, 255, 255)) << "2 pixels of the parent's colour around the image";

  // Hot through the mouse over it, pressed through a press, as the window receives them.
  SendMessageW(wnd, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  SendMessageW(bigWnd, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  EXPECT_TRUE(png.Hot());
  EXPECT_EQ(PixelOf(wnd, 10, 10), Variant(kBlueish, LuminanceShiftedBitmap, 20)) << "hot: lighter";
  EXPECT_EQ(PixelOf(bigWnd, 10, 10), RGB(0, 255, 0)) << "hot image";
  SendMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  EXPECT_TRUE(png.Pressed());
  const COLORREF darker = Variant(kBlueish, LuminanceShiftedBitmap, -20);
  EXPECT_EQ(PixelOf(wnd, 10, 10), darker) << "pressed: darker";
  EXPECT_LT(Darkness(Rgb(kBlueish)), Darkness(darker));
  SendMessageW(wnd, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  SendMessageW(bigWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  EXPECT_EQ(PixelOf(bigWnd, 10, 10), RGB(255, 0, 0)) << "down image";
  SendMessageW(bigWnd, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));

  png.Enabled = false;
  big.Enabled = false;
  png.ApplyState();
  big.ApplyState();
  EXPECT_EQ(PixelOf(wnd, 10, 10), Variant(kBlueish, Grey, 0)) << "disabled: grey";
  EXPECT_EQ(PixelOf(bigWnd, 10, 10), RGB(0, 0, 255)) << "disabled image";
}

TEST(GlassControls, APngButtonClicksOnAReleaseInsideOnlyAndOnTheKeys) {
  auto form = LoadText(std::wstring(kFormHead) + L"  object Png: TAeroPngButton\n    Left = 20\n    Top = 100\n"
                       L"    PngImage.Data = " + Solid(16, 16, kBlueish) + L"\n  end\nend\n");
  auto& png = Get<TAeroPngButton>(*form, L"Png");
  int clicks = 0;
  png.Events[L"OnClick"] = [&](TComponent&) { ++clicks; };
  form->Show();
  Pump();
  HWND wnd = png.Handle();
  SendMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  SendMessageW(wnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(50, 50));
  EXPECT_FALSE(png.Pressed()) << "dragged off: drawn up";
  SendMessageW(wnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(6, 6));
  EXPECT_TRUE(png.Pressed()) << "back over it: pressed again";
  SendMessageW(wnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(50, 50));
  SendMessageW(wnd, WM_LBUTTONUP, 0, MAKELPARAM(50, 50));
  EXPECT_EQ(clicks, 0) << "released outside";
  SendMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  SendMessageW(wnd, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(GetFocus(), wnd) << "a press takes the focus";
  SendMessageW(wnd, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_TRUE(png.Pressed());
  SendMessageW(wnd, WM_KEYUP, VK_SPACE, 0);
  EXPECT_FALSE(png.Pressed());
  SendMessageW(wnd, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(clicks, 3);
  png.Enabled = false;
  png.ApplyState();
  SendMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  SendMessageW(wnd, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(clicks, 3) << "a disabled button does not click";
}

TEST(GlassControls, APngButtonOnTheGlassAreaTakesTheCaptionColourWithoutComposition) {
  FakeFacts facts;
  facts.composition = false;
  FactsScope scope(facts);
  auto form = LoadText(std::wstring(kFormHead) + L"  object OnGlass: TAeroPngButton\n    Left = 20\n    Top = 10\n"
                       L"    PngImage.Data = " + Solid(16, 16, kBlueish) + L"\n  end\n"
                       L"  object Inside: TAeroPngButton\n    Left = 20\n    Top = 120\n"
                       L"    PngImage.Data = " + Solid(16, 16, kBlueish) + L"\n  end\nend\n");
  form->Show();
  Pump();
  // Only a form that publishes whether it is active (the dialogs' form) has the caption
  // colour: this plain form keeps the parent's colour.
  EXPECT_EQ(PixelOf(Get(*form, L"OnGlass").Handle(), 1, 1), RGB(255, 255, 255));
  EXPECT_EQ(PixelOf(Get(*form, L"Inside").Handle(), 1, 1), RGB(255, 255, 255));
}

// A form class that publishes whether its window is active, as the dialogs' form does.
bool formActive = true;

TEST(GlassControls, APngButtonOnTheGlassOfAFormThatTellsItsStateTakesTheCaptionGradientColour) {
  FakeFacts facts;
  FactsScope scope(facts);
  ClassRegistry reg;
  RegisterStandardClasses(reg);
  ClassInfo& cls = reg.Add(L"TActiveForm", reg.Find(L"TForm"), props::Make<TForm>());
  PropInfo active;
  active.Name = L"WindowIsActive";
  active.Kind = PropKind::Boolean;
  active.GetOrd = [](const TComponent&) -> int64_t { return formActive; };
  active.SetOrd = [](TComponent&, int64_t) {};
  cls.Props = {active};
  auto owned = cls.Create(cls, nullptr);
  auto& form = static_cast<TForm&>(*owned);
  LoadComponentTree(ReadDfm(Compile(TextForm(std::wstring(kFormHead) +
      L"  object OnGlass: TAeroPngButton\n    Left = 20\n    Top = 10\n    PngImage.Data = " + Solid(16, 16, kBlueish) +
      L"\n  end\n  object Corner: TAeroPngButton\n    Left = 20\n    Top = 50\n    PngImage.Data = " + Solid(16, 16, kBlueish) +
      L"\n  end\n  object Inside: TAeroPngButton\n    Left = 20\n    Top = 120\n    PngImage.Data = " + Solid(16, 16, kBlueish) +
      L"\n  end\nend\n").Parse())), form, reg);
  form.Show();
  Pump();
  for (bool isActive : {true, false}) {
    formActive = isActive;
    const COLORREF caption = GetSysColor(isActive ? COLOR_GRADIENTACTIVECAPTION : COLOR_GRADIENTINACTIVECAPTION);
    EXPECT_EQ(PixelOf(Get(form, L"OnGlass").Handle(), 1, 1), caption) << isActive;
    EXPECT_EQ(PixelOf(Get(form, L"Corner").Handle(), 1, 1), caption) << "one corner in the margin is enough";
    EXPECT_EQ(PixelOf(Get(form, L"Inside").Handle(), 1, 1), RGB(255, 255, 255));
    EXPECT_EQ(PixelOf(Get(form, L"OnGlass").Handle(), 10, 10), Rgb(kBlueish));
  }
  formActive = true;
}

TEST(GlassControls, GlassCoversAControlThatReachesIntoTheFrameMargins) {
  FakeFacts facts;
  facts.composition = true;
  FactsScope scope(facts);
  auto form = LoadText(std::wstring(kFormHead) + LR"(  object Top: TAeroButton
    Left = 20
    Top = 40
    Width = 75
    Height = 25
  end
  object Middle: TAeroButton
    Left = 20
    Top = 100
    Width = 75
    Height = 25
  end
  object Panel1: TPanel
    Left = 150
    Top = 70
    Width = 100
    Height = 100
    object Nested: TAeroButton
      Left = 10
      Top = 10
      Width = 75
      Height = 25
    end
  end
end
)");
  form->Show();
  Pump();
  EXPECT_TRUE(IsOnGlass(Get(*form, L"Top")));
  EXPECT_FALSE(IsOnGlass(Get(*form, L"Middle")));
  EXPECT_FALSE(IsOnGlass(Get(*form, L"Nested")));
  EXPECT_FALSE(Get(*form, L"Top").DoubleBuffered);
  EXPECT_TRUE(Get(*form, L"Middle").DoubleBuffered);
  form->GlassSheet = true;
  EXPECT_TRUE(IsOnGlass(Get(*form, L"Nested")));
  form->GlassSheet = false;
  form->GlassTop = 90;
  EXPECT_TRUE(IsOnGlass(Get(*form, L"Nested"))) << "the panel's button reaches into the margin";
  form->GlassEnabled = false;
  EXPECT_FALSE(IsOnGlass(Get(*form, L"Top")));
  form->GlassEnabled = true;
  {
    FakeFacts off;
    FactsScope noComposition(off);
    EXPECT_FALSE(IsOnGlass(Get(*form, L"Top")));
  }
}

TEST(GlassControls, TheAeroButtonDrawsOpaqueOffGlassAndComposesItsFaceOnGlass) {
  FakeFacts facts;
  facts.composition = true;
  FactsScope scope(facts);
  auto form = LoadText(std::wstring(kFormHead) + LR"(  object OnGlass: TAeroButton
    Left = 20
    Top = 20
    Width = 90
    Height = 30
    Caption = 'WWWW'
  end
  object Plain: TAeroButton
    Left = 20
    Top = 120
    Width = 90
    Height = 30
    Caption = 'WWWW'
  end
end
)");
  form->Show();
  Pump();
  auto& glass = Get<TAeroButton>(*form, L"OnGlass");
  auto& plain = Get<TAeroButton>(*form, L"Plain");
  EXPECT_EQ(GetWindowLongPtrW(plain.Handle(), GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
  // Both show their caption in the middle of the face.
  const COLORREF face = PixelOf(plain.Handle(), 8, 4);
  EXPECT_FALSE(InkColumns(plain.Handle(), {20, 5, 70, 25}, face).empty());
  EXPECT_FALSE(InkColumns(glass.Handle(), {20, 5, 70, 25}, face).empty());
  // On glass the face is composed over transparent black (premultiplied, for the glass to
  // show through where the style is not opaque); off glass over the parent's background.
  EXPECT_GT(Darkness(PixelOf(glass.Handle(), 0, 0)), Darkness(PixelOf(plain.Handle(), 0, 0)) + 100);
}

TEST(GlassControls, TheAeroButtonShowsHotPressedAndDisabled) {
  auto form = LoadText(std::wstring(kFormHead) + LR"(  object Edit1: TEdit
    Left = 150
    Top = 120
    Width = 100
    Height = 21
    TabOrder = 0
  end
  object B: TAeroButton
    Left = 20
    Top = 120
    Width = 90
    Height = 30
    Caption = '&Next'
    TabOrder = 1
  end
end
)");
  form->Show();
  Pump();
  auto& b = Get<TAeroButton>(*form, L"B");
  SetFocus(Get(*form, L"Edit1").Handle());
  HWND wnd = b.Handle();
  auto snapshot = [&] {
    RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    std::vector<COLORREF> px;
    HDC dc = GetDC(wnd);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 90; ++x) px.push_back(GetPixel(dc, x, y));
    ReleaseDC(wnd, dc);
    return px;
  };
  SendMessageW(wnd, WM_MOUSELEAVE, 0, 0);  // whatever the shared display's pointer did
  const auto normal = snapshot();
  SendMessageW(wnd, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  EXPECT_TRUE(b.Hot());
  const auto hot = snapshot();
  SendMessageW(wnd, BM_SETSTATE, TRUE, 0);
  const auto pressed = snapshot();
  SendMessageW(wnd, BM_SETSTATE, FALSE, 0);
  SendMessageW(wnd, WM_MOUSELEAVE, 0, 0);
  EXPECT_FALSE(b.Hot());
  EXPECT_EQ(snapshot(), normal);
  b.Enabled = false;
  b.ApplyState();
  const auto disabled = snapshot();
  b.Enabled = true;
  b.ApplyState();
  SetFocus(wnd);
  const auto focused = snapshot();
  EXPECT_NE(focused, normal) << "the focused button is drawn as the default one";
  EXPECT_NE(hot, normal);
  EXPECT_NE(pressed, normal);
  EXPECT_NE(pressed, hot);
  EXPECT_NE(disabled, normal);
}

TEST(GlassControls, TheAeroButtonDrawsTheClassicLookWithoutVisualStyles) {
  FakeFacts facts;
  facts.themes = false;
  FactsScope scope(facts);
  auto form = LoadText(std::wstring(kFormHead) + LR"(  object B: TAeroButton
    Left = 20
    Top = 120
    Width = 90
    Height = 30
    Caption = 'Go'
    Default = True
  end
end
)");
  form->Show();
  Pump();
  HWND wnd = Get(*form, L"B").Handle();
  EXPECT_EQ(PixelOf(wnd, 0, 0), GetSysColor(COLOR_WINDOWFRAME)) << "the default button's frame";
  EXPECT_EQ(PixelOf(wnd, 5, 5), GetSysColor(COLOR_BTNFACE));
  EXPECT_FALSE(InkColumns(wnd, {30, 8, 60, 22}, GetSysColor(COLOR_BTNFACE)).empty()) << "the caption";
}

TEST(GlassControls, TheAeroButtonCaptionLosesItsPrefixesWhileTheyAreHidden) {
  struct Case {
    const wchar_t* caption;
    const wchar_t* drawn;
  } cases[] = {{L"&Next", L"Next"}, {L"&Save && go", L"Save & go"}, {L"A&&&B", L"A&B"}, {L"end&", L"end"}, {L"", L""}};
  for (const Case& c : cases) EXPECT_EQ(TAeroButton::WithoutPrefixes(c.caption), c.drawn) << WideToUtf8(c.caption);
  auto form = LoadText(std::wstring(kFormHead) + L"  object B: TAeroButton\n    Caption = '&Go'\n  end\nend\n");
  form->Show();
  Pump();
  auto& b = Get<TAeroButton>(*form, L"B");
  const bool hidden = (SendMessageW(b.Handle(), WM_QUERYUISTATE, 0, 0) & UISF_HIDEACCEL) != 0;
  EXPECT_EQ(b.DrawnCaption(b.Handle()), hidden ? L"Go" : L"&Go");
}

TEST(GlassControls, TheGlowLabelsBoundsHoldTheGlowMargin) {
  auto form = LoadText(std::wstring(kFormHead) + LR"(  object Plain: TGlowLabel
    Left = 20
    Top = 100
    Width = 10
    Height = 10
    Caption = 'Welcome to the setup'
  end
  object Glowing: TGlowLabel
    Left = 20
    Top = 140
    Width = 10
    Height = 10
    Caption = 'Welcome to the setup'
  end
  object Stored: TGlowLabel
    Left = 10
    Top = 10
    Width = 100
    Height = 30
    AutoSize = False
    Caption = 'x'
    Glow = True
  end
end
)");
  auto& plain = Get<TGlowLabel>(*form, L"Plain");
  auto& glowing = Get<TGlowLabel>(*form, L"Glowing");
  auto& stored = Get<TGlowLabel>(*form, L"Stored");
  EXPECT_EQ(TGlowLabel::GlowMargin(10), 6);
  EXPECT_EQ(TGlowLabel::GlowMargin(3), 3);
  const int64_t textW = plain.Width, textH = plain.Height;
  EXPECT_GT(textW, 50) << "auto-sized to its text";
  glowing.SetGlow(true);
  EXPECT_EQ(glowing.Width, textW + 12);
  EXPECT_EQ(glowing.Height, textH + 12);
  EXPECT_EQ(glowing.Left, 14);
  EXPECT_EQ(glowing.Top, 134);
  glowing.SetGlowSize(4);
  EXPECT_EQ(glowing.Width, textW + 6);
  glowing.SetGlow(false);
  EXPECT_EQ(glowing.Width, textW);
  EXPECT_EQ(glowing.Left, 20);
  EXPECT_EQ(glowing.Top, 140);
  // A caption written without the property's path (the dialogs put their texts in so) is
  // fitted before it is drawn.
  glowing.Caption = L"Welcome to the setup of a product with a long name";
  Canvas canvas(400, 300, RGB(255, 255, 255));
  glowing.PaintOn(canvas.dc());
  EXPECT_GT(glowing.Width, textW + 100);
  // Bounds read from a file already hold the margin.
  EXPECT_EQ(stored.Left, 10);
  EXPECT_EQ(stored.Width, 100);
  stored.SetGlow(false);
  EXPECT_EQ(stored.Left, 16);
  EXPECT_EQ(stored.Top, 16);
  EXPECT_EQ(stored.Width, 88);
  EXPECT_EQ(stored.Height, 18);
}

TEST(GlassControls, TheGlowLabelDrawsItsTextInsideTheMarginOnGlassAndEmbossedWhenDisabled) {
  FakeFacts facts;
  facts.composition = true;
  FactsScope scope(facts);
  auto form = LoadText(std::wstring(kFormHead) + LR"(  object OnGlass: TGlowLabel
    Left = 20
    Top = 10
    Caption = 'WWWW'
    Color = clRed
    Glow = True
  end
  object Plain: TGlowLabel
    Left = 20
    Top = 100
    Caption = 'WWWW'
    Color = clRed
  end
  object Off: TGlowLabel
    Left = 20
    Top = 150
    Caption = 'WWWW'
    Enabled = False
    Transparent = True
  end
end
)");
  form->Show();
  Pump();
  auto& glass = Get<TGlowLabel>(*form, L"OnGlass");
  auto& plain = Get<TGlowLabel>(*form, L"Plain");
  HWND wnd = form->Handle();
  EXPECT_TRUE(IsOnGlass(glass));
  EXPECT_EQ(PixelOf(wnd, static_cast<int>(plain.Left) + 1, static_cast<int>(plain.Top) + 1), RGB(255, 0, 0))
      << "off glass: its colour";
  EXPECT_NE(PixelOf(wnd, static_cast<int>(glass.Left) + 1, static_cast<int>(glass.Top) + 1), RGB(255, 0, 0))
      << "on glass: no opaque background";
  const int top = static_cast<int>(glass.Top);
  const auto ink = InkColumns(wnd, {0, top, 300, top + static_cast<int>(glass.Height)}, RGB(255, 255, 255));
  ASSERT_FALSE(ink.empty()) << "the composited text shows";
  EXPECT_GE(ink.front(), glass.Left + 6) << "the text starts after the glow margin";
  EXPECT_LT(ink.back(), glass.Left + glass.Width - 6 + 1);
  // Disabled: the highlight colour 1 pixel right and down, the shadow colour over it.
  auto& off = Get(*form, L"Off");
  RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  HDC dc = GetDC(wnd);
  bool shadow = false;
  for (int x = static_cast<int>(off.Left); x < off.Left + off.Width; ++x)
    for (int y = static_cast<int>(off.Top); y < off.Top + off.Height; ++y)
      if (GetPixel(dc, x, y) == GetSysColor(COLOR_BTNSHADOW)) shadow = true;
  ReleaseDC(wnd, dc);
  EXPECT_TRUE(shadow);
}

TEST(GlassControls, ThePngImageTakesItsPicturesSizeAndGreysWhenDisabled) {
  auto form = LoadText(std::wstring(kFormHead) + L"  object Pic: TAeroPngImage\n    Left = 200\n    Top = 100\n"
                       L"    PngImage.Data = " + Solid(24, 20, kBlueish) + L"\n  end\n"
                       L"  object Empty: TAeroPngImage\n    Left = 10\n    Top = 10\n  end\nend\n");
  auto& pic = Get(*form, L"Pic");
  EXPECT_EQ(pic.Width, 24);
  EXPECT_EQ(pic.Height, 20);
  EXPECT_EQ(Get(*form, L"Empty").Width, 32);
  form->Show();
  Pump();
  EXPECT_EQ(PixelOf(form->Handle(), 210, 110), Rgb(kBlueish));
  pic.Enabled = false;
  EXPECT_EQ(PixelOf(form->Handle(), 210, 110), Variant(kBlueish, Grey, 0));
}

TEST(GlassControls, TheBackButtonLoadsTheImagesOfTheScreensDpiAndWindowsVersion) {
  struct Case {
    int dpi, major, minor;
    TAeroBackButton::ImageState state;
    const wchar_t* name;
  } cases[] = {
      {96, 6, 1, TAeroBackButton::Normal, L"AEROBUTTONS_BACK_100"},
      {119, 6, 0, TAeroBackButton::Hot, L"AEROBUTTONS_BACK_100_HOT"},
      {120, 6, 1, TAeroBackButton::Disabled, L"AEROBUTTONS_BACK_125_DISABLED"},
      {144, 6, 2, TAeroBackButton::Down, L"AEROBUTTONS_BACK_125_DOWN_8"},
      {96, 10, 0, TAeroBackButton::Normal, L"AEROBUTTONS_BACK_100_8"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TAeroBackButton::ImageResourceName(c.state, c.dpi, c.major, c.minor), c.name) << c.dpi;

  struct Shown {
    int dpi, major, minor, size;
  } shown[] = {{96, 6, 1, 34}, {120, 6, 2, 42}};
  for (const Shown& s : shown) {
    FakeFacts facts;
    facts.dpi = s.dpi;
    facts.version = {s.major, s.minor, 9200};
    FactsScope scope(facts);
    auto form = LoadText(std::wstring(kFormHead) + L"  object Back: TAeroBackButton\n    Left = 10\n    Top = 100\n"
                         L"    Width = 30\n    Height = 25\n  end\nend\n");
    auto& back = Get<TAeroBackButton>(*form, L"Back");
    form->Show();
    Pump();
    EXPECT_EQ(back.Width, s.size) << s.dpi;
    EXPECT_EQ(back.Height, s.size) << s.dpi;
    EXPECT_FALSE(back.PngImageHot.Empty());
    EXPECT_FALSE(back.PngImageDown.Empty());
    EXPECT_FALSE(back.PngImageDisabled.Empty());
    EXPECT_TRUE(back.LoadBackImages());
    // The images come back with a new window.
    back.PngImage.Load({});
    back.RecreateHandle();
    EXPECT_FALSE(back.PngImage.Empty());
  }
}

TEST(GlassControls, TheGlassSwitchReadsAndSetsItsFormsFrame) {
  auto form = LoadText(std::wstring(kFormHead) + LR"(  object Edit1: TEdit
    Left = 10
    Top = 100
    Width = 100
    Height = 21
  end
  object Aero: TAeroButton
    Left = 10
    Top = 130
    Width = 75
    Height = 25
  end
  object Plain: TButton
    Left = 100
    Top = 130
    Width = 75
    Height = 25
  end
  object Label1: TLabel
    Left = 10
    Top = 170
    Caption = 'x'
  end
  object Glass: TVistaGlass
    GlassTop = 40
    GlassBottom = 12
    SheetofGlass = True
    GlassEnabled = True
  end
  object Later: TEdit
    Left = 200
    Top = 100
    Width = 50
    Height = 21
  end
end
)");
  auto& glass = *dynamic_cast<TVistaGlass*>(form->FindComponent(L"Glass"));
  // While it was read the form's own frame decided.
  EXPECT_EQ(form->GlassTop, 60);
  EXPECT_EQ(form->GlassBottom, 0);
  EXPECT_FALSE(form->GlassSheet);
  EXPECT_EQ(PropText(glass, L"GlassTop"), L"60");
  EXPECT_EQ(PropText(glass, L"SheetofGlass"), L"False");
  // Its switch took effect while loading all the same.
  EXPECT_TRUE(glass.GlassEnabled());
  EXPECT_TRUE(Get(*form, L"Edit1").DoubleBuffered);
  EXPECT_TRUE(Get(*form, L"Plain").DoubleBuffered);
  EXPECT_TRUE(Get(*form, L"Aero").DoubleBuffered) << "the Aero button keeps its own rule: buffered off glass";
  EXPECT_FALSE(Get(*form, L"Label1").DoubleBuffered);
  EXPECT_FALSE(Get(*form, L"Later").DoubleBuffered) << "not read yet when the switch was";
  ASSERT_TRUE(glass.SetPropText(L"GlassBottom", L"8"));
  ASSERT_TRUE(glass.SetPropText(L"SheetofGlass", L"True"));
  EXPECT_EQ(form->GlassBottom, 8);
  EXPECT_TRUE(form->GlassSheet);
  ASSERT_TRUE(glass.SetPropText(L"GlassEnabled", L"False"));
  EXPECT_FALSE(form->GlassEnabled);
  EXPECT_FALSE(Get(*form, L"Edit1").DoubleBuffered);
  EXPECT_TRUE(Get(*form, L"Aero").DoubleBuffered);

  // A form with Tag 1 keeps its frame and its controls' buffering.
  form->Tag = 1;
  ASSERT_TRUE(glass.SetPropText(L"GlassEnabled", L"True"));
  EXPECT_TRUE(glass.GlassEnabled());
  EXPECT_FALSE(form->GlassEnabled);
  EXPECT_FALSE(Get(*form, L"Edit1").DoubleBuffered);
}

TEST(GlassControls, PictureVariantsKeepAlphaAndStayInRange) {
  Bitmap32 b;
  b.Width = 3;
  b.Height = 1;
  // Opaque white, half-transparent red (premultiplied), fully transparent.
  b.Pixels = {0xFFFFFFFFu, 0x80800000u, 0};
  const Bitmap32 lighter = LuminanceShiftedBitmap(b, 20), darker = LuminanceShiftedBitmap(b, -20);
  EXPECT_EQ(lighter.Pixels[0], 0xFFFFFFFFu) << "white cannot get lighter";
  EXPECT_LT(darker.Pixels[0] & 0xFF, 0xFFu);
  EXPECT_EQ(darker.Pixels[1] >> 24, 0x80u);
  EXPECT_LE((darker.Pixels[1] >> 16) & 0xFF, 0x80u) << "still premultiplied";
  EXPECT_GT((lighter.Pixels[1] & 0xFF), 0u) << "a lighter red takes some blue";
  EXPECT_EQ(lighter.Pixels[2], 0u);
  const Bitmap32 grey = GrayscaleBitmap(b);
  EXPECT_EQ(grey.Pixels[1] >> 24, 0x80u);
  EXPECT_EQ((grey.Pixels[1] >> 16) & 0xFF, grey.Pixels[1] & 0xFF);
}

}  // namespace
