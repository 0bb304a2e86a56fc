/*
 * Fills the table through which the dialog engine reaches the service form, the tray icon and the
 * dialog transitions. The shared table is built on first request, and its entries mostly forward
 * to functions elsewhere, getting the service form at call time because it may not exist yet. The
 * feature tree's images are kept here rather than in the form: they are drawn when first asked for
 * and live until the service form is freed. Entries differ when the form cannot be had: some do
 * nothing or give null, others raise.
 */
#include "dialogs/service/DialogPeriphery.h"

#include "dialogs/display/DialogTransitions.h"
#include "dialogs/form/PoolTemplate.h"
#include "dialogs/service/ServiceForm.h"
#include "dialogs/service/TrayIcon.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/classes/SysUtils.h"
#include "platform/forms/ComCtrls.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/ImgList.h"
#include "platform/win/SystemLibraries.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// The feature tree's images, made with the service form.
struct TServiceState {
  UniqueImageList featureImages;
};

TServiceState& ServiceState() {
  static TServiceState state;
  return state;
}

// One check box drawn by the system into a bitmap of the list's size.
UniqueGdiObject DrawCheckBox(HDC screen, int width, int height, bool checked) {
  UniqueGdiObject bitmap(CreateCompatibleBitmap(screen, width, height));
  if (!bitmap) return bitmap;
  // If this fails, returning an empty object lets the local one delete the bitmap already made.
  HDC dc = CreateCompatibleDC(screen);
  if (!dc) return UniqueGdiObject();
  HGDIOBJ old = SelectObject(dc, bitmap.get());
  RECT all{0, 0, width, height};
  FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
  // The box keeps a blank margin, as the tree's state images do.
  RECT box{1, 1, width - 1, height - 1};
  DrawFrameControl(dc, &box, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_FLAT | (checked ? DFCS_CHECKED : 0));
  // The bitmap has to leave the device context before the context is deleted and before an image
  // list reads it.
  SelectObject(dc, old);
  DeleteDC(dc);
  return bitmap;
}

// Image 0 a ticked box (a selected component), image 1 an empty one; null when the system
// cannot make them.
UniqueImageList MakeFeatureImages() {
  // A metric of 0 means that the system gave no size, so 16 pixels stand in.
  const int width = GetSystemMetrics(SM_CXSMICON) > 0 ? GetSystemMetrics(SM_CXSMICON) : 16;
  const int height = GetSystemMetrics(SM_CYSMICON) > 0 ? GetSystemMetrics(SM_CYSMICON) : 16;
  UniqueImageList images(ImageList_Create(width, height, ILC_COLOR24, 2, 0));
  if (!images) return images;
  HDC screen = GetDC(nullptr);
  if (!screen) return UniqueImageList();
  bool complete = true;
  // The order fixes the indexes: the ticked box is added first and becomes 0, the empty one 1,
  // which are the values SetFeatureState writes into the nodes.
  for (bool checked : {true, false}) {
    UniqueGdiObject bitmap = DrawCheckBox(screen, width, height, checked);
    // The list copies the pixels, so each bitmap can be freed at the end of its round. A failure
    // is only noted, so that the screen's context is still released below.
    if (!bitmap || ImageList_Add(images.get(), static_cast<HBITMAP>(bitmap.get()), nullptr) < 0) complete = false;
  }
  ReleaseDC(nullptr, screen);
  if (!complete) return UniqueImageList();
  return images;
}

// The list stays owned by the service state, so callers must not destroy the handle. After a
// failure the member is still null, and the next call tries again.
HIMAGELIST FeatureImageList() {
  TServiceState& state = ServiceState();
  if (!state.featureImages) state.featureImages = MakeFeatureImages();
  return state.featureImages.get();
}

// The service form's timers, which exist while the dialog engine runs.
TTimer& ServiceTimer(TTimer* TImageListPool::*timer) {
  TImageListPool* form = NeededImageListPool();
  if (!form) throw Exception(L"The service form is not there: the dialog engine has not started");
  return *(form->*timer);
}

// Sets the interval before enabling, so the first tick already comes after the time asked for.
// Raises through ServiceTimer when there is no form.
void EnableServiceTimer(TTimer* TImageListPool::*timer, int milliseconds) {
  TTimer& t = ServiceTimer(timer);
  t.SetInterval(milliseconds);
  t.SetEnabled(true);
}

TDialogPeripheryServices MakeDefaultPeriphery() {
  TDialogPeripheryServices s;
  s.TrayIconVisible = [] { return ServiceTrayIconVisible(); };
  s.ShowTrayIcon = [](bool visible, const std::wstring& hint) { ShowServiceTrayIcon(visible, hint); };
  s.ShowBalloon = [](const std::wstring& title, const std::wstring& text, TBalloonIcon icon, int milliseconds) {
    ShowServiceBalloon(title, text, icon, milliseconds);
  };
  s.RestoreFromTray = [] { TImageListPool::RestoreFromTray(); };
  s.HiddenToTray = [] { return WizardHiddenToTray; };
  s.SetHiddenToTray = [](bool hidden) { WizardHiddenToTray = hidden; };
  s.RememberTrayDialog = [](TPoolTemplate* form) { TrayDialog = form; };
  // Without a form this request is dropped quietly, unlike the balloon's timer below, which
  // raises.
  s.EnableWin7Timer = [](int milliseconds) {
    if (NeededImageListPool()) EnableServiceTimer(&TImageListPool::TimerWin7, milliseconds);
  };
  s.ArmBalloonTimer = [](int milliseconds) { EnableServiceTimer(&TImageListPool::Win7Timer, milliseconds); };
  s.FeatureImages = [] { return FeatureImageList(); };
  s.AboutBitmap = []() -> HBITMAP {
    TImageListPool* form = NeededImageListPool();
    return form ? form->Image7On() : nullptr;
  };
  // The node travels as an untyped pointer and must be a TTreeNode; nothing checks it beyond the
  // null test.
  s.PopupFeatureMenu = [](TPoolTemplate& form, void* node, POINT screen) {
    if (!node) return;
    TImageListPool* service = NeededImageListPool();
    if (!service) throw Exception(L"The feature menu is not there: the dialog engine has not started");
    service->PopupFeatureMenu(form, *static_cast<TTreeNode*>(node), screen);
  };
  s.StartServiceForm = [] { StartImageListPool(); };
  // Besides the form, everything that outlives it is put back to its starting state. Clearing the
  // tray dialog and the flag keeps a later start from restoring a dialog of the previous run.
  s.FreeServiceForm = [] {
    FreeImageListPool();
    ServiceState().featureImages.reset();
    FreeServiceTrayIcons();
    TrayDialog = nullptr;
    WizardHiddenToTray = false;
  };
  s.DisableWindowTransitions = [](HWND window) { DisableWindowTransitions(window); };
  s.EnableWindowTransitions = [](HWND window) { EnableWindowTransitions(window); };
  s.HideGlassCaption = [](TForm& form) { HideGlassCaption(form); };
  // The window is shown directly by the system call, so OnShow is fired by hand first. A form that
  // is already visible gets neither, which keeps OnShow from running twice.
  s.ShowFormWithoutActivation = [](TForm& form) {
    form.CreateHandle();
    if (!IsWindowVisible(form.Handle())) {
      form.Fire(L"OnShow");
      ShowWindow(form.Handle(), SW_SHOWNOACTIVATE);
    }
  };
  // The client area stays all zeros when the previous form has no window. The mode is cast
  // unchecked, so it has to be one of the transition values.
  s.RunTransition = [](TForm& previous, TForm& next, int milliseconds, int easing, int mode) {
    RECT client{};
    if (previous.HandleAllocated()) GetClientRect(previous.Handle(), &client);
    RunTransition(previous, next, milliseconds, true, client, easing, static_cast<TTransitionMode>(mode));
  };
  return s;
}

}  // namespace

TDialogPeripheryServices& DialogPeripheryServices() {
  static TDialogPeripheryServices services = MakeDefaultPeriphery();
  return services;
}

// Builds a fresh table instead of copying the shared one, so replaced entries do not show up in
// it.
TDialogPeripheryServices DefaultDialogPeripheryServices() { return MakeDefaultPeriphery(); }

}  // namespace zov
