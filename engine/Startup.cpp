/*
 * Defines the values that start-up and later modules share, empty, false or zero until assigned;
 * the program block hands back ExitCode as it stands.
 */
#include "engine/Startup.h"

namespace zov {

std::wstring ProgramFolder;
std::wstring ProgramName;
std::wstring TempFolder;
std::wstring MediaArchivePath;
std::wstring CommandLineTail;
bool SilentRun = false;
std::wstring GpoPathArgument;
std::wstring SfxPathArgument;
std::wstring LogFilePath;
std::wstring MediaFolderArgument;
TStringList CommandLineOverrides;
std::wstring SupportFolder;
std::wstring DataFolder;
bool SecondInstanceFlag = false;
int ExitCode = 0;

int RunProgramBlock() { return ExitCode; }

}  // namespace zov
