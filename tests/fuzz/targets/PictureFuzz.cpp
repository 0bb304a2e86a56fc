// Pictures as definition files and the setup's media carry them: decoded by the imaging layer.
#include <windows.h>
#include <objbase.h>

#include "platform/imaging/Imaging.h"
#include "tests/fuzz/FuzzTarget.h"

namespace zov::fuzz {
namespace {

// The COM apartment entered here stays in force for the runs that follow on this thread.
void Initialize() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

uint64_t Run(std::span<const uint8_t> input) {
  Bitmap32 bitmap;
  const bool decoded = DecodeImage(input.data(), input.size(), bitmap);
  // The sniffed format is mixed in whether or not decoding worked, so refused inputs of different
  // formats still differ in outcome.
  uint64_t outcome = MixOutcome(static_cast<uint64_t>(SniffImageFormat(input.data(), input.size())), decoded);
  if (decoded) {
    outcome = MixOutcome(outcome, CoarseCount(static_cast<uint64_t>(bitmap.Width)));
    outcome = MixOutcome(outcome, CoarseCount(static_cast<uint64_t>(bitmap.Height)));
    // Both sides are widened before multiplying: 65536 by 32768 is 2147483648, one more than a
    // 32-bit int holds.
    if (bitmap.Pixels.size() != static_cast<size_t>(bitmap.Width) * static_cast<size_t>(bitmap.Height)) {
      ReportFinding("pixel count differs from the size");
    }
  }
  return outcome;
}

}  // namespace

ZOV_FUZZ_TARGET(Picture) {
  static const TFuzzTarget target{L"Picture", Initialize, Run,
                                  {"\x89PNG\r\n\x1a\n", "IHDR", "IDAT", "IEND", "PLTE", "tRNS", "BM", "GIF89a",
                                   "\xFF\xD8", "\xFF\xC0", "\xFF\xDA", "\xFF\xD9", "\x00\x00\x01\x00"}};
  return target;
}

}  // namespace zov::fuzz
