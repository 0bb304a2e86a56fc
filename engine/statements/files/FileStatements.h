// Statements on files and folders: "Get Temporary File", "Does File/Folder Exist", "Convert
// Path", "Extract Path", "Get File Version", "Check File Version", "Delete Files Recursive",
// "Find All Files" and the build-time "Create Folder", "Copy/Move Local Files" and "Delete
// Files". The text-file statements are in TextFileStatements.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/interpreter/StatementTable.h"
#include "platform/classes/StringList.h"

namespace zov {

// ---- Path and version rules (pure) ----------------------------------------------------------

// The drive part of a path: a drive letter with its colon, or "\\server\share"; empty when
// the path has none.
std::wstring FileDrivePart(std::wstring_view path);
// "Extract Path": part Code of Value (0 name, 1 name without extension, 2 extension, 3 folder,
// 4 parent folder, 5 drive, 6 doubled backslashes collapsed; any other code: Value itself).
std::wstring ExtractPathPart(std::wstring_view value, int code);

// Major, minor, third and fourth part.
using TDottedVersion = std::array<uint32_t, 4>;
// A version text cut into its four parts; a part before a "." that is no integer raises
// EConvertError, a last part that is no integer and missing parts are 0.
TDottedVersion ParseDottedVersion(std::wstring_view text);
// The fixed file version of File's version resource; 0.0.0.0 without one or without the file.
TDottedVersion FileDottedVersion(const std::wstring& file);
std::wstring DottedVersionText(const TDottedVersion& version);
// A is strictly greater than B, part by part as unsigned numbers.
bool IsDottedVersionGreater(const TDottedVersion& a, const TDottedVersion& b);

// "Find All Files": the entries separated by "|"; an entry with a blank, a control character,
// a double quote or "|" in double quotes (its double quotes doubled); one empty entry gives two
// double quotes, no entry the empty text.
std::wstring FoundFilesText(const TStringList& found);

// ---- Bodies of the statements ---------------------------------------------------------------

// A new empty file of a random name "zov" + hexadecimal digits + ".tmp" in Folder, created only
// when no such file exists; empty when none could be made.
std::wstring CreateTemporaryFileIn(const std::wstring& folder);
// "Convert Path" of Value relative to SetupPath: the short (or long) form of what it names,
// empty when nothing is there.
std::wstring ConvertPathValue(const std::wstring& value, const std::wstring& setupPath, bool shortForm);
// "Delete Files Recursive" of Mask; false (and a line in the setup log) when the mask is
// refused: empty, relative, or naming a root folder.
bool DeleteFilesRecursive(const std::wstring& mask);

// ---- Handlers -------------------------------------------------------------------------------

void RunGetTemporaryFile(TScriptRun& run);
void RunDoesFileFolderExist(TScriptRun& run);
void RunConvertPath(TScriptRun& run);
void RunExtractPath(TScriptRun& run);
void RunGetFileVersion(TScriptRun& run);
void RunCheckFileVersion(TScriptRun& run);
void RunDeleteFilesRecursive(TScriptRun& run);
void RunFindAllFiles(TScriptRun& run);

}  // namespace zov
