// Where the setup's sources are during maintenance: the probe that marks a folder as holding
// them, and the question to the user for them (the folder browser, asked until a folder that
// holds them is chosen or the browser is closed). "Apply Changes" and the native engine share it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace zov {

// Folder holds a file named SourceProbeName (the product code as the run started).
bool HoldsSourceProbe(const std::wstring& folder);

// The folder browser that asks for the sources, titled with the engine message "Please locate
// your original setup sources to continue operation"; false when it was closed without a
// folder. Tests put a stand-in in its place.
using TSourceFolderBrowser = std::function<bool(HWND owner, std::wstring& folder)>;
TSourceFolderBrowser& SourceFolderBrowser();
TSourceFolderBrowser DefaultSourceFolderBrowser();

// Asks (not in a silent run) with the taskbar button paused until a chosen folder, or its
// "data\" subfolder, holds the sources; that folder (with a trailing backslash) goes to Located.
// False when the browser was closed or the run is silent.
bool LocateSourceFolder(std::wstring& located);

}  // namespace zov
