// The taskbar button of the dialog on screen (Windows 7 and later): its progress state
// and its overlay icon, so that the button turns red or yellow while the user is asked.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <shobjidl.h>

#include <string>

namespace zov {

// The shell's taskbar list of the process, created on first use and initialised; nullptr
// before Windows 7 or when it cannot be created. Must be used on the thread that created it.
ITaskbarList3* TaskbarList3();
// Releases the taskbar list (module end, before COM is shut down on that thread).
void ReleaseTaskbarList();

// The image list whose first image is the overlay icon (the service form's ImageList7).
void SetTaskbarOverlayImageList(HIMAGELIST images);
// Asked for that list while none is set: the service form, which is made when first needed,
// gives its own. Null: none.
using TOverlayImageSource = HIMAGELIST (*)();
void SetTaskbarOverlayImageSource(TOverlayImageSource source);

// What the taskbar operations touch, in one replaceable table: the taskbar button and the
// script variables "PROGRESSMODE" and "TITLE". The default table uses TaskbarList3 and the
// variable store.
struct TaskbarFunctions {
  // False before Windows 7 or without a taskbar list: the operations then do nothing.
  bool (*available)();
  HRESULT (*setProgressState)(HWND window, TBPFLAG state);
  HRESULT (*setProgressValue)(HWND window, ULONGLONG completed, ULONGLONG total);
  // A null icon removes the overlay.
  HRESULT (*setOverlayIcon)(HWND window, HICON icon, const wchar_t* description);
  std::wstring (*getVariable)(const std::wstring& name);
  void (*setVariable)(const std::wstring& name, const std::wstring& value);
  // The thumbnail toolbar of the button (the service form's About button). Null in a table
  // means the call fails.
  HRESULT (*thumbBarSetImageList)(HWND window, HIMAGELIST images);
  HRESULT (*thumbBarAddButtons)(HWND window, UINT count, THUMBBUTTON* buttons);
};
const TaskbarFunctions& SystemTaskbarFunctions();
// nullptr returns to SystemTaskbarFunctions; the table must outlive its use.
void SetTaskbarFunctions(const TaskbarFunctions* functions);

// Shows or removes the overlay icon on the button of ModelessDialogHandle, with "TITLE" as
// its description. Restore shows the value last remembered instead of Show.
void SetTaskbarOverlayIcon(bool show, bool restore);
// What the last calls asked for: the overlay shown, and a taskbar alert in effect. The
// service form applies them again to a new taskbar button.
bool TaskbarOverlayRemembered();
bool TaskbarAlertRemembered();
// Alert saves "PROGRESSMODE" (once) and sets it to "ERROR" (IsError) or "PAUSE"; no alert
// puts the saved text back. Then the button's progress state follows "PROGRESSMODE".
// Restore uses the Alert and IsError values last remembered.
void SetTaskbarProgressMode(bool alert, bool isError, bool restore);

// The progress state and value of the button of ModelessDialogHandle, through the table in
// effect; false (nothing done) when the taskbar is not available.
bool TaskbarAvailable();
void SetTaskbarProgressState(TBPFLAG state);
void SetTaskbarProgressValue(ULONGLONG completed, ULONGLONG total);

// The thumbnail toolbar of the button of Window, through the table in effect; E_NOTIMPL
// when the taskbar is not available or the table has no such call.
HRESULT SetTaskbarThumbnailImages(HWND window, HIMAGELIST images);
HRESULT AddTaskbarThumbnailButtons(HWND window, UINT count, THUMBBUTTON* buttons);

// The progress state that a "PROGRESSMODE" text stands for.
TBPFLAG ProgressModeToTaskbarState(const std::wstring& mode);

}  // namespace zov
