#include "engine/startup/Startup.h"

#include <gtest/gtest.h>

using namespace zov;

TEST(Startup, CommandLineTail) {
  struct Case {
    const wchar_t* raw;
    const wchar_t* tail;
  } cases[] = {
      {L"\"C:\\x y\\setup.exe\"", L""},
      {L"\"C:\\x y\\setup.exe\" /s a=b", L"/s a=b"},
      {L"\"C:\\setup.exe\"x", L""},
      {L"C:\\setup.exe /s", L"/s"},
      {L"setup.exe", L""},
      {L"\"unterminated", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineTailOf(c.raw), c.tail) << c.raw;
}

TEST(Startup, SilentSwitches) {
  struct Case {
    std::vector<std::wstring> args;
    bool silent;
  } cases[] = {
      {{L"setup.exe", L"-S"}, true},
      {{L"setup.exe", L"/QN"}, true},
      {{L"setup.exe", L"/silent"}, false},
      {{L"setup.exe", L"s"}, false},
      {{L"/s"}, false},  // the program itself is no argument
  };
  for (const auto& c : cases) {
    ReadCommandLine(c.args);
    EXPECT_EQ(SilentRun.load(), c.silent) << c.args.back();
  }
}

TEST(Startup, ValueSwitchesTakeTheFirstArgumentHoldingThePattern) {
  ReadCommandLine({L"setup.exe", L"/L=C:\\Logs\\Setup.log", L"/l=D:\\other.log", L"A/g=b", L"-p=E:\\Media",
                   L"/m=C:\\Dl\\Setup.EXE"});
  EXPECT_EQ(LogFilePath, L"c:\\logs\\setup.log");
  EXPECT_EQ(GpoPathArgument, L"=b");
  EXPECT_EQ(MediaFolderArgument, L"e:\\media");
  EXPECT_EQ(SfxPathArgument, L"c:\\dl\\setup.exe");
}

TEST(Startup, NameValueArgumentsBecomeOverrides) {
  ReadCommandLine({L"setup.exe", L"name=Value", L"a=b=c", L"/x=1", L"-x=1", L"plain", L""});
  std::vector<std::wstring> expected{L"NAME", L"Value", L"A", L"b=c"};
  EXPECT_EQ(CommandLineOverrides.Items(), expected);
}
