/*
 * Collects the paths that match a mask by walking folders depth first, either directly for a
 * caller or on a worker thread. The walk is a mutual recursion: Search lists one folder and hands
 * each subfolder to SearchBelow, which checks the depth, holds the folder open and calls Search
 * again. A false result means stop and travels up through every level, while a folder that cannot
 * be searched gives true, so its siblings are still visited. The thread copies its arguments from
 * the globals when it is constructed, so these must be set before that.
 */
#include "install/workers/FileSearch.h"

#include <windows.h>

#include <utility>

#include "dialogs/progress/ProgressDisplay.h"
#include "engine/core/SetupLog.h"
#include "install/workers/WorkerRedirection.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/WinHandles.h"

namespace zov {

std::wstring FindAllFilesMask;
bool FindAllFilesRecursive = false;
bool FindAllFilesIncludeFolders = false;
TStringList FindAllFilesResult;
std::atomic<bool> FindAllFilesFinished{false};
std::atomic<int> FindFilesCounter{0};

namespace {

bool IsDots(const wchar_t* name) { return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)); }

bool IsReparse(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// Plain paths where they fit, the "\\?\" form where they are too long for the plain calls.
std::wstring SystemPath(const std::wstring& path) { return path.size() < MAX_PATH ? path : LongPathForm(path); }

// The folder itself, opened without following a link and without sharing for deletion, so
// that nobody renames it or puts a link in its place while it is searched. Empty when it is
// (or has become) a link or no folder.
UniqueHandle HoldFolder(const std::wstring& folder) {
  const std::wstring path = SystemPath(folder);
  // Backup semantics are required to open a folder at all with CreateFileW.
  UniqueHandle held(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!held) return held;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  // A failed query counts as no plain folder, so tag is only read once it has been filled.
  const bool plainFolder = GetFileInformationByHandleEx(held.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
                           IsFolder(tag.FileAttributes) && !IsReparse(tag.FileAttributes);
  // Some systems hand out the link's target for such a handle; the name still shows the link.
  const DWORD named = GetFileAttributesW(path.c_str());
  if (!plainFolder || named == INVALID_FILE_ATTRIBUTES || IsReparse(named)) held.reset();
  return held;
}

class TFileSearch {
 public:
  TFileSearch(bool reporting, const TThread* thread) : reporting_(reporting), thread_(thread) {}

  TStringList Run(const std::wstring& mask, bool recursive, bool includeFolders) {
    TStringList found;
    const std::wstring folder = AppendTrailingBackslash(ExtractFilePath(mask));
    Search(folder, ExtractFileName(mask), recursive, includeFolders, 0, found);
    return found;
  }

 private:
  // Without a thread the search cannot be cancelled and runs to its end.
  bool Stopped() const { return thread_ && thread_->Terminated(); }

  // False once the search was asked to stop.
  bool Search(const std::wstring& folder, const std::wstring& pattern, bool recursive, bool includeFolders, int depth,
              TStringList& found) {
    if (reporting_) {
      // Cycles through 0 to 100: after 99 comes 100, then 101 % 101 starts again at 0.
      const int position = (FindFilesCounter + 1) % 101;
      FindFilesCounter = position;
      ReportThreadProgress(L"$IGNORE$", position, 100, 0);
    }
    WIN32_FIND_DATAW data{};
    {
      // Folders are listed with *.* rather than the pattern, since a search for *.txt must still
      // descend into folders of other names.
      UniqueFindHandle find(FindFirstFileW(SystemPath(folder + L"*.*").c_str(), &data));
      if (find) {
        do {
          if (IsDots(data.cFileName) || !IsFolder(data.dwFileAttributes) || IsReparse(data.dwFileAttributes))
            continue;
          const std::wstring subfolder = folder + data.cFileName;
          // Descending before the Add below puts a subfolder's contents ahead of the subfolder
          // itself. On a stop, the entries already in found are kept.
          if (recursive && !SearchBelow(subfolder, pattern, includeFolders, depth + 1, found)) return false;
          if (includeFolders) found.Add(subfolder);
          if (Stopped()) return false;
        } while (FindNextFileW(find.get(), &data));
      }
    }
    UniqueFindHandle find(FindFirstFileW(SystemPath(folder + pattern).c_str(), &data));
    // No matching file is an ordinary outcome, not a stop, so the caller goes on with the next
    // folder.
    if (!find) return true;
    do {
      if (IsDots(data.cFileName) || IsFolder(data.dwFileAttributes)) continue;
      std::wstring path = folder + data.cFileName;
      if (reporting_) ReportThreadProgress(path, -1, 0, 0);
      found.Add(std::move(path));
      if (Stopped()) return false;
    } while (FindNextFileW(find.get(), &data));
    return true;
  }

  bool SearchBelow(const std::wstring& subfolder, const std::wstring& pattern, bool includeFolders, int depth,
                   TStringList& found) {
    // The start has depth 0, so a folder at depth 64 is still searched and one at 65 is logged and
    // skipped. The caller still lists the skipped folder when folders are included.
    if (depth > MaxSearchDepth) {
      WriteSetupLogLine(L"    Find Files: " + subfolder + L" not searched, more than " + IntToStr(MaxSearchDepth) +
                        L" levels below the start");
      return true;
    }
    // Stays open until the nested Search returns, so the entered folders on the current path are
    // all held at once.
    const UniqueHandle held = HoldFolder(subfolder);
    if (!held) return true;
    return Search(subfolder + L"\\", pattern, true, includeFolders, depth, found);
  }

  bool reporting_;
  const TThread* thread_;
};

}  // namespace

TStringList FindFiles(const std::wstring& mask, bool recursive, bool includeFolders) {
  return TFileSearch(false, nullptr).Run(mask, recursive, includeFolders);
}

TStringList FindFilesReporting(const std::wstring& mask, bool recursive, bool includeFolders,
                               const TThread* thread) {
  return TFileSearch(true, thread).Run(mask, recursive, includeFolders);
}

TFindAllFilesThread::TFindAllFilesThread()
    : mask_(FindAllFilesMask), recursive_(FindAllFilesRecursive), includeFolders_(FindAllFilesIncludeFolders) {}

TFindAllFilesThread::~TFindAllFilesThread() {
  // Execute reads the members of this object, so they must not be destroyed while it runs.
  if (Started()) WaitFor();
}

void TFindAllFilesThread::Execute() {
  TStringList found;
  {
    // The block limits the redirection change to the search; it ends before the result is
    // published.
    const TWorkerRedirectionOff redirection;
    found.Assign(FindFilesReporting(mask_, recursive_, includeFolders_, this));
  }
  // Published on the main thread: a watchdog's kill can never leave the list half written.
  Synchronize([&] {
    // The list is assigned before the flag is set, so whoever sees the flag finds the result
    // complete. A cancelled search also gets here, with its partial list.
    FindAllFilesResult.Assign(std::move(found));
    FindAllFilesFinished = true;
  });
}

}  // namespace zov
