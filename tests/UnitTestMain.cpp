// The entry of the unit-test programs. One program holds the tests of one area; each of the
// area's modules is still run, and reported, on its own: "--module=<path of its test file>"
// runs only the tests defined in that file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

namespace {

constexpr char kModuleSwitch[] = "--module=";

std::string Normalised(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The filter that selects every test defined in the file; empty when there is none.
std::string ModuleFilter(const std::string& module) {
  std::string wanted(1, '/');
  wanted += Normalised(module);
  std::string filter;
  const testing::UnitTest& all = *testing::UnitTest::GetInstance();
  for (int i = 0; i < all.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *all.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& test = *suite.GetTestInfo(j);
      if (!EndsWith(Normalised(test.file()), wanted)) continue;
      if (!filter.empty()) filter += ':';
      filter += std::string(suite.name()) + "." + test.name();
    }
  }
  return filter;
}

// A test that faults ends the program with a failure: left to Wine, the fault starts its
// debugger, which ends the program with exit code 0, as if every test had passed.
LONG WINAPI EndOnFault(EXCEPTION_POINTERS* fault) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::fprintf(stderr, "unit test program: exception %08lx at %p in %s.%s\n",
               static_cast<unsigned long>(fault->ExceptionRecord->ExceptionCode), fault->ExceptionRecord->ExceptionAddress,
               test ? test->test_suite_name() : "(no test)", test ? test->name() : "");
  std::fflush(stderr);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(&EndOnFault);
  // scripts/unit-test.sh tells a run that got here from a start that Wine lost.
  std::printf("ZOVTEST STARTED\n");
  std::fflush(stdout);
  testing::InitGoogleMock(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kModuleSwitch, sizeof kModuleSwitch - 1) != 0) continue;
    const std::string module = argv[i] + sizeof kModuleSwitch - 1;
    const std::string filter = ModuleFilter(module);
    // A module that names no test is a fault of the build, never an empty pass.
    if (filter.empty()) {
      std::fprintf(stderr, "no tests are defined in %s\n", module.c_str());
      return 1;
    }
    GTEST_FLAG_SET(filter, filter);
  }
  return RUN_ALL_TESTS();
}
