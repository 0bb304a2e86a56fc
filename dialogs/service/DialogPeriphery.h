// What the dialog engine asks of the pieces around it: the service form (hidden-to-tray
// state, image lists, feature menu, the Windows 7 timers, dialogs/service/ServiceForm.h), its
// tray icon and balloons (dialogs/service/TrayIcon.h), and the transitions between dialogs
// (dialogs/display/DialogTransitions.h). One table, so that tests can put fakes in their place.
// A tray icon or balloon that the shell refuses raises: hidden to a tray without an icon, the
// wizard could not be brought back.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>

namespace zov {

class TPoolTemplate;
class TForm;

enum class TBalloonIcon { None, Information, Warning, Error };

struct TDialogPeripheryServices {
  // The service form's tray icon.
  std::function<bool()> TrayIconVisible;
  std::function<void(bool visible, const std::wstring& hint)> ShowTrayIcon;  // raises when refused
  std::function<void(const std::wstring& title, const std::wstring& text, TBalloonIcon icon, int milliseconds)>
      ShowBalloon;                                                          // raises when refused
  // Brings the wizard back from the tray (shows the remembered dialog).
  std::function<void()> RestoreFromTray;
  // The hidden-to-tray flag, and the dialog to show when the wizard comes back.
  std::function<bool()> HiddenToTray;
  std::function<void(bool hidden)> SetHiddenToTray;
  std::function<void(TPoolTemplate* form)> RememberTrayDialog;
  // The Windows 7 timer, which gives the dialog's taskbar button its thumbnail button.
  std::function<void(int milliseconds)> EnableWin7Timer;
  // The balloon's timer, which ends the taskbar alert once the balloon's time is over.
  std::function<void(int milliseconds)> ArmBalloonTimer;
  // The feature tree's images: 0 selected, 1 not selected.
  std::function<HIMAGELIST()> FeatureImages;
  // The About item's bitmap; null for none.
  std::function<HBITMAP()> AboutBitmap;
  // Pops the feature menu up for a node of a feature tree at a screen point.
  std::function<void(TPoolTemplate& form, void* node, POINT screen)> PopupFeatureMenu;
  // Started and freed with the dialog engine; the form itself is made when first needed, so
  // that a run which shows nothing makes no window for it.
  std::function<void()> StartServiceForm;
  std::function<void()> FreeServiceForm;

  // Transitions between dialogs.
  std::function<void(HWND window)> DisableWindowTransitions;
  std::function<void(HWND window)> EnableWindowTransitions;
  std::function<void(TForm& form)> HideGlassCaption;
  std::function<void(TForm& form)> ShowFormWithoutActivation;
  // Mode 0 fade, 1 slide forward, 2 slide back.
  std::function<void(TForm& previous, TForm& next, int milliseconds, int easing, int mode)> RunTransition;
};

TDialogPeripheryServices& DialogPeripheryServices();
// The entries this build starts with (tests put them back after their fakes).
TDialogPeripheryServices DefaultDialogPeripheryServices();

}  // namespace zov
