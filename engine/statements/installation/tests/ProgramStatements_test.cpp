#include "engine/statements/installation/ProgramStatements.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Whether the suspended Worker waits in one of the system's waits for objects or messages: the
// call it stands in returns into one of them. A worker that waits for its program does; one
// inside the process creation or the closing of a handle does not.
bool StandsInAWait(HANDLE worker) {
  static const std::vector<const BYTE*> waits = [] {
    std::vector<const BYTE*> found;
    for (const auto& [library, name] :
         {std::pair{L"kernelbase.dll", "WaitForMultipleObjectsEx"}, std::pair{L"user32.dll", "MsgWaitForMultipleObjectsEx"},
          std::pair{L"user32.dll", "MsgWaitForMultipleObjects"}, std::pair{L"win32u.dll", "NtUserMsgWaitForMultipleObjectsEx"}})
      if (const HMODULE module = GetModuleHandleW(library))
        if (const FARPROC proc = GetProcAddress(module, name)) found.push_back(reinterpret_cast<const BYTE*>(proc));
    return found;
  }();
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  if (!GetThreadContext(worker, &context)) return false;
#if defined(_WIN64)
  const auto* back = *reinterpret_cast<const BYTE* const*>(context.Rsp);
  DWORD64 base = 0;
  const PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(back), &base, nullptr);
  if (!function) return false;
  const auto* begin = reinterpret_cast<const BYTE*>(base + function->BeginAddress);
#else
  const auto* back = *reinterpret_cast<const BYTE* const*>(context.Esp);
  const BYTE* begin = nullptr;
  // No function tables here: the call returns into the first part of the wait function.
  for (const BYTE* wait : waits)
    if (back >= wait && back < wait + 512) begin = wait;
#endif
  return std::find(waits.begin(), waits.end(), begin) != waits.end();
}

// A watchdog that ticks as soon as its worker waits for the program it started: the
// program-run watchdogs end their worker at their first tick, so the cancelled wait ends at
// once, whatever the program does. It never ends the worker anywhere else: a worker ended while
// the system starts its program, or closes the handles of one that has ended, dies holding a
// lock of the system's that the test's own thread then waits for for ever. The worker is
// suspended and looked at until it stands in its wait, and ended there, still suspended.
class TImmediateWatchdogs : public IWatchdogService {
 public:
  explicit TImmediateWatchdogs(std::wstring running) : running_(std::move(running)) {}
  void Arm(TWatchdogTimer timer, TThread& thread) override {
    armed.push_back(timer);
    EXPECT_TRUE(testfixtures::WaitUntil([&] { return GetFileAttributesW(running_.c_str()) != INVALID_FILE_ATTRIBUTES; }));
    const HANDLE worker = thread.Handle();
    EXPECT_TRUE(testfixtures::WaitUntil([&] {
      if (SuspendThread(worker) == static_cast<DWORD>(-1)) return false;
      if (StandsInAWait(worker)) return true;
      ResumeThread(worker);
      return false;
    }));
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
    // A release left by an earlier test would let this test's probe end at once.
    DeleteFileW(hold_.c_str());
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
