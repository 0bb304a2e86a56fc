// The saved-state file ("<program>.dat") of the engine cache, loaded as taken (with and
// without sizes) and merged into the script's components.
#include "engine/core/Components.h"
#include "engine/core/EngineCache.h"
#include "engine/core/VariableStore.h"
#include "engine/startup/EngineGlobals.h"
#include "tests/fuzz/FuzzTarget.h"

namespace zov::fuzz {
namespace {

uint64_t Run(std::span<const uint8_t> input) {
  const std::wstring path = WriteScratchFile(L"setup.dat", input);
  uint64_t outcome = 0;
  struct Mode {
    bool merge, skipSizes;
  };
  // The same file is loaded three times: plainly, with skipSizes, and with merge. Merge together
  // with skipSizes is not among the modes.
  for (Mode mode : {Mode{false, false}, Mode{false, true}, Mode{true, false}}) {
    // Each mode starts from new globals; otherwise names loaded by one mode could show up in the
    // counts of the next.
    FreeEngineGlobals();
    CreateEngineGlobals();
    const bool read = LoadStateFile(path, mode.merge, mode.skipSizes);
    TStringList names;
    outcome = MixOutcome(outcome, read);
    // Only the returned number enters the outcome; names is there to receive the list and is not
    // read afterwards.
    outcome = MixOutcome(outcome, CoarseCount(static_cast<uint64_t>(VariableStore().ListNames(names))));
    outcome = MixOutcome(outcome, CoarseCount(static_cast<uint64_t>(SavedVariableNames.Count())));
  }
  return outcome;
}

}  // namespace

ZOV_FUZZ_TARGET(StateFile) {
  static const TFuzzTarget target{L"StateFile", nullptr, Run,
                                  {"\r\n", "$NEWLINE$", "$ZOVA_DPAPI$", "TRUE", "FALSE", "\xEF\xBB\xBF", "=", ",",
                                   "\"", "-1", "0", "1", "2147483648"}};
  return target;
}

}  // namespace zov::fuzz
