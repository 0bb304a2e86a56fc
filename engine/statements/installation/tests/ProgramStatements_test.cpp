#include "engine/statements/installation/ProgramStatements.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/files/tests/TestProgramFolder.h"
#include "platform/threads/tests/ConditionWaitFixture.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

// A watchdog that ticks as soon as the program it guards runs (its marker is there): the
// program-run watchdogs end their worker at their first tick, so the cancelled wait ends at
// once, whatever the program does. It does not tick before: a worker ended while the system is
// still starting it, or its program, can leave a lock of the system's held that the test's own
// thread then waits for for ever (seen about once in 25 runs on one busy core); the real
// watchdog's first tick comes seconds after the start.
class TImmediateWatchdogs : public IWatchdogService {
 public:
  explicit TImmediateWatchdogs(std::wstring running) : running_(std::move(running)) {}
  void Arm(TWatchdogTimer timer, TThread& thread) override {
    armed.push_back(timer);
    testfixtures::WaitUntil([&] { return GetFileAttributesW(running_.c_str()) != INVALID_FILE_ATTRIBUTES; });
    WatchdogTick(timer, thread);
  }
  void Disarm(TWatchdogTimer) override {}
  std::vector<TWatchdogTimer> armed;

 private:
  std::wstring running_;
};

class ProgramStatementTest : public testing::StatementRunFixture {
 protected:
  void SetUp() override {
    StatementRunFixture::SetUp();
    folder_ = std::make_unique<testfixtures::TTempFolder>(L"program_statements");
    probe_ = testfixtures::TestProgramFolder() + L"zovtest_probe.exe";
    for (const wchar_t* name : {L"ZOVA_IsCancelled", L"ABORTEDONERROR", L"ABORTONERROR"})
      SetVariable(name, L"FALSE", L"");
  }
  void TearDown() override {
    SetWatchdogService(nullptr);
    SilentRun = true;
    // Lets a probe that still holds on end.
    WriteFileBytes(hold_, "");
    folder_.reset();
    StatementRunFixture::TearDown();
  }
  std::wstring Path(const wchar_t* name) const { return folder_->Path() + name; }

  std::unique_ptr<testfixtures::TTempFolder> folder_;
  std::wstring probe_;
  std::wstring hold_ = GetTempFolder() + L"zovprobe_release_" + UIntToStr(GetCurrentProcessId());
};

TEST_F(ProgramStatementTest, RunProgramStoresTheExitCodeInANewVariable) {
  Run(L"Run Program", {probe_, L"TRUE", L"\"" + Path(L"record.txt") + L"\" 23", L"TRUE", L"fresh_result"});
  EXPECT_EQ(GetVariable(L"FRESH_RESULT"), L"23");
  // An empty result parameter stores nothing and still runs the program.
  Run(L"Run Program", {probe_, L"TRUE", L"\"" + Path(L"second.txt") + L"\" 1", L"TRUE", L""});
  EXPECT_NE(GetFileAttributesW(Path(L"second.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

struct TCancelCase {
  const wchar_t* Statement;
  TWatchdogTimer Watchdog;
};

class ProgramCancelTest : public ProgramStatementTest, public ::testing::WithParamInterface<TCancelCase> {};

// A cancelled run ends the wait at the watchdog's first tick, even while the program still
// runs, stores -314 and marks the run aborted.
TEST_P(ProgramCancelTest, CancelledRunStoresMinus314) {
  const TCancelCase& c = GetParam();
  TImmediateWatchdogs watchdogs(Path(L"held.txt"));
  SetWatchdogService(&watchdogs);
  SilentRun = false;
  SetVariable(L"ZOVA_IsCancelled", L"TRUE", L"");
  // No "Setup cancelled" box in a test: the run counts as aborted already.
  SetVariable(L"ABORTEDONERROR", L"TRUE", L"");
  const std::wstring args = L"\"" + Path(L"held.txt") + L"\" 0 \"" + hold_ + L"\"";
  if (std::wstring(c.Statement) == L"Run Program")
    Run(c.Statement, {probe_, L"TRUE", args, L"TRUE", L"RESULT"});
  else
    Run(c.Statement, {probe_, L"", args, L"1", L"", L"", L"", L"RESULT", L"TRUE", L""});
  EXPECT_EQ(GetVariable(L"RESULT"), L"-314");
  EXPECT_EQ(watchdogs.armed, std::vector<TWatchdogTimer>{c.Watchdog});
  EXPECT_FALSE(StatementWaiting);
}

INSTANTIATE_TEST_SUITE_P(Statements, ProgramCancelTest,
                         ::testing::Values(TCancelCase{L"Run Program", TWatchdogTimer::traTimer},
                                           TCancelCase{L"Run Program As", TWatchdogTimer::traxTimer}));

TEST_F(ProgramStatementTest, RunProgramAsShowModeMustBeAnInteger) {
  EXPECT_THROW(Run(L"Run Program As", {probe_, L"", L"", L"hidden", L"", L"", L"", L"RESULT", L"TRUE", L""}),
               Exception);
}

TEST_F(ProgramStatementTest, HeldFileMustHoldExactlyItsContentAndStaysUnchangeable) {
  const std::wstring file = Path(L"held.bin");
  ASSERT_TRUE(WriteFileBytes(file, "engine and script"));
  EXPECT_FALSE(HoldFileWithContent(file, "engine and scripT"));
  EXPECT_FALSE(HoldFileWithContent(file, "engine and script!"));
  EXPECT_FALSE(HoldFileWithContent(Path(L"missing.bin"), ""));
  {
    const UniqueHandle held = HoldFileWithContent(file, "engine and script");
    ASSERT_TRUE(held);
    // While held nobody may write, rename or delete it; reading stays possible.
    EXPECT_FALSE(UniqueHandle(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr)));
    EXPECT_FALSE(MoveFileW(file.c_str(), Path(L"moved.bin").c_str()));
    EXPECT_FALSE(DeleteFileW(file.c_str()));
    std::string read;
    EXPECT_TRUE(ReadFileBytes(file, read));
  }
  EXPECT_TRUE(DeleteFileW(file.c_str()));
}

}  // namespace
}  // namespace zov
