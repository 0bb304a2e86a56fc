/*
 * Checks the text and the lifetime of the file that hands setup values to Windows Installer
 * actions. The text tests fill settings with comma-text lists of names and values, have them
 * turned into records of name, value and a "$ex" line, and look at what is kept, dropped, masked
 * or redirected. The file tests write bytes under a product code in a temporary folder, then check
 * who can open the path while the object lives and what is left once it is gone. A few more pin
 * the folder and the access list for elevated and plain runs.
 */
#include "install/windowsinstaller/InstallerPropertyFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "install/windowsinstaller/InstallerApply.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "install/windowsinstaller/tests/MsiFoldersFixture.h"

namespace zov {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const wchar_t* kProductCode = L"{0A1B2C3D-1111-2222-3333-444455556666}";

TEST(ReservedMsiPropertyTest, AllListedNamesInAnyLetterCase) {
  // The loops below only sample the list, so the count is what notices an added or dropped name.
  EXPECT_EQ(ReservedMsiPropertyCount(), 202);
  for (const wchar_t* name : {L"ALLUSERS", L"allusers", L"Reboot", L"sourcedir", L"SourceDir", L"MSIHIDDENPROPERTIES",
                              L"REDIRECTEDDLLSUPORT", L"SOURCEDIRPRODUCT", L"MsiUIHideCancel", L"MSIDISABLEEEUI"})
    EXPECT_TRUE(IsReservedMsiProperty(name)) << WideToUtf8(name);
  for (const wchar_t* name : {L"SILENT", L"TITLE", L"TARGETDIR", L"REDIRECTEDDLLSUPPORT", L"ALLUSER", L""})
    EXPECT_FALSE(IsReservedMsiProperty(name)) << WideToUtf8(name);
}

class PropertyFileTextTest : public testfixtures::EngineStateFixture {
 protected:
  TMsiFolders Folders() { return testfixtures::SetupFolders(); }
  // Both outputs are cleared first, so a test that calls this twice sees only what the last build
  // set.
  std::wstring Text(const TMsiApplySettings& s) {
    silent = false;
    title.clear();
    return Utf8ToWide(MsiPropertyFileText(s, Folders(), silent, title));
  }
  bool silent = false;
  std::wstring title;
};

TEST_F(PropertyFileTextTest, RecordsInTheirOrderWithoutReservedNames) {
  // Doubled backslashes come out single: $APPDIR$\\x expands to C:\\Apps\\x and is written as
  // C:\Apps\x. The pair that opens a share name stays, so \\server\\share becomes \\server\share.
  SetVariable(L"APPDIR", L"C:\\\\Apps", L"");
  TMsiApplySettings s;
  s.Install = true;
  s.PropertyPairs = TStringList({L"P1_1", L"$APPDIR$\\\\x", L"P2_1", L"\\\\server\\\\share"}).CommaText();
  // allusers, Reboot and sourcedir leave no record whatever their letter case. The others follow
  // the property pairs in the order given here.
  s.VariablePairs = TStringList({L"allusers", L"TRUE", L"TARGETDIR", L"C:\\\\Program Files\\\\App", L"Reboot", L"F",
                                 L"SILENT", L"true", L"sourcedir", L"x", L"TITLE", L"My Product"})
                        .CommaText();
  EXPECT_EQ(WideToUtf8(Text(s)), WideToUtf8(L"SourceDir\r\nC:\\Setup\\data\\\r\n$ex\r\n"
                                            L"MEDIAPACKAGEPATH\r\n\\Setup\\\r\n$ex\r\n"
                                            L"P1_1\r\nC:\\Apps\\x\r\n$ex\r\n"
                                            L"P2_1\r\n\\\\server\\share\r\n$ex\r\n"
                                            L"TARGETDIR\r\nC:\\Program Files\\App\r\n$ex\r\n"
                                            L"SILENT\r\ntrue\r\n$ex\r\n"
                                            L"TITLE\r\nMy Product\r\n$ex\r\n"));
  // SILENT and TITLE are written like other values and also handed back through the two out
  // parameters.
  EXPECT_TRUE(silent);
  EXPECT_EQ(title, L"My Product");
}

TEST_F(PropertyFileTextTest, SecretsStayOutOfTheFile) {
  // The index pair CMD7, 0 points at entry 0 of StatementNames, which is how PCMD7_7 is known to
  // hold a password while PCMD7_6 is written as usual.
  StatementNames.Add(L"Install Service");
  CommandHeaderIndex.Add(L"CMD7");
  CommandHeaderIndex.Add(L"0");
  // The letter case differs from the pair below on purpose of the match: the typedpw record is
  // dropped whole, and the same value inside CMDLINE is masked.
  MarkSecretVariable(L"TYPEDPW");
  TMsiApplySettings s;
  s.Install = true;
  s.PropertyPairs = TStringList({L"PCMD7_6", L"svc", L"PCMD7_7", L"hunter2"}).CommaText();
  s.VariablePairs =
      TStringList({L"typedpw", L"typed-secret", L"NAME", L"x", L"CMDLINE", L"/s TYPEDPW=typed-secret"}).CommaText();
  // Built while the two global lists are still filled, then they are cleared so that no later test
  // sees them.
  const std::wstring text = Text(s);
  StatementNames.Clear();
  CommandHeaderIndex.Clear();
  EXPECT_THAT(text, HasSubstr(L"PCMD7_6\r\nsvc\r\n$ex\r\n"));
  EXPECT_THAT(text, HasSubstr(L"NAME\r\nx\r\n$ex\r\n"));
  EXPECT_THAT(text, HasSubstr(L"CMDLINE\r\n/s TYPEDPW=********\r\n$ex\r\n"));
  for (const wchar_t* secret : {L"hunter2", L"PCMD7_7", L"typed-secret", L"typedpw"})
    EXPECT_THAT(text, Not(HasSubstr(secret))) << WideToUtf8(secret);
}

TEST_F(PropertyFileTextTest, PatchNamesItsSourceFolder) {
  TMsiApplySettings s;
  s.Patch = true;
  s.VariablePairs = L"SILENT,FALSE";
  EXPECT_THAT(Text(s), testing::StartsWith(L"SourceDir\r\nC:\\Cache\\rev\\\r\n$ex\r\nSRCDIREX\r\nC:\\Cache\\rev\\\r\n$ex\r\n"));
  EXPECT_FALSE(silent);
}

TEST_F(PropertyFileTextTest, RemovalReplacesMissingDrivePathsByTheDataFolder) {
  // With Install, Patch and Maintenance all unset this is a removal. The test counts on a machine
  // without a drive Q: and with C:\windows present.
  TMsiApplySettings s;
  s.PropertyPairs = TStringList({L"GONE", L"Q:\\old\\sources\\", L"THERE", L"C:\\windows", L"TEXT", L"no path",
                                 L"SHARE", L"\\\\nosuchserver\\x"})
                        .CommaText();
  const std::wstring removal = Text(s);
  EXPECT_THAT(removal, HasSubstr(L"GONE\r\nC:\\Setup\\data\\\r\n$ex\r\n"));
  EXPECT_THAT(removal, HasSubstr(L"THERE\r\nC:\\windows\r\n$ex\r\n"));
  EXPECT_THAT(removal, HasSubstr(L"TEXT\r\nno path\r\n$ex\r\n"));
  EXPECT_THAT(removal, HasSubstr(L"SHARE\r\nC:\\Setup\\data\\\r\n$ex\r\n"));
  // An install keeps them.
  s.Install = true;
  EXPECT_THAT(Text(s), HasSubstr(L"GONE\r\nQ:\\old\\sources\\\r\n$ex\r\n"));
  s.Install = false;
  s.Maintenance = true;
  EXPECT_THAT(Text(s), HasSubstr(L"GONE\r\nQ:\\old\\sources\\\r\n$ex\r\n"));
}

TEST_F(PropertyFileTextTest, LineBreaksCannotForgeRecords) {
  TMsiApplySettings s;
  s.Install = true;
  // Written raw, this value would close its own record and open one for ALLUSERS, a name that is
  // otherwise dropped.
  s.VariablePairs = TStringList({L"NOTE", L"a\r\n$ex\r\nALLUSERS\r\n1"}).CommaText();
  const std::wstring text = Text(s);
  EXPECT_THAT(text, HasSubstr(L"NOTE\r\na$NEWLINE$$ex$NEWLINE$ALLUSERS$NEWLINE$1\r\n$ex\r\n"));
  EXPECT_THAT(text, Not(HasSubstr(L"\r\nALLUSERS\r\n")));
}

class PropertyFileTest : public ::testing::Test {
 protected:
  testfixtures::TTempFolder temp{L"msipropfile"};
  std::wstring Path() const { return temp.Path() + kProductCode; }
};

TEST_F(PropertyFileTest, MadeNewAndGoneWithItsObject) {
  {
    // The inner scope ends the object before the last check, since its end is what removes the
    // file.
    TMsiPropertyFile file;
    ASSERT_TRUE(file.Create(temp.Path(), kProductCode, "A\r\n1\r\n$ex\r\n"));
    EXPECT_EQ(file.Path(), Path());
    // The package's actions read it while it is held.
    EXPECT_EQ(testfixtures::FileBytes(Path()), "A\r\n1\r\n$ex\r\n");
    // Nobody changes it meanwhile.
    UniqueHandle writer(CreateFileW(Path().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    // The writer shares reading, writing and deleting, so the refusal comes from the handle the
    // object holds.
    EXPECT_FALSE(writer);
    EXPECT_FALSE(DeleteFileW(Path().c_str()));
  }
  EXPECT_FALSE(FileExistsByAge(Path()));
}

TEST_F(PropertyFileTest, WhatWasPlantedAtThePathIsReplaced) {
  // Windows refuses to delete or overwrite a read-only file, so the attribute has to be dealt with
  // first.
  testfixtures::MakeFile(Path(), "planted", FILE_ATTRIBUTE_READONLY);
  {
    TMsiPropertyFile file;
    ASSERT_TRUE(file.Create(temp.Path(), kProductCode, "ours"));
    EXPECT_EQ(testfixtures::FileBytes(Path()), "ours");
  }
  EXPECT_FALSE(FileExistsByAge(Path()));

  // This makes the product code name a folder with content, which cannot be removed in one step.
  testfixtures::MakeFile(Path() + L"\\inside\\deep.txt", "planted");
  {
    TMsiPropertyFile file;
    ASSERT_TRUE(file.Create(temp.Path(), kProductCode, "ours"));
    EXPECT_EQ(testfixtures::FileBytes(Path()), "ours");
  }
  // Attributes exist for files and folders alike, so a folder left behind would show here too.
  EXPECT_EQ(GetFileAttributesW(Path().c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(PropertyFileTest, AFileRewrittenBeforeItIsHeldIsNotHandedOn) {
  // Between the write and the hold the file is closed: what is held must be what was written.
  PropertyFileWrittenHook = [](const std::wstring& path) {
    // OPEN_EXISTING does not truncate: 20 bytes go over the first part of 32, and the size stays
    // 32. Comparing sizes would not notice the change, only comparing contents does.
    UniqueHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    const std::string planted = "SourceDir\r\nC:\\Evil\r\n";
    DWORD put = 0;
    WriteFile(writer.get(), planted.data(), static_cast<DWORD>(planted.size()), &put, nullptr);
  };
  {
    TMsiPropertyFile file;
    EXPECT_FALSE(file.Create(temp.Path(), kProductCode, "SourceDir\r\nC:\\Setup\\data\\\r\n$ex\r\n"));
    EXPECT_FALSE(file.Created());
  }
  // The hook is global and would otherwise run in later tests.
  PropertyFileWrittenHook = nullptr;
  EXPECT_FALSE(FileExistsByAge(Path()));
}

TEST_F(PropertyFileTest, AnElevatedRunKeepsItInTheSupportFolderForAdministratorsOnly) {
  EXPECT_EQ(PropertyFileFolder(true), SupportFolder);
  EXPECT_EQ(PropertyFileFolder(false), GetTempFolder());
  // "D:P" blocks inherited entries, so only SYSTEM and Administrators get in.
  EXPECT_EQ(PropertyFileSddl(true), L"D:P(A;;FA;;;SY)(A;;FA;;;BA)");
  EXPECT_EQ(PropertyFileSddl(false), UserOnlyFileSddl());
}

TEST_F(PropertyFileTest, AProductCodeThatIsNoPlainNameWritesNothing) {
  TMsiPropertyFile file;
  // Each of these is empty, leaves the folder, or holds a character that a single file name cannot
  // have.
  for (const wchar_t* code : {L"", L"..", L"..\\evil", L"a/b", L"C:x", L"{x}*"})
    EXPECT_FALSE(file.Create(temp.Path(), code, "x")) << WideToUtf8(code);
  EXPECT_FALSE(file.Created());
}

TEST(UserOnlyFileSddlTest, OnlyTheUserSystemAndAdministrators) {
  const std::wstring sddl = UserOnlyFileSddl();
  // The third entry is the user's own SID. WD, BU and AU below stand for Everyone, Users and
  // Authenticated Users.
  ASSERT_THAT(sddl, testing::StartsWith(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;S-1-5-"));
  EXPECT_THAT(sddl, Not(HasSubstr(L";WD)")));
  EXPECT_THAT(sddl, Not(HasSubstr(L";BU)")));
  EXPECT_THAT(sddl, Not(HasSubstr(L";AU)")));
}

}  // namespace
}  // namespace zov
