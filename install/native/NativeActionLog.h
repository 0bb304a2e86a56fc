// The native action log: every change the native engine makes, recorded as its inverse in
// four parallel files (B + ".native.elements.log", ".native.data.log", ".native.weight.log",
// ".native.bitness.log"), and replayed backwards to uninstall or roll back.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/StringList.h"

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
// The lines of one log file (UTF-8, a preamble skipped); none when it cannot be read.
std::vector<std::wstring> ReadNativeLogFile(const std::wstring& path);

// Records the inverse of Action (the change's name) with Data (its comma text or value);
// nothing when "NATIVE_LOGGING" is "FALSE".
void LogNativeAction(const std::wstring& action, const std::wstring& data);
// Withdraws the last pending entry (its change failed).
void RemoveLastNativeLogEntry();
// Appends the pending lines to the four files at Base; CreatedFolder names the outermost
// folder this had to create (empty when the folder of Base existed). Raises EInOutError when
// the folder or a file cannot be created or written.
void FlushNativeLogs(const std::wstring& base, std::wstring& createdFolder);
bool NativeLogLinesPending();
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
// An elevated replay refuses logs in a folder that others than the administrators may change.
bool ProcessNativeLogs(TNativeThread& thread, bool uninstall);

// "Remove INI Entry" of a list value: Remaining is Current without the first comma-separated
// item that equals Item (both trimmed); false when there is none.
bool RemoveListItem(const std::wstring& current, const std::wstring& item, std::wstring& remaining);

}  // namespace zov
