/*
 * Checks the shape, image, gauge and timer controls from their loaded properties down to the
 * pixels they paint. A binary form definition is put together in memory and loaded afresh before
 * each fixture test. The drawing and layout tests instead make one control straight from the class
 * registry, set its fields, paint it on a new canvas and compare single pixels with worked-out
 * colours. Timers tick through the message queue, so their test pumps messages itself, either
 * until a tick comes or for a fixed time in which none may.
 */
#include "platform/forms/ExtCtrls.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/classes/SysUtils.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/tests/DefinitionStream.h"
#include "platform/threads/tests/ConditionWaitFixture.h"

using namespace zov;
using namespace zov::testdfm;

namespace {

// "Picture.Data" of a bitmap as the class library streams it: the graphic class, the size, the file.
Bytes PictureOf(const Bytes& bmp) {
  Stream s;
  s.name("TBitmap").u32(static_cast<uint32_t>(bmp.size()));
  s.b.insert(s.b.end(), bmp.begin(), bmp.end());
  return s.b;
}

// 8 x 4: two magenta columns at the left (the bottom-left colour), red, a blue last column.
Bytes SamplePicture() {
  // Colours are 0xRRGGBB here but 0xBBGGRR in a COLORREF, so 0x0000FF is the blue last column here
  // and red as the gauge's ForeColor further down.
  return PictureOf(Bmp24(8, 4, [](int x, int) -> uint32_t { return x < 2 ? 0xFF00FF : x == 7 ? 0x0000FF : 0xFF0000; }));
}

// A component has two lists to close, its properties and its children, hence the two end() calls
// on each child. The form's first end() closes its properties, the children follow, and the last
// s.end() closes the list of children. A missing or extra one shifts the nesting of what comes
// after it.
Bytes ExtCtrlsDefinition() {
  Stream s;
  s.b = {'T', 'P', 'F', '0'};
  s.object("TForm", "Form1").num("ClientWidth", 300).num("ClientHeight", 200).end();
  s.object("TShape", "Shape1").bounds(10, 10, 40, 20).ident("Shape", "stCircle").ident("Brush.Color", "clRed")
      .ident("Brush.Style", "bsClear").ident("Pen.Color", "clBlue").num("Pen.Width", 3).ident("Pen.Style", "psDash")
      .ident("OnMouseUp", "Shape1MouseUp").end().end();
  s.object("TImage", "Image1").bounds(60, 10, 50, 50).flag("Stretch", true).flag("Center", true)
      .flag("Proportional", true).flag("Transparent", true).bin("Picture.Data", SamplePicture()).end().end();
  s.object("TImage", "Sized").bounds(60, 70, 50, 50).bin("Picture.Data", SamplePicture()).flag("AutoSize", true)
      .end().end();
  // These seven bytes lack the class name, size and file that PictureOf writes, so no picture can
  // come of them. AutoSize is on to show that an empty picture does not shrink the control to
  // nothing.
  s.object("TImage", "Broken").bounds(60, 130, 50, 50).bin("Picture.Data", Bytes{'T', 'P', 'N', 'G', 1, 2, 3})
      .flag("AutoSize", true).end().end();
  s.object("TRzFormShape", "FormShape1").bounds(0, 0, 300, 200).flag("Stretch", true).end().end();
  // Progress is written ahead of its range and must still read back as 30. BackColor is given as a
  // number and reads back in hex, $00123456, while clNavy stays a name.
  s.object("TGauge", "Gauge1").bounds(120, 10, 100, 20).num("Progress", 30).num("MinValue", 10)
      .num("MaxValue", 60).ident("Kind", "gkPie").ident("ForeColor", "clNavy").num("BackColor", 0x123456)
      .flag("ShowText", false).ident("BorderStyle", "bsNone").end().end();
  s.object("TGauge", "Gauge2").bounds(120, 40, 100, 20).end().end();
  s.object("TTimer", "Timer1").flag("Enabled", false).num("Interval", 250).ident("OnTimer", "Timer1Timer")
      .end().end();
  s.object("TTimer", "Timer2").end().end();
  s.end();
  return s.File();
}

// Serves the messages of a time in which a tick would come, to see that none does.
void PumpFor(DWORD ms) {
  const DWORD until = GetTickCount() + ms;
  // The unsigned difference read as signed stays right when the tick count wraps: from 0xFFFFFFF0
  // with 100 ms, until is 0x54 and the difference is still 100. Comparing the two counts directly
  // would end the loop at once there.
  while (static_cast<int32_t>(until - GetTickCount()) > 0) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Sleeps until a message arrives or 5 ms pass, so the loop neither spins nor runs far past its
    // time.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

constexpr COLORREF kBg = RGB(0, 255, 0);

// The registry is built once for the suite, the form anew for each test, so a test may change
// properties and handlers freely. owned holds the form; form is a plain typed pointer to the same
// object and is valid as long as owned keeps it.
class ExtCtrls : public ::testing::Test {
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
    MethodTable methods;
    // The one handler bound to code. The definition also names Timer1Timer, which has no entry
    // here; the load must still succeed and the name read back as text.
    methods[L"Shape1MouseUp"] = [this](TComponent&) { ++mouseUps; };
    owned = LoadForm(*reg, ExtCtrlsDefinition(), &methods);
    form = static_cast<TForm*>(owned.get());
  }
  template <class T = TComponent>
  T& C(const wchar_t* name) {
    auto* c = dynamic_cast<T*>(form->FindComponent(name));
    EXPECT_NE(c, nullptr) << WideToUtf8(name);
    return *c;
  }
  // A control of a class made from code, as the dialog engine makes its smart shape.
  template <class T>
  std::unique_ptr<T> Make(const wchar_t* cls) {
    const ClassInfo* info = reg->Find(cls);
    auto made = info->Create(*info, nullptr);
    return std::unique_ptr<T>(dynamic_cast<T*>(made.release()));
  }
  static ClassRegistry* reg;
  std::unique_ptr<TComponent> owned;
  TForm* form = nullptr;
  int mouseUps = 0;
};

ClassRegistry* ExtCtrls::reg = nullptr;

TEST_F(ExtCtrls, PropertiesRoundTripThroughTheDefinitionFile) {
  struct Case {
    const wchar_t* component;
    const wchar_t* prop;
    const wchar_t* text;
  } cases[] = {
      {L"Shape1", L"Shape", L"stCircle"},         {L"Shape1", L"Brush.Color", L"clRed"},
      {L"Shape1", L"Brush.Style", L"bsClear"},    {L"Shape1", L"Pen.Color", L"clBlue"},
      {L"Shape1", L"Pen.Width", L"3"},            {L"Shape1", L"Pen.Style", L"psDash"},
      {L"Shape1", L"Left", L"10"},                {L"Shape1", L"OnMouseUp", L"Shape1MouseUp"},
      {L"Image1", L"Stretch", L"True"},           {L"Image1", L"Center", L"True"},
      {L"Image1", L"Proportional", L"True"},      {L"Image1", L"Transparent", L"True"},
      {L"Image1", L"AutoSize", L"False"},         {L"FormShape1", L"Stretch", L"True"},
      {L"FormShape1", L"Width", L"300"},          {L"Gauge1", L"Progress", L"30"},
      {L"Gauge1", L"MinValue", L"10"},            {L"Gauge1", L"MaxValue", L"60"},
      {L"Gauge1", L"Kind", L"gkPie"},             {L"Gauge1", L"ForeColor", L"clNavy"},
      {L"Gauge1", L"BackColor", L"$00123456"},    {L"Gauge1", L"ShowText", L"False"},
      {L"Gauge1", L"BorderStyle", L"bsNone"},     {L"Timer1", L"Enabled", L"False"},
      {L"Timer1", L"Interval", L"250"},           {L"Timer1", L"OnTimer", L"Timer1Timer"},
      // The class library's defaults where the file names nothing.
      {L"Gauge2", L"Kind", L"gkHorizontalBar"},   {L"Gauge2", L"MaxValue", L"100"},
      {L"Gauge2", L"ForeColor", L"clBlack"},      {L"Gauge2", L"BackColor", L"clWhite"},
      {L"Gauge2", L"ShowText", L"True"},          {L"Gauge2", L"BorderStyle", L"bsSingle"},
      {L"Timer2", L"Enabled", L"True"},           {L"Timer2", L"Interval", L"1000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PropText(C(c.component), c.prop), c.text) << WideToUtf8(c.component) << "." << WideToUtf8(c.prop);
  EXPECT_NE(dynamic_cast<TImage*>(&C(L"FormShape1")), nullptr);
  EXPECT_TRUE(C(L"FormShape1").Is(L"TImage"));
  // Timer1 has an interval and a handler but is disabled; Timer2 has no handler and yet runs.
  // Running hangs on Enabled and the interval, not on OnTimer.
  EXPECT_FALSE(C<TTimer>(L"Timer1").Running());
  EXPECT_TRUE(C<TTimer>(L"Timer2").Running());
}

TEST_F(ExtCtrls, PicturesDecodeOnceAtLoadAndAutoSizeTakesTheirSize) {
  auto& image = C<TImage>(L"Image1");
  ASSERT_FALSE(image.Picture().Empty());
  EXPECT_EQ(image.Picture().Width(), 8);
  EXPECT_EQ(image.Picture().Height(), 4);
  EXPECT_EQ(image.PictureData, SamplePicture());  // the streamed data stays the state
  EXPECT_EQ(image.Width, 50);
  auto& sized = C<TImage>(L"Sized");
  EXPECT_EQ(sized.Width, 8);
  EXPECT_EQ(sized.Height, 4);
  // Data that decodes to nothing leaves the image empty, its size alone, and the load going on.
  auto& broken = C<TImage>(L"Broken");
  EXPECT_TRUE(broken.Picture().Empty());
  EXPECT_EQ(broken.Width, 50);
  EXPECT_NE(form->FindComponent(L"Gauge1"), nullptr);
  Canvas canvas(200, 200, kBg);
  broken.PaintOn(canvas.dc());
  for (int y = 130; y < 180; y += 7)
    for (int x = 60; x < 110; x += 7) ASSERT_EQ(canvas.At(x, y), kBg);

  // A picture file replaces the picture and its data; a missing file is no picture.
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  const std::wstring path = std::wstring(dir) + L"zov_extctrls_picture.bmp";
  const Bytes file = Bmp24(3, 5, [](int, int) -> uint32_t { return 0x00FF00; });
  {
    // Opened with no sharing, so the handle has to be closed before the image can read the file.
    // CREATE_ALWAYS overwrites a file left by a run that broke off.
    HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(out, file.data(), static_cast<DWORD>(file.size()), &written, nullptr);
    CloseHandle(out);
    ASSERT_EQ(written, file.size());
  }
  EXPECT_TRUE(sized.LoadPictureFromFile(path));
  // The data is now the bare file, without the class name and size that stand before it in
  // streamed data.
  EXPECT_EQ(sized.PictureData, file);
  EXPECT_EQ(sized.Width, 3);
  EXPECT_EQ(sized.Height, 5);
  DeleteFileW(path.c_str());
  EXPECT_FALSE(sized.LoadPictureFromFile(path));
}

TEST_F(ExtCtrls, ImagesPlaceTheirPictureByStretchCenterAndProportional) {
  auto image = Make<TImage>(L"TImage");
  image->Left = 10;
  image->Top = 20;
  image->Width = 40;
  image->Height = 40;
  image->SetPictureData(SamplePicture());  // 8 x 4
  // The 8 x 4 picture is in a 40 x 40 control at 10,20. Centred, its left is 10 + (40 - 8) / 2 =
  // 26 and its top 20 + (40 - 4) / 2 = 38. A proportional stretch takes the smaller of 40 / 8 = 5
  // and 40 / 4 = 10, giving 40 x 20, and centring that puts the top at 20 + (40 - 20) / 2 = 30.
  struct Case {
    bool stretch, center, proportional;
    RECT dest;
  } cases[] = {
      {false, false, false, {10, 20, 18, 24}},  {false, true, false, {26, 38, 34, 42}},
      {true, false, false, {10, 20, 50, 60}},   {true, false, true, {10, 20, 50, 40}},
      {true, true, true, {10, 30, 50, 50}},     {false, false, true, {10, 20, 18, 24}},  // small: not enlarged
  };
  for (const Case& c : cases) {
    image->Stretch = c.stretch;
    image->Center = c.center;
    image->Proportional = c.proportional;
    const RECT r = image->DestRect();
    EXPECT_TRUE(EqualRect(&r, &c.dest)) << c.stretch << c.center << c.proportional << ": " << r.left << ","
                                         << r.top << "," << r.right << "," << r.bottom;
  }
  // A picture larger than the control shrinks to fit when proportional, even without Stretch.
  image->Width = 4;
  image->Height = 40;
  image->Stretch = false;
  image->Center = false;
  const RECT r = image->DestRect();
  EXPECT_EQ(r.right - r.left, 4);
  EXPECT_EQ(r.bottom - r.top, 2);
}

TEST_F(ExtCtrls, ImagesDrawTheirPictureAndLeaveTheTransparentColourOut) {
  auto image = Make<TImage>(L"TImage");
  image->Left = 10;
  image->Top = 10;
  image->Width = 6;  // narrower than the picture: clipped to the control
  image->Height = 20;
  image->SetPictureData(SamplePicture());
  // At natural size picture column n lands on x = 10 + n: 10 and 11 are magenta, 12 to 15 red, and
  // there the control ends. The picture fills rows 10 to 13, so 12,14 is inside the control but
  // unpainted. Transparent leaves out the colour of the bottom-left pixel, magenta.
  for (bool transparent : {false, true}) {
    image->Transparent = transparent;
    Canvas canvas(40, 40, kBg);
    image->PaintOn(canvas.dc());
    EXPECT_EQ(canvas.At(10, 10), transparent ? kBg : kMagenta);
    EXPECT_EQ(canvas.At(11, 13), transparent ? kBg : kMagenta);
    EXPECT_EQ(canvas.At(12, 10), kRed);
    EXPECT_EQ(canvas.At(15, 13), kRed);
    EXPECT_EQ(canvas.At(16, 10), kBg);  // the blue column lies outside the control
    EXPECT_EQ(canvas.At(12, 14), kBg);
  }
  image->Width = 16;
  image->Height = 8;
  // Stretched to 16 x 8, each column is two pixels wide: magenta 10 to 13, red 14 to 23, blue 24
  // and 25. Transparent is still true from the last pass of the loop.
  image->Stretch = true;
  Canvas canvas(40, 40, kBg);
  image->PaintOn(canvas.dc());
  EXPECT_EQ(canvas.At(25, 17), kBlue);
  EXPECT_EQ(canvas.At(24, 10), kBlue);
  EXPECT_EQ(canvas.At(16, 15), kRed);
  EXPECT_EQ(canvas.At(26, 10), kBg);
}

TEST_F(ExtCtrls, ShapesPaintTheirOutlineAndFill) {
  struct Case {
    const wchar_t* shape;
    const wchar_t* brush;
    const wchar_t* pen;
    int penWidth;
    struct {
      int x, y;
      COLORREF c;
    } px[4];
  } cases[] = {
      // Bounds 10,10 40 x 20.
      {L"stRectangle", L"bsSolid", L"psSolid", 1, {{10, 10, kBlack}, {49, 29, kBlack}, {11, 11, kRed}, {50, 30, kBg}}},
      {L"stSquare", L"bsSolid", L"psSolid", 1, {{20, 10, kBlack}, {19, 20, kBg}, {21, 20, kRed}, {40, 20, kBg}}},
      {L"stEllipse", L"bsSolid", L"psSolid", 1, {{11, 11, kBg}, {30, 20, kRed}, {30, 10, kBlack}, {48, 28, kBg}}},
      {L"stCircle", L"bsSolid", L"psSolid", 1, {{15, 20, kBg}, {30, 20, kRed}, {21, 11, kBg}, {30, 10, kBlack}}},
      {L"stRoundRect", L"bsSolid", L"psSolid", 1, {{10, 10, kBg}, {30, 10, kBlack}, {30, 20, kRed}, {10, 20, kBlack}}},
      {L"stRectangle", L"bsClear", L"psSolid", 1, {{10, 10, kBlack}, {30, 20, kBg}, {11, 11, kBg}, {49, 20, kBlack}}},
      {L"stRectangle", L"bsSolid", L"psClear", 1, {{10, 10, kRed}, {49, 29, kRed}, {50, 30, kBg}, {9, 9, kBg}}},
      {L"stRectangle", L"bsSolid", L"psSolid", 3, {{10, 20, kBlack}, {12, 20, kBlack}, {13, 20, kRed}, {50, 20, kBg}}},
  };
  // stSquare and stCircle take the shorter side, 20, and sit in the middle: left is 10 + (40 - 20)
  // / 2 = 20, so they span x 20 to 39. A pen of width 3 lies inside the bounds, on 10 to 12, with
  // the fill from 13. With psClear the fill must reach 49,29, although GDI's Rectangle with a null
  // pen stops one pixel short at the right and bottom.
  auto shape = Make<TShape>(L"TShape");
  shape->Left = 10;
  shape->Top = 10;
  shape->Width = 40;
  shape->Height = 20;
  for (const Case& c : cases) {
    ASSERT_TRUE(shape->SetPropText(L"Shape", c.shape));
    SetPropValueText(*shape, *shape->ClassType().FindProp(L"Brush.Style"), c.brush);
    SetPropValueText(*shape, *shape->ClassType().FindProp(L"Pen.Style"), c.pen);
    SetPropValueText(*shape, *shape->ClassType().FindProp(L"Brush.Color"), L"clRed");
    shape->PenWidth = c.penWidth;
    Canvas canvas(60, 40, kBg);
    shape->PaintOn(canvas.dc());
    for (const auto& p : c.px)
      EXPECT_EQ(canvas.At(p.x, p.y), p.c) << WideToUtf8(c.shape) << " " << WideToUtf8(c.brush) << " "
                                          << WideToUtf8(c.pen) << " " << c.penWidth << " at " << p.x << "," << p.y;
  }
  // The dialog engine's glass line: a 1-pixel high shape in one colour.
  shape->Shape = 0;
  shape->BrushStyle = 0;
  shape->PenStyle = 0;
  shape->PenWidth = 1;
  shape->BrushColor = shape->PenColor = 14073769;
  // At one pixel high the shape has no interior; with pen and brush in the same colour the row
  // comes out even whichever of them paints it.
  shape->Height = 1;
  Canvas canvas(60, 40, kBg);
  shape->PaintOn(canvas.dc());
  EXPECT_EQ(canvas.At(10, 10), static_cast<COLORREF>(14073769));
  EXPECT_EQ(canvas.At(49, 10), static_cast<COLORREF>(14073769));
  EXPECT_EQ(canvas.At(30, 11), kBg);
}

TEST_F(ExtCtrls, AReleaseAfterAPressOnAShapeIsItsMouseUp) {
  form->CreateHandle();  // hidden: the clicks are sent
  const LPARAM inside = MAKELPARAM(20, 15), outside = MAKELPARAM(250, 150);
  int clicks = 0;
  C(L"Shape1").Events[L"OnClick"] = [&](TComponent&) { ++clicks; };
  // The form-wide image lies under everything: it stays out of the way by being invisible.
  C<TControl>(L"FormShape1").Visible = false;
  // A press on the shape ties the release to it: let go at 250,150, outside its bounds, it still
  // gets OnMouseUp, but OnClick needs both ends inside. A press elsewhere gives the shape neither.
  struct Case { LPARAM down, up; int mouseUps, clicks; } cases[] = {
      {inside, inside, 1, 1}, {inside, outside, 1, 0}, {outside, inside, 0, 0}};
  for (const Case& c : cases) {
    mouseUps = clicks = 0;
    SendMessageW(form->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, c.down);
    SendMessageW(form->Handle(), WM_LBUTTONUP, 0, c.up);
    EXPECT_EQ(mouseUps, c.mouseUps) << c.down << " " << c.up;
    EXPECT_EQ(clicks, c.clicks) << c.down << " " << c.up;
  }
}

TEST_F(ExtCtrls, GaugesShowTheClampedShareOfTheirRange) {
  auto gauge = Make<TGauge>(L"TGauge");
  // The share is (progress - min) / (max - min), held to 0..100: 35 in 10..60 gives 25 / 50, so
  // 50, and 1 in 0..3 gives 33. A range that is empty or upside down, as 5..5 or 10..0, gives 0.
  struct Case {
    int64_t min, max, progress;
    int percent;
  } cases[] = {{0, 100, 50, 50}, {10, 60, 35, 50}, {0, 100, 150, 100}, {0, 100, -5, 0},
               {5, 5, 5, 0},     {0, 3, 1, 33},    {10, 0, 5, 0},      {0, 100, 100, 100}};
  for (const Case& c : cases) {
    gauge->Min = c.min;
    gauge->Max = c.max;
    gauge->Position = c.progress;
    EXPECT_EQ(gauge->PercentDone(), c.percent) << c.min << ".." << c.max << " at " << c.progress;
  }

  gauge->Left = 10;
  gauge->Top = 10;
  gauge->Width = 40;
  gauge->Height = 10;
  gauge->Min = 0;
  gauge->Max = 100;
  gauge->ShowText = false;
  gauge->ForeColor = 0x0000FF;  // red
  gauge->BackColor = 0x00FF00;
  // The inside is 38 x 8. At 50 a horizontal bar fills about 19 columns from 11, so 20 is filled
  // and 40 is not; at 25 a vertical bar fills 2 of the 8 rows from the bottom, 17 and 18.
  struct Paint {
    const wchar_t* kind;
    int64_t progress;
    struct {
      int x, y;
      COLORREF c;
    } px[3];
  } paints[] = {
      // Inside the 1-pixel border: 11,11 .. 48,18.
      {L"gkHorizontalBar", 50, {{20, 15, kRed}, {40, 15, RGB(0, 255, 0)}, {10, 10, kBlack}}},
      {L"gkHorizontalBar", 0, {{11, 15, RGB(0, 255, 0)}, {48, 15, RGB(0, 255, 0)}, {49, 19, kBlack}}},
      {L"gkVerticalBar", 25, {{30, 18, kRed}, {30, 12, RGB(0, 255, 0)}, {30, 19, kBlack}}},
      {L"gkHorizontalBar", 100, {{11, 15, kRed}, {48, 15, kRed}, {49, 15, kBlack}}},
  };
  for (const Paint& p : paints) {
    ASSERT_TRUE(gauge->SetPropText(L"Kind", p.kind));
    ASSERT_TRUE(gauge->SetPropText(L"Progress", IntToStr(p.progress)));
    // The canvas colour differs from fill, back and border, so a pixel the gauge failed to paint
    // cannot pass.
    Canvas canvas(60, 40, RGB(1, 2, 3));
    gauge->PaintOn(canvas.dc());
    for (const auto& x : p.px)
      EXPECT_EQ(canvas.At(x.x, x.y), x.c) << WideToUtf8(p.kind) << " " << p.progress << " at " << x.x << "," << x.y;
  }
  // A pie fills clockwise from twelve o'clock.
  gauge->Width = 41;
  gauge->Height = 41;
  gauge->BorderStyle = 0;
  ASSERT_TRUE(gauge->SetPropText(L"Kind", L"gkPie"));
  // The centre is 30,30 and each sample lies 8 across and 8 up or down from it, in the middle of a
  // quarter: at 12.5, 37.5 and 62.5 percent of the turn. So 60 covers the second point but not the
  // third.
  struct Pie {
    int64_t progress;
    COLORREF upperRight, lowerRight, lowerLeft;
  } pies[] = {{0, RGB(0, 255, 0), RGB(0, 255, 0), RGB(0, 255, 0)},
              {25, kRed, RGB(0, 255, 0), RGB(0, 255, 0)},
              {60, kRed, kRed, RGB(0, 255, 0)},
              {100, kRed, kRed, kRed}};
  for (const Pie& p : pies) {
    gauge->Position = p.progress;
    Canvas canvas(60, 60, RGB(1, 2, 3));
    gauge->PaintOn(canvas.dc());
    EXPECT_EQ(canvas.At(38, 22), p.upperRight) << p.progress;
    EXPECT_EQ(canvas.At(38, 38), p.lowerRight) << p.progress;
    EXPECT_EQ(canvas.At(22, 38), p.lowerLeft) << p.progress;
  }
  // The text shows the percentage in the font's colour.
  gauge->Kind = 0;  // gkText
  gauge->ShowText = true;
  gauge->Position = 50;
  gauge->Font.Color = 0xFF0000;  // blue
  gauge->ParentFont = false;
  Canvas canvas(60, 60, RGB(1, 2, 3));
  gauge->PaintOn(canvas.dc());
  // Fill is red and back green, so blue has to come from the text. The count asked for is small
  // because the glyphs depend on the fonts installed.
  int blue = 0;
  for (int y = 10; y < 51; ++y)
    for (int x = 10; x < 51; ++x) blue += canvas.At(x, y) == kBlue;
  EXPECT_GT(blue, 5);
}

TEST(Timers, FireWhileEnabledWithAnIntervalAndStopWhenDisabledOrFreed) {
  ClassRegistry reg;
  RegisterStandardClasses(reg);
  const ClassInfo* cls = reg.Find(L"TTimer");
  std::unique_ptr<TComponent> made = cls->Create(*cls, nullptr);
  auto* timer = dynamic_cast<TTimer*>(made.get());
  ASSERT_NE(timer, nullptr);
  int ticks = 0;
  timer->Events[L"OnTimer"] = [&](TComponent&) { ++ticks; };
  ASSERT_TRUE(timer->SetPropText(L"Interval", L"10"));
  testfixtures::PumpUntil([&] { return ticks > 0; });
  EXPECT_GT(ticks, 0);

  ASSERT_TRUE(timer->SetPropText(L"Enabled", L"False"));
  ticks = 0;
  PumpFor(150);
  EXPECT_EQ(ticks, 0);

  // Enabled but without an interval: no timer.
  timer->SetInterval(0);
  timer->SetEnabled(true);
  EXPECT_FALSE(timer->Running());
  PumpFor(100);
  EXPECT_EQ(ticks, 0);

  // Freeing a due timer ends it: no tick reaches the freed component.
  timer->SetInterval(10);
  EXPECT_TRUE(timer->Running());
  // Sleeping without pumping lets the timer fall due while its tick is still undelivered. Freeing
  // it now and pumping afterwards shows that the pending tick goes nowhere.
  Sleep(30);
  made.reset();
  PumpFor(100);
  EXPECT_EQ(ticks, 0);
}

}  // namespace
