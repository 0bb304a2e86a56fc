#include "install/native/FilesInUse.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/CompiledScript.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/ElevationFixture.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/system/Registry.h"
#include "install/native/tests/PendingRenamesFixture.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/security/tests/AccessListFixture.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

constexpr wchar_t kRevision[] = L"{9E1C6A57-0B44-4F5E-9D0A-ZOVTEST-NB}";


using testfixtures::DropPendingRenamesBelow;
using testfixtures::PendingRenames;

class FilesInUseTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    ScriptValues.RevisionCode = kRevision;
    SetVariable(L"OVERRIDECACHE", folder_.Path() + L"cache\\", L"");
    SetVariable(L"ALLUSERS", L"TRUE", L"");
    SetVariable(L"NATIVE_OVERRIDE_PERMISSIONS", L"FALSE", L"");
  }
  void TearDown() override {
    DropPendingRenamesBelow(folder_.Path().substr(3));
    ScriptValues.RevisionCode.clear();
    EngineStateFixture::TearDown();
  }

  testfixtures::TTempFolder folder_{L"zovtest-nB"};
};

// Held as a running program holds its image: read, and renames allowed.
UniqueHandle HoldAsAnImage(const std::wstring& file) {
  return UniqueHandle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
}

// Makes File with "old", holds it as an image and deletes it: it must go aside. The holder is
// given back, so that the file stays held to the end of the test.
UniqueHandle DeleteHeldFile(const std::wstring& file) {
  testfixtures::MakeFile(file, "old");
  UniqueHandle holder = HoldAsAnImage(file);
  EXPECT_TRUE(holder);
  bool moved = false;
  std::unique_ptr<TSecurityStuff> saved;
  EXPECT_FALSE(DeleteLockedFile(file, true, moved, saved));
  EXPECT_TRUE(moved);
  EXPECT_FALSE(PathExists(file));
  return holder;
}

TEST_F(FilesInUseTest, AFileNobodyHoldsIsDeleted) {
  const std::wstring file = folder_.Path() + L"free.dll";
  testfixtures::MakeFile(file, "old");
  bool moved = true;
  std::unique_ptr<TSecurityStuff> saved;
  EXPECT_FALSE(DeleteLockedFile(file, true, moved, saved));
  EXPECT_FALSE(moved);
  EXPECT_FALSE(PathExists(file));
  EXPECT_FALSE(saved);
}

TEST_F(FilesInUseTest, AMissingFileIsNotInPlace) {
  bool moved = true;
  std::unique_ptr<TSecurityStuff> saved;
  EXPECT_FALSE(DeleteLockedFile(folder_.Path() + L"missing.dll", true, moved, saved));
  EXPECT_FALSE(moved);
}

// Whether the restart's pending renames name Path (they hold it in its NT form).
bool NamedAtRestart(const std::wstring& path) { return PendingRenames().find(path.substr(3)) != std::wstring::npos; }

TEST(RestartPathTest, APathIsNamedAtRestartOnlyWhereNobodyButTheAdministratorsCanRedirectIt) {
  struct TCase {
    bool elevated, inPendingFolder, folderOnlyForAdministrators;
    bool named;
  };
  const TCase cases[] = {
      // A run that is not elevated schedules nothing the user could not do himself.
      {false, false, false, true},
      {false, true, false, true},
      {false, false, true, true},
      // Elevated: the protected pending folder, or a folder only the administrators change.
      {true, true, false, true},
      {true, false, true, true},
      {true, true, true, true},
      // A target folder a user may change: the restart would follow the link he puts there.
      {true, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.elevated << c.inPendingFolder << c.folderOnlyForAdministrators);
    EXPECT_EQ(MayNameAtRestart({c.elevated, c.inPendingFolder, c.folderOnlyForAdministrators}), c.named);
  }
}

TEST_F(FilesInUseTest, AHeldFileIsMovedAsideToTheFirstFreeNumberAndDeletedAtRestart) {
  testfixtures::TInjectedElevation plain(false);
  const std::wstring file = folder_.Path() + L"held.dll";
  testfixtures::MakeFile(file + L".0", "an earlier leftover");
  const UniqueHandle holder = DeleteHeldFile(file);
  EXPECT_EQ(testfixtures::FileBytes(file + L".1"), "old");
  EXPECT_EQ(testfixtures::FileBytes(file + L".0"), "an earlier leftover");
  EXPECT_TRUE(NamedAtRestart(file + L".1"));
}

// The test's folder is one its user may change (under Wine every folder is): an elevated run
// moves the file into the protected pending folder, so that the restart deletes it there.
TEST_F(FilesInUseTest, AnElevatedRunMovesAHeldFileIntoThePendingFolderAndDeletesItThereAtRestart) {
  testfixtures::TInjectedElevation elevated(true);
  const std::wstring pending = PendingMoveFolder();
  ASSERT_FALSE(pending.empty());
  testfixtures::TSetupLogFile log(folder_.Path() + L"setup.log");
  const std::wstring file = folder_.Path() + L"held.dll";
  testfixtures::MakeFile(pending + L"held.dll.0", "an earlier leftover");
  UniqueHandle holder = DeleteHeldFile(file);
  EXPECT_FALSE(PathExists(file + L".0")) << "nothing left beside the file";
  EXPECT_EQ(testfixtures::FileBytes(pending + L"held.dll.1"), "old");
  EXPECT_TRUE(NamedAtRestart(pending + L"held.dll.1"));
  EXPECT_FALSE(NamedAtRestart(file)) << WideToUtf8(PendingRenames());
  EXPECT_EQ(log.Text().find(L"is not named for the restart"), std::wstring::npos);
  holder.reset();
  DropPendingRenamesBelow(pending.substr(3));
}

// A rename cannot leave its volume: a file on another volume than the pending folder goes beside
// itself, as ever, and stays there, since no restart may delete it through its folder.
TEST_F(FilesInUseTest, AnElevatedRunLeavesAFileItCouldMoveOnlyBesideItselfForRemovalByHand) {
  testfixtures::TInjectedElevation elevated(true);
  const std::wstring pending = PendingMoveFolder();
  ASSERT_FALSE(pending.empty());
  // The host's memory file system is another volume than the prefix's own drive.
  const std::wstring other = L"Z:\\dev\\shm\\zovtest-nB-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  if (!ForceDirectoriesEx(other)) GTEST_SKIP() << "no second volume";
  struct TRemove {
    std::wstring folder;
    ~TRemove() { RemoveFolderTree(folder); }
  } remove{other};
  {
    const std::wstring probe = other + L"probe";
    testfixtures::MakeFile(probe, "x");
    const bool moved = MoveFileExW(probe.c_str(), (pending + L"probe").c_str(), 0);
    const DWORD error = GetLastError();
    DeleteFileW((pending + L"probe").c_str());
    if (moved || error != ERROR_NOT_SAME_DEVICE) GTEST_SKIP() << "the second folder lies on the same volume";
  }
  testfixtures::TSetupLogFile log(folder_.Path() + L"setup.log");
  const std::wstring file = other + L"held.dll";
  const UniqueHandle holder = DeleteHeldFile(file);
  EXPECT_EQ(testfixtures::FileBytes(file + L".0"), "old");
  EXPECT_FALSE(NamedAtRestart(file + L".0"));
  EXPECT_NE(log.Text().find(file + L".0 is not named for the restart"), std::wstring::npos) << WideToUtf8(log.Text());
}

TEST_F(FilesInUseTest, AHeldFileStaysInPlaceWhenItMayNotOrCannotBeMoved) {
  const std::wstring file = folder_.Path() + L"held.dll";
  testfixtures::MakeFile(file, "old");
  {
    UniqueHandle holder(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    bool moved = true;
    std::unique_ptr<TSecurityStuff> saved;
    EXPECT_TRUE(DeleteLockedFile(file, false, moved, saved));
    EXPECT_FALSE(moved);
    EXPECT_EQ(testfixtures::FileBytes(file), "old");
  }
  // Held without any sharing: neither deleted nor renamed.
  UniqueHandle holder(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  bool moved = true;
  std::unique_ptr<TSecurityStuff> saved;
  const bool inPlace = DeleteLockedFile(file, true, moved, saved);
  EXPECT_EQ(inPlace, !moved);
  if (inPlace) {
    EXPECT_TRUE(PathExists(file));
  }
}

TEST_F(FilesInUseTest, PendingFilesAreNumberedNewFilesInTheRevisionsCacheFolder) {
  const std::wstring pending = folder_.Path() + L"cache\\" + kRevision + L"\\";
  EXPECT_EQ(PendingMoveFolder(), pending);
  testfixtures::MakeFile(pending + L"move.1", "taken");
  std::wstring first, second, third;
  ASSERT_TRUE(CreatePendingMoveFile(first));
  ASSERT_TRUE(CreatePendingMoveFile(second));
  ASSERT_TRUE(CreatePendingMoveFile(third));
  EXPECT_EQ(first, pending + L"move.0");
  EXPECT_EQ(second, pending + L"move.2");
  EXPECT_EQ(third, pending + L"move.3");
  EXPECT_EQ(testfixtures::FileBytes(first), "");
  EXPECT_EQ(testfixtures::FileBytes(pending + L"move.1"), "taken");
}

TEST_F(FilesInUseTest, AnElevatedRunRefusesAnExistingPendingFolderOthersMayChange) {
  const std::wstring pending = folder_.Path() + L"cache\\" + kRevision;
  testfixtures::TInjectedElevation elevated(true);
  ASSERT_TRUE(ForceDirectoriesEx(pending));
  ASSERT_TRUE(testfixtures::OpenToEveryone(pending));
  // The cache moves to a fresh protected folder of its own.
  const std::wstring folder = PendingMoveFolder();
  EXPECT_NE(folder, pending + L"\\");
  std::wstring path;
  EXPECT_TRUE(CreatePendingMoveFile(path));
  EXPECT_TRUE(StartsText(folder, path)) << WideToUtf8(path);
  EXPECT_TRUE(testfixtures::OnlyAdministratorsAndOwnerChange(folder));
  if (!folder.empty()) RemoveFolderTree(ExtractFilePath(StripTrailingBackslash(folder)));
}

TEST_F(FilesInUseTest, AnElevatedRunCreatesThePendingFolderProtected) {
  testfixtures::TInjectedElevation elevated(true);
  SetVariable(L"ALLUSERS", L"FALSE", L"");
  const std::wstring folder = PendingMoveFolder();
  ASSERT_EQ(folder, folder_.Path() + L"cache\\" + kRevision + L"\\");
  EXPECT_TRUE(testfixtures::OnlyAdministratorsAndOwnerChange(folder));
}

TEST_F(FilesInUseTest, PendingMovesAreScheduledForTheRestart) {
  testfixtures::TInjectedElevation plain(false);
  const std::wstring source = folder_.Path() + L"move.0";
  const std::wstring target = folder_.Path() + L"target.dll";
  testfixtures::MakeFile(source, "new");
  ASSERT_TRUE(MoveFileOnReboot(source, target));
  const std::wstring renames = PendingRenames();
  const size_t at = renames.find(source.substr(3));
  ASSERT_NE(at, std::wstring::npos);
  // The target follows its source.
  const size_t next = renames.find(L'\0', at);
  ASSERT_NE(next, std::wstring::npos);
  EXPECT_EQ(renames.find(target.substr(3), next), renames.find(L'\0', next + 1) - (target.size() - 3));

  const std::wstring doomed = folder_.Path() + L"doomed.dll";
  testfixtures::MakeFile(doomed, "x");
  ASSERT_TRUE(MoveFileOnReboot(doomed, L""));
  EXPECT_NE(PendingRenames().find(doomed.substr(3)), std::wstring::npos);
  EXPECT_TRUE(PathExists(doomed));
  EXPECT_FALSE(MoveFileOnReboot(L"", target));
}

// An elevated run names at restart only the pending folder's files, and a target in a folder its
// user may change not at all: the restart would follow a link put in that folder's place.
TEST_F(FilesInUseTest, AnElevatedRunNamesNoPathAtRestartThatItsUserCouldRedirect) {
  testfixtures::TInjectedElevation elevated(true);
  testfixtures::TSetupLogFile log(folder_.Path() + L"setup.log");
  std::wstring source;
  ASSERT_TRUE(CreatePendingMoveFile(source));
  const std::wstring target = folder_.Path() + L"target.dll";
  testfixtures::MakeFile(target, "old");

  SetLastError(0);
  EXPECT_FALSE(MoveFileOnReboot(source, target));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileOnReboot(target, L""));
  EXPECT_FALSE(NamedAtRestart(source));
  EXPECT_FALSE(NamedAtRestart(target));
  EXPECT_NE(log.Text().find(target + L" is not named for the restart"), std::wstring::npos);

  // What lies in the pending folder is deleted there.
  EXPECT_TRUE(MoveFileOnReboot(source, L""));
  EXPECT_TRUE(NamedAtRestart(source));
  DropPendingRenamesBelow(ExtractFilePath(source).substr(3));
}

}  // namespace
}  // namespace zov
