// The wait of a statement for its worker thread: the wait step, the watchdogs that end a
// worker which stopped reporting after a cancellation, and the pattern every statement that
// runs a worker follows (start, wait, cancellation, "Setup cancelled", ABORTONERROR).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/threads/Thread.h"

namespace zov {

// Set while a statement waits for a worker; the dialog's progress timer refreshes only then.
extern std::atomic<bool> StatementWaiting;
// Start-up: no statement waits.
inline void ResetWorkerWait() { StatementWaiting = false; }
// Sets StatementWaiting for its life and clears it however the wait ends.
class TStatementWaitScope {
 public:
  TStatementWaitScope() { StatementWaiting = true; }
  ~TStatementWaitScope() { StatementWaiting = false; }
  TStatementWaitScope(const TStatementWaitScope&) = delete;
  TStatementWaitScope& operator=(const TStatementWaitScope&) = delete;
};

// How long one interactive step waits for a message at most; a worker's end wakes it sooner.
inline constexpr DWORD WaitStepTimeoutMs = 100;

// One step of a wait. Interactive: handles one message of the queue, waiting for one (or for
// the thread's end, or a synchronised call) when the queue is empty. Silent: with a thread,
// waits until it has ended or is marked finished; without one, returns at once. Both serve
// sent messages and synchronised calls while they wait.
void WaitForWorker(TThread* thread);

// The service form's watchdog timers, one per worker kind.
enum class TWatchdogTimer {
  thzTimer,    // media copy
  thyTimer,    // media download
  thxTimer,    // media extraction
  traxTimer,   // run-as
  tdemTimer,   // archive extract and test
  traTimer,    // program run
  tfafTimer,   // file search
  plugTimer,   // plug-in call
  spoolTimer,  // native engine
  tcemTimer,   // archive compress
  teemTimer,   // archive delete
};
const wchar_t* WatchdogTimerName(TWatchdogTimer timer);
// The program-run timers end their worker at their first tick; the others compare heartbeats.
bool IsFirstTickWatchdog(TWatchdogTimer timer);

// Where the watchdog timers live. The built-in service runs them as timers of a hidden window
// of the main thread; the service form may put its own in place.
class IWatchdogService {
 public:
  virtual ~IWatchdogService() = default;
  // Enables Timer for Thread; enabling an enabled timer leaves its countdown alone.
  virtual void Arm(TWatchdogTimer timer, TThread& thread) = 0;
  virtual void Disarm(TWatchdogTimer timer) = 0;
};
// nullptr puts the built-in service back; the service must outlive its use.
void SetWatchdogService(IWatchdogService* service);
IWatchdogService& WatchdogService();
// Interval of the built-in timers, 5000 ms.
extern std::atomic<UINT> WatchdogIntervalMs;

// What a tick of Timer does with its worker: a comparing tick that finds a new heartbeat
// ("ZOVA_LastDelegateTick" differs from "ZOVA_LastActiveTick") copies it and answers true (the
// timer is enabled again); otherwise the worker is killed and marked finished (false).
bool WatchdogTick(TWatchdogTimer timer, TThread& thread);
// Ends the worker at once while holding the variable store's, the setup log's and the
// synchronised-call queue's locks, so that none of them is left locked by a dead thread: a
// worker inside one of them is ended only once it has left it (the main thread waits for
// that). The kill's log line is written on the main thread by WaitForWorkerThread once its
// wait is over. False when the system refused.
bool KillWorkerThread(TThread& thread, TWatchdogTimer timer);

// One kind of worker wait: its watchdog, whether it runs a program (no progress of its own,
// exit code -314 after a cancel) and the source tag of "ABORTEDONERROR" after a cancel.
struct TWorkerWaitKind {
  TWatchdogTimer Watchdog;
  bool ProgramRun;
  std::wstring_view CancelTag;
};
inline constexpr TWorkerWaitKind RunProgramAsWait{TWatchdogTimer::traxTimer, true, L"Cancel at Run-As Time"};
inline constexpr TWorkerWaitKind RunProgramWait{TWatchdogTimer::traTimer, true, L"Cancel at Run-Program Time"};
inline constexpr TWorkerWaitKind LightModeSetupWait{TWatchdogTimer::traTimer, true, L"Cancel at Light-Mode Time"};
inline constexpr TWorkerWaitKind Extract7ZipWait{TWatchdogTimer::tdemTimer, false, L"Cancel at Extract-7Zip Time"};
inline constexpr TWorkerWaitKind Compress7ZipWait{TWatchdogTimer::tcemTimer, false, L"Cancel at Compress-7Zip Time"};
inline constexpr TWorkerWaitKind Delete7ZipWait{TWatchdogTimer::teemTimer, false, L"Cancel at Delete-7Zip Time"};
inline constexpr TWorkerWaitKind FindFilesWait{TWatchdogTimer::tfafTimer, false, L"Cancel at Find-Files Time"};
inline constexpr TWorkerWaitKind PluginWait{TWatchdogTimer::plugTimer, false, L"Cancel at Plug-In Time"};

// The exit code of a program-run worker whose wait saw a cancellation.
inline constexpr int32_t ProgramRunCancelledCode = -314;

enum class TWaitEnd {
  Completed,  // no cancellation
  Cancelled,  // cancelled; "ABORTEDONERROR" is "TRUE" now
  RunEnded,   // cancelled with "ABORTONERROR": the run ends (the statement stores nothing more)
};

// The whole pattern for a worker whose arguments are set and which is not started yet:
// StatementWaiting, start, wait loop with cancellation and watchdog, the cancellation's end.
// ProgramExitCode is the program-run worker's result, set to -314 while cancelled.
TWaitEnd RunWorkerWait(TThread& thread, const TWorkerWaitKind& kind, std::atomic<int32_t>* programExitCode = nullptr);
// Start, wait loop and disarming only, for waits that end a cancellation their own way.
// True when the loop saw a cancellation.
bool WaitForWorkerThread(TThread& thread, TWatchdogTimer watchdog, bool programRun,
                         std::atomic<int32_t>* programExitCode = nullptr);
// The end of a cancelled wait: "Setup cancelled" (unless silent or "ABORTEDONERROR"), then
// either the native rollback and the end of the run ("ABORTONERROR") or "ABORTEDONERROR".
TWaitEnd EndCancelledWait(std::wstring_view cancelTag);

// The native engine's rollback, bound by the native engine; the default does nothing.
void SetNativeRollback(std::function<void()> rollback);

}  // namespace zov
