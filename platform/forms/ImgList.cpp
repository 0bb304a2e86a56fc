/*
 * Turns a streamed image list into premultiplied 32-bit bitmaps and keeps a common controls' image
 * list in step with them. ReadData walks the bytes through ByteReader, ReadStreamDib finds the
 * picture and then the mask, and StreamDib::Pixel gives their colours as the cells are cut out.
 * The bitmaps are the master copy: Draw paints straight from them, while the native list is made
 * on the first call of Handle and refilled by FillHandle. Changes to the images go through
 * Changed, which refills the handle before OnChange fires.
 */
#include "platform/forms/ImgList.h"

#include <algorithm>

#include "platform/forms/ClassBuilder.h"

namespace zov {

namespace {

constexpr int64_t kClNone = 0x1FFFFFFF;
constexpr int64_t kDsTransparent = 3;
constexpr int kMaxImageSide = 4096;
// 2^26 pixels, for example 8192 x 8192, for each bitmap of the stream. At 32 bits a pixel that is
// 256 MB, so the byte counts worked out later stay far from overflow.
constexpr uint64_t kMaxStreamPixels = uint64_t{1} << 26;

// Little-endian fields of a stream whose every read is checked against what is left.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Pos() const { return pos_; }
  size_t Left() const { return size_ - pos_; }
  // Keeps pos_ at or below size_, which is what lets Left subtract without wrapping.
  bool Seek(size_t pos) {
    if (pos > size_) return false;
    pos_ = pos;
    return true;
  }
  // Compares n with what is left before adding, so a huge n cannot wrap pos_ + n round to a valid
  // position.
  bool Skip(size_t n) { return n <= Left() && Seek(pos_ + n); }
  // A read that fails leaves both the value and the position as they were.
  bool U16(uint16_t& v) {
    if (Left() < 2) return false;
    v = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (Left() < 4) return false;
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    v = uint32_t{data_[pos_]} | uint32_t{data_[pos_ + 1]} << 8 | uint32_t{data_[pos_ + 2]} << 16 |
        uint32_t{data_[pos_ + 3]} << 24;
    pos_ += 4;
    return true;
  }
  // Not checked: the caller must already know that the bytes it will read from here are present.
  const uint8_t* At(size_t pos) const { return data_ + pos; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// An uncompressed bitmap file inside the stream (1, 4, 8, 16, 24 or 32 bits a pixel).
struct StreamDib {
  int Width = 0, Height = 0, Bpp = 0;
  bool TopDown = false;
  // Points into the stream's own bytes, so the bitmap can be read only while that buffer lives.
  const uint8_t* Bits = nullptr;
  size_t Stride = 0;
  std::vector<uint32_t> Palette;

  // 0xAARRGGBB; the alpha byte is the stored one for 32 bits, else 0xFF.
  uint32_t Pixel(int x, int y) const {
    // Rows are stored bottom first unless TopDown: with a Height of 16, y = 0 is stored row 15.
    const uint8_t* row = Bits + Stride * static_cast<size_t>(TopDown ? y : Height - 1 - y);
    switch (Bpp) {
      case 1:
      case 4:
      case 8: {
        const size_t bit = static_cast<size_t>(x) * Bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 gives bit 8, so byte 1
        // shifted by 4 (its high half); x = 3 gives bit 12, so byte 1 shifted by 0 (its low half).
        const unsigned index = (row[bit / 8] >> (8 - Bpp - bit % 8)) & ((1u << Bpp) - 1);
        // A palette may hold fewer colours than the depth allows; an index past its end reads as
        // opaque black.
        return index < Palette.size() ? (Palette[index] | 0xFF000000u) : 0xFF000000u;
      }
      case 16: {
        const unsigned v = row[x * 2] | row[x * 2 + 1] << 8;
        // Repeats the top bits at the bottom so that the full range is reached: 31 becomes 248 | 7
        // = 255, and 16 becomes 128 | 4 = 132.
        auto c = [](unsigned five) { return (five << 3) | (five >> 2); };
        return 0xFF000000u | c((v >> 10) & 31) << 16 | c((v >> 5) & 31) << 8 | c(v & 31);
      }
      case 24: {
        const uint8_t* p = row + x * 3;
        return 0xFF000000u | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
      }
      default: {
        const uint8_t* p = row + x * 4;
        return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
      }
    }
  }
};

// On success the reader stands just after the pixel bits, where the next bitmap of the stream
// begins. On failure its position means nothing and the caller has to give up.
bool ReadStreamDib(ByteReader& r, StreamDib& dib) {
  const size_t start = r.Pos();
  uint16_t type = 0;
  uint32_t fileSize = 0, reserved = 0, offBits = 0, headerSize = 0, width = 0, height = 0;
  uint16_t planes = 0, bpp = 0;
  uint32_t compression = 0, imageSize = 0, xppm = 0, yppm = 0, clrUsed = 0, clrImportant = 0;
  if (!r.U16(type) || type != 0x4D42 || !r.U32(fileSize) || !r.U32(reserved) || !r.U32(offBits)) return false;
  if (!r.U32(headerSize) || headerSize < 40 || !r.U32(width) || !r.U32(height) || !r.U16(planes) || !r.U16(bpp) ||
      !r.U32(compression) || !r.U32(imageSize) || !r.U32(xppm) || !r.U32(yppm) || !r.U32(clrUsed) ||
      !r.U32(clrImportant) || !r.Skip(headerSize - 40))
    return false;
  const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  if (planes != 1 || compression != BI_RGB || w <= 0 || h == 0 || h == INT32_MIN) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  // A negative height marks rows stored top down; it is widened to 64 bits before the sign is
  // changed.
  const uint64_t rows = h < 0 ? uint64_t(-int64_t{h}) : uint64_t(h);
  if (uint64_t(w) * rows > kMaxStreamPixels) return false;
  dib.Width = w;
  dib.Height = static_cast<int>(rows);
  dib.TopDown = h < 0;
  dib.Bpp = bpp;
  dib.Palette.clear();
  if (bpp <= 8) {
    const uint32_t most = 1u << bpp;
    const uint32_t colors = clrUsed ? clrUsed : most;
    if (colors > most) return false;
    for (uint32_t i = 0; i < colors; ++i) {
      uint32_t quad = 0;
      if (!r.U32(quad)) return false;
      dib.Palette.push_back(quad & 0xFFFFFF);
    }
  }
  // Rows are padded to 4 bytes: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 = 8 units, so
  // 32 bytes.
  dib.Stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  const uint64_t bytes = uint64_t{dib.Stride} * rows;
  // The bits follow the palette unless the file header places them further on.
  size_t bits = r.Pos();
  // Both sides count from the start of the bitmap's file header. An offset that points back into
  // the headers or palette, or beyond the end of the stream, is ignored and the bits are taken
  // from right after the palette.
  if (offBits > bits - start && offBits <= r.Left() + (r.Pos() - start)) bits = start + offBits;
  if (!r.Seek(bits) || bytes > r.Left()) return false;
  dib.Bits = r.At(bits);
  return r.Skip(static_cast<size_t>(bytes));
}

uint32_t Premultiply(uint32_t px) {
  const uint32_t a = px >> 24;
  auto m = [a](uint32_t c) { return (c * a + 127) / 255; };
  return a << 24 | m((px >> 16) & 0xFF) << 16 | m((px >> 8) & 0xFF) << 8 | m(px & 0xFF);
}

// The inverse of Premultiply up to rounding: 200 at alpha 128 is stored as 100 and comes back as
// 199. Alpha 0 is answered first because it would divide by zero, and the clamp covers a colour
// larger than its alpha.
uint32_t Unpremultiply(uint32_t px) {
  const uint32_t a = px >> 24;
  if (a == 0) return 0;
  auto d = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return a << 24 | d((px >> 16) & 0xFF) << 16 | d((px >> 8) & 0xFF) << 8 | d(px & 0xFF);
}

COLORREF ListBkColor(int64_t color) { return color == kClNone ? CLR_NONE : ColorToRGB(color); }

}  // namespace

const Bitmap32& TCustomImageList::Image(int index) const {
  static const Bitmap32 none;
  return index >= 0 && index < Count() ? images_[static_cast<size_t>(index)] : none;
}

// The pixel count is checked as well as the size, because FillHandle indexes Pixels by Width and
// Height without further checks.
bool TCustomImageList::Add(const Bitmap32& image) {
  if (image.Width != Width || image.Height != Height ||
      image.Pixels.size() != static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height))
    return false;
  images_.push_back(image);
  Changed();
  return true;
}

void TCustomImageList::Clear() {
  images_.clear();
  Changed();
}

// The handle is refilled first, so an OnChange handler that uses it already finds the new images.
void TCustomImageList::Changed() {
  FillHandle();
  if (!Loading) Fire(L"OnChange");
}

bool TCustomImageList::ReadData(const std::vector<uint8_t>& data) {
  // Emptied before anything is read, so a refused stream leaves no old images. Width, Height and
  // BkColor are set only after all checks have passed and otherwise keep their values.
  images_.clear();
  ByteReader r(data.data(), data.size());
  uint16_t magic = 0, version = 0, count = 0, capacity = 0, grow = 0, cx = 0, cy = 0, flags = 0;
  uint32_t bk = 0;
  // The && chain reads the fields in stream order and stops at the first failure. The magic 0x4C49
  // is the bytes "I", "L" in little-endian order.
  const bool header = r.U16(magic) && magic == 0x4C49 && r.U16(version) && version == 0x101 && r.U16(count) &&
                      r.U16(capacity) && r.U16(grow) && r.U16(cx) && r.U16(cy) && r.U32(bk) && r.U16(flags) &&
                      r.Skip(8);  // the overlay images
  StreamDib image, mask;
  const bool masked = (flags & ILC_MASK) != 0;
  bool ok = header && cx > 0 && cy > 0 && cx <= kMaxImageSide && cy <= kMaxImageSide && ReadStreamDib(r, image) &&
            (!masked || ReadStreamDib(r, mask));
  // Images lie in rows of as many as fit across the bitmap.
  const int columns = ok ? image.Width / cx : 0;
  const int rows = ok ? image.Height / cy : 0;
  // A 64 x 64 bitmap with 16 x 16 images has 4 columns and 4 rows, so a count up to 16 passes.
  // This also guarantees at least one column whenever the loop below runs, which divides by
  // columns.
  ok = ok && int64_t{columns} * rows >= count;
  ok = ok && (!masked || (mask.Width >= columns * cx && mask.Height >= rows * cy));
  if (!ok) {
    Changed();
    return false;
  }
  // The images and, when the list is shown, the common controls' copy of them.
  ChargeLoad(uint64_t{count} * cx * cy * sizeof(uint32_t) * 2);
  Width = cx;
  Height = cy;
  BkColor = bk == CLR_NONE ? kClNone : static_cast<int64_t>(bk & 0xFFFFFF);
  for (int i = 0; i < count; ++i) {
    // With 4 columns of 16 x 16 images, image 5 lies at column 1, row 1, so ox = 16 and oy = 16.
    const int ox = (i % columns) * cx, oy = (i / columns) * cy;
    bool alpha = false;  // a 32-bit image with any alpha uses it and not the mask
    // The search stops at the first pixel with alpha. If there is none, the alpha bytes carry
    // nothing and the image is treated as opaque under its mask; using them would make it wholly
    // transparent.
    if (image.Bpp == 32)
      for (int y = 0; y < cy && !alpha; ++y)
        for (int x = 0; x < cx && !alpha; ++x) alpha = (image.Pixel(ox + x, oy + y) >> 24) != 0;
    Bitmap32 bmp;
    bmp.Width = cx;
    bmp.Height = cy;
    bmp.Pixels.resize(static_cast<size_t>(cx) * cy);
    for (int y = 0; y < cy; ++y)
      for (int x = 0; x < cx; ++x) {
        const uint32_t px = image.Pixel(ox + x, oy + y);
        // Stays 0, fully transparent, where the mask is not black.
        uint32_t out = 0;
        if (alpha)
          out = Premultiply(px);
        else if (!masked || (mask.Pixel(ox + x, oy + y) & 0xFFFFFF) == 0)
          out = px | 0xFF000000u;
        bmp.Pixels[static_cast<size_t>(y) * cx + x] = out;
      }
    images_.push_back(std::move(bmp));
  }
  Changed();
  return true;
}

void TCustomImageList::Draw(HDC dc, int index, int x, int y) const {
  const Bitmap32& bmp = Image(index);
  if (bmp.Empty()) return;
  const RECT r = {x, y, x + bmp.Width, y + bmp.Height};
  if (BkColor != kClNone && DrawingStyle != kDsTransparent) {
    UniqueGdiObject brush(CreateSolidBrush(ColorToRGB(BkColor)));
    FillRect(dc, &r, static_cast<HBRUSH>(brush.get()));
  }
  DrawBitmap32(dc, bmp, r);
}

HIMAGELIST TCustomImageList::Handle() const {
  if (!handle_) {
    // ImageList_Create gets room for at least one image even when the list is empty. If it fails,
    // handle_ stays empty and the next call tries again.
    handle_.reset(ImageList_Create(static_cast<int>(Width), static_cast<int>(Height), ILC_COLOR32 | ILC_MASK,
                                   std::max(Count(), 1), static_cast<int>(std::max<int64_t>(AllocBy, 1))));
    FillHandle();
  }
  return handle_.get();
}

// Does nothing until Handle has made the list. After that it empties and refills the same list, so
// controls that hold the handle need not be given a new one.
void TCustomImageList::FillHandle() const {
  HIMAGELIST h = handle_.get();
  if (!h) return;
  // Setting the size empties the list, even at the same size.
  ImageList_SetIconSize(h, static_cast<int>(Width), static_cast<int>(Height));
  ImageList_SetBkColor(h, ListBkColor(BkColor));
  for (const Bitmap32& img : images_) {
    if (img.Width != Width || img.Height != Height) continue;
    // The list wants straight alpha, and a mask (set bits transparent) for drawing without it.
    Bitmap32 straight = img;
    for (uint32_t& px : straight.Pixels) px = Unpremultiply(px);
    UniqueGdiObject color(CreateDibFromBitmap32(straight));
    // CreateBitmap expects rows padded to 2 bytes: 17 pixels give (17 + 15) / 16 = 2 words, so 4
    // bytes.
    const size_t maskStride = ((static_cast<size_t>(img.Width) + 15) / 16) * 2;
    std::vector<uint8_t> maskBits(maskStride * img.Height, 0);
    // Only fully transparent pixels set a mask bit, leftmost pixel highest: x = 10 sets 0x80 >> 2
    // = 0x20 in byte 1 of its row.
    for (int y = 0; y < img.Height; ++y)
      for (int x = 0; x < img.Width; ++x)
        if ((img.Pixels[static_cast<size_t>(y) * img.Width + x] >> 24) == 0)
          maskBits[y * maskStride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    UniqueGdiObject mask(CreateBitmap(img.Width, img.Height, 1, 1, maskBits.data()));
    // ImageList_Add copies both bitmaps, so ours can be freed at the end of each pass.
    if (color && mask)
      ImageList_Add(h, static_cast<HBITMAP>(color.get()), static_cast<HBITMAP>(mask.get()));
  }
}

void TCustomImageList::PropertyChanged() {
  // Looking at the first image is enough, since Add and ReadData take in images of the list's
  // current size only.
  if (!images_.empty() && (images_.front().Width != Width || images_.front().Height != Height)) {
    images_.clear();
    Changed();
    return;
  }
  // The images still fit, so only the handle is refreshed, for example with a new BkColor, and
  // OnChange does not fire.
  FillHandle();
}

using namespace props;

void RegisterImgListClasses(ClassRegistry& r) {
  using K = PropKind;
  using IL = TCustomImageList;
  static const Names kColorDepth = {L"cdDeviceDependent", L"cd4Bit", L"cd8Bit", L"cd16Bit", L"cd24Bit", L"cd32Bit"};
  static const Names kDrawingStyle = {L"dsFocus", L"dsSelected", L"dsNormal", L"dsTransparent"};
  ClassInfo& custom = r.Add(L"TCustomImageList", r.Find(L"TComponent"));
  PropInfo bitmap;
  bitmap.Name = L"Bitmap";
  bitmap.Kind = K::Binary;
  // ReadData takes Width, Height and BkColor from the stream as well; its result is not used,
  // since a refused stream simply leaves the list empty.
  bitmap.Load = [](TComponent& c, const DfmValue& v) { static_cast<IL&>(c).ReadData(v.Bytes); };
  custom.Props.push_back(bitmap);
  ClassInfo& list = r.Add(L"TImageList", &custom, Make<TImageList>());
  list.Props = {
      Ord(L"AllocBy", K::Integer, &IL::AllocBy),
      Ord(L"BlendColor", K::Color, &IL::BlendColor),
      Ord(L"BkColor", K::Color, &IL::BkColor),
      Ord(L"ColorDepth", K::Enum, &IL::ColorDepth, &kColorDepth),
      Ord(L"DrawingStyle", K::Enum, &IL::DrawingStyle, &kDrawingStyle),
      Ord(L"Height", K::Integer, &IL::Height),
      Ord(L"Masked", K::Boolean, &IL::Masked),
      Event(L"OnChange"),
      Ord(L"ShareImages", K::Boolean, &IL::ShareImages),
      Ord(L"Width", K::Integer, &IL::Width),
  };
}

}  // namespace zov
