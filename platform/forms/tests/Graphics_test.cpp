/*
 * Checks how TPicture reads image bytes, what it refuses and where it paints. Images are built in
 * memory, wrapped in a class name, a size prefix or nothing, and passed to a load method; the
 * result is read back as size, format, class name and pixels. Drawing is judged by the pixels of a
 * small canvas. After a failed load the picture must be empty, even when it held an image before.
 */
#include "platform/forms/Graphics.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/classes/StringList.h"
#include "platform/imaging/tests/TestImages.h"

using namespace zov;
using namespace zov::testimages;

namespace {

constexpr Rgba kRedPixel = {255, 0, 0, 255};
constexpr Rgba kBluePixel = {0, 0, 255, 255};
constexpr Rgba kMagentaPixel = {255, 0, 255, 255};

// A stream may open with a class name, a length byte and its characters, followed by the bare file
// or by a four-byte size and the file. Without a name GraphicClass stays empty and the format has
// to come from the bytes themselves.
TEST(TPicture, LoadFromDataTakesEveryStreamedForm) {
  const Bytes png = MakePng(3, 2, kRedPixel);
  const Bytes bmp = MakeBmp24(4, 1, std::vector<Rgba>(4, kBluePixel));
  const Bytes jpeg = EncodeWithWic(GUID_ContainerFormatJpeg, 5, 5, kBluePixel);
  ASSERT_FALSE(jpeg.empty());
  struct Case {
    const char* name;
    Bytes data;
    const wchar_t* cls;
    int width, height;
    ImageFormat format;
  } cases[] = {
      {"Picture.Data png", Concat({ShortString("TPngImage"), png}), L"TPngImage", 3, 2, ImageFormat::Png},
      {"Picture.Data bitmap", Concat({ShortString("TBitmap"), SizePrefixed(bmp)}), L"TBitmap", 4, 1,
       ImageFormat::Bmp},
      {"Picture.Data jpeg", Concat({ShortString("TJPEGImage"), jpeg}), L"TJPEGImage", 5, 5, ImageFormat::Jpeg},
      {"Picture.Data jpeg sized", Concat({ShortString("TJPEGImage"), SizePrefixed(jpeg)}), L"TJPEGImage", 5, 5,
       ImageFormat::Jpeg},
      {"Picture.Data icon", Concat({ShortString("TIcon"), MakeIco32(16, kRedPixel)}), L"TIcon", 16, 16,
       ImageFormat::Ico},
      {"Picture.Data gif", Concat({ShortString("TGIFImage"), MakeGifRedPixel()}), L"TGIFImage", 1, 1,
       ImageFormat::Gif},
      {"Glyph.Data", SizePrefixed(bmp), L"", 4, 1, ImageFormat::Bmp},
      {"PngImage.Data", png, L"", 3, 2, ImageFormat::Png},
      // A bitmap stream may hold trailing bytes after the file its size counts.
      {"sized with slack", Concat({SizePrefixed(bmp), Bytes{0, 0, 0}}), L"", 4, 1, ImageFormat::Bmp},
  };
  for (const Case& c : cases) {
    TPicture pic;
    ASSERT_TRUE(pic.LoadFromData(c.data)) << c.name;
    EXPECT_EQ(pic.GraphicClass(), c.cls) << c.name;
    EXPECT_EQ(pic.Width(), c.width) << c.name;
    EXPECT_EQ(pic.Height(), c.height) << c.name;
    EXPECT_EQ(pic.Format(), c.format) << c.name;
  }
}

TEST(TPicture, LoadFromDataRefusesWhatNoFormReads) {
  const Bytes png = MakePng(2, 2, kRedPixel);
  const Bytes bmp = MakeBmp24(2, 2, std::vector<Rgba>(4, kBluePixel));
  Bytes oversized = SizePrefixed(bmp);
  oversized[0] += 1;  // one byte more than there is
  // Just enough of an enhanced metafile header to be recognised: record type 1 first and the
  // signature at offset 40, ending at byte 44.
  Bytes emf(44, 0);
  emf[0] = 1;
  emf[40] = ' ', emf[41] = 'E', emf[42] = 'M', emf[43] = 'F';
  // Most rows break one layer of the stream. A length byte of 40 is followed by four characters, a
  // name holds a control character, and 40 bytes of PNG cover the 8-byte signature and the 25-byte
  // header chunk but stop inside the next one.
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"class name only", ShortString("TPngImage")},
      {"class name longer than the data", Concat({Bytes{40}, Bytes{'T', 'B', 'i', 't'}})},
      {"class name not a name", Concat({Bytes{3, 'T', 0x01, 'x'}, png})},
      {"size beyond the data", oversized},
      {"bitmap size beyond the data", Concat({ShortString("TBitmap"), oversized})},
      {"sized but nothing known", SizePrefixed(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
      {"truncated png", Concat({ShortString("TPngImage"), Bytes(png.begin(), png.begin() + 40)})},
      {"metafile", Concat({ShortString("TMetafile"), emf})},
      {"zero size", Concat({ShortString("TBitmap"), Bytes{0, 0, 0, 0}})},
  };
  for (const Case& c : cases) {
    TPicture pic;
    // A good picture is loaded first so that the failed load has something to clear; on a new
    // object the emptiness checks would pass without it.
    ASSERT_TRUE(pic.LoadFromData(png));
    EXPECT_FALSE(pic.LoadFromData(c.data)) << c.name;
    EXPECT_TRUE(pic.Empty()) << c.name << ": the old picture must not stay";
    EXPECT_EQ(pic.GraphicClass(), L"") << c.name;
    EXPECT_EQ(pic.Format(), ImageFormat::Unknown) << c.name;
  }
}

TEST(TPicture, GlyphBitmapIsTransparentInItsBottomLeftColour) {
  // Top row: magenta, red; bottom row: blue (the key), magenta.
  const Bytes bmp = MakeBmp24(2, 2, {kMagentaPixel, kRedPixel, kBluePixel, kMagentaPixel});
  TPicture glyph;
  ASSERT_TRUE(glyph.LoadGlyphData(SizePrefixed(bmp)));
  // Pixels run row by row from the top as alpha, red, green, blue, so index 2 is the bottom-left
  // one. It becomes 0, alpha and colour both, while the other three corners keep their colours and
  // so cannot be the key.
  const auto& px = glyph.Bitmap().Pixels;
  ASSERT_EQ(px.size(), 4u);
  EXPECT_EQ(px[0], 0xFFFF00FFu);
  EXPECT_EQ(px[1], 0xFFFF0000u);
  EXPECT_EQ(px[2], 0u) << "the bottom-left colour is transparent";
  EXPECT_EQ(px[3], 0xFFFF00FFu);

  // The same data as a plain picture keeps every pixel.
  TPicture plain;
  ASSERT_TRUE(plain.LoadFromData(SizePrefixed(bmp)));
  EXPECT_EQ(plain.Bitmap().Pixels[2], 0xFF0000FFu);

  // A picture with alpha of its own is left as it is.
  const Bytes png = MakePng(2, 1, {{0, 0, 255, 255}, {255, 0, 0, 128}});
  TPicture pngGlyph;
  ASSERT_TRUE(pngGlyph.LoadGlyphData(png));
  // With one row, pixel 0 is also the bottom-left one, so keying would have turned it to 0. The
  // second pixel's alpha of 128 gives this image its own transparency.
  EXPECT_EQ(pngGlyph.Bitmap().Pixels[0], 0xFF0000FFu);
  EXPECT_FALSE(pngGlyph.LoadGlyphData({1, 2, 3}));
  EXPECT_TRUE(pngGlyph.Empty());
}

TEST(TPicture, DrawPlacesThePicture) {
  TPicture pic;
  ASSERT_TRUE(pic.LoadFromData(MakePng(2, 2, kRedPixel)));
  struct Case {
    const char* name;
    bool stretch, center;
    RECT red;  // where the red pixels must be, on a 10 x 10 canvas, drawn into 2,2,8,8
  } cases[] = {
      {"top left", false, false, {2, 2, 4, 4}},
      {"centred", false, true, {4, 4, 6, 6}},
      {"stretched", true, false, {2, 2, 8, 8}},
      {"stretched wins over centred", true, true, {2, 2, 8, 8}},
  };
  for (const Case& c : cases) {
    PixelCanvas canvas(10, 10);
    // The target is 6 x 6 and the picture 2 x 2, so centring shifts it by (6 - 2) / 2 = 2, to
    // pixels 4 and 5 both ways. Stretching fills the target and leaves nothing to centre.
    pic.Draw(canvas.dc(), RECT{2, 2, 8, 8}, c.stretch, c.center);
    const auto px = canvas.Pixels();
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        const POINT pt = {x, y};
        const uint32_t want = PtInRect(&c.red, pt) ? 0xFF0000u : 0xFFFFFFu;
        ASSERT_EQ(px[static_cast<size_t>(y) * 10 + x] & 0xFFFFFF, want) << c.name << " at " << x << "," << y;
      }
  }
}

TEST(TPicture, DrawCutsALargerPictureAtItsPlace) {
  TPicture pic;
  ASSERT_TRUE(pic.LoadFromData(MakePng(8, 8, kBluePixel)));
  PixelCanvas canvas(10, 10);
  // Centring 8 pixels in 4 gives an offset of (4 - 8) / 2 = -2, so uncut the picture would reach
  // from 1,1 to 9,9. It must be held to pixels 3 to 6, hence the white checks just outside.
  pic.Draw(canvas.dc(), RECT{3, 3, 7, 7}, false, true);
  EXPECT_EQ(canvas.Pixel(3, 3), 0x0000FFu);
  EXPECT_EQ(canvas.Pixel(6, 6), 0x0000FFu);
  EXPECT_EQ(canvas.Pixel(2, 3), 0xFFFFFFu);
  EXPECT_EQ(canvas.Pixel(7, 7), 0xFFFFFFu);
  EXPECT_EQ(canvas.Pixel(1, 1), 0xFFFFFFu);
  // The DC's own clipping is back as it was.
  RECT clip;
  // SIMPLEREGION means a single rectangle; a clip left behind by Draw would be 4 wide instead of
  // 10.
  EXPECT_EQ(GetClipBox(canvas.dc(), &clip), SIMPLEREGION);
  EXPECT_EQ(clip.right - clip.left, 10);
}

TEST(TPicture, LoadFromFile) {
  wchar_t dir[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
  const std::wstring path = std::wstring(dir) + L"zov_graphics_test.png";
  const Bytes png = MakePng(5, 3, kRedPixel);
  ASSERT_TRUE(WriteFileBytes(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size())));
  TPicture pic;
  EXPECT_TRUE(pic.LoadFromFile(path));
  EXPECT_EQ(pic.Width(), 5);
  EXPECT_EQ(pic.Height(), 3);
  EXPECT_EQ(pic.Format(), ImageFormat::Png);
  ASSERT_TRUE(WriteFileBytes(path, "not a picture"));
  EXPECT_FALSE(pic.LoadFromFile(path));
  EXPECT_TRUE(pic.Empty());
  DeleteFileW(path.c_str());
  EXPECT_FALSE(pic.LoadFromFile(path));
}

}  // namespace
