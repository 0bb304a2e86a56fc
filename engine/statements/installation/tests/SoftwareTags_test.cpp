/*
 * Checks the software tag document, its file name, and the writing and removal of tags in two
 * places: the product folder and a regid folder under the shared application data. The document
 * tests hand a value struct straight to SwidTagDocument, while the file tests set build constants
 * and variables that WriteSwidTags and RemoveSwidTags work from. Those file tests build their
 * expected bytes with SwidTagDocument too, so only the golden file and the substring checks pin
 * the document's form.
 */
#include "engine/statements/installation/SoftwareTags.h"

#include <windows.h>
#include <shlobj.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/CompiledScript.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/system/SystemInfo.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"

namespace zov {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Title and company hold characters that XML must escape. The fixture sets the same title, version
// and company as variables, so a change here has to be made in its SetUp as well.
TSwidTagValues AmpersandTitleValues() {
  TSwidTagValues values;
  values.Title = L"A&B";
  values.Version = L"2.0.0";
  values.Company = L"Trevasko <Labs>";
  values.RegId = L"regid.2008-01.com.trevasko";
  values.EntitlementRequired = true;
  return values;
}

TEST(SoftwareTagDocument, MatchesTheGoldenFileByteForByte) {
  const std::wstring golden = Utf8ToWide(ZOV_STATEMENTS_TEST_DATA) + L"AmpersandTitle.swidtag";
  const std::string expected = testfixtures::FileBytes(golden);
  // Stops with the path when nothing was read, instead of reporting a byte difference against an
  // empty text.
  ASSERT_FALSE(expected.empty()) << WideToUtf8(golden);
  EXPECT_EQ(SwidTagDocument(AmpersandTitleValues()), expected);
}

TEST(SoftwareTagDocument, VersionPartsThatAreNoNumbersCountZeroAndAreLogged) {
  testfixtures::TTempFolder temp(L"swidlog");
  testfixtures::TSetupLogFile log(temp.Path() + L"setup.log");
  TSwidTagValues values = AmpersandTitleValues();
  // Split at the dots this gives 3, beta, 7 and rc1, so the numeric parts become 3, 0, 7 and 0
  // while the name keeps the whole text.
  values.Version = L"3.beta.7.rc1";
  std::string document;
  ASSERT_NO_THROW(document = SwidTagDocument(values));
  EXPECT_THAT(document, HasSubstr("<swid:name>3.beta.7.rc1</swid:name>\r\n"
                                  "    <swid:numeric>\r\n"
                                  "      <swid:major>3</swid:major>\r\n"
                                  "      <swid:minor>0</swid:minor>\r\n"
                                  "      <swid:build>7</swid:build>\r\n"
                                  "      <swid:review>0</swid:review>\r\n"));
  EXPECT_THAT(log.Text(), HasSubstr(L"the version part 'beta' is no number"));
  EXPECT_THAT(log.Text(), HasSubstr(L"the version part 'rc1' is no number"));
}

TEST(SoftwareTagDocument, ControlCharactersAreDroppedAndTheEntitlementFollowsTheFlag) {
  TSwidTagValues values = AmpersandTitleValues();
  // The literals are split because a hex escape swallows each hex digit that follows: "\x01B" in
  // one piece would be the single character 0x1B.
  values.Title = std::wstring(L"A\x01" L"B\x1F" L"C");
  values.EntitlementRequired = false;
  const std::string document = SwidTagDocument(values);
  EXPECT_THAT(document, HasSubstr("<swid:product_title>ABC</swid:product_title>"));
  EXPECT_THAT(document, HasSubstr("<swid:unique_id>ABC</swid:unique_id>"));
  EXPECT_THAT(document, HasSubstr(">false</swid:entitlement_required_indicator>"));
}

TEST(SoftwareTagFileName, KeepsTheTitleAndReplacesWhatNoFileNameHolds) {
  EXPECT_EQ(SwidTagFileName(L"regid.x", L"A&B"), L"regid.x_A&B.swidtag");
  // One underscore stands for one replaced character: the three between D and E come from the
  // question mark, the quote and the opening bracket.
  EXPECT_EQ(SwidTagFileName(L"regid.x", L"A/B:C*D?\"<E>|\\F\x07"), L"regid.x_A_B_C_D___E___F_.swidtag");
}

class SoftwareTagFilesTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    temp_ = std::make_unique<testfixtures::TTempFolder>(L"swid");
    product_ = temp_->Path() + L"product\\";
    // A regid of this test alone: the folder lies in the prefix's shared application data.
    regId_ = L"regid.2026-12.test.zov" + UIntToStr(GetCurrentProcessId());
    ASSERT_TRUE(GetSpecialFolderPath(CSIDL_COMMON_APPDATA, common_));
    regIdFolder_ = AppendTrailingBackslash(common_) + regId_ + L"\\";
    // The list is flat, a name directly followed by its value, so these two calls belong together
    // in this order.
    BuildConstants.Add(L"SWID");
    BuildConstants.Add(regId_);
    SetVariable(L"TARGETDIR", product_, L"");
    SetVariable(L"TITLE", L"A&B", L"");
    SetVariable(L"VERSION", L"2.0.0", L"");
    SetVariable(L"COMPANY", L"Trevasko <Labs>", L"");
    name_ = regId_ + L"_A&B.swidtag";
  }
  void TearDown() override {
    // The regid folder lies outside the temporary folder, so resetting temp_ would leave it
    // behind.
    RemoveFolderTree(regIdFolder_);
    temp_.reset();
    EngineStateFixture::TearDown();
  }
  std::unique_ptr<testfixtures::TTempFolder> temp_;
  std::wstring product_, regId_, common_, regIdFolder_, name_;
};

TEST_F(SoftwareTagFilesTest, WrittenInBothFoldersAndRemovedWithTheEmptyFolders) {
  WriteSwidTags();
  TSwidTagValues values = AmpersandTitleValues();
  values.RegId = regId_;
  // SetUp supplies nothing for the entitlement, and the written tag is expected to say false where
  // the shared values say true.
  values.EntitlementRequired = false;
  EXPECT_EQ(testfixtures::FileBytes(product_ + name_), SwidTagDocument(values));
  EXPECT_EQ(testfixtures::FileBytes(regIdFolder_ + name_), SwidTagDocument(values));

  // The product folder still holds a file of the product's: it stays, the regid folder goes.
  testfixtures::MakeFile(product_ + L"left.txt", "kept");
  RemoveSwidTags();
  EXPECT_FALSE(FileExistsByAge(product_ + name_));
  EXPECT_FALSE(FileExistsByAge(regIdFolder_ + name_));
  EXPECT_EQ(testfixtures::FileBytes(product_ + L"left.txt"), "kept");
  EXPECT_FALSE(DirectoryExistsAttr(regIdFolder_));

  DeleteFileW((product_ + L"left.txt").c_str());
  // The first removal deleted both tags, so they are written again, this time with no other file
  // in the product folder.
  WriteSwidTags();
  RemoveSwidTags();
  EXPECT_FALSE(DirectoryExistsAttr(product_)) << "an empty product folder goes with the tags";
}

TEST_F(SoftwareTagFilesTest, WithoutTheBuildConstantNothingIsWrittenOrDeleted) {
  // The variables stay set, so the missing constant alone accounts for nothing being written.
  BuildConstants.Clear();
  WriteSwidTags();
  EXPECT_FALSE(DirectoryExistsAttr(product_));
  EXPECT_FALSE(DirectoryExistsAttr(regIdFolder_));
  // The file carries exactly the tag's name, which shows that removal does not go by the name
  // alone.
  testfixtures::MakeFile(product_ + name_, "someone else's");
  RemoveSwidTags();
  EXPECT_EQ(testfixtures::FileBytes(product_ + name_), "someone else's");
}

TEST_F(SoftwareTagFilesTest, AFileOfAnotherNameIsNeitherWrittenThroughNorDeleted) {
  // A hard link in the tag's place would carry the write to the other file.
  testfixtures::MakeFile(temp_->Path() + L"elsewhere.txt", "precious");
  // A hard link can only be made in a folder that exists, and no tag has been written yet that
  // would have created it.
  ForceDirectoriesEx(product_);
  ASSERT_TRUE(CreateHardLinkW((product_ + name_).c_str(), (temp_->Path() + L"elsewhere.txt").c_str(), nullptr));
  testfixtures::TSetupLogFile log(temp_->Path() + L"setup.log");
  EXPECT_FALSE(WriteSwidTag(product_ + name_));
  EXPECT_EQ(testfixtures::FileBytes(temp_->Path() + L"elsewhere.txt"), "precious");
  EXPECT_THAT(log.Text(), HasSubstr(L"not written"));
  ASSERT_EQ(GetSwidFolder(false), regIdFolder_);
  // The refusal concerns the linked path only; the tag in the other folder is still written.
  EXPECT_TRUE(WriteSwidTag(regIdFolder_ + name_));
}

}  // namespace
}  // namespace zov
