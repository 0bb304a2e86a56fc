// What preparation asks of controls through their own operations: the file and shell controls
// (showing a folder, choosing a drive), the HTML viewer (showing a page) and the Flash frame
// (its control's path, a movie). The viewer and the frame cannot carry theirs out yet: those
// calls raise, so that a dialog that needs them fails as a statement instead of showing
// something else.
#pragma once

#include <string>

namespace zov {

class TControl;

// A file list box, directory list box, shell tree, shell list or shell combo shows Folder (an
// existing folder).
void ShowFolderInControl(TControl& control, const std::wstring& folder);
// A drive combo box selects the drive of Letter (its root exists).
void SelectDriveInControl(TControl& control, wchar_t letter);
// The HTML viewer shows the page at Path (a readable support file).
void ShowHtmlPage(TControl& viewer, const std::wstring& path);
// The Flash frame's control is the one at ControlPath; then, for a movie, it loads and plays
// MoviePath; StopFlashMovie stops and frees it.
void SetFlashControlPath(TControl& frame, const std::wstring& controlPath);
void PlayFlashMovie(TControl& frame, const std::wstring& moviePath);
void StopFlashMovie(TControl& frame);

}  // namespace zov
