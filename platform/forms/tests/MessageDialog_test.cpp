/*
 * Runs the real modal box on the test's thread while a second thread finds its window, reads it
 * and posts the message that ends it. The box blocks its caller, so everything done to it has to
 * come from that other thread. Each test uses its own caption, since class and caption are what
 * the search goes by. The last test raises an exception from a hook inside the box instead and
 * follows it to the caller.
 */
#include "platform/forms/MessageDialog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/classes/Callbacks.h"
#include "platform/threads/tests/ConditionWaitFixture.h"

namespace zov {
namespace {

struct TSeenBox {
  std::vector<std::wstring> buttons;  // captions in the order of the row
  std::wstring text;
  // Control id of the focused child; 0 means that no focus was seen yet.
  int focusedId = 0;
};

HWND WaitForBox(const std::wstring& caption) {
  HWND box = nullptr;
  // The wait may also run out, so visibility is checked once more below and a caller gets either a
  // visible box or null.
  testfixtures::WaitUntil([&] {
    box = FindWindowW(L"#32770", caption.c_str());
    return box && IsWindowVisible(box);
  });
  return box && IsWindowVisible(box) ? box : nullptr;
}

// Shows the box on this thread while another one finds it, reads it and acts on it.
int ShowAndAct(const std::wstring& caption, unsigned buttons, TMsgDlgButton defaultButton, TSeenBox& seen,
               const std::function<void(HWND box)>& act) {
  std::atomic<bool> found{false};
  std::thread helper([&] {
    HWND box = WaitForBox(caption);
    if (!box) return;
    found = true;
    // Goes through the children in their Z order, which is the order the captions are compared in.
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      wchar_t cls[32] = {}, text[512] = {};
      GetClassNameW(child, cls, 32);
      GetWindowTextW(child, text, 512);
      if (lstrcmpiW(cls, L"Button") == 0) seen.buttons.push_back(text);
      else if (GetDlgCtrlID(child) == 101) seen.text = text;
    }
    // The box may be visible a moment before its default button takes the focus.
    testfixtures::WaitUntil([&] {
      // GetFocus would see just the helper's own input queue, so the focus is asked of the thread
      // that owns the box.
      GUITHREADINFO info{sizeof(info)};
      if (GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &info) && info.hwndFocus)
        seen.focusedId = GetDlgCtrlID(info.hwndFocus);
      return seen.focusedId != 0;
    });
    // Comes last because it ends the box, and its children could not be read afterwards.
    act(box);
  });
  const int result = MessageDialog(nullptr, caption, L"First line\rSecond line", TMsgDlgType::Error, buttons,
                                   defaultButton);
  // After the join the helper writes nothing more, so the caller can read seen without a lock.
  helper.join();
  EXPECT_TRUE(found) << "the box was not found";
  return result;
}

constexpr unsigned kFive = mbYes | mbNo | mbCancel | mbYesToAll | mbNoToAll;

TEST(MessageDialog, EachButtonEndsTheBoxWithItsOwnResult) {
  const struct {
    TMsgDlgButton button;
    int result;
  } cases[] = {{mbYes, mrYes}, {mbNo, mrNo}, {mbCancel, mrCancel}, {mbYesToAll, mrYesToAll}, {mbNoToAll, mrNoToAll}};
  for (const auto& c : cases) {
    TSeenBox seen;
    const int id = MessageDialogButtonResult(c.button);
    // The button's result doubles as its control id, and in the caption it keeps the box of one
    // round apart from the next.
    const int result = ShowAndAct(L"zovtest box " + std::to_wstring(id), kFive, mbYes, seen, [id](HWND box) {
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
    });
    EXPECT_EQ(result, c.result);
  }
}

TEST(MessageDialog, ShowsTheFiveButtonsInOrderAndTheTextLineByLine) {
  TSeenBox seen;
  ShowAndAct(L"zovtest box layout", kFive, mbYes, seen, [](HWND box) { PostMessageW(box, WM_CLOSE, 0, 0); });
  EXPECT_EQ(seen.buttons, (std::vector<std::wstring>{L"&Yes", L"&No", L"Cancel", L"Yes to &All", L"N&o to All"}));
  EXPECT_EQ(seen.text, L"First line\r\nSecond line");
  EXPECT_EQ(seen.focusedId, mrYes);
}

TEST(MessageDialog, ClosingOrEscapeCancels) {
  TSeenBox seen;
  EXPECT_EQ(ShowAndAct(L"zovtest box close", kFive, mbNo, seen, [](HWND box) { PostMessageW(box, WM_CLOSE, 0, 0); }),
            mrCancel);
  EXPECT_EQ(seen.focusedId, mrNo);
  TSeenBox escaped;
  // Escape reaches a dialog procedure as the command IDCANCEL. This box has no Cancel button and
  // must still answer mrCancel.
  EXPECT_EQ(ShowAndAct(L"zovtest box escape", mbYes | mbNo, mbYes, escaped,
                       [](HWND box) { PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0); }),
            mrCancel);
  EXPECT_EQ(escaped.buttons.size(), 2u);
}

TEST(MessageDialog, AButtonThatIsNotShownDoesNotEndTheBox) {
  TSeenBox seen;
  const int result = ShowAndAct(L"zovtest box hidden", mbYes | mbNo, mbYes, seen, [](HWND box) {
    // Both commands wait in the queue in this order: had the first one ended the box, the result
    // would be mrYesToAll.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(mrYesToAll, BN_CLICKED), 0);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(mrNo, BN_CLICKED), 0);
  });
  EXPECT_EQ(result, mrNo);
}


TEST(MessageDialog, WhatItsProcedureRaisesEndsTheBoxAndArrivesAfterTheDialogReturned) {
  constexpr UINT kRaise = WM_APP + 7;
  HWND raisedIn = nullptr;
  MessageDialogStepForTest = [&raisedIn](HWND box, UINT message) {
    if (message != kRaise) return;
    raisedIn = box;
    throw std::runtime_error("raised in the box");
  };
  std::thread helper([] {
    if (HWND box = WaitForBox(L"zovtest box raising")) PostMessageW(box, kRaise, 0, 0);
  });
  std::string caught;
  try {
    MessageDialog(nullptr, L"zovtest box raising", L"text", TMsgDlgType::Error, mbYes | mbNo, mbYes);
  } catch (const std::runtime_error& e) {
    caught = e.what();
  }
  helper.join();
  // The hook holds a reference to the local raisedIn, so it must be gone before the test returns.
  MessageDialogStepForTest = nullptr;
  EXPECT_EQ(caught, "raised in the box");
  // Through the dialog manager's frames it would have left the box's modal loop unfinished.
  ASSERT_NE(raisedIn, nullptr);
  EXPECT_FALSE(IsWindow(raisedIn)) << "the box was ended before the exception went on";
  EXPECT_FALSE(MessageCallbackErrors().Pending());
}

}  // namespace
}  // namespace zov
