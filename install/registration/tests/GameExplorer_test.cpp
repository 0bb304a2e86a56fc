#include "install/registration/GameExplorer.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/SupportFolder.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/win/OwnResources.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

class GameExplorerTest : public ::testing::Test {
 protected:
  // ExtractGameuxHelper refuses a second write, so a helper left by an earlier test would make the
  // first extraction here fail.
  void SetUp() override { FreeGameExplorerHelper(); }
  // folder_ is destroyed only after TearDown, so the helper is freed while its folder still
  // exists.
  void TearDown() override {
    FreeGameExplorerHelper();
    // With no hook set, the image comes from the program's own GAMEUX resource, which the
    // write-once test compares against.
    GameExplorerHelperImage() = nullptr;
  }
  testfixtures::TTempFolder folder_{L"zovgames"};
};

TEST_F(GameExplorerTest, BeforeTheHelperIsWrittenEveryCallAnswersUnavailable) {
  EXPECT_EQ(UnregisterGameExplorerGame(L"C:\\Games\\game.dll"), kGameExplorerUnavailable);
  EXPECT_EQ(RegisterGameExplorerGame(L"C:\\Games\\game.dll", L"C:\\Games\\", kGameScopeAllUsers),
            kGameExplorerUnavailable);
}

TEST_F(GameExplorerTest, TheHelperIsWrittenOnceAndReachesTheGamesExplorer) {
  ASSERT_TRUE(ExtractGameuxHelper(folder_.Path()));
  const std::wstring path = folder_.Path() + kGameExplorerHelperName;
  EXPECT_EQ(GameuxHelperPath, path);
  std::string resource, written;
  ASSERT_TRUE(OwnResourceBytes(L"GAMEUX", resource));
  ASSERT_TRUE(ReadSupportFileBytes(path, written));
  EXPECT_EQ(written, resource);
  // A second call, wherever to, writes nothing.
  testfixtures::TTempFolder other(L"zovgames2");
  EXPECT_FALSE(ExtractGameuxHelper(other.Path()));
  EXPECT_FALSE(PathExists(other.Path() + kGameExplorerHelperName));
  // A binary the Games Explorer never registered: the helper ran and it answered so.
  const int32_t result = UnregisterGameExplorerGame(folder_.Path() + L"nothing.dll");
  EXPECT_NE(result, kGameExplorerUnavailable);
  EXPECT_NE(result, S_OK) << std::hex << result;
  // Freeing deletes the written file too, not just the loaded state.
  FreeGameExplorerHelper();
  EXPECT_FALSE(PathExists(path));
}

TEST_F(GameExplorerTest, AHelperThatCannotBeWrittenLeavesThePathSetAndTheCallsUnavailable) {
  GameExplorerHelperImage() = [](std::string&) { return false; };
  EXPECT_FALSE(ExtractGameuxHelper(folder_.Path()));
  // A set path therefore does not prove that a helper was written; callers have to go by the
  // result.
  EXPECT_FALSE(GameuxHelperPath.empty());
  EXPECT_FALSE(ExtractGameuxHelper(folder_.Path()));
  EXPECT_EQ(UnregisterGameExplorerGame(folder_.Path() + L"game.dll"), kGameExplorerUnavailable);
}

TEST_F(GameExplorerTest, OnlyIntoAFolderNamedInFull) {
  EXPECT_FALSE(ExtractGameuxHelper(L"games"));
  EXPECT_EQ(RegisterGameExplorerGame(L"game.dll", L"", kGameScopeCurrentUser), kGameExplorerUnavailable);
}

// The stand-in helper from the test program's folder.
bool StandInHelperBytes(std::string& bytes) {
  return ReadSupportFileBytes(ExtractFilePath(ModuleFilePath(nullptr)) + L"zovtest_gamehelper.dll", bytes);
}

// The process number keeps two test programs running at once from sharing one event.
std::wstring GoEventName() { return L"ZovTestGameHelperGo" + UIntToStr(GetCurrentProcessId()); }

LRESULT CALLBACK GoWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    UniqueHandle go(OpenEventW(EVENT_MODIFY_STATE, FALSE, GoEventName().c_str()));
    if (go) SetEvent(go.get());
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(GameExplorerTest, TheHelpersCallsGetAnsiTextsAndTheWaitServesMessages) {
  GameExplorerHelperImage() = &StandInHelperBytes;
  ASSERT_TRUE(ExtractGameuxHelper(folder_.Path()));
  EXPECT_EQ(RegisterGameExplorerGame(L"C:\\Games\\game.dll", L"C:\\Games\\", kGameScopeAllUsers), kGameScopeAllUsers);

  // The helper answers only once this thread has handled the message posted before the call.
  UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, GoEventName().c_str()));
  ASSERT_TRUE(go);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &GoWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"ZovTestGameHelperWindow";
  RegisterClassW(&windowClass);
  // HWND_MESSAGE makes a message-only window: it is never shown, yet it receives what is posted to
  // it.
  UniqueWindow window(CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      windowClass.hInstance, nullptr));
  ASSERT_TRUE(window);
  // Posted, not sent: SendMessageW to a window of the same thread would run GoWindowProc at once
  // and set the event before the helper is called. A posted message stays queued until the wait
  // inside the call dispatches it.
  ASSERT_TRUE(PostMessageW(window.get(), WM_APP, 0, 0));
  EXPECT_EQ(UnregisterGameExplorerGame(L"C:\\Games\\game.dll"), 0x12345);
}

}  // namespace
}  // namespace zov
