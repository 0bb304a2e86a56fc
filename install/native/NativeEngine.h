// The native installation engine: the values it shares with "Apply Changes", its one entry
// (RunNativeEngine: a statement spooled or performed at once, or one of the modes), and the
// worker thread that performs records, replays the action log and asks the user through the
// main thread.
//
// The thread's operations are spread over the files of this folder by what they do:
//   NativeThread.cpp         the entry, spooling and weights, Execute, progress, PIN/UNPIN
//   NativeActions.cpp        the action frame (log tags, fields, dispatch) and the retry loop
//   NativePrompts.cpp        HandleNativeError, DecideOverwrite
//   FileActions.cpp          folders, file placement, copies, installs, assemblies, shortcuts
//   RegistryActions.cpp      registry values and file types
//   ConfigurationActions.cpp environment values, INI entries, ODBC
//   ServiceActions.cpp       services
//   NativeLogReplay.cpp      ProcessNativeLogs and the inverses
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/CompiledScript.h"
#include "platform/classes/Callbacks.h"
#include "platform/classes/StringList.h"
#include "platform/threads/Thread.h"

namespace zov {

// ---- Engine-wide values ---------------------------------------------------------------------

// Four lines per spooled statement: name, index (from 1), record, TargetBitness.
extern TStringList NativeSpoolList;
// Sum of the spool weights of the spooled statements.
extern uint64_t NativeTotalWeight;
extern std::atomic<bool> NativeThreadFinished;
// 1 completed, 0 stopped, -1 failed; read by "Apply Changes".
extern std::atomic<int32_t> NativeResultCode;
// "General setup failure" after an exception in the thread; empty otherwise.
extern std::wstring NativeErrorText;
// A file is to be replaced or deleted at the next restart.
extern std::atomic<bool> NativeRebootNeeded;
// The system is 64-bit Windows (AMD64).
extern bool NativeIs64BitWindows;

// Mode: a statement name or "UNINSTALL", "DELAYEDINSTALL", "ROLLBACK", "PIN", "UNPIN" (the
// modes pass no lists and index 0). False only when a run of the thread ended cancelled while
// "ABORTONERROR" is true.
bool RunNativeEngine(const std::wstring& mode, const TParameterLists* parameterLists, const TPackedStringList* guidList,
                     bool spool, int statementIndex);

// ---- The worker thread ----------------------------------------------------------------------

// What a retry loop ended with.
enum class TRetryEnd {
  Done,       // the attempt succeeded, or its goal was already met
  Failed,     // it failed and the failure was ignored
  Cancelled,  // the user (or ABORT) cancelled: the action returns false
};

class TNativeThread : public TThread {
 public:
  TNativeThread();
  ~TNativeThread() override;

  // What the thread runs: a statement name with its record, or a mode.
  std::wstring Mode;
  std::wstring Record;
  const TParameterLists* ParameterLists = nullptr;
  const TPackedStringList* GuidList = nullptr;
  int StatementIndex = 0;
  // Set for the whole "DELAYEDINSTALL" walk.
  bool Delayed = false;
  // Copies report their bytes; set by the install actions, kept for the thread's life.
  bool ByteProgress = false;

  // The fields of the record the running action performs (read by the frame).
  TStringList Fields;

  // Copy progress: the bytes reported at the previous call and the difference since then.
  uint64_t CopyPreviousBytes = 0;
  uint64_t CopyDifference = 0;
  // What CopyProgressRoutine raised inside a copy, raised again once the copy returns.
  TCallbackErrors CopyErrors;

  // The prompt exchange with the main thread: the text, and the answer flags the prompt
  // sets (remember: Yes to All / No to All; positive: Yes, OK, ...; cancel: Cancel or closed).
  std::wstring PromptMessage;
  bool PromptRemember = false;
  bool PromptPositive = false;
  bool PromptCancel = false;

  // ---- progress (NativeThread.cpp) ----
  // Adds Weight to "NATIVE_PROGRESS" and reports the position; "$IGNORE$" keeps the text.
  // False when the thread has been asked to terminate.
  bool AddProgress(const std::wstring& text, int64_t weight);
  void SaveProgress();
  void RestoreProgress();
  void BroadcastEnvironmentChange();

  // ---- prompts (NativePrompts.cpp) ----
  // After a failed attempt: true means cancel. Retry tells whether to try again.
  bool HandleNativeError(const std::wstring& message, bool& retry, bool failed);
  // Whether an existing Target is overwritten by Source; true means cancel.
  bool DecideOverwrite(const std::wstring& source, const std::wstring& target, bool& overwrite);

  // ---- the action frame (NativeActions.cpp) ----
  // Performs Record as the action Mode names. True when it ended normally (done, or failed
  // and ignored); false when the run of records must stop.
  bool PerformAction(bool nested);
  // Runs Record (built by the caller) as action Mode on this thread, then puts the caller's
  // Mode, Record and Fields back.
  bool PerformNested(const std::wstring& mode, const std::wstring& record);
  // The retry loop every action uses: Attempt (which sets Error on failure); when it fails
  // and GoalMet (when given) says the goal is reached anyway, it counts as done; otherwise
  // the system's text for Error, CR CR and Object go to HandleNativeError. Attempts that are
  // retried are spaced; a silent run stops retrying after a bounded number (logged, ABORT).
  TRetryEnd RetryLoop(const std::function<bool(DWORD& error)>& attempt, const std::function<bool()>& goalMet,
                      const std::wstring& object);
  // The same loop with a message built by the caller (the error text already in it).
  TRetryEnd RetryLoopWithMessage(const std::function<bool(DWORD& error)>& attempt,
                                 const std::function<bool()>& goalMet,
                                 const std::function<std::wstring(DWORD error)>& message);

  // ---- registry actions (RegistryActions.cpp) ----
  // A six-field "Write Registry" record performed as a nested action.
  bool WriteRegistryText(HKEY root, const std::wstring& key, bool noLog, const std::wstring& valueName,
                         const std::wstring& data);
  bool WriteRegistryNumber(HKEY root, const std::wstring& key, bool noLog, const std::wstring& valueName,
                           int64_t number);

  // The actions, one per record kind (the frame calls them with Fields filled).
  bool CreateFolderAction();          // FileActions.cpp
  bool DeleteFilesAction();
  bool CopyMoveLocalFilesAction();
  bool InstallFilesAction();
  bool InstallAssemblyAction();
  bool CreateShortcutAction();
  bool WriteRegistryAction();         // RegistryActions.cpp
  bool CreateFileTypeAction();
  bool SetEnvironmentAction();        // ConfigurationActions.cpp
  bool EditIniFileAction();
  bool CreateOdbcDsnAction();
  bool InstallOdbcDriverAction();
  bool InstallServiceAction();        // ServiceActions.cpp
  bool ControlServiceAction();

 protected:
  void Execute() override;
};

// The progress routine of CopyFileExW and MoveFileWithProgressW; Data is the thread.
// CopyProgressStepForTest, when set, runs first inside its guard (tests make the body raise).
extern std::function<void()> CopyProgressStepForTest;
DWORD CALLBACK CopyProgressRoutine(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred,
                                   LARGE_INTEGER streamSize, LARGE_INTEGER streamBytesTransferred, DWORD streamNumber,
                                   DWORD callbackReason, HANDLE sourceFile, HANDLE destinationFile, LPVOID data);

// What RunNativeEngine creates to run a statement or a mode; tests put a thread of their own
// in place. Null: a TNativeThread.
extern std::function<std::unique_ptr<TNativeThread>()> NativeThreadFactory;

// The setup-log line of an action's own detail: "        < " + text + " >".
void WriteNativeDetailLine(const std::wstring& text);

}  // namespace zov
