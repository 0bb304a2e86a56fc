/*
 * Checks how alerts and the overlay icon reach the taskbar button and the PROGRESSMODE variable.
 * Most tests swap the engine's function table for TaskbarFake, which records the calls and keeps
 * variables in a map; the last one runs against the system's taskbar list and the real variable
 * store. The engine remembers the last mode and overlay between calls, so the fixture brings that
 * state back to its start before each of its tests.
 */
#include "engine/core/TaskbarProgress.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/core/VariableStore.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/win/WinHandles.h"

using namespace zov;

namespace {

// Everything is static because the table's functions get no object to work on. The records
// therefore outlive a test and are cleared in SetUp.
struct TaskbarFake {
  static inline std::map<std::wstring, std::wstring> variables;
  static inline std::vector<std::pair<HWND, TBPFLAG>> states;
  struct Overlay {
    HWND window;
    bool hasIcon;
    std::wstring description;
  };
  static inline std::vector<Overlay> overlays;
  // Returned by all three taskbar calls, so a single assignment makes them all fail.
  static inline HRESULT result = S_OK;
  static inline bool available = true;

  static bool Available() { return available; }

  static HRESULT SetState(HWND window, TBPFLAG state) {
    states.push_back({window, state});
    return result;
  }
  static HRESULT SetValue(HWND, ULONGLONG, ULONGLONG) { return result; }
  static HRESULT SetOverlay(HWND window, HICON icon, const wchar_t* description) {
    // A null description is stored as a visible marker, to tell it from an empty text.
    overlays.push_back({window, icon != nullptr, description ? description : L"<null>"});
    return result;
  }
  // Looks up with find, since operator[] would add an empty entry for a missing name.
  static std::wstring Get(const std::wstring& name) {
    auto it = variables.find(name);
    return it == variables.end() ? std::wstring() : it->second;
  }
  static void Set(const std::wstring& name, const std::wstring& value) { variables[name] = value; }
};

class TaskbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TaskbarFake::variables.clear();
    TaskbarFake::states.clear();
    TaskbarFake::overlays.clear();
    TaskbarFake::result = S_OK;
    TaskbarFake::available = true;
    // Has to come before the reset calls below, which would otherwise go to the real taskbar.
    SetTaskbarFunctions(&table_);
    // Not a real window: the fake only stores the handle, and the tests only compare it.
    ModelessDialogHandle = reinterpret_cast<HWND>(static_cast<intptr_t>(0x1234));
    // Leave the remembered values as a fresh process has them.
    SetTaskbarProgressMode(false, false, false);
    SetTaskbarOverlayIcon(false, false);
    // The two reset calls were recorded like any others, so the records are emptied a second time.
    TaskbarFake::variables.clear();
    TaskbarFake::states.clear();
    TaskbarFake::overlays.clear();
  }
  void TearDown() override {
    // A null table brings back the engine's own functions, which the test on a real window relies
    // on.
    SetTaskbarFunctions(nullptr);
    SetTaskbarOverlayImageList(nullptr);
    ModelessDialogHandle = nullptr;
  }
  TaskbarFunctions table_{TaskbarFake::Available,  TaskbarFake::SetState, TaskbarFake::SetValue,
                          TaskbarFake::SetOverlay, TaskbarFake::Get,      TaskbarFake::Set};
};

}  // namespace

// The match is exact, including the case: "marquee" counts as unknown and, like an empty text,
// gives the normal state.
TEST(TaskbarProgress, ModeTextsMapToStates) {
  EXPECT_EQ(ProgressModeToTaskbarState(L"MARQUEE"), TBPF_INDETERMINATE);
  EXPECT_EQ(ProgressModeToTaskbarState(L"ERROR"), TBPF_ERROR);
  EXPECT_EQ(ProgressModeToTaskbarState(L"PAUSE"), TBPF_PAUSED);
  EXPECT_EQ(ProgressModeToTaskbarState(L""), TBPF_NORMAL);
  EXPECT_EQ(ProgressModeToTaskbarState(L"marquee"), TBPF_NORMAL);
}

// The arguments are alert on, error rather than pause, and restore. The mode before the alert is
// put back afterwards, and the button follows with one state per call.
TEST_F(TaskbarTest, AlertShowsErrorAndEndRestoresMarquee) {
  TaskbarFake::variables[L"PROGRESSMODE"] = L"MARQUEE";
  SetTaskbarProgressMode(true, true, false);
  EXPECT_EQ(TaskbarFake::variables[L"PROGRESSMODE"], L"ERROR");
  SetTaskbarProgressMode(false, false, false);
  EXPECT_EQ(TaskbarFake::variables[L"PROGRESSMODE"], L"MARQUEE");
  HWND window = ModelessDialogHandle;
  EXPECT_EQ(TaskbarFake::states, (std::vector<std::pair<HWND, TBPFLAG>>{{window, TBPF_ERROR}, {window, TBPF_INDETERMINATE}}));
}

// The first alert saves "NORMAL" and sets "PAUSE". The second finds "PAUSE" already there; saving
// that would leave the button paused for good once the alerts end.
TEST_F(TaskbarTest, NestedAlertsSaveTheModeOnce) {
  TaskbarFake::variables[L"PROGRESSMODE"] = L"NORMAL";
  SetTaskbarProgressMode(true, false, false);
  EXPECT_EQ(TaskbarFake::variables[L"PROGRESSMODE"], L"PAUSE");
  SetTaskbarProgressMode(true, true, false);  // must not save "PAUSE"
  EXPECT_EQ(TaskbarFake::variables[L"PROGRESSMODE"], L"ERROR");
  SetTaskbarProgressMode(false, false, false);
  EXPECT_EQ(TaskbarFake::variables[L"PROGRESSMODE"], L"NORMAL");
  ASSERT_EQ(TaskbarFake::states.size(), 3u);
  EXPECT_EQ(TaskbarFake::states[0].second, TBPF_PAUSED);
  EXPECT_EQ(TaskbarFake::states[1].second, TBPF_ERROR);
  EXPECT_EQ(TaskbarFake::states[2].second, TBPF_NORMAL);
}

TEST_F(TaskbarTest, RestoreUsesTheRememberedArguments) {
  TaskbarFake::variables[L"PROGRESSMODE"] = L"MARQUEE";
  SetTaskbarProgressMode(true, true, false);
  // The dialog was shown again: its button gets the remembered state whatever is passed.
  TaskbarFake::states.clear();
  // With restore set, the two false arguments are ignored in favour of the remembered true, true,
  // hence the error state again. The saved "MARQUEE" is not touched, as the last call shows.
  SetTaskbarProgressMode(false, false, true);
  EXPECT_EQ(TaskbarFake::variables[L"PROGRESSMODE"], L"ERROR");
  ASSERT_EQ(TaskbarFake::states.size(), 1u);
  EXPECT_EQ(TaskbarFake::states[0].second, TBPF_ERROR);
  SetTaskbarProgressMode(false, false, false);
  EXPECT_EQ(TaskbarFake::variables[L"PROGRESSMODE"], L"MARQUEE");
}

TEST_F(TaskbarTest, FailingTaskbarCallsAreSwallowed) {
  TaskbarFake::result = E_FAIL;
  EXPECT_NO_THROW(SetTaskbarProgressMode(true, false, false));
  EXPECT_NO_THROW(SetTaskbarOverlayIcon(false, false));
  // The variable is updated even though the taskbar refused the state.
  EXPECT_EQ(TaskbarFake::variables[L"PROGRESSMODE"], L"PAUSE");
}

// Without a taskbar list not even the variable changes, so there is nothing to put back later.
TEST_F(TaskbarTest, NothingHappensWithoutTaskbarList) {
  TaskbarFake::available = false;
  TaskbarFake::variables[L"PROGRESSMODE"] = L"MARQUEE";
  SetTaskbarProgressMode(true, true, false);
  SetTaskbarOverlayIcon(true, false);
  EXPECT_EQ(TaskbarFake::variables[L"PROGRESSMODE"], L"MARQUEE");
  EXPECT_TRUE(TaskbarFake::states.empty());
  EXPECT_TRUE(TaskbarFake::overlays.empty());
}

TEST_F(TaskbarTest, OverlayIconShowsFirstImageWithTitle) {
  HIMAGELIST images = ImageList_Create(32, 32, ILC_COLOR32 | ILC_MASK, 1, 1);
  ASSERT_NE(images, nullptr);
  ImageList_AddIcon(images, LoadIconW(nullptr, IDI_INFORMATION));
  SetTaskbarOverlayImageList(images);
  TaskbarFake::variables[L"TITLE"] = L"Sample Product";

  // The first argument shows or removes the icon, the second repeats the last request whatever the
  // first one says. The four calls therefore give shown, shown, removed, removed.
  SetTaskbarOverlayIcon(true, false);
  SetTaskbarOverlayIcon(false, true);  // restore: shown again
  SetTaskbarOverlayIcon(false, false);
  SetTaskbarOverlayIcon(true, true);  // restore: removed again
  HWND window = ModelessDialogHandle;
  ASSERT_EQ(TaskbarFake::overlays.size(), 4u);
  for (int i : {0, 1}) {
    EXPECT_EQ(TaskbarFake::overlays[i].window, window);
    EXPECT_TRUE(TaskbarFake::overlays[i].hasIcon);
    EXPECT_EQ(TaskbarFake::overlays[i].description, L"Sample Product");
  }
  // Removing the overlay means passing a null icon.
  for (int i : {2, 3}) EXPECT_FALSE(TaskbarFake::overlays[i].hasIcon);
  // The engine is made to forget the list before it is destroyed, so it is not left with a dead
  // handle.
  SetTaskbarOverlayImageList(nullptr);
  ImageList_Destroy(images);
}

TEST(TaskbarProgress, SystemTaskbarListOnARealWindow) {
  // The taskbar list is a COM object. Declared first, this is destroyed last, after
  // ReleaseTaskbarList has let go of the interface.
  ComInit com;
  ASSERT_TRUE(com.ok());
  UniqueWindow window(CreateWindowExW(0, L"STATIC", L"taskbar test", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr,
                                      nullptr, nullptr, nullptr));
  ASSERT_TRUE(window);
  ASSERT_NE(TaskbarList3(), nullptr);  // Wine reports Windows 7
  // No fake table is set here, so the mode is read from and written to the real store, which must
  // exist before the first SetVariable.
  CreateVariableStore();
  ModelessDialogHandle = window.get();
  SetVariable(L"PROGRESSMODE", L"MARQUEE", L"test");
  SetTaskbarProgressMode(true, false, false);
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"PAUSE");
  SetTaskbarProgressMode(false, false, false);
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"MARQUEE");
  SetTaskbarOverlayIcon(false, false);
  ModelessDialogHandle = nullptr;
  FreeVariableStore();
  ReleaseTaskbarList();
}
