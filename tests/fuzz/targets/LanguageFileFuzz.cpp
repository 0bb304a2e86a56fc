// Language files: blocks of message lines, loaded as the engine loads a translation.
#include "engine/core/EngineMessages.h"
#include "tests/fuzz/FuzzTarget.h"

namespace zov::fuzz {
namespace {

uint64_t Run(std::span<const uint8_t> input) {
  const std::wstring path = WriteScratchFile(L"language.txt", input);
  ResetEngineMessages();
  const bool read = LoadLanguageFile(path);
  uint64_t outcome = read;
  for (int line : {1, 5, 54, 90, 112, 126}) outcome = MixOutcome(outcome, CoarseCount(EngineMessage(line).size()));
  return outcome;
}

}  // namespace

ZOV_FUZZ_TARGET(LanguageFile) {
  static const TFuzzTarget target{L"LanguageFile", nullptr, Run,
                                  {"\r\n", "\n", "\r", "\xEF\xBB\xBF", "[", "]", "English", "German", "\xC3", "\xFF"}};
  return target;
}

}  // namespace zov::fuzz
