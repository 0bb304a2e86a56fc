#include "platform/win/CommandLine.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/classes/SysUtils.h"

namespace zov {
namespace {

// The arguments after the program, as the system's parser reads them.
std::vector<std::wstring> ParsedArguments(const std::wstring& commandLine) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(commandLine.c_str(), &count);
  std::vector<std::wstring> args;
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.emplace_back(argv[i]);
  LocalFree(argv);
  return args;
}

struct QuoteCase {
  const wchar_t* value;
  const wchar_t* quoted;
};

const QuoteCase kCases[] = {
    {L"", L"\"\""},
    {L"plain", L"\"plain\""},
    {L"two words", L"\"two words\""},
    {L"C:\\Program Files\\App\\", L"\"C:\\Program Files\\App\\\\\""},  // a trailing backslash doubled
    {L"C:\\Dir\\\\", L"\"C:\\Dir\\\\\\\\\""},
    {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
    {L"a\\\"b", L"\"a\\\\\\\"b\""},  // backslash then quote: the backslash doubled, the quote escaped
    {L"\\\\server\\share", L"\"\\\\server\\share\""},  // backslashes not before a quote stay single
    {L"tail\\\" /evil", L"\"tail\\\\\\\" /evil\""},
    {L"\"", L"\"\\\"\""},
    {L"\t tab", L"\"\t tab\""},
};

TEST(CommandLine, QuotesByTheStandardRules) {
  for (const QuoteCase& c : kCases)
    EXPECT_EQ(QuoteCommandLineArgument(c.value), c.quoted) << WideToUtf8(c.value);
}

// Each value, quoted, comes back from the system's parser as exactly one argument between
// two others: nothing leaks into its neighbours.
TEST(CommandLine, EveryValueRoundTripsThroughTheSystemParser) {
  for (const QuoteCase& c : kCases) {
    const std::wstring line = ProgramCommandLine(
        L"C:\\Program Files\\Setup\\setup.exe",
        QuoteCommandLineArgument(L"first") + L" " + QuoteCommandLineArgument(c.value) + L" " +
            QuoteCommandLineArgument(L"last"));
    EXPECT_EQ(ParsedArguments(line), (std::vector<std::wstring>{L"first", c.value, L"last"})) << WideToUtf8(line);
  }
}

TEST(CommandLine, TheProgramIsQuotedAndArgumentsFollowItAsFormed) {
  EXPECT_EQ(ProgramCommandLine(L"C:\\A B\\x.exe", L"/regserver"), L"\"C:\\A B\\x.exe\" /regserver");
  EXPECT_EQ(ProgramCommandLine(L"C:\\A B\\x.exe", L""), L"\"C:\\A B\\x.exe\"");
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(ProgramCommandLine(L"C:\\A B\\x.exe", L"/regserver").c_str(), &count);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(argv[0], L"C:\\A B\\x.exe");
  LocalFree(argv);
}

// A command line's tail has no program: its first argument is read by the argument rules.
TEST(CommandLine, TheArgumentsOfATailAsTheSystemParserGivesThem) {
  const struct {
    const wchar_t* tail;
    std::vector<std::wstring> arguments;
  } cases[] = {
      {L"/s A=1", {L"/s", L"A=1"}},
      {L"\"C:\\Program Files\\x\" B=\"two words\"", {L"C:\\Program Files\\x", L"B=two words"}},
      {L"A=a\\\"b\" c", {L"A=a\"b c"}},
      {L"  spaced\t\ttabs  ", {L"spaced", L"tabs"}},
      {L"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineTailArguments(c.tail), c.arguments) << WideToUtf8(c.tail);
}

TEST(CommandLine, ArgumentsJoinedAreReadBackAsTheSame) {
  std::vector<std::wstring> arguments = {L"/s", L"A=1", L"", L"C:\\Dir\\"};
  for (const QuoteCase& c : kCases) arguments.push_back(c.value);
  const std::wstring tail = CommandLineTailOfArguments(arguments);
  EXPECT_EQ(CommandLineTailArguments(tail), arguments) << WideToUtf8(tail);
  EXPECT_EQ(CommandLineTailOfArguments({L"/s", L"A=1", L"C:\\Dir\\"}), L"/s A=1 C:\\Dir\\");
}

// Uninstall entries hold the quoted form (this engine's) or the bare one (other builds').
TEST(CommandLine, TheProgramOfAStoredCommandLineInEitherForm) {
  const struct {
    const wchar_t* command;
    const wchar_t* program;
  } cases[] = {
      {L"\"C:\\Program Files\\Cache\\setup.exe\" REMOVE=TRUE MODIFY=FALSE", L"C:\\Program Files\\Cache\\setup.exe"},
      {L"\"C:\\Program Files\\Cache\\setup.exe\"", L"C:\\Program Files\\Cache\\setup.exe"},
      {L"C:\\Program Files\\Cache\\setup.exe", L"C:\\Program Files\\Cache\\setup.exe"},
      {L"\"C:\\Cache\\setup.exe", L"C:\\Cache\\setup.exe"},  // no closing quote
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramOfCommandLine(c.command), c.program) << WideToUtf8(c.command);
  // What this engine writes comes back whole.
  const std::wstring program = L"C:\\A B\\setup.exe";
  EXPECT_EQ(ProgramOfCommandLine(ProgramCommandLine(program, L"REMOVE=TRUE MODIFY=FALSE")), program);
}

}  // namespace
}  // namespace zov
