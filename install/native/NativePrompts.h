// What the native engine decides and asks around a failed call or an existing file, and the
// search for the installation's sources during maintenance.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "platform/forms/MessageDialog.h"

namespace zov {

// Source is newer than Target by version (both have one) or by date (the target has none);
// the four texts are what the overwrite prompt shows.
bool IsSourceFileNewer(const std::wstring& source, const std::wstring& target, std::wstring& sourceVersion,
                       std::wstring& targetVersion, std::wstring& sourceDate, std::wstring& targetDate);
void FormatFileDateText(const std::wstring& file, std::wstring& text);

// The sources are at hand (asked for when they are not); false when they were not found.
bool AcquireNativeSource();

// The box the error and overwrite prompts ask with (Yes, No, Cancel, Yes to All, No to All;
// Yes the default), run on the main thread; it returns the modal result of the button. Tests
// put a stand-in in its place.
using TNativePromptBox =
    std::function<int(HWND owner, const std::wstring& caption, const std::wstring& text, TMsgDlgType type)>;
TNativePromptBox& NativePromptBox();
TNativePromptBox DefaultNativePromptBox();

}  // namespace zov
