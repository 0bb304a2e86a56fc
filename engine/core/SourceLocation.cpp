/*
 * Asks the user for the folder with the setup's sources until one passes the probe or the browser
 * is closed. Each round pauses the taskbar button, runs the replaceable browser and lifts the
 * pause before the answer is judged, so none of the returns leaves the alert on.
 */
#include "engine/core/SourceLocation.h"

#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/core/TaskbarProgress.h"
#include "engine/system/ShellUtils.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

// The message line of the browser's title.
constexpr int kLocateSourcesMessage = 17;

}  // namespace

// With an empty probe name the path checked would be the bare folder, so that case answers false.
bool HoldsSourceProbe(const std::wstring& folder) {
  return !folder.empty() && !SourceProbeName.empty() && FileExistsByAge(AppendTrailingBackslash(folder) + SourceProbeName);
}

TSourceFolderBrowser DefaultSourceFolderBrowser() {
  return [](HWND owner, std::wstring& folder) {
    return BrowseForFolder(EngineMessage(kLocateSourcesMessage), L"", owner, folder);
  };
}

TSourceFolderBrowser& SourceFolderBrowser() {
  static TSourceFolderBrowser browser = DefaultSourceFolderBrowser();
  return browser;
}

bool LocateSourceFolder(std::wstring& located) {
  located.clear();
  for (;;) {
    if (SilentRun) return false;
    SetTaskbarProgressMode(true, false, false);
    std::wstring folder;
    const bool chosen = SourceFolderBrowser()(ModelessDialogHandle.load(), folder);
    SetTaskbarProgressMode(false, false, false);
    if (!chosen || folder.empty()) return false;
    folder = AppendTrailingBackslash(folder);
    if (HoldsSourceProbe(folder)) {
      located = folder;
      return true;
    }
    if (HoldsSourceProbe(folder + L"data\\")) {
      located = folder + L"data\\";
      return true;
    }
  }
}

}  // namespace zov
