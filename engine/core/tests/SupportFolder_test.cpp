#include "engine/core/SupportFolder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/LinkFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/security/FolderSecurity.h"

namespace zov {
namespace {

class SupportFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ForceDirectoriesEx(support_));
    ASSERT_TRUE(ForceDirectoriesEx(root_ + L"outside"));
    testfixtures::MakeFile(support_ + L"logo.png", "logo");
    testfixtures::MakeFile(root_ + L"outside\\translations.German", "planted");
    testfixtures::MakeFile(root_ + L"beside.txt", "beside");
    HoldSupportFolder(
        OpenFolderNoLink(StripTrailingBackslash(support_), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE));
    ASSERT_TRUE(IsSupportFolderHeld());
  }
  void TearDown() override { ReleaseSupportFolder(); }

  testfixtures::TTempFolder temp_{L"zovsupport"};
  const std::wstring root_ = temp_.Path();
  const std::wstring support_ = root_ + L"zov1\\";
};

TEST_F(SupportFolderTest, FilesInsideAreReadThroughTheCheckedHandle) {
  std::string bytes;
  EXPECT_TRUE(ReadSupportFileBytes(support_ + L"logo.png", bytes));
  EXPECT_EQ(bytes, "logo");
  EXPECT_TRUE(ReadSupportFileBytes(support_ + L"logo.png", bytes, 2));
  EXPECT_EQ(bytes, "lo") << "read no further than the limit";
  EXPECT_TRUE(CanOpenSupportFile(support_ + L"logo.png"));
  EXPECT_FALSE(CanOpenSupportFile(support_ + L"missing.png"));
  EXPECT_FALSE(ReadSupportFileBytes(support_ + L"..\\beside.txt", bytes)) << "a path that climbs out";
  EXPECT_TRUE(bytes.empty());
}

TEST_F(SupportFolderTest, AFileReachedThroughALinkOutsideIsRefused) {
  if (!testfixtures::MakeFolderLink(support_ + L"lang", root_ + L"outside")) GTEST_SKIP() << "no folder link here";
  std::string bytes;
  EXPECT_FALSE(ReadSupportFileBytes(support_ + L"lang\\translations.German", bytes));
  EXPECT_FALSE(CanOpenSupportFile(support_ + L"lang\\translations.German"));
  testfixtures::RemoveLeftoverLink(support_ + L"lang");
}

TEST_F(SupportFolderTest, TheHeldFolderCanBeNeitherRenamedNorRemovedUntilReleased) {
  const std::wstring folder = StripTrailingBackslash(support_);
  EXPECT_FALSE(MoveFileW(folder.c_str(), (root_ + L"moved").c_str()));
  EXPECT_FALSE(DirectoryExistsAttr(root_ + L"moved"));
  DeleteFileW((support_ + L"logo.png").c_str());
  EXPECT_FALSE(RemoveDirectoryW(folder.c_str()));
  ReleaseSupportFolder();
  EXPECT_FALSE(IsSupportFolderHeld());
  EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
}

TEST(SupportFolder, WithoutAHeldFolderFilesAreReadAsTheyAre) {
  ReleaseSupportFolder();
  testfixtures::TTempFolder temp(L"zovsupportfree");
  testfixtures::MakeFile(temp.Path() + L"a.txt", "a");
  std::string bytes;
  EXPECT_TRUE(ReadSupportFileBytes(temp.Path() + L"a.txt", bytes));
  EXPECT_EQ(bytes, "a");
}

}  // namespace
}  // namespace zov
