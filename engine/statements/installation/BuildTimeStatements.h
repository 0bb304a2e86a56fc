// The mechanism every build-time statement shares. In Windows Installer mode such a statement
// does not act: it switches its part of the product's package on through the installer
// property "A" + command id and hands the run-time values of its parameters to the package as
// "P" + command id + "_" + k, each also kept in SavedPropertyList. In native mode it goes to
// the native engine, which records or performs it.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine/interpreter/StatementTable.h"

namespace zov {

// The error of a statement the build gave no command id.
inline constexpr std::wstring_view MissingCommandHeadersText =
    L"Unable to obtain command headers. Please rebuild your project.";

// NATIVE_ENGINE is "TRUE".
bool IsNativeEngine();

// The command id of statement Index of the run: the line before that index (in decimal) in
// the command header index; empty when the index is not listed. In native mode only "Install
// Files", "Install Assembly", "Install Service" and "Install ODBC Driver" are looked up, every
// other statement gets an empty id. Unless Tolerant, an empty id raises
// MissingCommandHeadersText.
std::wstring GetCommandHeaderId(const TScriptRun& run, int index, bool tolerant);
// The four statements the native engine needs a command id (and its source) for.
bool IsNativeInstallStatement(std::wstring_view name);

// Queues an installer property for the package and records its name and value in
// SavedPropertyList (line breaks inside the value encoded).
void SetSavedMsiProperty(std::wstring_view name, std::wstring_view value);

// One property-carrying parameter of a build-time statement.
struct TBuildTimeProperty {
  int Parameter;
  // Only the part before the first "|" of the parameter is the value.
  bool FirstPart = false;
  // The property is written only when the raw parameter holds a "$": a value without
  // variable references is compiled into the package already.
  bool OnlyWithReference = false;
};
// A build-time statement and its property-carrying parameters, property k being entry k - 1.
struct TBuildTimeStatement {
  std::wstring_view Name;
  std::span<const TBuildTimeProperty> Properties;
};
// Every build-time statement; nullptr for a statement that is none.
const TBuildTimeStatement* FindBuildTimeStatement(std::wstring_view name);
std::span<const TBuildTimeStatement> BuildTimeStatements();

// The text a statement's handler gives for a property's parameter before it is expanded (its
// translation, say); run.Param(n) when the handler gives none.
using TBuildTimeParameterText = std::function<std::wstring(int parameter)>;

// Windows Installer mode, the steps of the running build-time statement: the command id (not
// tolerant), "A" + id = "TRUE"; then, for the statement's properties in table order,
// "P" + id + "_" + k with the parameter expanded, doubled backslashes collapsed. Each property
// is queued and recorded in SavedPropertyList.
std::wstring SetBuildTimeActivation(TScriptRun& run);
void SetBuildTimeParameterProperties(TScriptRun& run, const std::wstring& id, const TBuildTimeParameterText& text = {});
// The values those properties get, each with its k, in the same order (what a native record
// takes in their place).
void ForEachBuildTimeParameterValue(TScriptRun& run, const TBuildTimeParameterText& text,
                                    const std::function<void(int k, const std::wstring& value)>& use);
// Both, for statements that do nothing between them.
void SetBuildTimeProperties(TScriptRun& run, const TBuildTimeParameterText& text = {});

// Native mode of the running build-time statement: the source of the four install statements
// (unless DELAYUNTIL_APPLYCHANGES), then the native engine; a false result rolls the native
// changes back when native rollback is enabled. False ends the run.
bool RunNativeStatement(TScriptRun& run);
// The handler of a build-time statement with no run-time work of its own: its native action
// (a failure ends the run), or its installer properties.
void RunBuildTimeStatement(TScriptRun& run);
// NATIVE_ROLLBACK is not "FALSE" and "Apply Changes" has not recorded the installation yet.
bool IsNativeRollbackEnabled();

// ---- Seams into the native engine, which comes later ----------------------------------------

// Every entry starts empty; a run that needs an empty entry raises NativeEngineNotAvailable.
struct TNativeEngineHooks {
  // The native engine's source is present (asked for when it is not); false stops.
  std::function<bool()> AcquireNativeSource;
  // The native engine's entry: a statement name records or performs the running statement
  // (Delayed: spooled until "Apply Changes"); a mode ("ROLLBACK", "UNINSTALL",
  // "DELAYEDINSTALL", "PIN", "UNPIN") runs that step. True on success.
  std::function<bool(const std::wstring& modeOrStatement, TScriptRun& run, bool delayed)> RunNativeEngine;
  // The outcome of the last native run: 1 completed, 0 stopped, -1 failed; its error text;
  // whether a restart is needed.
  std::function<int()> NativeResultCode;
  std::function<std::wstring()> NativeErrorText;
  std::function<bool()> NativeRebootNeeded;
  // The native changes of the run undone (after a failure that ends the run).
  std::function<void()> RollbackNativeChanges;
  // The native action logs of the installed product: installed (in its cache folder),
  // loaded into memory, written back, and the pending lines flushed to the logs.
  std::function<bool()> NativeLogsInstalled;
  std::function<void()> LoadNativeLogs;
  std::function<void()> SaveNativeLogs;
  std::function<void()> FlushNativeLogs;
};
TNativeEngineHooks& NativeEngineHooks();
// Exception("Native engine not available in this build: " + what).
[[noreturn]] void NativeEngineNotAvailable(std::wstring_view what);
// The entry itself, raising when it is not bound.
bool RunNativeEngine(const std::wstring& modeOrStatement, TScriptRun& run, bool delayed);

}  // namespace zov
