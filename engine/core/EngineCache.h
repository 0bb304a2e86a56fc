// The engine cache: where a product keeps the copy of its setup and the state of its
// installation (the saved-state file, the saved installer properties, "instance.dat" and the
// Ident.Cache key), and the engine's global lists that its module start-up creates.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/classes/StringList.h"

namespace zov {

// Names of the variables whose values the saved state keeps; filled by "Set Variable" and by
// loading a state file. No duplicates (look-ups ignore case).
extern THashedStringList SavedVariableNames;

// Reserved values of the run (reset by the interpreter at the start of each run).
extern bool EngineCacheRemoved;  // the installation was removed: no state is saved at the end
extern bool StateWriteFull;      // "Apply Changes" completed: the state is written in full

// "SOFTWARE\Trevasko\Quillmont\Ident.Cache\" + product code.
inline constexpr std::wstring_view IdentCacheKeyPrefix = L"SOFTWARE\\Trevasko\\Quillmont\\Ident.Cache\\";
std::wstring IdentCacheKey(std::wstring_view productCode);

// The engine cache base, with a trailing backslash: "OVERRIDECACHE" when set (in an elevated
// run only a plain local folder path, whose revision folder is then trusted as below); else the parent
// of the product's Ident.Cache folder (HKEY_LOCAL_MACHINE, or HKEY_CURRENT_USER when that
// names no folder and the run is neither elevated nor for all users) when its last folder is
// the revision code; else the application-data folder of all users (AllUsers) or of the user.
// An elevated run is always for all users here, and takes an existing revision folder only when nobody but
// the administrators may change it; else it creates the cache under a fresh base in the
// all-users application data, records it as the machine's Ident.Cache folder and logs a line.
std::wstring GetEngineCacheFolder(bool allUsers);
// The product's Ident.Cache folder under Root, with a trailing backslash; empty when the key
// or its value is missing, when the value is no safe local folder path (absolute, plain
// levels, no link on the way), and always for HKEY_CURRENT_USER in an elevated run, whose
// user's registry the user may change. KeyExists tells whether the key was there to be read.
std::wstring ReadIdentCacheFolder(HKEY root, std::wstring_view productCode, bool& keyExists);
// False exactly when the per-user cache holds this setup's state file and the folder of
// ScriptFile is no complete cached instance; always true in an elevated run.
bool IsAllUsersEngineCache(const std::wstring& scriptFile);
// The first "*.dat" of Folder that has "zov.lib" and its own ".exe", ".res" and ".par" beside
// it; empty when there is none.
std::wstring FindCachedInstance(const std::wstring& folder);
// Windows NT and an elevated administrator: the fact the cache and the support folder decide
// by (tests put the elevation in through SetProcessElevationFact).
bool IsNtElevatedAdmin();
// Program Files for an elevated administrator (or before NT), else the user profile; with a
// trailing backslash.
std::wstring GetDefaultTargetRoot();

// An existing folder the engine may read its own files from: in an elevated run only one this
// run created (the same object still) or one that nobody but the administrators may change.
bool IsTrustedCacheFolder(const std::wstring& folder);
// Creates Folder with its missing parents. In an elevated run every folder created here gets
// the protected access list (ProtectedFolderSddl), and an existing Folder is used only when
// this run created it or nobody but the administrators may change it. True when Folder exists
// afterwards and may be used.
bool CreateEngineCacheFolder(const std::wstring& folder);

// Bytes written under a fresh name beside Target, flushed, and moved over it (replacing it,
// written through): Target holds its old content or the new one, never a part. Attributes
// are those of the fresh file (null: the folder's). False with the last error on failure.
bool ReplaceFileWith(const std::wstring& target, std::string_view bytes, SECURITY_ATTRIBUTES* attributes = nullptr);

// The calls through which ReplaceFileWith and the native action log's appends open, flush and
// move their files (the system's; tests record them).
struct TDurableFileCalls {
  decltype(&CreateFileW) Create = &CreateFileW;
  decltype(&FlushFileBuffers) Flush = &FlushFileBuffers;
  decltype(&MoveFileExW) Move = &MoveFileExW;
};
TDurableFileCalls& DurableFileCalls();

// The Ident.Cache key of the product under Root: the default value (the per-revision cache
// folder) and "VersionMajor", "VersionMinor". False when it cannot be written.
bool WriteIdentCacheKey(HKEY root, std::wstring_view productCode, const std::wstring& revisionFolder,
                        DWORD versionMajor, DWORD versionMinor);

// Saved state (program name + ".dat"). Full writes items 1 to 14 from the current lists and
// variables (the data-folder line empty with NoDataFolder); a refresh keeps the old file's
// component sections and folder lines and rewrites the variables after them, and writes
// nothing when the file does not exist or lacks those parts. The file is replaced as a whole,
// through a temporary of a fresh random name beside it. True when it was written.
bool SaveStateFile(const std::wstring& fileName, bool noDataFolder, bool full);
// Reads a saved state. Without Merge the components are taken as they were saved (known ones
// updated in place, others added; the sizes unless SkipSizes); with Merge only components the
// script knows take the saved selection, and the deleted, invisible and locked lists are
// replaced. A missing file is looked for as a cached instance in its folder (not with
// Merge). True when a file was read.
bool LoadStateFile(const std::wstring& fileName, bool merge, bool skipSizes);

// Saved installer properties (program name + ".par"): SavedPropertyList, pairs of a property
// name line and a value line, UTF-8 with a byte-order mark.
extern TStringList SavedPropertyList;
void AddSavedPropertyLine(std::wstring_view line);
bool SaveSavedPropertyFile(const std::wstring& fileName);
// Replaces SavedPropertyList by the file's lines; false, with the list emptied, when the file
// cannot be read.
bool LoadSavedPropertyFile(const std::wstring& fileName);

// Queues an installer property for the package.
void SetMsiProperty(std::wstring_view name, std::wstring_view value);

// "instance.dat" in Folder (with a trailing backslash): product code, revision code and the
// value of "TITLE", UTF-8 without a byte-order mark.
bool WriteInstanceFile(const std::wstring& folder);

// Every CR LF, lone CR and lone LF written as "$NEWLINE$", so that a value stays on one line.
std::wstring EncodeSavedLine(std::wstring_view value);

// Secrets in the saved files. A variable is a secret when it is marked (password fields of
// dialogs) or named by a password parameter of a statement of the script; an installer
// property when it carries the password of "Install Service". Secret values are stored
// protected for the current user (DPAPI); one that cannot be protected is stored empty, one
// that cannot be unprotected loads empty.
void MarkSecretVariable(std::wstring_view name);
bool IsSecretVariable(std::wstring_view name);
bool IsSecretProperty(std::wstring_view name);
// What a secret shows where it is logged.
inline constexpr std::wstring_view MaskedValue = L"********";
// "CMDLINE" holds the whole command-line tail, a secret given there as NAME=value included:
// the value of a variable as the engine logs, saves or hands it on is that text with the value
// of every such argument masked (the script reads the variable as it is). Every other value
// comes back as it is; the secret variables themselves are each output's own concern.
std::wstring OutgoingVariableValue(std::wstring_view name, const std::wstring& value);
// The stored form of a secret and back.
inline constexpr std::wstring_view ProtectedValuePrefix = L"$ZOVA_DPAPI$";
std::wstring ProtectSecret(std::wstring_view value);
std::wstring UnprotectSecret(std::wstring_view stored);

// The module's lists: emptied with its reserved values at start-up, emptied with the marked
// secrets at shut-down.
void ResetEngineCacheLists();
void FreeEngineCacheLists();

}  // namespace zov
