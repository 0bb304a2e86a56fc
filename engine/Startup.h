// The program block of the engine: start-up of a setup run and the extraction child.
#pragma once

#include <string>

#include "platform/classes/StringList.h"

namespace zov {

// Values that start-up fills and later modules read. Folders end with a backslash.
extern std::wstring ProgramFolder;        // folder of the executable
extern std::wstring ProgramName;          // executable's file name without extension
extern std::wstring TempFolder;           // the user's temporary folder
extern std::wstring MediaArchivePath;     // ProgramFolder + ProgramName + ".res"
extern std::wstring CommandLineTail;      // the command line less the program path
extern bool SilentRun;                    // switch "s" or "qn"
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

// Runs the whole process and returns its exit code.
int RunProgramBlock();

}  // namespace zov
