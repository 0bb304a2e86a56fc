/*
 * Loads a form of bitmap buttons and speed buttons from a definition built in memory and checks
 * what they publish, how they react to clicks and how they are drawn. The class registry is shared
 * by the suite, while each test gets a freshly loaded form and may change its buttons. Tests that
 * look at windows, send messages or recreate the form first call CreateHandle, since loading alone
 * is enough just for reading properties. Bitmap buttons are clicked through their own windows;
 * speed buttons have none, so Press and Release send mouse messages to the form at the button's
 * position. Drawing is checked by painting onto a canvas and reading single pixels back.
 */
#include "platform/forms/Buttons.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "platform/classes/SysUtils.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/tests/DefinitionStream.h"

using namespace zov;
using namespace zov::testdfm;

namespace {


// "Glyph.Data" as the class library streams a bitmap: the size, then the file.
Bytes GlyphOf(const Bytes& bmp) {
  Stream s;
  // The size counts the bitmap file alone, not the size field itself.
  s.u32(static_cast<uint32_t>(bmp.size()));
  s.b.insert(s.b.end(), bmp.begin(), bmp.end());
  return s.b;
}

// Two 8 x 8 images side by side: red (up) and blue (disabled), each with a magenta first
// column, the colour of the bottom-left pixel and so transparent.
Bytes SampleGlyph() {
  // Columns 0 and 8 are magenta, 1 to 7 red and 9 to 15 blue, so each image shows seven coloured
  // columns. The drawing tests count on that number.
  return GlyphOf(Bmp24(16, 8, [](int x, int) -> uint32_t { return x % 8 == 0 ? 0xFF00FF : x < 8 ? 0xFF0000 : 0x0000FF; }));
}

Bytes ButtonsDefinition() {
  Stream s;
  s.b = {'T', 'P', 'F', '0'};
  // The first end() closes an object's properties and the second its children. The form's child
  // list stays open here, so the objects below become its children until the last end().
  s.object("TForm", "Form1").num("ClientWidth", 400).num("ClientHeight", 200).end();
  const char* kinds[] = {"bkOK", "bkCancel", "bkHelp", "bkYes", "bkNo", "bkClose", "bkAbort", "bkRetry", "bkIgnore",
                         "bkAll"};
  int i = 0;
  for (const char* kind : kinds) {
    // Skipping two characters drops the "bk", so "bkOK" names the button OKBtn. The buttons stand
    // in rows of five: bkRetry has i = 7 and lands at 10 + 40 * 2 = 90 across and 10 + 30 * 1 = 40
    // down.
    s.object("TBitBtn", std::string(kind + 2) + "Btn").bounds(10 + 40 * (i % 5), 10 + 30 * (i / 5), 38, 25)
        .num("TabOrder", i).ident("Kind", kind).end().end();
    ++i;
  }
  // No Kind is given, so the caption, result and default flag written here must survive as they
  // are.
  s.object("TBitBtn", "CustomBtn").bounds(10, 70, 75, 25).num("TabOrder", 10).str("Caption", "Go")
      .num("ModalResult", 12).flag("Default", true).end().end();
  // NumGlyphs 2 splits the 16-pixel-wide bitmap into two images of 8. Layout and Margin fix the
  // columns that the drawing test below expects.
  s.object("TBitBtn", "GlyphBtn").bounds(100, 70, 100, 25).num("TabOrder", 11).str("Caption", "Next")
      .bin("Glyph.Data", SampleGlyph()).num("NumGlyphs", 2).ident("Layout", "blGlyphRight").num("Spacing", 6)
      .num("Margin", 3).end().end();
  for (int n = 1; n <= 3; ++n)
    s.object("TSpeedButton", "Speed" + std::to_string(n)).bounds(10 + 30 * (n - 1), 100, 23, 22)
        .num("GroupIndex", 1).flag("Down", n == 1).end().end();
  s.object("TSpeedButton", "Tool").bounds(100, 100, 23, 22).str("Caption", "T").flag("Flat", true).end().end();
  // It is alone in group 2 and may come up again, so a click toggles Down. It covers columns 130
  // to 169 and rows 100 to 121 of the form, which the painting test relies on.
  s.object("TSpeedButton", "GlyphSpeed").bounds(130, 100, 40, 22).bin("Glyph.Data", SampleGlyph())
      .num("NumGlyphs", 2).num("Margin", 2).flag("AllowAllUp", true).num("GroupIndex", 2).end().end();
  s.end();
  return s.File();
}

class Buttons : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    reg = new ClassRegistry;
    RegisterStandardClasses(*reg);
  }
  static void TearDownTestSuite() {
    delete reg;
    reg = nullptr;
  }
  void SetUp() override {
    owned = LoadForm(*reg, ButtonsDefinition());
    form = static_cast<TForm*>(owned.get());
  }
  // A component of another type than T fails just like a missing name, because dynamic_cast gives
  // null for both.
  template <class T = TControl>
  T& C(const wchar_t* name) {
    auto* c = dynamic_cast<T*>(form->FindComponent(name));
    EXPECT_NE(c, nullptr) << WideToUtf8(name);
    return *c;
  }
  // Left and Top are relative to the parent. They serve as form coordinates because the buttons
  // here sit directly on the form.
  LPARAM At(const TControl& c, int dx, int dy) {
    return MAKELPARAM(static_cast<int>(c.Left) + dx, static_cast<int>(c.Top) + dy);
  }
  // The message is sent, not posted, so the form has handled it and run any OnClick handler by the
  // time this returns.
  void Press(const TControl& c, int dx = 5, int dy = 5) {
    SendMessageW(form->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, At(c, dx, dy));
  }
  void Release(const TControl& c, int dx = 5, int dy = 5) { SendMessageW(form->Handle(), WM_LBUTTONUP, 0, At(c, dx, dy)); }
  static ClassRegistry* reg;
  std::unique_ptr<TComponent> owned;
  TForm* form = nullptr;
};

ClassRegistry* Buttons::reg = nullptr;

// Besides the streamed values this pins defaults that the definition leaves out: Tool's GroupIndex
// 0, GlyphSpeed's Layout and Spacing 4, and CancelBtn's Margin -1.
TEST_F(Buttons, PropertiesRoundTripThroughTheDefinitionFile) {
  struct Case {
    const wchar_t* component;
    const wchar_t* prop;
    const wchar_t* text;
  } cases[] = {
      {L"OKBtn", L"Kind", L"bkOK"},              {L"AllBtn", L"Kind", L"bkAll"},
      {L"CustomBtn", L"Kind", L"bkCustom"},      {L"CustomBtn", L"Caption", L"Go"},
      {L"CustomBtn", L"ModalResult", L"12"},     {L"CustomBtn", L"Default", L"True"},
      {L"GlyphBtn", L"Caption", L"Next"},        {L"GlyphBtn", L"NumGlyphs", L"2"},
      {L"GlyphBtn", L"Layout", L"blGlyphRight"}, {L"GlyphBtn", L"Spacing", L"6"},
      {L"GlyphBtn", L"Margin", L"3"},            {L"Speed1", L"GroupIndex", L"1"},
      {L"Speed1", L"Down", L"True"},             {L"Speed2", L"Down", L"False"},
      {L"Tool", L"Caption", L"T"},               {L"Tool", L"Flat", L"True"},
      {L"Tool", L"GroupIndex", L"0"},            {L"GlyphSpeed", L"AllowAllUp", L"True"},
      {L"GlyphSpeed", L"NumGlyphs", L"2"},       {L"GlyphSpeed", L"Margin", L"2"},
      {L"GlyphSpeed", L"Layout", L"blGlyphLeft"}, {L"GlyphSpeed", L"Spacing", L"4"},
      {L"CancelBtn", L"Margin", L"-1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PropText(C(c.component), c.prop), c.text) << WideToUtf8(c.component) << "." << WideToUtf8(c.prop);
  EXPECT_TRUE(C(L"OKBtn").Is(L"TButton"));
  // The picture keeps both images, hence 16 and not the 8 of a single glyph.
  EXPECT_EQ(C<TBitBtn>(L"GlyphBtn").Glyph.Picture.Width(), 16);
  EXPECT_EQ(C<TSpeedButton>(L"GlyphSpeed").Glyph.Picture.Height(), 8);
}

TEST_F(Buttons, AKindGivesTheCaptionResultAndDefaultOrCancel) {
  form->CreateHandle();
  struct Case {
    const wchar_t* name;
    const wchar_t* text;
    int64_t result;
    bool isDefault, isCancel;
  } cases[] = {
      {L"OKBtn", L"OK", 1, true, false},          {L"CancelBtn", L"Cancel", 2, false, true},
      {L"HelpBtn", L"&Help", 0, false, false},    {L"YesBtn", L"&Yes", 6, true, false},
      {L"NoBtn", L"&No", 7, false, true},         {L"CloseBtn", L"&Close", 0, false, false},
      {L"AbortBtn", L"Abort", 3, false, false},   {L"RetryBtn", L"&Retry", 4, false, false},
      {L"IgnoreBtn", L"&Ignore", 5, false, false}, {L"AllBtn", L"&All", 8, false, false},
      {L"CustomBtn", L"Go", 12, true, false},
  };
  for (const Case& c : cases) {
    TControl& b = C(c.name);
    EXPECT_EQ(Text(b.Handle()), c.text) << WideToUtf8(c.name);
    // The caption that a kind supplies shows in the window text, while the Caption property stays
    // empty. CustomBtn is the one with a caption of its own.
    EXPECT_EQ(b.Caption, c.name == std::wstring(L"CustomBtn") ? L"Go" : L"") << WideToUtf8(c.name);
    EXPECT_EQ(b.ModalResult, c.result) << WideToUtf8(c.name);
    EXPECT_EQ(b.Default, c.isDefault) << WideToUtf8(c.name);
    EXPECT_EQ(b.Cancel, c.isCancel) << WideToUtf8(c.name);
    // The button type is a number in the low bits of the style, not a set of flags, so it is
    // masked out and compared as a whole.
    EXPECT_EQ((GetWindowLongPtrW(b.Handle(), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON, c.isDefault)
        << WideToUtf8(c.name);
  }
  // Choosing a kind later sets them too.
  ASSERT_TRUE(C(L"HelpBtn").SetPropText(L"Kind", L"bkNo"));
  EXPECT_EQ(C(L"HelpBtn").ModalResult, 7);
  EXPECT_TRUE(C(L"HelpBtn").Cancel);
  EXPECT_EQ(Text(C(L"HelpBtn").Handle()), L"&No");
  // Going from bkNo to bkYes must also clear the Cancel flag that bkNo set, and must change the
  // style of the window that already exists.
  ASSERT_TRUE(C(L"HelpBtn").SetPropText(L"Kind", L"bkYes"));
  EXPECT_TRUE(C(L"HelpBtn").Default);
  EXPECT_FALSE(C(L"HelpBtn").Cancel);
  EXPECT_EQ(GetWindowLongPtrW(C(L"HelpBtn").Handle(), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
}

TEST_F(Buttons, BitButtonClicksEndTheFormOrCloseIt) {
  form->CreateHandle();
  int clicks = 0;
  for (const wchar_t* n : {L"OKBtn", L"CloseBtn", L"GlyphBtn"}) C(n).Events[L"OnClick"] = [&](TComponent&) { ++clicks; };
  struct Case {
    const wchar_t* name;
    int64_t result;
    int clicks;
  } cases[] = {{L"OKBtn", 1, 1}, {L"CloseBtn", 2, 0}, {L"GlyphBtn", -1, 1}};
  for (const Case& c : cases) {
    // None of these buttons carries -1, so a result left alone can be told from one set to 0.
    // GlyphBtn has no result and leaves the -1; CloseBtn's own result is 0, yet the form gets 2
    // and the button's OnClick does not run.
    form->ModalResult = -1;
    clicks = 0;
    SendMessageW(C(c.name).Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(form->ModalResult, c.result) << WideToUtf8(c.name);
    EXPECT_EQ(clicks, c.clicks) << WideToUtf8(c.name);
  }
}

TEST_F(Buttons, AGlyphIsDrawnOnTheButtonByItsLayoutAndKeptByRecreation) {
  form->CreateHandle();
  auto& btn = C<TBitBtn>(L"GlyphBtn");
  // The second round repeats the checks on the window made by RecreateHandle, which shows that the
  // glyph does not live in the old window. The handle is fetched inside the loop for the same
  // reason.
  for (int round = 0; round < 2; ++round) {
    HWND w = btn.Handle();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
    EXPECT_EQ(Text(w), L"Next");
    // Without a glyph a bit button is the plain push button.
    EXPECT_EQ(GetWindowLongPtrW(C(L"CancelBtn").Handle(), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);

    struct Case {
      UINT state;
      COLORREF glyph;
    } cases[] = {{0, kRed}, {ODS_DISABLED, kBlue}};
    for (const Case& c : cases) {
      // The green background differs from the glyph colours, so a pixel nobody painted cannot pass
      // for red or blue.
      Canvas canvas(100, 25, RGB(0, 255, 0));
      DRAWITEMSTRUCT di{};
      di.CtlType = ODT_BUTTON;
      di.itemAction = ODA_DRAWENTIRE;
      di.itemState = c.state;
      // Both the control ID in the structure and the message's wParam stay 0, so hwndItem is what
      // tells the form which button to draw.
      di.hwndItem = w;
      di.hDC = canvas.dc();
      di.rcItem = {0, 0, 100, 25};
      EXPECT_TRUE(SendMessageW(form->Handle(), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&di)));
      // Right of the caption, 3 pixels from the right edge inside a 3-pixel frame: columns 86..93,
      // rows 9..16; the first column is the transparent colour.
      for (int x = 87; x <= 93; ++x) EXPECT_EQ(canvas.At(x, 12), c.glyph) << c.state << " " << x;
      // 100 less the 3-pixel frame and the margin of 3 leaves 94, the first column past the glyph;
      // 8 less is 86, where it begins. Column 86 must show the button's face: neither magenta nor
      // the glyph's colour.
      EXPECT_NE(canvas.At(86, 12), kMagenta);
      EXPECT_NE(canvas.At(86, 12), c.glyph);
      EXPECT_NE(canvas.At(94, 12), c.glyph);
      EXPECT_EQ(canvas.At(90, 9), c.glyph);
      EXPECT_NE(canvas.At(90, 8), c.glyph);
      EXPECT_NE(canvas.At(90, 17), c.glyph);
    }
    form->RecreateHandle();
  }
  // Taking the glyph away gives the window back its push-button style.
  btn.SetGlyphData({});
  EXPECT_EQ(GetWindowLongPtrW(btn.Handle(), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
}

TEST_F(Buttons, SpeedButtonsOfAGroupActAsRadioButtons) {
  form->CreateHandle();
  TSpeedButton* group[] = {&C<TSpeedButton>(L"Speed1"), &C<TSpeedButton>(L"Speed2"), &C<TSpeedButton>(L"Speed3")};
  std::wstring seen;
  // The handler notes Down as it finds it, which proves that the state changes before the event
  // fires.
  for (TSpeedButton* b : group)
    b->Events[L"OnClick"] = [&](TComponent& s) { seen += static_cast<TSpeedButton&>(s).Down ? L"D" : L"U"; };
  auto downs = [&] {
    std::wstring d;
    for (TSpeedButton* b : group) d += b->Down ? L"D" : L"U";
    return d;
  };
  EXPECT_EQ(downs(), L"DUU");
  struct Step {
    // The index counts from 0, so 1 is Speed2. In the third step AllowAllUp is set on Speed3, yet
    // Speed2 is the one clicked and comes up, because the setting spreads through the group.
    int button;
    const wchar_t* allowAllUp;  // set on the third button first, when given
    const wchar_t* downs;
    const wchar_t* seen;  // the clicked button's state its handler saw
  } steps[] = {
      {1, nullptr, L"UDU", L"D"},   {1, nullptr, L"UDU", L"D"},  // the down one stays down
      {1, L"True", L"UUU", L"U"},   {2, nullptr, L"UUD", L"D"},  {0, nullptr, L"DUU", L"D"},
  };
  for (const Step& s : steps) {
    if (s.allowAllUp) {
      ASSERT_TRUE(group[2]->SetPropText(L"AllowAllUp", s.allowAllUp));
    }
    // Each step expects exactly one letter, so a click that fired twice would show as well.
    seen.clear();
    Press(*group[s.button]);
    Release(*group[s.button]);
    EXPECT_EQ(downs(), s.downs) << s.button;
    EXPECT_EQ(seen, s.seen) << s.button;
  }
  EXPECT_TRUE(group[0]->AllowAllUp);  // the whole group took it
  // Set by text, Down also releases the others.
  ASSERT_TRUE(group[1]->SetPropText(L"Down", L"True"));
  EXPECT_EQ(downs(), L"UDU");
  // Another parent's or group's buttons are left alone; a button without a group never stays down.
  auto& tool = C<TSpeedButton>(L"Tool");
  Press(tool);
  Release(tool);
  EXPECT_FALSE(tool.Down);
  ASSERT_TRUE(tool.SetPropText(L"Down", L"True"));
  EXPECT_FALSE(tool.Down);
  EXPECT_EQ(downs(), L"UDU");
  form->RecreateHandle();
  EXPECT_EQ(downs(), L"UDU");
}

TEST_F(Buttons, ASpeedButtonIsPaintedPressedWhileTheMouseIsDownOverIt) {
  form->CreateHandle();
  auto& b = C<TSpeedButton>(L"GlyphSpeed");
  int clicks = 0;
  b.Events[L"OnClick"] = [&](TComponent&) { ++clicks; };
  // The up glyph at 2 + 2 pixels from the left: red columns 135..141 (pressed: one further).
  auto redAt = [&](int x) {
    // PaintOn draws at the button's place on the form, so the canvas must reach past column 169
    // and row 121. Each call paints a new canvas, and nothing is left over from the state before.
    Canvas canvas(200, 130, RGB(0, 255, 0));
    b.PaintOn(canvas.dc());
    return canvas.At(x, 110) == kRed;
  };
  EXPECT_TRUE(redAt(135));
  EXPECT_FALSE(redAt(142));
  // Pressing moves the glyph from columns 134 to 141 over to 135 to 142. Column 135 then holds the
  // transparent edge and column 142 turns red, so the two probes tell the states apart.
  Press(b);
  EXPECT_TRUE(b.Pressed());
  EXPECT_FALSE(redAt(135));
  EXPECT_TRUE(redAt(142));
  // The button is 40 wide, so 60 lies outside it. The press is suspended rather than ended: moving
  // back in with the mouse still down resumes it.
  SendMessageW(form->Handle(), WM_MOUSEMOVE, MK_LBUTTON, At(b, 60, 5));  // dragged off
  EXPECT_FALSE(b.Pressed());
  EXPECT_TRUE(redAt(135));
  SendMessageW(form->Handle(), WM_MOUSEMOVE, MK_LBUTTON, At(b, 30, 10));  // and back
  EXPECT_TRUE(b.Pressed());
  Release(b, 30, 10);
  EXPECT_FALSE(b.Pressed());
  EXPECT_EQ(clicks, 1);
  // A group button that stays down is drawn down: the glyph stays moved.
  EXPECT_TRUE(b.Down);
  EXPECT_TRUE(redAt(142));
  // Released outside: no click, and drawn up again.
  Press(b);
  // Down keeps its value because it toggles with a click, and a release outside is none.
  Release(b, 60, 5);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(b.Down);
  // Another window taking the mouse ends the press: drawn up, and its release is no click.
  Press(b);
  ASSERT_TRUE(b.Pressed());
  SendMessageW(form->Handle(), WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(GetDesktopWindow()));
  EXPECT_FALSE(b.Pressed());
  Release(b, 30, 10);
  EXPECT_EQ(clicks, 1);
  // A disabled button takes no press.
  b.Enabled = false;
  Press(b);
  EXPECT_FALSE(b.Pressed());
  Release(b);
  EXPECT_EQ(clicks, 1);
}

}  // namespace
