#include "engine/core/WorkerWait.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/SetupLog.h"
#include "engine/core/TaskbarProgress.h"
#include "engine/core/VariableStore.h"
#include "engine/system/WindowsHelpers.h"
#include "engine/system/Wow64.h"
#include "platform/classes/Callbacks.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/WinHandles.h"

namespace zov {

std::atomic<bool> StatementWaiting{false};
std::atomic<UINT> WatchdogIntervalMs{5000};

namespace {

constexpr int kSetupCancelledMessage = 116;

// The built-in watchdogs: timers of a message-only window of the main thread, so that they
// tick inside the interactive wait's message handling, as the service form's timers do.
class TWindowWatchdogs : public IWatchdogService {
 public:
  void Arm(TWatchdogTimer timer, TThread& thread) override {
    if (!EnsureWindow()) return;
    if (armed_.count(timer)) return;
    armed_[timer] = &thread;
    SetTimer(window_.get(), TimerId(timer), WatchdogIntervalMs, nullptr);
  }

  void Disarm(TWatchdogTimer timer) override {
    if (window_) KillTimer(window_.get(), TimerId(timer));
    armed_.erase(timer);
  }

 private:
  static UINT_PTR TimerId(TWatchdogTimer timer) { return static_cast<UINT_PTR>(timer) + 1; }

  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    if (message == WM_TIMER) {
      return GuardCallback(MessageCallbackErrors(), LRESULT{0}, [&] {
        auto* self = reinterpret_cast<TWindowWatchdogs*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) self->Tick(static_cast<TWatchdogTimer>(wParam - 1));
        return LRESULT{0};
      });
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  void Tick(TWatchdogTimer timer) {
    KillTimer(window_.get(), TimerId(timer));
    const auto it = armed_.find(timer);
    if (it == armed_.end()) return;
    TThread* thread = it->second;
    if (WatchdogTick(timer, *thread))
      SetTimer(window_.get(), TimerId(timer), WatchdogIntervalMs, nullptr);
    else
      armed_.erase(timer);
  }

  bool EnsureWindow() {
    if (window_) return true;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = instance;
    wc.lpszClassName = L"ZovWatchdogWindow";
    RegisterClassW(&wc);
    window_.reset(CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr));
    if (!window_) return false;
    SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
  }

  UniqueWindow window_;
  std::map<TWatchdogTimer, TThread*> armed_;
};

TWindowWatchdogs& BuiltInWatchdogs() {
  static TWindowWatchdogs watchdogs;
  return watchdogs;
}

IWatchdogService* watchdogService = nullptr;

std::function<void()>& NativeRollback() {
  static std::function<void()> rollback;
  return rollback;
}

bool Cancelled() { return TextToBool(GetVariable(L"ZOVA_IsCancelled")); }

// The kills of the watchdogs, logged by the waiting thread once its wait is over, after the
// kill and outside the locks the kill holds.
struct TKillLines {
  CriticalSection lock;
  std::vector<std::wstring> lines;
};

TKillLines& KillLines() {
  static TKillLines kills;
  return kills;
}

void LogWatchdogKills() {
  std::vector<std::wstring> lines;
  {
    CriticalSectionLock guard(KillLines().lock);
    lines.swap(KillLines().lines);
  }
  for (const std::wstring& line : lines) WriteSetupLogLine(line);
}

}  // namespace

void WaitForWorker(TThread* thread) {
  if (!SilentRun) {
    bool quit = false;
    if (HandleOneMessage(&quit)) {
      CheckSynchronize();
      return;
    }
    // After a quit only sent messages wake the wait, so that the kept quit does not spin it.
    ServeWait(thread ? thread->Handle() : nullptr, !quit, WaitStepTimeoutMs);
    if (!quit) HandleOneMessage();
    return;
  }
  if (!thread) return;
  while (!thread->Finished() && !ServeWait(thread->Handle(), false, WaitStepTimeoutMs)) {
  }
}

const wchar_t* WatchdogTimerName(TWatchdogTimer timer) {
  switch (timer) {
    case TWatchdogTimer::thzTimer: return L"thzTimer";
    case TWatchdogTimer::thyTimer: return L"thyTimer";
    case TWatchdogTimer::thxTimer: return L"thxTimer";
    case TWatchdogTimer::traxTimer: return L"traxTimer";
    case TWatchdogTimer::tdemTimer: return L"tdemTimer";
    case TWatchdogTimer::traTimer: return L"traTimer";
    case TWatchdogTimer::tfafTimer: return L"tfafTimer";
    case TWatchdogTimer::plugTimer: return L"plugTimer";
    case TWatchdogTimer::spoolTimer: return L"spoolTimer";
    case TWatchdogTimer::tcemTimer: return L"tcemTimer";
    case TWatchdogTimer::teemTimer: return L"teemTimer";
  }
  return L"";
}

bool IsFirstTickWatchdog(TWatchdogTimer timer) {
  return timer == TWatchdogTimer::traTimer || timer == TWatchdogTimer::traxTimer;
}

void SetWatchdogService(IWatchdogService* service) { watchdogService = service; }

IWatchdogService& WatchdogService() { return watchdogService ? *watchdogService : BuiltInWatchdogs(); }

bool WatchdogTick(TWatchdogTimer timer, TThread& thread) {
  if (!IsFirstTickWatchdog(timer)) {
    TVariableManager& store = VariableStore();
    VariableStoreLock hold(store);
    const std::wstring delegateTick = store.GetItem(L"ZOVA_LastDelegateTick");
    if (store.GetItem(L"ZOVA_LastActiveTick") != delegateTick) {
      store.SetItem(L"ZOVA_LastActiveTick", delegateTick);
      return true;
    }
  }
  KillWorkerThread(thread, timer);
  return false;
}

bool KillWorkerThread(TThread& thread, TWatchdogTimer timer) {
  const bool running = thread.Started() && WaitForSingleObject(thread.Handle(), 0) != WAIT_OBJECT_0;
  bool killed = false;
  {
    // A worker inside the variable store, the setup log or the queue of synchronised calls
    // keeps that lock until it leaves: holding all three (the queue's is Kill's own), the
    // kill never lands in there, and nothing stays locked by a dead thread. Taken in the
    // order a worker nests them: the store, then the log.
    VariableStoreLock hold(VariableStore());
    const TSetupLogLock logHold;
    killed = thread.Kill();
  }
  if (running) {
    const std::wstring line = std::wstring(L"    Watchdog ") + WatchdogTimerName(timer) + L" ended worker thread " +
                              UIntToStr(thread.ThreadId()) +
                              (killed ? L"" : L" (refused: " + SysErrorMessage(GetLastError()) + L")");
    CriticalSectionLock guard(KillLines().lock);
    KillLines().lines.push_back(line);
  }
  return killed;
}

bool WaitForWorkerThread(TThread& thread, TWatchdogTimer watchdog, bool programRun,
                         std::atomic<int32_t>* programExitCode) {
  IWatchdogService& watchdogs = WatchdogService();
  // However the wait ends: a watchdog left armed would tick on a worker that is gone.
  struct TDisarm {
    IWatchdogService& watchdogs;
    TWatchdogTimer timer;
    ~TDisarm() { watchdogs.Disarm(timer); }
  } disarm{watchdogs, watchdog};
  thread.Start();
  bool armed = false;
  bool cancelSeen = false;
  while (!thread.Finished()) {
    if (programRun)
      InterpreterServices().ShowProgress(GetVariable(L"PROGRESSTEXT"), StrToIntDef(GetVariable(L"PROGRESS"), 0), 100, 0);
    WaitForWorker(&thread);
    if (!Cancelled()) continue;
    cancelSeen = true;
    // The heartbeat is copied once, when the watchdog starts: copied on every pass it would
    // always equal the last report and the watchdog would end a worker that still reports.
    if (!programRun && !armed) {
      TVariableManager& store = VariableStore();
      VariableStoreLock hold(store);
      store.SetItem(L"ZOVA_LastActiveTick", store.GetItem(L"ZOVA_LastDelegateTick"));
    }
    thread.Terminate();
    if (programRun && programExitCode) *programExitCode = ProgramRunCancelledCode;
    if (!armed) {
      watchdogs.Arm(watchdog, thread);
      armed = true;
    }
  }
  LogWatchdogKills();
  return cancelSeen;
}

TWaitEnd EndCancelledWait(std::wstring_view cancelTag) {
  if (!SilentRun && !TextToBool(GetVariable(L"ABORTEDONERROR"))) {
    SetTaskbarProgressMode(true, true, false);
    ShowErrorMessage(ModelessDialogHandle.load(), EngineMessage(kSetupCancelledMessage));
    SetTaskbarProgressMode(false, false, false);
  }
  if (TextToBool(GetVariable(L"ABORTONERROR"))) {
    if (TextToBool(GetVariable(L"NATIVE_ENGINE")) && GetVariable(L"NATIVE_ROLLBACK") != L"FALSE" && NativeRollback())
      NativeRollback()();
    RevertWow64Redirection(false);
    InterpreterServices().EndRun();
    return TWaitEnd::RunEnded;
  }
  SetVariableChecked(L"ABORTEDONERROR", L"TRUE", cancelTag);
  return TWaitEnd::Cancelled;
}

TWaitEnd RunWorkerWait(TThread& thread, const TWorkerWaitKind& kind, std::atomic<int32_t>* programExitCode) {
  TStatementWaitScope waiting;
  WaitForWorkerThread(thread, kind.Watchdog, kind.ProgramRun, programExitCode);
  if (!Cancelled()) return TWaitEnd::Completed;
  if (kind.ProgramRun && programExitCode) *programExitCode = ProgramRunCancelledCode;
  return EndCancelledWait(kind.CancelTag);
}

void SetNativeRollback(std::function<void()> rollback) { NativeRollback() = std::move(rollback); }

namespace {

// The interpreter's wait step without a worker.
const bool waitStepBound = [] {
  InterpreterServices().WaitStep = [] { WaitForWorker(nullptr); };
  return true;
}();

}  // namespace

}  // namespace zov
