// Pictures of controls as the definition files stream them ("Picture.Data", "Glyph.Data",
// "PngImage.Data", "Bitmaps.Up.Data"), decoded into bitmaps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/imaging/Imaging.h"

namespace zov {

class TPicture {
 public:
  // Takes streamed picture data in any of the forms the definition files use: a graphic
  // class name (short string) followed by that class's data, a bitmap's 4-byte size
  // followed by the bitmap file, or a bare picture file; the image signature decides the
  // decoder. False (and an empty picture) for data none of them reads.
  bool LoadFromData(const std::vector<uint8_t>& data);
  // Glyph data of buttons ("Glyph.Data", "Bitmaps.Up.Data"; any form LoadFromData takes): a
  // bitmap without alpha is transparent where it has the colour of its bottom-left pixel.
  bool LoadGlyphData(const std::vector<uint8_t>& data);
  // A picture file on disk (support files that dialogs show).
  bool LoadFromFile(const std::wstring& path);
  void Clear();

  bool Empty() const { return bitmap_.Empty(); }
  int Width() const { return bitmap_.Width; }
  int Height() const { return bitmap_.Height; }
  const Bitmap32& Bitmap() const { return bitmap_; }
  // The graphic class the data named ("TPngImage", "TBitmap", ...), "" when none.
  const std::wstring& GraphicClass() const { return graphicClass_; }
  // The format of the picture file the data held; Unknown when empty.
  ImageFormat Format() const { return format_; }

  // Draws into Dest: stretched, centred or at the top left, blending by alpha.
  void Draw(HDC dc, const RECT& dest, bool stretch, bool center, BYTE opacity = 255) const;

 private:
  Bitmap32 bitmap_;
  std::wstring graphicClass_;
  ImageFormat format_ = ImageFormat::Unknown;
};

}  // namespace zov
