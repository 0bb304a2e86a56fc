#include "dialogs/service/ServiceForm.h"

#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <iterator>
#include <memory>
#include <utility>

#include "dialogs/form/PoolTemplate.h"
#include "dialogs/pool/DialogPool.h"
#include "dialogs/pool/SystemVersion.h"
#include "dialogs/service/ServiceImages.h"
#include "engine/core/Components.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/SetupLog.h"
#include "engine/core/TaskbarProgress.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/forms/Application.h"
#include "platform/forms/ComCtrls.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/ImgList.h"
#include "platform/forms/Menus.h"
#include "platform/forms/StandardClasses.h"

namespace zov {

bool WizardHiddenToTray = false;
// Not owned, and possibly stale: the pool may have freed the dialog, so RestoreFromTray looks it
// up among the loaded ones before using it.
TPoolTemplate* TrayDialog = nullptr;

namespace {

// Milliseconds, as are the three below. This one is just the starting value: Arm sets
// WatchdogIntervalMs before it enables a watchdog.
constexpr int64_t kWatchdogDesignInterval = 5000;
constexpr int64_t kWin7TimerInterval = 1000;
constexpr int64_t kTimerWin7Interval = 314;
constexpr int64_t kMarechalInterval = 100;
constexpr wchar_t kThumbnailTip[] = L"About Quillmont";
// Engine message lines of the menu's captions.
constexpr int kInstallOnlyMessage = 113;
constexpr int kInstallWithSubfeaturesMessage = 114;
constexpr int kUnavailableMessage = 115;

// The order in which the timers are made, not their slots: a slot comes from the enumerator's
// value.
constexpr TWatchdogTimer kWatchdogTimers[] = {
    TWatchdogTimer::thzTimer,  TWatchdogTimer::thyTimer,   TWatchdogTimer::thxTimer,  TWatchdogTimer::traxTimer,
    TWatchdogTimer::tdemTimer, TWatchdogTimer::traTimer,   TWatchdogTimer::tfafTimer, TWatchdogTimer::plugTimer,
    TWatchdogTimer::spoolTimer, TWatchdogTimer::tcemTimer, TWatchdogTimer::teemTimer,
};

// WatchdogTimerTimer casts the slot back to the enumerator, so both directions must stay a plain
// conversion.
size_t WatchdogSlot(TWatchdogTimer timer) { return static_cast<size_t>(timer); }

// The queue of shortcuts for the Start-pin option and its lock: the Windows Installer and
// native engine threads read it while the main thread's timer takes entries off.
struct TStartPinQueue {
  // Guards both members below. It is held for short list operations, not while files are checked
  // or the setter runs.
  CriticalSection lock;
  std::vector<std::wstring> paths;
  // Keeps the repeated ticks from writing the same log line again and again; ResetStartPinQueue
  // allows it once more.
  bool missingSetterLogged = false;
};

TStartPinQueue& StartPinQueue() {
  static TStartPinQueue queue;
  return queue;
}

TNoPinOnInstallSetter& NoPinOnInstallSetter() {
  static TNoPinOnInstallSetter setter;
  return setter;
}

// The component a node of a feature tree stands for: the name its data points at, or, for a
// node that only stands for an ancestor, the path of the node's texts.
std::wstring ComponentOfNode(const TTreeNode& node) {
  // Data counts from 1, so that 0 can mean no component: Data 3 gives index 2, and Data 0 gives
  // -1, which fails the range test.
  const intptr_t index = node.Data - 1;
  if (index >= 0 && index < ComponentNames.Count()) return ComponentNames[static_cast<int>(index)];
  std::wstring path;
  // Walks upwards and puts each parent in front: for C below B below A the path grows from C to
  // B\C to A\B\C.
  for (const TTreeNode* n = &node; n; n = n->Parent()) path = path.empty() ? n->Text : n->Text + L"\\" + path;
  return path;
}

// Compares addresses without looking into the form, so it may be asked about a dialog that has
// been freed.
bool IsLoadedPoolDialog(const TPoolTemplate* form) {
  bool found = false;
  ForEachLoadedPoolDialog([&](TPoolTemplate& loaded) { found = found || &loaded == form; });
  return found;
}

// The form, made after its classes so that they outlive it at the end of the process.
std::unique_ptr<TImageListPool>& PoolHolder() {
  static std::unique_ptr<TImageListPool> holder = [] {
    (void)TImageListPool::Classes();
    return std::unique_ptr<TImageListPool>();
  }();
  return holder;
}

}  // namespace

const ClassRegistry& TImageListPool::Classes() {
  static const ClassRegistry registry = [] {
    ClassRegistry r;
    RegisterStandardClasses(r);
    // The standard classes must be registered first, because the form's class is derived from the
    // TForm entry found here.
    r.Add(L"TImageListPool", r.Find(L"TForm"));
    return r;
  }();
  return registry;
}

template <class T>
T* TImageListPool::Make(const wchar_t* className, const wchar_t* name) {
  // The class is looked up by name while T is fixed at compile time; the cast below catches a pair
  // that does not match.
  const ClassInfo& cls = *Classes().Find(className);
  auto* component = dynamic_cast<T*>(Insert(cls.Create(cls, this)));
  if (!component) throw Exception(std::wstring(L"The service form cannot make ") + className);
  component->SetName(name);
  return component;
}

// The timer is off before its interval and handler are set, so it cannot tick half prepared. The
// handler keeps a pointer to the form, so the timer must not outlive it.
TTimer* TImageListPool::MakeTimer(const wchar_t* name, int64_t interval, void (TImageListPool::*handler)(TComponent&)) {
  TTimer* timer = Make<TTimer>(L"TTimer", name);
  timer->SetEnabled(false);
  timer->SetInterval(interval);
  timer->Events[L"OnTimer"] = [this, handler](TComponent& sender) { (this->*handler)(sender); };
  return timer;
}

// Appends to Popup, which must therefore exist already, and the order of calls is the order of the
// menu. A null handler leaves the item without an action, as for the separator.
TMenuItem* TImageListPool::MakeItem(const wchar_t* name, const wchar_t* caption, int64_t image, bool visible,
                                    void (TImageListPool::*handler)(TComponent&)) {
  TMenuItem* item = Make<TMenuItem>(L"TMenuItem", name);
  item->Caption = caption;
  item->ImageIndex = image;
  item->Visible = visible;
  if (handler) item->Events[L"OnClick"] = [this, handler](TComponent& sender) { (this->*handler)(sender); };
  Popup->Add(item);
  return item;
}

TImageListPool::TImageListPool() : TForm(*Classes().Find(L"TImageListPool"), nullptr) {
  SetName(L"ImageListPool");
  Visible = false;
  TaskScheduler.Duplicate = TTaskDuplicate::tdActivateFirst;

  ImageList = Make<TImageList>(L"TImageList", L"ImageList");
  ImageList->Width = kFeatureMenuImageWidth;
  ImageList->Height = kFeatureMenuImageHeight;
  // The order of the drawn images matters: the items below pick theirs by index.
  for (const Bitmap32& image : DrawFeatureMenuImages(GetSysColor(COLOR_MENU))) ImageList->Add(image);

  Popup = Make<TPopupMenu>(L"TPopupMenu", L"Popup");
  // The menu refers to its images by component name, so the list has to be named before this line;
  // Make does that.
  Popup->Images = ImageList->Name();
  // The captions given here for the three visible commands are placeholders until FormCreate puts
  // the engine's messages in.
  InstallComponentOnly1 = MakeItem(L"InstallComponentOnly1", L"Will be &installed on local hard drive", 4, true,
                                   &TImageListPool::InstallComponentOnly1Click);
  InstallComponentwithSubComponents1 =
      MakeItem(L"InstallComponentwithSubComponents1", L"&Entire feature will be installed on local hard drive", 5,
               true, &TImageListPool::InstallComponentwithSubComponents1Click);
  N1 = MakeItem(L"N1", L"-", -1, true, nullptr);
  Entirefeaturewillbeunavailable1 = MakeItem(L"Entirefeaturewillbeunavailable1", L"Entire feature will be &unavailable",
                                             2, true, &TImageListPool::Entirefeaturewillbeunavailable1Click);
  // This item and the next are made invisible, yet they have working handlers.
  DoNotInstallComponentOnly1 = MakeItem(L"DoNotInstallComponentOnly1", L"Do Not Install Component &Only", 2, false,
                                        &TImageListPool::DoNotInstallComponentOnly1Click);
  DoNotInstallComponentorSubComponents1 =
      MakeItem(L"DoNotInstallComponentorSubComponents1", L"Do &Not Install Component or Sub Components", 3, false,
               &TImageListPool::DoNotInstallComponentorSubComponents1Click);

  // The About item's picture, on the menu's own background.
  image7On_.reset(CreateDibFromBitmap32(DrawAboutImage(GetSystemMetrics(SM_CXMENUCHECK), GetSysColor(COLOR_MENU))));

  for (TWatchdogTimer timer : kWatchdogTimers) {
    // The design's order: the first eight timers, then the image lists and timers of the
    // taskbar in between.
    if (timer == TWatchdogTimer::spoolTimer) {
      ImageList7 = Make<TImageList>(L"TImageList", L"ImageList7");
      ImageList7->Width = ImageList7->Height = kOverlayImageSide;
      ImageList7->Add(DrawOverlayImage());
      Win7Timer = MakeTimer(L"Win7Timer", kWin7TimerInterval, &TImageListPool::Win7TimerTimer);
      ImageListWin7 = Make<TImageList>(L"TImageList", L"ImageListWin7");
      ImageListWin7->Width = ImageListWin7->Height = kThumbnailImageSide;
      ImageListWin7->Add(DrawThumbnailImage());
      TimerWin7 = MakeTimer(L"TimerWin7", kTimerWin7Interval, &TImageListPool::TimerWin7Timer);
    }
    // Stored by enumerator value, so the creation order above can change without moving a timer to
    // another slot.
    watchdogs_[WatchdogSlot(timer)] =
        MakeTimer(WatchdogTimerName(timer), kWatchdogDesignInterval, &TImageListPool::WatchdogTimerTimer);
    if (timer == TWatchdogTimer::spoolTimer)
      Marechal = MakeTimer(L"Marechal", kMarechalInterval, &TImageListPool::MarechalTimer);
  }
  // Called by hand once the components exist, since it writes into the menu items.
  FormCreate(*this);
}

TImageListPool::~TImageListPool() = default;

TTimer* TImageListPool::WatchdogTimer(TWatchdogTimer timer) const { return watchdogs_[WatchdogSlot(timer)]; }

void TImageListPool::FormCreate(TComponent&) {
  InstallComponentOnly1->Caption = EngineMessage(kInstallOnlyMessage);
  InstallComponentwithSubComponents1->Caption = EngineMessage(kInstallWithSubfeaturesMessage);
  Entirefeaturewillbeunavailable1->Caption = EngineMessage(kUnavailableMessage);
}

// ---- Watchdogs -------------------------------------------------------------------------------

void TImageListPool::Arm(TWatchdogTimer timer, TThread& thread) {
  // The latest thread replaces an earlier one in the slot, even if the timer is already running;
  // in that case the current interval goes on and is not restarted. The thread is not owned and
  // must stay alive until it is disarmed or its watch ends.
  watched_[WatchdogSlot(timer)] = &thread;
  TTimer* watchdog = WatchdogTimer(timer);
  if (watchdog->Enabled()) return;
  watchdog->SetInterval(WatchdogIntervalMs);
  watchdog->SetEnabled(true);
}

// Can be called for a timer that is not armed: both steps then change nothing.
void TImageListPool::Disarm(TWatchdogTimer timer) {
  WatchdogTimer(timer)->SetEnabled(false);
  watched_[WatchdogSlot(timer)] = nullptr;
}

// One handler serves all the watchdogs and finds the slot by comparing the sender with the stored
// timers.
void TImageListPool::WatchdogTimerTimer(TComponent& sender) {
  const auto it = std::find(watchdogs_.begin(), watchdogs_.end(), &sender);
  if (it == watchdogs_.end()) return;
  TTimer* watchdog = *it;
  // Off while WatchdogTick runs, so that a slow check, or one that handles messages, is not
  // entered again by the same timer.
  watchdog->SetEnabled(false);
  const auto slot = static_cast<size_t>(it - watchdogs_.begin());
  TThread* thread = watched_[slot];
  if (!thread) return;
  // True means keep watching, and the timer starts another interval. False ends the watch and
  // drops the thread, so Arm is needed to begin again.
  if (WatchdogTick(static_cast<TWatchdogTimer>(slot), *thread))
    watchdog->SetEnabled(true);
  else
    watched_[slot] = nullptr;
}

// ---- The taskbar button ----------------------------------------------------------------------

void TImageListPool::AddThumbnailButton() {
  if (!TaskbarAvailable()) return;
  // Forgets windows that are gone, so the list does not grow with each dialog shown.
  std::erase_if(thumbnailWindows_, [](HWND window) { return !IsWindow(window); });
  // Read once, so that the checks and both taskbar calls concern the same window even if the
  // current dialog changes.
  const HWND window = ModelessDialogHandle.load();
  // No dialog on screen: the next display enables the timer again. A button that has its
  // thumbnail button keeps it; asked again, the taskbar would refuse for ever.
  if (!window || std::find(thumbnailWindows_.begin(), thumbnailWindows_.end(), window) != thumbnailWindows_.end())
    return;
  THUMBBUTTON button{};
  button.dwMask = THB_BITMAP | THB_TOOLTIP | THB_FLAGS;
  button.iId = 0;
  button.iBitmap = 0;
  // Copies at most one character less than the field holds; the zeroed structure supplies the
  // terminator.
  wcsncpy(button.szTip, kThumbnailTip, std::size(button.szTip) - 1);
  button.dwFlags = THBF_ENABLED | THBF_DISMISSONCLICK;
  // The images go first because the button names its picture by an index into them.
  HRESULT hr = SetTaskbarThumbnailImages(window, ImageListWin7->Handle());
  if (SUCCEEDED(hr)) hr = AddTaskbarThumbnailButtons(window, 1, &button);
  if (FAILED(hr)) throw EOSError(L"The taskbar refused the thumbnail button: " + SysErrorMessage(static_cast<DWORD>(hr)),
                                 static_cast<DWORD>(hr));
  // Recorded only after success, so that a refused window is tried again on a later tick.
  thumbnailWindows_.push_back(window);
}

// Runs the three steps as one attempt. If a later step raises after the button was added, the
// repeat passes over the button, because its window is already recorded.
void TImageListPool::TimerWin7Timer(TComponent&) {
  TimerWin7->SetEnabled(false);
  try {
    AddThumbnailButton();
    if (TaskbarOverlayRemembered()) SetTaskbarOverlayIcon(false, true);
    if (TaskbarAlertRemembered()) SetTaskbarProgressMode(false, false, true);
  } catch (const std::exception&) {
    // The taskbar button may not be there yet: the next look comes in 314 ms.
    TimerWin7->SetEnabled(true);
  }
}

// Works once per arming: nothing here turns the timer on again.
void TImageListPool::Win7TimerTimer(TComponent&) {
  Win7Timer->SetEnabled(false);
  SetTaskbarProgressMode(false, false, false);
}

// Takes a click on the thumbnail button, which arrives as WM_COMMAND with the notification code in
// the high word. Other commands, and those for windows other than the current dialog, pass through
// untouched.
void TImageListPool::ApplicationEventsMessage(MSG& msg, bool& handled) {
  const HWND dialog = ModelessDialogHandle.load();
  if (msg.message != WM_COMMAND || !dialog || msg.hwnd != dialog || HIWORD(msg.wParam) != kTaskbarButtonCode) return;
  // Set before the About box opens, as that call may not return until the box is closed.
  handled = true;
  ShowAboutBox(dialog);
}

// ---- Start pins ------------------------------------------------------------------------------

void TImageListPool::MarechalTimer(TComponent&) {
  // On systems before Windows 8 the timer simply stays off after this first tick.
  Marechal->SetEnabled(false);
  if (!IsWindows8OrLater()) return;
  // Works on a copy, so other threads can queue paths while files are checked. With A and B queued
  // and only A's file present, A goes to the setter and leaves the queue, while B waits for the
  // next tick.
  const std::vector<std::wstring> queued = StartPinQueueSnapshot();
  std::vector<std::wstring> handled;
  const TNoPinOnInstallSetter& setter = NoPinOnInstallSetter();
  for (const std::wstring& path : queued) {
    // The shortcut may not have been written yet, so its path stays queued.
    if (!FileExistsByAge(path)) continue;
    if (!setter) {
      TStartPinQueue& queue = StartPinQueue();
      bool first = false;
      {
        CriticalSectionLock hold(queue.lock);
        // The exchange returns the old flag and sets it in one step under the lock, so one caller
        // sees it as first.
        first = !std::exchange(queue.missingSetterLogged, true);
      }
      if (first) WriteSetupLogLine(L"    Start-pin option not set in this build; the shortcut stays queued: " + path);
      continue;
    }
    setter(path);
    handled.push_back(path);
  }
  if (!handled.empty()) {
    TStartPinQueue& queue = StartPinQueue();
    CriticalSectionLock hold(queue.lock);
    // Removes by value rather than clearing the queue, which keeps paths added since the copy was
    // taken. Duplicates of a handled path go with it.
    std::erase_if(queue.paths, [&](const std::wstring& path) {
      return std::find(handled.begin(), handled.end(), path) != handled.end();
    });
  }
  // Switched on even when the queue is empty, so polling continues for paths added later.
  Marechal->SetEnabled(true);
}

void QueueStartPinShortcut(const std::wstring& path) {
  {
    TStartPinQueue& queue = StartPinQueue();
    CriticalSectionLock hold(queue.lock);
    queue.paths.push_back(path);
  }
  // The lock is already released here, so making the form cannot hold up threads that use the
  // queue. Without a form the path just stays queued.
  if (TImageListPool* form = NeededImageListPool()) form->Marechal->SetEnabled(true);
}

std::vector<std::wstring> StartPinQueueSnapshot() {
  TStartPinQueue& queue = StartPinQueue();
  CriticalSectionLock hold(queue.lock);
  return queue.paths;
}

void ResetStartPinQueue() {
  TStartPinQueue& queue = StartPinQueue();
  CriticalSectionLock hold(queue.lock);
  queue.paths.clear();
  queue.missingSetterLogged = false;
}

// An empty setter is accepted; paths then stay queued and the timer logs that once.
void SetNoPinOnInstallSetter(TNoPinOnInstallSetter setter) { NoPinOnInstallSetter() = std::move(setter); }

// ---- The feature menu ------------------------------------------------------------------------

void TImageListPool::SetFeatureState(TTreeNode* node, bool recursive, bool install) {
  // Lets the menu handlers pass FeatureNode without testing it first.
  if (!node) return;
  const intptr_t index = node->Data - 1;
  // A node that only stands for an ancestor has no component to switch, but the recursion below
  // still reaches its children.
  if (index >= 0 && index < ComponentNames.Count()) {
    SetComponentSelectedAt(static_cast<int>(index), install);
    // 0 and 1 are the ticked and the empty box in the feature tree's image list.
    node->ImageIndex = node->SelectedIndex = install ? 0 : 1;
    node->Update();
  }
  if (!recursive) return;
  for (int i = 0; i < node->Count(); ++i) {
    TTreeNode* child = node->Item(i);
    // A locked child is left out together with everything below it. The starting node itself is
    // not tested.
    if (!IsComponentChoiceLockedInPath(ComponentOfNode(*child))) SetFeatureState(child, true, install);
  }
}

void TImageListPool::FeatureStatesChanged() {
  if (FeatureNode)
    if (TCustomTreeView* tree = FeatureNode->TreeView(); tree && tree->HandleAllocated())
      InvalidateRect(tree->Handle(), nullptr, TRUE);
  if (FeatureDialog) FeatureDialog->UpdateFeatureLabels();
}

// Selects the ancestors too, each without its other children: choosing A\B\C selects C, B and A
// and leaves the siblings as they were.
void TImageListPool::InstallComponentOnly1Click(TComponent&) {
  SetFeatureState(FeatureNode, false, true);
  for (TTreeNode* n = FeatureNode ? FeatureNode->Parent() : nullptr; n; n = n->Parent()) SetFeatureState(n, false, true);
  FeatureStatesChanged();
}

void TImageListPool::InstallComponentwithSubComponents1Click(TComponent&) {
  // Recursion is limited to the chosen node; the ancestors below are set singly, or their other
  // branches would be selected as well.
  SetFeatureState(FeatureNode, true, true);
  for (TTreeNode* n = FeatureNode ? FeatureNode->Parent() : nullptr; n; n = n->Parent()) SetFeatureState(n, false, true);
  FeatureStatesChanged();
}

// Clears the node and what lies below it, apart from locked branches. Ancestors keep their state,
// since they can be installed without this feature.
void TImageListPool::Entirefeaturewillbeunavailable1Click(TComponent&) {
  SetFeatureState(FeatureNode, true, false);
  FeatureStatesChanged();
}

// The children keep their selection; only this node is cleared.
void TImageListPool::DoNotInstallComponentOnly1Click(TComponent&) {
  SetFeatureState(FeatureNode, false, false);
  FeatureStatesChanged();
}

void TImageListPool::DoNotInstallComponentorSubComponents1Click(TComponent& sender) {
  Entirefeaturewillbeunavailable1Click(sender);
}

// The click handlers get no node of their own, so node and dialog are stored for them while the
// menu is open. They must run before the popup call returns, because the guard then clears both
// pointers, also when an exception leaves this method.
void TImageListPool::PopupFeatureMenu(TPoolTemplate& dialog, TTreeNode& node, POINT screen) {
  FeatureNode = &node;
  FeatureDialog = &dialog;
  struct TForget {
    TImageListPool& form;
    ~TForget() {
      form.FeatureNode = nullptr;
      form.FeatureDialog = nullptr;
    }
  } forget{*this};
  // Without a tree view there is no control to open the menu for, so just the screen point is
  // used.
  if (TCustomTreeView* tree = node.TreeView())
    Popup->PopupFor(*tree, screen);
  else
    Popup->Popup(screen.x, screen.y);
}

// ---- The tray --------------------------------------------------------------------------------

void TImageListPool::RestoreFromTray() {
  if (WizardHiddenToTray) {
    // Cleared before the dialog is shown: messages processed below may call this method again, and
    // that call then takes the plain branch.
    WizardHiddenToTray = false;
    // A dialog the pool freed meanwhile (to make room for another) is not shown.
    if (TPoolTemplate* form = std::exchange(TrayDialog, nullptr); form && IsLoadedPoolDialog(form)) {
      form->Show();
      ProcessQueuedMessages();
      // Set after showing, so that the steps below act on the restored dialog instead of the
      // window current before.
      ModelessDialogHandle = form->Handle();
    }
    if (HWND window = ModelessDialogHandle.load()) {
      ShowWindow(window, SW_SHOW);
      BringWindowToTop(window);
      // Showing a minimised window does not give it back its size; the restore command does.
      SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    }
  } else if (HWND window = ModelessDialogHandle.load()) {
    ShowWindow(window, SW_SHOW);
    BringWindowToTop(window);
  }
  // Read afresh, because the messages handled above may have changed the current dialog.
  if (HWND window = ModelessDialogHandle.load()) SetForegroundWindow(window);
}

void TImageListPool::TrayClick(TComponent&) { RestoreFromTray(); }
void TImageListPool::TrayDblClick(TComponent&) { RestoreFromTray(); }

// ---- The form's life -------------------------------------------------------------------------

TImageListPool* ImageListPool() { return PoolHolder().get(); }

namespace {

// The thread the dialog engine started on; 0 while it has not started. The form is made on it
// only: a window belongs to the thread that makes it.
std::atomic<DWORD> serviceThread{0};

// The watchdogs until the form exists: arming one makes the form, whose timer takes it.
class TWatchdogsOfServiceForm : public IWatchdogService {
 public:
  void Arm(TWatchdogTimer timer, TThread& thread) override {
    // Making the form registers it as the watchdog service in place of this object, so later calls
    // go to it directly.
    TImageListPool* form = NeededImageListPool();
    if (!form) throw Exception(L"The service form is not there: the dialog engine has not started");
    form->Arm(timer, thread);
  }
  void Disarm(TWatchdogTimer timer) override {
    // Looks for an existing form without making one: if there is none, nothing can be armed.
    if (TImageListPool* form = ImageListPool()) form->Disarm(timer);
  }
};

TWatchdogsOfServiceForm& WatchdogsOfServiceForm() {
  static TWatchdogsOfServiceForm watchdogs;
  return watchdogs;
}

// Asked for the overlay images, this makes the form if the calling thread may do so, and otherwise
// gives null.
HIMAGELIST OverlayImagesOfServiceForm() {
  TImageListPool* form = NeededImageListPool();
  return form ? form->ImageList7->Handle() : nullptr;
}

}  // namespace

void StartImageListPool() {
  serviceThread = GetCurrentThreadId();
  if (ImageListPool()) return;
  SetWatchdogService(&WatchdogsOfServiceForm());
  SetTaskbarOverlayImageSource(&OverlayImagesOfServiceForm);
}

// An existing form is returned to any thread. A missing one is made only on the thread that
// started the engine; before the start, after the end, or on another thread the result is null,
// which callers have to handle.
TImageListPool* NeededImageListPool() {
  if (TImageListPool* form = ImageListPool()) return form;
  const DWORD thread = serviceThread.load();
  if (thread == 0 || thread != GetCurrentThreadId()) return nullptr;
  CreateImageListPool();
  return ImageListPool();
}

void CreateImageListPool() {
  std::unique_ptr<TImageListPool>& holder = PoolHolder();
  if (holder) return;
  // Stored only once construction has finished; if it raises, the holder stays empty and a later
  // need tries again.
  holder = std::make_unique<TImageListPool>();
  TImageListPool* form = holder.get();
  SetWatchdogService(form);
  // The hook holds a plain pointer to the form, so FreeImageListPool has to clear it before the
  // form goes.
  Application().OnMessage = [form](MSG& msg, bool& handled) { form->ApplicationEventsMessage(msg, handled); };
  SetTaskbarOverlayImageList(form->ImageList7->Handle());
}

void FreeImageListPool() {
  // Reset first, so that nothing called during the teardown can make a new form.
  serviceThread = 0;
  SetTaskbarOverlayImageSource(nullptr);
  SetTaskbarOverlayImageList(nullptr);
  SetWatchdogService(nullptr);
  std::unique_ptr<TImageListPool>& holder = PoolHolder();
  if (!holder) return;
  Application().OnMessage = nullptr;
  holder.reset();
}

}  // namespace zov
