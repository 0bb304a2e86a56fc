// The file search of "Find All Files" and of the native engine, and the worker thread that runs
// it for the statement with progress and cancellation.
//
// The search never enters a reparse point: a link or junction to a folder is neither searched
// nor listed, and a folder is held open (not to be renamed or replaced) while it is searched.
// It goes at most MaxSearchDepth levels below its start (the folders it does not enter are
// logged), and it finds paths longer than MAX_PATH, reporting them in their plain long form.
#pragma once

#include <atomic>
#include <string>

#include "platform/classes/StringList.h"
#include "platform/threads/Thread.h"

namespace zov {

inline constexpr int MaxSearchDepth = 64;

// Mask is a path whose last part is the file pattern. The result: for every subfolder, in
// the order the system lists them, its own results (with Recursive) and then the subfolder
// itself (with IncludeFolders, whatever the pattern); then the matching files of the mask's
// folder. Folders never come from the pattern.
TStringList FindFiles(const std::wstring& mask, bool recursive, bool includeFolders);

// The same search reporting progress (a bar that moves with every folder entered, the path of
// every file found) and stopping, with what it found so far, once Thread was asked to stop.
TStringList FindFilesReporting(const std::wstring& mask, bool recursive, bool includeFolders,
                               const TThread* thread);

// The values of "Find All Files": the arguments, set by the statement before it creates
// TFindAllFilesThread (which copies them), the result, the done flag (cleared by the
// statement, set through Synchronize), and the position of the moving bar (0 to 100).
extern std::wstring FindAllFilesMask;
extern bool FindAllFilesRecursive;
extern bool FindAllFilesIncludeFolders;
extern TStringList FindAllFilesResult;
extern std::atomic<bool> FindAllFilesFinished;
extern std::atomic<int> FindFilesCounter;
// The statement reads the result as one text of entries separated by this.
inline constexpr wchar_t FindAllFilesDelimiter = L'|';

// Runs FindFilesReporting with redirection off and publishes its result on the main thread.
class TFindAllFilesThread : public TThread {
 public:
  TFindAllFilesThread();
  ~TFindAllFilesThread() override;

 protected:
  void Execute() override;

 private:
  std::wstring mask_;
  bool recursive_, includeFolders_;
};

}  // namespace zov
