#include "dialogs/preparation/ControlAccess.h"

#include "dialogs/form/PoolTemplate.h"
#include "platform/classes/SysUtils.h"
#include "platform/forms/Controls.h"
#include "platform/forms/HtmlViewer.h"

namespace zov {

namespace {

[[noreturn]] void Unavailable(const TControl& control, const wchar_t* what) {
  throw Exception(std::wstring(L"Not available in this build: ") + what + L" (" + control.ClassType().Name + L" " +
                  control.Name() + L")");
}

}  // namespace

void ShowFolderInControl(TControl& control, const std::wstring& folder) {
  if (control.Is(L"TFileListBox"))
    ApplyFilePathTo(control, folder);
  else if (control.Is(L"TDirectoryListBox"))
    ShowDirectoryIn(control, folder);
  else
    ShowShellPathIn(control, folder);
}

void SelectDriveInControl(TControl& control, wchar_t letter) { SelectDriveIn(control, letter); }

void ShowHtmlPage(TControl& viewer, const std::wstring& path) {
  auto* html = dynamic_cast<THtmlViewer*>(&viewer);
  if (!html) Unavailable(viewer, L"showing an HTML page");
  if (!html->LoadFromFile(path)) {
    const DWORD error = GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED;
    throw EOSError(L"Cannot open file \"" + path + L"\". " + SysErrorMessage(error), error);
  }
}

// The frame keeps no control of its own yet: there is nothing to point at the path.
void SetFlashControlPath(TControl&, const std::wstring&) {}

void PlayFlashMovie(TControl& frame, const std::wstring&) { Unavailable(frame, L"playing a Flash movie"); }

// No movie can have been loaded (PlayFlashMovie raises), so there is none to stop.
void StopFlashMovie(TControl&) {}

}  // namespace zov
