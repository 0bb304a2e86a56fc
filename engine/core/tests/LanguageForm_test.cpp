/*
 * Shows the real language dialog and checks what a user would get from it. ShowModal occupies the
 * test thread, so a FormDriver starts a second thread that waits for the window, runs the test's
 * steps on it through window messages and closes the form if it stays open. The steps write into
 * locals of the test, which are compared once the driver's scope has ended and its thread is
 * joined. The engine messages are shared by the whole process, so the fixture resets them before a
 * test.
 */
#include "engine/core/LanguageForm.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "engine/core/EngineMessages.h"
#include "platform/forms/Controls.h"
#include "platform/threads/tests/ConditionWaitFixture.h"

namespace zov {
namespace {

// GetFocus would only see the calling thread's own input state, so the driver thread has to ask
// for that of the form's thread. The call fails unless cbSize is filled in first; a failure reads
// as no focus.
HWND FocusOf(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

// Drives a shown form from a second thread as a user would, through messages only.
class FormDriver {
 public:
  // Construct it on the thread that will call ShowModal, and before that call: the thread id and
  // the window handle are taken here, so the worker needs nothing from the form object later.
  FormDriver(TSetLanguage& form, std::function<void(HWND form, HWND combo)> steps)
      : thread_(GetCurrentThreadId()), handle_(form.Handle()), steps_(std::move(steps)) {
    // Started in the body, when the flags and the steps that Run uses are already initialised.
    worker_ = std::thread([this] { Run(); });
  }
  // done_ is set before the join, so a worker still waiting for the form to close stops waiting.
  // After the join the steps can no longer touch the test's locals, which must therefore be
  // declared before the driver.
  ~FormDriver() {
    done_ = true;
    worker_.join();
  }
  DWORD UiThread() const { return thread_; }
  // Set before the forced WM_CLOSE is posted, so it is already true when that message makes
  // ShowModal return.
  bool Timeout() const { return timeout_; }

 private:
  void Run() {
    testfixtures::WaitUntil([&] { return IsWindowVisible(handle_) != FALSE; });
    // A null title matches any text; this takes the first direct child of the class.
    HWND combo = FindWindowExW(handle_, nullptr, L"ComboBox", nullptr);
    steps_(handle_, combo);
    // A form that does not react must not hang the test.
    testfixtures::WaitUntil([&] { return done_ || !IsWindowVisible(handle_); });
    // The wait above also ends when its patience runs out, so the state is looked at again to tell
    // a stuck form from a finished test. The close is posted, not sent, because sending would
    // block the worker on a form that does not answer.
    if (!done_ && IsWindowVisible(handle_)) {
      timeout_ = true;
      PostMessageW(handle_, WM_CLOSE, 0, 0);
    }
  }

  DWORD thread_;
  HWND handle_;
  std::function<void(HWND, HWND)> steps_;
  // Written by the test thread and read by the worker; timeout_ goes the other way.
  std::atomic<bool> done_{false};
  std::atomic<bool> timeout_{false};
  std::thread worker_;
};

class SetLanguageTest : public ::testing::Test {
 protected:
  // The middle entry is preselected, so a kept choice (1) differs from a changed one (2), from the
  // first entry and from no selection (-1).
  void SetUp() override {
    ResetEngineMessages();
    form_.LangCombo.Items = TStringList{L"English", L"German", L"French"};
    form_.LangCombo.ItemIndex = 1;
  }
  TSetLanguage form_;
};

// Posted keys pass through the form's message loop, where Tab, Enter and Esc can be handled as
// dialog keys; a sent message would go straight to the window procedure. The last argument is a
// repeat count of 1, and for the key-up also bits 30 and 31: the key was down and is being
// released.
void PostKey(HWND window, WPARAM key) {
  PostMessageW(window, WM_KEYDOWN, key, 1);
  PostMessageW(window, WM_KEYUP, key, 0xC0000001);
}

TEST_F(SetLanguageTest, SelectAndPressOk) {
  std::wstring caption, label, ok, cancel;
  // CB_GETCURSEL answers -1 for no selection, so -2 shows that the steps never got that far.
  int listed = 0, preselected = -2;
  {
    FormDriver driver(form_, [&](HWND form, HWND combo) {
      caption = WindowText(form);
      label = WindowText(GetDlgItem(form, 100));
      ok = WindowText(GetDlgItem(form, IDOK));
      cancel = WindowText(GetDlgItem(form, IDCANCEL));
      listed = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
      preselected = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
      // CB_SETCURSEL does not notify the parent window, so the index of 2 expected below cannot
      // come from a selection-change notification.
      SendMessageW(combo, CB_SETCURSEL, 2, 0);
      PostMessageW(GetDlgItem(form, IDOK), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(form_.ShowModal(), TSetLanguage::kModalOk);
    EXPECT_FALSE(driver.Timeout());
  }
  EXPECT_EQ(form_.LangCombo.ItemIndex, 2);
  EXPECT_EQ(form_.LangCombo.Text(), L"French");
  EXPECT_EQ(caption, L"Select Setup Language");
  EXPECT_EQ(label, L"Please select the language to use during the installation:");
  // The ampersand marks the access key and is part of the window text.
  EXPECT_EQ(ok, L"&OK");
  EXPECT_EQ(cancel, L"&Cancel");
  EXPECT_EQ(listed, 3);
  EXPECT_EQ(preselected, 1);
  EXPECT_FALSE(IsWindowVisible(form_.Handle()));
}

// One form is shown three times in a row, so this also checks that it can be shown again after a
// cancel. The driver lives for one pass of the loop, and its thread is joined before the next
// show.
TEST_F(SetLanguageTest, CancelButtonEscAndCloseBoxCancel) {
  const std::function<void(HWND, HWND)> ways[] = {
      [](HWND form, HWND) { PostMessageW(GetDlgItem(form, IDCANCEL), BM_CLICK, 0, 0); },
      [](HWND, HWND combo) { PostKey(combo, VK_ESCAPE); },
      [](HWND form, HWND) { PostMessageW(form, WM_CLOSE, 0, 0); },
  };
  int way = 0;
  for (const auto& steps : ways) {
    FormDriver driver(form_, steps);
    EXPECT_EQ(form_.ShowModal(), TSetLanguage::kModalCancel) << "way " << way;
    EXPECT_FALSE(driver.Timeout()) << "way " << way;
    EXPECT_EQ(form_.LangCombo.ItemIndex, 1);
    ++way;
  }
}

TEST_F(SetLanguageTest, EnterIsOkAndTabMovesTheFocus) {
  {
    FormDriver driver(form_, [](HWND, HWND combo) { PostKey(combo, VK_RETURN); });
    EXPECT_EQ(form_.ShowModal(), TSetLanguage::kModalOk);
    EXPECT_FALSE(driver.Timeout());
  }
  // Tab twice from the list reaches Cancel, which Enter then presses.
  HWND afterOneTab = nullptr, afterTwoTabs = nullptr;
  {
    // Taken here because the same call inside the steps would give the worker's thread id.
    const DWORD ui = GetCurrentThreadId();
    FormDriver driver(form_, [&](HWND form, HWND combo) {
      // Where the focus lands: a control of the form other than the one it left (on its way,
      // the focus may pass through the form itself).
      auto focusAfterTab = [&](HWND from) {
        PostKey(from, VK_TAB);
        HWND now = nullptr;
        // If the focus never settles on another control, the last window seen is returned and the
        // comparisons at the end of the test fail.
        testfixtures::WaitUntil([&] { return (now = FocusOf(ui)) && now != from && GetParent(now) == form; });
        return now;
      };
      // A Tab posted before the list has the focus would start from somewhere else.
      testfixtures::WaitUntil([&] { return FocusOf(ui) == combo; });
      afterOneTab = focusAfterTab(combo);
      afterTwoTabs = focusAfterTab(afterOneTab);
      // With the focus anywhere else nothing is pressed, and the driver closes the form after its
      // wait.
      if (afterTwoTabs == GetDlgItem(form, IDCANCEL)) PostKey(afterTwoTabs, VK_RETURN);
    });
    // A forced close gives kModalCancel as well, so the Timeout check is what proves that Enter
    // pressed the button.
    EXPECT_EQ(form_.ShowModal(), TSetLanguage::kModalCancel);
    EXPECT_FALSE(driver.Timeout());
  }
  EXPECT_EQ(afterOneTab, GetDlgItem(form_.Handle(), IDOK));
  EXPECT_EQ(afterTwoTabs, GetDlgItem(form_.Handle(), IDCANCEL));
}

TEST(SetLanguageOwnerTest, OwnerIsDisabledWhileShown) {
  HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  {
    TSetLanguage form(owner);
    EXPECT_EQ(GetWindow(form.Handle(), GW_OWNER), owner);
    // Starts as true, so the test fails if the steps never run.
    bool enabledWhileShown = true;
    FormDriver driver(form, [&](HWND f, HWND) {
      enabledWhileShown = IsWindowEnabled(owner) != FALSE;
      PostMessageW(GetDlgItem(f, IDOK), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(form.ShowModal(), TSetLanguage::kModalOk);
    EXPECT_FALSE(enabledWhileShown);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // Nothing selected stays nothing selected.
    EXPECT_EQ(form.LangCombo.ItemIndex, -1);
    EXPECT_EQ(form.LangCombo.Text(), L"");
  }
  // The inner scope has already destroyed the form; destroying an owner first would take its owned
  // windows with it.
  DestroyWindow(owner);
}

// Windows XP and later show the first image (Wine reports 6.1).
TEST_F(SetLanguageTest, ImageOfTheWindowsVersion) {
  EXPECT_TRUE(form_.Image1Visible());
  EXPECT_FALSE(form_.Image2Visible());
}

// The texts of the form come from the messages in effect when it is shown.
TEST_F(SetLanguageTest, TextsFollowTheLanguageFile) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring path = std::wstring(temp) + L"zov_setlanguage_test.loc";
  std::string block;
  for (int i = 1; i <= kLanguageBlockLines; ++i) {
    block += 'L';
    block += std::to_string(i);
    block += "\r\n";
  }
  ASSERT_TRUE(WriteFileBytes(path, block));
  ASSERT_TRUE(LoadLanguageFile(path));
  std::wstring caption, label, ok, cancel;
  {
    FormDriver driver(form_, [&](HWND form, HWND) {
      caption = WindowText(form);
      label = WindowText(GetDlgItem(form, 100));
      ok = WindowText(GetDlgItem(form, IDOK));
      cancel = WindowText(GetDlgItem(form, IDCANCEL));
      PostMessageW(form, WM_CLOSE, 0, 0);
    });
    // Closing only ends the show here, so the result is not looked at.
    form_.ShowModal();
  }
  // The loaded texts would otherwise stay in effect for the rest of the process.
  ResetEngineMessages();
  DeleteFileW(path.c_str());
  EXPECT_EQ(caption, L"L89");
  EXPECT_EQ(label, L"L90");
  EXPECT_EQ(ok, L"L38");
  EXPECT_EQ(cancel, L"L39");
}

}  // namespace
}  // namespace zov
