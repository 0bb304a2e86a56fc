// The program block of the engine: start-up of a setup run and the extraction child.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/StringList.h"

namespace zov {

// Values that start-up fills and later modules read. Folders end with a backslash.
extern std::wstring ProgramFolder;        // folder of the executable
extern std::wstring ProgramName;          // executable's file name without extension
extern std::wstring TempFolder;           // the user's temporary folder
extern std::wstring MediaArchivePath;     // ProgramFolder + ProgramName + ".res"
extern std::wstring CommandLineTail;      // the command line less the program path
// Switch "s" or "qn"; workers read it while the interpreter refreshes it from "SILENT".
extern std::atomic<bool> SilentRun;
extern std::wstring GpoPathArgument;      // "/g="
extern std::wstring SfxPathArgument;      // "/m="
extern std::wstring LogFilePath;          // "/l=" or "-l="
extern std::wstring MediaFolderArgument;  // "/p=" or "-p="
// Name=value arguments of the command line: two lines per argument, the upper-cased name
// then the value.
extern TStringList CommandLineOverrides;
extern std::wstring SupportFolder;        // TempFolder + "zov" + n + "\"
extern std::wstring DataFolder;           // ProgramFolder + "data\"
extern bool SecondInstanceFlag;           // set by the run when a single-instance marker exists
extern int ExitCode;                      // the process exit code

// The command line less the program path, from the raw command line of the process.
std::wstring CommandLineTailOf(std::wstring_view raw);
// A switch is present when an argument after the program, less its first character "/" or
// "-", equals the name in any letter case.
bool HasSwitch(const std::vector<std::wstring>& args, std::wstring_view name);
// Fills SilentRun, the value switches and CommandLineOverrides from the arguments
// (args[0] is the program).
void ReadCommandLine(const std::vector<std::wstring>& args);

// Runs the whole process and returns its exit code.
int RunProgramBlock();

}  // namespace zov
