/*
 * Tests the WMI connection, the remote process start and the reachability thread. Most cases
 * install TFakeLocator, which records the connection arguments and returns a chosen result; the
 * others use the system's own locator. The fake's records are static, so SetUp resets the count
 * and the answer while TearDown removes the factory. Tests with threads change these statics only
 * while no thread is running.
 */
#include "install/workers/RemoteMachine.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "install/workers/tests/WmiLocatorFixture.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/threads/tests/ConditionWaitFixture.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testfixtures::TFakeLocator;

class RemoteMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TFakeLocator::Connections = 0;
    TFakeLocator::Answer = S_OK;
  }
  void TearDown() override { SetWmiLocatorFactory(nullptr); }
  // Keeps COM initialised on the test's thread, which creating the system's locator needs.
  ComInit com_;
};

TEST_F(RemoteMachineTest, EmptyMachineMeansThisMachineWithTheTimeLimitedConnection) {
  SetWmiLocatorFactory(&TFakeLocator::Create);
  // The fake never supplies a services object, so a refusal ends each attempt at the connection,
  // after the arguments have been recorded.
  TFakeLocator::Answer = E_ACCESSDENIED;
  EXPECT_FALSE(IsWmiReachable(L""));
  EXPECT_EQ(TFakeLocator::Server, L".");
  EXPECT_EQ(TFakeLocator::Namespace, L"root\\CIMV2");
  // This is wbemConnectFlagUseMaxWait, which bounds how long a connection attempt may take.
  EXPECT_EQ(TFakeLocator::Flags, 128);
  EXPECT_FALSE(IsWmiReachable(L"server7"));
  EXPECT_EQ(TFakeLocator::Server, L"server7");
  EXPECT_EQ(TFakeLocator::Connections, 2);
}

TEST_F(RemoteMachineTest, ThisMachineAnswersUnderTheSystemLocator) {
  EXPECT_TRUE(IsWmiReachable(L""));
  EXPECT_TRUE(IsWmiReachable(L"."));
}

TEST_F(RemoteMachineTest, PasswordReachesTheConnectionAndIsWipedAfterwards) {
  SetWmiLocatorFactory(&TFakeLocator::Create);
  TFakeLocator::Answer = E_ACCESSDENIED;
  std::wstring password = L"Secret#1";
  std::wstring error;
  WmiCreateProcess(L"\"C:\\x.exe\" /a", L"server7", L"admin", password, error);
  EXPECT_EQ(TFakeLocator::User, L"admin");
  // The fake keeps its own copy, so it still shows what was sent after the caller's string has
  // been wiped.
  EXPECT_EQ(TFakeLocator::Password, L"Secret#1");
  EXPECT_EQ(TFakeLocator::Flags, 128);
  EXPECT_TRUE(password.empty());
  // E_ACCESSDENIED in hexadecimal: the error text must carry the code but no part of the password.
  EXPECT_THAT(WideToUtf8(error), HasSubstr("80070005"));
  EXPECT_THAT(WideToUtf8(error), Not(HasSubstr("Secret")));
}

// Wine's scripting objects lack parts of the method calls; there the error names the step
// and the statement gets that text (real Windows starts the program).
TEST_F(RemoteMachineTest, StartsACommandLineOnThisMachineOrNamesTheFailingStep) {
  testfixtures::TTempFolder folder(L"remote_run");
  const std::wstring mark = folder.Path() + L"started.txt";
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  std::wstring password;
  // Starts non-empty so that an empty text afterwards proves the call cleared it.
  std::wstring error = L"unset";
  WmiCreateProcess(L"\"" + std::wstring(system) + L"\\cmd.exe\" /c echo started> \"" + mark + L"\"", L"", L"",
                   password, error);
  if (!error.empty()) {
    EXPECT_THAT(WideToUtf8(error), HasSubstr(": "));
    // A failed HRESULT has its top bit set, so its hexadecimal form begins with 8 or higher; the
    // codes expected here begin with 8.
    EXPECT_THAT(WideToUtf8(error), HasSubstr("(0x8"));
    GTEST_SKIP() << "this system's management scripting starts no process: " << WideToUtf8(error);
  }
  // The program is started and left to run: the file it writes is the sign that it did.
  testfixtures::WaitUntil([&] { return GetFileAttributesW(mark.c_str()) != INVALID_FILE_ATTRIBUTES; });
  EXPECT_NE(GetFileAttributesW(mark.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(RemoteMachineTest, ReachabilityThreadReportsThroughItsResult) {
  auto reachable = std::make_unique<TRDPThread>();
  reachable->Machine = L"";
  reachable->Start();
  reachable->WaitFor();
  EXPECT_TRUE(reachable->Finished());
  EXPECT_TRUE(reachable->Result);
  // Installed only after the first thread has ended, so that thread used the system's locator.
  SetWmiLocatorFactory(&TFakeLocator::Create);
  TFakeLocator::Answer = E_FAIL;
  auto unreachable = std::make_unique<TRDPThread>();
  unreachable->Machine = L"server7";
  unreachable->Start();
  unreachable->WaitFor();
  EXPECT_FALSE(unreachable->Result);
  // Given up by its statement: freed by a later release once it has ended.
  ReleaseRdpThreadWhenDone(std::move(unreachable));
  // Giving up no thread must be accepted as well.
  ReleaseRdpThreadWhenDone(nullptr);
}

}  // namespace
}  // namespace zov
