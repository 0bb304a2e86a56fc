/*
 * Tests an image list component: its property text, the image streams it reads, the drawing it
 * does itself, and the common controls handle that mirrors it. Byte builders make 1-bit bitmaps
 * and image list streams by hand, so that a case can damage a chosen field. The fixture wraps such
 * a stream in a small binary form definition, loads it into a form and hands back the list. Load
 * uses the fixture's options when it is called, so a method table or a budget has to be set before
 * it. Several cases take the handle early and check that the same handle follows later changes.
 */
#include "platform/forms/ImgList.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "platform/classes/SysUtils.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/tests/DefinitionStream.h"
#include "platform/imaging/tests/TestImages.h"

using namespace zov;
using namespace zov::testimages;
using zov::testdfm::Stream;

namespace {

// A 1-bit bitmap file (palette black, white); Set(x, y) gives the white pixels, top row first.
template <class Set>
Bytes MakeBmp1(int width, int height, Set set) {
  // Rows are padded to whole 32-bit words: a width of 16 gives ((16 + 31) / 32) * 4 = 4 bytes, a
  // width of 33 gives 8.
  const uint32_t stride = ((static_cast<uint32_t>(width) + 31) / 32) * 4;
  Bytes b = {'B', 'M'};
  // The pixels start at byte 62: 14 bytes of file header, 40 of info header and two palette
  // entries of 4.
  PutU32LE(b, 62 + stride * static_cast<uint32_t>(height));
  PutU32LE(b, 0);
  PutU32LE(b, 62);
  PutU32LE(b, 40);
  PutU32LE(b, static_cast<uint32_t>(width));
  PutU32LE(b, static_cast<uint32_t>(height));
  PutU16LE(b, 1);
  PutU16LE(b, 1);
  // Compression, image size, two resolutions and two colour counts. Zero colours used means the
  // full palette of the bit depth, two entries here.
  for (int i = 0; i < 6; ++i) PutU32LE(b, 0);
  PutU32LE(b, 0);
  PutU32LE(b, 0xFFFFFF);
  // A positive height means the bottom row is stored first, so y runs backwards.
  for (int y = height - 1; y >= 0; --y) {
    Bytes row(stride, 0);
    // The leftmost pixel is the highest bit: x = 4 sets 0x80 >> 4 = 0x08 in byte 0.
    for (int x = 0; x < width; ++x)
      if (set(x, y)) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// The common controls' image list stream: header, image bitmap, mask bitmap.
Bytes MakeIlStream(uint16_t count, uint16_t cx, uint16_t cy, uint16_t flags, uint32_t bk, const Bytes& image,
                   const Bytes& mask, uint16_t version = 0x101) {
  // The header takes 28 bytes: 20 up to the end of the flags, then four overlay words. The cut
  // streams further down depend on these sizes.
  Bytes s = {'I', 'L'};
  PutU16LE(s, version);
  PutU16LE(s, count);
  PutU16LE(s, count);  // capacity
  PutU16LE(s, 4);      // growth
  PutU16LE(s, cx);
  PutU16LE(s, cy);
  PutU32LE(s, bk);
  PutU16LE(s, flags);
  for (int i = 0; i < 4; ++i) PutU16LE(s, 0xFFFF);
  return Concat({s, image, mask});
}

// One colour for each image, none of them white or the 9, 9, 9 filler, so a drawn pixel tells
// which image it came from.
constexpr Rgba kColors[] = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {255, 255, 0, 0}, {0, 255, 255, 0}};

// Five 4 x 4 images in rows of four (a 16 x 8 bitmap); image 1 is masked at its top-left pixel.
Bytes FiveImageStream() {
  // The bitmap has eight cells; the three after the fifth image keep this filler.
  std::vector<Rgba> px(16 * 8, Rgba{9, 9, 9, 0});
  // Image i goes to column i % 4 of row i / 4, so image 4 starts at x = 0, y = 4, which is px[64].
  for (int i = 0; i < 5; ++i)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) px[static_cast<size_t>((i / 4) * 4 + y) * 16 + (i % 4) * 4 + x] = kColors[i];
  // A set mask bit leaves the pixel out. Images are 4 wide, so column 4 of row 0 is the first
  // pixel of image 1.
  const Bytes mask = MakeBmp1(16, 8, [](int x, int y) { return x == 4 && y == 0; });
  return MakeIlStream(5, 4, 4, ILC_MASK | ILC_COLOR24, CLR_NONE, MakeBmp24(16, 8, px), mask);
}

// Gives 0xRRGGBB to match the canvas pixels, unlike a COLORREF, which has red in the low byte.
uint32_t Rgb(Rgba c) { return uint32_t{c.R} << 16 | uint32_t{c.G} << 8 | c.B; }

// Each test gets its own registry, options and form. The form is declared last and so destroyed
// first, while the registry still exists.
class ImageLists : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterStandardClasses(reg);
    const ClassInfo* cls = reg.Find(L"TForm");
    ASSERT_NE(cls, nullptr);
    owned = cls->Create(*cls, nullptr);
  }
  // A form holding one image list, ImageList1, written with Props.
  TCustomImageList& Load(const std::function<void(Stream&)>& props) {
    Stream s;
    s.b = {'T', 'P', 'F', '0'};
    // The first end closes the form's properties, so what follows is its children. After the
    // props, one end closes the list's own properties and one its children; the last closes the
    // form's children.
    s.object("TForm", "Form1").end();
    s.object("TImageList", "ImageList1");
    props(s);
    s.end().end();
    s.end();
    LoadComponentTree(ReadDfm(s.File()), *owned, reg, options);
    auto* list = dynamic_cast<TCustomImageList*>(owned->FindComponent(L"ImageList1"));
    EXPECT_NE(list, nullptr);
    return *list;
  }
  ClassRegistry reg;
  LoadOptions options;
  std::unique_ptr<TComponent> owned;
};

TEST_F(ImageLists, PropertiesRoundTrip) {
  // Writes a property in its streamed kind and holds the text it must read back as: the number 24
  // as "24", the flag false as "False".
  struct Prop {
    const char* name;
    std::function<void(Stream&)> write;
    const wchar_t* text;
  } props[] = {
      {"Width", [](Stream& s) { s.num("Width", 24); }, L"24"},
      {"Height", [](Stream& s) { s.num("Height", 32); }, L"32"},
      {"AllocBy", [](Stream& s) { s.num("AllocBy", 8); }, L"8"},
      {"BkColor", [](Stream& s) { s.ident("BkColor", "clWhite"); }, L"clWhite"},
      {"BlendColor", [](Stream& s) { s.ident("BlendColor", "clHighlight"); }, L"clHighlight"},
      {"ColorDepth", [](Stream& s) { s.ident("ColorDepth", "cd32Bit"); }, L"cd32Bit"},
      {"DrawingStyle", [](Stream& s) { s.ident("DrawingStyle", "dsTransparent"); }, L"dsTransparent"},
      {"Masked", [](Stream& s) { s.flag("Masked", false); }, L"False"},
      {"ShareImages", [](Stream& s) { s.flag("ShareImages", true); }, L"True"},
  };
  TCustomImageList& list = Load([&](Stream& s) {
    for (const Prop& p : props) p.write(s);
    // No method table is set in this test, so the handler's name has to read back without a method
    // to bind to.
    s.ident("OnChange", "ImagesChanged");
  });
  EXPECT_TRUE(list.Is(L"TCustomImageList"));
  EXPECT_FALSE(list.Is(L"TControl"));
  for (const Prop& p : props) {
    std::wstring text;
    ASSERT_TRUE(list.GetPropText(Utf8ToWide(p.name), text)) << p.name;
    EXPECT_EQ(text, p.text) << p.name;
  }
  std::wstring handler;
  ASSERT_TRUE(list.GetPropText(L"OnChange", handler));
  EXPECT_EQ(handler, L"ImagesChanged");
  // Unwritten, the class library's defaults.
  auto fresh = reg.Find(L"TImageList")->Create(*reg.Find(L"TImageList"), nullptr);
  const std::pair<const wchar_t*, const wchar_t*> defaults[] = {
      {L"Width", L"16"}, {L"Height", L"16"}, {L"BkColor", L"clNone"}, {L"Masked", L"True"}, {L"DrawingStyle", L"dsNormal"}};
  for (const auto& [prop, want] : defaults) {
    std::wstring text;
    ASSERT_TRUE(fresh->GetPropText(prop, text));
    EXPECT_EQ(text, want) << WideToUtf8(prop);
  }
}

TEST_F(ImageLists, StreamedImagesAreDrawnFromTheList) {
  // Width is written as 32 ahead of the bitmap, and the 4 x 4 in the stream's header has to win.
  TCustomImageList& list = Load([](Stream& s) { s.num("Width", 32).bin("Bitmap", FiveImageStream()); });
  ASSERT_EQ(list.Count(), 5);
  EXPECT_EQ(list.Width, 4) << "the stream gives the size";
  EXPECT_EQ(list.Height, 4);
  for (int i = 0; i < 5; ++i) {
    // Drawn at (1, 1), a 4 x 4 image covers 1 to 4 both ways. So (1, 1) is its first pixel and (4,
    // 4) its last, while (0, 0) and (5, 5) must keep the canvas's white.
    PixelCanvas canvas(6, 6);
    list.Draw(canvas.dc(), i, 1, 1);
    EXPECT_EQ(canvas.Pixel(4, 4), Rgb(kColors[i])) << i;
    EXPECT_EQ(canvas.Pixel(1, 1), i == 1 ? 0xFFFFFFu : Rgb(kColors[i])) << i << ": the mask leaves it out";
    EXPECT_EQ(canvas.Pixel(5, 5), 0xFFFFFFu) << i;
    EXPECT_EQ(canvas.Pixel(0, 0), 0xFFFFFFu) << i;
  }
  PixelCanvas untouched(6, 6);
  // Valid indexes are 0 to 4; one past the end and a negative one must draw nothing.
  list.Draw(untouched.dc(), 5, 0, 0);
  list.Draw(untouched.dc(), -1, 0, 0);
  for (uint32_t px : untouched.Pixels()) EXPECT_EQ(px & 0xFFFFFF, 0xFFFFFFu);

  // The common controls' list holds the same images.
  HIMAGELIST h = list.Handle();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(h), 5);
  int cx = 0, cy = 0;
  ASSERT_TRUE(ImageList_GetIconSize(h, &cx, &cy));
  EXPECT_EQ(cx, 4);
  EXPECT_EQ(cy, 4);
  // Image 1 has the masked pixel, and image 4 comes from the second row of the bitmap.
  for (int i : {1, 4}) {
    PixelCanvas canvas(4, 4);
    ASSERT_TRUE(ImageList_Draw(h, i, canvas.dc(), 0, 0, ILD_TRANSPARENT));
    EXPECT_EQ(canvas.Pixel(2, 2), Rgb(kColors[i])) << i;
    EXPECT_EQ(canvas.Pixel(0, 0), i == 1 ? 0xFFFFFFu : Rgb(kColors[i])) << i;
  }
}

TEST_F(ImageLists, ReadsWhatTheCommonControlsWrite) {
  // A 32-bit list with a half-transparent image, written by the system's own writer.
  UniqueImageList src(ImageList_Create(2, 2, ILC_COLOR32 | ILC_MASK, 1, 1));
  ASSERT_TRUE(src);
  Bitmap32 straight;
  straight.Width = 2;
  straight.Height = 2;
  straight.Pixels = {0xFFFF0000u, 0x800000FFu, 0x800000FFu, 0xFF00FF00u};  // straight alpha
  UniqueGdiObject color(CreateDibFromBitmap32(straight));
  // ImageList_Add returns the index of the new image, so 0 is success here and -1 would be
  // failure.
  ASSERT_EQ(ImageList_Add(src.get(), static_cast<HBITMAP>(color.get()), nullptr), 0);
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  ASSERT_TRUE(ImageList_Write(src.get(), stream.get()));
  STATSTG stat = {};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  Bytes data(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER zero = {};
  ULONG got = 0;
  // Writing leaves the position at the end, so without this seek the read would find no bytes.
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Read(data.data(), static_cast<ULONG>(data.size()), &got), S_OK);

  TCustomImageList& list = Load([&](Stream& s) { s.bin("Bitmap", data); });
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Width, 2);
  // Colours are scaled by alpha: blue 0xFF at alpha 0x80 becomes 255 * 128 / 255 = 128, hence
  // 0x80000080. An opaque pixel keeps its value.
  const auto& px = list.Image(0).Pixels;
  EXPECT_EQ(px[0], 0xFFFF0000u);
  EXPECT_EQ(px[1], 0x80000080u) << "premultiplied";
  PixelCanvas canvas(2, 2);
  list.Draw(canvas.dc(), 0, 0, 0);
  EXPECT_EQ(canvas.Pixel(0, 0), 0xFF0000u);
  // Half-transparent blue over white: blue is 128 + 255 * 127 / 255 = 255, while green has only
  // the white's share, 127 = 0x7F. A rounding step of one is allowed.
  EXPECT_NEAR(static_cast<int>(canvas.Pixel(1, 0) & 0xFF), 0xFF, 1);
  EXPECT_NEAR(static_cast<int>((canvas.Pixel(1, 0) >> 8) & 0xFF), 0x7F, 1) << "blended on white";
  // The list given to controls blends the same.
  PixelCanvas viaHandle(2, 2);
  // The system does the blending here, and green and red may be off by two.
  ASSERT_TRUE(ImageList_Draw(list.Handle(), 0, viaHandle.dc(), 0, 0, ILD_NORMAL));
  EXPECT_EQ(viaHandle.Pixel(0, 0), 0xFF0000u);
  EXPECT_NEAR(static_cast<int>(viaHandle.Pixel(1, 0) & 0xFF), 0xFF, 1);
  EXPECT_NEAR(static_cast<int>((viaHandle.Pixel(1, 0) >> 8) & 0xFF), 0x7F, 2);
  EXPECT_NEAR(static_cast<int>((viaHandle.Pixel(1, 0) >> 16) & 0xFF), 0x7F, 2);
  // An icon of it, as the taskbar takes it.
  HICON icon = ImageList_GetIcon(list.Handle(), 0, ILD_NORMAL);
  EXPECT_NE(icon, nullptr);
  if (icon) DestroyIcon(icon);
}

TEST_F(ImageLists, BadStreamLeavesAnEmptyList) {
  const Bytes good = FiveImageStream();
  const Bytes image = MakeBmp24(16, 8, std::vector<Rgba>(128, Rgba{1, 2, 3, 0}));
  const Bytes mask = MakeBmp1(16, 8, [](int, int) { return false; });
  // Offsets into the bitmap file: 18 to 21 hold the width, low byte first, 28 the bit count, 30
  // the compression and 46 the number of colours used.
  Bytes rle = image;
  rle[30] = BI_RLE8;
  Bytes badBpp = image;
  badBpp[28] = 7;
  Bytes hugeWidth = image;
  // The width becomes 0x40000000, over a billion pixels a row, with only the bytes of a 16 x 8
  // image behind it.
  hugeWidth[18] = 0, hugeWidth[19] = 0, hugeWidth[20] = 0, hugeWidth[21] = 0x40;
  Bytes manyColors = MakeBmp1(16, 8, [](int, int) { return false; });
  manyColors[46] = 3;  // three colours in a 1-bit palette
  // The 20-byte cut loses the overlay words, and the 100-byte cut ends inside the image bitmap,
  // whose pixels alone take 48 * 8 = 384 bytes. A 16 x 8 bitmap holds 4 * 2 = 8 images of 4 x 4,
  // so 9 are too many. Cases with flags of 0 bring no mask, so their error has to be found in the
  // image bitmap.
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"header cut", Bytes(good.begin(), good.begin() + 20)},
      {"bitmap cut", Bytes(good.begin(), good.begin() + 100)},
      {"mask missing", MakeIlStream(5, 4, 4, ILC_MASK | ILC_COLOR24, CLR_NONE, image, {})},
      {"mask cut", Bytes(good.begin(), good.end() - 1)},
      {"wrong magic", Concat({Bytes{'L', 'I'}, Bytes(good.begin() + 2, good.end())})},
      {"other version", MakeIlStream(5, 4, 4, ILC_MASK, CLR_NONE, image, mask, 0x600)},
      {"more images than the bitmap holds", MakeIlStream(9, 4, 4, ILC_MASK, CLR_NONE, image, mask)},
      {"images wider than the bitmap", MakeIlStream(1, 32, 4, ILC_MASK, CLR_NONE, image, mask)},
      {"zero size", MakeIlStream(1, 0, 4, ILC_MASK, CLR_NONE, image, mask)},
      {"mask smaller", MakeIlStream(5, 4, 4, ILC_MASK, CLR_NONE, image, MakeBmp1(8, 8, [](int, int) { return false; }))},
      {"compressed", MakeIlStream(1, 4, 4, 0, CLR_NONE, rle, {})},
      {"odd bit count", MakeIlStream(1, 4, 4, 0, CLR_NONE, badBpp, {})},
      {"huge declared bitmap", MakeIlStream(1, 4, 4, 0, CLR_NONE, hugeWidth, {})},
      {"palette too large", MakeIlStream(1, 4, 4, ILC_MASK, CLR_NONE, image, manyColors)},
      {"not a bitmap", MakeIlStream(1, 4, 4, 0, CLR_NONE, MakePng(4, 4, Rgba{1, 1, 1, 255}), {})},
  };
  TCustomImageList& list = Load([](Stream&) {});
  HIMAGELIST h = list.Handle();
  for (const Case& c : cases) {
    // Reading the good stream first gives the list five images to lose, so a count of 0 afterwards
    // shows that the failed read cleared them.
    ASSERT_TRUE(list.ReadData(good));
    ASSERT_EQ(ImageList_GetImageCount(h), 5);
    EXPECT_FALSE(list.ReadData(c.data)) << c.name;
    EXPECT_EQ(list.Count(), 0) << c.name;
    EXPECT_EQ(ImageList_GetImageCount(list.Handle()), 0) << c.name;
    EXPECT_EQ(list.Handle(), h) << "controls keep the handle they were given";
  }
  // A list of no images is a good stream.
  EXPECT_TRUE(list.ReadData(MakeIlStream(0, 8, 8, 0, CLR_NONE, MakeBmp24(32, 8, std::vector<Rgba>(256)), {})));
  // The header's size is taken even when no images come with it.
  EXPECT_EQ(list.Width, 8);
}

// Images the program draws join the list at its size only, and the handle shows them.
TEST_F(ImageLists, DrawnImagesOfTheListsSizeAreAdded) {
  TCustomImageList& list = Load([](Stream& s) { s.num("Width", 4).num("Height", 2); });
  // Taken before an image is added, so the count below shows that Add updates the list already
  // handed out.
  HIMAGELIST h = list.Handle();
  const auto image = [](int width, int height, uint32_t px) {
    Bitmap32 b;
    b.Width = width;
    b.Height = height;
    b.Pixels.assign(static_cast<size_t>(width) * height, px);
    return b;
  };
  EXPECT_TRUE(list.Add(image(4, 2, 0xFF00FF00u)));
  // 2 x 4 has the same eight pixels as 4 x 2, so comparing the pixel count alone would let it in.
  EXPECT_FALSE(list.Add(image(2, 4, 0xFF00FF00u)));
  Bitmap32 short_ = image(4, 2, 0xFF00FF00u);
  // Seven pixels for a declared 4 x 2: the buffer must be as long as the size it claims.
  short_.Pixels.pop_back();
  EXPECT_FALSE(list.Add(short_));
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(ImageList_GetImageCount(h), 1);
  PixelCanvas canvas(4, 2);
  list.Draw(canvas.dc(), 0, 0, 0);
  EXPECT_EQ(canvas.Pixel(3, 1), 0x00FF00u);
}

TEST_F(ImageLists, NewSizeDropsTheImagesInTheSameHandle) {
  MethodTable methods;
  int changes = 0;
  methods[L"ImagesChanged"] = [&](TComponent&) { ++changes; };
  // Set before Load, which uses the options to bind ImagesChanged to the counter.
  options.Methods = &methods;
  TCustomImageList& list = Load([](Stream& s) { s.ident("OnChange", "ImagesChanged").bin("Bitmap", FiveImageStream()); });
  EXPECT_EQ(changes, 0) << "not while loading";
  HIMAGELIST h = list.Handle();
  ASSERT_TRUE(list.SetPropText(L"BkColor", L"clRed"));
  EXPECT_EQ(changes, 0);
  // RGB has red in the low byte; the canvas has it in the high one, so the same red reads 0xFF0000
  // below.
  EXPECT_EQ(ImageList_GetBkColor(h), RGB(255, 0, 0));
  EXPECT_EQ(ImageList_GetImageCount(h), 5);
  PixelCanvas canvas(4, 4);
  list.Draw(canvas.dc(), 1, 0, 0);
  EXPECT_EQ(canvas.Pixel(0, 0), 0xFF0000u) << "a masked pixel shows the background colour";

  // Going from 4 to 24 drops the five images, keeps the height of 4 and fires OnChange once.
  ASSERT_TRUE(list.SetPropText(L"Width", L"24"));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list.Handle(), h);
  int cx = 0, cy = 0;
  ASSERT_TRUE(ImageList_GetIconSize(h, &cx, &cy));
  EXPECT_EQ(cx, 24);
  EXPECT_EQ(cy, 4);
  EXPECT_EQ(ImageList_GetImageCount(h), 0);
  // Once loading is over, a successful read fires OnChange too, taking the count from 1 to 2.
  EXPECT_TRUE(list.ReadData(FiveImageStream()));
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(ImageList_GetImageCount(h), 5);
}

}  // namespace

namespace {

// 256 images of 64 x 64 from 1-bit bitmaps of 1024 x 1024: 256 KB of stream, 8 MB of images
// and their copy in the common controls' list.
TEST_F(ImageLists, TheImagesCountAgainstTheLoadsBudget) {
  // 1024 / 64 = 16 images each way make the 256. At 4 bytes a pixel one set is 256 * 64 * 64 * 4 =
  // 4 MB, and two sets are the 8 MB.
  const Bytes bits = MakeBmp1(1024, 1024, [](int x, int y) { return (x + y) % 3 == 0; });
  const Bytes stream = MakeIlStream(256, 64, 64, ILC_MASK | ILC_COLOR, CLR_NONE, bits, bits);
  TDefinitionBudget roomy(16u << 20);
  options.Budget = &roomy;
  EXPECT_EQ(Load([&](Stream& s) { s.bin("Bitmap", stream); }).Count(), 256);
  // 2 MB has room for the 256 KB stream but not for one set of images, so the load fails only if
  // the decoded size is counted.
  TDefinitionBudget tight(2u << 20);
  options.Budget = &tight;
  try {
    Load([&](Stream& s) { s.bin("Bitmap", stream); });
    // Reached only when the load does not throw.
    ADD_FAILURE() << "loaded within 2 MB";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), L"Invalid stream format");
  }
}

}  // namespace
