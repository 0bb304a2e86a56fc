// The engine's lowest layer for paths, folders and files. Folder values end with one
// backslash; an empty text stands for no path and stays empty through every routine here.
// Calls that create, find or delete files are retried with the "\\?\" prefix so that
// paths longer than 260 characters work.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/StringList.h"
#include "platform/win/WinHandles.h"

namespace zov {

// Folder values and path text.

// The process's current folder; empty when it cannot be had.
std::wstring GetCurrentFolder();
// Makes Folder current (nothing for an empty one) and puts the previous current folder back
// when it goes, however the scope ends.
class TCurrentFolderScope {
 public:
  explicit TCurrentFolderScope(const std::wstring& folder = {});
  ~TCurrentFolderScope();
  TCurrentFolderScope(const TCurrentFolderScope&) = delete;
  TCurrentFolderScope& operator=(const TCurrentFolderScope&) = delete;

 private:
  std::wstring previous_;
};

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
// An absolute path: a drive path ("C:\x"), a UNC path ("\\server\share\x") or their "\\?\"
// forms. "C:x", "\x", relative paths and device paths are not.
bool IsAbsolutePath(std::wstring_view path);
// Path made absolute (relative to the current folder) with its "." and ".." steps resolved;
// Path itself when the system cannot.
std::wstring FullPathName(std::wstring_view path);
// The "\\?\" form of a path: made absolute first (the prefix turns off the system's own
// normalisation), UNC paths as "\\?\UNC\server\share". Device paths stay as they are.
std::wstring LongPathForm(std::wstring_view path);
// The user's temporary folder in its long form, with a trailing backslash; a folder longer
// than a plain folder name may be (248 characters) comes in the "\\?\" form.
std::wstring GetTempFolder();
// The 8.3 form of LongPath into Buffer; falls back to the long path itself, or returns the
// size needed when Buffer is too small for it. Buffer may be LongPath's own memory.
DWORD GetShortPathLong(const wchar_t* longPath, wchar_t* buffer, DWORD bufferChars);
// Paths handed to the archive library go through here; they pass unchanged.
std::wstring MapAnsiSafePath(std::wstring_view path, bool flag);

// Existence, size and booleans.

// An existing file (not a folder).
// True when the path names a file or a folder.
bool PathExists(const std::wstring& path);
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
// Deletes the folder part of Mask with everything below it. The walk goes by handle: every
// entry is opened itself (a link as the link), checked to be the object its folder's listing
// gave (an entry swapped after the listing is left alone), and deleted through its handle;
// links are removed, never entered. Empty, relative and root paths are refused.
void DeleteTreeForced(std::wstring_view mask);
// Called with the full path of each entry after its folder was listed and before the entry
// is opened: the moment at which another process could swap it.
using TListedEntryHook = std::function<void(const std::wstring& path)>;
// DeleteTreeForced with AfterListing called for every listed entry.
void DeleteTreeForcedObserved(std::wstring_view mask, const TListedEntryHook& afterListing);
// Whether a file name matches a search pattern as the system's file search reads it: "*" and
// "?" wildcards, no regard to case, "*" and "*.*" matching every name, and a final ".*" or "."
// also matching a name without an extension.
bool MatchesFilePattern(std::wstring_view name, std::wstring_view pattern);
// Deletes, in the folder part of Mask and every folder below it, the files that the file
// part of Mask matches, and every folder below it that is empty then (folders and folder
// links whatever the pattern); the folder of Mask itself stays. The walk is DeleteTreeForced's:
// by handle, links removed as links and never entered, nor is the mask's folder when it is a
// link. Files match the pattern by their long or their short name. ForceAccess: an entry refused for access gets Administrators' full access (on the
// entry itself) and is tried once more. False, and nothing deleted, for an empty, relative or
// root folder.
bool DeleteMatchingBelow(std::wstring_view mask, bool forceAccess);
// Given a file the walk opened (with DELETE access) and its path: true when it took the file
// away through that handle itself, so that the walk does not delete it.
using TKeepOpenedEntry = std::function<bool(HANDLE entry, const std::wstring& path)>;
// Deletes the files directly in the folder part of Mask that its file part matches (by the long
// or the short name), nothing below it: the walk of DeleteMatchingBelow, by handle, a link there
// removed as a link, the mask's folder never entered through a link. Keep may take a file away
// instead; AfterListing is called for every matching entry before it is opened. False, and nothing
// deleted, for an empty, relative or root folder.
bool DeleteMatchingIn(std::wstring_view mask, bool forceAccess, const TKeepOpenedEntry& keep = {},
                      const TListedEntryHook& afterListing = {});
// Deletes everything inside Folder, which the caller holds open (listing access) as FolderPath,
// for a folder that this run made with the protected access list and has held without delete
// sharing ever since. Nobody but the run, SYSTEM and the administrators can then create, swap
// or rename an entry in it or below it, so its listings are exact and the delete walk's checks
// of every entry (opened, compared with its listing, deleted through its handle) would find
// nothing: each folder is listed once through its handle, each entry opened once relative to
// it with delete-on-close (folders emptied the same way and then deleted), no question asked
// about it. Links (removed as links, never entered) and read-only entries still go the checked
// way. Whatever cannot go (in use, refused) stays, for the checked walk of RemoveFolderTree.
// Never for a folder others may write: there an entry listed as a folder may be a link by the
// time it is opened, and not every system opens a link as itself when asked to.
void EmptyProtectedFolder(HANDLE folder, const std::wstring& folderPath);
// Renames an opened file (DELETE access) to Target, which must not exist; false with the last
// error otherwise (another volume included).
bool MoveOpenedFile(HANDLE file, const std::wstring& target);
// Gives an opened file the further name Target (a hard link, same volume only), replacing a
// file that stands there when Replace; false with the last error otherwise (another volume:
// ERROR_NOT_SAME_DEVICE). The file itself, with its content, access list and attributes, is
// then reached by both names: only for a file nobody else can change through its first one.
bool LinkOpenedFile(HANDLE file, const std::wstring& target, bool replace);
// Renames an opened file (DELETE access) to Name inside the open Folder, whose path is not
// looked up again. Wine's server goes by the path the folder had when it was opened: a caller
// holds the folder without delete sharing, so that it cannot be renamed meanwhile. Name is one
// plain level; Replace replaces an entry of that name. False with the last error otherwise
// (ERROR_NOT_SAME_DEVICE for another volume).
bool MoveOpenedFileInto(HANDLE file, HANDLE folder, const std::wstring& name, bool replace);
// Opens the entry Name of the open Folder (FolderPath its path, used where the system has no
// open relative to a handle) as itself: a link there is opened as the link.
UniqueHandle OpenEntryInFolder(HANDLE folder, const std::wstring& folderPath, const std::wstring& name, DWORD access);
// Deletes the entry Name of the open Folder as the delete walk deletes one match: through its
// own handle, a link as a link, ForceAccess as there; a folder of that name stays. True when
// nothing of that name is left.
bool DeleteEntryInFolder(HANDLE folder, const std::wstring& folderPath, const std::wstring& name, bool forceAccess);
// Removes Folder, when it is an empty folder, through a handle opened on the folder itself: a
// link there is removed as a link where the system can (never followed: its target and what
// it holds stay). False with the last error otherwise (ERROR_DIR_NOT_EMPTY when something is
// in it); empty, relative and root paths are refused.
bool RemoveEmptyFolderItself(const std::wstring& folder);
// The Windows folder with a trailing backslash; empty when the system gives none.
std::wstring WindowsFolder();
// Removes Folder with everything below it, as emptying it recursively `passes` times and
// then removing it would; the passes after the first run only while something is left.
void RemoveFolderTree(std::wstring_view folder, int passes = 3);
// For an object whose deletion was refused for access: Administrators become its owner
// (where the token allows) and get full access, changed on a handle opened on Path itself
// (a link, not its target). A file with more than one name is never changed (false, last
// error ERROR_TOO_MANY_LINKS); otherwise false, with the thread's last error set, when the
// access list cannot be stored.
bool ForceFileAccess(std::wstring_view path);
// The access list ForceFileAccess stores: Dacl with the entries of Administrators replaced
// by one full-access entry after the explicit denials; every other entry, the user's
// included, stays as it was. Empty when it cannot be built.
std::vector<BYTE> AdministratorsFullAccessList(PACL dacl);
// Whether a deletion that failed with DeleteError may change the access list of an object
// with these attributes and this number of names: only a refusal for access, and never a
// file with more than one name (its access list is shared with every other name).
bool MayForceAccessAfter(DWORD deleteError, DWORD attributes, DWORD numberOfLinks);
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
