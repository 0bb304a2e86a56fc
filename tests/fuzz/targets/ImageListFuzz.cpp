// Image lists as definition files stream them ("Bitmap": the common controls' list stream),
// read, made into the common controls' list and drawn.
#include <windows.h>

#include <memory>

#include "platform/forms/ImgList.h"
#include "tests/fuzz/FormsSetup.h"
#include "tests/fuzz/FuzzTarget.h"

namespace zov::fuzz {
namespace {

void Initialize() {
  StandardClassRegistry();
}

uint64_t Run(std::span<const uint8_t> input) {
  const ClassInfo* cls = StandardClassRegistry().Find(L"TImageList");
  std::unique_ptr<TComponent> component = cls->Create(*cls, nullptr);
  // The cast to a reference throws std::bad_cast on a mismatch, so list needs no null check.
  auto& list = dynamic_cast<TCustomImageList&>(*component);
  const bool read = list.ReadData(std::vector<uint8_t>(input.begin(), input.end()));
  uint64_t outcome = MixOutcome(read, CoarseCount(static_cast<uint64_t>(list.Count())));
  outcome = MixOutcome(outcome, CoarseCount(static_cast<uint64_t>(list.Width)));
  outcome = MixOutcome(outcome, CoarseCount(static_cast<uint64_t>(list.Height)));
  HIMAGELIST handle = list.Handle();
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made to match the screen, not dc: a new memory DC holds a monochrome bitmap, and a canvas
  // compatible with it would be monochrome too.
  HBITMAP canvas = CreateCompatibleBitmap(screen, 64, 64);
  HGDIOBJ old = SelectObject(dc, canvas);
  // Runs one index past each end: with 3 images Draw gets -1, 0, 1, 2 and 3. The common controls'
  // own call below gets just 0 to 2, and only if there is a handle.
  for (int i = -1; i <= list.Count() && i < 16; ++i) {
    list.Draw(dc, i, 0, 0);
    if (handle && i >= 0 && i < list.Count()) ImageList_Draw(handle, i, dc, 0, 0, ILD_TRANSPARENT);
  }
  // The canvas has to leave the DC before it is deleted, as GDI doesn't delete a bitmap that is
  // still selected.
  SelectObject(dc, old);
  DeleteObject(canvas);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return outcome;
}

}  // namespace

ZOV_FUZZ_TARGET(ImageList) {
  static const TFuzzTarget target{L"ImageList", Initialize, Run, {"IL", "\x01\x01", "BM", "\xFF\xFF"}};
  return target;
}

}  // namespace zov::fuzz
