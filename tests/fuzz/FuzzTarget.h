// What each fuzz target gives the shared runner: a reader of outside bytes wrapped so
// that one call reads one input. The runner (tests/fuzz/Runner.cpp) owns the entry point, the
// corpus, the mutations, and the crash, hang and memory watch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zov::fuzz {

struct TFuzzTarget {
  const wchar_t* Name;
  // Once per worker process, before the first input (windows classes, display, folders).
  void (*Initialize)();
  // Reads one input. The result names what the reader did with it (a few coarse facts of the
  // outcome hashed together): the campaign keeps inputs that give a result it has not seen.
  // Exceptions the reader raises for malformed input are expected; the runner hashes their
  // text into the result. std::bad_alloc and std::length_error count as memory blow-ups.
  uint64_t (*Run)(std::span<const uint8_t> input);
  // Tokens the mutator inserts or overwrites with (keywords of a text format); may be empty.
  std::vector<std::string> Dictionary;
  // Mutations never grow an input past this.
  size_t MaxInputSize = 256 * 1024;
};

// One program holds every reader's target, each registered by its file through
// ZOV_FUZZ_TARGET(Name) { ...; return target; }; "--target=Name" picks the one a run reads with
// (a program of one target needs none).
struct TFuzzTargetEntry {
  const wchar_t* Name;
  const TFuzzTarget& (*Get)();
  TFuzzTargetEntry* Next;
};
bool RegisterFuzzTarget(TFuzzTargetEntry& entry);

#define ZOV_FUZZ_TARGET(NAME)                                                    \
  static const TFuzzTarget& NAME##Target();                                      \
  static TFuzzTargetEntry NAME##Entry{L## #NAME, NAME##Target, nullptr};         \
  [[maybe_unused]] static const bool NAME##Registered = RegisterFuzzTarget(NAME##Entry); \
  static const TFuzzTarget& NAME##Target()

// The target this run reads with.
const TFuzzTarget& FuzzTarget();

// Combines facts of an outcome into one result value.
inline uint64_t MixOutcome(uint64_t state, uint64_t fact) {
  state ^= fact + 0x9E3779B97F4A7C15ull + (state << 6) + (state >> 2);
  return state;
}
uint64_t HashBytes(std::string_view bytes);
// A count reduced to its order of magnitude, so that sizes do not each count as new.
inline uint64_t CoarseCount(uint64_t count) {
  uint64_t bits = 0;
  while (count) {
    ++bits;
    count >>= 1;
  }
  return bits;
}

// A wrong result that is no crash (a check of the target failed): reported and saved as a
// crash finding, and the worker ends.
[[noreturn]] void ReportFinding(const char* what);

// A scratch folder of this worker process (created on first use, with a trailing backslash)
// and a file in it holding Bytes; targets whose reader takes a path use these.
const std::wstring& ScratchFolder();
std::wstring WriteScratchFile(const wchar_t* name, std::span<const uint8_t> bytes);

}  // namespace zov::fuzz
