/*
 * Covers the editing of comma-separated lists and the broadcast that tells running programs about
 * a changed environment. The list tests work on plain strings. The broadcast test opens a window
 * of its own, whose procedure leaves the text it receives in a global for the test to compare.
 */
#include "engine/system/SettingsChanges.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/classes/SysUtils.h"

namespace zov {
namespace {

struct RemoveCase {
  std::wstring current;
  std::wstring item;
  bool changed;
  std::wstring result;
};

TEST(IniListTest, RemovesWholeTrimmedItemsOnly) {
  // Items match without regard to case or outer spaces, and one separator goes with the item: the
  // one before it, or the one after it if the item is first. So "a,,b" without b keeps "a,".
  const RemoveCase cases[] = {
      {L"a, b, c", L"a", true, L"b, c"},
      {L"a, b, c", L"b", true, L"a, c"},
      {L"a, b, c", L"c", true, L"a, b"},
      {L"a,b,c", L"b", true, L"a,c"},
      {L"a, B, c", L"b", true, L"a, c"},
      {L"a, b, c", L" b ", true, L"a, c"},
      {L"b", L"b", true, L""},
      {L"  b  ", L"B", true, L""},
      // Part of an item is no item.
      {L"ab, c", L"b", false, L"ab, c"},
      {L"abc", L"b", false, L"abc"},
      {L"a, bc", L"b", false, L"a, bc"},
      // The first of equal items goes.
      {L"x, b, y, b", L"b", true, L"x, y, b"},
      {L"", L"b", false, L""},
      {L"a, b", L"", false, L"a, b"},
      {L"a,,b", L"b", true, L"a,"},
  };
  for (const RemoveCase& c : cases) {
    std::wstring result;
    EXPECT_EQ(IniListWithoutItem(c.current, c.item, result), c.changed)
        << WideToUtf8(c.current) << " - " << WideToUtf8(c.item);
    // Checked for unchanged lists too: result then holds the input as it was.
    EXPECT_EQ(result, c.result) << WideToUtf8(c.current) << " - " << WideToUtf8(c.item);
  }
}

TEST(IniListTest, PutsTheItemInFront) {
  EXPECT_EQ(IniListWithItemInFront(L"b, c", L"a"), L"a, b, c");
  EXPECT_EQ(IniListWithItemInFront(L"", L"a"), L"a");
}

// A top-level window of this process hears the broadcast.
std::wstring heard;
LRESULT CALLBACK ListenerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The text is copied because the pointer need not outlive the message.
  if (message == WM_SETTINGCHANGE && lParam) heard = reinterpret_cast<const wchar_t*>(lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST(EnvironmentBroadcastTest, TopLevelWindowsHearEnvironment) {
  WNDCLASSW cls{};
  cls.lpfnWndProc = &ListenerProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"ZovEnvironmentListener";
  RegisterClassW(&cls);
  // A broadcast reaches top-level windows only, so this one has no parent.
  HWND window = CreateWindowExW(0, cls.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, cls.hInstance,
                                nullptr);
  ASSERT_NE(window, nullptr);
  heard.clear();
  EXPECT_TRUE(BroadcastEnvironmentChange());
  // No message loop runs here, so the window must have been called before the broadcast returned.
  EXPECT_EQ(heard, L"Environment");
  DestroyWindow(window);
  UnregisterClassW(cls.lpszClassName, cls.hInstance);
}

}  // namespace
}  // namespace zov
