/*
 * Tests the path from picture bytes to the screen: SniffImageFormat names the format, DecodeImage
 * turns the file into a Bitmap32 of premultiplied pixels, and CreateDibFromBitmap32 and
 * DrawBitmap32 hand those pixels to GDI. Inputs are small files from TestImages.h with known
 * colours, and drawing goes to a PixelCanvas that is read back. Expected values are written as
 * 0xAARRGGBB numbers and compared exactly where no rounding or lossy coding comes in, otherwise
 * within a tolerance per channel.
 */
#include "platform/imaging/Imaging.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "platform/imaging/tests/TestImages.h"

using namespace zov;
using namespace zov::testimages;

namespace {

// Premultiplied B, G, R, A as a Bitmap32 holds it.
constexpr uint32_t Pbgra(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // Only packs the bytes and does not multiply, so callers pass colours already scaled by alpha.
  // Pbgra(1, 2, 3, 255) is 0xFF010203, which little-endian memory holds as 03 02 01 FF.
  return uint32_t{a} << 24 | uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}

// Compares the four bytes one by one, alpha included, so a small difference in one channel cannot
// carry into the next. The tolerance is inclusive: 0x80 against 0x7F passes with 1.
bool Near(uint32_t got, uint32_t want, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

// A whole signature is enough for JPEG and GIF, while a BMP must have its file header and an icon
// directory must count at least one image.
TEST(SniffImageFormat, NamesTheSignature) {
  struct Case {
    Bytes data;
    ImageFormat want;
  } cases[] = {
      {MakePng(1, 1, Rgba{1, 2, 3, 4}), ImageFormat::Png},
      {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}, ImageFormat::Jpeg},
      {MakeBmp24(1, 1, {{0, 0, 0, 255}}), ImageFormat::Bmp},
      {MakeIco32(1, {0, 0, 0, 255}), ImageFormat::Ico},
      {MakeGifRedPixel(), ImageFormat::Gif},
      {{'G', 'I', 'F', '8', '7', 'a'}, ImageFormat::Gif},
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}, ImageFormat::Unknown},  // signature cut short
      {{0, 0, 1, 0, 0, 0}, ImageFormat::Unknown},                       // an icon directory of no image
      {{'B', 'M'}, ImageFormat::Unknown},                               // shorter than a file header
      {{'G', 'I', 'F', '9', '0', 'a'}, ImageFormat::Unknown},
      {{0xD7, 0xCD, 0xC6, 0x9A, 0, 0}, ImageFormat::Unknown},          // a metafile
      {{}, ImageFormat::Unknown},
  };
  // The cases have no names, so the data size is printed to find the failing one.
  for (const Case& c : cases) EXPECT_EQ(SniffImageFormat(c.data.data(), c.data.size()), c.want) << c.data.size();
  // A null pointer with a non-zero size must give Unknown without being read.
  EXPECT_EQ(SniffImageFormat(nullptr, 8), ImageFormat::Unknown);
}

TEST(DecodeImage, PngAlphaComesOutPremultiplied) {
  // Opaque red, half-transparent white, fully transparent green, half-transparent blue.
  const Bytes png = MakePng(2, 2, {{255, 0, 0, 255}, {255, 255, 255, 128}, {0, 255, 0, 0}, {0, 0, 200, 128}});
  Bitmap32 bmp;
  ASSERT_TRUE(DecodeImage(png, bmp));
  ASSERT_EQ(bmp.Width, 2);
  ASSERT_EQ(bmp.Height, 2);
  ASSERT_EQ(bmp.Pixels.size(), 4u);
  EXPECT_EQ(bmp.Pixels[0], Pbgra(255, 0, 0, 255));
  // White at alpha 128 becomes 255 * 128 / 255 = 128 in each colour; the tolerance of 1 leaves
  // room for rounding either way.
  EXPECT_TRUE(Near(bmp.Pixels[1], Pbgra(128, 128, 128, 128), 1)) << std::hex << bmp.Pixels[1];
  EXPECT_EQ(bmp.Pixels[2] >> 24, 0u);
  EXPECT_EQ(bmp.Pixels[2] & 0xFFFFFF, 0u) << "a transparent pixel premultiplied is black";
  // 200 * 128 / 255 is about 100.4, hence 100.
  EXPECT_TRUE(Near(bmp.Pixels[3], Pbgra(0, 0, 100, 128), 1)) << std::hex << bmp.Pixels[3];
}

// The BMP colours are given with alpha 0, but MakeBmp24 does not write alpha, so the pixels must
// come out opaque. Its width of 3 also makes the decoder skip three padding bytes per row.
TEST(DecodeImage, EachFormatGivesItsPixels) {
  const Bytes jpeg = EncodeWithWic(GUID_ContainerFormatJpeg, 8, 8, {0, 0, 255, 255});
  ASSERT_FALSE(jpeg.empty());
  struct Case {
    const char* name;
    Bytes data;
    int width, height;
    uint32_t first;  // top-left pixel
    // Largest difference per channel; 0 asks for an exact match, and JPEG gets 8 because it is
    // lossy.
    int tolerance;
  } cases[] = {
      {"bmp", MakeBmp24(3, 2, {{1, 2, 3, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {9, 9, 9, 0}, {9, 9, 9, 0}, {200, 100, 50, 0}}),
       3, 2, Pbgra(1, 2, 3, 255), 0},
      {"gif", MakeGifRedPixel(), 1, 1, Pbgra(255, 0, 0, 255), 0},
      {"ico", MakeIco32(16, {0, 255, 0, 128}), 16, 16, Pbgra(0, 128, 0, 128), 1},
      {"jpeg", jpeg, 8, 8, Pbgra(0, 0, 255, 255), 8},
  };
  for (const Case& c : cases) {
    Bitmap32 bmp;
    ASSERT_TRUE(DecodeImage(c.data, bmp)) << c.name;
    EXPECT_EQ(bmp.Width, c.width) << c.name;
    EXPECT_EQ(bmp.Height, c.height) << c.name;
    // Stops before Pixels[0] is read from a picture of the wrong size.
    ASSERT_EQ(bmp.Pixels.size(), static_cast<size_t>(c.width * c.height)) << c.name;
    EXPECT_TRUE(Near(bmp.Pixels[0], c.first, c.tolerance)) << c.name << " " << std::hex << bmp.Pixels[0];
  }
}

TEST(DecodeImage, BmpRowsComeOutTopDown) {
  // The builder takes the top row first but stores the bottom row first, so blue precedes red in
  // the file; a decoder that kept file order would swap the two.
  const Bytes bmp = MakeBmp24(1, 2, {{255, 0, 0, 0}, {0, 0, 255, 0}});
  Bitmap32 out;
  ASSERT_TRUE(DecodeImage(bmp, out));
  EXPECT_EQ(out.Pixels[0], Pbgra(255, 0, 0, 255));
  EXPECT_EQ(out.Pixels[1], Pbgra(0, 0, 255, 255));
}

TEST(DecodeImage, BadDataFailsCleanly) {
  const Bytes good = MakePng(4, 4, Rgba{10, 20, 30, 255});
  Bytes badCrc = good;
  badCrc[40] ^= 0xFF;  // inside the image data
  Bytes badBmp = MakeBmp24(2, 2, std::vector<Rgba>(4, Rgba{1, 1, 1, 0}));
  badBmp[18] = 0xFF, badBmp[19] = 0xFF, badBmp[20] = 0xFF, badBmp[21] = 0x7F;  // width 2^31-1
  const Bytes gif = MakeGifRedPixel();
  Bytes badIco = MakeIco32(16, {1, 1, 1, 255});
  badIco[18] = 0xF0;  // image offset far beyond the file
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"unknown", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
      {"png signature only", Bytes(good.begin(), good.begin() + 8)},
      {"png cut in the header", Bytes(good.begin(), good.begin() + 20)},
      {"png cut in the data", Bytes(good.begin(), good.begin() + 50)},
      {"png bad checksum", badCrc},
      {"png 0x0", MakePng(0, 0, std::vector<Rgba>{})},
      {"png 0 wide", MakePng(0, 5, std::vector<Rgba>{})},
      {"png huge declared", MakePng(30000, 30000, std::vector<Rgba>(4, Rgba{1, 2, 3, 4}))},
      {"png too wide", MakePng(0x7FFFFFFF, 1, std::vector<Rgba>(4, Rgba{1, 2, 3, 4}))},
      {"bmp cut", Bytes(badBmp.begin(), badBmp.begin() + 30)},
      {"bmp huge declared", badBmp},
      {"ico bad offset", badIco},
      {"gif cut", Bytes(gif.begin(), gif.begin() + 12)},
      {"jpeg header only", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0}},
  };
  for (const Case& c : cases) {
    // A fresh bitmap per case, so what one case leaves behind cannot help the next to pass.
    Bitmap32 bmp;
    bmp.Width = 7;  // a failure leaves no stale picture
    EXPECT_FALSE(DecodeImage(c.data, bmp)) << c.name;
    EXPECT_TRUE(bmp.Empty()) << c.name;
    EXPECT_TRUE(bmp.Pixels.empty()) << c.name;
  }
}

// A new thread starts without COM of its own, so each block controls the state DecodeImage meets.
// The threads use png by reference, which holds because they are joined before the test ends.
TEST(DecodeImage, WorksWithAndWithoutComOnTheThread) {
  const Bytes png = MakePng(1, 1, Rgba{0, 0, 255, 255});
  // No COM: the call takes it and gives it back.
  std::thread([&] {
    Bitmap32 bmp;
    EXPECT_TRUE(DecodeImage(png, bmp));
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // CoInitializeEx gives S_OK only when the thread had no COM yet; a leftover initialisation
    // would give S_FALSE or RPC_E_CHANGED_MODE.
    EXPECT_EQ(hr, S_OK) << "COM was left initialised";
    // A successful CoInitializeEx must be paired with an uninitialise on the same thread.
    if (SUCCEEDED(hr)) CoUninitialize();
  }).join();
  // A multithreaded apartment already: the call uses it.
  std::thread([&] {
    ComInit com(COINIT_MULTITHREADED);
    ASSERT_TRUE(com.ok());
    Bitmap32 bmp;
    EXPECT_TRUE(DecodeImage(png, bmp));
    EXPECT_EQ(bmp.Pixels.at(0), Pbgra(0, 0, 255, 255));
  }).join();
}

TEST(CreateDibFromBitmap32, HoldsThePixelsTopDown) {
  Bitmap32 bmp;
  bmp.Width = 2;
  bmp.Height = 2;
  bmp.Pixels = {Pbgra(255, 0, 0, 255), Pbgra(0, 64, 0, 128), Pbgra(0, 0, 0, 0), Pbgra(1, 2, 3, 255)};
  UniqueGdiObject dib(CreateDibFromBitmap32(bmp));
  ASSERT_TRUE(dib);
  DIBSECTION ds = {};
  // GetObjectW fills a whole DIBSECTION only for a DIB section; for a plain bitmap the returned
  // size would be smaller.
  ASSERT_EQ(GetObjectW(dib.get(), sizeof(ds), &ds), static_cast<int>(sizeof(ds)));
  EXPECT_EQ(ds.dsBmih.biBitCount, 32);
  // The first row in memory is the top one.
  const uint32_t* bits = static_cast<const uint32_t*>(ds.dsBm.bmBits);
  // 32-bit rows have no padding, so the four pixels lie in one run and can be compared as a whole.
  EXPECT_EQ(std::vector<uint32_t>(bits, bits + 4), bmp.Pixels);

  EXPECT_EQ(CreateDibFromBitmap32(Bitmap32()), nullptr);
  Bitmap32 inconsistent;
  inconsistent.Width = 4;
  inconsistent.Height = 4;
  // 3 pixels where 4 x 4 needs 16: a bitmap whose size and pixel count disagree must give null,
  // not a read past the pixels.
  inconsistent.Pixels.resize(3);
  EXPECT_EQ(CreateDibFromBitmap32(inconsistent), nullptr);
}

// Over white, black at alpha 128 leaves 255 - 128 = 127, or 0x7F. Opacity 128 halves that alpha to
// about 64, which leaves 191, or 0xBF; opaque blue at the same opacity keeps blue at 255 and lets
// 127 of red and green through.
TEST(DrawBitmap32, BlendsByAlphaAndOpacity) {
  Bitmap32 bmp;
  bmp.Width = 3;
  bmp.Height = 1;
  // Opaque blue, half-transparent black, transparent.
  bmp.Pixels = {Pbgra(0, 0, 255, 255), Pbgra(0, 0, 0, 128), 0};
  struct Case {
    BYTE opacity;
    uint32_t want[3];
  } cases[] = {
      {255, {0x0000FF, 0x7F7F7F, 0xFFFFFF}},
      {128, {0x7F7FFF, 0xBFBFBF, 0xFFFFFF}},
      {0, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF}},
  };
  for (const Case& c : cases) {
    // A new white canvas per opacity, since blending adds to what is already drawn. It is one
    // pixel larger than the target on each side.
    PixelCanvas canvas(5, 3);
    DrawBitmap32(canvas.dc(), bmp, RECT{1, 1, 4, 2}, c.opacity);
    for (int x = 0; x < 3; ++x)
      EXPECT_TRUE(Near(canvas.Pixel(1 + x, 1), c.want[x], 2))
          << int{c.opacity} << " x=" << x << " " << std::hex << canvas.Pixel(1 + x, 1);
    // The neighbours left, right, above and below the target must stay white.
    EXPECT_EQ(canvas.Pixel(0, 1), 0xFFFFFFu);
    EXPECT_EQ(canvas.Pixel(4, 1), 0xFFFFFFu);
    EXPECT_EQ(canvas.Pixel(1, 0), 0xFFFFFFu);
    EXPECT_EQ(canvas.Pixel(1, 2), 0xFFFFFFu);
  }
}

TEST(DrawBitmap32, StretchesToTheDestination) {
  Bitmap32 bmp;
  bmp.Width = 2;
  bmp.Height = 1;
  bmp.Pixels = {Pbgra(255, 0, 0, 255), Pbgra(0, 255, 0, 255)};
  PixelCanvas canvas(8, 4);
  DrawBitmap32(canvas.dc(), bmp, RECT{0, 0, 8, 4});
  // The samples keep away from columns 3 and 4, where the two source pixels meet.
  EXPECT_EQ(canvas.Pixel(0, 0), 0xFF0000u);
  EXPECT_EQ(canvas.Pixel(2, 3), 0xFF0000u);
  EXPECT_EQ(canvas.Pixel(5, 0), 0x00FF00u);
  EXPECT_EQ(canvas.Pixel(7, 3), 0x00FF00u);
  // An empty destination or bitmap draws nothing.
  PixelCanvas untouched(4, 4);
  // Left equals right here, so the rectangle has no width.
  DrawBitmap32(untouched.dc(), bmp, RECT{2, 2, 2, 4});
  DrawBitmap32(untouched.dc(), Bitmap32(), RECT{0, 0, 4, 4});
  for (uint32_t px : untouched.Pixels()) EXPECT_EQ(px & 0xFFFFFF, 0xFFFFFFu);
}

}  // namespace
