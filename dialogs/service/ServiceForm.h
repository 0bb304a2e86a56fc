// The service form: a hidden form that the dialog engine makes once, when something first
// needs it after the engine started, and that lives until the engine ends. It is never shown; it holds what other parts of the engine need
// a timer, a menu or images for: the watchdogs that end a worker which stopped reporting after
// a cancellation, the thumbnail button and the overlay icon of the wizard's taskbar button, the
// feature tree's popup menu, the timer that gives queued shortcuts their Start-pin option, and
// the way back from the tray.
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/WorkerWait.h"
#include "platform/forms/Forms.h"
#include "platform/scheduler/TaskScheduler.h"
#include "platform/win/WinHandles.h"

namespace zov {

class TImageList;
class TMenuItem;
class TPoolTemplate;
class TPopupMenu;
class TTimer;
class TTreeNode;

class TImageListPool : public TForm, public IWatchdogService {
 public:
  // Every timer starts disabled; the menu's captions come from the engine messages.
  TImageListPool();
  ~TImageListPool() override;

  static const ClassRegistry& Classes();

  // The components, in the order of the form's design.
  TImageList* ImageList = nullptr;  // the feature menu's images, 32 x 16
  TPopupMenu* Popup = nullptr;      // the feature menu, images from ImageList
  TMenuItem* InstallComponentOnly1 = nullptr;
  TMenuItem* InstallComponentwithSubComponents1 = nullptr;
  TMenuItem* N1 = nullptr;
  TMenuItem* Entirefeaturewillbeunavailable1 = nullptr;
  TMenuItem* DoNotInstallComponentOnly1 = nullptr;             // hidden
  TMenuItem* DoNotInstallComponentorSubComponents1 = nullptr;  // hidden
  TImageList* ImageList7 = nullptr;     // 32 x 32; image 0 is the taskbar overlay icon
  TTimer* Win7Timer = nullptr;          // ends the taskbar alert of a balloon
  TImageList* ImageListWin7 = nullptr;  // 24 x 24; the thumbnail button's image
  TTimer* TimerWin7 = nullptr;          // 314 ms: the thumbnail button of the dialog shown
  TTimer* Marechal = nullptr;           // 100 ms: the Start-pin option of queued shortcuts
  // The task statements' component: inactive, no automatic refresh, an existing task is
  // taken instead of being refused.
  TTaskScheduler TaskScheduler;
  // The watchdog timer of a kind of worker (5000 ms, or WatchdogIntervalMs when armed).
  TTimer* WatchdogTimer(TWatchdogTimer timer) const;
  // The picture of the system menu's About item (Image7On); owned by the form.
  HBITMAP Image7On() const { return static_cast<HBITMAP>(image7On_.get()); }

  // The watchdogs: Arm enables the worker kind's timer for Thread (an enabled timer keeps its
  // countdown), Disarm disables it.
  void Arm(TWatchdogTimer timer, TThread& thread) override;
  void Disarm(TWatchdogTimer timer) override;

  // Handlers.
  void FormCreate(TComponent& sender);
  // Every watchdog timer's tick: a comparing tick re-arms while the worker reports, else (and
  // at a first-tick timer's tick) the worker is killed and marked finished.
  void WatchdogTimerTimer(TComponent& sender);
  // Gives the taskbar button of the dialog on screen its thumbnail button "About Quillmont"
  // and applies the overlay icon and the taskbar alert again; tries again in 314 ms while
  // the taskbar refuses.
  void TimerWin7Timer(TComponent& sender);
  // The balloon's time is over: the taskbar alert ends.
  void Win7TimerTimer(TComponent& sender);
  // The application's messages: the thumbnail button's click on the dialog on screen shows
  // the About box; every other message passes on (Handled stays false).
  void ApplicationEventsMessage(MSG& msg, bool& handled);
  // Gives every queued shortcut whose file exists now its Start-pin option (Windows 8 and
  // later) and takes it off the queue; looks again in 100 ms.
  void MarechalTimer(TComponent& sender);
  // Clicks on the tray icon bring the wizard back.
  void TrayClick(TComponent& sender);
  void TrayDblClick(TComponent& sender);
  // The feature menu's items, on FeatureNode.
  void InstallComponentOnly1Click(TComponent& sender);
  void InstallComponentwithSubComponents1Click(TComponent& sender);
  void Entirefeaturewillbeunavailable1Click(TComponent& sender);
  void DoNotInstallComponentOnly1Click(TComponent& sender);
  void DoNotInstallComponentorSubComponents1Click(TComponent& sender);

  // Selects or deselects the component of Node (its Data is the component's position + 1)
  // and shows it in the node's images (0 selected, 1 not, as the tree is filled); with
  // Recursive the same for every child whose choice is not locked, and below it.
  void SetFeatureState(TTreeNode* node, bool recursive, bool install);
  // Pops the feature menu up for Node of a feature tree of Dialog at a screen point; the
  // chosen item's handler has run when it returns.
  void PopupFeatureMenu(TPoolTemplate& dialog, TTreeNode& node, POINT screen);
  // The node the menu is up for, and the dialog that holds its tree; null otherwise.
  TTreeNode* FeatureNode = nullptr;
  TPoolTemplate* FeatureDialog = nullptr;

  // Brings the wizard back from the tray (or to the front): the remembered dialog is shown
  // and becomes the dialog on screen, which is restored and made the foreground window.
  static void RestoreFromTray();

 private:
  template <class T>
  T* Make(const wchar_t* className, const wchar_t* name);
  TTimer* MakeTimer(const wchar_t* name, int64_t interval, void (TImageListPool::*handler)(TComponent&));
  TMenuItem* MakeItem(const wchar_t* name, const wchar_t* caption, int64_t image, bool visible,
                      void (TImageListPool::*handler)(TComponent&));
  void AddThumbnailButton();
  // After a menu handler: the tree shows the new images, the dialog its feature texts.
  void FeatureStatesChanged();

  static constexpr size_t kWatchdogCount = 11;
  std::array<TTimer*, kWatchdogCount> watchdogs_{};
  std::array<TThread*, kWatchdogCount> watched_{};
  // The windows whose taskbar button has its thumbnail button (a button is added once).
  std::vector<HWND> thumbnailWindows_;
  UniqueGdiObject image7On_;
};

// The service form once it is made; null before and after the dialog engine runs, and while
// nothing needed it yet.
TImageListPool* ImageListPool();
// The dialog engine's start: from here on the form is made when first needed, on this thread.
// Arming a watchdog and asking for the taskbar's overlay image make it through the places the
// form takes once it exists.
void StartImageListPool();
// The form, made now when the dialog engine has started and this is its thread; otherwise
// what ImageListPool gives.
TImageListPool* NeededImageListPool();
// Makes the form (once; a second call keeps it) and puts it in place: its watchdogs behind
// the worker waits, its application message hook, its overlay image for the taskbar.
void CreateImageListPool();
// Takes it out of those places again and frees it; the engine's start is over.
void FreeImageListPool();

// The wizard hidden to the tray ("System Tray", or minimised while the tray icon shows) and
// the dialog to show when it comes back; RestoreFromTray clears both.
extern bool WizardHiddenToTray;
extern TPoolTemplate* TrayDialog;

// The shortcut files that wait for the Start-pin option "no pin on install" (Windows 8 and
// later). Every access holds the queue's lock; installation threads read it too.
void QueueStartPinShortcut(const std::wstring& path);  // main thread: enables Marechal
std::vector<std::wstring> StartPinQueueSnapshot();
void ResetStartPinQueue();
inline void FreeStartPinQueue() { ResetStartPinQueue(); }

// The routine that gives a shortcut file the Start-pin option "no pin on install". Until
// one is set, Marechal logs once that the option is not set in this build and keeps every
// shortcut queued. Empty puts that state back.
using TNoPinOnInstallSetter = std::function<void(const std::wstring& shortcut)>;
void SetNoPinOnInstallSetter(TNoPinOnInstallSetter setter);

}  // namespace zov
