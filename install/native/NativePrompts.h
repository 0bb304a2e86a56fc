// What the native engine decides and asks around a failed call or an existing file, and the
// search for the installation's sources during maintenance.
#pragma once

#include <string>

namespace zov {

// Source is newer than Target by version (both have one) or by date (the target has none);
// the four texts are what the overwrite prompt shows.
bool IsSourceFileNewer(const std::wstring& source, const std::wstring& target, std::wstring& sourceVersion,
                       std::wstring& targetVersion, std::wstring& sourceDate, std::wstring& targetDate);
void FormatFileDateText(const std::wstring& file, std::wstring& text);

// The sources are at hand (asked for when they are not); false when they were not found.
bool AcquireNativeSource();

}  // namespace zov
