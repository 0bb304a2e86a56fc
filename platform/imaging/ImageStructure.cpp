/*
 * Walks the structure of an encoded picture and answers yes or no, without decoding a pixel.
 * CheckImageStructure picks one checker by the first byte, and that checker tests the full
 * signature itself. The PNG, GIF and JPEG checkers move a position over chunks, blocks or
 * segments, holding each declared length against the bytes left before stepping over it. The BMP
 * and icon checkers share the DIB helpers, which need an order: ReadDibHeader fills a DibShape,
 * then DibTables judges it and sizes its tables. An icon image that is itself a PNG goes to
 * CheckPng.
 */
#include "platform/imaging/ImageStructure.h"

#include <array>
#include <cstring>

namespace zov {

namespace {

// These four readers test no bounds: the caller must have shown that 2 or 4 bytes remain at p.
// Reading byte by byte needs no alignment and gives the same value on any host: bytes 34 12 are
// 0x1234 here and 0x3412 in U16BE.
uint16_t U16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint16_t U16BE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t U32LE(const uint8_t* p) {
  // Each byte is widened before its shift, since a byte of 0x80 or more promoted to int and
  // shifted by 24 would reach the sign bit.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t U32BE(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The sides are tested before the product, so the multiplication sees at most 32768 * 32768 and
// cannot wrap. 8192 x 4096 is exactly 2^25 and passes; 8192 x 4097 does not.
bool SizeWithinLimits(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
         width * height <= kMaxPicturePixels;
}

// CRC-32 as PNG chunks carry it (reflected, polynomial 0xEDB88320).
uint32_t Crc32(const uint8_t* p, size_t n) {
  // Built once, on the first call, and only read afterwards.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

bool IsChunkLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool ValidPngDepth(uint8_t colourType, uint8_t depth) {
  switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;  // grey
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;                 // palette
    case 2: case 4: case 6: return depth == 8 || depth == 16;  // RGB, grey and alpha, RGBA
    default: return false;
  }
}

// Keeps pos <= size at the top of each turn, which is what makes the unsigned subtractions below
// valid. Chunk types not named here pass on their letters, length and CRC alone. The walk ends at
// IEND, so bytes after it are not looked at.
bool CheckPng(const uint8_t* data, size_t size) {
  if (size < 8 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0) return false;
  size_t pos = 8;
  bool header = false, palette = false, imageData = false;
  uint8_t colourType = 0;
  for (;;) {
    // A chunk costs 12 bytes besides its body: length, type and CRC, 4 each.
    if (size - pos < 12) return false;  // no IEND
    const uint32_t length = U32BE(data + pos);
    // Compared by subtraction, because pos + length + 12 could wrap where size_t has 32 bits.
    if (length > 0x7FFFFFFFu || length > size - pos - 12) return false;
    const uint8_t* type = data + pos + 4;
    const uint8_t* body = type + 4;
    for (int i = 0; i < 4; ++i)
      if (!IsChunkLetter(type[i])) return false;
    // The CRC covers the type and the body but not the length field, hence length + 4; the stored
    // value follows the body.
    if (Crc32(type, size_t{length} + 4) != U32BE(body + length)) return false;
    // pos already points at the next chunk from here on, while type and body still point into this
    // one. An IHDR of 13 bytes takes pos from 8 to 33.
    pos += size_t{length} + 12;
    const bool first = !header;
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (!first || length != 13) return false;
      header = true;
      const uint8_t depth = body[8];
      colourType = body[9];
      if (!SizeWithinLimits(U32BE(body), U32BE(body + 4)) || !ValidPngDepth(colourType, depth)) return false;
      if (body[10] != 0 || body[11] != 0 || body[12] > 1) return false;  // compression, filter, interlace
      continue;
    }
    if (first) return false;  // IHDR comes first
    if (std::memcmp(type, "PLTE", 4) == 0) {
      // A palette comes once, before the image data, as 3-byte entries: 768 bytes is the longest
      // accepted.
      if (palette || imageData || length == 0 || length % 3 != 0 || length / 3 > 256) return false;
      if (colourType == 0 || colourType == 4) return false;
      palette = true;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      imageData = true;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      // An indexed picture (colour type 3) is complete only if its palette was seen.
      return length == 0 && imageData && (colourType != 3 || palette);
    }
  }
}

// A DIB's header, palette and pixel array, as a BMP file and an icon image hold it.
struct DibShape {
  uint32_t HeaderSize = 0;
  // Kept in 64 bits so that the lowest 32-bit height, -2147483648, can be negated without
  // overflow.
  int64_t Width = 0, Height = 0;  // Height signed: negative is top-down
  uint16_t Planes = 0, BitCount = 0;
  uint32_t Compression = 0, ImageSize = 0, ColoursUsed = 0;
};

// Size counts the bytes from the header's start to the end of the data. Only the layout is read
// here, the values are judged by the callers and DibTables. For the 12-byte header the fields it
// lacks stay 0, so it counts as uncompressed with a default palette.
bool ReadDibHeader(const uint8_t* p, size_t size, DibShape& dib) {
  if (size < 4) return false;
  dib.HeaderSize = U32LE(p);
  if (dib.HeaderSize == 12) {  // the OS/2 core header
    if (size < 12) return false;
    dib.Width = U16LE(p + 4);
    dib.Height = U16LE(p + 6);
    dib.Planes = U16LE(p + 8);
    dib.BitCount = U16LE(p + 10);
    return true;
  }
  if (dib.HeaderSize != 40 && dib.HeaderSize != 52 && dib.HeaderSize != 56 && dib.HeaderSize != 108 &&
      dib.HeaderSize != 124)
    return false;
  if (size < dib.HeaderSize) return false;
  dib.Width = static_cast<int32_t>(U32LE(p + 4));
  dib.Height = static_cast<int32_t>(U32LE(p + 8));
  dib.Planes = U16LE(p + 12);
  dib.BitCount = U16LE(p + 14);
  dib.Compression = U32LE(p + 16);
  dib.ImageSize = U32LE(p + 20);
  dib.ColoursUsed = U32LE(p + 32);
  return true;
}

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;

// The bytes the header's palette (and colour masks) take after the header; false for a shape
// no decoder should be handed.
bool DibTables(const DibShape& dib, uint64_t& tableBytes) {
  const uint16_t bpp = dib.BitCount;
  if (dib.Planes != 1) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  switch (dib.Compression) {
    case kBiRgb: break;
    // Run-length rows are accepted bottom-up only, so a negative height is refused.
    case kBiRle8: if (bpp != 8 || dib.Height < 0) return false; break;
    case kBiRle4: if (bpp != 4 || dib.Height < 0) return false; break;
    case kBiBitfields: if (bpp != 16 && bpp != 32) return false; break;
    default: return false;  // embedded JPEG or PNG, and the rest
  }
  uint64_t colours = dib.ColoursUsed;
  if (bpp <= 8) {
    // Zero means the full palette: 256 entries at 8 bits per pixel. Deeper bitmaps need no
    // palette, so there zero stays zero.
    if (colours == 0) colours = uint64_t{1} << bpp;
    if (colours > (uint64_t{1} << bpp)) return false;
  } else if (colours > 256) {
    return false;
  }
  // Palette entries take 3 bytes after the 12-byte header and 4 after the others, so a full 8-bit
  // palette is 768 or 1024 bytes. The longer headers hold the masks inside themselves; only the
  // 40-byte one has them appended.
  tableBytes = colours * (dib.HeaderSize == 12 ? 3 : 4);
  if (dib.Compression == kBiBitfields && dib.HeaderSize == 40) tableBytes += 12;  // the three masks
  return true;
}

// Rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3 words, 12 bytes.
uint64_t DibStride(uint64_t width, uint16_t bpp) { return ((width * bpp + 31) / 32) * 4; }

bool CheckBmp(const uint8_t* data, size_t size) {
  if (size < 14 || data[0] != 'B' || data[1] != 'M') return false;
  const uint32_t offBits = U32LE(data + 10);
  DibShape dib;
  if (!ReadDibHeader(data + 14, size - 14, dib)) return false;
  const int64_t height = dib.Height < 0 ? -dib.Height : dib.Height;
  // A negative width becomes 0, which the limit check refuses; a cast alone would turn it into a
  // huge number.
  if (!SizeWithinLimits(static_cast<uint64_t>(dib.Width < 0 ? 0 : dib.Width), static_cast<uint64_t>(height)))
    return false;
  uint64_t tables = 0;
  if (!DibTables(dib, tables)) return false;
  // The pixels may not start inside the tables: with a 40-byte header and a full 8-bit palette,
  // offBits must be at least 14 + 40 + 1024 = 1078.
  const uint64_t tablesEnd = 14 + uint64_t{dib.HeaderSize} + tables;
  if (tablesEnd > size || offBits < tablesEnd || offBits > size) return false;
  uint64_t pixels = 0;
  if (dib.Compression == kBiRle8 || dib.Compression == kBiRle4) {
    // The size of run-length data does not follow from the dimensions, so the header has to state
    // it.
    pixels = dib.ImageSize;
    if (pixels == 0) return false;
  } else {
    pixels = DibStride(static_cast<uint64_t>(dib.Width), dib.BitCount) * static_cast<uint64_t>(height);
  }
  return pixels <= size - offBits;
}

// On success pos stands just after the zero byte that ends the chain: 02 AA BB 00 moves it by 4.
// On false pos has no useful meaning.
bool SkipGifSubBlocks(const uint8_t* data, size_t size, size_t& pos) {
  for (;;) {
    if (pos >= size) return false;
    const uint8_t n = data[pos++];
    if (n == 0) return true;
    if (n > size - pos) return false;
    pos += n;
  }
}

bool CheckGif(const uint8_t* data, size_t size) {
  if (size < 13 || (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0)) return false;
  const uint32_t screenWidth = U16LE(data + 6), screenHeight = U16LE(data + 8);
  if (!SizeWithinLimits(screenWidth, screenHeight)) return false;
  size_t pos = 13;
  if (data[10] & 0x80) {
    // The low three bits n stand for 2^(n+1) colours of 3 bytes: 7 gives 768 bytes, 0 gives 6.
    const size_t table = size_t{3} << ((data[10] & 7) + 1);
    if (table > size - pos) return false;
    pos += table;
  }
  bool frame = false;
  // The decoder keeps every frame's pixels, however few bytes each frame's data takes.
  uint64_t framePixels = 0;
  for (;;) {
    if (pos >= size) return false;  // no trailer
    const uint8_t kind = data[pos++];
    // The trailer counts only after at least one complete image.
    if (kind == 0x3B) return frame;
    if (kind == 0x21) {  // an extension: its label, then sub-blocks
      if (pos >= size) return false;
      ++pos;
      if (!SkipGifSubBlocks(data, size, pos)) return false;
    } else if (kind == 0x2C) {  // an image: descriptor, local colour table, LZW code size, sub-blocks
      if (size - pos < 9) return false;
      const uint32_t left = U16LE(data + pos), top = U16LE(data + pos + 2);
      const uint32_t width = U16LE(data + pos + 4), height = U16LE(data + pos + 6);
      const uint8_t flags = data[pos + 8];
      pos += 9;
      if (!SizeWithinLimits(width, height) || left + width > screenWidth || top + height > screenHeight)
        return false;
      framePixels += uint64_t{width} * height;
      // The limit holds for the sum of the frames: two of 4096 x 4096 reach 2^25 and pass, a third
      // is refused.
      if (framePixels > kMaxPicturePixels) return false;
      // A frame without its own colour table and without the screen's has no colours at all.
      if (!(flags & 0x80) && !(data[10] & 0x80)) return false;
      if (flags & 0x80) {
        const size_t table = size_t{3} << ((flags & 7) + 1);
        if (table > size - pos) return false;
        pos += table;
      }
      if (pos >= size) return false;
      const uint8_t codeSize = data[pos++];
      if (codeSize < 1 || codeSize > 8) return false;
      if (!SkipGifSubBlocks(data, size, pos)) return false;
      frame = true;
    } else {
      return false;
    }
  }
}

// An icon or cursor image: a PNG file, or a DIB of twice the image's height (colour rows,
// then the AND mask) without a file header.
bool CheckIconImage(const uint8_t* data, size_t size) {
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return CheckPng(data, size);
  DibShape dib;
  // The stored height covers both the colour rows and the mask, so a 32 x 32 icon states 64 and an
  // odd value cannot be right.
  if (!ReadDibHeader(data, size, dib) || dib.Width <= 0 || dib.Height <= 0 || dib.Height % 2 != 0) return false;
  if (dib.Compression != kBiRgb && dib.Compression != kBiBitfields) return false;
  const uint64_t height = static_cast<uint64_t>(dib.Height) / 2, width = static_cast<uint64_t>(dib.Width);
  if (!SizeWithinLimits(width, height)) return false;
  uint64_t tables = 0;
  if (!DibTables(dib, tables)) return false;
  // A 32 x 32 image at 32 bits with a 40-byte header and no palette needs 40 + 128 * 32 + 4 * 32 =
  // 4264 bytes.
  const uint64_t need = dib.HeaderSize + tables + DibStride(width, dib.BitCount) * height + DibStride(width, 1) * height;
  return need <= size;
}

// One bad image refuses the whole file. The sizes written in the directory entries are not read;
// those in the images themselves count.
bool CheckIcon(const uint8_t* data, size_t size) {
  if (size < 6 || U16LE(data) != 0 || (U16LE(data + 2) != 1 && U16LE(data + 2) != 2)) return false;
  const uint32_t count = U16LE(data + 4);
  const uint64_t directoryEnd = 6 + uint64_t{16} * count;
  if (count == 0 || directoryEnd > size) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = data + 6 + size_t{16} * i;
    const uint32_t bytes = U32LE(entry + 8), offset = U32LE(entry + 12);
    // The offset is tested against size first, so size - offset cannot wrap.
    if (bytes == 0 || offset < directoryEnd || offset > size || bytes > size - offset) return false;
    if (!CheckIconImage(data + offset, bytes)) return false;
  }
  return true;
}

// C4, C8 and CC lie in the range but are not frame headers: Huffman tables, a reserved code and
// arithmetic conditioning.
bool IsStartOfFrame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Each turn of the loop must begin on an 0xFF byte. The segments before the first scan are stepped
// over by length, and a scan needs a frame header ahead of it.
bool CheckJpeg(const uint8_t* data, size_t size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  size_t pos = 2;
  bool frame = false, scan = false;
  for (;;) {
    if (pos >= size) return scan;  // the scan data ran to the end without EOI
    if (data[pos] != 0xFF) return false;
    while (pos < size && data[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= size) return scan;
    const uint8_t marker = data[pos++];
    if (marker == 0xD9) return scan;                // EOI
    if (marker == 0x00 || marker == 0xD8) return false;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      if (!scan) return false;  // restart markers belong to scan data
      continue;
    }
    if (size - pos < 2) return false;
    const uint16_t length = U16BE(data + pos);
    // The length counts its own two bytes, so 2 means an empty body.
    if (length < 2 || length > size - pos) return false;
    const uint8_t* body = data + pos + 2;
    const size_t bodyLength = length - 2u;
    pos += length;
    if (IsStartOfFrame(marker)) {
      if (frame || bodyLength < 6) return false;
      const uint32_t height = U16BE(body + 1), width = U16BE(body + 3);
      const uint8_t components = body[5];
      if (!SizeWithinLimits(width, height) || components < 1 || components > 4 ||
          bodyLength != 6 + size_t{3} * components)
        return false;
      frame = true;
    } else if (marker == 0xDA) {  // start of scan, then its entropy-coded data up to the next marker
      // The body is a component count, 2 bytes for each component and 3 more: 10 bytes for three
      // components. Its length is tested for zero before body[0] is read.
      if (!frame || bodyLength < 1 || bodyLength != 4 + size_t{2} * body[0]) return false;
      scan = true;
      while (pos < size) {
        if (data[pos] == 0xFF && pos + 1 < size) {
          const uint8_t next = data[pos + 1];
          if (next == 0xFF) {  // a fill byte before a marker
            ++pos;
            continue;
          }
          // FF 00 is a data byte and FF D0 to FF D7 are restart markers, all part of the scan. Any
          // other marker ends it with pos left on the 0xFF, where the outer loop expects it.
          if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) break;
          pos += 2;
        } else {
          ++pos;
        }
      }
    }
  }
}

}  // namespace

// The size test covers only the first look; each checker asks for the bytes its own header needs.
bool CheckImageStructure(const uint8_t* data, size_t size) {
  if (!data || size < 4) return false;
  if (data[0] == 0x89) return CheckPng(data, size);
  if (data[0] == 0xFF) return CheckJpeg(data, size);
  if (data[0] == 'G') return CheckGif(data, size);
  if (data[0] == 'B') return CheckBmp(data, size);
  if (data[0] == 0) return CheckIcon(data, size);
  return false;
}

}  // namespace zov
