// Pictures decoded through WIC into 32-bit premultiplied bitmaps, and their alpha drawing.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace zov {

enum class ImageFormat { Unknown, Png, Jpeg, Bmp, Ico, Gif };

// The format a picture's first bytes name (its signature); Unknown when none matches.
ImageFormat SniffImageFormat(const uint8_t* data, size_t size);

// A top-down 32-bit bitmap, each pixel premultiplied B, G, R, A (the layout AlphaBlend takes).
struct Bitmap32 {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;  // Width * Height
  bool Empty() const { return Width <= 0 || Height <= 0; }
};

// Decodes the first frame of a PNG, JPEG, BMP, ICO or GIF picture; false for anything else
// (unknown signature, corrupt or truncated data), never a crash.
bool DecodeImage(const uint8_t* data, size_t size, Bitmap32& out);
inline bool DecodeImage(const std::vector<uint8_t>& data, Bitmap32& out) {
  return DecodeImage(data.data(), data.size(), out);
}

// Draws the bitmap into Dest (stretched when the sizes differ) blending by its alpha and by
// Opacity (255 opaque).
void DrawBitmap32(HDC dc, const Bitmap32& bitmap, const RECT& dest, BYTE opacity = 255);

// A DIB section of the bitmap (premultiplied 32-bit), for image lists and button images.
HBITMAP CreateDibFromBitmap32(const Bitmap32& bitmap);

}  // namespace zov
