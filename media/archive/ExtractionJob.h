// The extraction job: what the engine hands to a child process of its own
// ("OutOfProcessExtract") to extract an archive, and the child's side of it. The job travels
// through an inherited anonymous pipe and the child's answer through a second one: no file
// ever holds the password, and nothing outside the two processes can read or swap the job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes/StringList.h"

namespace zov {

struct TExtractionJob {
  std::wstring Archive;
  std::wstring Password;
  std::wstring Destination;
  bool KeepPaths = false;
  bool OverwriteAll = false;
  TStringList Items;  // empty: every item

  TExtractionJob() = default;
  TExtractionJob(const TExtractionJob&) = delete;
  TExtractionJob& operator=(const TExtractionJob&) = delete;
  ~TExtractionJob();  // wipes the password
};

// The job's bytes: "ZXJ1", the flags (1 keep paths, 2 overwrite all), the archive, the
// password, the destination, the number of items and the items. Numbers are 32-bit little
// endian; each text is its byte count and its UTF-8. The caller wipes the bytes after use.
std::string EncodeExtractionJob(const TExtractionJob& job);
// False for bytes that are not exactly one job: another mark, unknown flags, a count or
// length past the end, bytes left over, a text that is not UTF-8 or holds a zero.
bool DecodeExtractionJob(const std::string& bytes, TExtractionJob& job);

// The program an extraction child is started from, by its full path: the engine's file as the
// run took it, so that the child and the zov.lib it loads from beside itself are the copies an
// elevated run made at start-up, never what the setup's folder holds by now.
std::wstring ExtractionChildProgram();

// Starts Exe (the engine's own file, by full path) as an extraction child with only the
// two pipe ends inherited, hands it the job, and waits for it. Returns the child's exit
// code and its reply (the extraction's error text, empty on success), or -1 when the
// child could not be started.
int RunExtractionChildProcess(const std::wstring& exe, const TExtractionJob& job, std::wstring& reply);

// The extraction child. Args are the process's arguments after its own path:
// "OutOfProcessExtract", the handle of the pipe to read the job from and the handle of the
// pipe to answer through, in decimal; the child owns and closes both. Exit codes: 1 no
// readable job (missing or foreign handles, malformed bytes), 2 no archive, 0 after an
// extraction attempt, whose error text goes back through the answer pipe.
int RunExtractionChild(const std::vector<std::wstring>& args);

}  // namespace zov
