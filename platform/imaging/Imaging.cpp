/*
 * Turns an encoded picture in memory into a premultiplied 32-bit bitmap and blends such a bitmap
 * onto a device context. DecodeImage passes the bytes through SniffImageFormat and
 * CheckImageStructure, then through a WIC chain of stream, decoder, first frame and format
 * converter. DrawBitmap32 has CreateDibFromBitmap32 copy the pixels into a DIB section, selects
 * that into a MemoryDC and blends from there. Failure shows as false or null, or in DrawBitmap32
 * as nothing drawn.
 */
#include "platform/imaging/Imaging.h"

#include <wincodec.h>

#include <cstring>
#include <new>

#include "platform/imaging/ImageStructure.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// The length is passed in because signatures may hold zero bytes, as the icon's does, where strlen
// would stop short.
bool StartsWith(const uint8_t* data, size_t size, const char* sig, size_t n) {
  return size >= n && std::memcmp(data, sig, n) == 0;
}

// A memory device context with one bitmap selected, released in reverse order.
class MemoryDC {
 public:
  // The bitmap is borrowed: it must outlive this object. If no context could be created, get()
  // returns null and the destructor does nothing.
  MemoryDC(HDC like, HBITMAP bitmap) : dc_(CreateCompatibleDC(like)) {
    if (dc_) old_ = SelectObject(dc_, bitmap);
  }
  ~MemoryDC() {
    if (!dc_) return;
    // GDI does not delete a bitmap that is still selected into a context, so the old one goes back
    // first.
    SelectObject(dc_, old_);
    DeleteDC(dc_);
  }
  // A copy would delete the same context twice.
  MemoryDC(const MemoryDC&) = delete;
  MemoryDC& operator=(const MemoryDC&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
  HGDIOBJ old_ = nullptr;
};

}  // namespace

ImageFormat SniffImageFormat(const uint8_t* data, size_t size) {
  if (!data) return ImageFormat::Unknown;
  if (StartsWith(data, size, "\x89PNG\r\n\x1a\n", 8)) return ImageFormat::Png;
  if (StartsWith(data, size, "\xFF\xD8\xFF", 3)) return ImageFormat::Jpeg;
  if (StartsWith(data, size, "GIF87a", 6) || StartsWith(data, size, "GIF89a", 6)) return ImageFormat::Gif;
  // An icon directory: reserved 0, type 1, at least one image.
  if (StartsWith(data, size, "\0\0\1\0", 4) && size >= 6 && (data[4] | data[5]) != 0) return ImageFormat::Ico;
  if (StartsWith(data, size, "BM", 2) && size >= 14) return ImageFormat::Bmp;
  return ImageFormat::Unknown;
}

bool DecodeImage(const uint8_t* data, size_t size, Bitmap32& out) {
  // Emptied before any test, so a caller never finds an earlier picture in out after a failure.
  out = Bitmap32();
  if (SniffImageFormat(data, size) == ImageFormat::Unknown || size > 0x7FFFFFFF) return false;
  // The decoders trust the lengths inside the file: nothing reaches them unchecked.
  if (!CheckImageStructure(data, size)) return false;
  // COM for this call only when the thread has none; a thread in another apartment model
  // (RPC_E_CHANGED_MODE) already has COM and WIC works in both.
  ComInit com(COINIT_APARTMENTTHREADED);
  // The interface pointers live inside this block and are released before com leaves scope. The
  // block also catches the pixel buffer's allocation failure.
  try {
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                factory.put_void())))
      return false;
    ComPtr<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.put()))) return false;
    // The WIC stream reads from the caller's buffer without copying it, so data must stay valid
    // until the decoding is done. The API takes a non-const pointer, hence the cast.
    if (FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size)))) return false;
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.put())))
      return false;
    UINT frames = 0;
    if (FAILED(decoder->GetFrameCount(&frames)) || frames == 0) return false;
    ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.put()))) return false;
    UINT width = 0, height = 0;
    if (FAILED(frame->GetSize(&width, &height))) return false;
    // The limits are applied again to the size the decoder reports, as that is what gets
    // allocated. They also keep stride * height below within a UINT: at most 2^25 * 4 = 2^27
    // bytes.
    if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
        uint64_t{width} * height > kMaxPicturePixels)
      return false;
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(converter.put()))) return false;
    if (FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                                     0.0, WICBitmapPaletteTypeCustom)))
      return false;
    Bitmap32 result;
    result.Width = static_cast<int>(width);
    result.Height = static_cast<int>(height);
    result.Pixels.assign(static_cast<size_t>(width) * height, 0);
    const UINT stride = width * 4;
    if (FAILED(converter->CopyPixels(nullptr, stride, stride * height,
                                     reinterpret_cast<BYTE*>(result.Pixels.data()))))
      return false;
    // Handed over only once all pixels are copied, so out is either complete or empty.
    out = std::move(result);
    return true;
  } catch (const std::bad_alloc&) {
    out = Bitmap32();
    return false;
  }
}

// The caller owns the returned bitmap and frees it with DeleteObject.
HBITMAP CreateDibFromBitmap32(const Bitmap32& bitmap) {
  // The copy below takes its length from Pixels but the section is sized by Width and Height, so
  // the two must agree.
  if (bitmap.Empty() || bitmap.Pixels.size() != static_cast<size_t>(bitmap.Width) * bitmap.Height) return nullptr;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = bitmap.Width;
  info.bmiHeader.biHeight = -bitmap.Height;  // top-down, as the pixels are
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dib || !bits) {
    if (dib) DeleteObject(dib);
    return nullptr;
  }
  // One copy is enough: 32-bit rows are whole multiples of 4 bytes and have no padding, and both
  // sides run top-down.
  std::memcpy(bits, bitmap.Pixels.data(), bitmap.Pixels.size() * sizeof(uint32_t));
  GdiFlush();
  return dib;
}

void DrawBitmap32(HDC dc, const Bitmap32& bitmap, const RECT& dest, BYTE opacity) {
  if (!dc || bitmap.Empty() || dest.right <= dest.left || dest.bottom <= dest.top || opacity == 0) return;
  // Declared before mem, so it is destroyed after it, when the bitmap is no longer selected.
  UniqueGdiObject dib(CreateDibFromBitmap32(bitmap));
  if (!dib) return;
  MemoryDC mem(dc, static_cast<HBITMAP>(dib.get()));
  if (!mem.get()) return;
  // Opacity multiplies each pixel's own alpha: 128 over a pixel alpha of 128 gives about 64.
  // AC_SRC_ALPHA expects colours already premultiplied, as DecodeImage delivers them.
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, opacity, AC_SRC_ALPHA};
  AlphaBlend(dc, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, mem.get(), 0, 0,
             bitmap.Width, bitmap.Height, blend);
}

}  // namespace zov
