// Picture files made byte by byte for the tests, so that what a decoder gets is known exactly.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/WinHandles.h"

namespace zov::testimages {

using Bytes = std::vector<uint8_t>;

// Non-premultiplied R, G, B, A.
struct Rgba {
  uint8_t R, G, B, A;
};

// Most significant byte first, as PNG stores numbers: 0x01020304 is appended as 01 02 03 04.
inline void PutU32BE(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Least significant byte first, as BMP and ICO store numbers: 0x01020304 is appended as 04 03 02
// 01.
inline void PutU32LE(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutU16LE(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// The CRC-32 that PNG requires, computed bit by bit without a table. For the four bytes IEND alone
// it gives 0xAE426082.
inline uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0 - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied only when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline void PngChunk(Bytes& png, const char* type, const Bytes& data) {
  // The length counts the data alone, without the name or the CRC.
  PutU32BE(png, static_cast<uint32_t>(data.size()));
  // Taken after the length, because the CRC covers the name and the data but not the length.
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  PutU32BE(png, Crc32(png.data() + start, png.size() - start));
}

// An 8-bit RGBA PNG (colour type 6) with stored deflate blocks; Width and Height are what
// the header declares, the pixels may be fewer (a lying header).
inline Bytes MakePng(uint32_t width, uint32_t height, const std::vector<Rgba>& pixels) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  PutU32BE(ihdr, width);
  PutU32BE(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  PngChunk(png, "IHDR", ihdr);
  Bytes raw;
  for (size_t i = 0; i < pixels.size(); ++i) {
    // Each row starts with a filter byte: at width 3 one goes before pixels 0 and 3. The test of
    // width avoids a division by zero in files that declare no width.
    if (width && i % width == 0) raw.push_back(0);  // filter: none
    raw.insert(raw.end(), {pixels[i].R, pixels[i].G, pixels[i].B, pixels[i].A});
  }
  Bytes z = {0x78, 0x01};
  size_t pos = 0;
  // Runs at least once, so a picture without pixels still gets a final, empty block and a
  // well-formed stream.
  do {
    // A stored block keeps its length in 16 bits, so 70000 bytes become blocks of 65535 and 4465.
    const size_t n = std::min<size_t>(raw.size() - pos, 65535);
    // The low bit marks the last block; the zero bits above it say the block is stored.
    z.push_back(pos + n == raw.size() ? 1 : 0);
    PutU16LE(z, static_cast<uint16_t>(n));
    // Deflate repeats the length with its bits inverted as a check: for 26 bytes the two fields
    // are 1A 00 and E5 FF.
    PutU16LE(z, static_cast<uint16_t>(~n));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos), raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < raw.size());
  // Adler-32 over the uncompressed bytes, filter bytes included; zlib ends the stream with it.
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // Big-endian, unlike the block lengths above.
  PutU32BE(z, (b << 16) | a);
  PngChunk(png, "IDAT", z);
  PngChunk(png, "IEND", {});
  return png;
}

inline Bytes MakePng(uint32_t width, uint32_t height, Rgba fill) {
  // Widened before multiplying, so the count is not cut to 32 bits in a 64-bit build. This form
  // allocates every declared pixel; a header that lies about its size needs the other overload.
  return MakePng(width, height, std::vector<Rgba>(size_t{width} * height, fill));
}

// A 24-bit bottom-up BMP file; Pixels are given top row first.
inline Bytes MakeBmp24(int width, int height, const std::vector<Rgba>& pixels) {
  // Rounds a row up to a multiple of four bytes: width 3 takes 9 and becomes 12, width 1 takes 3
  // and becomes 4.
  const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  const uint32_t imageSize = stride * static_cast<uint32_t>(height);
  Bytes b = {'B', 'M'};
  PutU32LE(b, 54 + imageSize);
  PutU32LE(b, 0);
  // The pixels follow the 14-byte file header and the 40-byte info header directly, with no
  // palette.
  PutU32LE(b, 54);
  PutU32LE(b, 40);
  PutU32LE(b, static_cast<uint32_t>(width));
  PutU32LE(b, static_cast<uint32_t>(height));
  PutU16LE(b, 1);
  PutU16LE(b, 24);
  PutU32LE(b, 0);
  PutU32LE(b, imageSize);
  PutU32LE(b, 2835);
  PutU32LE(b, 2835);
  PutU32LE(b, 0);
  PutU32LE(b, 0);
  // A positive height means the bottom row comes first, so the rows are written from the last to
  // the first.
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const Rgba& p = pixels[static_cast<size_t>(y) * width + x];
      b.insert(b.end(), {p.B, p.G, p.R});
    }
    for (uint32_t pad = static_cast<uint32_t>(width) * 3; pad < stride; ++pad) b.push_back(0);
  }
  return b;
}

// An icon file of one 32-bit image of Size x Size, the DIB or PNG file Image.
inline Bytes IconFileOf(int size, const Bytes& image) {
  Bytes ico = {0, 0, 1, 0, 1, 0};
  // One byte per side, so 256 turns into 0, which the icon format reads as 256.
  ico.insert(ico.end(), {static_cast<uint8_t>(size), static_cast<uint8_t>(size), 0, 0});
  PutU16LE(ico, 1);
  PutU16LE(ico, 32);
  PutU32LE(ico, static_cast<uint32_t>(image.size()));
  // The image follows the 6-byte directory and its single 16-byte entry.
  PutU32LE(ico, 22);
  ico.insert(ico.end(), image.begin(), image.end());
  return ico;
}

// An icon file with one 32-bit image with alpha (a DIB: colour rows then the AND mask).
inline Bytes MakeIco32(int size, Rgba fill) {
  Bytes dib;
  PutU32LE(dib, 40);
  PutU32LE(dib, static_cast<uint32_t>(size));
  // An icon's DIB declares twice its height, since the colour rows and the mask rows are counted
  // together.
  PutU32LE(dib, static_cast<uint32_t>(size * 2));
  PutU16LE(dib, 1);
  PutU16LE(dib, 32);
  // The last 24 bytes of the 40-byte header: compression, image size, two resolutions and two
  // colour counts.
  for (int i = 0; i < 6; ++i) PutU32LE(dib, 0);
  for (int i = 0; i < size * size; ++i) dib.insert(dib.end(), {fill.B, fill.G, fill.R, fill.A});
  // The mask has one bit per pixel in rows padded to four bytes: size 16 takes 4 bytes a row, size
  // 33 takes 8.
  const int maskStride = ((size + 31) / 32) * 4;
  dib.insert(dib.end(), static_cast<size_t>(maskStride * size), 0);
  return IconFileOf(size, dib);
}

// A 1x1 GIF whose one pixel is palette entry 0 (red).
inline Bytes MakeGifRedPixel() {
  return {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0,
          ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, ';'};
}

// A short string (length byte and Latin-1 text) as the definition files write class names.
inline Bytes ShortString(const std::string& s) {
  // The length must fit in one byte, so s may have at most 255 characters.
  Bytes b(s.size() + 1);
  b[0] = static_cast<uint8_t>(s.size());
  for (size_t i = 0; i < s.size(); ++i) b[i + 1] = static_cast<uint8_t>(s[i]);
  return b;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  // Summed first so that out has its final size and the iterator stays valid through the copying.
  size_t n = 0;
  for (const Bytes& p : parts) n += p.size();
  Bytes out(n);
  auto at = out.begin();
  for (const Bytes& p : parts) at = std::copy(p.begin(), p.end(), at);
  return out;
}

inline Bytes SizePrefixed(const Bytes& file) {
  Bytes b(file.size() + 4);
  // The size is little-endian and does not count its own four bytes: 300 bytes give 2C 01 00 00.
  for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(file.size() >> (8 * i));
  std::copy(file.begin(), file.end(), b.begin() + 4);
  return b;
}

// A picture encoded by WIC's own encoder (JPEG, for one, is not worth making by hand).
inline Bytes EncodeWithWic(const GUID& container, int width, int height, Rgba fill) {
  // Declared first so that it is destroyed last, after the interfaces below have been released.
  ComInit com;
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              factory.put_void())))
    return {};
  ComPtr<IStream> stream;
  // TRUE lets the stream free its memory block when it is released.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return {};
  ComPtr<IWICBitmapEncoder> encoder;
  if (FAILED(factory->CreateEncoder(container, nullptr, encoder.put()))) return {};
  if (FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache))) return {};
  ComPtr<IWICBitmapFrameEncode> frame;
  if (FAILED(encoder->CreateNewFrame(frame.put(), nullptr)) || FAILED(frame->Initialize(nullptr))) return {};
  if (FAILED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height)))) return {};
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  // SetPixelFormat may replace the format with one the encoder supports. The rows below are three
  // bytes per pixel, so another format is a failure here.
  if (FAILED(frame->SetPixelFormat(&format)) || format != GUID_WICPixelFormat24bppBGR) return {};
  const UINT stride = static_cast<UINT>(width) * 3;
  Bytes pixels;
  for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {fill.B, fill.G, fill.R});
  if (FAILED(frame->WritePixels(static_cast<UINT>(height), stride, static_cast<UINT>(pixels.size()), pixels.data())))
    return {};
  // The frame has to be committed before the encoder; only then is the file in the stream
  // complete.
  if (FAILED(frame->Commit()) || FAILED(encoder->Commit())) return {};
  STATSTG stat = {};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return {};
  Bytes out(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER zero = {};
  ULONG got = 0;
  // Writing has moved the stream position, so it goes back to the start before the read. A short
  // read counts as a failure, not as a shorter picture.
  if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr)) ||
      FAILED(stream->Read(out.data(), static_cast<ULONG>(out.size()), &got)) || got != out.size())
    return {};
  return out;
}

// A white (or Fill) 32-bit memory canvas; pixels read back through GetDIBits.
class PixelCanvas {
 public:
  PixelCanvas(int width, int height, uint32_t fill = 0xFFFFFFFFu) : width_(width), height_(height) {
    BITMAPINFO info = Info();
    void* bits = nullptr;
    bitmap_.reset(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    // 32-bit rows have no padding, so the canvas can be filled as one run of pixels.
    std::fill_n(static_cast<uint32_t*>(bits), width * height, fill);
    dc_ = CreateCompatibleDC(nullptr);
    // Keeps the DC's first bitmap, which has to be selected again before ours is read back or
    // deleted.
    old_ = SelectObject(dc_, bitmap_.get());
  }
  ~PixelCanvas() {
    // bitmap_ is destroyed after this body, so by then it must no longer be selected into a DC.
    SelectObject(dc_, old_);
    DeleteDC(dc_);
  }
  // A copy would hold the same DC and delete it a second time.
  PixelCanvas(const PixelCanvas&) = delete;
  PixelCanvas& operator=(const PixelCanvas&) = delete;
  HDC dc() const { return dc_; }
  // 0xAARRGGBB as the DIB holds it.
  std::vector<uint32_t> Pixels() const {
    // GDI may batch drawing calls; flushing makes them reach the pixels before they are read.
    GdiFlush();
    std::vector<uint32_t> px(static_cast<size_t>(width_) * height_);
    BITMAPINFO info = Info();
    SelectObject(dc_, old_);  // GetDIBits wants the bitmap out of any DC
    GetDIBits(dc_, static_cast<HBITMAP>(bitmap_.get()), 0, static_cast<UINT>(height_), px.data(), &info,
              DIB_RGB_COLORS);
    // Selected again so that drawing through dc() still reaches this canvas after a read.
    SelectObject(dc_, bitmap_.get());
    return px;
  }
  // Reads back the whole canvas per call and drops the alpha byte, so expected values are plain
  // 0xRRGGBB. x and y must lie inside the canvas.
  uint32_t Pixel(int x, int y) const { return Pixels()[static_cast<size_t>(y) * width_ + x] & 0xFFFFFFu; }

 private:
  BITMAPINFO Info() const {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width_;
    // A negative height makes the rows top-down, which is what lets Pixel index by y * width + x.
    info.bmiHeader.biHeight = -height_;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
  }
  int width_, height_;
  UniqueGdiObject bitmap_;
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace zov::testimages
