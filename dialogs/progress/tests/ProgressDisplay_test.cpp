/*
 * Pins down the progress protocol from both ends: what a report must leave in the variable store,
 * and what an update must put on the controls and the taskbar button. The report cases seed the
 * four stored values, call, and compare the values joined by bars. The dialog cases register and
 * prepare a pool form, update it, and read back control properties and the recorded taskbar calls.
 * The store, the current dialog name and the static call record are shared state, so the setup
 * resets what the cases depend on.
 */
#include "dialogs/preparation/DialogPreparation.h"
#include "dialogs/progress/ProgressDisplay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/display/tests/PoolDialogFixture.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/TaskbarProgress.h"
#include "engine/core/VariableStore.h"
#include "platform/classes/SysUtils.h"
#include "platform/forms/ComCtrls.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/SystemFacts.h"

using namespace zov;
using namespace zov::testfixtures;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// What the taskbar button was told, in order.
struct TaskbarRecord {
  // Static because the function table takes plain functions with no context argument. It outlives
  // a test, so SetUp clears it, and so do cases that check several steps.
  static inline std::vector<std::wstring> calls;
  static bool Available() { return true; }
  static HRESULT SetState(HWND, TBPFLAG state) {
    // Indexed by the flag value itself: 0 none, 1 marquee, 2 normal, 4 error, 8 paused. The empty
    // names fill the slots between the flags, so only a single flag up to 8 can be looked up.
    static const wchar_t* const kNames[] = {L"none", L"marquee", L"normal", L"", L"error", L"", L"", L"", L"paused"};
    calls.push_back(std::wstring(L"state ") + kNames[state]);
    return S_OK;
  }
  static HRESULT SetValue(HWND, ULONGLONG completed, ULONGLONG total) {
    calls.push_back(L"value " + UIntToStr(completed) + L"/" + UIntToStr(total));
    return S_OK;
  }
  static HRESULT SetOverlay(HWND, HICON, const wchar_t*) { return S_OK; }
  // Get and Set go to the real variable store, so a value that a case stores is the one read
  // through the table.
  static std::wstring Get(const std::wstring& name) { return GetVariable(name); }
  static void Set(const std::wstring& name, const std::wstring& value) { SetVariable(name, value, L"test"); }
};

// System facts with a chosen Windows version and fixed answers for the rest, so a case can run as
// an older system whatever the machine is.
struct VersionFacts : ISystemFacts {
  explicit VersionFacts(TWindowsVersion version) : version(version) {}
  bool CompositionEnabled() const override { return false; }
  bool ThemesActive() const override { return true; }
  TWindowsVersion WindowsVersion() const override { return version; }
  int ScreenDpi() const override { return 96; }
  TWindowsVersion version;
};

std::wstring Stored(const wchar_t* name) { return GetVariable(name); }

// Takes the numbers as text, so that a case can also store values that are no integers, such as
// "half".
void StoreProgress(const std::wstring& text, const std::wstring& position, const std::wstring& maximum,
                   const std::wstring& minimum) {
  SetVariable(L"ZOVA_thProgressText", text, L"test");
  SetVariable(L"ZOVA_thProgress", position, L"test");
  SetVariable(L"ZOVA_thMax", maximum, L"test");
  SetVariable(L"ZOVA_thMin", minimum, L"test");
}

// Joined in the order text, position, maximum, minimum, so one comparison covers all four and a
// failure shows them together.
std::wstring StoredProgress() {
  return Stored(L"ZOVA_thProgressText") + L"|" + Stored(L"ZOVA_thProgress") + L"|" + Stored(L"ZOVA_thMax") + L"|" +
         Stored(L"ZOVA_thMin");
}

// These cases look only at the variable store and need no dialog.
class ReportTest : public EngineStateFixture {};

TEST_F(ReportTest, ReportsWriteWhatTheyCarryAndAlwaysTheHeartbeat) {
  struct Case {
    const wchar_t* text;
    int64_t position, maximum, minimum;
    const wchar_t* expected;
  };
  // Each row starts from Old|5|100|0. In the first two, position -1 must keep the maximum at 100
  // although 0 is passed. In the fifth, the three 99s must be ignored. The last row is beyond 32
  // bits, so a narrower type anywhere on the way would show.
  const Case cases[] = {
      {L"$IGNORE$", -1, 0, 0, L"Old|5|100|0"},          // only the heartbeat
      {L"", -1, 0, 0, L"|5|100|0"},                     // the text emptied, the numbers kept
      {L"Copying", 40, 200, 10, L"Copying|40|200|10"},  // everything
      {L"$IGNORE$", 7, 100, 1, L"Old|7|100|1"},         // the numbers, not the text
      {L"$ZOVA$", 99, 99, 99, L"Old|5|100|0"},          // the stored values again
      {L"Big", 3000000000, 6000000000, 0, L"Big|3000000000|6000000000|0"},
  };
  for (const Case& c : cases) {
    StoreProgress(L"Old", L"5", L"100", L"0");
    // No integer, so the parse below succeeds only if the report has overwritten it.
    SetVariable(L"ZOVA_LastDelegateTick", L"none", L"test");
    ReportThreadProgress(c.text, c.position, c.maximum, c.minimum);
    EXPECT_EQ(StoredProgress(), c.expected) << WideToUtf8(c.text);
    int64_t tick = 0;
    EXPECT_TRUE(TryStrToInt64(Stored(L"ZOVA_LastDelegateTick"), tick)) << WideToUtf8(c.text);
  }
}

TEST_F(ReportTest, WorkersReportAndKeepValuesThatAreNoIntegers) {
  StoreProgress(L"Old", L"5", L"100", L"0");
  // Joined at once, so the store is read only after the worker has finished.
  std::thread([] { ReportThreadProgress(L"Worker", 3, 10, 1); }).join();
  EXPECT_EQ(StoredProgress(), L"Worker|3|10|1");

  // A stored value that is no integer: a worker keeps what is stored and goes on...
  StoreProgress(L"Old", L"half", L"100", L"0");
  SetVariable(L"ZOVA_LastDelegateTick", L"none", L"test");
  bool raised = false;
  // The exception is caught inside the thread, because one that left the thread function would end
  // the whole test process.
  std::thread([&raised] {
    try {
      ReportThreadProgress(L"$ZOVA$", 0, 0, 0);
    } catch (...) {
      raised = true;
    }
  }).join();
  EXPECT_FALSE(raised);
  EXPECT_EQ(StoredProgress(), L"Old|half|100|0");
  // The heartbeat must be stamped even though the stored position could not be converted.
  EXPECT_NE(Stored(L"ZOVA_LastDelegateTick"), L"none");
  // ...while on the main thread it is the caller's conversion error.
  EXPECT_THROW(ReportThreadProgress(L"$ZOVA$", 0, 0, 0), EConvertError);
}

TEST_F(ReportTest, TheInterpreterForwardsThroughTheReport) {
  StoreProgress(L"Old", L"5", L"100", L"0");
  // Takes the way through the interpreter's service object; the same four values must arrive in
  // the store.
  InterpreterServices().ShowProgress(L"Script", 30, 100, 0);
  EXPECT_EQ(StoredProgress(), L"Script|30|100|0");
}

// Tag and Hint decide what a control is expected to show: Tag 1 the worker's text or numbers, Tag
// 100 the variable named in Hint. Other, with Tag 2, and Plain, with no Tag and Position 3, are
// there to stay unchanged. The last five controls serve the click handler case.
const wchar_t* const kProgressControls =
    L"  object Status: TStaticText\n    Left = 8\n    Top = 8\n    Width = 200\n    Height = 17\n"
    L"    Tag = 1\n    Caption = 'Status'\n  end\n"
    L"  object Other: TStaticText\n    Left = 8\n    Top = 30\n    Width = 200\n    Height = 17\n"
    L"    Tag = 2\n    Caption = 'Other'\n  end\n"
    L"  object Bar: TProgressBar\n    Left = 8\n    Top = 50\n    Width = 200\n    Height = 17\n    Tag = 1\n  end\n"
    L"  object Bound: TProgressBar\n    Left = 8\n    Top = 70\n    Width = 200\n    Height = 17\n    Tag = 100\n"
    L"    Hint = 'DOWNLOADED'\n  end\n"
    L"  object Plain: TProgressBar\n    Left = 8\n    Top = 90\n    Width = 200\n    Height = 17\n    Position = 3\n"
    L"  end\n"
    L"  object Gauge: TGauge\n    Left = 8\n    Top = 110\n    Width = 200\n    Height = 17\n    Tag = 1\n  end\n"
    L"  object BoundGauge: TGauge\n    Left = 8\n    Top = 130\n    Width = 200\n    Height = 17\n    Tag = 100\n"
    L"    Hint = 'DOWNLOADED'\n  end\n"
    L"  object Note: TLabel\n    Left = 8\n    Top = 150\n    Caption = 'Note'\n  end\n"
    L"  object Go: TButton\n    Left = 8\n    Top = 170\n    Width = 75\n    Height = 25\n  end\n"
    L"  object Aero: TAeroButton\n    Left = 90\n    Top = 170\n    Width = 75\n    Height = 25\n  end\n"
    L"  object Back: TAeroBackButton\n    Left = 170\n    Top = 170\n    Width = 30\n    Height = 25\n  end\n"
    L"  object Png: TAeroPngButton\n    Left = 210\n    Top = 170\n    Width = 30\n    Height = 25\n  end\n";

// Runs each case against one prepared dialog that is also the current one, with the taskbar calls
// recorded instead of sent to the shell.
class ProgressDialogTest : public PoolDialogFixture {
 protected:
  void SetUp() override {
    PoolDialogFixture::SetUp();
    TaskbarRecord::calls.clear();
    SetTaskbarFunctions(&table_);
    form_ = &Register(L"PROGRESS", DialogText(320, 200, kProgressControls));
    // A dialog is prepared before it is shown: its design texts are stored then, and the
    // progress text shows the script's PROGRESSTEXT.
    SetVariable(L"PROGRESSTEXT", L"Status", L"test");
    PrepareDialog(L"PROGRESS");
    SetCurrentDialogName(L"PROGRESS");
    // Starts without a mode and without a cancel, so a case sees only the ones it sets itself.
    SetVariable(L"PROGRESSMODE", L"", L"test");
    SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"test");
  }
  // Takes out the pointer to table_ and the replaced system facts before the base is torn down.
  // The table is a member and goes away with the fixture, so a pointer left behind would dangle.
  void TearDown() override {
    SetTaskbarFunctions(nullptr);
    SetSystemFacts(nullptr);
    PoolDialogFixture::TearDown();
  }
  TControl& C(const wchar_t* name) { return Find<TControl>(*form_, name); }
  // Gives the position together with its limits, as in "40 of [10,200]", so that a right position
  // in a wrong range still fails.
  std::wstring Range(const wchar_t* name) {
    TControl& c = C(name);
    return IntToStr(c.Position) + L" of [" + IntToStr(c.Min) + L"," + IntToStr(c.Max) + L"]";
  }

  // Points to the form that Register returned; the fixture does not delete it.
  TPoolTemplate* form_ = nullptr;
  TaskbarFunctions table_{TaskbarRecord::Available, TaskbarRecord::SetState, TaskbarRecord::SetValue,
                          TaskbarRecord::SetOverlay, TaskbarRecord::Get,     TaskbarRecord::Set};
};

TEST_F(ProgressDialogTest, WorkerValuesReachTheTaggedControlsAndTheTaskbar) {
  UpdateProgressDialog(L"Copying files", false, 40, 200, 10);
  EXPECT_EQ(C(L"Status").Caption, L"Copying files");
  EXPECT_EQ(C(L"Other").Caption, L"Other");  // not the worker's text
  EXPECT_EQ(Range(L"Bar"), L"40 of [10,200]");
  EXPECT_EQ(Range(L"Gauge"), L"40 of [10,200]");
  EXPECT_EQ(Range(L"Plain"), L"3 of [0,100]");
  // Asks the native control as well, since the Position property alone would not prove that the
  // number reached the window.
  EXPECT_EQ(SendMessageW(C(L"Bar").Handle(), PBM_GETPOS, 0, 0), 40);
  // The taskbar takes a value and a total but no minimum, so the 10 does not appear here.
  EXPECT_THAT(TaskbarRecord::calls, ElementsAre(L"state normal", L"value 40/200"));
}

TEST_F(ProgressDialogTest, RangesPast32BitsAreDividedBy1024) {
  // The maximum is above 2147483647, so both numbers are scaled: 3000000000 / 1024 = 2929687.5,
  // cut to 2929687, and 6000000000 / 1024 = 5859375.
  UpdateProgressDialog(L"Big", false, 3000000000, 6000000000, 0);
  EXPECT_EQ(Range(L"Bar"), L"2929687 of [0,5859375]");
  EXPECT_EQ(Range(L"Gauge"), L"2929687 of [0,5859375]");
  EXPECT_THAT(TaskbarRecord::calls, ElementsAre(L"state normal", L"value 2929687/5859375"));
}

TEST_F(ProgressDialogTest, PositionsAreClampedIntoTheRange) {
  UpdateProgressDialog(L"", false, 150, 100, 0);
  EXPECT_EQ(Range(L"Bar"), L"100 of [0,100]");
  EXPECT_EQ(Range(L"Gauge"), L"100 of [0,100]");
  // Below the minimum of 10, so 10 is expected on the bar and, with the maximum as total, 10/100
  // on the taskbar.
  UpdateProgressDialog(L"", false, -5, 100, 10);
  EXPECT_EQ(Range(L"Bar"), L"10 of [10,100]");
  // Holds the calls of both updates: the state is expected again before each value, although it
  // did not change.
  EXPECT_THAT(TaskbarRecord::calls, ElementsAre(L"state normal", L"value 100/100", L"state normal", L"value 10/100"));
}

TEST_F(ProgressDialogTest, BoundBarsShowTheirVariableInPercentAndFullWhenItIsNoInteger) {
  struct Case {
    const wchar_t* value;
    int64_t shown;
  };
  // 250 is cut to 100 and -3 raised to 0, while "abc" and the empty text are no integers and give
  // a full bar. The worker's numbers, 1 of 2, are passed to show that they do not reach a bound
  // control.
  for (const Case& c : {Case{L"40", 40}, Case{L"250", 100}, Case{L"-3", 0}, Case{L"abc", 100}, Case{L"", 100}}) {
    SetVariable(L"DOWNLOADED", c.value, L"test");
    UpdateProgressDialog(L"", false, 1, 2, 0);
    EXPECT_EQ(C(L"Bound").Position, c.shown) << WideToUtf8(c.value);
    EXPECT_EQ(C(L"BoundGauge").Position, c.shown) << WideToUtf8(c.value);
    EXPECT_EQ(C(L"Bound").Max, 100);
  }
}

TEST_F(ProgressDialogTest, ProgressModeWordsAreExact) {
  struct Case {
    const wchar_t* mode;
    int64_t style, state;
    std::vector<std::wstring> taskbar;
  };
  // The marquee row expects no taskbar value. Error and pause expect the normal state and the
  // value first and their own state last. Lower-case words count as no mode. With the marquee row
  // first, the rows after it also prove that the style returns to 0.
  const Case cases[] = {
      {L"MARQUEE", 1, 0, {L"state marquee"}},
      {L"ERROR", 0, 1, {L"state normal", L"value 5/10", L"state error"}},
      {L"PAUSE", 0, 2, {L"state normal", L"value 5/10", L"state paused"}},
      {L"error", 0, 0, {L"state normal", L"value 5/10"}},
      {L"marquee", 0, 0, {L"state normal", L"value 5/10"}},
  };
  for (const Case& c : cases) {
    TaskbarRecord::calls.clear();
    SetVariable(L"PROGRESSMODE", c.mode, L"test");
    UpdateProgressDialog(L"", false, 5, 10, 0);
    auto& bar = Find<TProgressBar>(*form_, L"Bar");
    EXPECT_EQ(bar.Style, c.style) << WideToUtf8(c.mode);
    EXPECT_EQ(bar.State, c.state) << WideToUtf8(c.mode);
    if (c.style == 1) {
      EXPECT_EQ(bar.MarqueeInterval, 40);
    }
    EXPECT_EQ(TaskbarRecord::calls, c.taskbar) << WideToUtf8(c.mode);
  }
  // Back from marquee, the bar shows the numbers again.
  EXPECT_EQ(Range(L"Bar"), L"5 of [0,10]");
}

TEST_F(ProgressDialogTest, CustomTaskbarValuesLeaveTheBarToTheWorker) {
  SetVariable(L"CUSTOM_TASKBAR_PROGRESS_ENABLED", L"true", L"test");
  SetVariable(L"CUSTOM_TASKBAR_PROGRESS_PERCENT", L"30", L"test");
  SetVariable(L"CUSTOM_TASKBAR_PROGRESS_MAX", L"50", L"test");
  // The two sources differ on purpose: 7 of 10 belongs on the bar, 30 of 50 on the taskbar button.
  UpdateProgressDialog(L"", false, 7, 10, 0);
  EXPECT_EQ(Range(L"Bar"), L"7 of [0,10]");
  EXPECT_THAT(TaskbarRecord::calls, ElementsAre(L"state normal", L"value 30/50"));

  TaskbarRecord::calls.clear();
  SetVariable(L"CUSTOM_TASKBAR_PROGRESS_PERCENT", L"80", L"test");  // clamped to its maximum
  UpdateProgressDialog(L"", false, 7, 10, 0);
  EXPECT_THAT(TaskbarRecord::calls, ElementsAre(L"state normal", L"value 50/50"));

  TaskbarRecord::calls.clear();
  SetVariable(L"CUSTOM_TASKBAR_PROGRESS_PERCENT", L"most", L"test");  // the value stays as it was
  SetVariable(L"PROGRESSMODE", L"ERROR", L"test");
  UpdateProgressDialog(L"", false, 7, 10, 0);
  // No value call stands between the two states, because "most" is no integer; the error state is
  // still expected on top.
  EXPECT_THAT(TaskbarRecord::calls, ElementsAre(L"state normal", L"state error"));
}

TEST_F(ProgressDialogTest, TheTaskbarIsLeftAloneBeforeWindows7) {
  // Version 6.0 is Vista; progress on taskbar buttons came with 6.1, Windows 7. The controls must
  // still follow the update.
  SetSystemFacts(std::make_unique<VersionFacts>(TWindowsVersion{6, 0, 6002}));
  UpdateProgressDialog(L"Vista", false, 5, 10, 0);
  EXPECT_THAT(TaskbarRecord::calls, IsEmpty());
  EXPECT_EQ(Range(L"Bar"), L"5 of [0,10]");
}

TEST_F(ProgressDialogTest, StoredValuesAreReadWithFallBackPerNumber) {
  // The stored maximum is no integer. Position 50 comes before it and is used, but the stored
  // minimum 0, although a number, must give way to the passed 10.
  StoreProgress(L"From the worker", L"50", L"most", L"0");
  UpdateProgressDialog(L"$ZOVA$", false, 0, 100, 10);
  EXPECT_EQ(C(L"Status").Caption, L"From the worker");
  EXPECT_EQ(Range(L"Bar"), L"50 of [10,100]");  // the maximum and the minimum after it: as passed

  StoreProgress(L"All read", L"6", L"12", L"2");
  // The passed numbers are all 0, so 6 of [2,12] can come only from the store.
  UpdateProgressDialog(L"$ZOVA$", true, 0, 0, 0);
  EXPECT_EQ(Range(L"Bar"), L"6 of [2,12]");
}

TEST_F(ProgressDialogTest, CancelIsPublishedOnlyWhenAsked) {
  SetVariable(L"ZOVA_IsCancelled", L"TRUE", L"test");
  UpdateProgressDialog(L"", false, 1, 10, 0);
  // Checks for existence and not for a value: without the flag the variable must not even be
  // created.
  EXPECT_FALSE(IsVariableDefined(L"ZOVA_thCancelled"));
  UpdateProgressDialog(L"", true, 1, 10, 0);
  EXPECT_EQ(Stored(L"ZOVA_thCancelled"), L"TRUE");
  // A later update has to overwrite the published state, so an earlier TRUE does not stick.
  SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"test");
  UpdateProgressDialog(L"", true, 1, 10, 0);
  EXPECT_EQ(Stored(L"ZOVA_thCancelled"), L"FALSE");
}

TEST_F(ProgressDialogTest, SilentRunsOnlyPublishTheCancelState) {
  SilentRun = true;
  SetVariable(L"ZOVA_IsCancelled", L"TRUE", L"test");
  UpdateProgressDialog(L"Silent", true, 5, 10, 0);
  EXPECT_EQ(Stored(L"ZOVA_thCancelled"), L"TRUE");
  EXPECT_EQ(C(L"Status").Caption, L"Status");
  // Still the position and range the bar had before the update.
  EXPECT_EQ(Range(L"Bar"), L"0 of [0,100]");
  EXPECT_THAT(TaskbarRecord::calls, IsEmpty());
}

TEST_F(ProgressDialogTest, NothingIsShownWithoutACurrentDialog) {
  // There are two ways to have no dialog: an empty name here, and further down a name that no form
  // was registered under.
  SetCurrentDialogName(L"");
  SetVariable(L"ZOVA_IsCancelled", L"TRUE", L"test");
  UpdateProgressDialog(L"Nobody", true, 5, 10, 0);
  EXPECT_EQ(Stored(L"ZOVA_thCancelled"), L"TRUE");
  EXPECT_EQ(C(L"Status").Caption, L"Status");
  EXPECT_THAT(TaskbarRecord::calls, IsEmpty());
  SetCurrentDialogName(L"UNKNOWN");
  UpdateProgressDialog(L"Nobody", false, 5, 10, 0);
  EXPECT_EQ(C(L"Status").Caption, L"Status");
}

TEST_F(ProgressDialogTest, ClickableControlsGetTheHandlerOfTheirClass) {
  // The numbers do not matter here; the update is run for its effect on the clickable controls.
  UpdateProgressDialog(L"", false, 0, 100, 0);
  struct Case {
    const wchar_t* control;
    const wchar_t* handler;
  };
  for (const Case& c : {Case{L"Note", L"Label1Click"}, Case{L"Go", L"Button1Click"}, Case{L"Aero", L"AeroButton1Click"},
                        Case{L"Back", L"AeroBackButton1Click"}, Case{L"Png", L"AeroPngButton1Click"}}) {
    TControl& control = C(c.control);
    // The handler's name and its entry in Events are held separately, so each is checked.
    EXPECT_EQ(control.EventNames[L"OnClick"], c.handler) << WideToUtf8(c.control);
    EXPECT_TRUE(control.Events.count(L"OnClick")) << WideToUtf8(c.control);
  }
}

}  // namespace
