/*
 * Checks how a program start gives up elevation, first as a pure decision and then with real
 * processes. A table of token facts is fed to DecideDeElevation, and separate tests cover the
 * environment block, the show modes and the integrity level reader. The ProgramRunTest fixture
 * then injects facts through SetTokenFactsSource, runs a probe program and judges the outcome by
 * its exit code and the record file it leaves. The injected source is shared state outside the
 * fixture, so it has to be cleared after each test.
 */
#include "install/workers/ProgramRun.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/files/tests/TestProgramFolder.h"
#include "platform/win/CommandLine.h"

namespace zov {
namespace {

// Windows' mandatory integrity levels as they appear in a token's label. They grow with privilege,
// so plain numeric comparison orders them.
constexpr DWORD kLow = 0x1000, kMedium = 0x2000, kHigh = 0x3000, kSystem = 0x4000;

struct TDeElevationCase {
  const char* What;
  TTokenFacts Facts;
  TDeElevation Expected;
};

// ShellLevelKnown follows shellFound, so a shell that is found but unreadable has to be made by
// changing the result, as UnknownShellLevel does. The elevation fields keep their defaults unless
// WithElevation sets them.
TTokenFacts VistaFacts(DWORD engine, bool shellFound, DWORD shell, bool debug) {
  TTokenFacts f;
  f.MajorVersion = 6;
  f.EngineLevelKnown = true;
  f.EngineLevel = engine;
  f.ShellFound = shellFound;
  f.ShellLevelKnown = shellFound;
  f.ShellLevel = shell;
  f.DebugPrivilege = debug;
  return f;
}

class DeElevationDecisionTest : public ::testing::TestWithParam<TDeElevationCase> {};

// An elevated engine never runs the program elevated in place of the user: it takes the shell's
// token or runs nothing.
TEST_P(DeElevationDecisionTest, Decides) {
  const TDeElevationCase& c = GetParam();
  std::wstring reason;
  EXPECT_EQ(DecideDeElevation(c.Facts, reason), c.Expected) << c.What;
  // A reason is required for every outcome, RunPlain included, not just for a refusal.
  EXPECT_FALSE(reason.empty());
}

TTokenFacts XpFacts() {
  TTokenFacts f;
  f.MajorVersion = 5;
  return f;
}

// Starts from facts that otherwise lead to UseShellToken, so the cleared flag alone accounts for
// the refusal.
TTokenFacts UnknownEngineLevel() {
  TTokenFacts f = VistaFacts(kHigh, true, kMedium, true);
  f.EngineLevelKnown = false;
  return f;
}

// Takes the facts by value and returns the changed copy. A known elevation flag outweighs the
// level: kHigh without a shell is refused, yet the same level with TokenElevated false runs plain.
TTokenFacts WithElevation(TTokenFacts f, bool elevated) {
  f.ElevationKnown = true;
  f.TokenElevated = elevated;
  return f;
}

TTokenFacts UnknownShellLevel() {
  TTokenFacts f = VistaFacts(kHigh, true, kMedium, true);
  f.ShellLevelKnown = false;
  return f;
}

// For an elevated engine, only a shell at exactly kMedium with the debug privilege present yields
// UseShellToken; kLow and kHigh shells are both refused.
INSTANTIATE_TEST_SUITE_P(
    Facts, DeElevationDecisionTest,
    ::testing::Values(
        TDeElevationCase{"Windows XP has no elevation", XpFacts(), TDeElevation::RunPlain},
        TDeElevationCase{"not elevated", VistaFacts(kMedium, true, kMedium, false), TDeElevation::RunPlain},
        TDeElevationCase{"low integrity", VistaFacts(kLow, false, 0, false), TDeElevation::RunPlain},
        TDeElevationCase{"elevated, shell at medium", VistaFacts(kHigh, true, kMedium, true),
                         TDeElevation::UseShellToken},
        TDeElevationCase{"elevated, no debug privilege", VistaFacts(kHigh, true, kMedium, false),
                         TDeElevation::Refuse},
        TDeElevationCase{"elevated, shell elevated too", VistaFacts(kHigh, true, kHigh, true), TDeElevation::Refuse},
        TDeElevationCase{"elevated, shell at low", VistaFacts(kHigh, true, kLow, true), TDeElevation::Refuse},
        TDeElevationCase{"elevated, no shell", VistaFacts(kHigh, false, 0, true), TDeElevation::Refuse},
        TDeElevationCase{"system, shell at medium", VistaFacts(kSystem, true, kMedium, true),
                         TDeElevation::UseShellToken},
        TDeElevationCase{"system, no shell", VistaFacts(kSystem, false, 0, true), TDeElevation::Refuse},
        TDeElevationCase{"own level unreadable", UnknownEngineLevel(), TDeElevation::Refuse},
        TDeElevationCase{"high level, token not elevated", WithElevation(VistaFacts(kHigh, false, 0, false), false),
                         TDeElevation::RunPlain},
        TDeElevationCase{"high level, token elevated", WithElevation(VistaFacts(kHigh, true, kMedium, true), true),
                         TDeElevation::UseShellToken},
        TDeElevationCase{"elevated token, shell elevated", WithElevation(VistaFacts(kHigh, true, kHigh, true), true),
                         TDeElevation::Refuse},
        TDeElevationCase{"shell level unreadable", UnknownShellLevel(), TDeElevation::Refuse}));

TEST(ProgramRunBlocksTest, EnvironmentBlockHoldsExactlyTheLines) {
  const std::vector<wchar_t> block = BuildEnvironmentBlock(L"A=1\r\nB=two words");
  // Each line ends in a null and one more null closes the block: 3 + 1 + 11 + 2 = 17 characters.
  // The length is given explicitly because the literal would otherwise end at its first null.
  EXPECT_EQ(std::wstring(block.begin(), block.end()), std::wstring(L"A=1\0B=two words\0\0", 17));
  EXPECT_TRUE(BuildEnvironmentBlock(L"").empty());
  // A lone LF is part of its line; only CR LF separates.
  const std::vector<wchar_t> lf = BuildEnvironmentBlock(L"A=1\nB=2");
  EXPECT_EQ(std::wstring(lf.begin(), lf.end()), std::wstring(L"A=1\nB=2\0\0", 9));
}

TEST(ProgramRunBlocksTest, ShowModes) {
  // The index is the mode. Mode 5 lies past the named ones and falls back to SW_SHOW, as does a
  // negative mode.
  const WORD expected[] = {SW_SHOW, SW_HIDE, SW_SHOWMAXIMIZED, SW_SHOWMINIMIZED, SW_SHOWMINNOACTIVE, SW_SHOW};
  for (int mode = 0; mode < 6; ++mode) EXPECT_EQ(ShowModeToShowState(mode), expected[mode]) << mode;
  EXPECT_EQ(ShowModeToShowState(-1), SW_SHOW);
}

TEST(ProgramRunBlocksTest, ReadsTheIntegrityLevelOfAProcess) {
  DWORD level = 0;
  ASSERT_TRUE(GetProcessIntegrityLevel(GetCurrentProcessId(), level));
  EXPECT_GE(level, kLow);
  EXPECT_LE(level, kSystem);
  // No process is expected to have this id, so the reader must report failure instead of a level.
  EXPECT_FALSE(GetProcessIntegrityLevel(0xFFFFFFF0, level));
}

class ProgramRunTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = std::make_unique<testfixtures::TTempFolder>(L"program_run"); }
  // Clears the injected facts so that they cannot steer a later test, then drops the temporary
  // folder.
  void TearDown() override {
    SetTokenFactsSource(nullptr);
    folder_.reset();
  }
  // The probe receives a record path, quoted because the folder may contain spaces, and the exit
  // code to return. Wait makes the run last until the probe ends, which lets the tests compare
  // that code and look for the record straight away.
  TProgramStart ProbeStart(const std::wstring& record, int exitCode) {
    TProgramStart start;
    start.Program = testfixtures::TestProgramFolder() + L"zovtest_probe.exe";
    start.CommandLine = ProgramCommandLine(start.Program, QuoteCommandLineArgument(record) + L" " + IntToStr(exitCode));
    start.ShowState = SW_HIDE;
    start.Wait = true;
    return start;
  }
  static void InjectFacts(DWORD engineLevel, DWORD shellLevel) {
    // Captures by value, since the source is called after InjectFacts has returned.
    SetTokenFactsSource([=](DWORD& shellProcessId) {
      shellProcessId = 0;
      return VistaFacts(engineLevel, true, shellLevel, true);
    });
  }
  std::unique_ptr<testfixtures::TTempFolder> folder_;
};

TEST_F(ProgramRunTest, NotElevatedRunsThePlainProcess) {
  InjectFacts(kMedium, kMedium);
  const std::wstring record = folder_->Path() + L"plain.txt";
  EXPECT_EQ(RunDeElevated(ProbeStart(record, 12)), 12);
  EXPECT_NE(GetFileAttributesW(record.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ProgramRunTest, ElevatedWithoutAShellTokenRunsNothing) {
  InjectFacts(kHigh, kHigh);
  const std::wstring record = folder_->Path() + L"refused.txt";
  // The result must be the refusal code and not 12, which would mean that the probe ran.
  EXPECT_EQ(RunDeElevated(ProbeStart(record, 12)), RunNoShellProcess);
  // The run waits for its process, so a started probe would have left its record by now.
  EXPECT_EQ(GetFileAttributesW(record.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ProgramRunTest, ShellTokenOfAProcessThatIsGoneGivesItsCode) {
  // The facts say "take the shell's token", but the process named is none.
  SetTokenFactsSource([](DWORD& shellProcessId) {
    // The decision succeeds here and the later step of opening the shell's process fails, yet the
    // caller sees the same code as for a refusal.
    shellProcessId = 0xFFFFFFF0;
    return VistaFacts(kHigh, true, kMedium, true);
  });
  EXPECT_EQ(RunDeElevated(ProbeStart(folder_->Path() + L"gone.txt", 1)), RunNoShellProcess);
}

TEST_F(ProgramRunTest, PasswordIsWipedAfterTheLogon) {
  std::wstring password = L"secret";
  // Taken before the call so that the buffer itself can be inspected afterwards, whatever length
  // the string then reports.
  const wchar_t* characters = password.data();
  const int32_t result = RunAsUser(L"", L"nobody-here", password, ProbeStart(folder_->Path() + L"logon.txt", 0));
  // Wine refuses every logon; Windows refuses an unknown user.
  EXPECT_EQ(result, RunCreationFailed);
  // The buffer must not have been replaced, or the six characters read next would not be the ones
  // that held the password.
  EXPECT_EQ(password.data(), characters);
  EXPECT_EQ(std::wstring(characters, 6), std::wstring(6, L'\0'));
}

}  // namespace
}  // namespace zov
