/*
 * Runs the engine's bootstrap against a temporary program folder and cache, then checks the
 * variables, component lists and folders it leaves behind. The fixture gives each test a fresh
 * product and revision code and replaces the installed-state queries, so a test picks its
 * situation by faking query results, writing state files and registering a cache folder before it
 * calls Run. Several tests run the bootstrap more than once in the same process, so what one run
 * publishes is still there when the next begins. Elevation is injected as well, because it decides
 * which folders and registry roots a run will take data from.
 */
#include "engine/interpreter/Bootstrap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/Components.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/system/ComRegistration.h"
#include "engine/system/Registry.h"
#include "engine/system/SystemInfo.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/msi/WindowsInstaller.h"
#include "engine/core/tests/ElevationFixture.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"

namespace zov {
namespace {

using ::testing::ElementsAre;

// Ends in a backslash because the product code is appended directly; the tests use the same path
// under both the user and the machine root.
constexpr wchar_t kIdentCache[] = L"SOFTWARE\\Trevasko\\Quillmont\\Ident.Cache\\";
constexpr wchar_t kTitle[] = L"Boot Test";

// The byte order mark is optional so that tests can feed the loader both forms of UTF-8 file.
void WriteText(const std::wstring& path, const std::wstring& text, bool bom = false) {
  testfixtures::MakeFile(path, EncodeText(text, TextEncoding::Utf8, bom));
}

// A saved-state file as the engine writes it: two components, the folder lines and the pairs.
std::wstring StateText(const std::wstring& targetDir, const std::wstring& allUsers, const std::wstring& overrideCache,
                       bool mainSelected = true) {
  // Sections end with a "$" line: two names, two selection flags, three empty sections, then name
  // and size lines. Target folder, all-users flag, start menu name and an empty line follow, and
  // after them name and value pairs. The sizes 1000 and 234 are what the tests add up: 1234 with
  // both components selected, 234 when mainSelected is false.
  return std::wstring(L"Main\r\nDocs\r\n$\r\n") + (mainSelected ? L"TRUE" : L"FALSE") +
         L"\r\nTRUE\r\n$\r\n$\r\n$\r\n$\r\nMain\r\n1000\r\nDocs\r\n234\r\n$\r\n" + targetDir + L"\r\n" + allUsers +
         L"\r\nSaved Menu\r\n\r\nCOLOUR\r\nblue\r\nZOVA64WOW\r\nWin32\r\nOVERRIDECACHE\r\n" + overrideCache +
         L"\r\nNATIVE_ENGINE\r\nFALSE\r\n";
}

// The base is a path prefix, not a folder: "C:\X\logs" gives "C:\X\logs.native.data.log" and its
// three siblings. The files are empty, so tests that use them depend on their presence alone.
void WriteNativeLogs(const std::wstring& base) {
  for (const wchar_t* ext : {L".native.elements.log", L".native.data.log", L".native.weight.log",
                             L".native.bitness.log"})
    WriteText(base + ext, L"");
}

std::wstring Var(const wchar_t* name) { return GetVariable(name); }

class BootstrapTest : public testfixtures::EngineStateFixture {
 protected:
  // The base fixture goes first, since the values set here would otherwise be laid over a state it
  // has not prepared yet. Fresh codes keep the registry keys and cache folders of tests that run
  // at the same time apart. OVERRIDECACHE points the engine cache into the temporary folder, so
  // RevisionFolder() can predict where a run looks. The last call makes "not installed" the
  // starting point of each test.
  void SetUp() override {
    EngineStateFixture::SetUp();
    PreviousPinRecords.Clear();
    ProgramFolder = root_ + L"exe\\";
    DataFolder = ProgramFolder + L"data\\";
    ForceDirectoriesEx(ProgramFolder);
    ScriptValues.ProductCode = NewGuidTextUpper();
    ScriptValues.RevisionCode = NewGuidTextUpper();
    ScriptValues.ProjectTitle = kTitle;
    ScriptValues.LayoutCode = 1;
    cache_ = root_ + L"cache\\";
    SetVariable(L"OVERRIDECACHE", cache_, L"test");
    scriptFile_ = root_ + L"support\\setup.msi";
    ResetInstalledStateQueries();
    FakeInstalledState(-1, false, -1);
  }

  void TearDown() override {
    ResetInstalledStateQueries();
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      // The key is found through the current ScriptValues.ProductCode, so a test whose run changes
      // that code has to put the old one back before it ends. The error is ignored because most
      // tests never create the key.
      int error = 0;
      // The shared parent keys stay: other tests may be writing below them right now.
      DeleteRegKey(root, std::wstring(kIdentCache) + ScriptValues.ProductCode, L"", error);
    }
    PreviousPinRecords.Clear();
    EngineStateFixture::TearDown();
  }

  // Installed state as Windows Installer and the native logs would report it.
  void FakeInstalledState(int installState, bool samePackage, int msiState) {
    TInstalledStateQueries& q = InstalledStateQueries();
    // The lambdas capture by value because they stay in the query table after this method returns.
    // NativeLogsExist is not replaced, so native logs are still looked for on disk even when the
    // three other answers are faked.
    q.GetProductInstallState = [installState](const std::wstring&) { return installState; };
    q.ProductPackageCodeIs = [samePackage](const std::wstring&, const std::wstring&) { return samePackage; };
    q.QueryProductState = [msiState](const std::wstring&) { return msiState; };
  }

  std::wstring RevisionFolder() const { return cache_ + ScriptValues.RevisionCode + L"\\"; }

  // Returns void because ASSERT_TRUE needs it. A failed write ends this helper only, not the test
  // that called it.
  void RegisterIdentCache(HKEY root, const std::wstring& folder) {
    int error = 0;
    ASSERT_TRUE(WriteRegString(root, std::wstring(kIdentCache) + ScriptValues.ProductCode, L"", folder, L"", error))
        << error;
  }

  void Run() { RunBootstrap(scriptFile_); }

  // The caches of a plain user's run unless a test says otherwise.
  testfixtures::TInjectedElevation elevation_{false};
  testfixtures::TTempFolder temp_{L"boot_test"};
  // Must stay below temp_: members are initialised in order of declaration, and this one reads the
  // path of the folder that temp_ creates.
  const std::wstring root_ = temp_.Path();
  std::wstring cache_, scriptFile_;
};

// ---- the decision table ----

struct DecisionCase {
  const char* name;
  int installState;  // GetProductInstallState
  bool samePackage;  // ProductPackageCodeIs
  int msiState;      // MsiQueryProductStateW
  // Whether "instance.dat" lies beside the program with the script's own identity, which is how a
  // start from the cache is told from a start elsewhere.
  bool instanceBeside;
  const wchar_t* maintenance;
  const wchar_t* needsUpgrade;
  const wchar_t* newInstance;
};

// Adds the parameter interface to the common fixture, so each row of the table gets the same
// set-up and clean-up as the plain tests.
class BootstrapDecisionTest : public BootstrapTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(BootstrapDecisionTest, SetsTheRunKind) {
  const DecisionCase& c = GetParam();
  FakeInstalledState(c.installState, c.samePackage, c.msiState);
  // The file repeats the script's codes and title, so it changes how the start is classified but
  // not the identity, and the rows stay comparable.
  if (c.instanceBeside)
    WriteText(ProgramFolder + L"instance.dat",
              ScriptValues.ProductCode + L"\r\n" + ScriptValues.RevisionCode + L"\r\n" + kTitle + L"\r\n");
  Run();
  EXPECT_EQ(Var(L"MAINTENANCE"), c.maintenance);
  EXPECT_EQ(Var(L"NEEDSUPGRADE"), c.needsUpgrade);
  EXPECT_EQ(Var(L"NEWINSTANCE"), c.newInstance);
  // No row writes native logs of another revision, so the recommendation stays off whatever the
  // installer reports.
  EXPECT_EQ(Var(L"RECOMMENDEDUPGRADE"), L"FALSE");
}

// State 5 is INSTALLSTATE_DEFAULT, 2 is INSTALLSTATE_ABSENT and -1 is INSTALLSTATE_UNKNOWN. Take
// "OtherPackage": state 5 with a different package, which Windows Installer confirms with 5, gives
// an upgrade, and without "instance.dat" also a new instance. Change only msiState to -1 and the
// same product becomes maintenance. The name function turns each row's name into the test's
// suffix, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootstrapDecisionTest,
    ::testing::Values(
        DecisionCase{"NotInstalled", -1, false, -1, false, L"FALSE", L"FALSE", L"FALSE"},
        DecisionCase{"InstalledSamePackage", 5, true, 5, false, L"TRUE", L"FALSE", L"TRUE"},
        DecisionCase{"InstalledSamePackageFromCache", 5, true, 5, true, L"TRUE", L"FALSE", L"FALSE"},
        DecisionCase{"OtherPackage", 5, false, 5, false, L"FALSE", L"TRUE", L"TRUE"},
        DecisionCase{"OtherPackageFromCache", 5, false, 5, true, L"FALSE", L"TRUE", L"FALSE"},
        // Installed natively only: Windows Installer does not know it, so it is no upgrade.
        DecisionCase{"NativeOnlyOtherPackage", 5, false, -1, false, L"TRUE", L"FALSE", L"TRUE"},
        DecisionCase{"Absent", 2, false, 2, false, L"FALSE", L"FALSE", L"FALSE"}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

TEST_F(BootstrapTest, FailingQueriesGiveAFirstRun) {
  // Only this query throws; the others keep the "not installed" answers from SetUp. The exception
  // must not leave RunBootstrap, and the run goes on as if the product were absent.
  InstalledStateQueries().GetProductInstallState = [](const std::wstring&) -> int {
    throw Exception(L"no installer");
  };
  Run();
  EXPECT_EQ(Var(L"MAINTENANCE"), L"FALSE");
  EXPECT_EQ(Var(L"NEEDSUPGRADE"), L"FALSE");
}

// ---- a first run ----

TEST_F(BootstrapTest, FirstRunPublishesIdentityFoldersAndDefaults) {
  Run();
  EXPECT_EQ(Var(L"PRODUCTCODE"), ScriptValues.ProductCode);
  EXPECT_EQ(Var(L"REVISIONCODE"), ScriptValues.RevisionCode);
  EXPECT_EQ(Var(L"ENGINECACHE"), RevisionFolder());
  std::wstring exe(MAX_PATH, L'\0');
  // GetModuleFileNameW returns the length without the terminator, so the resize cuts the buffer to
  // the path itself. The uninstall link is then expected to be this test program's own file name
  // inside the revision folder.
  exe.resize(GetModuleFileNameW(nullptr, exe.data(), MAX_PATH));
  EXPECT_EQ(Var(L"UNINSTALLLINK"), RevisionFolder() + exe.substr(exe.find_last_of(L'\\') + 1));
  EXPECT_EQ(Var(L"DATADIR"), ProgramFolder + L"data\\");
  EXPECT_EQ(MediaFolder, ProgramFolder + L"data\\");
  EXPECT_EQ(Var(L"STARTMENU"), kTitle);
  EXPECT_EQ(Var(L"ALLUSERS"), BoolToTrueFalse(IsNtElevatedAdmin()));
  // "\Boot Test\" is 11 characters long, so this compares the end of the default folder and leaves
  // the parent open, which depends on the machine.
  EXPECT_EQ(DefaultTargetFolder.substr(DefaultTargetFolder.size() - 11), L"\\Boot Test\\");
  EXPECT_EQ(Var(L"TARGETDIR"), DefaultTargetFolder);
  EXPECT_EQ(Var(L"NATIVE_OLDLOG"), L"");
  // With no saved state to load, the component list holds just the predefined entry, selected and
  // with no installed size.
  EXPECT_THAT(ComponentNames.Items(), ElementsAre(L"ZOVA-PREDEF-COMPONENT"));
  EXPECT_THAT(ComponentSelection.Items(), ElementsAre(L"TRUE"));
  EXPECT_EQ(InstalledComponentsSize, 0);
}

TEST_F(BootstrapTest, WebMediaLayoutTakesItsDataFromTheEngineCache) {
  // With layout 2 the run moves both DataFolder and MediaFolder away from the program's "data"
  // folder that SetUp chose, so DATADIR and the two globals have to agree.
  ScriptValues.LayoutCode = 2;
  Run();
  EXPECT_EQ(Var(L"DATADIR"), RevisionFolder());
  EXPECT_EQ(DataFolder, RevisionFolder());
  EXPECT_EQ(MediaFolder, RevisionFolder());
}

// ---- a maintenance run of the same revision ----

TEST_F(BootstrapTest, MaintenanceLoadsStatePinsAndPropertiesOfTheRevision) {
  FakeInstalledState(5, true, 5);
  WriteText(RevisionFolder() + L"setup.dat", StateText(L"D:\\Saved Target\\", L"FALSE", cache_));
  WriteText(RevisionFolder() + L"setup.lnk", L"C:\\Links\\App.lnk|7|\r\nC:\\Links\\Help.lnk|X|C:\\Help.chm\r\n");
  WriteText(RevisionFolder() + L"setup.par", L"A12\r\nTRUE\r\nP12_1\r\nGr\u00FC\u00DFe\r\n", true);
  // A leftover entry shows that loading replaces the property list: had it appended, "stale" would
  // still come first in the check below.
  SavedPropertyList.Add(L"stale");
  Run();
  EXPECT_EQ(Var(L"MAINTENANCE"), L"TRUE");
  EXPECT_EQ(Var(L"TARGETDIR"), L"D:\\Saved Target\\");
  EXPECT_EQ(Var(L"ALLUSERS"), L"FALSE");
  EXPECT_EQ(Var(L"STARTMENU"), L"Saved Menu");
  EXPECT_EQ(Var(L"COLOUR"), L"blue");
  // The saved names stand alone here. An upgrade, by contrast, keeps the predefined component and
  // adds the older names after it.
  EXPECT_THAT(ComponentNames.Items(), ElementsAre(L"Main", L"Docs"));
  EXPECT_THAT(ComponentSelection.Items(), ElementsAre(L"TRUE", L"TRUE"));
  // Both components are selected, so the size is 1000 + 234.
  EXPECT_EQ(InstalledComponentsSize, 1234);
  EXPECT_THAT(SavedPropertyList.Items(), ElementsAre(L"A12", L"TRUE", L"P12_1", L"Gr\u00FC\u00DFe"));
  EXPECT_THAT(PreviousPinRecords.Items(), ElementsAre(L"C:\\Links\\App.lnk|7|", L"C:\\Links\\Help.lnk|X|C:\\Help.chm"));
}

// A round trip: the engine's own writer makes the file and the bootstrap reads it back, which
// catches a change of format made on one side only.
TEST_F(BootstrapTest, MaintenanceLoadsWhatTheEngineSaved) {
  FakeInstalledState(5, true, 5);
  DefineComponent(L"App", L"", true);
  DefineComponent(L"Extras", L"", false);
  ComponentSizes.SetText(L"App\r\n4096\r\nExtras\r\n50\r\n");
  SetVariable(L"TARGETDIR", L"F:\\Saved\\", L"test");
  SetVariable(L"ALLUSERS", L"FALSE", L"test");
  SetVariable(L"STARTMENU", L"Menu", L"test");
  SetVariable(L"NOTE", L"two\r\nlines", L"test");
  SavedVariableNames.Add(L"NOTE");
  ForceDirectoriesEx(RevisionFolder());
  ASSERT_TRUE(SaveStateFile(RevisionFolder() + L"setup.dat", false, true));
  // Everything just saved is wiped so that the checks can be met from the file alone.
  // OVERRIDECACHE goes with the other variables and must be set again, or the run would look for
  // the state outside the test's cache.
  ClearVariables();
  ClearComponents();
  ComponentSizes.Clear();
  SetVariable(L"OVERRIDECACHE", cache_, L"test");
  Run();
  EXPECT_EQ(Var(L"TARGETDIR"), L"F:\\Saved\\");
  EXPECT_EQ(Var(L"STARTMENU"), L"Menu");
  // The line break is stored as a token to keep the value on one line of the file, and loading
  // leaves the token in place.
  EXPECT_EQ(Var(L"NOTE"), L"two$NEWLINE$lines");
  EXPECT_THAT(ComponentNames.Items(), ElementsAre(L"App", L"Extras"));
  // "Extras" was defined unselected, so its 50 is left out and only the 4096 of "App" counts.
  EXPECT_EQ(InstalledComponentsSize, 4096);
}

TEST_F(BootstrapTest, MaintenanceCountsOnlySelectedComponents) {
  FakeInstalledState(5, true, 5);
  WriteText(RevisionFolder() + L"setup.dat", StateText(L"D:\\T\\", L"TRUE", cache_, false));
  Run();
  EXPECT_EQ(InstalledComponentsSize, 234);
  // No "setup.par" was written for this revision, so there are no saved properties to load.
  EXPECT_TRUE(SavedPropertyList.Empty());
}

TEST_F(BootstrapTest, TruncatedOrUnreadableStateIsNoCachedInstance) {
  FakeInstalledState(5, true, 5);
  const std::wstring whole = StateText(L"D:\\Saved\\", L"FALSE", cache_);
  // The first text stops before the "$" that opens the size section, the second before the
  // OVERRIDECACHE pair. The third has all its sections but two component names and only one
  // selection flag. The last has no sections at all. A loader that applied lines as it read them
  // would leave part of the first three behind.
  for (const std::wstring& text : {whole.substr(0, whole.find(L"$\r\nMain\r\n1000")),  // in the sections
                                   whole.substr(0, whole.find(L"OVERRIDECACHE")),      // in the pairs
                                   std::wstring(L"Main\r\nDocs\r\n$\r\nTRUE\r\n$\r\n$\r\n$\r\n$\r\n$\r\n") +
                                       L"x\r\ny\r\nz\r\n\r\nZOVA64WOW\r\nWin32\r\nOVERRIDECACHE\r\n\r\nNATIVE_ENGINE\r\nF\r\n",
                                   std::wstring(L"\xFFFE\xFFFF garbage")}) {
    // Reset in each pass, since the runs share one process and a value loaded from one text could
    // hide or fake the result of the next.
    ClearComponents();
    SetVariable(L"TARGETDIR", L"C:\\Before\\", L"test");
    SetVariable(L"OVERRIDECACHE", cache_, L"test");
    WriteText(RevisionFolder() + L"setup.dat", text);
    Run();
    // The run kind comes from the installed-state queries, so it remains maintenance although
    // nothing could be loaded.
    EXPECT_EQ(Var(L"MAINTENANCE"), L"TRUE");
    EXPECT_EQ(Var(L"TARGETDIR"), L"C:\\Before\\") << WideToUtf8(text);
    EXPECT_TRUE(ComponentNames.Empty()) << WideToUtf8(text);
    EXPECT_EQ(InstalledComponentsSize, 0);
  }
}

// ---- instance.dat ----

TEST_F(BootstrapTest, InstanceFileBesideTheProgramGivesTheIdentity) {
  const std::wstring product = NewGuidTextUpper(), revision = NewGuidTextUpper();
  // The lines are product code, revision code and title. All three differ from the script's, so
  // each check shows which source won. The revision also names the cache folder, hence the new
  // ENGINECACHE.
  WriteText(ProgramFolder + L"instance.dat", product + L"\r\n" + revision + L"\r\nOther Title\r\n", true);
  const std::wstring scriptProduct = ScriptValues.ProductCode;
  Run();
  EXPECT_EQ(Var(L"PRODUCTCODE"), product);
  EXPECT_EQ(Var(L"REVISIONCODE"), revision);
  EXPECT_EQ(ScriptValues.ProjectTitle, L"Other Title");
  EXPECT_EQ(Var(L"STARTMENU"), L"Other Title");
  EXPECT_EQ(Var(L"ENGINECACHE"), cache_ + revision + L"\\");
  ScriptValues.ProductCode = scriptProduct;  // for the clean-up of the test's keys
}

// Beside a setup in a folder the user may change (downloads, a folder of their own),
// "instance.dat" is the user's: an elevated run keeps the script's own identity.
TEST_F(BootstrapTest, AnElevatedRunTakesNoIdentityFromAFolderOthersMayChange) {
  const std::wstring product = NewGuidTextUpper(), revision = NewGuidTextUpper();
  WriteText(ProgramFolder + L"instance.dat", product + L"\r\n" + revision + L"\r\nOther Title\r\n");
  const std::wstring scriptProduct = ScriptValues.ProductCode, scriptRevision = ScriptValues.RevisionCode;
  // Takes the place of the fixture's unelevated setting for the rest of the test body.
  const testfixtures::TInjectedElevation elevated(true);
  Run();
  EXPECT_EQ(Var(L"PRODUCTCODE"), scriptProduct);
  EXPECT_EQ(Var(L"REVISIONCODE"), scriptRevision);
  EXPECT_EQ(ScriptValues.ProjectTitle, kTitle);
  RemoveFolderTree(cache_);
}

TEST_F(BootstrapTest, HostileOrTruncatedInstanceFileIsIgnored) {
  FakeInstalledState(5, true, 5);
  const std::wstring product = ScriptValues.ProductCode, revision = ScriptValues.RevisionCode;
  // Each text spoils one thing: a revision that is a path or "..", a product with a path in it, a
  // title that climbs folders, a missing title line, or an empty file. The revision becomes part
  // of ENGINECACHE, so accepting "..\..\Windows" would take the cache out of its root. One bad
  // line rejects the file as a whole: the good lines beside it are not used either.
  for (const std::wstring& text :
       {product + L"\r\n..\\..\\Windows\r\nT\r\n", product + L"\r\nC:\\Elsewhere\r\nT\r\n", product + L"\r\n..\r\nT\r\n",
        L"..\\x\r\n" + revision + L"\r\nT\r\n", product + L"\r\n" + revision + L"\r\n..\\..\\Up\r\n",
        product + L"\r\n" + revision + L"\r\n", std::wstring()}) {
    WriteText(ProgramFolder + L"instance.dat", text);
    Run();
    EXPECT_EQ(Var(L"REVISIONCODE"), revision) << WideToUtf8(text);
    EXPECT_EQ(Var(L"PRODUCTCODE"), product);
    EXPECT_EQ(Var(L"ENGINECACHE"), RevisionFolder());
    EXPECT_EQ(ScriptValues.ProjectTitle, kTitle);
    // Counts as absent: a maintenance run started outside the cache is a new instance.
    EXPECT_EQ(Var(L"NEWINSTANCE"), L"TRUE");
  }
}

// ---- an older instance ----

TEST_F(BootstrapTest, UpgradeLoadsTheOlderInstanceWhenAsked) {
  FakeInstalledState(5, false, 5);
  // Build constants are stored as alternating name and value lines. The lower-case "true" here and
  // "TRUE" in other tests both switch the loading on.
  BuildConstants.Add(L"LOADOLDDATA");
  BuildConstants.Add(L"true");
  const std::wstring old = cache_ + NewGuidTextUpper() + L"\\";
  WriteText(old + L"setup.dat", StateText(L"D:\\Old Target\\", L"TRUE", cache_));
  WriteText(old + L"instance.dat", L"x\r\ny\r\nz\r\n");
  RegisterIdentCache(HKEY_CURRENT_USER, old);
  Run();
  EXPECT_EQ(Var(L"NEEDSUPGRADE"), L"TRUE");
  EXPECT_EQ(Var(L"MAINTENANCE"), L"FALSE");
  EXPECT_EQ(Var(L"TARGETDIR"), L"D:\\Old Target\\");
  EXPECT_EQ(Var(L"COLOUR"), L"blue");
  // The older names are added behind the predefined component. ComponentSizes alternates name and
  // size, so the two lines expected next are one pair, where the old file holds two pairs in four
  // lines.
  EXPECT_THAT(ComponentNames.Items(), ElementsAre(L"ZOVA-PREDEF-COMPONENT", L"Main", L"Docs"));
  // The older revision's sizes are not this one's.
  EXPECT_EQ(ComponentSizes.Count(), 2);
  EXPECT_EQ(Var(L"RECOMMENDEDUPGRADE"), L"FALSE");
}

// The same older instance as in the test before, but without LOADOLDDATA: the upgrade is still
// recognised, while folders and components keep their defaults.
TEST_F(BootstrapTest, UpgradeWithoutLoadOldDataKeepsTheDefaults) {
  FakeInstalledState(5, false, 5);
  const std::wstring old = cache_ + NewGuidTextUpper() + L"\\";
  WriteText(old + L"setup.dat", StateText(L"D:\\Old Target\\", L"TRUE", cache_));
  RegisterIdentCache(HKEY_CURRENT_USER, old);
  Run();
  EXPECT_EQ(Var(L"NEEDSUPGRADE"), L"TRUE");
  EXPECT_EQ(Var(L"TARGETDIR"), DefaultTargetFolder);
  EXPECT_THAT(ComponentNames.Items(), ElementsAre(L"ZOVA-PREDEF-COMPONENT"));
}

TEST_F(BootstrapTest, NativeLogsOfAnotherRevisionRecommendAnUpgrade) {
  BuildConstants.Add(L"LOADOLDDATA");
  BuildConstants.Add(L"TRUE");
  const std::wstring old = cache_ + NewGuidTextUpper() + L"\\";
  // The product counts as not installed here, so the logs alone reveal the older instance. That is
  // why the run recommends an upgrade instead of requiring one.
  WriteNativeLogs(old + ScriptValues.ProductCode);
  // Several state files: the one of a whole cached instance is chosen, with its pins.
  WriteText(old + L"other.dat", StateText(L"D:\\Wrong\\", L"TRUE", cache_));
  WriteText(old + L"setup.dat", StateText(L"D:\\Native Old\\", L"TRUE", cache_));
  // These companions of "setup.dat" mark it as the whole instance; "other.dat" has none, so its
  // folder "D:\Wrong\" must not show up.
  for (const wchar_t* ext : {L".exe", L".res", L".par"}) WriteText(old + L"setup" + ext, L"");
  WriteText(old + L"setup.lnk", L"C:\\Old.lnk|7|\r\n");
  RegisterIdentCache(HKEY_CURRENT_USER, old);
  Run();
  EXPECT_EQ(Var(L"NEEDSUPGRADE"), L"FALSE");
  EXPECT_EQ(Var(L"NATIVE_OLDLOG"), old + ScriptValues.ProductCode);
  EXPECT_EQ(Var(L"RECOMMENDEDUPGRADE"), L"TRUE");
  EXPECT_EQ(Var(L"TARGETDIR"), L"D:\\Native Old\\");
  EXPECT_THAT(PreviousPinRecords.Items(), ElementsAre(L"C:\\Old.lnk|7|"));
}

TEST_F(BootstrapTest, NativeLogsOfThisRevisionAreNoOlderInstance) {
  WriteNativeLogs(RevisionFolder() + ScriptValues.ProductCode);
  // The registered folder is the one this run itself uses, so its logs describe the present
  // revision and must not be reported as an old one.
  RegisterIdentCache(HKEY_CURRENT_USER, RevisionFolder());
  Run();
  EXPECT_EQ(Var(L"NATIVE_OLDLOG"), L"");
  EXPECT_EQ(Var(L"RECOMMENDEDUPGRADE"), L"FALSE");
}

TEST_F(BootstrapTest, MachineFolderWithoutLogsYieldsToAUserFolderWithThem) {
  const std::wstring machine = cache_ + L"M\\" + NewGuidTextUpper() + L"\\";
  const std::wstring user = cache_ + L"U\\" + NewGuidTextUpper() + L"\\";
  ForceDirectoriesEx(machine);
  WriteNativeLogs(user + ScriptValues.ProductCode);
  // Both roots name a folder but only the user's holds logs, so the search has to go on past the
  // machine entry. Once both have logs, the second run shows that the machine root takes
  // precedence.
  RegisterIdentCache(HKEY_LOCAL_MACHINE, machine);
  RegisterIdentCache(HKEY_CURRENT_USER, user);
  Run();
  EXPECT_EQ(Var(L"NATIVE_OLDLOG"), user + ScriptValues.ProductCode);
  // With logs of its own the machine folder wins.
  WriteNativeLogs(machine + ScriptValues.ProductCode);
  Run();
  EXPECT_EQ(Var(L"NATIVE_OLDLOG"), machine + ScriptValues.ProductCode);
}

TEST_F(BootstrapTest, HostileIdentCacheFolderIsIgnored) {
  const std::wstring oldRevision = NewGuidTextUpper();
  const std::wstring old = cache_ + oldRevision + L"\\";
  WriteNativeLogs(old + ScriptValues.ProductCode);
  // Both name the same folder, by a detour or relative to wherever the engine runs.
  for (const std::wstring& value : {old + L"..\\" + oldRevision + L"\\", std::wstring(L"cache\\") + oldRevision}) {
    RegisterIdentCache(HKEY_CURRENT_USER, value);
    Run();
    EXPECT_EQ(Var(L"NATIVE_OLDLOG"), L"") << WideToUtf8(value);
  }
  RegisterIdentCache(HKEY_CURRENT_USER, old);
  Run();
  EXPECT_EQ(Var(L"NATIVE_OLDLOG"), old + ScriptValues.ProductCode);
}

TEST_F(BootstrapTest, AnElevatedRunTakesNoOlderInstanceFromTheUsersRegistry) {
  BuildConstants.Add(L"LOADOLDDATA");
  BuildConstants.Add(L"TRUE");
  // Together with LOADOLDDATA, the logs and the registered folder this is all an unelevated run
  // needs to load the old state, so elevation is the one thing that stops it here.
  FakeInstalledState(5, false, 5);
  const std::wstring old = cache_ + NewGuidTextUpper() + L"\\";
  WriteNativeLogs(old + ScriptValues.ProductCode);
  WriteText(old + L"setup.dat", StateText(L"D:\\Planted\\", L"TRUE", cache_));
  RegisterIdentCache(HKEY_CURRENT_USER, old);
  const testfixtures::TInjectedElevation elevated(true);
  Run();
  EXPECT_EQ(Var(L"NATIVE_OLDLOG"), L"");
  // Only the saved folder is ruled out, because the test leaves open which default an elevated run
  // picks.
  EXPECT_NE(Var(L"TARGETDIR"), L"D:\\Planted\\");
  EXPECT_EQ(Var(L"COLOUR"), L"");
}

// ---- the default installed-state queries ----

TEST_F(BootstrapTest, NativeLogsInTheCacheOfThisRevisionMeanInstalled) {
  ResetInstalledStateQueries();
  Run();
  EXPECT_EQ(Var(L"MAINTENANCE"), L"FALSE");
  // Windows Installer does not know this fresh product code, so the change from first run to
  // maintenance comes from the four logs and the registered folder.
  WriteNativeLogs(RevisionFolder() + ScriptValues.ProductCode);
  RegisterIdentCache(HKEY_CURRENT_USER, RevisionFolder());
  Run();
  EXPECT_EQ(Var(L"MAINTENANCE"), L"TRUE");
  EXPECT_EQ(Var(L"NEEDSUPGRADE"), L"FALSE");
}

TEST_F(BootstrapTest, NativeLogsExistWantsAllFourFilesAndAFolder) {
  ResetInstalledStateQueries();
  const auto exists = InstalledStateQueries().NativeLogsExist;
  EXPECT_FALSE(exists(root_ + L"logs"));
  WriteNativeLogs(root_ + L"logs");
  EXPECT_TRUE(exists(root_ + L"logs"));
  // Removing one of the four is enough for the answer to turn false.
  DeleteFileW((root_ + L"logs.native.weight.log").c_str());
  EXPECT_FALSE(exists(root_ + L"logs"));
  // A bare name has no folder part and is refused, so the result cannot depend on the current
  // directory.
  EXPECT_FALSE(exists(L"logs"));
}

TEST_F(BootstrapTest, UnknownProductIsNotInstalledForWindowsInstaller) {
  ResetInstalledStateQueries();
  // Compared with 5 alone because the test needs "not installed", not one particular code for it.
  EXPECT_NE(InstalledStateQueries().QueryProductState(ScriptValues.ProductCode), 5);
  EXPECT_FALSE(InstalledStateQueries().ProductPackageCodeIs(ScriptValues.ProductCode, ScriptValues.RevisionCode));
}

// Windows Installer as the default queries see it: the product installed, with the package
// code the test chooses.
std::wstring fakeProductCode;
// The two fakes are plain functions and cannot capture anything, so the test hands them its codes
// through these globals.
std::wstring fakePackageCode;

INSTALLSTATE WINAPI FakeQueryProductState(LPCWSTR product) {
  return fakeProductCode == product ? INSTALLSTATE_DEFAULT : INSTALLSTATE_UNKNOWN;
}

UINT WINAPI FakeGetProductInfo(LPCWSTR product, LPCWSTR property, LPWSTR buffer, LPDWORD size) {
  if (fakeProductCode != product || std::wstring(property) != L"PackageCode") return ERROR_UNKNOWN_PRODUCT;
  // On entry the size counts the terminator, so a code as long as the buffer does not fit: 38
  // characters need room for 39. On success the size goes back without the terminator, as
  // MsiGetProductInfoW does it.
  if (fakePackageCode.size() >= *size) return ERROR_MORE_DATA;
  wcscpy(buffer, fakePackageCode.c_str());
  *size = static_cast<DWORD>(fakePackageCode.size());
  return ERROR_SUCCESS;
}

TEST_F(BootstrapTest, TheDefaultQueriesAskWindowsInstallerThroughItsTable) {
  ResetInstalledStateQueries();
  fakeProductCode = ScriptValues.ProductCode;
  MsiApi().QueryProductState = FakeQueryProductState;
  MsiApi().GetProductInfo = FakeGetProductInfo;
  // Windows Installer is asked only of a product it has registered.
  const std::wstring registration = L"Software\\Microsoft\\Installer\\Products\\" + PackGuid(fakeProductCode);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, registration.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);

  // Another package of the installed product is an upgrade.
  fakePackageCode = NewGuidTextUpper();
  Run();
  EXPECT_EQ(Var(L"NEEDSUPGRADE"), L"TRUE");
  EXPECT_EQ(Var(L"MAINTENANCE"), L"FALSE");

  // Its own package (the code in any case) is maintenance.
  fakePackageCode = LowerCase(ScriptValues.RevisionCode);
  // Only the fake package code differs from the run before, and now it equals the script's
  // revision code apart from its case.
  Run();
  EXPECT_EQ(Var(L"NEEDSUPGRADE"), L"FALSE");
  EXPECT_EQ(Var(L"MAINTENANCE"), L"TRUE");

  // Unregistered, the product is not installed whatever msi.dll would say.
  RegDeleteKeyW(HKEY_CURRENT_USER, registration.c_str());
  // The fakes still report the product as installed, so the missing registration key alone must
  // make this a first run.
  Run();
  EXPECT_EQ(Var(L"NEEDSUPGRADE"), L"FALSE");
  EXPECT_EQ(Var(L"MAINTENANCE"), L"FALSE");

  // Puts the real functions back, since the table is shared and later tests would otherwise reach
  // the fakes.
  RebindMsiApi();
}

// ---- the engine cache moved ----

TEST_F(BootstrapTest, OverrideCacheMovesTheCacheAndItsState) {
  FakeInstalledState(5, true, 5);
  SetVariable(L"TARGETDIR", L"C:\\Before\\", L"test");
  // The product is installed but the first cache holds no state file, so the target folder set
  // beforehand survives this run.
  Run();
  EXPECT_EQ(Var(L"ENGINECACHE"), RevisionFolder());
  EXPECT_EQ(Var(L"TARGETDIR"), L"C:\\Before\\");
  const std::wstring moved = root_ + L"moved\\";
  // The saved OVERRIDECACHE names the new root as well, so loading the state confirms the move and
  // does not send the cache elsewhere.
  WriteText(moved + ScriptValues.RevisionCode + L"\\setup.dat", StateText(L"E:\\Moved\\", L"TRUE", moved));
  SetVariable(L"OVERRIDECACHE", moved, L"test");
  Run();
  EXPECT_EQ(Var(L"ENGINECACHE"), moved + ScriptValues.RevisionCode + L"\\");
  EXPECT_EQ(Var(L"TARGETDIR"), L"E:\\Moved\\");
  EXPECT_EQ(Var(L"OVERRIDECACHE"), moved);
}

// ---- per-user and all-users caches ----

class BootstrapScopeTest : public BootstrapTest {
 protected:
  void SetUp() override {
    BootstrapTest::SetUp();
    // Without an override the run chooses between the per-user and the all-users application data.
    // Both paths are built after the base SetUp because they end in the revision code it creates.
    SetVariable(L"OVERRIDECACHE", L"", L"test");
    ASSERT_TRUE(GetSpecialFolderPath(CSIDL_LOCAL_APPDATA, user_));
    ASSERT_TRUE(GetSpecialFolderPath(CSIDL_COMMON_APPDATA, common_));
    user_ += ScriptValues.RevisionCode + L"\\";
    common_ += ScriptValues.RevisionCode + L"\\";
  }
  void TearDown() override {
    // These folders lie outside the temporary folder, so nothing else removes them. The contents
    // go first, since RemoveDirectoryW deletes only an empty folder.
    for (const std::wstring& folder : {user_, common_}) {
      DeleteTreeForced(folder + L"*");
      RemoveDirectoryW(folder.c_str());
    }
    BootstrapTest::TearDown();
  }
  std::wstring user_, common_;
};

TEST_F(BootstrapScopeTest, PerUserStateIsLoadedFromThePerUserCache) {
  FakeInstalledState(5, true, 5);
  // The two files differ in folder and all-users flag, so the checks show which was read, and that
  // the flag came from the same file as the folder.
  WriteText(user_ + L"setup.dat", StateText(L"C:\\Per User\\", L"FALSE", L""));
  WriteText(common_ + L"setup.dat", StateText(L"C:\\All Users\\", L"TRUE", L""));
  Run();
  EXPECT_EQ(Var(L"TARGETDIR"), L"C:\\Per User\\");
  EXPECT_EQ(Var(L"ALLUSERS"), L"FALSE");
}

TEST_F(BootstrapScopeTest, WithoutPerUserStateTheAllUsersCacheIsUsed) {
  FakeInstalledState(5, true, 5);
  WriteText(common_ + L"setup.dat", StateText(L"C:\\All Users\\", L"TRUE", L""));
  Run();
  EXPECT_EQ(Var(L"TARGETDIR"), L"C:\\All Users\\");
  EXPECT_EQ(Var(L"ALLUSERS"), L"TRUE");
}

TEST_F(BootstrapScopeTest, FreshRunTakesAllUsersFromElevation) {
  // No state file exists in either place, so ALLUSERS follows elevation alone and in turn selects
  // the cache root. The second run must also replace the FALSE published by the first.
  Run();
  EXPECT_EQ(Var(L"ALLUSERS"), L"FALSE");
  EXPECT_EQ(Var(L"ENGINECACHE"), user_);
  const testfixtures::TInjectedElevation elevated(true);
  Run();
  EXPECT_EQ(Var(L"ALLUSERS"), L"TRUE");
  EXPECT_EQ(Var(L"ENGINECACHE"), common_);
}

// A saved state planted in the user's own application data: an elevated run, fresh or in
// maintenance, takes none of it (folders, variables, the cache it would move to).
TEST_F(BootstrapScopeTest, AnElevatedRunLoadsNoStateFromTheUsersOwnCache) {
  WriteText(user_ + L"setup.dat", StateText(L"C:\\Planted\\", L"FALSE", L"C:\\Planted Cache\\"));
  const testfixtures::TInjectedElevation elevated(true);
  for (const int installState : {-1, 5}) {
    // -1 gives a fresh run and 5 a maintenance run. Both must refuse the file, the second even
    // though the installer reports the same package as installed.
    FakeInstalledState(installState, true, installState);
    Run();
    EXPECT_NE(Var(L"TARGETDIR"), L"C:\\Planted\\") << installState;
    EXPECT_EQ(Var(L"COLOUR"), L"") << installState;
    EXPECT_EQ(Var(L"OVERRIDECACHE"), L"") << installState;
    EXPECT_EQ(Var(L"ALLUSERS"), L"TRUE") << installState;
  }
}

// Anyone may create the revision folder in the all-users application data beforehand (and
// Wine reads every folder back as the user's): an elevated run loads nothing from it and keeps
// its cache under a fresh name.
TEST_F(BootstrapScopeTest, AnElevatedRunLoadsNoStateFromAnAllUsersFolderOthersMayChange) {
  FakeInstalledState(5, true, 5);
  WriteText(common_ + L"setup.dat", StateText(L"C:\\Planted\\", L"TRUE", L""));
  const testfixtures::TInjectedElevation elevated(true);
  Run();
  EXPECT_NE(Var(L"TARGETDIR"), L"C:\\Planted\\");
  EXPECT_EQ(Var(L"COLOUR"), L"");
  const std::wstring cache = Var(L"ENGINECACHE");
  EXPECT_NE(cache, common_);
  // The cache keeps the revision code as its last folder but sits under a different parent than
  // usual.
  EXPECT_TRUE(EndsText(ScriptValues.RevisionCode + L"\\", cache)) << WideToUtf8(cache);
  // Dropping the backslash and then the last name gives the parent with the fresh name. TearDown
  // knows only user_ and common_, so this folder has to be removed here.
  RemoveFolderTree(ExtractFilePath(StripTrailingBackslash(cache)));
}

}  // namespace
}  // namespace zov
