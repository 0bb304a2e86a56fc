/*
 * Checks the text handed to Windows Installer as its command line, without calling the installer.
 * BuildMsiCommandLine gets the settings, the folders, what is known about the installed product
 * and the names to hide, and joins properties that each end in a blank. The folders come
 * ready-made from a fixture, except in the tests of FormMsiFolders and its helpers, which use real
 * directories. Secrets run through several tests: they are masked in text for the log, given in
 * quotes on the line and named in MsiHiddenProperties.
 */
#include "install/windowsinstaller/InstallerCommandLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "install/windowsinstaller/tests/MsiFoldersFixture.h"

namespace zov {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class CommandLineTest : public testfixtures::EngineStateFixture {
 protected:
  // Leaves the Install, Maintenance and Patch flags alone, so a test sets just those that its kind
  // of run needs.
  TMsiApplySettings Settings() {
    TMsiApplySettings s;
    s.PackagePath = L"C:\\Setup\\zov1\\product.msi";
    s.InstallLocation = L"C:\\Program Files\\Product";
    s.ProductCode = L"{11111111-2222-3333-4444-555555555555}";
    return s;
  }
  TMsiFolders Folders(bool quoteMsi = false, bool quoteData = false) {
    return testfixtures::SetupFolders(quoteMsi, quoteData);
  }
};

// This block and kSources end in a blank, as the built properties do, so the expected lines can be
// put together by plain concatenation.
constexpr const wchar_t* kArp =
    L"ARPSYSTEMCOMPONENT=1 ARPNOREMOVE=1 ARPNOMODIFY=1 ARPNOREPAIR=1 ARPINSTALLLOCATION=\"C:\\Program Files\\Product\" ";
constexpr const wchar_t* kSources =
    L"SRCDIR=C:\\Setup\\data\\ SOURCELIST=C:\\Setup\\data\\;C:\\Setup\\zov1\\ MEDIAPACKAGEPATH=\\Setup\\ REBOOT=R ";

// Installed and advertised choose the leading verbs: an installed product is reinstalled, but one
// that is merely advertised gets ADDLOCAL. A removal carries no ARP block, since its entry is
// going away.
TEST_F(CommandLineTest, EachKindOfRunGetsItsTableRow) {
  struct Case {
    const char* name;
    bool install, maintenance, installed, advertised;
    std::wstring expected;
  } cases[] = {
      {"fresh install", true, false, false, false, L"ADDLOCAL=ALL ALLUSERS=\"\" " + std::wstring(kArp) + kSources},
      {"install over installed", true, false, true, false,
       L"REINSTALL=ALL REINSTALLMODE=vomus ALLUSERS=\"\" " + std::wstring(kArp) + kSources},
      {"install over an advertised product", true, false, true, true,
       L"ADDLOCAL=ALL ADVERTISE=\"\" ALLUSERS=\"\" " + std::wstring(kArp) + kSources},
      {"maintenance, not installed", false, true, false, false,
       L"ADVERTISE=ALL ALLUSERS=\"\" " + std::wstring(kArp) + kSources},
      {"maintenance, installed", false, true, true, false,
       L"REINSTALL=ALL REINSTALLMODE=vomus ALLUSERS=\"\" " + std::wstring(kArp) + kSources},
      {"removal", false, false, true, false, L"REMOVE=ALL ALLUSERS=\"\" " + std::wstring(kSources)},
  };
  for (const Case& c : cases) {
    TMsiApplySettings s = Settings();
    s.Install = c.install;
    s.Maintenance = c.maintenance;
    // Compared as UTF-8 so that a mismatch is printed as readable text.
    EXPECT_EQ(WideToUtf8(BuildMsiCommandLine(s, Folders(), c.installed, c.advertised, L"")), WideToUtf8(c.expected))
        << c.name;
  }
}

TEST_F(CommandLineTest, PatchTakesThePatchSourceFolderAndNothingMore) {
  TMsiApplySettings s = Settings();
  s.Patch = true;
  // The product counts as installed here, yet the line starts with ADDLOCAL and not with
  // REINSTALL: the patch flag comes before the choice made from the product state.
  EXPECT_EQ(BuildMsiCommandLine(s, Folders(), true, false, L""),
            L"ADDLOCAL=ALL ALLUSERS=\"\" SRCDIR=C:\\Cache\\rev\\ SRCDIREX=C:\\Cache\\rev\\ ");
  // The patch source folder follows the quote flag of the data folder, the second argument.
  EXPECT_EQ(BuildMsiCommandLine(s, Folders(false, true), true, false, L""),
            L"ADDLOCAL=ALL ALLUSERS=\"\" SRCDIR=\"C:\\Cache\\rev\\\" SRCDIREX=\"C:\\Cache\\rev\\\" ");
}

TEST_F(CommandLineTest, SwitchesComeFromTheVariables) {
  SetVariable(L"ALLUSERS", L"TRUE", L"");
  // Written in lower case to show that the value is compared without regard to case.
  SetVariable(L"ZOVA_DISABLE_ROLLBACK", L"true", L"");
  SetVariable(L"ZOVA_DISABLE_VISTA_RESTART_MANAGER", L"TRUE", L"");
  TMsiApplySettings s = Settings();
  s.Install = true;
  EXPECT_THAT(BuildMsiCommandLine(s, Folders(), false, false, L""),
              StartsWith(L"ADDLOCAL=ALL ALLUSERS=1 DISABLEROLLBACK=1 MSIRESTARTMANAGERCONTROL=Disable ARPSYSTEMCOMPONENT=1"));
}

TEST_F(CommandLineTest, QuoteFlagsQuoteTheSourceValues) {
  TMsiApplySettings s = Settings();
  s.Install = true;
  // Just SOURCELIST contains the package folder, so it alone gets quotes. The data folder is part
  // of all three values, and its flag below quotes them all.
  const std::wstring msiOnly = BuildMsiCommandLine(s, Folders(true, false), false, false, L"");
  EXPECT_THAT(msiOnly, HasSubstr(L"SRCDIR=C:\\Setup\\data\\ SOURCELIST=\"C:\\Setup\\data\\;C:\\Setup\\zov1\\\" "
                                 L"MEDIAPACKAGEPATH=\\Setup\\ REBOOT=R "));
  const std::wstring data = BuildMsiCommandLine(s, Folders(false, true), false, false, L"");
  EXPECT_THAT(data, HasSubstr(L"SRCDIR=\"C:\\Setup\\data\\\" SOURCELIST=\"C:\\Setup\\data\\;C:\\Setup\\zov1\\\" "
                              L"MEDIAPACKAGEPATH=\"\\Setup\\\" REBOOT=R "));
}

TEST_F(CommandLineTest, NoValueCanEndItsQuotesAndAddProperties) {
  TMsiApplySettings s = Settings();
  s.Install = true;
  // The value tries to close its quotes and add REMOVE=ALL. Quotes inside are doubled, so the
  // installer reads the text as part of the path; the three quotes at the end are one doubled and
  // the closing one.
  s.InstallLocation = L"C:\\App\" REMOVE=ALL X=\"";
  const std::wstring line = BuildMsiCommandLine(s, Folders(), false, false, L"");
  EXPECT_THAT(line, HasSubstr(L"ARPINSTALLLOCATION=\"C:\\App\"\" REMOVE=ALL X=\"\"\" "));
  // A value that was to go unquoted is quoted once it holds a blank or a quote.
  EXPECT_EQ(MsiCommandLineProperty(L"SRCDIR", L"C:\\a b\\", false), L"SRCDIR=\"C:\\a b\\\" ");
  EXPECT_EQ(MsiCommandLineProperty(L"SRCDIR", L"C:\\a\"b", false), L"SRCDIR=\"C:\\a\"\"b\" ");
  EXPECT_EQ(MsiCommandLineProperty(L"SRCDIR", L"C:\\ab\\", false), L"SRCDIR=C:\\ab\\ ");
}

TEST_F(CommandLineTest, HiddenPropertiesEndTheLine) {
  TMsiApplySettings s = Settings();
  s.Install = true;
  EXPECT_THAT(BuildMsiCommandLine(s, Folders(), false, false, L"PASSWORD;P7_2"),
              testing::EndsWith(L"REBOOT=R MsiHiddenProperties=\"PASSWORD;P7_2\" "));
  // Without names to hide, the property is left out and not written with an empty value.
  EXPECT_THAT(BuildMsiCommandLine(s, Folders(), false, false, L""), Not(HasSubstr(L"MsiHiddenProperties")));
}

TEST_F(CommandLineTest, SecretVariablesAreMaskedAndHidden) {
  MarkSecretVariable(L"DBPASSWORD");
  // The pairs alternate name and value. The secret is spelled in lower case although it was marked
  // in capitals, so the lookup must ignore case while the output keeps the spelling given.
  TStringList pairs{L"TARGETDIR", L"C:\\App", L"dbpassword", L"s3cret", L"NAME", L"x"};
  const std::wstring masked = MaskSecretPairs(pairs.CommaText(), &IsSecretVariable);
  EXPECT_THAT(masked, Not(HasSubstr(L"s3cret")));
  TStringList back;
  back.SetCommaText(masked);
  EXPECT_EQ(back.CommaText(), TStringList({L"TARGETDIR", L"C:\\App", L"dbpassword", L"********", L"NAME", L"x"}).CommaText());
  EXPECT_EQ(MsiHiddenPropertyNames(L"", pairs.CommaText()), L"dbpassword");
  // Nothing secret: the text is handed on as it came.
  EXPECT_EQ(MaskSecretPairs(L"A,1,B,2", &IsSecretVariable), L"A,1,B,2");
  // Given on the command line, the secret is in CMDLINE too.
  const TStringList commandLine{L"CMDLINE", L"/s DBPASSWORD=s3cret NAME=x", L"NAME", L"x"};
  EXPECT_EQ(MaskSecretPairs(commandLine.CommaText(), &IsSecretVariable),
            TStringList({L"CMDLINE", L"/s DBPASSWORD=******** NAME=x", L"NAME", L"x"}).CommaText());
}

TEST_F(CommandLineTest, TheServicePasswordPropertyIsMaskedAndHidden) {
  // Statement 0 is "Install Service" under the command id CMD7: its parameter 7 is the password.
  StatementNames.Add(L"Install Service");
  CommandHeaderIndex.Add(L"CMD7");
  CommandHeaderIndex.Add(L"0");
  const std::wstring properties =
      TStringList({L"ACMD7", L"TRUE", L"PCMD7_6", L"svc", L"PCMD7_7", L"hunter2"}).CommaText();
  // The property name is made of P, the command id and the parameter number. PCMD7_6 of the same
  // statement stays readable, so the number decides and not the command.
  EXPECT_EQ(MaskSecretPairs(properties, &IsSecretProperty), L"ACMD7,TRUE,PCMD7_6,svc,PCMD7_7,********");
  MarkSecretVariable(L"TYPEDPW");
  // Names of secret variables come first, then those of properties, joined by semicolons as
  // MsiHiddenProperties expects.
  EXPECT_EQ(MsiHiddenPropertyNames(properties, L"TYPEDPW,x,OTHER,y"), L"TYPEDPW;PCMD7_7");
  StatementNames.Clear();
  CommandHeaderIndex.Clear();
}

TEST_F(CommandLineTest, SecretsAreGivenAtTheCallAndHidden) {
  StatementNames.Add(L"Install Service");
  CommandHeaderIndex.Add(L"CMD7");
  CommandHeaderIndex.Add(L"0");
  MarkSecretVariable(L"DBPASS");
  TMsiApplySettings s = Settings();
  s.Install = true;
  // The value holds two quotes in a row, which become four on the line; the text X=1 after them
  // therefore stays inside the value.
  s.PropertyPairs = TStringList({L"ACMD7", L"TRUE", L"PCMD7_6", L"svc", L"PCMD7_7", L"pa ss\"\" X=1"}).CommaText();
  s.VariablePairs = TStringList({L"DBPASS", L"db-secret", L"NAME", L"x"}).CommaText();
  // The names to hide come from the same pairs as the values, so a secret on the line is also
  // listed as hidden.
  const std::wstring line =
      BuildMsiCommandLine(s, Folders(), false, false, MsiHiddenPropertyNames(s.PropertyPairs, s.VariablePairs));
  StatementNames.Clear();
  CommandHeaderIndex.Clear();
  // Quoted so that no value ends early and adds properties of its own.
  EXPECT_THAT(line, HasSubstr(L"DBPASS=\"db-secret\" PCMD7_7=\"pa ss\"\"\"\" X=1\" "
                              L"MsiHiddenProperties=\"DBPASS;PCMD7_7\" "));
  // What is no secret goes through the property file and the package's table, as before.
  EXPECT_THAT(line, Not(HasSubstr(L"PCMD7_6")));
  EXPECT_THAT(line, Not(HasSubstr(L"NAME=")));
}

TEST(MediaPackagePathTest, ParentOfTheDataFolderWithoutItsDrive) {
  EXPECT_EQ(MediaPackagePathOf(L"C:\\Setup\\data\\"), L"\\Setup\\");
  EXPECT_EQ(MediaPackagePathOf(L"C:\\data\\"), L"\\");
  // Server and share together count as the drive, so both are dropped: what remains is the parent
  // folder below the share.
  EXPECT_EQ(MediaPackagePathOf(L"\\\\server\\share\\Setup\\data\\"), L"\\Setup\\");
}

TEST_F(CommandLineTest, FoldersTakeTheirShortFormsAndTheDataFolderIsMade) {
  testfixtures::TTempFolder temp(L"msifolders");
  TMsiApplySettings s = Settings();
  s.PackagePath = temp.Path() + L"product.msi";
  s.DataFolder = temp.Path() + L"data\\";
  // Besides working out the paths, this creates the data folder; it has to exist before Windows
  // can give a short form for it.
  const TMsiFolders folders = FormMsiFolders(s);
  EXPECT_TRUE(DirectoryExistsAttr(s.DataFolder));
  EXPECT_EQ(folders.DataFolder.back(), L'\\');
  EXPECT_EQ(folders.MsiFolder.back(), L'\\');
  EXPECT_FALSE(folders.QuoteDataFolder);
  EXPECT_EQ(folders.MediaPackagePath, MediaPackagePathOf(folders.DataFolder));

  // A patch makes no data folder, and a folder without a short form is quoted.
  TMsiApplySettings patch = Settings();
  patch.Patch = true;
  patch.PackagePath = temp.Path() + L"fix.MSP";
  patch.DataFolder = temp.Path() + L"nodata\\";
  patch.PatchSourceFolder = temp.Path();
  // The data folder is not created for a patch, so there is no short form to find. The path stays
  // as it was given and is marked for quoting.
  const TMsiFolders patchFolders = FormMsiFolders(patch);
  EXPECT_FALSE(DirectoryExistsAttr(patch.DataFolder));
  EXPECT_TRUE(patchFolders.QuoteDataFolder);
  EXPECT_EQ(patchFolders.DataFolder, patch.DataFolder);
}

TEST(ShortFolderFormTest, BlanksAndMissingFoldersNeedQuotes) {
  bool quotes = false;
  EXPECT_EQ(ShortFolderForm(L"C:\\no such folder here\\", quotes), L"C:\\no such folder here\\");
  EXPECT_TRUE(quotes);
  const std::wstring windows = ShortFolderForm(L"C:\\windows\\", quotes);
  // The flag was true from the call before, so this also shows that it is cleared and not just
  // set.
  EXPECT_FALSE(quotes);
  EXPECT_EQ(windows.back(), L'\\');
}

}  // namespace
}  // namespace zov
