/*
 * Checks how the engine keeps hold of its support folder, reads files from it and removes it.
 * HoldSupportFolder takes an open folder handle into process-wide state; while it is held, files
 * are read only if they really lie inside, and the folder can be neither renamed nor removed.
 * RemoveSupportFolder ends the hold and reports whether it worked through the handle or by the
 * checked way. Because the hold outlives a test, the fixtures release it in TearDown, before their
 * temporary folder goes.
 */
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
    // This file and the next exist and are readable, so a refusal can only be due to where they
    // lie.
    testfixtures::MakeFile(root_ + L"outside\\translations.German", "planted");
    testfixtures::MakeFile(root_ + L"beside.txt", "beside");
    // FILE_SHARE_DELETE is left out on purpose: without it Windows refuses to rename or delete the
    // folder while the handle is open.
    HoldSupportFolder(
        OpenFolderNoLink(StripTrailingBackslash(support_), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE));
    ASSERT_TRUE(IsSupportFolderHeld());
  }
  void TearDown() override { ReleaseSupportFolder(); }

  // Must stay the first member: root_ and support_ are built from it, and members are initialised
  // in the order of declaration.
  testfixtures::TTempFolder temp_{L"zovsupport"};
  const std::wstring root_ = temp_.Path();
  const std::wstring support_ = root_ + L"zov1\\";
};

TEST_F(SupportFolderTest, FilesInsideAreReadThroughTheCheckedHandle) {
  std::string bytes;
  EXPECT_TRUE(ReadSupportFileBytes(support_ + L"logo.png", bytes));
  EXPECT_EQ(bytes, "logo");
  // The limit counts bytes, and stopping at it is still a success: 2 of the 4 bytes of "logo" give
  // "lo".
  EXPECT_TRUE(ReadSupportFileBytes(support_ + L"logo.png", bytes, 2));
  EXPECT_EQ(bytes, "lo") << "read no further than the limit";
  EXPECT_TRUE(CanOpenSupportFile(support_ + L"logo.png"));
  EXPECT_FALSE(CanOpenSupportFile(support_ + L"missing.png"));
  // The path begins with the support folder's own text but resolves to beside.txt next to it, so
  // comparing the beginning of the path would not be enough.
  EXPECT_FALSE(ReadSupportFileBytes(support_ + L"..\\beside.txt", bytes)) << "a path that climbs out";
  // The buffer still held "lo" from the limited read; a refused read empties it.
  EXPECT_TRUE(bytes.empty());
}

// The path has no climbing part and looks as if it were inside; only the link on the way leads
// out. Where the system cannot make such a link the test is skipped.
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
  // The only file goes first, so the folder is empty and the failing removal below is due to the
  // hold alone. The same call succeeds after the release.
  DeleteFileW((support_ + L"logo.png").c_str());
  EXPECT_FALSE(RemoveDirectoryW(folder.c_str()));
  ReleaseSupportFolder();
  EXPECT_FALSE(IsSupportFolderHeld());
  EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
}

// Emptying through the handle needs all three facts at once; the rows take away one at a time,
// then all of them.
TEST(SupportFolderRemoval, OnlyTheProtectedFolderTheRunMadeAndHoldsIsEmptiedThroughItsHandle) {
  struct Case {
    bool held, heldFolderIsIt, madeProtected, throughHandle;
  };
  const Case cases[] = {
      {true, true, true, true},
      {true, true, false, false},   // not elevated: in the user's own temporary folder
      {true, false, true, false},   // another folder than the one held
      {false, true, true, false},   // no longer held
      {false, false, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MayEmptyThroughHeldHandle(c.held, c.heldFolderIsIt, c.madeProtected), c.throughHandle)
        << c.held << c.heldFolderIsIt << c.madeProtected;
}

// Each removal is tried on a folder with nested files, a read-only file and a link to a folder
// outside, whose file must survive.
class SupportFolderRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ForceDirectoriesEx(outside_ + L"inner"));
    testfixtures::MakeFile(outside_ + L"inner\\keep.txt", "keep");
  }
  // The order matters: a held folder cannot be deleted, and the link is taken away before the tree
  // is removed.
  void TearDown() override {
    ReleaseSupportFolder();
    testfixtures::RemoveLeftoverLink(support_ + L"lang");
    RemoveFolderTree(support_);
  }
  // A support folder as start-up leaves it: made, filled, held, with a link inside.
  bool Make(bool madeProtected) {
    EXPECT_TRUE(madeProtected ? CreateProtectedFolder(StripTrailingBackslash(support_))
                              : ForceDirectoriesEx(support_));
    EXPECT_TRUE(ForceDirectoriesEx(support_ + L"setup\\data"));
    for (const wchar_t* name : {L"logo.png", L"setup\\setup.exe", L"setup\\data\\a.cab"})
      testfixtures::MakeFile(support_ + name, "x");
    // Windows does not delete a file with the read-only attribute, so the removal has to deal with
    // that too.
    testfixtures::MakeFile(support_ + L"ro.txt", "r", FILE_ATTRIBUTE_READONLY);
    const bool linked = testfixtures::MakeFolderLink(support_ + L"lang", outside_ + L"inner");
    // Listing and traversing rights let the contents be reached from this handle. The path and the
    // protection flag go along with it, and the tests below show that both decide the way of
    // removal.
    HoldSupportFolder(OpenFolderNoLink(StripTrailingBackslash(support_), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE),
                      support_, madeProtected);
    EXPECT_TRUE(IsSupportFolderHeld());
    return linked;
  }
  // Gone, but for a link the system will not delete; what the link leads to is untouched.
  void ExpectRemoved(bool linked) {
    EXPECT_FALSE(IsSupportFolderHeld());
    // Without a link the folder must be gone in any case; with one, only where the system can
    // delete links.
    if (!linked || testfixtures::LinksAreRemovable(temp_.Path())) {
      EXPECT_FALSE(DirectoryExistsAttr(support_));
    }
    EXPECT_EQ(testfixtures::FileBytes(outside_ + L"inner\\keep.txt"), "keep");
  }

  testfixtures::TTempFolder temp_{L"zovremoval"};
  const std::wstring support_ = temp_.Path() + L"zov1\\";
  const std::wstring outside_ = temp_.Path() + L"outside\\";
};

TEST_F(SupportFolderRemovalTest, TheProtectedFolderTheRunHoldsGoesThroughItsHandle) {
  const bool linked = Make(true);
  EXPECT_EQ(RemoveSupportFolder(support_), TSupportFolderRemoval::ThroughHandle);
  ExpectRemoved(linked);
}

// The folder is held and is the right one, but was made without protection, which alone rules out
// the handle.
TEST_F(SupportFolderRemovalTest, AFolderMadeWithoutProtectionGoesTheCheckedWay) {
  const bool linked = Make(false);
  EXPECT_EQ(RemoveSupportFolder(support_), TSupportFolderRemoval::Checked);
  ExpectRemoved(linked);
}

TEST_F(SupportFolderRemovalTest, AnotherFolderThanTheHeldOneGoesTheCheckedWay) {
  // Whether the link could be made does not matter here, since zov1 is not the folder removed;
  // TearDown clears it.
  Make(true);
  const std::wstring other = temp_.Path() + L"zov2\\";
  ASSERT_TRUE(ForceDirectoriesEx(other + L"sub"));
  testfixtures::MakeFile(other + L"sub\\a.txt", "a");
  EXPECT_EQ(RemoveSupportFolder(other), TSupportFolderRemoval::Checked);
  EXPECT_FALSE(DirectoryExistsAttr(other));
  // The hold ended all the same.
  EXPECT_FALSE(IsSupportFolderHeld());
}

// Releasing first makes the test independent of what ran before. With no hold there is no folder
// to compare with, so a file anywhere can be read.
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
