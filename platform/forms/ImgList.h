// Image lists.
#pragma once

#include "platform/forms/Controls.h"
#include "platform/imaging/Imaging.h"

#include <commctrl.h>

#include <cstdint>
#include <vector>

namespace zov {

struct ImageListTraits {
  static HIMAGELIST Invalid() noexcept { return nullptr; }
  static bool Valid(HIMAGELIST h) noexcept { return h != nullptr; }
  static void Close(HIMAGELIST h) noexcept { ImageList_Destroy(h); }
};
using UniqueImageList = UniqueResource<HIMAGELIST, ImageListTraits>;

// A list of equally sized images. The images are kept as premultiplied bitmaps; the
// common controls' list is made from them when a control asks for it.
class TCustomImageList : public TComponent {
 public:
  using TComponent::TComponent;

  int64_t Width = 16, Height = 16, AllocBy = 4;
  int64_t BkColor = 0x1FFFFFFF, BlendColor = 0x1FFFFFFF;  // clNone
  // cdDeviceDependent, cd4Bit, cd8Bit, cd16Bit, cd24Bit, cd32Bit
  int64_t ColorDepth = 0;
  // dsFocus, dsSelected, dsNormal, dsTransparent (never on BkColor)
  int64_t DrawingStyle = 2;
  bool Masked = true, ShareImages = false;

  int Count() const { return static_cast<int>(images_.size()); }
  // Image Index (Width x Height); an empty bitmap for an index out of range.
  const Bitmap32& Image(int index) const;
  // Appends an image drawn by the program (premultiplied, Width x Height); false, and nothing
  // added, for an image of another size.
  bool Add(const Bitmap32& image);
  void Clear();
  // Takes the images as streamed ("Bitmap"): the common controls' image list stream (header
  // "IL", version 0x101, the image bitmap, then the mask bitmap when masked). Width, Height
  // and BkColor become the stream's. False, and an empty list, for a stream that does not read.
  // Either way OnChange fires, as after Clear.
  bool ReadData(const std::vector<uint8_t>& data);
  // Draws image Index with its top-left corner at X, Y, on BkColor unless that is clNone;
  // nothing for an index out of range.
  void Draw(HDC dc, int index, int x, int y) const;
  // The common controls' list of the images (32-bit with alpha, and a mask), for tree views,
  // tab controls, menus and the taskbar. Owned by this list and made on first use; it stays
  // the same handle for the life of this list, its images follow ours.
  HIMAGELIST Handle() const;

  // A new Width or Height drops the images (they no longer fit) and fires OnChange.
  void PropertyChanged() override;

 private:
  // Puts our images, size and background colour into the existing handle.
  void FillHandle() const;
  // After the images changed: the handle follows, OnChange fires (not while loading).
  void Changed();
  std::vector<Bitmap32> images_;
  int64_t imagesWidth_ = 16, imagesHeight_ = 16;  // the size the images have
  mutable UniqueImageList handle_;
};

class TImageList : public TCustomImageList {
 public:
  using TCustomImageList::TCustomImageList;
};

// Registers these classes; the control classes must be registered first.
void RegisterImgListClasses(ClassRegistry& registry);

}  // namespace zov
