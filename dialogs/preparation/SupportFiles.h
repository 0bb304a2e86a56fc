// The files dialogs show when the setup carries them (readme, licence, the HTML index page and
// the movie), looked for in the dialogs folder in their language-specific form first, and the
// texts shown in their place when none is there.
#pragma once

#include <string>
#include <vector>

namespace zov {

enum class TSupportFile { Readme, License, Index, Movie };

// The file names tried, in order. RichText: a rich-text edit, which takes RTF before text.
// Without a language only the plain names are tried (the specific one would be "readme..txt").
std::vector<std::wstring> SupportFileNames(TSupportFile file, bool richText, const std::wstring& language);
// What a control shows when none of them exists.
std::wstring SupportFilePlaceholder(TSupportFile file, bool richText, const std::wstring& language);
// The full path of the first name that exists as a file in Folder; empty when none does.
std::wstring FindSupportFile(const std::wstring& folder, const std::vector<std::wstring>& names);
// The file's text (a byte-order mark decides the encoding, else the ANSI code page), read only
// through the support folder's checked reads. A file that exists but cannot be read, or that
// lies outside the support folder, raises.
std::wstring ReadSupportText(const std::wstring& path);
// Raises as ReadSupportText does when the file could not be opened for a reader that takes a path.
void CheckSupportFileReadable(const std::wstring& path);

}  // namespace zov
