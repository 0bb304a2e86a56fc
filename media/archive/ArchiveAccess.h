// The archive wrappers: every archive operation of the engine goes through these. They
// prepare paths and lists, supply the default callbacks, turn the library's failure code
// into the error text "#<code>", retry once after trimming the working set when the
// library reports 1018 and, for extraction, fall back to a child process of the engine.
#pragma once

#include <string>

#include "media/archive/ArchiveDefaults.h"
#include "media/archive/ExtractionJob.h"
#include "platform/classes/StringList.h"
#include "platform/zovlib/ZovLibApi.h"

namespace zov {

// Each wrapper clears ErrorText first and returns true on success. Callbacks may be null;
// the defaults of SevenZipWrap are used then.
bool CreateArchiveFiles(const std::wstring& Archive, const std::wstring& Password, const std::wstring& OptionText,
                        int32_t MethodCode, int32_t Mode, std::wstring& ErrorText, const TStringList& SecondList,
                        const TStringList& Files, ZovProgressCallback Progress = nullptr,
                        ZovItemCallback SecondCallback = nullptr);
bool CompressArchiveFiles(const std::wstring& Archive, const std::wstring& Password, const std::wstring& OptionText,
                          int32_t MethodCode, int32_t Mode, std::wstring& ErrorText, const TStringList& SecondList,
                          const TStringList& Files, ZovProgressCallback Progress = nullptr,
                          ZovItemCallback SecondCallback = nullptr);
bool DeleteArchiveItems(const std::wstring& Archive, const std::wstring& Password, std::wstring& ErrorText,
                        const TStringList& Items, ZovProgressCallback Progress = nullptr,
                        ZovItemCallback SecondCallback = nullptr);
// Items null: every item the listing returns.
bool ExtractArchiveFiles(const std::wstring& Archive, const std::wstring& Password, const std::wstring& Destination,
                         bool KeepPaths, bool OverwriteAll, std::wstring& ErrorText, const TStringList* Items,
                         ZovProgressCallback Progress = nullptr, ZovOverwriteCallback OverwriteCallback = nullptr,
                         ZovItemCallback SecondCallback = nullptr, ZovPasswordCallback PasswordCallback = nullptr);
// Every item of the archive open as Archive, read through that handle (left open), into
// Destination, whatever stands there replaced, with the default callbacks and no password:
// for an archive the caller holds so that it cannot change. False with ErrorText, without the
// retry and the child process of ExtractArchiveFiles, when the library fails: the caller can go
// on with ExtractArchiveFiles then.
bool ExtractOpenedArchive(HANDLE Archive, const std::wstring& Destination, bool KeepPaths, std::wstring& ErrorText);
bool TestArchiveFile(const std::wstring& Archive, const std::wstring& Password, std::wstring& ErrorText,
                     ZovProgressCallback Progress = nullptr, ZovPasswordCallback PasswordCallback = nullptr);
// Names is emptied and filled with the item names in the library's order.
bool ListArchiveItems(const std::wstring& Archive, const std::wstring& Password, std::wstring& ErrorText,
                      TStringList& Names, ZovPasswordCallback PasswordCallback = nullptr);

// "#" and the decimal code.
std::wstring ArchiveErrorText(int32_t code);

// Path preparation of the wrappers: the archive path as folder + "\" + file name; in a
// file list the first "*.*" of each entry becomes "*"; duplicates (ignoring case) leave
// only their last occurrence, in its place.
std::wstring PrepareArchivePath(const std::wstring& archive);
TStringList PrepareFileList(const TStringList& files);
void RemoveDuplicateEntries(TStringList& list);

// The library's functions as the wrappers call them; tests put fakes in their place.
struct ArchiveLibrary {
  decltype(&CreateArchive) Create;
  decltype(&DeleteFromArchive) Delete;
  decltype(&ExtractArchive) Extract;
  decltype(&TestArchive) Test;
  decltype(&OpenListArchive) OpenList;
  decltype(&CloseListArchive) CloseList;
  decltype(&GetLastArchiveError) LastError;
  // Runs the job in a child process: its exit code and its reply (see ExtractionJob.h).
  int (*RunChild)(const TExtractionJob& job, std::wstring& reply);
  decltype(&ExtractArchiveFromFile) ExtractFromFile;
};
// Null restores zov.lib itself.
void SetArchiveLibrary(const ArchiveLibrary* library);

// zov.lib is the file of that name in the engine's own folder, loaded by that full path on
// first use. A library that is missing, cannot be loaded or lacks an export fails every
// wrapper with an error text that says so.
// Its module; nullptr when it cannot be used.
HMODULE ArchiveLibraryModule();
// Set7zipDllDirectory of zov.lib; false also when the library cannot be used.
bool SetArchiveWorkingFolder(const std::wstring& folder);

}  // namespace zov
