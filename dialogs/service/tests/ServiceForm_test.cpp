/*
 * Drives the service form through its jobs: watchdogs that end hung worker threads, the feature
 * tree's popup menu, the taskbar's thumbnail button, overlay and alert, the queue of Start-pin
 * shortcuts, and the wizard's return from the tray. Threads, windows and timers are real, while
 * taskbar calls and message boxes go to recorders. Much of the state is global (the variable
 * store, ModelessDialogHandle, WatchdogIntervalMs, the remembered tray dialog), so the fixtures
 * set it in SetUp and put it back in TearDown. The form's timers tick while the main thread
 * handles messages, which the worker waits and PumpUntil do; other tests call the timer handlers
 * directly.
 */
#include "dialogs/service/ServiceForm.h"

#include <windows.h>
#include <commctrl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/display/tests/PoolDialogFixture.h"
#include "dialogs/form/PoolTemplate.h"
#include "dialogs/preparation/DialogPreparation.h"
#include "dialogs/preparation/FeatureControls.h"
#include "dialogs/service/DialogPeriphery.h"
#include "dialogs/service/ServiceImages.h"
#include "engine/core/Components.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/SetupLog.h"
#include "engine/core/TaskbarProgress.h"
#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "engine/core/tests/FakeWorkerFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/forms/Application.h"
#include "platform/forms/ComCtrls.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/ImgList.h"
#include "platform/forms/Menus.h"
#include "platform/forms/StdCtrls.h"
#include "platform/forms/SystemFacts.h"
#include "platform/forms/tests/SystemFactsFixture.h"
#include "platform/threads/tests/ConditionWaitFixture.h"

namespace zov {
using zov::factstest::FactsOfVersion;

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testfixtures::ConfirmCancel;
using testfixtures::kReportingIntervalMs;
using testfixtures::ReportProgress;
using testfixtures::ReportThroughTicks;
using testfixtures::SleepUntilKilled;
using testfixtures::TFakeWorker;

// What the taskbar was asked, through the taskbar table; the variables are the store's.
struct TTaskbarCalls {
  std::vector<TBPFLAG> states;
  std::vector<HICON> overlays;
  std::vector<HIMAGELIST> thumbnailImages;
  std::vector<THUMBBUTTON> buttons;
  std::vector<HWND> buttonWindows;
  int refusals = 0;  // thumbnail calls still to refuse
};
// Global because the lambdas of the fake table capture nothing; a test starts a fresh record by
// assigning an empty one.
TTaskbarCalls g_taskbar;

// Filled by position, so the entries must stay in the order of TaskbarFunctions' members. Those
// that record nothing just report success.
const TaskbarFunctions kFakeTaskbar = {
    [] { return true; },
    [](HWND, TBPFLAG state) {
      g_taskbar.states.push_back(state);
      return S_OK;
    },
    [](HWND, ULONGLONG, ULONGLONG) { return S_OK; },
    [](HWND, HICON icon, const wchar_t*) {
      g_taskbar.overlays.push_back(icon);
      return S_OK;
    },
    [](const std::wstring& name) { return GetVariable(name); },
    [](const std::wstring& name, const std::wstring& value) { SetVariable(name, value, L"test"); },
    [](HWND, HIMAGELIST images) -> HRESULT {
      // A refused call is counted down but not recorded. With refusals at 2 the first two calls
      // fail and the third is the first to appear in thumbnailImages.
      if (g_taskbar.refusals > 0) {
        --g_taskbar.refusals;
        return E_FAIL;  // the button is not there yet
      }
      g_taskbar.thumbnailImages.push_back(images);
      return S_OK;
    },
    [](HWND window, UINT count, THUMBBUTTON* buttons) {
      g_taskbar.buttonWindows.push_back(window);
      // The buttons are copied because the array belongs to the caller and need not outlive the
      // call.
      for (UINT i = 0; i < count; ++i) g_taskbar.buttons.push_back(buttons[i]);
      return S_OK;
    },
};

struct TAskedBox {
  HWND owner;
  std::wstring text, caption;
  std::wstring progressMode;  // while the box was up
};

// Handles the main thread's messages (the timers' ticks among them) until Done holds or about
// TimeoutMs have passed; Done's last answer.
template <class Done>
bool PumpUntil(Done done, DWORD timeoutMs = testfixtures::kPatienceMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (!done()) {
    // Asks once more after the deadline, so a condition that came true at the last moment is not
    // reported as a timeout.
    if (GetTickCount64() > end) return done();
    Application().ProcessMessages();
    // Sleeps until a message arrives or 20 ms pass. The limit matters for conditions set by
    // another thread, which may post no message; without the wait the loop would spin.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

class ServiceFormTest : public testfixtures::PoolDialogFixture {
 protected:
  void SetUp() override {
    PoolDialogFixture::SetUp();
    form = NeededImageListPool();
    ASSERT_NE(form, nullptr) << "the dialog engine's start lets the service form be made when needed";
    // ABORTEDONERROR is in this list as well and is set to TRUE right after, so the loop has to
    // come first.
    for (const wchar_t* name : {L"ZOVA_IsCancelled", L"ABORTEDONERROR", L"ABORTONERROR", L"NATIVE_ENGINE"})
      SetVariable(name, L"FALSE", L"");
    SetVariable(L"ABORTEDONERROR", L"TRUE", L"");  // no "Setup cancelled" box
    SetVariable(L"ZOVA_LastDelegateTick", L"0", L"");
    SetVariable(L"ZOVA_LastActiveTick", L"0", L"");
    // Short enough that a kill comes within test time; TearDown puts 5000 back.
    WatchdogIntervalMs = 300;
    SetTaskbarFunctions(&kFakeTaskbar);
    // No overlay and no alert remembered from another test.
    SetTaskbarOverlayIcon(false, false);
    SetTaskbarProgressMode(false, false, false);
    // Emptied after the two resets above, since they run with the fake table in place and may be
    // recorded themselves.
    g_taskbar = TTaskbarCalls{};
    SetVariable(L"PROGRESSMODE", L"NORMAL", L"");
    // The reset comes before the replacement of MessageBox, which it would otherwise undo. The
    // recorder captures the fixture, so TearDown resets the services again before the fixture
    // goes.
    ResetFormEventServices();
    FormEventServices().MessageBox = [this](HWND owner, const std::wstring& text, const std::wstring& caption, UINT) {
      asked.push_back({owner, text, caption, GetVariable(L"PROGRESSMODE")});
      return IDOK;
    };
  }
  void TearDown() override {
    WatchdogIntervalMs = 5000;
    SetNoPinOnInstallSetter(nullptr);
    SetSystemFacts(nullptr);
    SetTaskbarFunctions(nullptr);
    ResetFormEventServices();
    // Cleared before the windows are destroyed, so the engine is not left with the handle of a
    // dead window.
    ModelessDialogHandle = nullptr;
    for (HWND window : windows_) DestroyWindow(window);
    PoolDialogFixture::TearDown();
  }

  // Makes a plain window that stays hidden unless the style says otherwise. The fixture owns it
  // and destroys it in TearDown, so tests must not.
  HWND MakeWindow(DWORD style = WS_OVERLAPPEDWINDOW) {
    HWND window = CreateWindowExW(0, L"STATIC", L"wizard", style, 10, 10, 200, 100, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(window, nullptr);
    windows_.push_back(window);
    return window;
  }
  std::string Log() { return WideToUtf8(log_.Text()); }

  // Belongs to the engine, not to the fixture. A test that frees the form sets this to null.
  TImageListPool* form = nullptr;
  std::vector<TAskedBox> asked;
  // The process id in the name keeps test processes that run side by side out of each other's log.
  testfixtures::TSetupLogFile log_{GetTempFolder() + L"zovservice" + UIntToStr(GetCurrentProcessId()) + L".log"};

 private:
  std::vector<HWND> windows_;
};

// ---- The form as designed ----------------------------------------------------------------------

// The engine's start makes no window: a run that shows nothing never pays for one. Whatever
// first needs the form makes it, on the engine's thread only.
class ServiceFormMadeWhenNeededTest : public testfixtures::PoolDialogFixture {
 protected:
  void TearDown() override {
    SetTaskbarFunctions(nullptr);
    SetTaskbarOverlayIcon(false, false);
    ModelessDialogHandle = nullptr;
    if (window_) DestroyWindow(window_);
    PoolDialogFixture::TearDown();
  }
  // The engine started afresh, with nothing made yet.
  void Restart() {
    DoneDialogEngine();
    InitDialogEngine(Folder());
  }
  // Made with the fixture object, so it is there before SetUp and outlasts each restart of the
  // engine within the test.
  HWND window_ = CreateWindowExW(0, L"STATIC", L"wizard", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr,
                                 nullptr, nullptr);
};

TEST_F(ServiceFormMadeWhenNeededTest, TheEngineStartMakesNoFormAndEachFirstNeedMakesIt) {
  SetTaskbarFunctions(&kFakeTaskbar);
  // Each row is tried on a freshly started engine, so its `ask` is the first call that needs the
  // form and a form made for an earlier row can't hide a failure.
  struct Need {
    const char* what;
    std::function<void()> ask;
  } needs[] = {
      {"a watchdog armed", [] {
         // The worker does nothing: arming alone has to bring the form into being.
         TFakeWorker worker([](TFakeWorker&) {});
         WatchdogService().Arm(TWatchdogTimer::plugTimer, worker);
         WatchdogService().Disarm(TWatchdogTimer::plugTimer);
       }},
      {"the taskbar's overlay icon", [this] {
         ModelessDialogHandle = window_;
         g_taskbar = TTaskbarCalls{};
         SetTaskbarOverlayIcon(true, false);
         ASSERT_EQ(g_taskbar.overlays.size(), 1u);
         EXPECT_NE(g_taskbar.overlays[0], nullptr) << "the form's overlay image";
       }},
      {"a dialog's thumbnail timer", [] { DialogPeripheryServices().EnableWin7Timer(314); }},
      {"a balloon's timer", [] { DialogPeripheryServices().ArmBalloonTimer(1000); }},
      {"the About picture", [] { EXPECT_NE(DialogPeripheryServices().AboutBitmap(), nullptr); }},
      {"a shortcut queued for its Start-pin option", [] {
         QueueStartPinShortcut(L"C:\\nowhere\\Product.lnk");
         ASSERT_NE(ImageListPool(), nullptr);
         EXPECT_TRUE(ImageListPool()->Marechal->Enabled());
         // No file exists at that path, so the entry would otherwise stay in the queue for
         // whatever runs later.
         ResetStartPinQueue();
       }},
  };
  for (const Need& need : needs) {
    SCOPED_TRACE(need.what);
    Restart();
    EXPECT_EQ(ImageListPool(), nullptr) << "made at the start";
    // Only the engine's thread makes it: a window belongs to the thread that makes it.
    TImageListPool* elsewhere = reinterpret_cast<TImageListPool*>(1);
    std::thread([&] { elsewhere = NeededImageListPool(); }).join();
    EXPECT_EQ(elsewhere, nullptr);
    EXPECT_EQ(ImageListPool(), nullptr);
    need.ask();
    ASSERT_NE(ImageListPool(), nullptr) << "not made for what needed it";
    // The form is cast to the interface first because the interface part of the object may lie at
    // another address than the form itself.
    EXPECT_EQ(&WatchdogService(), static_cast<IWatchdogService*>(ImageListPool()));
  }
  // Before the engine's start and after its end nothing makes it.
  DoneDialogEngine();
  EXPECT_EQ(NeededImageListPool(), nullptr);
  EXPECT_EQ(DialogPeripheryServices().AboutBitmap(), nullptr);
  EXPECT_EQ(ImageListPool(), nullptr);
  // Leaves the engine started, as it was when the test began.
  InitDialogEngine(Folder());
}


TEST_F(ServiceFormTest, TheFormIsMadeWithItsTimersOffAndTakesThePlacesOfTheServices) {
  struct TimerCase {
    const wchar_t* name;
    int64_t interval;
  } timers[] = {
      {L"thzTimer", 5000},  {L"thyTimer", 5000},   {L"thxTimer", 5000},  {L"traxTimer", 5000},
      {L"tdemTimer", 5000}, {L"traTimer", 5000},   {L"tfafTimer", 5000}, {L"plugTimer", 5000},
      {L"Win7Timer", 1000}, {L"TimerWin7", 314},   {L"spoolTimer", 5000}, {L"Marechal", 100},
      {L"tcemTimer", 5000}, {L"teemTimer", 5000},
  };
  for (const TimerCase& c : timers) {
    // A missing component and one of another class both give null here, so the name and the class
    // are checked together.
    auto* timer = dynamic_cast<TTimer*>(form->FindComponent(c.name));
    ASSERT_NE(timer, nullptr) << WideToUtf8(c.name);
    // These are the intervals of the design. WatchdogIntervalMs is 300 in this fixture and doesn't
    // show in them, since no watchdog has been armed yet.
    EXPECT_EQ(timer->Interval(), c.interval) << WideToUtf8(c.name);
    EXPECT_FALSE(timer->Enabled()) << WideToUtf8(c.name);
  }
  EXPECT_EQ(&WatchdogService(), static_cast<IWatchdogService*>(form));

  // The overlay icon is the first image of ImageList7.
  ModelessDialogHandle = MakeWindow();
  SetTaskbarOverlayIcon(true, false);
  ASSERT_EQ(g_taskbar.overlays.size(), 1u);
  EXPECT_NE(g_taskbar.overlays[0], nullptr);

  FreeImageListPool();
  EXPECT_EQ(ImageListPool(), nullptr);
  EXPECT_NE(&WatchdogService(), static_cast<IWatchdogService*>(form));
  g_taskbar.overlays.clear();
  SetTaskbarOverlayIcon(true, false);
  EXPECT_TRUE(g_taskbar.overlays.empty()) << "no overlay image once the form is gone";
  form = nullptr;
}

TEST_F(ServiceFormTest, TheFeatureMenuHasItsSixItemsWithTheEngineMessagesAsCaptions) {
  // In menu order, because the loop below compares by position. An image of -1 means none. The
  // last two items are hidden, but FeatureMenuTest still clicks them by name.
  struct ItemCase {
    const wchar_t* name;
    std::wstring caption;
    int64_t image;
    bool visible;
  } items[] = {
      {L"InstallComponentOnly1", EngineMessage(113), 4, true},
      {L"InstallComponentwithSubComponents1", EngineMessage(114), 5, true},
      {L"N1", L"-", -1, true},
      {L"Entirefeaturewillbeunavailable1", EngineMessage(115), 2, true},
      {L"DoNotInstallComponentOnly1", L"Do Not Install Component &Only", 2, false},
      {L"DoNotInstallComponentorSubComponents1", L"Do &Not Install Component or Sub Components", 3, false},
  };
  ASSERT_EQ(form->Popup->Count(), 6);
  EXPECT_EQ(EngineMessage(113), L"Will be &installed on local hard drive");
  for (int i = 0; i < 6; ++i) {
    const TMenuItem& item = *form->Popup->Item(i);
    EXPECT_EQ(item.Name(), items[i].name);
    EXPECT_EQ(item.Caption, items[i].caption) << WideToUtf8(items[i].name);
    EXPECT_EQ(item.ImageIndex, items[i].image) << WideToUtf8(items[i].name);
    EXPECT_EQ(item.Visible, items[i].visible) << WideToUtf8(items[i].name);
  }
  // Every image an item names is there, at the menu list's size.
  EXPECT_EQ(form->Popup->Images, L"ImageList");
  EXPECT_EQ(form->ImageList->Width, 32);
  EXPECT_EQ(form->ImageList->Height, 16);
  EXPECT_EQ(form->ImageList->Count(), 6);
  // The list object and the native list behind its handle each have a count of their own, and the
  // two must agree.
  EXPECT_EQ(ImageList_GetImageCount(form->ImageList->Handle()), 6);
}

// The drawn pictures: each list holds its images at its own size, and none is blank.
TEST_F(ServiceFormTest, TheImageListsHoldTheirDrawnPictures) {
  struct ListCase {
    TImageList* list;
    int side, count;
  } lists[] = {{form->ImageList7, 32, 1}, {form->ImageListWin7, 24, 1}};
  for (const ListCase& c : lists) {
    EXPECT_EQ(c.list->Width, c.side);
    EXPECT_EQ(c.list->Height, c.side);
    ASSERT_EQ(c.list->Count(), c.count);
  }
  // Counts the pixels whose top byte, the alpha, is 0xFF: 0xFF102030 counts, while the
  // half-transparent 0x80102030 does not.
  const auto opaque = [](const Bitmap32& image) {
    int count = 0;
    for (uint32_t px : image.Pixels) count += (px >> 24) == 0xFF;
    return count;
  };
  for (int i = 0; i < form->ImageList->Count(); ++i) EXPECT_GT(opaque(form->ImageList->Image(i)), 20) << i;
  // The limits are far below the full areas, so a picture may be redrawn without breaking them:
  // 300 of 32 x 32 = 1024 pixels here, 150 of 24 x 24 = 576 in the next line, and 20 of 32 x 16 =
  // 512 for a menu image above.
  EXPECT_GT(opaque(form->ImageList7->Image(0)), 300);
  EXPECT_GT(opaque(form->ImageListWin7->Image(0)), 150);
  // The corners of the round pictures stay transparent.
  EXPECT_EQ(form->ImageList7->Image(0).Pixels[0] >> 24, 0u);
  EXPECT_EQ(form->ImageListWin7->Image(0).Pixels[0] >> 24, 0u);
  // The menu's images differ from each other.
  for (int i = 0; i < 6; ++i)
    for (int j = i + 1; j < 6; ++j)
      EXPECT_NE(form->ImageList->Image(i).Pixels, form->ImageList->Image(j).Pixels) << i << " " << j;
  EXPECT_NE(form->Image7On(), nullptr);
  // The periphery hands out the form's own bitmap handle and not a copy, so a caller must not
  // delete it.
  EXPECT_EQ(DialogPeripheryServices().AboutBitmap(), form->Image7On());
}

// ---- Watchdogs ---------------------------------------------------------------------------------

TEST_F(ServiceFormTest, AWorkerThatKeepsReportingAfterTheCancelIsNeverKilled) {
  // Set before the wait arms the watchdog. The worker has to report within each interval, because
  // a tick that finds nothing new ends the thread.
  WatchdogIntervalMs = kReportingIntervalMs;
  TFakeWorker worker([](TFakeWorker& self) {
    ConfirmCancel();
    // The second tick comes only when the first, finding a report, enabled its timer again.
    ReportThroughTicks(self, 2);
  });
  // Cancelled tells that the user's cancel was seen, not how the thread ended; whether it was
  // killed shows in endedByItself.
  EXPECT_EQ(RunWorkerWait(worker, FindFilesWait), TWaitEnd::Cancelled);
  EXPECT_TRUE(worker.endedByItself);
  EXPECT_THAT(Log(), Not(HasSubstr("Watchdog")));
  EXPECT_FALSE(form->WatchdogTimer(TWatchdogTimer::tfafTimer)->Enabled()) << "the wait's end disarms";
}

TEST_F(ServiceFormTest, AWorkerThatStopsReportingIsKilledAtTheNextTick) {
  // Written by the worker and read by the main thread after the kill, hence atomic.
  std::atomic<ULONGLONG> lastReport{0};
  TFakeWorker worker([&](TFakeWorker&) {
    ConfirmCancel();
    for (int i = 0; i < 6; ++i) {
      // Taken before the report: a tick may copy the report before the time could be taken after.
      lastReport = GetTickCount64();
      ReportProgress();
      // With the interval at 300 this reports about every 100 ms, six times in some 600 ms, so
      // ticks that fall in this stretch find a new report and let the worker live.
      Sleep(WatchdogIntervalMs / 3);
    }
    SleepUntilKilled();
  });
  EXPECT_EQ(RunWorkerWait(worker, Extract7ZipWait), TWaitEnd::Cancelled);
  // Taken after the wait has returned, so it can't be earlier than the kill. The last report is
  // picked up by a tick at or after lastReport; the next tick, a full interval later, finds
  // nothing new and kills. The difference is therefore at least 300 ms.
  const ULONGLONG killedAt = GetTickCount64();
  EXPECT_FALSE(worker.endedByItself);
  EXPECT_TRUE(worker.Finished());
  // It reported right up to its hang; the kill came no sooner than a whole interval after.
  EXPECT_GE(killedAt - lastReport, WatchdogIntervalMs.load());
  EXPECT_THAT(Log(), HasSubstr("Watchdog tdemTimer ended worker thread " + WideToUtf8(UIntToStr(worker.ThreadId()))));
  EXPECT_FALSE(form->WatchdogTimer(TWatchdogTimer::tdemTimer)->Enabled());
}

// A worker that keeps reporting: the comparing watchdogs leave it alone; the program-run
// watchdogs end it at their first tick, since their workers report nothing of their own.
TEST_F(ServiceFormTest, EveryWatchdogFollowsItsRule) {
  // Covers the wait kinds the engine defines and, with ad hoc entries, the watchdogs spoolTimer,
  // thxTimer, thyTimer and thzTimer, which have no named kind here.
  struct Case {
    TWorkerWaitKind kind;
    bool killed;
  } cases[] = {
      {RunProgramAsWait, true},
      {RunProgramWait, true},
      {Extract7ZipWait, false},
      {Compress7ZipWait, false},
      {Delete7ZipWait, false},
      {FindFilesWait, false},
      {PluginWait, false},
      {{TWatchdogTimer::spoolTimer, false, L""}, false},
      {{TWatchdogTimer::thxTimer, false, L""}, false},
      {{TWatchdogTimer::thyTimer, false, L""}, false},
      {{TWatchdogTimer::thzTimer, false, L""}, false},
  };
  WatchdogIntervalMs = kReportingIntervalMs;
  for (const Case& c : cases) {
    // The case before left the cancel confirmed; without this the next wait would see it at once,
    // before its worker has confirmed anything.
    SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"");
    TFakeWorker worker([](TFakeWorker& self) {
      ConfirmCancel();
      ReportThroughTicks(self, 1);
    });
    std::atomic<int32_t> exitCode{0};
    WaitForWorkerThread(worker, c.kind.Watchdog, c.kind.ProgramRun, &exitCode);
    // A killed worker doesn't reach the end of its body, so endedByItself stays false for it.
    EXPECT_EQ(!worker.endedByItself, c.killed) << WideToUtf8(WatchdogTimerName(c.kind.Watchdog));
    EXPECT_FALSE(form->WatchdogTimer(c.kind.Watchdog)->Enabled()) << WideToUtf8(WatchdogTimerName(c.kind.Watchdog));
  }
}

// A worker holding the variable store's or the setup log's lock is not killed in there: the
// watchdog's kill waits until it has left, however long it stays past the tick.
TEST_F(ServiceFormTest, AWorkerIsKilledOnlyOutsideTheStoreAndTheLog) {
  enum class TLock { Store, Log };
  for (TLock lock : {TLock::Store, TLock::Log}) {
    SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"");
    std::atomic<bool> left{false};
    // Inside already when the wait sees the cancellation: no tick can come sooner.
    TFakeWorker worker([&](TFakeWorker&) {
      if (lock == TLock::Store) {
        // The lock lasts until the end of this branch, so the worker has let go of it when it
        // reaches SleepUntilKilled, where the kill is allowed.
        VariableStoreLock hold(VariableStore());
        ConfirmCancel();
        // Four intervals, 1200 ms at 300, so a tick falls due while the lock is still held.
        Sleep(WatchdogIntervalMs * 4);
        // The last act under the lock: a kill that came sooner would leave this false.
        left = true;
      } else {
        const TSetupLogLock hold;
        ConfirmCancel();
        Sleep(WatchdogIntervalMs * 4);
        left = true;
      }
      SleepUntilKilled();
    });
    EXPECT_EQ(RunWorkerWait(worker, PluginWait), TWaitEnd::Cancelled);
    EXPECT_FALSE(worker.endedByItself);
    EXPECT_TRUE(left) << (lock == TLock::Store ? "killed inside the store" : "killed inside the log");
    // Both are free for the other threads afterwards.
    std::atomic<bool> through{false};
    // A second thread tries both locks, the store's by reading a variable and the log's by writing
    // a line. Had the kill left one of them held, this thread would hang while the main thread
    // could still report the failure.
    std::thread other([&] {
      GetVariable(L"ABORTEDONERROR");
      WriteSetupLogLine(L"after the kill");
      through = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return through.load(); }));
    // A thread stuck on a lock would hang the join and with it the whole test run, so it is joined
    // only once it got through.
    if (through)
      other.join();
    else
      other.detach();
  }
  EXPECT_THAT(Log(), HasSubstr("after the kill"));
}

// ---- The feature menu --------------------------------------------------------------------------

class FeatureMenuTest : public ServiceFormTest {
 protected:
  void SetUp() override {
    ServiceFormTest::SetUp();
    // Makes the tree from the form's own class table, as a loaded dialog would, but without a
    // parent or a dialog around it. The created object is handed over to tree_, which owns it from
    // then on.
    const ClassInfo& cls = *TImageListPool::Classes().Find(L"TTreeView");
    tree_.reset(static_cast<TCustomTreeView*>(cls.Create(cls, nullptr).release()));
  }
  void TearDown() override {
    // The tree goes before the base fixture takes the engine down.
    tree_.reset();
    ServiceFormTest::TearDown();
  }
  // A small product: App with Core, Docs (with Samples) and Locked (with Inner, its choice
  // locked), and Tools; all selected or none.
  void Define(bool selected) {
    for (const wchar_t* name :
         {L"App", L"App\\Core", L"App\\Docs", L"App\\Docs\\Samples", L"App\\Locked", L"App\\Locked\\Inner", L"Tools"})
      DefineComponent(name, L"", selected);
    // Only the parent is put on the list. Inner has no entry of its own and is kept from changing
    // because it lies below Locked.
    LockedComponents.Add(L"App\\Locked");
    TTreeViewFeatures features(*tree_);
    FillComponentTree(features);
  }
  // Finds a node by its full path, or gives null. For each node the path is built from the node
  // upwards: Samples, then Docs\Samples, then App\Docs\Samples.
  TTreeNode* Node(const std::wstring& path) {
    for (TTreeNode* n = tree_->GetFirstNode(); n; n = n->GetNext()) {
      std::wstring p;
      for (const TTreeNode* a = n; a; a = a->Parent()) p = p.empty() ? a->Text : a->Text + L"\\" + p;
      if (p == path) return n;
    }
    return nullptr;
  }
  // The selection of every component, in its order: "1" selected, "0" not.
  std::wstring Selection() {
    std::wstring out;
    for (const wchar_t* name :
         {L"App", L"App\\Core", L"App\\Docs", L"App\\Docs\\Samples", L"App\\Locked", L"App\\Locked\\Inner", L"Tools"})
      out += IsComponentSelected(name) ? L'1' : L'0';
    return out;
  }
  std::unique_ptr<TCustomTreeView> tree_;
};

TEST_F(FeatureMenuTest, EachItemChangesItsFeatureAndKeepsChoiceLockedSubfeatures) {
  // Making App unavailable turns "1111111" into "0000111": App, Core, Docs and Samples go, while
  // Locked and Inner keep their choice and Tools lies outside the branch. Installing Samples alone
  // turns "0000000" into "1011000", since its parents Docs and App are selected along with it but
  // its aunt Core is not. The lock works both ways: installing App with its subfeatures leaves
  // Locked and Inner at 0.
  struct Case {
    const wchar_t* item;
    const wchar_t* node;
    bool selectedBefore;
    const wchar_t* after;  // App, Core, Docs, Samples, Locked, Inner, Tools
  } cases[] = {
      {L"Entirefeaturewillbeunavailable1", L"App", true, L"0000111"},
      {L"DoNotInstallComponentorSubComponents1", L"App", true, L"0000111"},
      {L"Entirefeaturewillbeunavailable1", L"App\\Docs", true, L"1100111"},
      {L"DoNotInstallComponentOnly1", L"App", true, L"0111111"},
      {L"InstallComponentOnly1", L"App\\Docs\\Samples", false, L"1011000"},
      {L"InstallComponentwithSubComponents1", L"App", false, L"1111000"},
      {L"InstallComponentwithSubComponents1", L"App\\Docs", false, L"1011000"},
      {L"InstallComponentOnly1", L"Tools", false, L"0000001"},
  };
  for (const Case& c : cases) {
    // The components are global, so those of the case before, with their changed selections, must
    // go before Define adds them again.
    ClearComponents();
    Define(c.selectedBefore);
    TTreeNode* node = Node(c.node);
    ASSERT_NE(node, nullptr) << WideToUtf8(c.node);
    auto* item = dynamic_cast<TMenuItem*>(form->FindComponent(c.item));
    ASSERT_NE(item, nullptr);
    // The menu's items act on this node. The popup normally sets it; here no menu is shown, so the
    // test does.
    form->FeatureNode = node;
    item->Click();
    // Forgotten before the next case fills the tree again, so it can't point at a node of the old
    // filling.
    form->FeatureNode = nullptr;
    EXPECT_EQ(Selection(), c.after) << WideToUtf8(c.item) << " on " << WideToUtf8(c.node);
    // The nodes show their component's selection as the tree is filled: 0 selected, 1 not.
    for (const wchar_t* path : {L"App", L"App\\Core", L"App\\Docs", L"App\\Docs\\Samples", L"Tools"}) {
      TTreeNode* n = Node(path);
      EXPECT_EQ(n->ImageIndex, IsComponentSelected(path) ? 0 : 1) << WideToUtf8(path);
      EXPECT_EQ(n->SelectedIndex, n->ImageIndex) << WideToUtf8(path);
    }
  }
}

TEST_F(FeatureMenuTest, SetFeatureStateLeavesNodesWithoutAComponentAndLockedBranchesAlone) {
  Define(true);
  TTreeNode* group = tree_->AddChild(Node(L"App"), L"Group");  // stands for no component
  TTreeNode* inner = Node(L"App\\Locked\\Inner");
  // Remembered and not written as a number: what matters is that the call leaves it as it was,
  // whichever image a locked feature has.
  const int64_t innerImage = inner->ImageIndex;
  // With these arguments the call does what the "entire feature unavailable" item does: App, Core,
  // Docs and Samples are switched off.
  form->SetFeatureState(Node(L"App"), true, false);
  EXPECT_EQ(group->ImageIndex, -1);
  EXPECT_EQ(inner->ImageIndex, innerImage);
  EXPECT_TRUE(IsComponentSelected(L"App\\Locked\\Inner"));
  form->SetFeatureState(nullptr, true, false);  // a menu chosen with no node does nothing
  EXPECT_EQ(Selection(), L"0000111");
}

// What the popup menu showed while it was up, read by a timer of the thread (the menu's
// loop dispatches it), which then chooses an item by its mnemonic.
struct TMenuLook {
  bool seen = false;
  std::vector<std::wstring> items;
  wchar_t choose = 0;
  // Set when the record is made, so each attempt that assigns a new one starts its patience
  // afresh.
  ULONGLONG since = GetTickCount64();
};
TMenuLook g_menuLook;

// Looks for the thread's visible popup menu; #32768 is the window class of menus in Windows. Stops
// at the first match, and leaves the caller's handle null when there is none.
BOOL CALLBACK FindMenuWindow(HWND window, LPARAM found) {
  // Longer class names are cut to 15 characters, which can't turn them into the six-character name
  // looked for.
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  if (std::wstring(cls) == L"#32768" && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

// Runs inside the menu's own message loop, because the call that shows the menu doesn't return
// until the menu is closed. Code after that call would come too late to look at it.
void CALLBACK LookAtMenu(HWND, UINT, UINT_PTR, DWORD) {
  HWND menuWindow = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), &FindMenuWindow, reinterpret_cast<LPARAM>(&menuWindow));
  if (!menuWindow) {
    if (GetTickCount64() - g_menuLook.since > testfixtures::kPatienceMs) EndMenu();  // never there: no hang
    return;
  }
  // The timer keeps ticking while the menu is up; the items are read and the key is sent only
  // once.
  if (g_menuLook.seen) return;
  g_menuLook.seen = true;
  if (auto menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0)))
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      wchar_t text[128] = {};
      // A separator has no text, so it is recorded as an empty string although its caption in the
      // form is "-".
      GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
      g_menuLook.items.push_back(text);
    }
  // Posted and not sent, so the menu handles the key in its own loop after this callback has
  // returned.
  PostMessageW(menuWindow, WM_CHAR, g_menuLook.choose, 0);
}

// On the display: the menu pops up for the feature tree of a prepared dialog with its visible
// items; the item chosen changes the features, the tree's window shows the new images and the
// dialog's space label follows.
TEST_F(ServiceFormTest, TheFeatureMenuPopsUpOnADialogsFeatureTreeAndItsChoiceTakesEffect) {
  // Both features start selected and have a size, so the label has something to lose when the menu
  // switches them off.
  DefineComponent(L"App", L"The program", true);
  DefineComponent(L"App\\Docs", L"The manuals", true);
  StoreComponentSize(L"App", L"2048");
  StoreComponentSize(L"App\\Docs", L"1048576");
  TPoolTemplate& dialog = Register(L"7", testfixtures::DialogText(360, 220, LR"(  object Features: TTreeView
    Left = 8
    Top = 8
    Width = 200
    Height = 150
    Tag = 1
  end
  object Required: TStaticText
    Left = 220
    Top = 8
    Width = 120
    Height = 20
    Tag = 4
    Caption = 'old'
  end
)"));
  PrepareDialog(L"7");
  dialog.Show();
  testdfm::Pump();
  auto& tree = Find<TCustomTreeView>(dialog, L"Features");
  TTreeNode* app = tree.GetFirstNode();
  ASSERT_NE(app, nullptr);
  ASSERT_EQ(app->Text, L"App");
  tree.SetSelected(app);
  ASSERT_TRUE(tree.HandleAllocated());

  // On the display the tests share, the menu now and then does not open at all (its call
  // returns at once, with another test's window in front): the key is pressed again, a few
  // times at most.
  for (int attempt = 0; attempt < 5 && !g_menuLook.seen; ++attempt) {
    g_menuLook = TMenuLook{};
    g_menuLook.choose = L'u';  // Entire feature will be &unavailable
    SetForegroundWindow(dialog.Handle());
    testdfm::Pump();
    // Has to run before the key is handled, since the handler stays in the menu's loop until the
    // menu closes. A timer without a window calls LookAtMenu directly.
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, &LookAtMenu);
    // The handler takes the key from this field, so it is set for the call and cleared after it.
    // VK_APPS is the keyboard's menu key.
    dialog.Key = VK_APPS;
    dialog.TreeView1KeyUp(tree);
    dialog.Key = 0;
    KillTimer(nullptr, timer);
    if (!g_menuLook.seen) Sleep(200);
  }

  ASSERT_TRUE(g_menuLook.seen) << "the menu never showed";
  // Four entries, not six: the two hidden items are left out of the menu.
  EXPECT_THAT(g_menuLook.items, ElementsAre(EngineMessage(113), EngineMessage(114), L"", EngineMessage(115)));
  EXPECT_FALSE(IsComponentSelected(L"App"));
  EXPECT_FALSE(IsComponentSelected(L"App\\Docs"));
  EXPECT_EQ(form->FeatureNode, nullptr) << "forgotten once the menu is down";
  // Asks the tree's window itself, since the node's ImageIndex could be right while the window
  // still shows the old image.
  TVITEMW item{};
  item.mask = TVIF_IMAGE | TVIF_HANDLE;
  item.hItem = app->ItemId();
  ASSERT_TRUE(TreeView_GetItem(tree.Handle(), &item));
  EXPECT_EQ(item.iImage, 1) << "the tree's window shows the feature unselected";
  // With both features unselected, neither the 2048 nor the 1048576 stored above counts any more,
  // so the label goes to the text for 0.
  EXPECT_EQ(Find<TControl>(dialog, L"Required").Caption, FormatByteSize(0));

  dialog.HidingByEngine = true;
  dialog.Hide();
}

// ---- The taskbar button ------------------------------------------------------------------------

TEST_F(ServiceFormTest, TheThumbnailButtonIsAddedOnceTriedAgainWhileRefusedAndTheStatesComeBack) {
  const HWND dialog = MakeWindow();
  ModelessDialogHandle = dialog;
  SetTaskbarOverlayIcon(true, false);
  SetTaskbarProgressMode(true, false, false);  // an alert in effect
  // The overlay and the alert are already in effect; their first calls are wiped so that what is
  // recorded from here on is the timer applying them again.
  g_taskbar.overlays.clear();
  g_taskbar.states.clear();
  g_taskbar.refusals = 2;

  // The names are easily mixed up: this call starts TimerWin7, the thumbnail button's timer, while
  // ArmBalloonTimer starts Win7Timer.
  DialogPeripheryServices().EnableWin7Timer(314);  // as every dialog's display does
  EXPECT_TRUE(form->TimerWin7->Enabled());
  // Two refusals and the accepted try take three ticks of 314 ms, so this needs about a second.
  EXPECT_TRUE(PumpUntil([] { return !g_taskbar.buttons.empty(); }));
  EXPECT_EQ(g_taskbar.refusals, 0) << "refused twice, then tried again";
  EXPECT_FALSE(form->TimerWin7->Enabled()) << "no more tries once it is there";
  ASSERT_EQ(g_taskbar.buttons.size(), 1u);
  const THUMBBUTTON& button = g_taskbar.buttons[0];
  EXPECT_EQ(button.iId, 0u);
  // The mask tells the taskbar which fields of the record to read: image, tooltip and flags. The
  // casts are needed because combining the constants gives a plain number.
  EXPECT_EQ(button.dwMask, static_cast<THUMBBUTTONMASK>(THB_BITMAP | THB_TOOLTIP | THB_FLAGS));
  EXPECT_EQ(button.dwFlags, static_cast<THUMBBUTTONFLAGS>(THBF_ENABLED | THBF_DISMISSONCLICK));
  EXPECT_EQ(std::wstring(button.szTip), L"About Quillmont");
  // One entry only: the button is not offered while its images are still refused.
  EXPECT_EQ(g_taskbar.buttonWindows, std::vector<HWND>{dialog});
  EXPECT_EQ(g_taskbar.thumbnailImages, std::vector<HIMAGELIST>{form->ImageListWin7->Handle()});
  ASSERT_EQ(g_taskbar.overlays.size(), 1u) << "the overlay icon is applied again";
  EXPECT_NE(g_taskbar.overlays[0], nullptr);
  EXPECT_THAT(g_taskbar.states, ElementsAre(TBPF_PAUSED)) << "and the alert";

  // The next display of the same window: nothing to add, nothing to try again.
  form->TimerWin7Timer(*form->TimerWin7);
  EXPECT_EQ(g_taskbar.buttons.size(), 1u);
  EXPECT_FALSE(form->TimerWin7->Enabled());
  // A new window gets its own.
  ModelessDialogHandle = MakeWindow();
  form->TimerWin7Timer(*form->TimerWin7);
  EXPECT_EQ(g_taskbar.buttons.size(), 2u);
}

TEST_F(ServiceFormTest, WithoutOverlayOrAlertTheTimerLeavesThemAlone) {
  ModelessDialogHandle = MakeWindow();
  // The button is added in this case as well; only the overlay and the alert depend on having been
  // set before.
  form->TimerWin7Timer(*form->TimerWin7);
  EXPECT_EQ(g_taskbar.buttons.size(), 1u);
  EXPECT_TRUE(g_taskbar.overlays.empty());
  EXPECT_TRUE(g_taskbar.states.empty());
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"NORMAL");
  // No dialog on screen: nothing to add and no retry; the next display starts it again.
  ModelessDialogHandle = nullptr;
  form->TimerWin7Timer(*form->TimerWin7);
  EXPECT_FALSE(form->TimerWin7->Enabled());
}

TEST_F(ServiceFormTest, TheBalloonTimerEndsTheTaskbarAlert) {
  ModelessDialogHandle = MakeWindow();
  SetTaskbarProgressMode(true, false, false);
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"PAUSE");
  // The caller's 200 ms takes the place of the designed 1000.
  DialogPeripheryServices().ArmBalloonTimer(200);
  EXPECT_EQ(form->Win7Timer->Interval(), 200);
  EXPECT_FALSE(form->TimerWin7->Enabled()) << "the thumbnail button's timer is another";
  // The timer works once: its tick ends the alert and switches the timer off, which is what is
  // waited for here.
  EXPECT_TRUE(PumpUntil([&] { return !form->Win7Timer->Enabled(); }));
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"NORMAL");
  // Only the last state is compared, since the alert's own state was recorded before it.
  EXPECT_EQ(g_taskbar.states.back(), TBPF_NORMAL);
}

TEST_F(ServiceFormTest, TheThumbnailClickShowsTheAboutBoxAndOtherMessagesPassOn) {
  const HWND dialog = MakeWindow();
  const HWND other = MakeWindow();
  ModelessDialogHandle = dialog;
  // The taskbar reports a thumbnail click as WM_COMMAND with the button's id, here 0, in the low
  // word and 0x1800 (THBN_CLICKED) in the high word. The rows after the first change one thing
  // each: the window, the notification code and the message.
  struct Case {
    HWND window;
    UINT message;
    WPARAM wParam;
    bool handled;
  } cases[] = {
      {dialog, WM_COMMAND, MAKEWPARAM(0, 0x1800), true},
      {other, WM_COMMAND, MAKEWPARAM(0, 0x1800), false},
      {dialog, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), false},
      {dialog, WM_USER, MAKEWPARAM(0, 0x1800), false},
  };
  for (const Case& c : cases) {
    asked.clear();
    MSG msg{c.window, c.message, c.wParam, 0, 0, {}};
    bool handled = false;
    form->ApplicationEventsMessage(msg, handled);
    EXPECT_EQ(handled, c.handled) << c.message << " " << c.wParam;
    EXPECT_EQ(asked.size(), c.handled ? 1u : 0u);
  }
  // Through the application's message handling, as the taskbar posts it.
  asked.clear();
  // Posted to the window's queue, so the application sees it while fetching messages, before the
  // window's own procedure gets it.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(0, 0x1800), 0);
  Application().ProcessMessages();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].owner, dialog);
  EXPECT_EQ(asked[0].caption, L"Quillmont Wizard");
  // rfind from position 0 can match only at the start, so this checks that the text begins with
  // the name.
  EXPECT_EQ(asked[0].text.rfind(L"Quillmont Wizard", 0), 0u);
  EXPECT_EQ(asked[0].progressMode, L"PAUSE") << "the taskbar alert while the box is up";
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"NORMAL");
  // Gone with the form.
  FreeImageListPool();
  form = nullptr;
  asked.clear();
  // The same message again. With the form freed nothing takes it up on the way, so it goes on to
  // the window and no box is asked for.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(0, 0x1800), 0);
  Application().ProcessMessages();
  EXPECT_TRUE(asked.empty());
}

// ---- Start pins --------------------------------------------------------------------------------

class StartPinTest : public ServiceFormTest {
 protected:
  void SetUp() override {
    ServiceFormTest::SetUp();
    // Version 6.2 is Windows 8, the first one where the timer keeps running; the real system's
    // version must not decide these tests.
    SetSystemFacts(FactsOfVersion(TWindowsVersion{6, 2, 9200}));
    folder_ = std::make_unique<testfixtures::TTempFolder>(L"zovpins");
  }
  void TearDown() override {
    folder_.reset();
    ServiceFormTest::TearDown();
  }
  std::unique_ptr<testfixtures::TTempFolder> folder_;
};

TEST_F(StartPinTest, AShortcutQueuedBeforeItsFileExistsGetsItsOptionOnceItExistsAndLeavesTheQueue) {
  std::vector<std::wstring> pinned;
  // Stands in for the pinning routine and writes to a local vector, so it must be gone before
  // later tests run; the base TearDown removes it.
  SetNoPinOnInstallSetter([&](const std::wstring& path) { pinned.push_back(path); });
  const std::wstring later = folder_->Path() + L"Later.lnk";
  const std::wstring never = folder_->Path() + L"Never.lnk";
  QueueStartPinShortcut(later);
  QueueStartPinShortcut(never);
  EXPECT_TRUE(form->Marechal->Enabled()) << "queueing starts the timer";
  // A condition that doesn't come true makes this a plain pause with message handling: 400 ms are
  // room for about four ticks of the 100 ms timer.
  PumpUntil([] { return false; }, 400);  // a few ticks without the files
  EXPECT_TRUE(pinned.empty());
  EXPECT_EQ(StartPinQueueSnapshot().size(), 2u);

  // Created only now, after ticks that found nothing, so the option must come from a later look
  // and not from the queueing.
  testfixtures::MakeFile(later, "link");
  EXPECT_TRUE(PumpUntil([&] { return !pinned.empty(); }));
  EXPECT_EQ(pinned, std::vector<std::wstring>{later});
  EXPECT_EQ(StartPinQueueSnapshot(), std::vector<std::wstring>{never});
  EXPECT_TRUE(form->Marechal->Enabled()) << "it keeps looking";
  // About three more ticks; an entry left in the queue would be given its option again in that
  // time.
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(pinned.size(), 1u) << "given once";
}

TEST_F(StartPinTest, WithoutThePinningRoutineTheShortcutStaysQueuedAndTheLogSaysSoOnce) {
  // The engine binds the routine at start; the form must not need it.
  SetNoPinOnInstallSetter(nullptr);
  const std::wstring link = folder_->Path() + L"Product.lnk";
  testfixtures::MakeFile(link, "link");
  QueueStartPinShortcut(link);
  // Two ticks by direct call. The second one finds the shortcut still queued and must not log the
  // line again.
  form->MarechalTimer(*form->Marechal);
  form->MarechalTimer(*form->Marechal);
  EXPECT_EQ(StartPinQueueSnapshot(), std::vector<std::wstring>{link});
  EXPECT_TRUE(form->Marechal->Enabled());
  const std::string log = Log();
  const std::string line = "Start-pin option not set in this build";
  ASSERT_THAT(log, HasSubstr(line));
  // The first and the last place of the line are the same only when it occurs once.
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once";
}

TEST_F(StartPinTest, BeforeWindows8TheTimerStopsForGood) {
  // Version 6.1 is Windows 7. The file exists and a setter is in place, so nothing but the version
  // can keep the option from being set.
  SetSystemFacts(FactsOfVersion(TWindowsVersion{6, 1, 7601}));
  int calls = 0;
  SetNoPinOnInstallSetter([&](const std::wstring&) { ++calls; });
  const std::wstring link = folder_->Path() + L"Product.lnk";
  testfixtures::MakeFile(link, "link");
  QueueStartPinShortcut(link);
  form->MarechalTimer(*form->Marechal);
  // Queueing switched the timer on, so finding it off is the work of the tick.
  EXPECT_FALSE(form->Marechal->Enabled());
  EXPECT_EQ(calls, 0);
}

// ---- The tray ----------------------------------------------------------------------------------

TEST_F(ServiceFormTest, RestoringFromTheTrayShowsTheRememberedDialogAndRestoresIt) {
  TPoolTemplate& dialog = Register(L"4", testfixtures::DialogText(200, 100));
  dialog.CreateHandle();
  ShowWindow(dialog.Handle(), SW_MINIMIZE);
  // Minimised first and hidden second, which leaves the window both iconic and invisible, as the
  // wizard is while only its tray icon shows.
  ShowWindow(dialog.Handle(), SW_HIDE);
  // No window is on record, so the restore has to find the dialog through TrayDialog and then
  // record its handle here itself.
  ModelessDialogHandle = nullptr;
  WizardHiddenToTray = true;
  TrayDialog = &dialog;
  TImageListPool::RestoreFromTray();
  EXPECT_FALSE(WizardHiddenToTray);
  EXPECT_EQ(TrayDialog, nullptr);
  EXPECT_EQ(ModelessDialogHandle.load(), dialog.Handle());
  EXPECT_TRUE(IsWindowVisible(dialog.Handle()));
  EXPECT_FALSE(IsIconic(dialog.Handle())) << "restored";
}

TEST_F(ServiceFormTest, RestoringWithoutTheFlagOnlyShowsTheWindowOnScreen) {
  const HWND window = MakeWindow();
  ShowWindow(window, SW_MINIMIZE);
  ShowWindow(window, SW_HIDE);
  ModelessDialogHandle = window;
  TImageListPool::RestoreFromTray();
  EXPECT_TRUE(IsWindowVisible(window));
  // The window is visible again but still minimised: showing it and restoring its size are
  // separate steps, and the second depends on the flag.
  EXPECT_TRUE(IsIconic(window)) << "no restore without the flag";
  EXPECT_FALSE(WizardHiddenToTray);
  // With the flag, the same window is restored.
  ShowWindow(window, SW_HIDE);
  WizardHiddenToTray = true;
  TImageListPool::RestoreFromTray();
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_FALSE(IsIconic(window));
}

// A dialog the pool no longer holds is not shown: only the one on screen comes back.
TEST_F(ServiceFormTest, ARememberedDialogThePoolFreedIsNotShown) {
  const std::wstring path = Folder() + L"loose.dfm";
  const testdfm::Bytes bytes = testdfm::Compile(testdfm::TextForm(testfixtures::DialogText(200, 100)).Parse());
  // The length is passed along because the compiled form is binary and may contain zero bytes, at
  // which a plain string would end.
  testfixtures::MakeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // Loaded straight from its file and not through Register, so the pool doesn't know it. It stays
  // alive during the test, which lets Showing be asked afterwards; a dialog really freed could not
  // be.
  TPoolTemplate loose(path);
  const HWND window = MakeWindow();
  ModelessDialogHandle = window;
  WizardHiddenToTray = true;
  TrayDialog = &loose;
  TImageListPool::RestoreFromTray();
  EXPECT_FALSE(loose.Showing());
  // The window on record stays the one on screen; the remembered dialog doesn't take its place.
  EXPECT_EQ(ModelessDialogHandle.load(), window);
  EXPECT_TRUE(IsWindowVisible(window));
  // Forgotten although it was not shown, so a later restore can't come back to it.
  EXPECT_EQ(TrayDialog, nullptr);
}

}  // namespace
}  // namespace zov
