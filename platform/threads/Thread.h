// Worker threads of the engine: a thread class with a virtual body, a cooperative stop
// request, a done flag, calls that a worker hands to the main thread (Synchronize) and the
// waits of the main thread that keep serving those calls and sent messages.
#pragma once

#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>
#include <string>

#include "platform/win/WinHandles.h"

namespace zov {

class TThread {
 public:
  TThread();
  // A thread that still runs is asked to stop and waited for (serving synchronised calls).
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Creates the system thread and runs Execute in it. Raises EOSError when no thread can be
  // created; a second call does nothing.
  void Start();
  bool Started() const { return static_cast<bool>(handle_); }

  // Asks Execute to stop; Execute polls Terminated.
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }

  // Set when Execute has returned (or raised), or by MarkFinished; waiting loops end on it.
  bool Finished() const { return finished_; }
  void MarkFinished() { finished_ = true; }

  // The window that waits for this worker; it gets WM_NULL when the worker ends, beside the
  // application window.
  void SetWaitWindow(HWND window) { waitWindow_ = window; }
  HWND WaitWindow() const { return waitWindow_; }

  HANDLE Handle() const { return handle_.get(); }
  DWORD ThreadId() const { return threadId_; }
  // The text of an exception that Execute let through; empty when none did.
  std::wstring FatalError() const;

  // Runs Method on the main thread and returns once it has run there; an exception it
  // raises is raised again here. On the main thread Method runs at once.
  void Synchronize(const std::function<void()>& method);

  // Waits until the thread has ended, serving sent messages and synchronised calls meanwhile.
  // Returns the thread's exit code (0 for a thread that never started).
  DWORD WaitFor();

  // Ends the thread at once through the system (exit code 0), without letting it clean up,
  // and marks it finished. Its pending synchronised calls are dropped first. The caller
  // holds every lock the worker may take (see the engine's watchdogs). False when the
  // system refused; a thread that already ended counts as killed. Marked finished even when
  // refused, so that the loop waiting for it ends.
  bool Kill();

  // Posts WM_NULL to the application window and to this worker's wait window.
  void WakeWaiters() const;

 protected:
  // The worker's body. Poll Terminated to stop early.
  virtual void Execute() = 0;
  // The system's termination of the running thread; false (with the last error) when refused.
  virtual bool TerminateSystemThread(HANDLE thread);

 private:
  static unsigned __stdcall ThreadProc(void* self) noexcept;
  void Run() noexcept;

  UniqueHandle handle_;
  DWORD threadId_ = 0;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<HWND> waitWindow_{nullptr};
  mutable CriticalSection errorLock_;
  std::exception_ptr fatalError_;
};

// The main thread is the thread that loaded the program (static initialisation), unless
// SetMainThread names the calling thread instead.
void SetMainThread();
bool IsMainThread();
DWORD MainThreadId();

// The application window (the dialog engine's main window); null until one is set. Workers
// wake the waiting loop through it; without one they post WM_NULL to the main thread.
void SetApplicationWindow(HWND window);
HWND ApplicationWindow();
// WM_NULL to the application window (or the main thread) and to Window when not null; posted,
// never sent, so a worker never blocks on the main thread.
void PostWakeMessages(HWND window);

// Signalled whenever a synchronised call is queued.
HANDLE SynchronizeEvent();
// Runs the queued synchronised calls; main thread only. True when any ran.
bool CheckSynchronize();

// One wait of the main thread: until Handle (when not null) is signalled, a synchronised call
// is queued, a sent message arrives, or, with AnyInput, any message arrives; at most
// TimeoutMs. Sent messages and queued calls are served before it returns; posted messages
// stay in the queue. True when Handle was signalled.
bool ServeWait(HANDLE handle, bool anyInput, DWORD timeoutMs);

// Handles one posted message of the calling thread's queue when there is one. A WM_QUIT is
// put back for the loop that owns it and sets *Quit. True when a message was handled.
bool HandleOneMessage(bool* quit = nullptr);

// Sees every posted message that HandleOneMessage takes (WM_QUIT aside) before it is
// translated and dispatched, so that every waiting loop routes keys alike (the application's
// keyboard routing); true when the filter handled the message. Null removes it.
using MessageFilter = bool (*)(MSG& msg);
void SetMessageFilter(MessageFilter filter);

}  // namespace zov
