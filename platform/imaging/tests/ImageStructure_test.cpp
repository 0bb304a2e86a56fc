/*
 * Feeds hand-built and deliberately damaged picture files to CheckImageStructure and DecodeImage,
 * expecting whole files to pass the check and broken ones to be refused by both. Valid files come
 * from the builders in TestImages.h or from WIC; the helpers here rebuild them chunk by chunk, cut
 * them short or overwrite bytes at fixed offsets. Two tests walk tables of named cases, so a
 * failure says which file caused it. The offsets rest on the exact layout the builders write, so a
 * change to a builder can make a case damage another field than its name says.
 */
#include "platform/imaging/ImageStructure.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/imaging/Imaging.h"
#include "platform/imaging/tests/TestImages.h"

using namespace zov;
using namespace zov::testimages;

namespace {

struct Chunk {
  // PngChunk copies exactly four characters from here, so a shorter name would be read past its
  // end.
  const char* Type;
  Bytes Data;
};

// The 13 bytes of an IHDR body. The defaults, 8 bits and colour type 6, match what MakePng writes,
// so an IDAT body taken from MakePng fits a header of the same size.
Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth = 8, uint8_t colourType = 6, uint8_t interlace = 0) {
  Bytes b;
  PutU32BE(b, width);
  PutU32BE(b, height);
  b.insert(b.end(), {depth, colourType, 0, 0, interlace});
  return b;
}

// Chunks go in exactly the order given and with a correct CRC, so a file built here with a wrong
// order or a bad field is refused for that and not for its checksum.
Bytes PngOf(std::initializer_list<Chunk> chunks) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Chunk& c : chunks) PngChunk(png, c.Type, c.Data);
  return png;
}

// The IDAT chunk's body of a valid picture, to build others around it.
Bytes IdatOf(const Bytes& png) {
  // Offset 33, where the IDAT length stands if IDAT directly follows IHDR, as it does in a file
  // from MakePng. IHDR takes 25 bytes: length 4, name 4, body 13, CRC 4.
  const size_t at = 8 + 25;  // signature, IHDR
  const uint32_t n = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
  // Skips the length and the name, so the body starts at 41; its CRC is left out because PngChunk
  // computes a new one.
  return Bytes(png.begin() + static_cast<std::ptrdiff_t>(at + 8), png.begin() + static_cast<std::ptrdiff_t>(at + 8 + n));
}

// Overwrites in place and keeps the length. The picture is taken by value, so the caller's stays
// whole for the next case, and at() throws if an offset lies past the end instead of writing
// there.
Bytes With(Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t v : bytes) b.at(at++) = v;
  return b;
}

// The first n bytes; n must not exceed the size of b.
Bytes Cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }
Bytes CutTail(const Bytes& b, size_t n) { return Cut(b, b.size() - n); }
Bytes Append(Bytes b, std::initializer_list<uint8_t> bytes) {
  b.insert(b.end(), bytes);
  return b;
}

// A 4x4 8-bit BMP with a 2-colour palette.
Bytes MakeBmp8(uint32_t colours) {
  // A colour count of 0 in the header means the full 256 entries, so the palette then takes 1024
  // bytes. With 2 colours it takes 8, the pixels start at 62 and the file is 78 bytes long. Rows
  // of four 8-bit pixels need no padding.
  const uint32_t palette = (colours ? colours : 256) * 4, pixels = 4 * 4;
  Bytes b = {'B', 'M'};
  PutU32LE(b, 54 + palette + pixels);
  PutU32LE(b, 0);
  PutU32LE(b, 54 + palette);
  PutU32LE(b, 40);
  PutU32LE(b, 4);
  PutU32LE(b, 4);
  PutU16LE(b, 1);
  PutU16LE(b, 8);
  PutU32LE(b, 0);
  PutU32LE(b, pixels);
  PutU32LE(b, 2835);
  PutU32LE(b, 2835);
  PutU32LE(b, colours);
  PutU32LE(b, 0);
  for (uint32_t i = 0; i < palette; ++i) b.push_back(static_cast<uint8_t>(i));
  // Indices 0 and 1 only, so they stay inside even the two-colour palette.
  for (uint32_t i = 0; i < pixels; ++i) b.push_back(static_cast<uint8_t>(i % 2));
  return b;
}

// A 1024 x 1024 GIF of Frames frames, each of a few bytes: the decoder keeps a whole screen
// of pixels for each.
Bytes ManyFrameGif(int frames) {
  // Sizes are little-endian, so the bytes 0, 4 are 1024. The flag byte 0x80 announces a two-colour
  // table, the six bytes after it.
  Bytes b = {'G', 'I', 'F', '8', '9', 'a', 0, 4, 0, 4, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0};
  // Each frame claims the full 1024 x 1024 in 15 bytes. 30 frames come to 31,457,280 pixels and
  // must pass, 40 come to 41,943,040 and must not: the limit on the sum lies between, though the
  // files stay under 1 KB.
  for (int i = 0; i < frames; ++i) b.insert(b.end(), {',', 0, 0, 0, 0, 0, 4, 0, 4, 0, 2, 2, 0x44, 0x01, 0});
  b.push_back(';');
  return b;
}

struct Case {
  // Printed when an expectation fails, to tell the cases of one table apart.
  const char* Name;
  Bytes Data;
};

}  // namespace

// Guards against a check that is too strict: extra bytes after IEND, a JPEG without its end marker
// and an unknown-to-the-picture text chunk must still pass.
TEST(CheckImageStructure, AcceptsWholePictures) {
  const Bytes png = MakePng(3, 2, Rgba{1, 2, 3, 4});
  const Case cases[] = {
      {"png", png},
      {"png with text", PngOf({{"IHDR", Ihdr(3, 2)}, {"tEXt", {'a', 0, 'b'}}, {"IDAT", IdatOf(png)}, {"IEND", {}}})},
      {"png, bytes after IEND", Append(png, {1, 2, 3})},
      {"png by WIC", EncodeWithWic(GUID_ContainerFormatPng, 5, 3, {9, 8, 7, 255})},
      {"bmp 24", MakeBmp24(3, 3, std::vector<Rgba>(9, Rgba{1, 2, 3, 255}))},
      {"bmp 8, two colours", MakeBmp8(2)},
      {"bmp 8, full palette", MakeBmp8(0)},
      {"bmp by WIC", EncodeWithWic(GUID_ContainerFormatBmp, 5, 3, {9, 8, 7, 255})},
      {"ico", MakeIco32(16, {1, 2, 3, 255})},
      {"ico holding a png", IconFileOf(16, MakePng(16, 16, Rgba{1, 2, 3, 4}))},
      {"gif", MakeGifRedPixel()},
      {"gif of frames within the pixel limit", ManyFrameGif(30)},
      {"jpeg by WIC", EncodeWithWic(GUID_ContainerFormatJpeg, 9, 7, {0, 0, 255, 255})},
      {"jpeg without EOI", CutTail(EncodeWithWic(GUID_ContainerFormatJpeg, 9, 7, {0, 0, 255, 255}), 2)},
  };
  for (const Case& c : cases) {
    // EncodeWithWic gives no bytes when a step fails; this keeps a failed encoder from looking
    // like a refused picture.
    ASSERT_FALSE(c.Data.empty()) << c.Name;
    EXPECT_TRUE(CheckImageStructure(c.Data.data(), c.Data.size())) << c.Name;
  }
}

TEST(CheckImageStructure, RefusesMalformedPictures) {
  // 94 bytes: signature 0-7, IHDR 8-32 with its CRC at 29, IDAT 33-81 and IEND 82-93. Cutting at
  // 50 therefore lands in the image data, and dropping 12 bytes removes just IEND.
  const Bytes png = MakePng(3, 2, Rgba{1, 2, 3, 4});
  const Bytes idat = IdatOf(png);
  // Fields patched below: pixel offset at 10, header size at 14, width at 18, height at 22, planes
  // at 26, bit count at 28, compression at 30. The height bytes 00 00 FF FF read as -65536, a
  // top-down picture of 65536 rows.
  const Bytes bmp = MakeBmp24(3, 3, std::vector<Rgba>(9, Rgba{1, 2, 3, 255}));
  // The colour count is at 46. 4 colours would end the palette at 54 + 16 = 70, over the pixels at
  // 62; the bytes 0, 2 make 512, more than 8 bits can index.
  const Bytes bmp8 = MakeBmp8(2);
  // The directory takes 6 bytes and its one entry 16, with the image size at 14 and its offset at
  // 18. Moving the offset from 22 to 240 makes the 1128-byte image end at 1368 in a file of 1150.
  const Bytes ico = MakeIco32(16, {1, 2, 3, 255});
  // The frame descriptor starts at 19, its width is at 24 and its flags at 28; the LZW code size
  // is at 29 and the first sub-block length at 30. The flag byte 0x87 asks for 256 colours, 768
  // bytes, in a file of 35.
  const Bytes gif = MakeGifRedPixel();
  const Bytes jpeg = EncodeWithWic(GUID_ContainerFormatJpeg, 9, 7, {0, 0, 255, 255});
  ASSERT_FALSE(jpeg.empty());
  // Offsets in the JPEG WIC wrote: find its SOF0 and SOS.
  auto find = [&](uint8_t marker) {
    // Starts after the two SOI bytes and takes the first match; this is a plain byte scan, not a
    // walk by segment lengths.
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
      if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return i;
    // 0 can stand for "not found" because the scan starts at 2.
    return size_t{0};
  };
  const size_t sof = find(0xC0), sos = find(0xDA);
  // Without these two stops, an offset such as sof + 5 would damage the start of the file and the
  // case would test something else.
  ASSERT_NE(sof, 0u);
  ASSERT_NE(sos, 0u);
  // In the JPEG cases, the length follows the two marker bytes; in SOF0 the height is at +5, the
  // width at +7 and the component count at +9, and in SOS the count is at +4.
  const Case cases[] = {
      // PNG
      {"png signature only", Cut(png, 8)},
      {"png cut in IHDR", Cut(png, 20)},
      {"png cut in IDAT", Cut(png, 50)},
      {"png without IEND", CutTail(png, 12)},
      {"png bad CRC", With(png, 29, {0xEE})},
      {"png chunk longer than the data", With(png, 8 + 25, {0x00, 0x10, 0x00, 0x00})},
      {"png chunk length past 2^31", With(png, 8 + 25, {0x80, 0, 0, 0})},
      {"png chunk name not letters", PngOf({{"IHDR", Ihdr(3, 2)}, {"ID1T", idat}, {"IEND", {}}})},
      {"png no IHDR first", PngOf({{"tEXt", {'a', 0}}, {"IHDR", Ihdr(3, 2)}, {"IDAT", idat}, {"IEND", {}}})},
      {"png two IHDR", PngOf({{"IHDR", Ihdr(3, 2)}, {"IHDR", Ihdr(3, 2)}, {"IDAT", idat}, {"IEND", {}}})},
      {"png IHDR too short", PngOf({{"IHDR", Cut(Ihdr(3, 2), 12)}, {"IDAT", idat}, {"IEND", {}}})},
      {"png zero wide", PngOf({{"IHDR", Ihdr(0, 2)}, {"IDAT", idat}, {"IEND", {}}})},
      {"png zero high", PngOf({{"IHDR", Ihdr(3, 0)}, {"IDAT", idat}, {"IEND", {}}})},
      {"png side past the limit", PngOf({{"IHDR", Ihdr(kMaxPictureSide + 1, 1)}, {"IDAT", idat}, {"IEND", {}}})},
      {"png pixels past the limit", PngOf({{"IHDR", Ihdr(30000, 30000)}, {"IDAT", idat}, {"IEND", {}}})},
      {"png bit depth 7", PngOf({{"IHDR", Ihdr(3, 2, 7)}, {"IDAT", idat}, {"IEND", {}}})},
      {"png RGBA of 4 bits", PngOf({{"IHDR", Ihdr(3, 2, 4, 6)}, {"IDAT", idat}, {"IEND", {}}})},
      {"png palette of 16 bits", PngOf({{"IHDR", Ihdr(3, 2, 16, 3)}, {"PLTE", {1, 2, 3}}, {"IDAT", idat}, {"IEND", {}}})},
      {"png colour type 5", PngOf({{"IHDR", Ihdr(3, 2, 8, 5)}, {"IDAT", idat}, {"IEND", {}}})},
      {"png interlace 2", PngOf({{"IHDR", Ihdr(3, 2, 8, 6, 2)}, {"IDAT", idat}, {"IEND", {}}})},
      {"png palette picture without PLTE", PngOf({{"IHDR", Ihdr(3, 2, 8, 3)}, {"IDAT", idat}, {"IEND", {}}})},
      {"png PLTE not of triples", PngOf({{"IHDR", Ihdr(3, 2, 8, 3)}, {"PLTE", {1, 2, 3, 4}}, {"IDAT", idat}, {"IEND", {}}})},
      {"png PLTE of 257 entries", PngOf({{"IHDR", Ihdr(3, 2, 8, 3)}, {"PLTE", Bytes(771, 1)}, {"IDAT", idat}, {"IEND", {}}})},
      {"png no IDAT", PngOf({{"IHDR", Ihdr(3, 2)}, {"IEND", {}}})},
      {"png IEND with data", PngOf({{"IHDR", Ihdr(3, 2)}, {"IDAT", idat}, {"IEND", {0}}})},
      // BMP
      {"bmp file header only", Cut(bmp, 14)},
      {"bmp cut in the info header", Cut(bmp, 30)},
      {"bmp pixel array cut", CutTail(bmp, 1)},
      {"bmp info header size 41", With(bmp, 14, {41})},
      {"bmp info header past the data", With(Cut(bmp, 60), 14, {124})},
      {"bmp zero wide", With(bmp, 18, {0, 0, 0, 0})},
      {"bmp negative width", With(bmp, 18, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"bmp zero high", With(bmp, 22, {0, 0, 0, 0})},
      {"bmp width 2^31-1", With(bmp, 18, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"bmp top-down past the limit", With(bmp, 22, {0x00, 0x00, 0xFF, 0xFF})},
      {"bmp two planes", With(bmp, 26, {2})},
      {"bmp bit count 7", With(bmp, 28, {7})},
      {"bmp bit count 0", With(bmp, 28, {0})},
      {"bmp embedded png", With(bmp, 30, {5})},
      {"bmp RLE8 of 24 bits", With(bmp, 30, {1})},
      {"bmp pixels before the header end", With(bmp, 10, {20})},
      {"bmp pixels offset past the data", With(bmp, 10, {0xFF, 0xFF, 0, 0})},
      {"bmp palette past the data", With(bmp8, 46, {0, 1})},
      {"bmp palette larger than the bit count allows", With(bmp8, 46, {0, 2})},
      {"bmp palette over the pixels", With(bmp8, 46, {4})},
      // GIF
      {"gif header only", Cut(gif, 6)},
      {"gif cut in the screen", Cut(gif, 12)},
      {"gif colour table cut", Cut(gif, 16)},
      {"gif colour table larger than the data", With(gif, 10, {0x87})},
      {"gif zero screen", With(gif, 6, {0, 0})},
      {"gif frame zero wide", With(gif, 19 + 5, {0, 0})},
      {"gif frame past the screen", With(gif, 19 + 5, {2, 0})},
      {"gif frame placed past the screen", With(gif, 19 + 1, {1, 0})},
      {"gif local colour table past the data", With(gif, 19 + 9, {0x87})},
      {"gif LZW code size 0", With(gif, 29, {0})},
      {"gif LZW code size 12", With(gif, 29, {12})},
      {"gif sub-block past the data", With(gif, 30, {0x40})},
      {"gif no trailer", CutTail(gif, 1)},
      {"gif frames past the pixel limit", ManyFrameGif(40)},
      {"gif no frame", Append(Cut(gif, 19), {';'})},
      {"gif unknown block", With(gif, 19, {'x'})},
      {"gif extension cut", Append(Cut(gif, 19), {0x21, 0xF9, 4, 0})},
      // A frame with neither its own colour table nor the screen's (crashed the decoder).
      {"gif frame without any colour table",
       Bytes{'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0, 1, 0, 0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x84, 0x51, 0, ';'}},
      // ICO
      {"ico directory only", Cut(ico, 6)},
      {"ico entry cut", Cut(ico, 20)},
      {"ico no image", With(ico, 4, {0, 0})},
      {"ico more entries than the data", With(ico, 4, {0xFF, 0xFF})},
      {"ico type 3", With(ico, 2, {3})},
      {"ico image offset far out", With(ico, 18, {0xF0})},
      {"ico image inside the directory", With(ico, 18, {6, 0, 0, 0})},
      {"ico image size past the data", With(ico, 14, {0xFF, 0xFF, 0, 0})},
      {"ico image size 0", With(ico, 14, {0, 0, 0, 0})},
      {"ico image cut", CutTail(ico, 1)},
      {"ico image of odd height", With(ico, 22 + 8, {31})},
      {"ico image header size 0", With(ico, 22, {0})},
      {"ico image bit count 3", With(ico, 22 + 14, {3})},
      {"ico holding a bad png", IconFileOf(16, With(MakePng(16, 16, Rgba{1, 2, 3, 4}), 29, {0xEE}))},
      // JPEG
      {"jpeg SOI only", {0xFF, 0xD8}},
      {"jpeg header only", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0}},
      {"jpeg no scan", Append(Cut(jpeg, sos), {0xFF, 0xD9})},
      {"jpeg cut in SOS", Cut(jpeg, sos + 6)},
      {"jpeg segment past the data", With(jpeg, 4, {0xFF, 0xF0})},
      {"jpeg segment length 1", With(jpeg, 4, {0, 1})},
      {"jpeg zero high", With(jpeg, sof + 5, {0, 0})},
      {"jpeg zero wide", With(jpeg, sof + 7, {0, 0})},
      {"jpeg pixels past the limit", With(jpeg, sof + 5, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"jpeg five components", With(jpeg, sof + 9, {5})},
      {"jpeg SOF length not of its components", With(jpeg, sof + 3, {static_cast<uint8_t>(jpeg[sof + 3] + 3)})},
      {"jpeg garbage between segments", With(jpeg, 2, {0x00})},
      {"jpeg SOS length not of its components", With(jpeg, sos + 4, {9})},
      // others
      {"empty", {}},
      {"unknown", {'h', 'e', 'l', 'l', 'o'}},
  };
  for (const Case& c : cases) {
    // An empty vector may give a null pointer here, so the "empty" case also covers null with size
    // 0.
    EXPECT_FALSE(CheckImageStructure(c.Data.data(), c.Data.size())) << c.Name;
    Bitmap32 out;
    // DecodeImage has to refuse the same files, so no caller of it gets a picture the check turned
    // down.
    EXPECT_FALSE(DecodeImage(c.Data, out)) << c.Name;
  }
}

TEST(DecodeImage, RefusesWhatTheDecoderWouldTakeButTheCheckDoesNot) {
  // The decoder itself lets a bad CRC on an ancillary chunk pass with a warning: such a file
  // is no picture this layer hands on.
  const Bytes png = MakePng(3, 2, Rgba{1, 2, 3, 4});
  Bytes text = PngOf({{"IHDR", Ihdr(3, 2)}, {"tEXt", {'a', 0, 'b'}}, {"IDAT", IdatOf(png)}, {"IEND", {}}});
  Bitmap32 out;
  // The undamaged file must decode first, which leaves the CRC as the only reason for the later
  // refusal and fills out, so that its being emptied can be seen.
  ASSERT_TRUE(DecodeImage(text, out));
  // Index 45, the second byte of that CRC: the text chunk starts at 33, its body at 41 and its CRC
  // at 44. XOR with a non-zero value is sure to change the byte.
  text[8 + 25 + 8 + 3 + 1] ^= 0x55;  // the tEXt chunk's CRC
  EXPECT_FALSE(DecodeImage(text, out));
  EXPECT_TRUE(out.Empty());
}
