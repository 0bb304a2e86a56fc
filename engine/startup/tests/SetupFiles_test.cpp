#include "engine/startup/SetupFiles.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "engine/core/EngineValues.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/LinkFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

using testfixtures::FileBytes;

class SetupFilesTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    programName_ = ProgramName;
    mediaArchivePath_ = MediaArchivePath;
    setup_ = temp_.Path() + L"setup\\";
    ForceDirectoriesEx(setup_ + L"data\\sub");
    ForceDirectoriesEx(temp_.Path() + L"support");
    ProgramFolder = setup_;
    ProgramName = L"product";
    SupportFolder = temp_.Path() + L"support\\";
    for (const wchar_t* name : {L"product.res", L"product.msi", L"setup.bmp", L"data\\a.cab", L"data\\sub\\b.txt"})
      WriteFileBytes(setup_ + name, "original " + WideToUtf8(name));
  }
  void TearDown() override {
    AwaitTakenMediaArchive();
    ProgramName = programName_;
    MediaArchivePath = mediaArchivePath_;
    EngineStateFixture::TearDown();
  }
  testfixtures::TTempFolder temp_{L"setupfiles"};
  std::wstring setup_, programName_, mediaArchivePath_;
};

TEST(SetupFilesDecision, OnlyAnElevatedRunFromAFolderOthersMayChangeTakesCopies) {
  EXPECT_TRUE(MustTakeSetupFiles(true, false));
  EXPECT_FALSE(MustTakeSetupFiles(true, true));
  EXPECT_FALSE(MustTakeSetupFiles(false, false));
  EXPECT_FALSE(MustTakeSetupFiles(false, true));
}

TEST_F(SetupFilesTest, AnElevatedRunUsesOnlyTheCopiesItTookAtStartUp) {
  TakeSetupFiles(true);
  AwaitTakenMediaArchive();
  const std::wstring copies = SupportFolder + L"setup\\";
  EXPECT_EQ(SetupFilesFolder, copies);
  EXPECT_EQ(MediaArchivePath, copies + L"product.res");
  EXPECT_EQ(DataFolder, copies + L"data\\");
  // The user changes the setup's folder after start-up.
  for (const wchar_t* name : {L"product.res", L"product.msi", L"setup.bmp", L"data\\a.cab", L"data\\sub\\b.txt"})
    WriteFileBytes(setup_ + name, "swapped");
  for (const wchar_t* name : {L"product.res", L"product.msi", L"setup.bmp", L"data\\a.cab", L"data\\sub\\b.txt"})
    EXPECT_EQ(FileBytes(copies + name), "original " + WideToUtf8(name)) << WideToUtf8(name);
  // The engine as it runs is among them.
  const std::wstring engine = ModuleFilePath(nullptr);
  EXPECT_EQ(FileBytes(copies + ExtractFileName(engine)), FileBytes(engine));
}

// The archive is held from its opening until its copy is made: read through that handle it is
// the copy's content, and nobody can change it meanwhile.
TEST_F(SetupFilesTest, TheArchiveIsHeldWhileItsCopyIsMade) {
  TakeSetupFiles(true);
  const HANDLE held = TakenMediaArchive();
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(WriteFileBytes(setup_ + L"product.res", "swapped"));
  EXPECT_FALSE(DeleteFileW((setup_ + L"product.res").c_str()));
  EXPECT_FALSE(MoveFileW((setup_ + L"product.res").c_str(), (setup_ + L"moved.res").c_str()));
  char bytes[64] = {};
  DWORD got = 0;
  OVERLAPPED at{};
  ASSERT_TRUE(ReadFile(held, bytes, sizeof bytes, &got, &at));
  EXPECT_EQ(std::string(bytes, got), "original product.res");
  AwaitTakenMediaArchive();
  EXPECT_EQ(TakenMediaArchive(), nullptr);
  EXPECT_EQ(FileBytes(MediaArchivePath), "original product.res");
  // Let go: the setup's folder is the user's again.
  EXPECT_TRUE(WriteFileBytes(setup_ + L"product.res", "swapped"));
  EXPECT_EQ(FileBytes(MediaArchivePath), "original product.res");
}

// Without a copy under way there is nothing to wait for; a missing archive stays missing.
TEST_F(SetupFilesTest, AMissingArchiveIsNeitherHeldNorCopied) {
  DeleteFileW((setup_ + L"product.res").c_str());
  TakeSetupFiles(true);
  EXPECT_EQ(TakenMediaArchive(), nullptr);
  AwaitTakenMediaArchive();
  EXPECT_FALSE(FileExistsByAge(MediaArchivePath));
  EXPECT_EQ(FileBytes(SupportFolder + L"setup\\product.msi"), "original product.msi");
}

// The package is copied twice from the one file held until both copies are made: the working
// copy start-up puts beside the support folder's root, which the run edits, and the copy the
// cache keeps as it came.
TEST_F(SetupFilesTest, ThePackageIsHeldUntilBothItsCopiesAreMade) {
  TakeSetupFiles(true);
  EXPECT_FALSE(WriteFileBytes(setup_ + L"product.msi", "swapped"));
  const std::wstring beside = SupportFolder + L"product.msi";
  ASSERT_TRUE(PlaceWorkingCopy(L"product.msi", beside));
  EXPECT_TRUE(WriteFileBytes(setup_ + L"product.msi", "swapped"));
  EXPECT_EQ(FileBytes(beside), "original product.msi");
  ASSERT_TRUE(WriteFileBytes(beside, "edited"));
  EXPECT_EQ(FileBytes(SupportFolder + L"setup\\product.msi"), "original product.msi");
  // There is one working copy.
  EXPECT_FALSE(PlaceWorkingCopy(L"product.msi", SupportFolder + L"again.msi"));
  EXPECT_FALSE(FileExistsByAge(SupportFolder + L"again.msi"));
}

TEST_F(SetupFilesTest, ARunThatNeedsNoCopiesUsesTheSetupsFolder) {
  TakeSetupFiles(false);
  EXPECT_EQ(TakenMediaArchive(), nullptr);
  EXPECT_EQ(SetupFilesFolder, setup_);
  EXPECT_EQ(MediaArchivePath, setup_ + L"product.res");
  EXPECT_EQ(DataFolder, setup_ + L"data\\");
  EXPECT_FALSE(DirectoryExistsAttr(SupportFolder + L"setup"));
  EXPECT_FALSE(PlaceWorkingCopy(L"product.msi", SupportFolder + L"product.msi"));
}

TEST_F(SetupFilesTest, ACopyIsMadeNewAndNeverFromAnotherFileThanTheLoadedImage) {
  const std::wstring target = temp_.Path() + L"copy";
  // Nothing that stands at the target is written through.
  WriteFileBytes(target, "planted");
  EXPECT_FALSE(TakeSetupFile(setup_ + L"product.res", target));
  EXPECT_EQ(FileBytes(target), "planted");
  DeleteFileW(target.c_str());
  // A folder or a missing file is no setup file.
  EXPECT_FALSE(TakeSetupFile(setup_ + L"data", target));
  EXPECT_FALSE(TakeSetupFile(setup_ + L"missing.res", target));
  EXPECT_FALSE(FileExistsByAge(target));
  // A file that is not what the module was mapped from is refused.
  EXPECT_FALSE(TakeSetupFile(setup_ + L"product.res", target, GetModuleHandleW(nullptr)));
  EXPECT_FALSE(FileExistsByAge(target));
  EXPECT_TRUE(TakeSetupFile(ModuleFilePath(nullptr), target, GetModuleHandleW(nullptr)));
  EXPECT_EQ(FileBytes(target), FileBytes(ModuleFilePath(nullptr)));
}

TEST_F(SetupFilesTest, TheDataFolderIsTakenWithoutWhatALinkLeadsTo) {
  testfixtures::TTempFolder elsewhere(L"setupfiles_elsewhere");
  WriteFileBytes(elsewhere.Path() + L"secret.txt", "not the setup's");
  const std::wstring link = setup_ + L"data\\linked";
  ASSERT_TRUE(testfixtures::MakeFolderLink(link, StripTrailingBackslash(elsewhere.Path())));
  const std::wstring copy = temp_.Path() + L"datacopy\\";
  TakeSetupFolder(setup_ + L"data\\", copy);
  testfixtures::RemoveLeftoverLink(link);
  EXPECT_EQ(FileBytes(copy + L"a.cab"), "original data\\a.cab");
  EXPECT_EQ(FileBytes(copy + L"sub\\b.txt"), "original data\\sub\\b.txt");
  EXPECT_FALSE(PathExists(copy + L"linked"));
  EXPECT_FALSE(FileExistsByAge(copy + L"linked\\secret.txt"));
}

}  // namespace
}  // namespace zov
