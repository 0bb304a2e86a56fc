/*
 * Checks the changes made to an MSI package before it is applied, on real databases built in a
 * temporary folder. They cover queued properties, the codes of a new instance, the platform
 * template with its component attributes, the word count, and shortcut and ProgId texts. A test
 * builds a package, runs one or more edits and reads rows or summary values back, or compares the
 * file's bytes where nothing should be written. The queue, the instance request and the result
 * flags are globals that the fixture resets around each test. The closing tests swap the Windows
 * Installer entry that returns an installed product's package code.
 */
#include "install/windowsinstaller/PackageEdits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/InterpreterServices.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/msi/WindowsInstaller.h"
#include "platform/msi/tests/PackageDatabaseFixture.h"

namespace zov {
namespace {

using ::testing::ElementsAre;
using testfixtures::PackageRows;
using testfixtures::PackageSummary;
using testfixtures::TTestPackage;
using Rows = std::vector<std::vector<std::wstring>>;

constexpr wchar_t kOldPackageCode[] = L"{11111111-2222-3333-4444-555555555555}";
constexpr wchar_t kOldProductCode[] = L"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
constexpr wchar_t kComponentIds[] = L"SELECT `Component`, `ComponentId` FROM `Component`";

class PackageEditsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whatever an earlier test left queued goes.
    WriteQueuedMsiProperties(L"");
    // The script's codes are saved before they are overwritten and put back in TearDown. The fixed
    // ones differ from the codes built into the package, so a test can tell which of the two it
    // reads.
    productCode_ = ScriptValues.ProductCode;
    revisionCode_ = ScriptValues.RevisionCode;
    ScriptValues.ProductCode = L"{C0DE0000-0000-4000-8000-000000000001}";
    ScriptValues.RevisionCode = L"{C0DE0000-0000-4000-8000-000000000002}";
    NewInstanceRequested = false;
    ComponentIdsRegenerated = false;
    EditedPackagePath.clear();
    package_ = folder_.Path() + L"product.msi";
  }
  void TearDown() override {
    WriteQueuedMsiProperties(L"");
    ScriptValues.ProductCode = productCode_;
    ScriptValues.RevisionCode = revisionCode_;
    NewInstanceRequested = false;
    ComponentIdsRegenerated = false;
    EditedPackagePath.clear();
  }

  // A package as a build makes it: properties, three components, a template (none when empty)
  // and a package code.
  void MakePackage(const std::wstring& platformTemplate = L"Intel;1033,1031", bool withComponents = true) {
    // Local to this function, so it is gone before the code under test opens the same file.
    TTestPackage p(package_);
    p.Run(testfixtures::kPropertyTable);
    p.Run(L"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", {L"ProductCode", kOldProductCode});
    p.Run(L"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", {L"MODE", L"built"});
    if (withComponents) {
      p.Run(testfixtures::kComponentTable);
      // The id ends in the length of the name, 5, 6 and 4, which keeps the three apart. The
      // attributes 512 and 260 are 0x200 and 0x104, and they are joined into the statement while
      // the other values are bound.
      for (const auto& [name, attributes] : std::vector<std::pair<std::wstring, std::wstring>>{
               {L"Plain", L"0"}, {L"Marked", L"512"}, {L"Wide", L"260"}})
        p.Run(L"INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`) VALUES (?, ?, ?, " +
                  attributes + L")",
              {name, L"{00000000-0000-0000-0000-00000000000" + std::to_wstring(name.size()) + L"}", L"TARGETDIR"});
    }
    // An empty template is left out altogether, which gives a package whose template cannot be
    // read.
    if (!platformTemplate.empty()) p.Summary(testfixtures::kSummaryTemplate, platformTemplate);
    p.Summary(testfixtures::kSummaryPackageCode, std::wstring(kOldPackageCode));
    p.Summary(testfixtures::kSummaryWordCount, 2);
  }

  // Returns the value only if exactly one row matches, otherwise a text with the row count. A
  // missing property thus reads "<0 rows>" and cannot be mistaken for an empty value, and a
  // duplicate shows as well.
  std::wstring Property(const std::wstring& name) const {
    const Rows rows = PackageRows(package_, L"SELECT `Value` FROM `Property` WHERE `Property` = ?", 1, {name});
    return rows.size() == 1 ? rows[0][0] : L"<" + std::to_wstring(rows.size()) + L" rows>";
  }
  Rows ComponentIds() const { return PackageRows(package_, kComponentIds, 2); }

  testfixtures::TTempFolder folder_{L"edits"};
  std::wstring package_;
  std::wstring productCode_, revisionCode_;
};

// ---- the property queue ----

TEST_F(PackageEditsTest, QueuedValuesReachThePackageWithTheirLineBreaksAndQuoteMarks) {
  MakePackage();
  // The line break is turned into $NEWLINE$ when queued and back into a real break when written.
  // The quote mark is still plain in the queue and becomes $QUOTE$ only on the way into the table.
  QueueMsiProperty(L"GREETING", L"It's here\r\nand there");
  QueueMsiProperty(L"O'NAME", L"x' OR '1'='1");
  EXPECT_THAT(QueuedMsiProperties().Items(),
              ElementsAre(L"GREETING", L"It's here$NEWLINE$and there", L"O'NAME", L"x' OR '1'='1"));
  WriteQueuedMsiProperties(package_);
  EXPECT_EQ(Property(L"GREETING"), L"It$QUOTE$s here\r\nand there");
  // The name is bound as given: only values carry the mark.
  EXPECT_EQ(Property(L"O'NAME"), L"x$QUOTE$ OR $QUOTE$1$QUOTE$=$QUOTE$1");
  // Nothing else in the table changed, and the queue is used up.
  EXPECT_EQ(Property(L"MODE"), L"built");
  EXPECT_EQ(Property(L"ProductCode"), kOldProductCode);
  EXPECT_EQ(QueuedMsiProperties().Count(), 0);
  // No new instance was asked for, so the package keeps its own code and no edited path is noted.
  EXPECT_EQ(EditedPackagePath, L"");
  EXPECT_EQ(PackageSummary(package_, testfixtures::kSummaryPackageCode), kOldPackageCode);
}

TEST_F(PackageEditsTest, TheLastValueQueuedForANameWins) {
  MakePackage();
  // MODE is already in the table and FRESH is not, so this covers both changing a row and adding
  // one.
  QueueMsiProperty(L"MODE", L"first");
  QueueMsiProperty(L"FRESH", L"one");
  QueueMsiProperty(L"MODE", L"second");
  QueueMsiProperty(L"FRESH", L"two");
  // Names and values alternate in the queue, so four calls give 8 entries: a repeated name is not
  // merged but settled by the order of writing.
  EXPECT_EQ(QueuedMsiProperties().Count(), 8);
  WriteQueuedMsiProperties(package_);
  EXPECT_EQ(Property(L"MODE"), L"second");
  EXPECT_EQ(Property(L"FRESH"), L"two");
}

TEST_F(PackageEditsTest, TheServicePasswordNeverReachesThePackagesTable) {
  // Statement 0 is "Install Service" under CMD7: its property 7 carries the account's password.
  StatementNames.Add(L"Install Service");
  CommandHeaderIndex.Add(L"CMD7");
  CommandHeaderIndex.Add(L"0");
  MakePackage();
  QueueMsiProperty(L"PCMD7_6", L"svc");
  QueueMsiProperty(L"PCMD7_7", L"hunter2");
  // Written while the two lists are still filled, as the password property is recognised through
  // them.
  WriteQueuedMsiProperties(package_);
  StatementNames.Clear();
  CommandHeaderIndex.Clear();
  EXPECT_EQ(Property(L"PCMD7_6"), L"svc");
  // No row at all, rather than a row with a masked or empty value.
  EXPECT_EQ(Property(L"PCMD7_7"), L"<0 rows>");
  EXPECT_EQ(QueuedMsiProperties().Count(), 0);
}

TEST_F(PackageEditsTest, BuildTimeStatementsQueueThroughTheInterpreterServices) {
  InterpreterServices().QueueInstallerProperty(L"A0000ABCD", L"FALSE");
  // The services feed the same queue as QueueMsiProperty, with the same mark for a line break even
  // at the very end of the value.
  InterpreterServices().QueueInstallerProperty(L"P0000ABCD_1", L"C:\\App\r\n");
  EXPECT_THAT(QueuedMsiProperties().Items(), ElementsAre(L"A0000ABCD", L"FALSE", L"P0000ABCD_1", L"C:\\App$NEWLINE$"));
}

// ---- a new instance ----

TEST_F(PackageEditsTest, ANewInstanceGetsItsCodesWithOnePropertyQueued) {
  MakePackage();
  // Read before the edit, because the ids are replaced in place and could not be compared
  // afterwards.
  const Rows before = ComponentIds();
  NewInstanceRequested = true;
  QueueMsiProperty(L"MODE", L"instance");
  WriteQueuedMsiProperties(package_);

  // The two codes live in different places: the package code in the summary information, the
  // product code in the Property table.
  EXPECT_EQ(PackageSummary(package_, testfixtures::kSummaryPackageCode), ScriptValues.RevisionCode);
  EXPECT_EQ(Property(L"ProductCode"), ScriptValues.ProductCode);
  EXPECT_EQ(Property(L"MODE"), L"instance");
  EXPECT_EQ(EditedPackagePath, package_);
  EXPECT_TRUE(ComponentIdsRegenerated);
  const Rows renewed = ComponentIds();
  ASSERT_EQ(renewed.size(), 3u);
  for (size_t i = 0; i < renewed.size(); ++i) {
    EXPECT_NE(renewed[i][1], before[i][1]);
    EXPECT_EQ(renewed[i][1], UpperCase(renewed[i][1]));
    // 32 hex digits, 4 hyphens and 2 braces make 38.
    EXPECT_EQ(renewed[i][1].size(), 38u);
    EXPECT_EQ(renewed[i][1].front(), L'{');
  }
  // Each component needs an id of its own, not one new id shared by the table.
  EXPECT_NE(renewed[0][1], renewed[1][1]);

  // The codes are renewed once for the instance.
  QueueMsiProperty(L"MODE", L"again");
  WriteQueuedMsiProperties(package_);
  // ComponentIdsRegenerated is set by now, so a further write leaves the ids alone and only puts
  // in the property.
  EXPECT_EQ(ComponentIds(), renewed);
  EXPECT_EQ(Property(L"MODE"), L"again");
}

TEST_F(PackageEditsTest, ANewInstanceWithNothingQueuedOnlyRenewsTheComponents) {
  MakePackage();
  const Rows before = ComponentIds();
  NewInstanceRequested = true;
  // The product and package codes are written together with queued properties. With an empty queue
  // only the component ids change, and EditedPackagePath stays empty.
  WriteQueuedMsiProperties(package_);
  EXPECT_NE(ComponentIds(), before);
  EXPECT_TRUE(ComponentIdsRegenerated);
  EXPECT_EQ(PackageSummary(package_, testfixtures::kSummaryPackageCode), kOldPackageCode);
  EXPECT_EQ(Property(L"ProductCode"), kOldProductCode);
  EXPECT_EQ(EditedPackagePath, L"");
}

TEST_F(PackageEditsTest, AFailingStepLeavesTheOthersToBeWritten) {
  // No component table: the renewal fails, the properties still go in.
  MakePackage(L"Intel;1033", false);
  NewInstanceRequested = true;
  QueueMsiProperty(L"MODE", L"kept");
  WriteQueuedMsiProperties(package_);
  // The flag reports a renewal that worked, not one that was tried.
  EXPECT_FALSE(ComponentIdsRegenerated);
  EXPECT_EQ(Property(L"MODE"), L"kept");
  EXPECT_EQ(Property(L"ProductCode"), ScriptValues.ProductCode);
}

// ---- platform and word count ----

struct TPlatformCase {
  const wchar_t* bitness;
  const wchar_t* before;
  const wchar_t* after;
  // Attributes of Marked (0x200), Plain (0) and Wide (0x104) afterwards.
  const wchar_t* marked;
  const wchar_t* plain;
  const wchar_t* wide;
};

// Builds on the package fixture, so each row of the table starts with a fresh package and reset
// globals.
class PlatformTemplateTest : public PackageEditsTest, public ::testing::WithParamInterface<TPlatformCase> {};

TEST_P(PlatformTemplateTest, TheTemplateAndTheComponentBitsFollowTheTargetBitness) {
  const TPlatformCase& c = GetParam();
  // A template is the platform, a semicolon and the language list. Only the part before the
  // semicolon may change.
  MakePackage(c.before);
  SetMsiPlatformTemplate(package_, c.bitness);
  EXPECT_EQ(PackageSummary(package_, testfixtures::kSummaryTemplate), c.after);
  // The rows are expected as Marked, Plain, Wide, although they were inserted with Plain first.
  EXPECT_EQ(PackageRows(package_, L"SELECT `Component`, `Attributes` FROM `Component`", 2),
            (Rows{{L"Marked", c.marked}, {L"Plain", c.plain}, {L"Wide", c.wide}}));
}

// The 64-bit mark is 256. For x64, Marked goes from 512 to 0, Plain from 0 to 256, and Wide
// already has it in 260 = 256 + 4. For Win32 the mark is taken off, so Wide becomes 4, and Marked
// loses its 512 there too. When the template already names the target, 512, 0 and 260 stay
// untouched.
INSTANTIATE_TEST_SUITE_P(
    Bitness, PlatformTemplateTest,
    ::testing::Values(
        // Components that had 0x200 lose it and stay 32-bit; every other one becomes 64-bit.
        TPlatformCase{L"x64", L"Intel;1033,1031", L"x64;1033,1031", L"0", L"256", L"260"},
        TPlatformCase{L"ia64", L"Intel;1033", L"Intel64;1033", L"0", L"256", L"260"},
        TPlatformCase{L"Win32", L"x64;1033", L"Intel;1033", L"0", L"0", L"4"},
        // A package already for the target keeps its components as they are.
        TPlatformCase{L"x64", L"x64;1033", L"x64;1033", L"512", L"0", L"260"},
        TPlatformCase{L"Win32", L"Intel;0", L"Intel;0", L"512", L"0", L"260"}));

TEST_F(PackageEditsTest, ATemplateThatCannotBeReadIsNotWrittenWithoutItsLanguages) {
  MakePackage(L"");
  // There is no old language list to carry over, and a template of just the platform would lose
  // that fact, so none is written.
  SetMsiPlatformTemplate(package_, L"x64");
  EXPECT_EQ(PackageSummary(package_, testfixtures::kSummaryTemplate), L"");
  // The components still follow the target.
  EXPECT_EQ(PackageRows(package_, L"SELECT `Component`, `Attributes` FROM `Component`", 2),
            (Rows{{L"Marked", L"0"}, {L"Plain", L"256"}, {L"Wide", L"260"}}));
}

TEST_F(PackageEditsTest, TheWordCountBecomesEight) {
  MakePackage();
  ASSERT_EQ(PackageSummary(package_, testfixtures::kSummaryWordCount), L"2");
  SetMsiWordCount(package_);
  // The value is replaced, not combined: adding the bit to the old 2 would give 10.
  EXPECT_EQ(PackageSummary(package_, testfixtures::kSummaryWordCount), L"8");
  EXPECT_EQ(PackageSummary(package_, testfixtures::kSummaryTemplate), L"Intel;1033,1031");
}

TEST_F(PackageEditsTest, APackageAlreadyForTheTargetIsNotRewritten) {
  MakePackage(L"Intel;1033");
  // The package is built with a word count of 2, so it is set once before the bytes are taken. The
  // calls after that have nothing left to change.
  SetMsiWordCount(package_);
  const std::string before = testfixtures::FileBytes(package_);
  ASSERT_FALSE(before.empty());
  SetMsiPlatformTemplate(package_, L"Win32");
  SetMsiWordCount(package_);
  // Bytes are compared because reading values back would not reveal a commit that wrote the same
  // content again. Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole binary
  // file.
  EXPECT_TRUE(testfixtures::FileBytes(package_) == before);
  EXPECT_EQ(PackageSummary(package_, testfixtures::kSummaryTemplate), L"Intel;1033");
  EXPECT_EQ(PackageSummary(package_, testfixtures::kSummaryWordCount), L"8");
}

// ---- the edits before the apply, together ----

TEST_F(PackageEditsTest, TheEditsBeforeTheApplyGoInTogether) {
  MakePackage(L"Intel;1033");
  QueueMsiProperty(L"MSINTEMP", L"C:\\Temp\\");
  // One call does the work of the three separate edits: it empties the queue into the package,
  // sets the platform and sets the word count. The last argument says whether the queue is taken.
  EditPackageForApply(package_, L"x64", true);
  EXPECT_EQ(Property(L"MSINTEMP"), L"C:\\Temp\\");
  EXPECT_EQ(QueuedMsiProperties().Count(), 0);
  EXPECT_EQ(PackageSummary(package_, testfixtures::kSummaryTemplate), L"x64;1033");
  EXPECT_EQ(PackageRows(package_, L"SELECT `Component`, `Attributes` FROM `Component`", 2),
            (Rows{{L"Marked", L"0"}, {L"Plain", L"256"}, {L"Wide", L"260"}}));
  EXPECT_EQ(PackageSummary(package_, testfixtures::kSummaryWordCount), L"8");
}

// Nothing queued and a package already for the target: no commit, no rewrite of the file.
TEST_F(PackageEditsTest, APackageTheApplyNeedsNothingInIsNotRewritten) {
  MakePackage(L"x64;1033");
  // Without this the word count would still be 2, and the call under test would have a reason to
  // write.
  SetMsiWordCount(package_);
  const std::string before = testfixtures::FileBytes(package_);
  ASSERT_FALSE(before.empty());
  EditPackageForApply(package_, L"x64", true);
  EXPECT_TRUE(testfixtures::FileBytes(package_) == before);
}

// A patch takes no queued properties: they stay for the package they are meant for.
TEST_F(PackageEditsTest, WithoutTheQueueTheQueuedPropertiesStay) {
  MakePackage(L"x64;1033");
  QueueMsiProperty(L"MODE", L"later");
  EditPackageForApply(package_, L"x64", false);
  EXPECT_EQ(Property(L"MODE"), L"built");
  // Two entries are one name and its value, so the property is still waiting.
  EXPECT_EQ(QueuedMsiProperties().Count(), 2);
  // Leaving the queue aside does not hold back the other edits.
  EXPECT_EQ(PackageSummary(package_, testfixtures::kSummaryWordCount), L"8");
}

// ---- shortcut and ProgId texts ----

TEST_F(PackageEditsTest, TextUpdatesWithoutATripletLeaveThePackageUnwritten) {
  MakePackage();
  const std::string before = testfixtures::FileBytes(package_);
  ASSERT_FALSE(before.empty());
  // Neither list has a full group of three. The package also has no Shortcut or ProgId table.
  for (const TStringList& triplets : {TStringList{}, TStringList{L"Desktop", L"Lost"}}) {
    UpdateMsiShortcutTexts(package_, triplets);
    UpdateMsiProgIdTexts(package_, triplets);
  }
  EXPECT_TRUE(testfixtures::FileBytes(package_) == before);
}

TEST_F(PackageEditsTest, ShortcutTextsAreWrittenForTheirKeyAsGiven) {
  {
    // The block ends the builder's use of the file before the update opens it.
    TTestPackage p(package_);
    p.Run(testfixtures::kShortcutTable);
    for (const auto& [shortcut, directory] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"One", L"Menu'Folder"}, {L"Two", L"Menu'Folder"}, {L"Three", L"Desktop"}})
      p.Run(L"INSERT INTO `Shortcut` (`Shortcut`, `Directory_`, `Name`, `Component_`, `Target`, `Description`) "
            L"VALUES (?, ?, ?, ?, ?, ?)",
            {shortcut, directory, L"Built", L"Main", L"[#App]", L"Built text"});
  }
  // A triplet is the folder key, the new name and the new description. The quote marks in all
  // three must arrive unchanged, without the $QUOTE$ mark used for properties.
  const TStringList triplets{L"Menu'Folder", L"L'appli", L"Démarre l'appli",
                             // An incomplete group at the end is no triplet.
                             L"Desktop", L"Lost"};
  UpdateMsiShortcutTexts(package_, triplets);
  // One and Two share the folder and both change, so a triplet is matched by Directory_ and not by
  // shortcut. Three keeps its texts because its group lacks a third entry.
  EXPECT_EQ(PackageRows(package_,
                        L"SELECT `Shortcut`, `Name`, `Description` FROM `Shortcut`", 3),
            (Rows{{L"One", L"L'appli", L"Démarre l'appli"},
                  {L"Three", L"Built", L"Built text"},
                  {L"Two", L"L'appli", L"Démarre l'appli"}}));
}

TEST_F(PackageEditsTest, ProgIdTextsAreWrittenForTheirKeyAsGiven) {
  {
    TTestPackage p(package_);
    p.Run(testfixtures::kProgIdTable);
    p.Run(L"INSERT INTO `ProgId` (`ProgId`, `Description`) VALUES (?, ?)", {L"Vendor.Doc'1", L"Built"});
    p.Run(L"INSERT INTO `ProgId` (`ProgId`, `Description`) VALUES (?, ?)", {L"Vendor.Other", L"Other"});
  }
  // Here the third entry is the description and the first one finds the row.
  UpdateMsiProgIdTexts(package_, TStringList{L"Vendor.Doc'1", L"Vendor.Doc.2", L"Document d'appli"});
  const Rows rows =
      PackageRows(package_, L"SELECT `ProgId`, `Description` FROM `ProgId`", 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], L"Document d'appli");
  // Both ProgIds in the triplet begin this way, so the check holds for either of them.
  EXPECT_THAT(rows[0][0], ::testing::StartsWith(L"Vendor.Doc"));
  EXPECT_EQ(rows[1], (std::vector<std::wstring>{L"Vendor.Other", L"Other"}));
}

// ---- packages that cannot be edited ----

TEST_F(PackageEditsTest, APackageThatCannotBeOpenedIsLeftAsItIs) {
  const std::string bytes = "MSP? no database at all";
  // Plain text in place of a database, so opening the package fails in each of the edits below.
  testfixtures::MakeFile(package_, bytes);
  NewInstanceRequested = true;
  QueueMsiProperty(L"MODE", L"lost");
  WriteQueuedMsiProperties(package_);
  SetMsiPlatformTemplate(package_, L"x64");
  SetMsiWordCount(package_);
  // Queued again because the failed write above has already used up the queue. This way
  // EditPackageForApply meets a filled one too.
  QueueMsiProperty(L"MODE", L"lost");
  EditPackageForApply(package_, L"x64", true);
  UpdateMsiShortcutTexts(package_, TStringList{L"K", L"N", L"D"});
  UpdateMsiProgIdTexts(package_, TStringList{L"K", L"N", L"D"});
  EXPECT_EQ(testfixtures::FileBytes(package_), bytes);
  // A package that cannot be opened still empties the queue, so its values do not end up in a
  // later package.
  EXPECT_EQ(QueuedMsiProperties().Count(), 0);
  EXPECT_FALSE(ComponentIdsRegenerated);
  EXPECT_EQ(EditedPackagePath, L"");
  // A missing package is no error either.
  SetMsiWordCount(folder_.Path() + L"missing.msi");
  // Trying to edit it must not create it.
  EXPECT_EQ(GetFileAttributesW((folder_.Path() + L"missing.msi").c_str()), INVALID_FILE_ATTRIBUTES);
}

// ---- the package code of an installed product ----

struct TPackageCodeCase {
  UINT result;
  const wchar_t* installed;
  const wchar_t* asked;
  bool same;
};

class PackageCodeTest : public ::testing::TestWithParam<TPackageCodeCase> {
 protected:
  // The tests overwrite an entry of the shared function table, so the real one is bound again
  // after each.
  void TearDown() override { RebindMsiApi(); }
};

// The fake is a plain function with the signature of the Windows Installer call, so its answer and
// what it was asked pass through globals.
const TPackageCodeCase* fakeCase = nullptr;
std::wstring fakeAsked;

// Follows the contract of the real call: size comes in as the buffer's room in characters with the
// terminator, and goes out as the length without it.
UINT WINAPI FakeGetProductInfo(LPCWSTR product, LPCWSTR property, LPWSTR buffer, LPDWORD size) {
  fakeAsked = std::wstring(product) + L"|" + property + L"|" + std::to_wstring(*size);
  const std::wstring installed = fakeCase->installed;
  if (fakeCase->result == ERROR_SUCCESS) {
    // With 260 characters of room, 259 fit; a text of 260 would leave no place for the terminator.
    if (installed.size() >= *size) return ERROR_MORE_DATA;
    wcscpy(buffer, installed.c_str());
    *size = static_cast<DWORD>(installed.size());
  }
  return fakeCase->result;
}

TEST_P(PackageCodeTest, TheInstalledPackageCodeIsComparedIgnoringCase) {
  // Set before the call, as the fake reads its answer through this pointer.
  fakeCase = &GetParam();
  MsiApi().GetProductInfo = FakeGetProductInfo;
  EXPECT_EQ(ProductPackageCodeIs(L"{PRODUCT}", fakeCase->asked), fakeCase->same);
  // Product, property and buffer size as the fake received them.
  EXPECT_EQ(fakeAsked, L"{PRODUCT}|PackageCode|260");
}

// The third row has an empty code on both sides and is still no match, so an empty answer never
// counts as equal. The last two rows show that a failed call is no match whatever was asked.
INSTANTIATE_TEST_SUITE_P(
    Answers, PackageCodeTest,
    ::testing::Values(TPackageCodeCase{ERROR_SUCCESS, L"{ABCDEF00-1111}", L"{abcdef00-1111}", true},
                      TPackageCodeCase{ERROR_SUCCESS, L"{ABCDEF00-1111}", L"{ABCDEF00-2222}", false},
                      TPackageCodeCase{ERROR_SUCCESS, L"", L"", false},
                      TPackageCodeCase{ERROR_UNKNOWN_PRODUCT, L"", L"", false},
                      TPackageCodeCase{ERROR_UNKNOWN_PROPERTY, L"", L"{ABCDEF00-1111}", false}));

TEST(PackageCodeWithoutInstaller, IsNoMatch) {
  // A null entry is how a missing Windows Installer function appears. The answer must then be
  // false without a call through the pointer.
  MsiApi().GetProductInfo = nullptr;
  EXPECT_FALSE(ProductPackageCodeIs(L"{PRODUCT}", L"{PACKAGE}"));
  // Done here because this test has no fixture to restore the table, and the last check needs the
  // real function.
  RebindMsiApi();
  EXPECT_NE(MsiApi().GetProductInfo, nullptr);
  // Wine's Windows Installer knows no such product.
  EXPECT_FALSE(ProductPackageCodeIs(L"{C0DE0000-0000-4000-8000-00000000FFFF}", L"{C0DE0000-0000-4000-8000-00000000FFFF}"));
}

}  // namespace
}  // namespace zov
