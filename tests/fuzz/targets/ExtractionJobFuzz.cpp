// The extraction child's job: the bytes the engine hands its "OutOfProcessExtract" child,
// whichever channel brings them.
#include <string>

#include "media/archive/ExtractionJob.h"
#include "tests/fuzz/FuzzTarget.h"

namespace zov::fuzz {
namespace {

uint64_t Run(std::span<const uint8_t> input) {
  const std::string bytes(reinterpret_cast<const char*>(input.data()), input.size());
  TExtractionJob job;
  const bool read = DecodeExtractionJob(bytes, job);
  // The job is inspected even after a refusal, because a decoder that fails partway may already
  // have filled in fields. The password at least must be empty again by then.
  if (!read && !job.Password.empty()) ReportFinding("a refused job kept its password");
  uint64_t outcome = MixOutcome(read, MixOutcome(job.KeepPaths, job.OverwriteAll));
  outcome = MixOutcome(outcome, CoarseCount(job.Archive.size()));
  outcome = MixOutcome(outcome, CoarseCount(job.Password.size()));
  return MixOutcome(outcome, CoarseCount(job.Destination.size()));
}

}  // namespace

ZOV_FUZZ_TARGET(ExtractionJob) {
  // Entries with zero bytes are built with an explicit length, since a literal converted without
  // one would end at its first zero.
  static const TFuzzTarget target{L"ExtractionJob", nullptr, Run,
                                  {"ZXJ1", std::string("\0\0\0\0", 4), std::string("\1\0\0\0", 4), std::string("\3\0\0\0", 4), "\xFF\xFF\xFF\xFF", "\xEF\xBB\xBF"}};
  return target;
}

}  // namespace zov::fuzz
