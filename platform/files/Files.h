// The engine's lowest layer for paths, folders and files. Folder values end with one
// backslash; an empty text stands for no path and stays empty through every routine here.
// Calls that create, find or delete files are retried with the "\\?\" prefix so that
// paths longer than 260 characters work.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/classes/StringList.h"

namespace zov {

// Folder values and path text.

// Command-line parameter Index as the system's parser splits it; 0 is the program's own
// path. Empty when there is no such parameter.
std::wstring GetParamStr(int index);
// Path with "\" appended when it does not end in one; empty stays empty.
std::wstring AppendTrailingBackslash(std::wstring_view path);
std::wstring IncludeTrailingBackslash(std::wstring_view path);
// Path without one trailing backslash.
std::wstring StripTrailingBackslash(std::wstring_view path);
// Every double quote removed, then one trailing backslash dropped.
std::wstring UnquoteFolderPath(std::wstring_view path);
// The file name with its extension text removed where it first occurs in the name
// ("tool.exeutil.exe" gives "toolutil.exe").
std::wstring FileNameWithoutExt(std::wstring_view path);
std::wstring ExtractFileBaseName(std::wstring_view path);
// The extension after the last dot of the file name, without the dot.
std::wstring ExtractFileExtNoDot(std::wstring_view path);
// Path itself, or its file-name part (after the last backslash or colon) with NameOnly.
std::wstring PathOrFileName(std::wstring_view path, bool nameOnly);
// True when the file-name part holds none of \ / : * ? " < > |.
bool IsValidFileName(std::wstring_view path);
// Head before the first Separator, Tail after it; without one, Head is all of Text.
void SplitAtSeparator(std::wstring_view text, std::wstring_view separator, std::wstring& head,
                      std::wstring& tail);
// The user's temporary folder in its long form, with a trailing backslash.
std::wstring GetTempFolder();
// The 8.3 form of LongPath into Buffer; falls back to the long path itself, or returns the
// size needed when Buffer is too small for it. Buffer may be LongPath's own memory.
DWORD GetShortPathLong(const wchar_t* longPath, wchar_t* buffer, DWORD bufferChars);
// Paths handed to the archive library go through here; they pass unchanged.
std::wstring MapAnsiSafePath(std::wstring_view path, bool flag);

// Existence, size and booleans.

// An existing file (not a folder).
bool FileExistsByAge(std::wstring_view path);
// The attributes can be read and include the directory attribute.
bool DirectoryExistsAttr(std::wstring_view path);
// The long-path form of Path names something that is not a folder.
bool FileExistsLongPath(std::wstring_view path);
// The size a directory search reports for Path; 0 when nothing is found.
uint64_t GetFileSize64(std::wstring_view path);
// True for "TRUE" in any letter case and for exactly "-1".
bool TextToBool(std::wstring_view text);
std::wstring BoolToText(bool value);
std::wstring BoolToTrueFalse(bool value);

// Creating, emptying and removing folders.

// One folder level; true when the folder exists afterwards.
bool CreateDirectoryLong(std::wstring_view folder);
// The folder and every missing parent. An empty Folder raises EInOutError (code 3).
bool ForceDirectoriesEx(std::wstring_view folder);
// Recursive: deletes everything in and below Folder, then leaves Folder behind, empty.
// Not recursive: deletes the files that lie directly in Folder. Empty, relative and root
// paths are refused; links are removed, never followed.
void EmptyFolder(std::wstring_view folder, bool recursive);
// Deletes the folder part of Mask with everything below it (links removed, not entered).
void DeleteTreeForced(std::wstring_view mask);
// Removes Folder with everything below it, as emptying it recursively `passes` times and
// then removing it would; the passes after the first run only while something is left.
void RemoveFolderTree(std::wstring_view folder, int passes = 3);
// Makes the current user owner of Path with full access. False, with the thread's last
// error set, when the access list cannot be stored.
bool ForceFileAccess(std::wstring_view path);
// Full paths (no trailing backslash) of the folders below Folder; with Recursive each
// folder's descendants come before the folder itself.
TStringList ListSubfolders(std::wstring_view folder, bool recursive);

// Files.

// A hard link New to Existing on the same drive, else (or when linking fails) a copy.
// FailIfExists with an existing New on the same drive fails at once with last error 183.
bool HardLinkOrCopyFile(std::wstring_view existing, std::wstring_view newName, bool failIfExists);
// The file is deleted at the next restart.
void DeleteFileOnReboot(std::wstring_view path);
// NTFS compression on or off for a file or folder; errors are ignored.
void SetFileCompression(std::wstring_view path, bool compress);

// The module's start-up: the user's temporary folder is created when missing.
void InitializeFilesModule();

}  // namespace zov
