/*
 * Runs real worker threads and checks what TThread and the message helpers around it do, with the
 * test's own thread in the part of the main thread. Bodies are lambdas given to TFunctionThread
 * that use the test's locals by reference, so such a local is declared before the thread object
 * and outlives it. What a worker writes to a plain local is read after WaitFor. The tests share
 * one message queue and one application window, so those that depend on them drain the queue first
 * and set the window back to null.
 */
#include "platform/threads/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "platform/classes/SysUtils.h"
#include "platform/threads/tests/ConditionWaitFixture.h"

using namespace zov;

namespace {

// Hands the thread object to its own body, so that a lambda can call Synchronize or poll
// Terminated.
class TFunctionThread : public TThread {
 public:
  explicit TFunctionThread(std::function<void(TFunctionThread&)> body) : body_(std::move(body)) {}
  // The wait has to happen here, while body_ and the Execute override still exist; in the base
  // destructor both would be gone. A thread never started has nothing to wait for.
  ~TFunctionThread() override {
    if (Started()) WaitFor();
  }
  using TThread::Terminated;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(TFunctionThread&)> body_;
};

// A message-only window of the main thread that counts what it receives.
struct TCountingWindow {
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // DefWindowProcW answers 0 to a WM_USER message, so 42 shows that this procedure handled it.
    if (m == WM_USER + 1) return 42;
    return DefWindowProcW(w, m, wp, lp);
  }
  TCountingWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZovThreadTestWindow";
    // For a second window the class exists already and registration fails; creation then uses the
    // class registered first.
    RegisterClassW(&wc);
    window.reset(CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr));
  }
  UniqueWindow window;
};

void DrainQueue() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// Takes a message posted to the calling thread itself (to none of its windows) once it is there.
bool WaitForThreadMessage(UINT message) {
  MSG msg;
  return testfixtures::WaitUntil(
      [&] { return PeekMessageW(&msg, reinterpret_cast<HWND>(-1), message, message, PM_REMOVE) != FALSE; });
}

}  // namespace

TEST(Thread, RunsTheBodyAndSetsTheDoneFlag) {
  std::atomic<bool> ran{false};
  TFunctionThread t([&](TFunctionThread&) { ran = true; });
  EXPECT_FALSE(t.Finished());
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(t.Finished());
  EXPECT_TRUE(t.FatalError().empty());
}

TEST(Thread, TerminateIsACooperativeRequest) {
  UniqueHandle polling(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  TFunctionThread t([&](TFunctionThread& self) {
    SetEvent(polling.get());
    while (!self.Terminated()) Sleep(1);
  });
  t.Start();
  // Once the event is set the body is known to be running, so the Finished check below looks at a
  // live worker.
  EXPECT_EQ(WaitForSingleObject(polling.get(), testfixtures::kPatienceMs), WAIT_OBJECT_0);
  EXPECT_FALSE(t.Finished());
  t.Terminate();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
}

TEST(Thread, AnExceptionOfTheBodyIsKeptAndEndsTheThread) {
  TFunctionThread t([](TFunctionThread&) { throw Exception(L"disk gone"); });
  t.Start();
  // WaitFor returns normally here: the exception stays with the thread object and is read through
  // FatalError.
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(t.FatalError(), L"disk gone");
}

TEST(Thread, SynchronizeRunsOnTheMainThreadWhileItWaits) {
  DWORD ranOn = 0;
  int calls = 0;
  TFunctionThread t([&](TFunctionThread& self) {
    // Three calls in a row show that the wait goes on serving after the first one.
    for (int i = 0; i < 3; ++i)
      self.Synchronize([&] {
        ranOn = GetCurrentThreadId();
        ++calls;
      });
  });
  t.Start();
  t.WaitFor();
  EXPECT_EQ(ranOn, GetCurrentThreadId());
  EXPECT_EQ(calls, 3);
}

TEST(Thread, AnExceptionOfASynchronisedCallReachesTheWorker) {
  std::wstring seen;
  TFunctionThread t([&](TFunctionThread& self) {
    try {
      // The throw happens on the main thread inside WaitFor, yet the catch is on the worker,
      // around its blocked Synchronize.
      self.Synchronize([] { throw Exception(L"from the main thread"); });
    } catch (const Exception& e) {
      seen = e.Message();
    }
  });
  t.Start();
  t.WaitFor();
  EXPECT_EQ(seen, L"from the main thread");
}

TEST(Thread, SynchronizeOnTheMainThreadRunsAtOnce) {
  TFunctionThread t([](TFunctionThread&) {});
  bool ran = false;
  t.Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Thread, TheWaitServesMessagesSentByTheWorker) {
  TCountingWindow w;
  ASSERT_TRUE(w.window);
  LRESULT answer = 0;
  // SendMessageW blocks the worker until the window's thread answers. A WaitFor that did not serve
  // sent messages would deadlock here, each thread waiting for the other.
  TFunctionThread t([&](TFunctionThread&) { answer = SendMessageW(w.window.get(), WM_USER + 1, 0, 0); });
  t.Start();
  t.WaitFor();
  EXPECT_EQ(answer, 42);
}

TEST(Thread, AnEndingWorkerPostsWakeMessagesToTheApplicationAndWaitWindows) {
  TCountingWindow app, waiting;
  // WM_NULL is 0, and a filter from 0 to 0 lets every message through, so an older message would
  // satisfy the peeks below.
  DrainQueue();
  SetApplicationWindow(app.window.get());
  TFunctionThread t([](TFunctionThread&) {});
  t.SetWaitWindow(waiting.window.get());
  t.Start();
  t.WaitFor();
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, app.window.get(), WM_NULL, WM_NULL, PM_REMOVE));
  EXPECT_TRUE(PeekMessageW(&msg, waiting.window.get(), WM_NULL, WM_NULL, PM_REMOVE));
  // The setting outlives this test, while the window is destroyed at its end.
  SetApplicationWindow(nullptr);
}

TEST(Thread, WithoutAnApplicationWindowTheMainThreadGetsTheWakeMessage) {
  DrainQueue();
  TFunctionThread t([](TFunctionThread&) {});
  t.Start();
  t.WaitFor();
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), WM_NULL, WM_NULL, PM_REMOVE));
  // The range 0 to 0 filters nothing, so the message's number is checked by itself.
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_NULL));
}

TEST(Thread, ServeWaitLeavesPostedMessagesQueued) {
  DrainQueue();
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 7, 0, 0);
  EXPECT_FALSE(ServeWait(nullptr, false, 0));
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), WM_USER + 7, WM_USER + 7, PM_REMOVE));
}

TEST(Thread, KillEndsAHungWorkerAndDropsItsPendingCalls) {
  bool ranLate = false;
  // Without an application window the wake message goes to this thread's queue, where the wait
  // below looks for it.
  SetApplicationWindow(nullptr);
  DrainQueue();
  TFunctionThread t([&](TFunctionThread& self) {
    self.Synchronize([&] { ranLate = true; });  // the main thread does not serve it in time
    for (;;) Sleep(1000);
  });
  t.Start();
  // The worker posts its wake message once its call is queued, and then only waits: killed
  // earlier, it could die holding a lock of the heap.
  EXPECT_TRUE(WaitForThreadMessage(WM_NULL));
  EXPECT_TRUE(t.Kill());
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(WaitForSingleObject(t.Handle(), 0), WAIT_OBJECT_0);
  // False means that nothing was left to run: Kill took the queued call out along with its worker.
  EXPECT_FALSE(CheckSynchronize());
  EXPECT_FALSE(ranLate);
}

TEST(Thread, ARefusedKillStillMarksTheWorkerFinished) {
  // The system refuses this worker's termination; the loop waiting for it must end all the same.
  class TRefusedThread : public TFunctionThread {
   public:
    using TFunctionThread::TFunctionThread;

   protected:
    bool TerminateSystemThread(HANDLE) override {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
  };
  UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(release);
  TRefusedThread t([&](TFunctionThread&) { WaitForSingleObject(release.get(), INFINITE); });
  t.Start();
  EXPECT_FALSE(t.Kill());
  // Kill has to keep the error that the refused termination set.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(t.Finished());
  EXPECT_NE(WaitForSingleObject(t.Handle(), 0), WAIT_OBJECT_0);  // still running
  // Lets the worker out of its endless wait; Finished is already true although the thread still
  // runs.
  SetEvent(release.get());
}

TEST(Thread, HandleOneMessageHandsBackAQuit) {
  // WM_QUIT is delivered only when no posted message is left, so an older one would be handled in
  // its place.
  DrainQueue();
  PostQuitMessage(3);
  bool quit = false;
  EXPECT_FALSE(HandleOneMessage(&quit));
  EXPECT_TRUE(quit);
  DrainQueue();
}
