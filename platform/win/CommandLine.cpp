/*
 * Builds Windows command lines and takes them apart by the rules of CommandLineToArgvW. Quoting
 * one argument is the base on which both the program line and the joined tail rest. Joining a list
 * and parsing the tail are inverse steps, and a failed parse gives an empty list.
 */
#include "platform/win/CommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win/WinHandles.h"

namespace zov {

std::wstring QuoteCommandLineArgument(std::wstring_view argument) {
  std::wstring out;
  out.reserve(argument.size() + 2);
  out += L'"';
  // Backslashes are held back until the next character shows their meaning: in a\"b the one before
  // the quote becomes 1 * 2 + 1 = 3.
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes only escape when a quote follows them.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring ProgramCommandLine(std::wstring_view program, std::wstring_view arguments) {
  std::wstring line = QuoteCommandLineArgument(program);
  if (!arguments.empty()) {
    line += L' ';
    line += arguments;
  }
  return line;
}

std::wstring ProgramOfCommandLine(std::wstring_view command) {
  std::wstring text(command);
  const size_t first = text.find(L'"');
  if (first != std::wstring::npos) {
    // With the quote gone, the search resumes at the same index: "C:\x.exe" /s is cut at 8,
    // leaving C:\x.exe.
    text.erase(first, 1);
    const size_t next = text.find(L'"', first);
    if (next != std::wstring::npos) text.resize(next);
  }
  return text;
}

std::vector<std::wstring> CommandLineTailArguments(std::wstring_view tail) {
  // The parser reads its first argument as a program, by other rules: one stands in front.
  const std::wstring line = L"x " + std::wstring(tail);
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
  const UniqueLocal owner(argv);
  std::vector<std::wstring> arguments;
  for (int i = 1; argv && i < count; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

std::wstring CommandLineTailOfArguments(const std::vector<std::wstring>& arguments) {
  std::wstring tail;
  for (const std::wstring& argument : arguments) {
    if (!tail.empty()) tail += L' ';
    // A trailing backslash needs no quoting here, since no quote follows it.
    const bool plain = !argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos;
    tail += plain ? argument : QuoteCommandLineArgument(argument);
  }
  return tail;
}

}  // namespace zov
