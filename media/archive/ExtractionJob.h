// The extraction job: the file that describes an extraction to a child process of the
// engine ("OutOfProcessExtract"), and the child's side of it.
#pragma once

#include <string>
#include <vector>

#include "platform/classes/StringList.h"

namespace zov {

// Writes the job file (UTF-8, CR LF lines: archive, password, destination, keep paths,
// overwrite) and its item list (path + "items"), both readable and writable by the
// current user only. False when either cannot be created.
bool WriteExtractionJob(const std::wstring& jobPath, const std::wstring& archive, const std::wstring& password,
                        const std::wstring& destination, bool keepPaths, bool overwriteAll,
                        const TStringList& items);
// What a job says, as the child reads it.
struct TExtractionJob {
  std::wstring Archive;
  std::wstring Password;
  std::wstring Destination;
  bool KeepPaths = false;
  bool OverwriteAll = false;
};
// The job's lines (UTF-8, CR LF, LF or CR; missing lines are empty); Bytes is wiped, since it
// holds the password. The caller wipes Job.Password after use.
void ParseExtractionJob(std::string& bytes, TExtractionJob& job);

// The child's reply: the first line of the job file (UTF-8, a leading BOM skipped).
std::wstring ReadExtractionReply(const std::wstring& jobPath);
// A new job file path: the temporary folder + a new GUID in braces.
std::wstring NewExtractionJobPath();

// The extraction child. Args are the process's arguments after its own path: "OutOfProcessExtract"
// and the job file. Exit codes: 1 no job file, 2 no archive, 0 after an extraction attempt,
// whose error text (empty on success) replaces the job file's content.
int RunExtractionChild(const std::vector<std::wstring>& args);

}  // namespace zov
