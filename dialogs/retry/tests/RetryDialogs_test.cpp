/*
 * Drives the modal retry dialogs from inside their own message loops and checks the result codes
 * and the values handed back. The fixture starts a 20 ms thread timer before each test; its
 * callback finds the visible form and runs the lambda stored in retryDialogUser. That lambda must
 * be set before the call that shows the dialog, because the call returns after the form has
 * closed. TearDown resets the lambda and the automatic delay, which are globals shared by the
 * tests.
 */
#include "dialogs/retry/RetryDialogs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/core/EngineMessages.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"

namespace zov {
namespace {

// What a person does while a retry dialog is up: run on the dialog's own thread once the
// form is shown (a thread timer of the modal loop), with the form's window.
std::function<void(HWND form)> retryDialogUser;

// Gives null while this thread has no visible retry form; the timer callback then waits for its
// next tick.
HWND ShownRetryForm() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM param) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (std::wstring(name) == L"TzovRetryForm" && IsWindowVisible(window)) {
          *reinterpret_cast<HWND*>(param) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// With ZOV_RETRY_SHOTS naming a folder, the form as the screen shows it is saved there as a
// bitmap, for a person to look at.
void SaveRetryFormShot(HWND form, const std::wstring& name) {
  wchar_t folder[MAX_PATH] = {};
  if (!GetEnvironmentVariableW(L"ZOV_RETRY_SHOTS", folder, MAX_PATH)) return;
  UpdateWindow(form);
  RECT rect{};
  GetWindowRect(form, &rect);
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  // The negative height stores the rows top-down, and the same header goes into the file, so both
  // agree.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  // A bitmap must leave the DC before it can be deleted; its pixels are copied before that
  // deletion too.
  SelectObject(memory, old);
  // Bitmap rows are padded to four bytes: width 101 gives 303 bytes, and (303 + 3) & ~3 makes 304.
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  BITMAPFILEHEADER file{0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + stride * height), 0,
                        0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof(file));
  bytes.append(reinterpret_cast<const char*>(&info.bmiHeader), sizeof(BITMAPINFOHEADER));
  bytes.append(static_cast<const char*>(bits), stride * height);
  WriteFileBytes(std::wstring(folder) + L"\\" + name + L".bmp", bytes);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

// Runs the test's action once per form although the timer keeps firing. The form is marked before
// the action starts, so a tick that arrives while the action handles messages does nothing. A
// second dialog in the same test is a new window without the mark and gets its own run.
void CALLBACK RunRetryDialogUser(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND form = ShownRetryForm();
  if (!form || GetPropW(form, L"ZovTestUser")) return;
  SetPropW(form, L"ZovTestUser", reinterpret_cast<HANDLE>(timer));
  if (retryDialogUser) retryDialogUser(form);
}

class RetryDialogsTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    // Without a window the system chooses the timer id, so the returned value is needed to stop
    // it.
    userTimer_ = SetTimer(nullptr, 0, 20, &RunRetryDialogUser);
  }
  void TearDown() override {
    KillTimer(nullptr, userTimer_);
    retryDialogUser = nullptr;
    RetryDialogTimerMs = 60000;
    EngineStateFixture::TearDown();
  }
  static std::wstring TextOf(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
  }
  static bool IsChecked(HWND form, const std::wstring& text) {
    HWND item = FindWindowExW(form, nullptr, L"BUTTON", text.c_str());
    return item && SendMessageW(item, BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  // The assertion leaves just this helper when the button is missing; the calling lambda goes on.
  static void Click(HWND form, const std::wstring& text) {
    HWND item = FindWindowExW(form, nullptr, L"BUTTON", text.c_str());
    ASSERT_NE(item, nullptr) << WideToUtf8(text);
    SendMessageW(item, BM_CLICK, 0, 0);
  }
  UINT_PTR userTimer_ = 0;
};

// The delay of 100 ms leaves room for several 20 ms ticks, so the lambda can inspect the form
// before it closes itself.
TEST_F(RetryDialogsTest, RetryDownloadExClosesByItselfWithTheCheckedChoice) {
  RetryDialogTimerMs = 100;
  for (bool resume : {true, false}) {
    std::wstring caption;
    bool resumeShown = false;
    retryDialogUser = [&](HWND form) {
      caption = TextOf(form);
      resumeShown = IsChecked(form, EngineMessage(51));
      SaveRetryFormShot(form, resume ? L"TzovProxyEx" : L"TzovProxyEx-newcopy");
    };
    bool choice = resume;
    EXPECT_EQ(ShowRetryDownloadEx(nullptr, choice), RetryModalOk);
    EXPECT_EQ(choice, resume);
    EXPECT_EQ(resumeShown, resume);
    EXPECT_EQ(caption, EngineMessage(25));
  }
  // Cancel by the user.
  RetryDialogTimerMs = 600000;
  retryDialogUser = [&](HWND form) { Click(form, EngineMessage(39)); };
  bool resume = true;
  EXPECT_EQ(ShowRetryDownloadEx(nullptr, resume), RetryModalCancel);
}

TEST_F(RetryDialogsTest, RetryExtractLeftAloneChoosesAFreshDownload) {
  // Ten minutes keep the real timer out of the test; the WM_TIMER sent by hand plays its part.
  RetryDialogTimerMs = 600000;
  // The user picks "Extract" and then leaves the form to its timer.
  retryDialogUser = [&](HWND form) {
    Click(form, EngineMessage(36));
    EXPECT_TRUE(IsChecked(form, EngineMessage(36)));
    SaveRetryFormShot(form, L"TzovExtract");
    SendMessageW(form, WM_TIMER, 1, 0);
  };
  // Starts as false, so the true expected below must have been written by the dialog.
  bool download = false;
  EXPECT_EQ(ShowRetryExtract(nullptr, download), RetryModalOk);
  EXPECT_TRUE(download);

  retryDialogUser = [&](HWND form) {
    Click(form, EngineMessage(36));
    Click(form, EngineMessage(38));
  };
  EXPECT_EQ(ShowRetryExtract(nullptr, download), RetryModalOk);
  EXPECT_FALSE(download) << "chosen by the user";
}

TEST_F(RetryDialogsTest, RetryDownloadShowsAndReadsBackTheProxyFields) {
  TProxyFields fields{L"old.proxy", L"8080", L"me", L"old secret"};
  std::wstring shown[4];
  bool masked = false;
  retryDialogUser = [&](HWND form) {
    HWND edit = nullptr;
    for (int i = 0; i < 4; ++i) {
      // Passing the previous edit continues the search after it, so the fields are met in child
      // order: server, port, user, password.
      edit = FindWindowExW(form, edit, L"EDIT", nullptr);
      ASSERT_NE(edit, nullptr);
      shown[i] = i == 3 ? std::wstring() : TextOf(edit);
      if (i == 3) masked = (GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD) != 0;
      SetWindowTextW(edit, (L"new" + IntToStr(i)).c_str());
    }
    SaveRetryFormShot(form, L"TzovProxy");
    Click(form, EngineMessage(31));
  };
  EXPECT_EQ(ShowRetryDownload(nullptr, fields), RetryModalYes);
  EXPECT_EQ(shown[0], L"old.proxy");
  EXPECT_EQ(shown[1], L"8080");
  EXPECT_EQ(shown[2], L"me");
  EXPECT_TRUE(masked);
  EXPECT_EQ(fields.Server, L"new0");
  EXPECT_EQ(fields.Port, L"new1");
  EXPECT_EQ(fields.User, L"new2");
  EXPECT_EQ(fields.Password, L"new3");

  // No keeps the values as they were.
  retryDialogUser = [&](HWND form) {
    SetWindowTextW(FindWindowExW(form, nullptr, L"EDIT", nullptr), L"typed");
    Click(form, EngineMessage(32));
  };
  EXPECT_EQ(ShowRetryDownload(nullptr, fields), RetryModalNo);
  EXPECT_EQ(fields.Server, L"new0");
}

}  // namespace
}  // namespace zov
