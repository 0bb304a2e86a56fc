// Callbacks that raise: the exception stays inside the callback (no std::terminate, no
// unwinding through user32) and reaches the caller's side again.
#include "platform/classes/Callbacks.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/classes/SysUtils.h"
#include "platform/threads/Thread.h"

namespace zov {
namespace {

constexpr UINT kRaise = WM_APP + 1;

LRESULT CALLBACK RaisingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  if (message != kRaise) return DefWindowProcW(window, message, wParam, lParam);
  return GuardCallback(MessageCallbackErrors(), LRESULT{-1}, [&]() -> LRESULT {
    if (wParam == 1) throw EInOutError(L"window procedure failed", ERROR_WRITE_FAULT);
    throw 42;  // not even a std::exception
  });
}

class RaisingWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    MessageCallbackErrors().Take();
    WNDCLASSW wc{};
    wc.lpfnWndProc = RaisingWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZovRaisingWindow";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override { DestroyWindow(window_); }
  HWND window_ = nullptr;
};

// Sent straight to the procedure: the call returns the failure answer, and the exception is
// kept, type and text, until the caller raises it.
TEST_F(RaisingWindow, SentMessageKeepsTheException) {
  EXPECT_EQ(SendMessageW(window_, kRaise, 1, 0), -1);
  ASSERT_TRUE(MessageCallbackErrors().Pending());
  try {
    MessageCallbackErrors().RaiseKept();
    ADD_FAILURE() << "nothing raised";
  } catch (const EInOutError& e) {
    EXPECT_EQ(ExceptionText(e), L"window procedure failed");
  }
  EXPECT_FALSE(MessageCallbackErrors().Pending());
  // The first of several is the one kept.
  SendMessageW(window_, kRaise, 1, 0);
  SendMessageW(window_, kRaise, 2, 0);
  EXPECT_THROW(MessageCallbackErrors().RaiseKept(), EInOutError);
}

// Through the message pump: the dispatch that ran the raising procedure raises it again on
// the pump's side, where the run-time error report takes it.
TEST_F(RaisingWindow, MessagePumpRaisesItAgain) {
  ASSERT_TRUE(PostMessageW(window_, kRaise, 2, 0));
  bool raised = false;
  try {
    while (HandleOneMessage()) {
    }
  } catch (int value) {
    raised = value == 42;
  }
  EXPECT_TRUE(raised);
  EXPECT_FALSE(MessageCallbackErrors().Pending());
}

class RaisingWorker : public TThread {
 protected:
  void Execute() override {
    if (standard) throw std::runtime_error("worker failed");
    throw 7;
  }

 public:
  bool standard = true;
};

// A thread procedure's exception ends the thread, not the process; the owner reads it.
TEST(RaisingThread, ExceptionIsTheWorkersFatalError) {
  for (bool standard : {true, false}) {
    RaisingWorker worker;
    worker.standard = standard;
    worker.Start();
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
    EXPECT_EQ(worker.FatalError(), standard ? L"worker failed" : L"Unknown exception in a worker thread");
  }
}

}  // namespace
}  // namespace zov
