// Command lines the engine builds for the programs it starts. Each argument is quoted so that
// the standard parser (CommandLineToArgvW and the C run-time's) gives it back exactly: a value
// ending in a backslash or holding a quote stays inside its own argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zov {

// Argument enclosed in double quotes; a quote inside becomes \", and the backslashes before a
// quote or before the closing quote are doubled. Every path and value goes through this.
std::wstring QuoteCommandLineArgument(std::wstring_view argument);
// The quoted program, then a blank and Arguments (already formed) unless they are empty.
std::wstring ProgramCommandLine(std::wstring_view program, std::wstring_view arguments);
// The program of a command line that a registry entry holds ("UninstallString"): its first
// double quote deleted and everything from the next one on. A quoted program with arguments
// and a bare path (as other builds write it) both give the path.
std::wstring ProgramOfCommandLine(std::wstring_view command);
// The arguments of a command line's tail (what follows the program), as the system's parser
// gives them to the program.
std::vector<std::wstring> CommandLineTailArguments(std::wstring_view tail);
// Arguments joined into a tail that the parser reads back as the same arguments: each one that
// is empty or holds a blank, a tab or a quote quoted, the others as they are.
std::wstring CommandLineTailOfArguments(const std::vector<std::wstring>& arguments);

}  // namespace zov
