/*
 * Runs Set Environment in its two modes with the engine's outlets replaced by recorders. In
 * installer mode the statement queues properties for the package, which the fixture collects in
 * queued_; in native mode it calls the RunNativeEngine hook, whose result decides whether the
 * script goes on. Both outlets are shared by the whole process, so TearDown puts them back.
 */
#include "engine/statements/system/EnvironmentStatements.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/VariableStore.h"
#include "engine/statements/installation/BuildTimeStatements.h"
#include "engine/statements/tests/StatementRunFixture.h"

namespace zov {
namespace {

using ::testing::ElementsAre;

std::wstring EnvironmentVariableOrEmpty(const wchar_t* name) {
  wchar_t buffer[512] = {};
  // With too small a buffer the call returns the size needed, which is at least 512, and the
  // result is empty. A missing variable returns 0 and is empty too.
  const DWORD n = GetEnvironmentVariableW(name, buffer, 512);
  return n < 512 ? std::wstring(buffer, n) : std::wstring();
}

class EnvironmentStatementTest : public testing::StatementRunFixture {
 protected:
  void SetUp() override {
    StatementRunFixture::SetUp();
    saved_ = InterpreterServices().QueueInstallerProperty;
    // The lambda holds this fixture's address, so it must be replaced before the fixture is
    // destroyed.
    InterpreterServices().QueueInstallerProperty = [this](const std::wstring& name, const std::wstring& value) {
      queued_.push_back(name + L"=" + value);
    };
  }
  void TearDown() override {
    InterpreterServices().QueueInstallerProperty = saved_;
    NativeEngineHooks() = {};
    StatementRunFixture::TearDown();
  }
  std::vector<std::wstring> queued_;
  std::function<void(const std::wstring&, const std::wstring&)> saved_;
};

TEST_F(EnvironmentStatementTest, InstallerModeHandsTheValueToThePackage) {
  // Indexed by statement position: statement 0 has the id 0000E1E1, statement 1 the "0" that
  // stands for none.
  CommandHeaderIndex.Add(L"0000E1E1");
  CommandHeaderIndex.Add(L"0");
  SetVariable(L"TARGETDIR", L"C:\\\\Program Files\\App\\", L"");
  const std::wstring before = EnvironmentVariableOrEmpty(L"ZOV_SET_ENVIRONMENT_TEST");
  Run(L"Set Environment", {L"ZOV_SET_ENVIRONMENT_TEST", L"$TARGETDIR$bin", L"0", L"1", L"TRUE", L"FALSE"});
  // The id names both properties: A plus id switches the command on, P plus id and _1 carries the
  // value. The doubled backslash of TARGETDIR has become a single one.
  EXPECT_THAT(queued_, ElementsAre(L"A0000E1E1=TRUE", L"P0000E1E1_1=C:\\Program Files\\App\\bin"));
  EXPECT_THAT(SavedPropertyList.Items(),
              ElementsAre(L"A0000E1E1", L"TRUE", L"P0000E1E1_1", L"C:\\Program Files\\App\\bin"));
  // The package changes the environment, not the statement.
  EXPECT_EQ(EnvironmentVariableOrEmpty(L"ZOV_SET_ENVIRONMENT_TEST"), before);
  EXPECT_FALSE(ended_);
  // A statement the build gave no command id.
  EXPECT_THROW(Run(L"Set Environment", {L"N", L"v", L"0", L"1", L"TRUE", L"FALSE"}, 1), Exception);
}

TEST_F(EnvironmentStatementTest, NativeModeGoesToTheNativeEngine) {
  SetVariable(L"NATIVE_ENGINE", L"TRUE", L"");
  SetVariable(L"NATIVE_ROLLBACK", L"FALSE", L"");
  std::vector<std::wstring> handed;
  // Captured by reference, so setting it to false below changes what the second run gets.
  bool result = true;
  NativeEngineHooks().RunNativeEngine = [&](const std::wstring& mode, TScriptRun&, bool) {
    handed.push_back(mode);
    return result;
  };
  Run(L"Set Environment", {L"N", L"v", L"0", L"1", L"TRUE", L"FALSE"});
  EXPECT_FALSE(ended_);
  result = false;
  Run(L"Set Environment", {L"N", L"v", L"0", L"1", L"TRUE", L"FALSE"});
  EXPECT_TRUE(ended_);
  EXPECT_THAT(handed, ElementsAre(L"Set Environment", L"Set Environment"));
  EXPECT_TRUE(queued_.empty());
  // Native mode without a hook throws rather than skipping the statement.
  NativeEngineHooks() = {};
  EXPECT_THROW(Run(L"Set Environment", {L"N", L"v", L"0", L"1", L"TRUE", L"FALSE"}), Exception);
}

}  // namespace
}  // namespace zov
