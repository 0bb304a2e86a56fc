// The program block of the engine: start-up of a setup run and the extraction child.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/EngineValues.h"

namespace zov {

// The command line less the program path, from the raw command line of the process.
std::wstring CommandLineTailOf(std::wstring_view raw);
// A switch is present when an argument after the program, less its first character "/" or
// "-", equals the name in any letter case.
bool HasSwitch(const std::vector<std::wstring>& args, std::wstring_view name);
// Fills SilentRun, the value switches and CommandLineOverrides from the arguments
// (args[0] is the program).
void ReadCommandLine(const std::vector<std::wstring>& args);

// Where the support folder goes: the user's TempFolder, or for an elevated run a place the user
// cannot change (the Windows temporary folder, else the all-users application data), with a
// trailing backslash.
std::wstring SupportFolderParent(bool elevated);
// The support folder is always one that this run creates: an existing folder of the same name
// (which anyone could have planted) is skipped, never taken over. An elevated run gives it the
// protected access list. The folder stays held open without sharing for deletion until the end
// of the run. Raises EInOutError when none can be made.
std::wstring CreateSupportFolder();

// Runs the whole process and returns its exit code.
int RunProgramBlock();

}  // namespace zov
