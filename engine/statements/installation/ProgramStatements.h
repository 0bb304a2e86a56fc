// Statements that run programs: "Run Program" and "Run Light Mode Setup" (TRunApp, through
// the shell) and "Run Program As" (TRunAs: plainly, as another user or without elevation).
// Each waits for its worker with the worker-wait pattern and stores the exit code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "engine/interpreter/StatementTable.h"
#include "platform/win/WinHandles.h"

namespace zov {

void RunRunProgram(TScriptRun& run);
void RunRunProgramAs(TScriptRun& run);
void RunRunLightModeSetup(TScriptRun& run);

// The file at Path opened so that nobody may change, rename or delete it while the handle is
// held, when it is no link and holds exactly Expected; an empty handle otherwise. What a
// program is started from in a folder others can write is checked and held this way.
UniqueHandle HoldFileWithContent(const std::wstring& path, std::string_view expected);

}  // namespace zov
