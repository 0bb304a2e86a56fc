/*
 * Turns streamed or on-disk picture bytes into a 32-bit bitmap and draws it. Each loader empties
 * the picture first and empties it again when decoding fails, so a failed load never leaves the
 * previous image behind. Streamed data is tried as a picture file, bare or behind its size, and
 * then once more behind a class name. The glyph loader builds on that and adds transparency by key
 * colour.
 */
#include "platform/forms/Graphics.h"

#include <cwctype>

#include "platform/classes/StringList.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

uint32_t ReadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The picture file in Data: bare, or behind the 4-byte size a bitmap (and a JPEG image of
// some versions) is streamed with. Null when neither holds a known picture.
const uint8_t* PictureFile(const uint8_t* data, size_t size, size_t& fileSize, ImageFormat& format) {
  format = SniffImageFormat(data, size);
  if (format != ImageFormat::Unknown) {
    fileSize = size;
    return data;
  }
  if (size < 4) return nullptr;
  const uint32_t declared = ReadU32(data);
  // At least 4 bytes are present here, so the subtraction cannot wrap. Bytes after the declared
  // length are tolerated and left out of fileSize.
  if (declared > size - 4) return nullptr;
  format = SniffImageFormat(data + 4, declared);
  if (format == ImageFormat::Unknown) return nullptr;
  fileSize = declared;
  return data + 4;
}

bool IsClassNameChar(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

void TPicture::Clear() {
  bitmap_ = Bitmap32();
  graphicClass_.clear();
  format_ = ImageFormat::Unknown;
}

bool TPicture::LoadFromData(const std::vector<uint8_t>& data) {
  Clear();
  const uint8_t* p = data.data();
  size_t size = data.size();
  size_t fileSize = 0;
  ImageFormat format = ImageFormat::Unknown;
  const uint8_t* file = PictureFile(p, size, fileSize, format);
  std::wstring cls;
  if (!file && size > 0) {
    // A graphic class name (short string) first.
    const size_t n = p[0];
    // The first byte is the length of the name: 7 and then "TBitmap" puts the picture data at
    // offset 8.
    if (n == 0 || n + 1 > size) return false;
    for (size_t i = 1; i <= n; ++i) {
      if (!IsClassNameChar(p[i])) return false;
      cls.push_back(static_cast<wchar_t>(p[i]));
    }
    file = PictureFile(p + n + 1, size - n - 1, fileSize, format);
  }
  if (!file || !DecodeImage(file, fileSize, bitmap_)) {
    Clear();
    return false;
  }
  graphicClass_ = cls;
  format_ = format;
  return true;
}

bool TPicture::LoadGlyphData(const std::vector<uint8_t>& data) {
  if (!LoadFromData(data)) return false;
  if (format_ != ImageFormat::Bmp) return true;
  for (uint32_t px : bitmap_.Pixels)
    if ((px >> 24) != 0xFF) return true;  // the bitmap has alpha of its own
  // The first pixel of the last row, index 240 in a 16 by 16 glyph. It is copied because the loop
  // below clears that pixel too.
  const uint32_t key = bitmap_.Pixels[static_cast<size_t>(bitmap_.Height - 1) * bitmap_.Width];
  for (uint32_t& px : bitmap_.Pixels)
    if (px == key) px = 0;
  return true;
}

bool TPicture::LoadFromFile(const std::wstring& path) {
  Clear();
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) return false;
  format_ = SniffImageFormat(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bitmap_)) {
    Clear();
    return false;
  }
  return true;
}

void TPicture::Draw(HDC dc, const RECT& dest, bool stretch, bool center, BYTE opacity) const {
  if (Empty()) return;
  RECT r = dest;
  if (!stretch) {
    // A picture 40 wide centred in a place 24 wide starts at -8, so the clip below cuts both sides
    // equally.
    r.left = center ? dest.left + (dest.right - dest.left - Width()) / 2 : dest.left;
    r.top = center ? dest.top + (dest.bottom - dest.top - Height()) / 2 : dest.top;
    r.right = r.left + Width();
    r.bottom = r.top + Height();
  }
  // A picture larger than its place is cut at the place's edges.
  SavedDc saved(dc);
  IntersectClipRect(dc, dest.left, dest.top, dest.right, dest.bottom);
  DrawBitmap32(dc, bitmap_, r, opacity);
}

}  // namespace zov
