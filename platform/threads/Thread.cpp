/*
 * Runs worker bodies on system threads and lets them hand calls to the main thread through one
 * queue for the whole process. A worker queues a shared record, signals the queue's event, posts
 * wake messages and blocks on the record's own event. The main thread takes the records in
 * CheckSynchronize, runs them and signals back, with an exception carried in the record. It must
 * therefore wait for workers through ServeWait or WaitFor: a plain wait would leave a worker stuck
 * in Synchronize.
 */
#include "platform/threads/Thread.h"

#include <process.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <vector>

#include "platform/classes/Callbacks.h"
#include "platform/classes/SysUtils.h"

namespace zov {

namespace {

std::atomic<DWORD> mainThreadId{GetCurrentThreadId()};
std::atomic<HWND> applicationWindow{nullptr};
std::atomic<MessageFilter> messageFilter{nullptr};

// One call handed to the main thread. Shared between the queue, the main thread running it
// and the waiting worker, so that a worker killed while it waits leaves nothing dangling.
struct TSyncCall {
  std::function<void()> method;
  // Only compared, never followed: Kill finds the calls of its worker by it.
  const TThread* owner = nullptr;
  UniqueHandle done;
  std::exception_ptr error;
};

struct TSyncQueue {
  CriticalSection lock;
  std::deque<std::shared_ptr<TSyncCall>> calls;
  // Auto-reset, so one signal may stand for several calls; CheckSynchronize therefore takes the
  // whole queue each time.
  UniqueHandle event{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

TSyncQueue& SyncQueue() {
  static TSyncQueue queue;
  return queue;
}

}  // namespace

void SetMainThread() { mainThreadId = GetCurrentThreadId(); }
bool IsMainThread() { return GetCurrentThreadId() == mainThreadId; }
DWORD MainThreadId() { return mainThreadId; }

void SetApplicationWindow(HWND window) { applicationWindow = window; }
HWND ApplicationWindow() { return applicationWindow; }

void PostWakeMessages(HWND window) {
  const HWND app = applicationWindow;
  if (app)
    PostMessageW(app, WM_NULL, 0, 0);
  else
    PostThreadMessageW(mainThreadId, WM_NULL, 0, 0);
  if (window && window != app) PostMessageW(window, WM_NULL, 0, 0);
}

HANDLE SynchronizeEvent() { return SyncQueue().event.get(); }

bool CheckSynchronize() {
  if (!IsMainThread()) return false;
  TSyncQueue& queue = SyncQueue();
  std::vector<std::shared_ptr<TSyncCall>> calls;
  {
    // The calls are taken out under the lock but run without it, so that workers can queue more
    // meanwhile and a method may itself serve the queue.
    CriticalSectionLock hold(queue.lock);
    calls.assign(queue.calls.begin(), queue.calls.end());
    queue.calls.clear();
  }
  for (const auto& call : calls) {
    try {
      call->method();
    } catch (...) {
      // Kept for the worker. Let through here, it would end the loop and leave the workers of the
      // remaining calls waiting.
      call->error = std::current_exception();
    }
    SetEvent(call->done.get());
  }
  return !calls.empty();
}

bool ServeWait(HANDLE handle, bool anyInput, DWORD timeoutMs) {
  if (!IsMainThread()) return handle && WaitForSingleObject(handle, timeoutMs) == WAIT_OBJECT_0;
  HANDLE handles[2];
  DWORD count = 0;
  if (handle) handles[count++] = handle;
  handles[count++] = SynchronizeEvent();
  // The result is not used, as each source is looked at again below. The flag makes input that was
  // already seen but not removed end the wait too.
  MsgWaitForMultipleObjectsEx(count, handles, timeoutMs, anyInput ? QS_ALLINPUT : QS_SENDMESSAGE,
                              MWMO_INPUTAVAILABLE);
  // A peek for sent messages only delivers them; posted messages stay queued.
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  MessageCallbackErrors().RaiseKept();
  CheckSynchronize();
  // The handle must stay signalled, as a thread or a manual-reset event does; the wait above would
  // use up an auto-reset one.
  return handle && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

bool HandleOneMessage(bool* quit) {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) {
    PostQuitMessage(static_cast<int>(msg.wParam));
    if (quit) *quit = true;
    // False ends a loop that runs while messages are handled; otherwise it would take the same
    // WM_QUIT again and again.
    return false;
  }
  // Read once, so that the pointer tested is the one called even if the filter is changed in
  // between.
  if (const MessageFilter filter = messageFilter; filter && filter(msg)) return true;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  MessageCallbackErrors().RaiseKept();
  return true;
}

void SetMessageFilter(MessageFilter filter) { messageFilter = filter; }

TThread::TThread() = default;

TThread::~TThread() {
  if (handle_ && WaitForSingleObject(handle_.get(), 0) != WAIT_OBJECT_0) {
    Terminate();
    WaitFor();
  }
}

void TThread::Start() {
  if (handle_) return;
  unsigned id = 0;
  // Suspended until the handle and the id are stored, so that Execute can already read both.
  const uintptr_t h = _beginthreadex(nullptr, 0, &TThread::ThreadProc, this, CREATE_SUSPENDED, &id);
  if (h == 0) throw EOSError(L"Thread creation error: " + SysErrorMessage(GetLastError()), GetLastError());
  handle_.reset(reinterpret_cast<HANDLE>(h));
  threadId_ = id;
  ResumeThread(handle_.get());
}

unsigned __stdcall TThread::ThreadProc(void* self) noexcept {
  static_cast<TThread*>(self)->Run();
  return 0;
}

void TThread::Run() noexcept {
  // Kept as it was raised: nothing that could raise again (a text to build) runs here.
  if (std::exception_ptr error = CatchAll([this] { Execute(); })) {
    CriticalSectionLock hold(errorLock_);
    fatalError_ = std::move(error);
  }
  // The owner may let go of the object once the flag is set: nothing of it is read after.
  const HWND waitWindow = waitWindow_;
  finished_ = true;
  PostWakeMessages(waitWindow);
}

std::wstring TThread::FatalError() const {
  std::exception_ptr error;
  {
    CriticalSectionLock hold(errorLock_);
    // Only the pointer is copied under the lock; the text is built after it is let go.
    error = fatalError_;
  }
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return ExceptionText(e);
  } catch (...) {
  }
  return L"Unknown exception in a worker thread";
}

void TThread::WakeWaiters() const { PostWakeMessages(waitWindow_); }

void TThread::Synchronize(const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  auto call = std::make_shared<TSyncCall>();
  // A copy, so that the record does not depend on the stack of a worker that may be killed.
  call->method = method;
  call->owner = this;
  call->done.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!call->done) throw EOSError(L"Synchronize: " + SysErrorMessage(GetLastError()), GetLastError());
  TSyncQueue& queue = SyncQueue();
  {
    CriticalSectionLock hold(queue.lock);
    queue.calls.push_back(call);
  }
  // The event wakes ServeWait; the messages wake a loop that waits for messages alone.
  SetEvent(queue.event.get());
  WakeWaiters();
  WaitForSingleObject(call->done.get(), INFINITE);
  if (call->error) std::rethrow_exception(call->error);
}

DWORD TThread::WaitFor() {
  if (!handle_) return 0;
  // False only means that something else was served, so the wait goes on.
  while (!ServeWait(handle_.get(), false, INFINITE)) {
  }
  DWORD code = 0;
  GetExitCodeThread(handle_.get(), &code);
  return code;
}

bool TThread::Kill() {
  if (!handle_) {
    finished_ = true;
    return true;
  }
  bool killed = true;
  {
    TSyncQueue& queue = SyncQueue();
    // Held across the termination: a worker ended while inside this lock would leave it locked for
    // good.
    CriticalSectionLock hold(queue.lock);
    // A dropped call cannot run later with references to the stack of the ended worker.
    queue.calls.erase(std::remove_if(queue.calls.begin(), queue.calls.end(),
                                     [this](const std::shared_ptr<TSyncCall>& c) { return c->owner == this; }),
                      queue.calls.end());
    if (WaitForSingleObject(handle_.get(), 0) != WAIT_OBJECT_0) {
      killed = TerminateSystemThread(handle_.get());
      // The termination completes asynchronously; the lock stays held until it has.
      if (killed) WaitForSingleObject(handle_.get(), 5000);
    }
  }
  finished_ = true;
  return killed;
}

bool TThread::TerminateSystemThread(HANDLE thread) { return TerminateThread(thread, 0) != FALSE; }

}  // namespace zov
