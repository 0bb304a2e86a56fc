// zov.lib on hostile archives: listed, tested and extracted with and without paths into a
// fresh folder, and nothing may land outside that folder.
#include <windows.h>

#include <string>

#include "media/archive/ArchiveAccess.h"
#include "platform/files/Files.h"
#include "tests/fuzz/FuzzTarget.h"

namespace zov::fuzz {
namespace {

// Names in Folder (files and folders, not "." and "..").
TStringList NamesIn(const std::wstring& folder) {
  TStringList names;
  WIN32_FIND_DATAW data;
  // The pattern is the folder text with "*" appended, so the caller's path has to end in a
  // backslash; without one the search would match siblings whose names start with the folder's
  // name.
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.Add(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

uint64_t Run(std::span<const uint8_t> input) {
  const std::wstring archive = WriteScratchFile(L"input.7z", input);
  const std::wstring run = ScratchFolder() + L"run\\";
  const std::wstring destination = run + L"out\\";
  uint64_t outcome = 0;
  TStringList names;
  std::wstring error;
  // The list call fills both error and names, which is why they are mixed in only by the
  // statements after it.
  outcome = MixOutcome(outcome, ListArchiveItems(archive, L"", error, names));
  outcome = MixOutcome(outcome, HashBytes(std::string(error.begin(), error.end())));
  outcome = MixOutcome(outcome, CoarseCount(static_cast<uint64_t>(names.Count())));
  outcome = MixOutcome(outcome, TestArchiveFile(archive, L"", error));
  for (bool keepPaths : {true, false}) {
    // The tree is rebuilt for each pass, so that files left by the pass with paths can't be
    // counted against the one without. CreateDirectoryW makes one level only, hence run before
    // destination.
    RemoveFolderTree(run);
    CreateDirectoryW(run.c_str(), nullptr);
    CreateDirectoryW(destination.c_str(), nullptr);
    outcome = MixOutcome(outcome, ExtractArchiveFiles(archive, L"", destination, keepPaths, true, error, nullptr));
    outcome = MixOutcome(outcome, HashBytes(std::string(error.begin(), error.end())));
    const TStringList beside = NamesIn(run), scratch = NamesIn(ScratchFolder());
    // Run may hold only "out", and the scratch folder only "input.7z" and "run". An item named
    // "..\x" would make the first count 2, and "..\..\x" the second 3.
    if (beside.Count() != 1 || scratch.Count() != 2) ReportFinding("an item was written outside the destination");
  }
  RemoveFolderTree(run);
  return outcome;
}

}  // namespace

ZOV_FUZZ_TARGET(ArchiveExtraction) {
  static const TFuzzTarget target{L"ArchiveExtraction", nullptr, Run,
                                  {"7z\xBC\xAF\x27\x1C", "..\\", "../", "C:\\", "\\\\?\\", ":stream", "CON", "NUL",
                                   "COM1", "LPT1", "\x00\x00", "\xFF\xFF\xFF\xFF"}};
  return target;
}

}  // namespace zov::fuzz
