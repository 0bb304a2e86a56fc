/*
 * Runs the statements "Apply Changes" and "Apply Patch" on a temporary folder tree and the
 * registry, while lambdas stand in for the Windows Installer apply, the native engine, the message
 * box and the folder browser and record their calls. The base fixture fills the engine's global
 * values and the script variables; a test changes a few of them, runs a statement and then looks
 * at the recorded calls, the result variable, the cache folder and the uninstall keys. As this
 * state is shared by the whole process, TearDown puts hooks, services and keys back. Two kinds of
 * tests build on it further: one with files taken into a held support folder, one with parameter
 * tables.
 */
#include "engine/statements/installation/ApplyStatements.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/SourceLocation.h"
#include "engine/core/SupportFolder.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/ElevationFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/statements/installation/BuildTimeStatements.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "engine/system/Registry.h"
#include "install/windowsinstaller/InstallerApply.h"
#include "install/windowsinstaller/PackageEdits.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/security/FolderSecurity.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testfixtures::FileBytes;

// Also the name of the probe file: SetUp puts an empty file of this name into the data folder, and
// a maintenance run that does not find it there looks elsewhere for its sources.
constexpr const wchar_t* kProduct = L"{5A1E0000-1111-2222-3333-444444444444}";
// Contains letters that are no hexadecimal digits, so it works only as text; here it names the
// cache folder.
constexpr const wchar_t* kRevision = L"{5A1E0000-REVI-SION-0000-000000000001}";

// One call of the Windows Installer apply as the statement made it.
struct TApplyCall {
  // SetUp fills this by position, and the order differs from the parameters of the hook. The three
  // flags have one type, so moving one here without moving it there would swap them without a
  // compile error.
  bool patch, maintenance, install;
  std::wstring package, workingPath, installLocation, productCode, properties, variables;
};

// The starting state is a silent installation for the current user, not elevated, in Windows
// Installer mode, with its sources at hand and an apply that reports 1. A test states only where
// it departs from that.
class ApplyStatementTest : public testing::StatementRunFixture {
 protected:
  void SetUp() override {
    StatementRunFixture::SetUp();
    root_ = temp_.Path();
    setup_ = root_ + L"setup\\";
    ForceDirectoriesEx(setup_ + L"data");
    ForceDirectoriesEx(root_ + L"support");
    // Both folders are the same here, as in a run that took no copies of its files; tests of taken
    // copies point SetupFilesFolder below the support folder.
    ProgramFolder = setup_;
    SetupFilesFolder = setup_;
    ProgramName = L"setup";
    SupportFolder = root_ + L"support\\";
    TempFolder = root_;
    DataFolder = setup_ + L"data\\";
    MediaFolderArgument.clear();
    EditedPackagePath.clear();
    ScriptValues.ProductCode = kProduct;
    ScriptValues.RevisionCode = kRevision;
    ScriptValues.ProductVersion = L"2.5.1";
    ScriptValues.Publisher = L"Maker";
    ScriptValues.Contact = L"Contact";
    ScriptValues.HelpLink = L"help";
    ScriptValues.UpdateInfoLink = L"update";
    ScriptValues.Comments = L"comments";
    ScriptValues.LayoutCode = 0;
    SourceProbeName = kProduct;
    // Without this file a run with MAINTENANCE set would find no sources and cancel.
    WriteFileBytes(DataFolder + kProduct, "");
    // Each file holds its own name as content, so a copy in the cache shows which file it came
    // from.
    for (const wchar_t* name : {L"setup.res", L"setup.msi", L"zov.lib", L"setup.bmp"})
      WriteFileBytes(setup_ + name, WideToUtf8(name));
    // The process id keeps the uninstall key, which is named after the title, apart from that of
    // another test process running at the same time.
    title_ = L"Zov Apply Test " + IntToStr(static_cast<int>(GetCurrentProcessId()));
    // Where the tests expect the cache: the folder given as OVERRIDECACHE below, then the revision
    // code. The two must be changed together.
    cache_ = root_ + L"cache\\" + kRevision + L"\\";
    // TARGETDIR carries a doubled backslash on purpose: the tests expect the path to arrive as
    // "C:\App\" in the apply and in the uninstall entry.
    const std::pair<const wchar_t*, std::wstring> variables[] = {
        {L"TITLE", title_},         {L"ALLUSERS", L"FALSE"},       {L"TARGETDIR", L"C:\\\\App\\"},
        {L"MAINTENANCE", L"FALSE"}, {L"NATIVE_ENGINE", L"FALSE"},   {L"ABORTONERROR", L"TRUE"},
        {L"ABORTEDONERROR", L"FALSE"}, {L"SAVEDATA", L"FALSE"},     {L"MODIFY", L"TRUE"},
        {L"NATIVE_LOGGING", L""},   {L"NATIVE_OLDLOG", L""},        {L"NATIVE_ROLLBACK", L"TRUE"},
        {L"LANGUAGE", L""},         {L"DELAYUNTIL_APPLYCHANGES", L"FALSE"},
        {L"ZOVA_COMPRESS_INSTALLER_CACHE", L"FALSE"}, {L"REBOOTCOMPUTER", L"FALSE"}, {L"LASTERROR", L""},
        {L"OVERRIDECACHE", root_ + L"cache\\"}};
    for (const auto& [name, value] : variables) SetVariable(name, value, L"");
    SilentRun = true;

    // Stands in for the Windows Installer apply: it records its arguments, hands out the error
    // text and code the test has chosen, and touches no product.
    ApplyStatementHooks().ApplyMsiChanges = [this](bool patch, const std::wstring& package,
                                                   const std::wstring& workingPath, const std::wstring& location,
                                                   std::wstring& errorText, bool maintenance, bool install,
                                                   const std::wstring& productCode, const std::wstring& properties,
                                                   const std::wstring& variables) {
      calls_.push_back({patch, maintenance, install, package, workingPath, location, productCode, properties,
                        variables});
      errorText = applyError_;
      // Runs before the statement has its result, so a test can change state as if it happened
      // during the apply.
      if (onApply_) onApply_();
      return applyCode_;
    };
    ApplyStatementHooks().UpdateMsiShortcutTexts = [this](const std::wstring& package, const TStringList& t) {
      textUpdates_.push_back(L"shortcuts " + package + L" " + IntToStr(t.Count()));
    };
    ApplyStatementHooks().UpdateMsiProgIdTexts = [this](const std::wstring& package, const TStringList& t) {
      textUpdates_.push_back(L"progids " + package + L" " + IntToStr(t.Count()));
    };
    // Each call uses up the first prepared answer; an empty list acts like a user who closes the
    // browser.
    SourceFolderBrowser() = [this](HWND, std::wstring& folder) {
      ++browsed_;
      if (browseAnswers_.empty()) return false;
      folder = browseAnswers_.front();
      browseAnswers_.erase(browseAnswers_.begin());
      return true;
    };
    ApplyStatementHooks().MessageBox = [this](HWND, const std::wstring& text, const std::wstring&, UINT) {
      boxes_.push_back(text);
      return IDOK;
    };
    // Saved before the one service is replaced, so that TearDown can restore the whole set.
    savedServices_ = InterpreterServices();
    InterpreterServices().QueueInstallerProperty = [this](const std::wstring& name, const std::wstring& value) {
      queued_.push_back(name + L"=" + value);
    };
  }

  void TearDown() override {
    // Both roots are cleaned, so the keys go wherever a test had them written. Errors are ignored
    // because many tests leave no such key.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      int error = 0;
      DeleteRegKey(root, std::wstring(UninstallKeyPrefix) + title_, L"", error);
      DeleteRegKey(root, std::wstring(UninstallKeyPrefix) + kProduct, L"", error);
      DeleteRegKey(root, IdentCacheKey(kProduct), L"", error);
    }
    // The hooks are global, and their lambdas hold a pointer to this fixture; left in place they
    // would be called after it is gone.
    ApplyStatementHooks() = DefaultApplyStatementHooks();
    SourceFolderBrowser() = DefaultSourceFolderBrowser();
    NativeEngineHooks() = {};
    InterpreterServices() = savedServices_;
    InstalledSourceFolder.clear();
    SourceProbeName.clear();
    ApplyChangesCompleted = false;
    ScriptValues = TScriptValues{};
    StatementRunFixture::TearDown();
  }

  // Neither flag set means a maintenance run. The first parameter, "Progress", comes back in the
  // tests as the working path "Progress.dfm" in the support folder.
  void ApplyChanges(bool install, bool remove, const std::wstring& result = L"RESULT") {
    Run(L"Apply Changes", {L"Progress", result, BoolToTrueFalse(install), BoolToTrueFalse(remove)});
  }

  // The text starts empty and the error is not looked at, so a comparison with expected text is
  // what reveals a failed read. The key is given without UninstallKeyPrefix, unlike in KeyExists,
  // which takes the whole path.
  std::wstring Uninstall(HKEY root, const std::wstring& key, const wchar_t* value) {
    int error = 0;
    std::wstring text;
    ReadRegString(root, std::wstring(UninstallKeyPrefix) + key, value, error, text);
    return text;
  }
  bool KeyExists(HKEY root, const std::wstring& key) { return RegKeyExists(root, key, L""); }
  // The cached engine has the file name of the running module, which in these tests is the test
  // program and not "setup.exe".
  std::wstring EngineName() const { return ExtractFileName(ModuleFilePath(nullptr)); }

  // Native engine seams that record their calls and report Result.
  void BindNativeEngine(int result, bool ok = true) {
    // The parameter ok is what every mode returns, while result is what NativeResultCode reports,
    // so a test can let the two disagree.
    NativeEngineHooks().RunNativeEngine = [this, ok](const std::wstring& mode, TScriptRun&, bool) {
      native_.push_back(mode);
      if (onNative_) onNative_(mode);
      return ok;
    };
    NativeEngineHooks().NativeResultCode = [result] { return result; };
    NativeEngineHooks().NativeErrorText = [] { return std::wstring(); };
    NativeEngineHooks().NativeRebootNeeded = [] { return false; };
    NativeEngineHooks().NativeLogsInstalled = [] { return false; };
    // Goes into the same list as the modes, which makes its place in the order visible.
    NativeEngineHooks().FlushNativeLogs = [this] { native_.push_back(L"flush"); };
  }

  // As members, this answer and the temporary folder exist before SetUp runs and last until after
  // TearDown.
  testfixtures::TInjectedElevation notElevated_{false};
  testfixtures::TTempFolder temp_{L"apply_statements"};
  std::wstring root_, setup_, cache_, title_;
  std::vector<TApplyCall> calls_;
  // The code for a completed apply, so a test that sets nothing gets COMPLETE and a full record.
  int applyCode_ = 1;
  std::wstring applyError_;
  std::function<void()> onApply_;
  std::function<void(const std::wstring&)> onNative_;
  std::vector<std::wstring> textUpdates_, boxes_, queued_, native_, browseAnswers_;
  int browsed_ = 0;
  TInterpreterServices savedServices_;
};

// The field recorded stands for three outcomes that must agree: "instance.dat" in the cache, the
// Ident.Cache key and ApplyChangesCompleted.
struct ResultCase {
  const char* name;
  int code;
  std::wstring error;
  std::wstring word;
  std::wstring reboot;
  bool recorded;
};

class ApplyResultTest : public ApplyStatementTest, public ::testing::WithParamInterface<ResultCase> {};

// The error text must reach LASTERROR unchanged in every case, the empty text included.
TEST_P(ApplyResultTest, StoresTheWordAndRecordsCompletedApplies) {
  const ResultCase& c = GetParam();
  applyCode_ = c.code;
  applyError_ = c.error;
  ApplyChanges(true, false);
  EXPECT_EQ(GetVariable(L"RESULT"), c.word);
  EXPECT_EQ(GetVariable(L"REBOOTCOMPUTER"), c.reboot);
  EXPECT_EQ(GetVariable(L"LASTERROR"), c.error);
  EXPECT_EQ(FileExistsByAge(cache_ + L"instance.dat"), c.recorded);
  EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, IdentCacheKey(kProduct)), c.recorded);
  EXPECT_EQ(ApplyChangesCompleted, c.recorded);
}

// Only codes 1 and 2 leave a record. Code 2 differs from 1 in its word and in setting
// REBOOTCOMPUTER, which the others leave at FALSE.
INSTANTIATE_TEST_SUITE_P(Codes, ApplyResultTest,
                         ::testing::Values(ResultCase{"Failed", -1, L"broken package", L"ERROR", L"FALSE", false},
                                           ResultCase{"Cancelled", 0, L"", L"CANCEL", L"FALSE", false},
                                           ResultCase{"Complete", 1, L"", L"COMPLETE", L"FALSE", true},
                                           ResultCase{"Reboot", 2, L"", L"REBOOT", L"TRUE", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplyStatementTest, HandsThePackageToWindowsInstaller) {
  SetVariable(L"SETTING", L"x", L"");
  ApplyChanges(true, false);
  ASSERT_EQ(calls_.size(), 1u);
  const TApplyCall& call = calls_[0];
  EXPECT_FALSE(call.patch);
  EXPECT_TRUE(call.install);
  EXPECT_FALSE(call.maintenance);
  EXPECT_EQ(call.package, SupportFolder + L"setup.msi");
  EXPECT_EQ(call.workingPath, SupportFolder + L"Progress.dfm");
  EXPECT_EQ(call.installLocation, L"C:\\App\\");
  EXPECT_EQ(call.productCode, kProduct);
  // The properties travel as comma text of a flat list in which each name is followed by its
  // value; the variables take the same form, hence "SETTING,x" below.
  EXPECT_EQ(call.properties, (TStringList{L"MSINTEMP", root_}).CommaText());
  EXPECT_THAT(call.variables, HasSubstr(L"SETTING,x"));
  // The same property is expected in three places: in the arguments of the apply, in the queue of
  // installer properties and in SavedPropertyList.
  EXPECT_THAT(queued_, ElementsAre(L"MSINTEMP=" + root_));
  EXPECT_THAT(SavedPropertyList.Items(), ElementsAre(L"MSINTEMP", root_));
  EXPECT_TRUE(textUpdates_.empty()) << "no language is in effect";

  // Neither flag: a maintenance run.
  ApplyChanges(false, false);
  // The list of calls keeps growing within a test, so the second run is found at index 1.
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_TRUE(calls_[1].maintenance);
  EXPECT_FALSE(calls_[1].install);
}

TEST_F(ApplyStatementTest, LanguageSetsProductLanguageAndPackageTexts) {
  CurrentLanguageName = L"German";
  // One shortcut record takes three entries, which is the count the hook reports. No program id
  // texts are given, yet their update is still expected, with a count of 0.
  ShortcutTexts.Assign(TStringList{L"P1_1", L"Name~1|Name", L"Description"});
  ApplyChanges(true, false);
  // ElementsAre also fixes the order: MSINTEMP is queued before ProductLanguage.
  EXPECT_THAT(queued_, ElementsAre(L"MSINTEMP=" + root_, L"ProductLanguage=" + LanguageNameToLcid(L"German")));
  const std::wstring package = SupportFolder + L"setup.msi";
  EXPECT_THAT(textUpdates_, ElementsAre(L"shortcuts " + package + L" 3", L"progids " + package + L" 0"));
}

// Code 2 would set REBOOTCOMPUTER to TRUE if there were a result variable; without one it stays
// FALSE. The error text of a failed apply is stored all the same.
TEST_F(ApplyStatementTest, EmptyResultParameterStoresNoWord) {
  applyCode_ = 2;
  ApplyChanges(true, false, L"");
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_EQ(GetVariable(L"REBOOTCOMPUTER"), L"FALSE");
  EXPECT_FALSE(IsVariableDefined(L"RESULT"));
  applyCode_ = -1;
  applyError_ = L"it failed";
  ApplyChanges(true, false, L"");
  EXPECT_EQ(GetVariable(L"LASTERROR"), L"it failed");
}

TEST_F(ApplyStatementTest, CancelledApplyThatCompletedIsRecorded) {
  // The apply gives 1 for a cancellation that came too late to stop it.
  onApply_ = [] { SetVariable(L"ZOVA_thCancelled", L"TRUE", L""); };
  ApplyChanges(true, false);
  EXPECT_EQ(GetVariable(L"RESULT"), L"COMPLETE");
  EXPECT_TRUE(FileExistsByAge(cache_ + L"instance.dat"));
  EXPECT_EQ(Uninstall(HKEY_CURRENT_USER, title_, L"DisplayName"), title_);
}

// Follows the whole record of a first installation: the cache files, the uninstall entry under the
// title, the Ident.Cache key and the key of the product code. A second run then shows what happens
// to a file that is no longer wanted.
TEST_F(ApplyStatementTest, CacheFilesAndRecord) {
  CurrentLanguageName = L"German";
  SetVariable(L"LANGUAGE", L"German", L"");
  // This record must come back as one line of "setup.lnk".
  PinRecords.Add(L"C:\\link.lnk|1|C:\\app.exe");
  // The record's files come before the tags, the keys and "instance.dat".
  ApplyStatementHooks().WriteSwidTags = [this] {
    for (const std::wstring& name : {EngineName(), std::wstring(L"setup.msi"), std::wstring(L"setup.res"),
                                     std::wstring(L"zov.lib"), std::wstring(L"setup.bmp"), std::wstring(L"setup.dat"),
                                     std::wstring(L"setup.par"), std::wstring(L"setup.lnk"), std::wstring(L"setup.lan")})
      EXPECT_TRUE(FileExistsByAge(cache_ + name)) << WideToUtf8(name);
    // These checks run inside the tag hook, in the middle of the statement: the cache files are
    // complete, while "instance.dat" and the uninstall key are still to come.
    EXPECT_FALSE(FileExistsByAge(cache_ + L"instance.dat"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::wstring(UninstallKeyPrefix) + title_));
    native_.push_back(L"tags");
  };
  ApplyChanges(true, false);
  // Proves that the hook ran, and ran once; otherwise the checks inside it could pass by never
  // being made.
  EXPECT_THAT(native_, ElementsAre(L"tags"));
  // Three lines: product code, revision code and title.
  EXPECT_EQ(FileBytes(cache_ + L"instance.dat"), WideToUtf8(std::wstring(kProduct) + L"\r\n" + kRevision + L"\r\n" +
                                                            title_ + L"\r\n"));
  EXPECT_EQ(FileBytes(cache_ + L"setup.res"), "setup.res");
  EXPECT_EQ(FileBytes(cache_ + L"setup.lnk"), "C:\\link.lnk|1|C:\\app.exe\r\n");
  EXPECT_EQ(FileBytes(cache_ + L"setup.lan"), "German\r\n");
  EXPECT_TRUE(StateWriteFull);
  EXPECT_FALSE(EngineCacheRemoved);

  const std::wstring engine = cache_ + EngineName();
  // The engine path is quoted because arguments follow it. ModifyPath has the quotes without
  // arguments, and DisplayIcon the bare path.
  EXPECT_EQ(Uninstall(HKEY_CURRENT_USER, title_, L"UninstallString"), L"\"" + engine + L"\" REMOVE=TRUE MODIFY=FALSE");
  EXPECT_EQ(Uninstall(HKEY_CURRENT_USER, title_, L"ModifyPath"), L"\"" + engine + L"\"");
  EXPECT_EQ(Uninstall(HKEY_CURRENT_USER, title_, L"DisplayIcon"), engine);
  EXPECT_EQ(Uninstall(HKEY_CURRENT_USER, title_, L"Publisher"), L"Maker");
  EXPECT_EQ(Uninstall(HKEY_CURRENT_USER, title_, L"DisplayVersion"), L"2.5.1");
  EXPECT_EQ(Uninstall(HKEY_CURRENT_USER, title_, L"InstallLocation"), L"C:\\App\\");
  int error = 0;
  DWORD major = 0, minor = 0;
  ReadRegDWord(HKEY_CURRENT_USER, std::wstring(UninstallKeyPrefix) + title_, L"VersionMajor", error, major);
  ReadRegDWord(HKEY_CURRENT_USER, std::wstring(UninstallKeyPrefix) + title_, L"VersionMinor", error, minor);
  // The version "2.5.1" gives major 2 and minor 5, stored as numbers.
  EXPECT_EQ(major, 2u);
  EXPECT_EQ(minor, 5u);
  std::wstring cached;
  ReadRegString(HKEY_CURRENT_USER, IdentCacheKey(kProduct), L"", error, cached);
  // The unnamed value of the key holds the cache folder with its trailing backslash.
  EXPECT_EQ(cached, cache_);

  // The product code's key holds the quoted engine path alone.
  std::wstring names;
  EnumRegValueNames(HKEY_CURRENT_USER, std::wstring(UninstallKeyPrefix) + kProduct, L"", names);
  // The list of names equals this single one, so a further value under the key would fail the
  // test.
  EXPECT_EQ(names, L"UninstallString");
  // This path ends in "setup.exe", while the entry under the title names the file of the running
  // module.
  EXPECT_EQ(Uninstall(HKEY_CURRENT_USER, kProduct, L"UninstallString"), L"\"" + cache_ + L"setup.exe\"");

  // Without a language the ".lan" of an earlier run goes.
  ApplyStatementHooks().WriteSwidTags = nullptr;
  // The tag hook is taken off first, as its checks hold only while "instance.dat" does not exist
  // yet. The test empties the variable LANGUAGE but not CurrentLanguageName, so the variable is
  // what decides about the file.
  SetVariable(L"LANGUAGE", L"", L"");
  ApplyChanges(false, false);
  EXPECT_FALSE(FileExistsByAge(cache_ + L"setup.lan"));
}

TEST_F(ApplyStatementTest, TheCacheGetsTheFilesAsStartUpTookThem) {
  // The run took its files into the support folder; the setup's folder was changed since.
  SetupFilesFolder = SupportFolder + L"setup\\";
  ForceDirectoriesEx(SetupFilesFolder);
  const std::wstring engine = EngineName();
  for (const std::wstring& name : {engine, std::wstring(L"setup.res"), std::wstring(L"setup.msi"),
                                   std::wstring(L"zov.lib"), std::wstring(L"setup.bmp")}) {
    // Both folders get the same names with different content, so the text found in the cache tells
    // which folder it was copied from.
    WriteFileBytes(SetupFilesFolder + name, "taken " + WideToUtf8(name));
    WriteFileBytes(setup_ + name, "swapped");
  }
  ApplyChanges(true, false);
  for (const std::wstring& name : {engine, std::wstring(L"setup.res"), std::wstring(L"setup.msi"),
                                   std::wstring(L"zov.lib"), std::wstring(L"setup.bmp")})
    EXPECT_EQ(FileBytes(cache_ + name), "taken " + WideToUtf8(name)) << WideToUtf8(name);
}

// The names a file has, read through a handle on it.
DWORD NamesOfFile(const std::wstring& path) {
  // Asks for attributes only and shares everything, so it can open a file that others hold open. A
  // link is opened as the link and not followed.
  const UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  // An ordinary file has one name, and a hard link to it makes two. The 0 for a file that cannot
  // be opened equals neither count the tests expect.
  return file && GetFileInformationByHandle(file.get(), &info) ? info.nNumberOfLinks : 0;
}

// The run took its files into a support folder (made protected, or not) that it holds.
class TakenFilesApplyTest : public ApplyStatementTest {
 protected:
  // Leaves "taken" files in the support folder and "swapped" ones under the same names in the
  // setup's folder, then holds the support folder. The flag is what HoldSupportFolder is told
  // about protection.
  void TakeFiles(bool madeProtected) {
    SetupFilesFolder = SupportFolder + L"setup\\";
    ForceDirectoriesEx(SetupFilesFolder);
    for (const std::wstring& name : Names()) {
      WriteFileBytes(SetupFilesFolder + name, "taken " + WideToUtf8(name));
      WriteFileBytes(setup_ + name, "swapped");
    }
    // The handle does not share deletion, so the folder cannot be renamed or removed while it is
    // held, but files can still be written inside it.
    HoldSupportFolder(OpenFolderNoLink(StripTrailingBackslash(SupportFolder),
                                       FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE),
                      SupportFolder, madeProtected);
    ASSERT_TRUE(IsSupportFolderHeld());
  }

  void TearDown() override {
    // The folder is released before the base class cleans up, because the held handle would keep
    // the temporary tree from being deleted.
    ReleaseSupportFolder();
    ApplyStatementTest::TearDown();
  }

  // The five files a run brings with it; the others in the cache, such as "setup.lnk" or
  // "setup.lan", are written by the statement.
  std::vector<std::wstring> Names() const {
    return {EngineName(), L"setup.res", L"setup.msi", L"zov.lib", L"setup.bmp"};
  }
};

// The protected copies are not read and written again: the cache is given the very files,
// which stay when the support folder goes.
TEST_F(TakenFilesApplyTest, TheProtectedCopiesOfTheRunBecomeTheCachesFiles) {
  TakeFiles(true);
  ApplyChanges(true, false);
  for (const std::wstring& name : Names()) {
    // Two names show a hard link between the support folder and the cache instead of a copy.
    EXPECT_EQ(NamesOfFile(cache_ + name), 2u) << WideToUtf8(name);
    // Deleting the first name leaves the file itself alone: the cache still has the content, and
    // the count drops to one.
    ASSERT_TRUE(DeleteFileW((SetupFilesFolder + name).c_str())) << WideToUtf8(name);
    EXPECT_EQ(FileBytes(cache_ + name), "taken " + WideToUtf8(name)) << WideToUtf8(name);
    EXPECT_EQ(NamesOfFile(cache_ + name), 1u) << WideToUtf8(name);
  }
}

// A cache file from an earlier run gives way as it does to a copy.
TEST_F(TakenFilesApplyTest, ACacheFileAlreadyThereGivesWayToTheProtectedCopy) {
  TakeFiles(true);
  ForceDirectoriesEx(cache_);
  // An older file under the same name, made read-only in the next step, stands in the way of the
  // new link; it has to be replaced although a plain deletion would refuse it.
  WriteFileBytes(cache_ + L"setup.res", "earlier");
  SetFileAttributesW((cache_ + L"setup.res").c_str(), FILE_ATTRIBUTE_READONLY);
  ApplyChanges(true, false);
  EXPECT_EQ(NamesOfFile(cache_ + L"setup.res"), 2u);
  EXPECT_EQ(FileBytes(cache_ + L"setup.res"), "taken setup.res");
}

// Copies in a folder that others may write, and the package the run edits (it may be edited
// again later in the run), are copied.
TEST_F(TakenFilesApplyTest, WhatOthersOrTheRunMayStillChangeIsCopied) {
  // First part: the folder is held but not marked as protected, so each cache file must be a copy
  // with a name count of 1.
  TakeFiles(false);
  ApplyChanges(true, false);
  for (const std::wstring& name : Names()) {
    EXPECT_EQ(FileBytes(cache_ + name), "taken " + WideToUtf8(name)) << WideToUtf8(name);
    EXPECT_EQ(NamesOfFile(cache_ + name), 1u) << WideToUtf8(name);
  }
  // Second part: the same files again, now in a folder marked as protected. Only the package
  // differs, because EditedPackagePath names another "setup.msi" directly in the support folder.
  ReleaseSupportFolder();
  TakeFiles(true);
  EditedPackagePath = SupportFolder + L"setup.msi";
  WriteFileBytes(EditedPackagePath, "edited");
  ApplyChanges(true, false);
  EXPECT_EQ(FileBytes(cache_ + L"setup.msi"), "edited");
  // The edited package is copied, with one name, while "setup.res" beside it is linked, with two.
  // The choice is made for each file and not for the whole folder.
  EXPECT_EQ(NamesOfFile(cache_ + L"setup.msi"), 1u);
  EXPECT_EQ(NamesOfFile(cache_ + L"setup.res"), 2u);
}

// The order of the runs matters: the installation must remove the "__ad" folder that the
// maintenance run before it has left.
TEST_F(ApplyStatementTest, MaintenanceMarksTheAdvertiseFolder) {
  ApplyChanges(false, false);
  EXPECT_TRUE(DirectoryExistsAttr(cache_ + L"__ad"));
  ApplyChanges(true, false);
  EXPECT_FALSE(DirectoryExistsAttr(cache_ + L"__ad"));
}

TEST_F(ApplyStatementTest, RunFromTheCacheCopiesNothingOntoItself) {
  ForceDirectoriesEx(cache_);
  for (const wchar_t* name : {L"setup.res", L"setup.msi", L"zov.lib", L"setup.bmp"}) {
    WriteFileBytes(cache_ + name, "cached");
    // Read-only files make a copy visible in a second way: the content or the attribute would
    // change.
    SetFileAttributesW((cache_ + name).c_str(), FILE_ATTRIBUTE_READONLY);
  }
  // The cached engine finds itself through another spelling of its folder.
  ProgramFolder = root_ + L"cache\\.\\" + kRevision + L"\\";
  // The path contains "\.\", so comparing it with the cache folder as plain text would find two
  // different folders.
  SetupFilesFolder = ProgramFolder;
  ApplyChanges(false, false);
  for (const wchar_t* name : {L"setup.res", L"setup.msi", L"zov.lib", L"setup.bmp"}) {
    EXPECT_EQ(FileBytes(cache_ + name), "cached") << WideToUtf8(name);
    EXPECT_TRUE(GetFileAttributesW((cache_ + name).c_str()) & FILE_ATTRIBUTE_READONLY) << WideToUtf8(name);
    // The attribute is cleared again so that the temporary folder can be deleted.
    SetFileAttributesW((cache_ + name).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  EXPECT_TRUE(FileExistsByAge(cache_ + L"instance.dat"));
}

// Installs first and then removes, so that there is a real cache and record to delete. The cache
// base above the product's folder has to survive.
TEST_F(ApplyStatementTest, RemovalDeletesCacheAndRecord) {
  ApplyChanges(true, false);
  ASSERT_TRUE(FileExistsByAge(cache_ + L"instance.dat"));
  ApplyChanges(false, true);
  EXPECT_FALSE(calls_.back().install);
  // With the remove flag set, neither install nor maintenance is passed on; this is how the apply
  // recognizes a removal.
  EXPECT_FALSE(calls_.back().maintenance);
  EXPECT_FALSE(DirectoryExistsAttr(cache_));
  EXPECT_TRUE(DirectoryExistsAttr(root_ + L"cache\\"));
  EXPECT_TRUE(EngineCacheRemoved);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::wstring(UninstallKeyPrefix) + title_));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, IdentCacheKey(kProduct)));
  // The product code's key stays.
  EXPECT_EQ(Uninstall(HKEY_CURRENT_USER, kProduct, L"UninstallString"), L"\"" + cache_ + L"setup.exe\"");
}

// SAVEDATA keeps only the files: the uninstall entry and the Ident.Cache key go as in any removal.
// The value is written in lower case here, so its case must not matter.
TEST_F(ApplyStatementTest, RemovalWithSaveDataKeepsTheCache) {
  ApplyChanges(true, false);
  SetVariable(L"SAVEDATA", L"true", L"");
  ApplyChanges(false, true);
  EXPECT_TRUE(FileExistsByAge(cache_ + L"instance.dat"));
  EXPECT_FALSE(EngineCacheRemoved);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::wstring(UninstallKeyPrefix) + title_));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, IdentCacheKey(kProduct)));
}

TEST_F(ApplyStatementTest, HeldCacheFolderIsMovedAsideForTheRestart) {
  ApplyChanges(true, false);
  // The handle shares reading only, so this file cannot be deleted while the removal runs.
  UniqueHandle held(CreateFileW((cache_ + L"setup.res").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held);
  // With "~0" in use, the next free name "~1" is expected for the folder moved aside.
  ForceDirectoriesEx(root_ + L"cache\\~0");  // taken already
  ApplyChanges(false, true);
  // Closed before the checks, and in time for the temporary folder to be cleaned up.
  held.reset();
  const std::wstring aside = root_ + L"cache\\~1";
  EXPECT_FALSE(DirectoryExistsAttr(cache_));
  EXPECT_TRUE(FileExistsByAge(aside + L"\\setup.res"));
  EXPECT_TRUE(EngineCacheRemoved);
  std::wstring pending;
  int error = 0;
  // Windows reads this list at the next start and carries out the deletions in it. The texts are
  // compared in upper case because the case of a path carries no meaning.
  ReadRegMultiString(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                     L"PendingFileRenameOperations", L"", error, pending);
  EXPECT_THAT(UpperCase(pending), HasSubstr(UpperCase(aside + L"\\zov.lib")));
  EXPECT_THAT(UpperCase(pending), HasSubstr(UpperCase(aside + L"\\" + EngineName())));
}

// A folder the system cannot rename (held itself, or files in use inside it on Windows) is
// removed at the restart where it is.
TEST_F(ApplyStatementTest, CacheFolderThatCannotMoveIsRemovedInPlace) {
  ApplyChanges(true, false);
  // Here the folder itself is held, without sharing deletion, so that it cannot be renamed.
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  UniqueHandle held(CreateFileW(StripTrailingBackslash(cache_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(held);
  ApplyChanges(false, true);
  held.reset();
  EXPECT_TRUE(DirectoryExistsAttr(cache_));
  // No folder moved aside may be left from the failed attempt; the pending deletions name the
  // files at their old place.
  EXPECT_FALSE(DirectoryExistsAttr(root_ + L"cache\\~0"));
  std::wstring pending;
  int error = 0;
  ReadRegMultiString(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                     L"PendingFileRenameOperations", L"", error, pending);
  EXPECT_THAT(UpperCase(pending), HasSubstr(UpperCase(cache_ + L"zov.lib")));
}

TEST_F(ApplyStatementTest, EmptyNamesDeleteNoParentKeyOrCacheBase) {
  testfixtures::TSetupLogFile log(root_ + L"setup.log");
  int error = 0;
  // A key with a value and no subkeys: what a deletion of "Ident.Cache\" + "" would take.
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, std::wstring(IdentCacheKeyPrefix), L"Marker", L"1", L"", error));
  // With an empty revision code the cache path would be the cache base itself, so a file of
  // another product there shows whether it was touched.
  ForceDirectoriesEx(root_ + L"cache");
  WriteFileBytes(root_ + L"cache\\other.txt", "another product");
  // Product code, revision code and title are all emptied, which would turn each deletion into one
  // of its parent. The test expects each to be skipped with its own line in the log.
  ScriptValues.ProductCode.clear();
  ScriptValues.RevisionCode.clear();
  SetVariable(L"TITLE", L"", L"");
  ApplyChanges(false, true);
  EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, std::wstring(IdentCacheKeyPrefix), L"Marker", L""));
  EXPECT_TRUE(FileExistsByAge(root_ + L"cache\\other.txt"));
  EXPECT_THAT(log.Text(), HasSubstr(L"TITLE is empty"));
  EXPECT_THAT(log.Text(), HasSubstr(L"the product code is empty"));
  EXPECT_THAT(log.Text(), HasSubstr(L"the engine cache is left alone"));
  // TearDown deletes only the keys of this product and title, so the marker has to go here.
  DeleteRegValue(HKEY_CURRENT_USER, std::wstring(IdentCacheKeyPrefix), L"Marker", L"", error);
}

TEST_F(ApplyStatementTest, PatchAppliesTheMspWithTheDataFolderAsSource) {
  Run(L"Apply Patch", {L"$PATCHED$", L"", L"FALSE"});
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(calls_[0].patch);
  EXPECT_EQ(calls_[0].package, SupportFolder + L"setup.msp");
  EXPECT_EQ(calls_[0].workingPath, L"");
  // For a patch the installed source is set to the data folder.
  EXPECT_EQ(InstalledSourceFolder, DataFolder);
  // The result reaches the variable the script names; a patch records nothing.
  EXPECT_EQ(GetVariable(L"PATCHED"), L"COMPLETE");
  EXPECT_FALSE(DirectoryExistsAttr(cache_));
}

// The refusal shows only in the result word: no apply is made, no property is queued, and
// LASTERROR stays empty.
TEST_F(ApplyStatementTest, PatchInNativeModeIsAnError) {
  SetVariable(L"NATIVE_ENGINE", L"TRUE", L"");
  Run(L"Apply Patch", {L"$PATCHED$", L"", L"TRUE"});
  EXPECT_EQ(GetVariable(L"PATCHED"), L"ERROR");
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(queued_.empty());
  EXPECT_EQ(GetVariable(L"LASTERROR"), L"");
}

// With the probe file gone, a silent run must not open the browser; it gives up before the apply
// and leaves the reason in LASTERROR.
TEST_F(ApplyStatementTest, SilentMaintenanceWithoutSourcesCancels) {
  DeleteFileW((DataFolder + kProduct).c_str());
  SetVariable(L"MAINTENANCE", L"TRUE", L"");
  ApplyChanges(false, false, L"$RESULT$");
  EXPECT_EQ(GetVariable(L"RESULT"), L"CANCEL");
  EXPECT_EQ(GetVariable(L"LASTERROR"), std::wstring(SourcesNotFoundText));
  EXPECT_EQ(browsed_, 0);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ApplyStatementTest, InteractiveMaintenanceAsksUntilTheSourcesAreFound) {
  DeleteFileW((DataFolder + kProduct).c_str());
  SetVariable(L"MAINTENANCE", L"TRUE", L"");
  SilentRun = false;
  const std::wstring media = root_ + L"media\\";
  ForceDirectoriesEx(media + L"data");
  WriteFileBytes(media + L"data\\" + kProduct, "");
  // The first answer has no probe file in its "data" folder and is asked for again; the second has
  // one. Neither ends in a backslash, while the resulting folder below must.
  browseAnswers_ = {root_ + L"empty", root_ + L"media"};
  ApplyChanges(false, false);
  EXPECT_EQ(browsed_, 2);
  EXPECT_EQ(DataFolder, media + L"data\\");
  EXPECT_EQ(SourceMediaFolder, media + L"data\\");
  EXPECT_EQ(calls_.size(), 1u);

  // Closing the browser cancels.
  DataFolder = setup_ + L"data\\";
  // DataFolder points again to the place without the probe file, and both prepared answers are
  // used up, so the next question counts as closed.
  browsed_ = 0;
  ApplyChanges(false, false);
  EXPECT_EQ(browsed_, 1);
  EXPECT_EQ(GetVariable(L"RESULT"), L"CANCEL");
  // Still the one call of the first run: the cancelled run made none.
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(ApplyStatementTest, SourcesOfTheInstalledCopy) {
  ScriptValues.LayoutCode = 3;
  const std::wstring installed = root_ + L"installed\\";
  ForceDirectoriesEx(installed);
  WriteFileBytes(installed + kProduct, "");
  int error = 0;
  // Written to the current user's part of the registry, as an installation for one user leaves it,
  // with arguments behind the quoted path.
  WriteRegString(HKEY_CURRENT_USER, std::wstring(UninstallKeyPrefix) + title_, L"UninstallString",
                 L"\"" + installed + L"setup.exe\" REMOVE=TRUE MODIFY=FALSE", L"", error);
  Run(L"Apply Patch", {L"R", L"", L"TRUE"});
  EXPECT_EQ(browsed_, 0);
  EXPECT_EQ(GetVariable(L"R"), L"COMPLETE");
  EXPECT_EQ(FolderOfUninstallString(L"\"" + installed + L"setup.exe\" REMOVE=TRUE"), installed);

  // An elevated run does not take a folder from the user's own entry.
  testfixtures::TInjectedElevation elevated(true);
  // Without the probe file this folder no longer serves as a source, and as the run is silent it
  // cancels instead of asking.
  DeleteFileW((DataFolder + kProduct).c_str());
  Run(L"Apply Patch", {L"R", L"", L"TRUE"});
  EXPECT_EQ(GetVariable(L"R"), L"CANCEL");
}

TEST_F(ApplyStatementTest, WebMediaLayoutNeedsTheWebMedia) {
  ScriptValues.LayoutCode = 2;
  // Without the acquisition bound the statement fails loudly.
  ApplyStatementHooks().AcquireWebMediaBlock = nullptr;
  // The exception must come before the apply, so that nothing is installed without its media.
  EXPECT_THROW(ApplyChanges(true, false), Exception);
  EXPECT_TRUE(calls_.empty());

  // A failed fetch is reported and, without ABORTONERROR, the apply goes on.
  SilentRun = false;
  // Together with the run no longer being silent, this lets the failure appear in a message box
  // and the apply go ahead.
  SetVariable(L"ABORTONERROR", L"FALSE", L"");
  ApplyStatementHooks().AcquireWebMediaBlock = [](const std::wstring& block) {
    throw Exception(L"no media for " + block);
  };
  ApplyChanges(true, false);
  EXPECT_THAT(boxes_, ElementsAre(L"no media for OFFLINE\\"));
  EXPECT_EQ(GetVariable(L"ABORTEDONERROR"), L"TRUE");
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(FileExistsByAge(cache_ + kProduct)) << "the layout's probe file";

  // With ABORTONERROR the run ends there.
  SetVariable(L"ABORTONERROR", L"TRUE", L"");
  // Reset, as the run before has set it to TRUE.
  SetVariable(L"ABORTEDONERROR", L"FALSE", L"");
  ApplyChanges(true, false);
  EXPECT_TRUE(ended_);
  // The count is still that of the earlier run, so the ended run did not reach the apply.
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(ApplyStatementTest, NativeInstallPinsAfterTheCacheFiles) {
  SetVariable(L"NATIVE_ENGINE", L"TRUE", L"");
  // This variable makes the native engine's mode "DELAYEDINSTALL".
  SetVariable(L"DELAYUNTIL_APPLYCHANGES", L"TRUE", L"");
  BindNativeEngine(1);
  // Called for each mode but checks only "PIN", which must come after the cache files and before
  // "instance.dat".
  onNative_ = [this](const std::wstring& mode) {
    if (mode != L"PIN") return;
    EXPECT_TRUE(FileExistsByAge(cache_ + L"setup.lnk"));
    EXPECT_FALSE(FileExistsByAge(cache_ + L"instance.dat"));
  };
  ApplyChanges(true, false);
  // The full order of a native installation. It also proves that "PIN" was reached and its checks
  // were made.
  EXPECT_THAT(native_, ElementsAre(L"UNPIN", L"DELAYEDINSTALL", L"PIN", L"flush"));
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(queued_.empty());
  EXPECT_EQ(GetVariable(L"RESULT"), L"COMPLETE");
  EXPECT_TRUE(FileExistsByAge(cache_ + L"instance.dat"));
}

TEST_F(ApplyStatementTest, NativeFailureRollsBackAndCancels) {
  SetVariable(L"NATIVE_ENGINE", L"TRUE", L"");
  SetVariable(L"DELAYUNTIL_APPLYCHANGES", L"TRUE", L"");
  // Every mode reports failure here. The one of "UNPIN" does not stop the run; the one of
  // "DELAYEDINSTALL" leads to "ROLLBACK". The result code still says 1, so the returned false is
  // what makes the run a CANCEL.
  BindNativeEngine(1, false);
  ApplyChanges(true, false);
  EXPECT_THAT(native_, ElementsAre(L"UNPIN", L"DELAYEDINSTALL", L"ROLLBACK"));
  EXPECT_EQ(GetVariable(L"RESULT"), L"CANCEL");
  EXPECT_EQ(GetVariable(L"LASTERROR"), L"Setup cancelled");
  EXPECT_FALSE(DirectoryExistsAttr(cache_));
}

// No hooks are bound, so the run has no engine to call; it must raise an exception before any
// result or cache appears.
TEST_F(ApplyStatementTest, NativeModeWithoutTheNativeEngineFailsLoudly) {
  SetVariable(L"NATIVE_ENGINE", L"TRUE", L"");
  EXPECT_THROW(ApplyChanges(true, false), Exception);
  EXPECT_NE(GetVariable(L"RESULT"), L"COMPLETE");
  EXPECT_FALSE(DirectoryExistsAttr(cache_));
}

// Two inputs and one expectation: whether NATIVE_OLDLOG names another place than NATIVE_LOGGING,
// whether the logs lie inside the cache folder, and whether the log folder as a whole should be
// gone afterwards.
struct NativeLogCase {
  const char* name;
  bool oldLogElsewhere;
  bool logsInCache;
  bool folderRemoved;
};

class NativeRemovalTest : public ApplyStatementTest, public ::testing::WithParamInterface<NativeLogCase> {};

TEST_P(NativeRemovalTest, RemovalWithLoggingStopsAfterTheLogs) {
  const NativeLogCase& c = GetParam();
  // The installation goes through Windows Installer, only to create a cache and record; the native
  // engine is switched on for the removal alone.
  ApplyChanges(true, false);
  ASSERT_TRUE(FileExistsByAge(cache_ + L"instance.dat"));
  const std::wstring logFolder = c.logsInCache ? cache_ + L"logs\\" : root_ + L"logs\\";
  ForceDirectoriesEx(logFolder);
  // The logging variables hold a path without extension; the four log files are this base with
  // their endings added.
  const std::wstring base = logFolder + kProduct;
  for (const wchar_t* extension :
       {L".native.elements.log", L".native.data.log", L".native.weight.log", L".native.bitness.log"})
    WriteFileBytes(base + extension, "log");
  // A file that is no log tells the two outcomes apart: it stays when only the logs are deleted
  // and goes when the whole folder is.
  WriteFileBytes(logFolder + L"keep.txt", "not a log");
  SetVariable(L"NATIVE_ENGINE", L"TRUE", L"");
  SetVariable(L"NATIVE_LOGGING", base, L"");
  SetVariable(L"NATIVE_OLDLOG", c.oldLogElsewhere ? root_ + L"old\\" + kProduct : base, L"");
  BindNativeEngine(1);
  ApplyChanges(false, true);
  // Nothing follows "UNINSTALL": neither a flush of the logs nor another mode.
  EXPECT_THAT(native_, ElementsAre(L"UNINSTALL"));
  EXPECT_FALSE(FileExistsByAge(base + L".native.data.log"));
  EXPECT_EQ(DirectoryExistsAttr(logFolder), !c.folderRemoved);
  EXPECT_EQ(FileExistsByAge(logFolder + L"keep.txt"), !c.folderRemoved);
  // The cache, the uninstall entry and the Ident.Cache key are the native engine's to remove.
  EXPECT_TRUE(FileExistsByAge(cache_ + L"instance.dat"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, std::wstring(UninstallKeyPrefix) + title_));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, IdentCacheKey(kProduct)));
}

// The folder goes only in the last case, where both variables name the same place and it lies in
// the cache. Outside the cache the same setting deletes the logs and leaves the folder.
INSTANTIATE_TEST_SUITE_P(Logs, NativeRemovalTest,
                         ::testing::Values(NativeLogCase{"OldLogElsewhere", true, false, false},
                                           NativeLogCase{"SameFolderOutsideTheCache", false, false, false},
                                           NativeLogCase{"SameFolderInTheCache", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApplyStatementHelpers, ResultWordsAndNames) {
  EXPECT_EQ(ApplyResultWord(-1), L"ERROR");
  EXPECT_EQ(ApplyResultWord(0), L"CANCEL");
  EXPECT_EQ(ApplyResultWord(1), L"COMPLETE");
  EXPECT_EQ(ApplyResultWord(2), L"REBOOT");
  // A code outside -1 to 2 counts as a failure.
  EXPECT_EQ(ApplyResultWord(7), L"ERROR");
  EXPECT_EQ(FolderOfUninstallString(L"C:\\x\\setup.exe"), L"C:\\x\\");
  EXPECT_EQ(FolderOfUninstallString(L""), L"");
  // The rules in order: case is ignored, a folder is not below itself, a shared beginning such as
  // "ab" and "a" is not enough, and ".." is resolved first, so the last path is really "C:\b\".
  EXPECT_TRUE(IsFolderBelow(L"C:\\a\\b\\", L"C:\\A\\"));
  EXPECT_FALSE(IsFolderBelow(L"C:\\a\\", L"C:\\a\\"));
  EXPECT_FALSE(IsFolderBelow(L"C:\\ab\\", L"C:\\a\\"));
  EXPECT_FALSE(IsFolderBelow(L"C:\\a\\..\\b\\", L"C:\\a\\"));
}

}  // namespace
}  // namespace zov
