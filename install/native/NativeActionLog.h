// The native action log: every change the native engine makes, recorded as its inverse in
// four parallel files (B + ".native.elements.log", ".native.data.log", ".native.weight.log",
// ".native.bitness.log"), and replayed backwards to uninstall or roll back.
#pragma once

#include <string>

#include "platform/classes/StringList.h"

namespace zov {

class TNativeThread;

// The pending lines, one list per file, waiting for the next flush.
extern TStringList PendingNativeElements;
extern TStringList PendingNativeData;
extern TStringList PendingNativeWeights;
extern TStringList PendingNativeBitness;

// Records the inverse of Action (the change's name) with Data (its comma text or value);
// nothing when "NATIVE_LOGGING" is "FALSE".
void LogNativeAction(const std::wstring& action, const std::wstring& data);
// Withdraws the last pending entry (its change failed).
void RemoveLastNativeLogEntry();
// Appends the pending lines to the four files at Base; CreatedFolder names the folder this
// had to create (empty when it existed).
void FlushNativeLogs(const std::wstring& base, std::wstring& createdFolder);
bool NativeLogLinesPending();
// The pending lines flushed to GetNativeLogBase.
void FlushNativeLogsToCurrentBase();

std::wstring GetNativeLogBase();
bool NativeLogsExist(const std::wstring& base, bool create);
bool NativeLogsInstalled();
int GetProductInstallState(const std::wstring& productCode);

// Keep the log across the removal of the engine cache folder.
void LoadNativeLogs();
void SaveNativeLogs();

// The replay from the last entry to the first; true when it reached the first.
bool ProcessNativeLogs(TNativeThread& thread, bool uninstall);

}  // namespace zov
