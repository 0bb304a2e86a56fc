/*
 * Checks what happens when a run starts: the command line is split and read into global settings,
 * the support folder is made, held and removed, and the dialog engine is started. The command line
 * tests pass argument lists to ReadCommandLine and look at the globals it sets. The folder tests
 * inject plain or elevated rights, since these decide where the folder goes, how it is protected
 * and how it is removed. The fixtures release the folder or stop the dialog engine before the base
 * fixture tears down.
 */
#include "engine/startup/Startup.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/pool/DialogPool.h"
#include "engine/core/SupportFolder.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/ElevationFixture.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/startup/StartupServices.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/security/FolderSecurity.h"
#include "platform/security/tests/AccessListFixture.h"

using namespace zov;

// A quoted program path ends at its closing quote and an unquoted one at the first space. Text
// glued to the closing quote, or a quote that is never closed, gives an empty tail.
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

// A switch may begin with a dash or a slash and be in either case, but it must match as a whole:
// /silent is not taken for /s.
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
    // False cases follow true ones, so each call must also clear what the call before it set.
    ReadCommandLine(c.args);
    EXPECT_EQ(SilentRun.load(), c.silent) << c.args.back();
  }
}

// Values come back in lower case, and the first of the two log switches wins. The pattern may
// stand inside an argument: A/g=b holds /g, and the value is all that follows it, "=b".
TEST(Startup, ValueSwitchesTakeTheFirstArgumentHoldingThePattern) {
  ReadCommandLine({L"setup.exe", L"/L=C:\\Logs\\Setup.log", L"/l=D:\\other.log", L"A/g=b", L"-p=E:\\Media",
                   L"/m=C:\\Dl\\Setup.EXE"});
  EXPECT_EQ(LogFilePath, L"c:\\logs\\setup.log");
  EXPECT_EQ(GpoPathArgument, L"=b");
  EXPECT_EQ(MediaFolderArgument, L"e:\\media");
  EXPECT_EQ(SfxPathArgument, L"c:\\dl\\setup.exe");
}

// Items alternate between name and value, the name in upper case and the value as written. The
// split is at the first equals sign, so a=b=c gives A and b=c. Switches, arguments without an
// equals sign and empty ones add nothing.
TEST(Startup, NameValueArgumentsBecomeOverrides) {
  ReadCommandLine({L"setup.exe", L"name=Value", L"a=b=c", L"/x=1", L"-x=1", L"plain", L""});
  std::vector<std::wstring> expected{L"NAME", L"Value", L"A", L"b=c"};
  EXPECT_EQ(CommandLineOverrides.Items(), expected);
}

namespace {

class StartupSupportFolder : public testfixtures::EngineStateFixture {
 protected:
  void TearDown() override {
    // The folder cannot be removed while the run holds it, so the release comes before the
    // removal.
    ReleaseSupportFolder();
    for (const std::wstring& folder : made_) RemoveFolderTree(folder);
    EngineStateFixture::TearDown();
  }
  // Notes each folder at once, so that TearDown removes it even when an assertion ends the test
  // early.
  std::wstring Create() {
    made_.push_back(CreateSupportFolder());
    return made_.back();
  }
  std::vector<std::wstring> made_;
};

// Ends in a backslash, so that a test can append the beginning of a folder name directly.
std::wstring WindowsTemp() {
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  return AppendTrailingBackslash(windows) + L"Temp\\";
}

TEST_F(StartupSupportFolder, AnElevatedRunPutsItWhereTheUserCannotChangeIt) {
  TempFolder = GetTempFolder();
  EXPECT_EQ(SupportFolderParent(false), TempFolder);
  EXPECT_EQ(SupportFolderParent(true), WindowsTemp());
  {
    // The block ends the plain rights before the elevated ones are injected below.
    const testfixtures::TInjectedElevation plain(false);
    const std::wstring folder = Create();
    EXPECT_TRUE(StartsText(TempFolder + L"zov", folder)) << WideToUtf8(folder);
    ReleaseSupportFolder();
  }
  const testfixtures::TInjectedElevation elevated(true);
  const std::wstring folder = Create();
  EXPECT_TRUE(StartsText(WindowsTemp() + L"zov", folder)) << WideToUtf8(folder);
  // This side shares everything, so it is the sharing mode of the handle already held that stands
  // in the way of DELETE access.
  const UniqueHandle opened =
      OpenFolderNoLink(StripTrailingBackslash(folder), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  EXPECT_FALSE(opened) << "held without sharing for deletion";
  EXPECT_NE(Create(), folder) << "a second one never takes over the first";
}

TEST_F(StartupSupportFolder, TheRunHoldsItSoThatItCannotBeRenamedAway) {
  TempFolder = GetTempFolder();
  const testfixtures::TInjectedElevation plain(false);
  const std::wstring folder = StripTrailingBackslash(Create());
  EXPECT_TRUE(IsSupportFolderHeld());
  EXPECT_FALSE(MoveFileW(folder.c_str(), (folder + L"x").c_str()));
  // The code shows that the open handle blocked the rename and not a lack of rights.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  ReleaseSupportFolder();
  ASSERT_TRUE(MoveFileW(folder.c_str(), (folder + L"x").c_str()));
  // Noted under its new name too, or TearDown would leave it behind.
  made_.push_back(folder + L"x");
}

TEST_F(StartupSupportFolder, AnElevatedRunGivesItTheProtectedAccessList) {
  const testfixtures::TInjectedElevation elevated(true);
  const std::wstring folder = StripTrailingBackslash(Create());
  // The access list belongs to the folder and not to the handle, so it can be checked after the
  // release.
  ReleaseSupportFolder();
  EXPECT_TRUE(testfixtures::OnlyAdministratorsAndOwnerChange(folder));
}

TEST_F(StartupSupportFolder, OnlyTheProtectedFolderOfAnElevatedRunIsRemovedThroughItsHandle) {
  TempFolder = GetTempFolder();
  for (const bool elevated : {false, true}) {
    const testfixtures::TInjectedElevation injected(elevated);
    const std::wstring folder = Create();
    // A file inside makes the removal deal with a folder that is not empty. The folder is still
    // held when RemoveSupportFolder is called.
    testfixtures::MakeFile(folder + L"readme.txt", "r");
    EXPECT_EQ(RemoveSupportFolder(folder),
              elevated ? TSupportFolderRemoval::ThroughHandle : TSupportFolderRemoval::Checked);
    EXPECT_FALSE(DirectoryExistsAttr(folder)) << WideToUtf8(folder);
  }
}

class StartupDialogs : public testfixtures::EngineStateFixture {
 protected:
  void TearDown() override {
    // Runs after a failed assertion as well, so that the next test does not find the engine
    // started.
    DoneDialogEngine();
    EngineStateFixture::TearDown();
  }
};

TEST_F(StartupDialogs, StartUpStartsTheDialogEngineAndRegistersItsDialogs) {
  const std::wstring folder = GetTempFolder();
  StartupServices().InitDialogEngine(folder);
  EXPECT_TRUE(DialogEngineStarted());
  EXPECT_EQ(DialogsFolder(), folder);
  EXPECT_EQ(GetVariable(L"ZOVA_IsCancelled"), L"FALSE");
  // A definition that is not there leaves its entry, to be made when it is needed.
  StartupServices().RegisterPoolDialog(L"4", folder + L"NoSuchDialog.dfm");
  // Registered and loaded are separate states: the entry is counted although no dialog can be
  // found for it yet.
  EXPECT_EQ(PoolDialogCount(), 1);
  EXPECT_EQ(FindLoadedPoolDialog(L"4"), nullptr);
}

}  // namespace
