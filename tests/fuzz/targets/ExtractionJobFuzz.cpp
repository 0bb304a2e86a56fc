// The extraction child's job: the bytes the engine hands its "OutOfProcessExtract" child,
// whichever channel brings them.
#include <string>

#include "media/archive/ExtractionJob.h"
#include "tests/fuzz/FuzzTarget.h"

namespace zov::fuzz {
namespace {

uint64_t Run(std::span<const uint8_t> input) {
  std::string bytes(reinterpret_cast<const char*>(input.data()), input.size());
  TExtractionJob job;
  ParseExtractionJob(bytes, job);
  if (!bytes.empty()) ReportFinding("the job's bytes were not wiped");
  uint64_t outcome = MixOutcome(job.KeepPaths, job.OverwriteAll);
  outcome = MixOutcome(outcome, CoarseCount(job.Archive.size()));
  outcome = MixOutcome(outcome, CoarseCount(job.Password.size()));
  return MixOutcome(outcome, CoarseCount(job.Destination.size()));
}

}  // namespace

const TFuzzTarget& FuzzTarget() {
  static const TFuzzTarget target{L"ExtractionJob", nullptr, Run,
                                  {"\r\n", "\r", "\n", "TRUE", "FALSE", "0", "1", "-1", "\xEF\xBB\xBF", "\xFF\xFE"}};
  return target;
}

}  // namespace zov::fuzz
