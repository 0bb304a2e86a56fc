/*
 * Carries out operations on controls known only as TControl by testing their class at run time and
 * passing the call on. Showing a page or playing a movie raises when the control has the wrong
 * class. The Flash frame also gets its callbacks into the engine from here, bound once during
 * static initialisation.
 */
#include "dialogs/preparation/ControlAccess.h"

#include "dialogs/form/PoolTemplate.h"
#include "platform/classes/SysUtils.h"
#include "engine/core/EngineMessages.h"
#include "engine/system/ShellUtils.h"
#include "engine/system/SystemInfo.h"
#include "platform/forms/Controls.h"
#include "platform/forms/FlashFrame.h"
#include "platform/forms/HtmlViewer.h"

namespace zov {

namespace {

// Never returns, so callers may use their cast pointer after it without a further check.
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
    // The error code is read straight after the failed load, before another call can change it. A
    // code of 0 becomes ERROR_ACCESS_DENIED, so the exception never reports success.
    const DWORD error = GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED;
    throw EOSError(L"Cannot open file \"" + path + L"\". " + SysErrorMessage(error), error);
  }
}

// The frame's services come from the engine: the file lists and versions of the shell
// utilities and the engine's message.
namespace {
constexpr int kUnableToPlayFlashMessage = 112;

// The constant exists for its initialiser, which runs while globals are set up. The callbacks are
// only stored then and do their work when the frame calls them.
const bool flashServicesBound = [] {
  TFlashFrameServices& s = FlashFrameServices();
  s.ListFilesRecursive = [](const std::wstring& mask) {
    std::vector<std::wstring> files;
    const TStringList list = ListMatchingFiles(mask, true);
    for (int i = 0; i < list.Count(); ++i) files.push_back(list[i]);
    return files;
  };
  s.FileVersionMS = [](const std::wstring& file) -> DWORD {
    int major = 0, minor = 0, third = 0, fourth = 0;
    DWORD ms = 0, ls = 0;
    // 0 stands for a file whose version cannot be read.
    return GetFileVersionNumbers(file, major, minor, third, fourth, ms, ls) ? ms : 0;
  };
  s.UnableToPlayMessage = [] { return EngineMessage(kUnableToPlayFlashMessage); };
  return true;
}();
}  // namespace

// The control is ignored: the path goes to one setting and is not kept per frame.
void SetFlashControlPath(TControl&, const std::wstring& controlPath) { SetSetupFlashControl(controlPath); }

void PlayFlashMovie(TControl& frame, const std::wstring& moviePath) {
  auto* flash = dynamic_cast<TFlashFrame*>(&frame);
  if (!flash) Unavailable(frame, L"playing a Flash movie");
  flash->LoadMovie(moviePath);
  flash->PlayMovie();
}

void StopFlashMovie(TControl& frame) {
  // A control of another class is passed over silently, unlike in PlayFlashMovie, which raises.
  if (auto* flash = dynamic_cast<TFlashFrame*>(&frame)) flash->StopMovie();
}

}  // namespace zov
