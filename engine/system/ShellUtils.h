// Plain routines above the path layer: the shell's folder browser and program start,
// special-folder and item-list paths in their short form, lists of files matching a mask,
// substring search in both directions, the newline encoding of stored values and a few
// conversions. Nothing here keeps state; failures are results, never exceptions.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/classes/StringList.h"

namespace zov {

// The value of an environment variable of this process; empty when it has none.
std::wstring EnvironmentValue(const wchar_t* name);

// Shell.

// The shell's folder browser (file-system folders only, new dialog style) with Title as its
// text, rooted at Root when it is not empty. True and the chosen folder, or false and an
// empty Folder when the user cancelled.
bool BrowseForFolder(std::wstring_view title, std::wstring_view root, HWND owner, std::wstring& folder);
// What the shell is given for File: a full path as given (drive or UNC, existing, a
// program or a document), a URL ("mailto:", "https://"; file URLs excluded), or a bare
// program name found in the target's system folder, the system folder or the Windows
// folder. Anything else (a relative path, a bare name found nowhere there, a missing file)
// is refused: false, with Error saying why. Nothing is left to the shell's own search (program folder, current
// folder, PATH, registered application paths), where a user could plant a program.
bool ResolveProgramPath(std::wstring_view file, std::wstring& resolved, std::wstring& error);
// Whether Link is a web or mail link the shell may open for a page: its scheme is exactly
// "http", "https" or "mailto" (any letter case). A scheme merely named inside the link
// ("\\host\share\x?http:", "ms-other:...http:") or any other scheme is not.
bool IsShellLinkScheme(std::wstring_view link);
// Opens File through the shell (verb "open", then no verb) with Parameters as given, shown
// or hidden; with Wait, pumps messages until the process ends. The exit code as the
// system reports it (259 while it still runs, 0 when the shell started no process); -1
// when the shell could not open the file, or when ResolveProgramPath refused it (last
// error ERROR_FILE_NOT_FOUND).
int ShellExecuteAndWait(std::wstring_view file, std::wstring_view parameters, bool show, bool wait);
// The same with Folder as the process's working folder.
int ShellExecuteInFolder(std::wstring_view file, std::wstring_view parameters, std::wstring_view folder,
                         bool show, bool wait);
// The special folder Csidl through the shell-folder library, in its short form.
bool GetShFolderPath(int csidl, std::wstring& path);
// The path of an item list into Buffer; the shell's result (non-zero on success). Paths
// that are no existing folder come back in their short form.
int PathFromIdList(LPCITEMIDLIST idList, std::wstring& buffer);
// The system's WOW64 folder without a trailing backslash; empty off WOW64 systems.
std::wstring GetSystemWow64Folder();
// Horizontal logical pixels per inch of the screen; -1 without a screen device context.
int GetScreenDpi();
// Bytes available to the calling user on the drive part of Path; 0 when unknown.
int64_t GetDriveFreeBytes(std::wstring_view path);

// File lists. Mask is a folder and a file pattern (C:\x\*.dll); folders never match. With
// Recursive, the complete lists of the direct subfolders (in directory order) come before
// the folder's own matches. A missing folder gives an empty list.

TStringList ListMatchingFiles(std::wstring_view mask, bool recursive);
// The same list, walked with the basic directory search (no short names fetched).
TStringList ListMatchingFilesEx(std::wstring_view mask, bool recursive);
// The same walk; each entry is the folder part of its mask followed by the file's 8.3 name.
TStringList ListMatchingShortNames(std::wstring_view mask, bool recursive);

// Text.

// 1-based position of Sub in Text, 0 when absent. Forward: the first occurrence starting
// at or after Offset (Offset outside 1..length gives 0). Backward: the last occurrence
// that lies wholly inside Text and starts at or before Offset (0 stands for the length).
int FindSubstring(std::wstring_view sub, std::wstring_view text, bool caseSensitive, bool forward, int offset);
// "$NEWLINE$" in any letter case to CR LF, and CR LF to "$NEWLINE$" (lone CR or LF stay).
std::wstring DecodeNewlines(std::wstring_view text);
std::wstring EncodeNewlines(std::wstring_view text);
std::wstring Int64ToText(int64_t value);
// The value of one hexadecimal digit (either letter case); -1 for any other character.
int HexDigitValue(wchar_t c);
// The text in the OEM code page; characters without an exact OEM form become the code
// page's default character.
std::string WideToOem(std::wstring_view text);
// Copies Source (zero-terminated) into Dest, cut to DestChars - 1 characters so that Dest
// always ends in a zero; nothing happens without a Source.
void CopyPWideChar(wchar_t* dest, size_t destChars, const wchar_t* source);

}  // namespace zov
