// The interpreter: the run of a compiled script on the main thread (pre-pass, prologue,
// main loop, error report, end of run).
#pragma once

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/interpreter/PrePass.h"
#include "engine/interpreter/ScriptRun.h"
#include "engine/interpreter/StatementTable.h"
#include "platform/classes/StringList.h"

namespace zov {

// The run entry from start-up: ExecuteScript, then removal of cached media sources and the
// saved state. The second form runs the global script lists of CompiledScript.h.
void RunScript(const TPackedStringList& names, const TPackedStringList& guids, const TPackedStringList& flags,
               const TPackedStringList& mediaBlocks, const TParameterLists& parameterLists,
               const TContinuationCallback& continuation, const std::wstring& scriptFile);
void RunScript(const std::wstring& scriptFile);
// Runs the script; returns at the end of the run unless the run ends the process. Never
// raises for an Exception of a statement (it is reported and ends the run).
void ExecuteScript(const TPackedStringList& names, const TPackedStringList& guids, const TPackedStringList& flags,
                   const TPackedStringList& mediaBlocks, const TParameterLists& parameterLists,
                   const TContinuationCallback& continuation, const std::wstring& scriptFile);

// The "UninstallString" value of the uninstall entry named Title under Root; empty when missing.
std::wstring ReadUninstallString(HKEY root, const std::wstring& title);

// ScriptFile made runnable: the running engine's image (its file as the run took it) up to its
// overlay, then the script.
// Written (when given) receives the bytes the runnable file was given.
bool AttachEngineStub(const std::wstring& scriptFile, std::string* written = nullptr);

// Clean-up at the end of a run (marker, open text file, dialog engine, run lists, tray icon).
void CleanupScriptRun();
// EXEDIR lies on a drive that is no fixed disk and no longer exists.
bool IsSetupMediaGone();
// Makes folder present, parents first; appends every folder it created (outermost first).
bool ForceDirectoriesTracked(const std::wstring& folder, std::vector<std::wstring>& created);

}  // namespace zov
