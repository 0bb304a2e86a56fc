/*
 * Drives the taskbar button through a table of function pointers: public calls take the table in
 * effect, stop if it reports no taskbar, and otherwise act on the button. The default table gets
 * the shell object from TaskbarList3, which creates it on demand and keeps it until
 * ReleaseTaskbarList. Overlay and alert requests are also remembered under their own lock, so that
 * a restore can repeat them. An alert reaches the button by way of PROGRESSMODE, which is written
 * first and then read back as a progress state.
 */
#include "engine/core/TaskbarProgress.h"

#include <atomic>

#include "engine/core/VariableStore.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

bool IsWindows7OrLaterVersion() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExW(&version)) return false;
  // Windows 7 is 6.1: Vista's 6.0 fails, 6.1 passes by the second half and 10.0 by the first.
  return version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion >= 1);
}

struct TaskbarListHolder {
  // Tells "not asked yet" from "asked and failed", so a failed creation isn't repeated on each
  // call.
  bool tried = false;
  ITaskbarList3* list = nullptr;
};
TaskbarListHolder g_taskbarList;
CriticalSection g_taskbarListLock;

std::atomic<HIMAGELIST> g_overlayImages{nullptr};
std::atomic<TOverlayImageSource> g_overlaySource{nullptr};

// Asking has a side effect: the first call creates the shell object.
bool SystemTaskbarAvailable() { return TaskbarList3() != nullptr; }

HRESULT SystemSetProgressState(HWND window, TBPFLAG state) {
  ITaskbarList3* list = TaskbarList3();
  return list ? list->SetProgressState(window, state) : S_FALSE;
}

HRESULT SystemSetProgressValue(HWND window, ULONGLONG completed, ULONGLONG total) {
  ITaskbarList3* list = TaskbarList3();
  return list ? list->SetProgressValue(window, completed, total) : S_FALSE;
}

HRESULT SystemSetOverlayIcon(HWND window, HICON icon, const wchar_t* description) {
  ITaskbarList3* list = TaskbarList3();
  return list ? list->SetOverlayIcon(window, icon, description) : S_FALSE;
}

HRESULT SystemThumbBarSetImageList(HWND window, HIMAGELIST images) {
  ITaskbarList3* list = TaskbarList3();
  // A failure code, unlike the S_FALSE above, which SUCCEEDED accepts: the caller learns that
  // there is no toolbar.
  return list ? list->ThumbBarSetImageList(window, images) : E_NOTIMPL;
}

HRESULT SystemThumbBarAddButtons(HWND window, UINT count, THUMBBUTTON* buttons) {
  ITaskbarList3* list = TaskbarList3();
  return list ? list->ThumbBarAddButtons(window, count, buttons) : E_NOTIMPL;
}

std::wstring SystemGetVariable(const std::wstring& name) { return GetVariable(name); }
// The tag makes this an ordinary write: in a silent run SetVariable leaves an existing
// PROGRESSMODE alone if the command line set it.
void SystemSetVariable(const std::wstring& name, const std::wstring& value) {
  SetVariable(name, value, L"SetTaskbarProgressMode");
}

std::atomic<const TaskbarFunctions*> g_functions{nullptr};
// Callers keep the returned reference for the whole operation, so a table switched meanwhile can't
// mix with the one in use.
const TaskbarFunctions& Functions() {
  const TaskbarFunctions* f = g_functions;
  return f ? *f : SystemTaskbarFunctions();
}

struct IconTraits {
  static HICON Invalid() noexcept { return nullptr; }
  static bool Valid(HICON icon) noexcept { return icon != nullptr; }
  static void Close(HICON icon) noexcept { DestroyIcon(icon); }
};
using UniqueIcon = UniqueResource<HICON, IconTraits>;

// What the last calls asked for, so that a restore can show it again.
struct TaskbarMemory {
  bool overlayShown = false;
  bool alert = false;
  bool isError = false;
  // A flag of its own, because an empty PROGRESSMODE is a text worth saving too.
  bool modeSaved = false;
  std::wstring savedMode;
};
TaskbarMemory g_memory;
CriticalSection g_memoryLock;

}  // namespace

ITaskbarList3* TaskbarList3() {
  CriticalSectionLock lock(g_taskbarListLock);
  if (!g_taskbarList.tried) {
    g_taskbarList.tried = true;
    if (IsWindows7OrLaterVersion()) {
      ComPtr<ITaskbarList3> list;
      HRESULT hr = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                    list.put_void());
      // HrInit must succeed before other methods are used. If it fails, the list stays null and
      // tried stays set, so later calls return nullptr at once.
      if (SUCCEEDED(hr) && SUCCEEDED(list->HrInit())) {
        g_taskbarList.list = list.get();
        g_taskbarList.list->AddRef();  // ours until ReleaseTaskbarList
      }
      // Asked before COM was started on this thread: try again once it is.
      if (hr == CO_E_NOTINITIALIZED) g_taskbarList.tried = false;
    }
  }
  // Returned without an added reference: callers must not release it, nor use it after
  // ReleaseTaskbarList.
  return g_taskbarList.list;
}

void ReleaseTaskbarList() {
  CriticalSectionLock lock(g_taskbarListLock);
  if (g_taskbarList.list) g_taskbarList.list->Release();
  // Clears tried as well, so a later TaskbarList3 creates a new object.
  g_taskbarList = TaskbarListHolder{};
}

void SetTaskbarOverlayImageList(HIMAGELIST images) { g_overlayImages = images; }

void SetTaskbarOverlayImageSource(TOverlayImageSource source) { g_overlaySource = source; }

const TaskbarFunctions& SystemTaskbarFunctions() {
  // Entries stand in the order of the struct's fields; a new field needs its entry at the same
  // position.
  static const TaskbarFunctions functions{SystemTaskbarAvailable,     SystemSetProgressState,  SystemSetProgressValue,
                                          SystemSetOverlayIcon,       SystemGetVariable,       SystemSetVariable,
                                          SystemThumbBarSetImageList, SystemThumbBarAddButtons};
  return functions;
}

void SetTaskbarFunctions(const TaskbarFunctions* functions) { g_functions = functions; }

bool TaskbarAvailable() { return Functions().available(); }

void SetTaskbarProgressState(TBPFLAG state) {
  const TaskbarFunctions& f = Functions();
  if (f.available()) f.setProgressState(ModelessDialogHandle, state);
}

void SetTaskbarProgressValue(ULONGLONG completed, ULONGLONG total) {
  const TaskbarFunctions& f = Functions();
  if (f.available()) f.setProgressValue(ModelessDialogHandle, completed, total);
}

HRESULT SetTaskbarThumbnailImages(HWND window, HIMAGELIST images) {
  const TaskbarFunctions& f = Functions();
  if (!f.available() || !f.thumbBarSetImageList) return E_NOTIMPL;
  return f.thumbBarSetImageList(window, images);
}

HRESULT AddTaskbarThumbnailButtons(HWND window, UINT count, THUMBBUTTON* buttons) {
  const TaskbarFunctions& f = Functions();
  if (!f.available() || !f.thumbBarAddButtons) return E_NOTIMPL;
  return f.thumbBarAddButtons(window, count, buttons);
}

bool TaskbarOverlayRemembered() {
  CriticalSectionLock lock(g_memoryLock);
  return g_memory.overlayShown;
}

bool TaskbarAlertRemembered() {
  CriticalSectionLock lock(g_memoryLock);
  return g_memory.alert;
}

TBPFLAG ProgressModeToTaskbarState(const std::wstring& mode) {
  if (mode == L"MARQUEE") return TBPF_INDETERMINATE;
  if (mode == L"ERROR") return TBPF_ERROR;
  if (mode == L"PAUSE") return TBPF_PAUSED;
  // The comparison is case-sensitive; any other text, an empty one included, gives the normal
  // state.
  return TBPF_NORMAL;
}

void SetTaskbarOverlayIcon(bool show, bool restore) {
  const TaskbarFunctions& f = Functions();
  // Leaves before the memory is touched, so a request made without a taskbar isn't remembered.
  if (!f.available()) return;
  {
    CriticalSectionLock lock(g_memoryLock);
    if (restore)
      show = g_memory.overlayShown;
    else
      g_memory.overlayShown = show;
  }
  HWND window = ModelessDialogHandle;
  if (!show) {
    f.setOverlayIcon(window, nullptr, L"");
    return;
  }
  HIMAGELIST images = g_overlayImages;
  if (!images)
    if (const TOverlayImageSource source = g_overlaySource) images = source();
  // ImageList_GetIcon makes a new icon that is ours to destroy. That may happen on return, since
  // the taskbar keeps its own copy.
  UniqueIcon icon(images ? ImageList_GetIcon(images, 0, ILD_NORMAL) : nullptr);
  // The button keeps its present overlay, yet the request stays remembered, so a restore tries
  // again.
  if (!icon) return;
  std::wstring title = f.getVariable(L"TITLE");
  f.setOverlayIcon(window, icon.get(), title.c_str());
}

void SetTaskbarProgressMode(bool alert, bool isError, bool restore) {
  const TaskbarFunctions& f = Functions();
  if (!f.available()) return;
  {
    // Held across the variable calls, so that saving and replacing the mode are one step. The
    // store's lock is therefore taken inside this one, and code holding the store's lock must not
    // call in here.
    CriticalSectionLock lock(g_memoryLock);
    if (restore) {
      alert = g_memory.alert;
      isError = g_memory.isError;
    } else {
      g_memory.alert = alert;
      g_memory.isError = isError;
    }
    if (alert) {
      // From MARQUEE, a first alert saves MARQUEE and sets PAUSE; a second with isError sets ERROR
      // but saves nothing, so ending the alert brings MARQUEE back. Without the flag the second
      // would save PAUSE.
      if (!g_memory.modeSaved) {
        g_memory.savedMode = f.getVariable(L"PROGRESSMODE");
        g_memory.modeSaved = true;
      }
      f.setVariable(L"PROGRESSMODE", isError ? L"ERROR" : L"PAUSE");
    } else {
      f.setVariable(L"PROGRESSMODE", g_memory.savedMode);
      g_memory.modeSaved = false;
    }
  }
  // Read back instead of reusing alert and isError, since the saved text may be any mode and the
  // write may have been refused.
  f.setProgressState(ModelessDialogHandle, ProgressModeToTaskbarState(f.getVariable(L"PROGRESSMODE")));
}

}  // namespace zov
