// The compiled script appended to the engine: read into the engine's lists and values, then
// every statement's parameters looked up as the interpreter does.
#include <string_view>

#include "engine/core/CompiledScript.h"
#include "engine/startup/EngineGlobals.h"
#include "tests/fuzz/FuzzTarget.h"

namespace zov::fuzz {
namespace {

uint64_t Run(std::span<const uint8_t> input) {
  FreeEngineGlobals();
  CreateEngineGlobals();
  ReadCompiledScript(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
  uint64_t outcome = MixOutcome(CoarseCount(StatementNames.Count()), CoarseCount(ParameterLines.Count()));
  outcome = MixOutcome(outcome, CoarseCount(BuildConstants.Count()));
  outcome = MixOutcome(outcome, CoarseCount(FileTriples.Count()));
  for (int i = 0; i < StatementGuids.Count() && i < 64; ++i) {
    for (int n = 0; n < 4; ++n) {
      try {
        outcome = MixOutcome(outcome, CoarseCount(GetStatementParam(ParameterLists, StatementGuids[i], n).size()));
      } catch (const std::exception&) {
        outcome = MixOutcome(outcome, 0xBAD);
      }
    }
  }
  return outcome;
}

}  // namespace

ZOV_FUZZ_TARGET(CompiledScript) {
  static const TFuzzTarget target{L"CompiledScript", nullptr, Run,
                                  {"\r\n", "$", "#", "{", "}", "\xEF\xBB\xBF", "[", "]", "=", "\r\n\r\n"}};
  return target;
}

}  // namespace zov::fuzz
