// The saved installer properties ("<program>.par") beside the state file.
#include "engine/core/EngineCache.h"
#include "engine/startup/EngineGlobals.h"
#include "tests/fuzz/FuzzTarget.h"

namespace zov::fuzz {
namespace {

uint64_t Run(std::span<const uint8_t> input) {
  const std::wstring path = WriteScratchFile(L"setup.par", input);
  // The globals are torn down and made anew before the load, so that properties read from an
  // earlier input can't add to this count. The count is taken even if the load fails.
  FreeEngineGlobals();
  CreateEngineGlobals();
  const bool read = LoadSavedPropertyFile(path);
  return MixOutcome(read, CoarseCount(static_cast<uint64_t>(SavedPropertyList.Count())));
}

}  // namespace

ZOV_FUZZ_TARGET(SavedProperties) {
  static const TFuzzTarget target{L"SavedProperties", nullptr, Run,
                                  {"\r\n", "\xEF\xBB\xBF", "$NEWLINE$", "$ZOVA_DPAPI$", "\xFF\xFE", "\xFE\xFF"}};
  return target;
}

}  // namespace zov::fuzz
