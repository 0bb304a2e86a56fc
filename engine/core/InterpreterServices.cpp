/*
 * Keeps one process-wide table of callbacks and fills it with defaults that are mostly inert, so
 * that callers can use an entry before its owner has bound it. The table is handed out by mutable
 * reference: binding is a plain assignment to an entry, and later calls through the table see it.
 */
#include "engine/core/InterpreterServices.h"

#include "engine/system/WindowsHelpers.h"

namespace zov {

namespace {

// RunPluginStatement gets no default, so it has to be tested before a call: invoking an empty
// std::function throws std::bad_function_call.
TInterpreterServices MakeDefaultServices() {
  TInterpreterServices s;
  s.GetEngineCacheFolder = [](bool) { return std::wstring(); };
  s.IsAllUsersEngineCache = [](const std::wstring&) { return false; };
  s.EngineCacheRemoved = [] { return false; };
  s.ResetEngineCacheRemoved = [] {};
  s.HasSavedVariables = [] { return false; };
  s.StateWriteFull = [] { return false; };
  s.SaveStateFile = [](const std::wstring&, bool) {};
  s.LoadStateFile = [](const std::wstring&) { return false; };
  s.WaitStep = [] { ProcessQueuedMessages(); };
  s.ClearComponents = [] {};
  s.DefineComponent = [](const std::wstring&, const std::wstring&, bool) {};
  s.SelectedComponentsSize = []() -> int64_t { return 0; };
  // With no evaluator bound, every expression passes as valid.
  s.IsExpressionValid = [](const std::wstring&) { return true; };
  s.RunBootstrap = [] {};
  s.QueueInstallerProperty = [](const std::wstring&, const std::wstring&) {};
  s.BuildTimeMarkId = [](const TScriptRun&, int) { return std::wstring(); };
  s.ClearPreviousPinRecords = [] {};
  s.LoadPreviousPinRecords = [](const std::wstring&) {};
  s.ClearDialogLists = [] {};
  s.ShowProgress = [](const std::wstring&, int, int, int) {};
  s.ShutdownDialogEngine = [] {};
  s.HideTrayIcon = [] {};
  s.CloseScriptTextFile = [] {};
  s.ResetRunValues = [] {};
  s.LocalizeStatementText = [](const std::wstring& text, const std::wstring&, int) { return text; };
  s.EndRun = [] {};
  return s;
}

}  // namespace

TInterpreterServices& InterpreterServices() {
  // Built on the first call; C++ runs this initialization once even if threads race, but later
  // assignments to entries are not synchronized here.
  static TInterpreterServices services = MakeDefaultServices();
  return services;
}

}  // namespace zov
