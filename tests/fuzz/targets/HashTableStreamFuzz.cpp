// The hash table stream the variable store saves and loads: records of a length and UTF-16
// code units, read into both kinds of table.
#include <sstream>
#include <string>

#include "engine/core/HashTables.h"
#include "tests/fuzz/FuzzTarget.h"

namespace zov::fuzz {
namespace {

uint64_t Run(std::span<const uint8_t> input) {
  uint64_t outcome = 0;
  for (bool caseSensitive : {false, true}) {
    TStringHashTable table(caseSensitive, 0.75, 0);
    std::istringstream stream(std::string(reinterpret_cast<const char*>(input.data()), input.size()));
    try {
      table.LoadFromStream(stream);
    } catch (const std::exception&) {
      if (table.Count() != 0) ReportFinding("a failed load left records in the table");
      outcome = MixOutcome(outcome, 0xE);
      continue;
    }
    // What was read writes back to the same records.
    std::ostringstream again;
    table.SaveToStream(again);
    TStringHashTable copy(caseSensitive, 0.75, 0);
    std::istringstream back(again.str());
    copy.LoadFromStream(back);
    if (copy.Count() != table.Count()) ReportFinding("the saved table reads back differently");
    outcome = MixOutcome(outcome, CoarseCount(static_cast<uint64_t>(table.Count())));
  }
  return outcome;
}

}  // namespace

ZOV_FUZZ_TARGET(HashTableStream) {
  static const TFuzzTarget target{L"HashTableStream", nullptr, Run, {}};
  return target;
}

}  // namespace zov::fuzz
