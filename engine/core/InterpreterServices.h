// The service table of the interpreter and the core: the one way they reach the modules
// above them (dialog engine, statement families, installation engines) and the modules that
// bind themselves to the run. Tests put their own entries in place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zov {

class TScriptRun;

// What the interpreter and the core modules call in the modules bound to them from outside
// (engine cache and saved state, components, bootstrap, dialog engine, plug-ins ...). Every
// entry but RunPluginStatement has a default that does what is safe and logs nothing; the
// owning module (or the program) replaces it.
struct TInterpreterServices {
  // Engine cache and saved state.
  std::function<std::wstring(bool allUsers)> GetEngineCacheFolder;  // with trailing backslash
  std::function<bool(const std::wstring& scriptFile)> IsAllUsersEngineCache;
  std::function<bool()> EngineCacheRemoved;
  std::function<void()> ResetEngineCacheRemoved;
  std::function<bool()> HasSavedVariables;  // SavedVariableNames not empty
  std::function<bool()> StateWriteFull;
  std::function<void(const std::wstring& stateFile, bool full)> SaveStateFile;
  std::function<bool(const std::wstring& stateFile)> LoadStateFile;
  // One step of the worker wait without a worker (messages, cancel state, watchdogs).
  std::function<void()> WaitStep;
  // Components.
  std::function<void()> ClearComponents;
  std::function<void(const std::wstring& name, const std::wstring& description, bool selected)> DefineComponent;
  // Sum of the sizes of the selected components that are not deleted.
  std::function<int64_t()> SelectedComponentsSize;
  // Expression evaluator (pre-pass of "Evaluate Expression").
  std::function<bool(const std::wstring& expression)> IsExpressionValid;
  // The maintenance decision.
  std::function<void()> RunBootstrap;
  // Build-time statements: the installer property queue.
  std::function<void(const std::wstring& name, const std::wstring& value)> QueueInstallerProperty;
  // Build-time statements: the command id of statement Index as the prologue marks it (empty
  // when the statement has none, or in native mode for statements the native engine records).
  std::function<std::wstring(const TScriptRun& run, int index)> BuildTimeMarkId;
  // Pin records of the earlier run (".lnk").
  std::function<void()> ClearPreviousPinRecords;
  std::function<void(const std::wstring& file)> LoadPreviousPinRecords;
  // Dialog engine.
  std::function<void()> ClearDialogLists;
  std::function<void(const std::wstring& text, int position, int maximum, int minimum)> ShowProgress;
  std::function<void()> ShutdownDialogEngine;
  std::function<void()> HideTrayIcon;
  // A text file left open by "Read from Text File" / "Write to Text File".
  std::function<void()> CloseScriptTextFile;
  // Per-run values of the statement families that the prologue resets.
  std::function<void()> ResetRunValues;
  // Plug-in statements (names listed in PluginNames); empty until the plug-in module binds it,
  // and an empty entry makes the statement unavailable.
  std::function<void(TScriptRun& run)> RunPluginStatement;
  // Ends the run in progress after the statement that is running (a cancelled wait with
  // ABORTONERROR); nothing outside a run.
  std::function<void()> EndRun;
  // Translation of a statement text when a language is in effect.
  std::function<std::wstring(const std::wstring& text, const std::wstring& key, int index)> LocalizeStatementText;
};
TInterpreterServices& InterpreterServices();

}  // namespace zov
