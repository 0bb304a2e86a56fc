// The native action log: every change the native engine makes, recorded as its inverse in
// four parallel files (B + ".native.elements.log", ".native.data.log", ".native.weight.log",
// ".native.bitness.log"), and replayed backwards to uninstall or roll back.
//
// What a change replaces (a file it overwrites, moves or deletes, an INI file it edits, a
// registry or environment value it overwrites or deletes) is kept by entries of their own,
// "Restore File" and "Restore Registry", logged before the change's inverse: replayed
// backwards, the inverse removes what the change made and the restore then puts back what was
// there. They act in a rollback only; an uninstall passes them by, as an engine that does not
// know them does, and logs without them replay as they always did.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/StringList.h"
#include "platform/win/WinHandles.h"

namespace zov {

class TNativeThread;

// The pending lines, one list per file, waiting for the next flush.
extern TStringList PendingNativeElements;
extern TStringList PendingNativeData;
extern TStringList PendingNativeWeights;
extern TStringList PendingNativeBitness;

// ".native.elements.log", ".native.data.log", ".native.weight.log", ".native.bitness.log".
extern const wchar_t* const NativeLogExtensions[4];

// The root of a logged handle value (a signed 32-bit decimal, sign-extended to a 64-bit
// handle); null for anything but the four roots.
HKEY NativeLogRoot(std::wstring_view handleText);
// The whole lines of one log file (UTF-8, a preamble skipped); none when it cannot be read.
// A last line without its line break (or cut by zeros) is no entry: Torn tells, or the setup
// log does.
std::vector<std::wstring> ReadNativeLogFile(const std::wstring& path);
std::vector<std::wstring> ReadNativeLogFile(const std::wstring& path, bool& torn);
// A data line with its line breaks as "$NEWLINE$" (CR LF), "$NEWLINE_CR$" and "$NEWLINE_LF$"
// (lone ones), and back: a field holding a line break stays on its own line.
std::wstring EncodeNativeLogLine(std::wstring_view line);
std::wstring DecodeNativeLogLine(std::wstring_view line);

// Records the inverse of Action (the change's name) with Data (its comma text or value), as
// one step; nothing when "NATIVE_LOGGING" is "FALSE". The pending index of the entry, -1 when
// none was added. "Keep File" (path, kept copy or empty, "TRUE" to replace what is there),
// and "Keep Registry Value" (root handle value + "|" + machine, key, value name, type, data in
// hexadecimal) record what a change replaces.
int LogNativeAction(const std::wstring& action, const std::wstring& data);
// Several inverses added in their order under one lock (one round trip instead of one for each);
// each one's pending index (-1: none added). A thread ended among them leaves the whole entries
// before it, as it does between two calls.
struct TNativeLogRequest {
  std::wstring Action;
  std::wstring Data;
};
std::vector<int> LogNativeActions(const std::vector<TNativeLogRequest>& requests);
// Withdraws the last pending entry (its change failed).
void RemoveLastNativeLogEntry();
// Withdraws the pending entry at Index (from LogNativeAction; later entries move up).
void RemoveNativeLogEntry(int index);
// Called after each of the four lines of an entry is added (tests stop a thread there).
extern std::function<void(int line)> NativeLogEntryStepForTest;
// Appends the pending lines to the four files at Base; CreatedFolder names the outermost
// folder this had to create (empty when the folder of Base existed). Raises EInOutError when
// the folder or a file cannot be created or written.
void FlushNativeLogs(const std::wstring& base, std::wstring& createdFolder);
bool NativeLogLinesPending();
// The folder of the logs opened and held so that it can be neither renamed nor removed; in an
// elevated run without a link at any level and only when the run may trust it (IsTrustedCacheFolder).
// Empty otherwise.
UniqueHandle HoldNativeLogFolder(const std::wstring& folder);
// The whole lines of the four files at Base, read through handles opened in the held Folder:
// no link, no file of more names, none shared for writing. A missing file has no lines; false
// when one that is there cannot be opened so.
bool ReadHeldNativeLogs(HANDLE folder, const std::wstring& base, std::vector<std::wstring> (&lines)[4], bool& torn);
// Called by the replay between its check of the log folder and its reading of the logs.
extern std::function<void(const std::wstring& folder)> NativeLogsCheckedForTest;
// The pending lines flushed to GetNativeLogBase.
void FlushNativeLogsToCurrentBase();

std::wstring GetNativeLogBase();
bool NativeLogsExist(const std::wstring& base, bool create);
bool NativeLogsInstalled();
// 5 (INSTALLSTATE_DEFAULT) when ProductCode is this setup's and its native logs are installed,
// else Windows Installer's state of the product.
int GetProductInstallState(const std::wstring& productCode);

// Keep the log across the removal of the engine cache folder.
void LoadNativeLogs();
void SaveNativeLogs();

// The replay from the last entry to the first; true when it reached the first.
// An elevated replay refuses logs in a folder that others than the administrators may change:
// false, with the reason in Refusal.
bool ProcessNativeLogs(TNativeThread& thread, bool uninstall, std::wstring* refusal = nullptr);

// "Remove INI Entry" of a list value: Remaining is Current without the first comma-separated
// item that equals Item (both trimmed); false when there is none.
bool RemoveListItem(const std::wstring& current, const std::wstring& item, std::wstring& remaining);

}  // namespace zov
