/*
 * Extracts, tests, compresses, deletes from and lists 7-Zip archives for a script. Except for
 * listing, each handler copies its parameters into global settings, and WaitForArchiveThread then
 * runs a worker whose outcome comes back through global done, success and error values. The
 * settings must therefore be complete before the worker starts, and extracting and testing share
 * one set of them. Listing runs on the calling thread. The outcome goes to the variable the script
 * named for it.
 */
#include "engine/statements/files/ArchiveStatements.h"

#include <atomic>
#include <iterator>
#include <string>

#include "engine/core/WorkerWait.h"
#include "engine/statements/script/VariableStatements.h"
#include "media/archive/ArchiveAccess.h"
#include "media/archive/ArchiveThreads.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"

namespace zov {

namespace {

constexpr wchar_t kSuccess[] = L"SUCCESS";

// The parameter holds the name of a variable. An empty name means that the script does not want
// the result.
void StoreArchiveResult(const TScriptRun& run, int parameter, const std::wstring& value) {
  const std::wstring target = run.Param(parameter);
  if (target.empty()) return;
  WriteOutputChecked(target, value, run.ActionTag());
}

// Runs Thread with the wait of Kind and stores "SUCCESS" or the error text, unless the
// cancelled wait ended the run.
template <class Thread>
void WaitForArchiveThread(const TScriptRun& run, int resultParameter, const TWorkerWaitKind& kind,
                          std::atomic<bool>& done, const bool& succeeded, const std::wstring& errorText) {
  // Cleared before the thread exists: afterwards it could wipe out the signal of a quick worker,
  // and without it a true left by an earlier run would count for this one.
  done = false;
  TWaitEnd end;
  {
    // The inner block ends the thread object before the success flag and the error text are read,
    // neither of which is atomic.
    Thread thread;
    end = RunWorkerWait(thread, kind);
  }
  if (end == TWaitEnd::RunEnded) return;
  // A worker that ended without setting done counts as failed, whatever the success flag still
  // holds.
  StoreArchiveResult(run, resultParameter, done && succeeded ? std::wstring(kSuccess) : errorText);
}

}  // namespace

// The parameter is an index into the table: 1 gives 5, 3 gives 6 and 6 gives 1. Anything outside 0
// to 6 keeps the previous code.
int32_t CompressionMethodCode(int64_t parameter, int32_t previous) {
  static constexpr int32_t kCodes[] = {0, 5, 4, 6, 130, 132, 1};
  // Compared in 64 bits before indexing, so a large number cannot wrap into the range: 4294967296
  // cut to 32 bits would pass as 0.
  if (parameter < 0 || parameter >= static_cast<int64_t>(std::size(kCodes))) return previous;
  return kCodes[parameter];
}

// Later flags override earlier ones: second and fourth together give 1. With none set the previous
// mode stays.
int32_t CompressionUpdateMode(bool second, bool third, bool fourth, int32_t previous) {
  int32_t mode = previous;
  if (second) mode = 2;
  if (third) mode = 0;
  if (fourth) mode = 1;
  return mode;
}

// The prefix lets the script tell an error text from a list of names, as both arrive in the same
// variable.
std::wstring ArchiveListResult(bool listed, const TStringList& names, const std::wstring& errorText) {
  return listed ? names.DelimitedText(L'|') : L"#ERROR\\" + errorText;
}

void RunExtract7ZipArchive(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  DirectExtractArchive = ParamVP(run, 1);
  DirectExtractDestination = ParamVP(run, 2);
  DirectExtractPassword = ParamV(run, 4);
  DirectExtractOverwriteAll = ParamFlag(run, 5);
  DirectExtractKeepPaths = ParamFlag(run, 6);
  // Testing uses the same worker and globals, so without this line an extraction after a test
  // would again just test.
  DirectExtractTestOnly = false;
  WaitForArchiveThread<TDirectExtractMedia>(run, 3, Extract7ZipWait, DirectExtractDone, DirectExtractSucceeded,
                                            DirectExtractErrorText);
}

void RunTest7ZipArchive(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  DirectExtractArchive = ParamVP(run, 1);
  DirectExtractPassword = ParamV(run, 2);
  // Testing takes no destination, so the one left by an earlier extraction is cleared.
  DirectExtractDestination.clear();
  DirectExtractTestOnly = true;
  WaitForArchiveThread<TDirectExtractMedia>(run, 3, Extract7ZipWait, DirectExtractDone, DirectExtractSucceeded,
                                            DirectExtractErrorText);
}

void RunCompress7ZipArchive(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  DirectCompressArchive = ParamVP(run, 1);
  DirectCompressPassword = ParamV(run, 2);
  DirectCompressFilesText = ParamVP(run, 3);
  DirectCompressSecondListText = ParamVP(run, 4);
  // The current code goes in as the fallback, so an unknown method number keeps the one of the
  // last compression. The mode below works the same way.
  DirectCompressMethodCode = CompressionMethodCode(ParamInt64(run, 5), DirectCompressMethodCode);
  DirectCompressOptionText = ParamV(run, 6);
  DirectCompressMode =
      CompressionUpdateMode(ParamFlag(run, 7), ParamFlag(run, 8), ParamFlag(run, 9), DirectCompressMode);
  WaitForArchiveThread<TDirectCompressMedia>(run, 10, Compress7ZipWait, DirectCompressDone, DirectCompressSucceeded,
                                             DirectCompressErrorText);
}

void RunDelete7ZipArchive(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  DirectDeleteArchive = ParamVP(run, 1);
  DirectDeletePassword = ParamV(run, 2);
  DirectDeleteItemsText = ParamVP(run, 3);
  WaitForArchiveThread<TDirectDeleteMedia>(run, 4, Delete7ZipWait, DirectDeleteDone, DirectDeleteSucceeded,
                                           DirectDeleteErrorText);
}

void RunList7ZipArchive(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  const std::wstring archive = ParamVP(run, 1);
  // Not const, because WipeText overwrites it once the listing has returned and before the result
  // is stored.
  std::wstring password = ParamV(run, 2);
  TStringList names;
  std::wstring errorText;
  const bool listed = ListArchiveItems(archive, password, errorText, names);
  WipeText(password);
  StoreArchiveResult(run, 3, ArchiveListResult(listed, names, errorText));
}

namespace {

// The number given to OptionalOutput must match the result parameter its handler stores to: 10 for
// compressing, 4 for deleting and 3 for the others.
const TStatementRegistration archiveStatements[] = {
    {L"Extract 7Zip Archive", {.handler = &RunExtract7ZipArchive, .rule = OptionalOutput(3)}},
    {L"Test 7Zip Archive", {.handler = &RunTest7ZipArchive, .rule = OptionalOutput(3)}},
    {L"List 7Zip Archive", {.handler = &RunList7ZipArchive, .rule = OptionalOutput(3)}},
    {L"Compress 7Zip Archive", {.handler = &RunCompress7ZipArchive, .rule = OptionalOutput(10)}},
    {L"Delete 7Zip Archive", {.handler = &RunDelete7ZipArchive, .rule = OptionalOutput(4)}},
};

}  // namespace

}  // namespace zov
