// Variable and build-constant expansion. An input is lines: "NAME=VALUE" defines a variable,
// "#NAME=VALUE" a build constant, and the first lines (definitions included) are expanded in
// each of the engine's ways.
#include <string>

#include "engine/core/CompiledScript.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/Expressions.h"
#include "engine/startup/EngineGlobals.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "tests/fuzz/FuzzTarget.h"

namespace zov::fuzz {
namespace {

constexpr int kExpandedLines = 16;

uint64_t Run(std::span<const uint8_t> input) {
  FreeEngineGlobals();
  CreateEngineGlobals();
  TStringList lines;
  lines.SetText(Utf8ToWide(std::string_view(reinterpret_cast<const char*>(input.data()), input.size())));
  TStringList constants;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::wstring& line = lines[i];
    const size_t equals = line.find(L'=');
    if (equals == std::wstring::npos) continue;
    if (!line.empty() && line[0] == L'#') {
      constants.Add(line.substr(1, equals - 1));
      constants.Add(line.substr(equals + 1));
    } else {
      SetVariable(line.substr(0, equals), line.substr(equals + 1), L"Set Variable Action");
    }
  }
  uint64_t outcome = CoarseCount(static_cast<uint64_t>(lines.Count()));
  // Every line against every definition would make the target itself quadratic in the input:
  // the first lines are expanded, as many as a statement's parameters.
  for (int i = 0; i < lines.Count() && i < kExpandedLines; ++i) {
    const std::wstring& line = lines[i];
    outcome = MixOutcome(outcome, CoarseCount(ExpandVariables(line).size()));
    outcome = MixOutcome(outcome, CoarseCount(ExpandVariablesQuoted(line).size()));
    outcome = MixOutcome(outcome, CoarseCount(ExpandPath(line).size()));
    outcome = MixOutcome(outcome, CoarseCount(StripVariableMarkers(line).size()));
    outcome = MixOutcome(outcome, CoarseCount(ResolveVariableRef(line).size()));
    outcome = MixOutcome(outcome, CoarseCount(QuoteVariableReferences(line).size()));
    outcome = MixOutcome(outcome, CoarseCount(ExpandBuildConstants(line, constants).size()));
  }
  outcome = MixOutcome(outcome, CoarseCount(GetVariablesAsCommaText().size()));
  return outcome;
}

}  // namespace

ZOV_FUZZ_TARGET(VariableExpansion) {
  static const TFuzzTarget target{L"VariableExpansion", nullptr, Run,
                                  {"$", "$$", "=", "\n", "#", "\\", "\\\\", "\"", "%", "$A$", "$B$", "A=", "B=",
                                   "#C=", "#C#", ","}};
  return target;
}

}  // namespace zov::fuzz
