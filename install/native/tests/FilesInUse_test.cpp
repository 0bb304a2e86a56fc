#include "install/native/FilesInUse.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/CompiledScript.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/ElevationFixture.h"
#include "engine/core/tests/EngineStateFixture.h"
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

TEST_F(FilesInUseTest, AHeldFileIsMovedAsideToTheFirstFreeNumberAndDeletedAtRestart) {
  const std::wstring file = folder_.Path() + L"held.dll";
  testfixtures::MakeFile(file, "old");
  testfixtures::MakeFile(file + L".0", "an earlier leftover");
  // Held as a running program holds its image: read, and renames allowed.
  UniqueHandle holder(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  bool moved = false;
  std::unique_ptr<TSecurityStuff> saved;
  EXPECT_FALSE(DeleteLockedFile(file, true, moved, saved));
  EXPECT_TRUE(moved);
  EXPECT_FALSE(PathExists(file));
  EXPECT_EQ(testfixtures::FileBytes(file + L".1"), "old");
  EXPECT_EQ(testfixtures::FileBytes(file + L".0"), "an earlier leftover");
  EXPECT_NE(PendingRenames().find(file.substr(3) + L".1"), std::wstring::npos);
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

}  // namespace
}  // namespace zov
