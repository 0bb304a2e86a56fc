/*
 * Drives ApplyMsiChanges with the MsiApi() function table pointing at fakes, which record what
 * they are given and answer with result codes chosen by the test. An apply looks up the product
 * state, sets up log and handler, writes the property file and calls the install or patch
 * function; the checks follow that order from command line to result and error text. The fakes and
 * the tests share the global record fake, so a test with several runs replaces it between them.
 * Later tests work on the registry, the user name and the cache folder, and the last one installs
 * and removes a small generated package through the real Windows Installer.
 */
#include "install/windowsinstaller/InstallerApply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/ElevationFixture.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/system/ComRegistration.h"
#include "engine/system/Registry.h"
#include "install/windowsinstaller/InstallerPropertyFile.h"
#include "install/windowsinstaller/InstallerUserInterface.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "install/windowsinstaller/tests/MsiFoldersFixture.h"
#include "platform/msi/tests/PackageDatabaseFixture.h"
#include "platform/msi/WindowsInstaller.h"
#include "platform/threads/Thread.h"

namespace zov {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// What the fake installer saw and is to answer. Its functions run on the apply thread.
struct TFakeInstaller {
  std::vector<UINT> results;  // one per call; the last one repeats
  std::vector<std::wstring> packages, commandLines;
  int calls = 0;
  int patchCalls = 0;
  // Unknown means that the product is not installed, so a run with a fresh record takes the path
  // of a first installation.
  INSTALLSTATE state = INSTALLSTATE_UNKNOWN;
  INSTALLUILEVEL uiLevel = INSTALLUILEVEL_DEFAULT;
  INSTALLUI_HANDLERW handler = nullptr;
  DWORD filter = 0;
  LPVOID context = nullptr;
  DWORD logMode = 0, logAttributes = 0;
  std::wstring logPath;
  std::vector<std::wstring> sources;
  std::wstring propertyFile;         // the file's content during the call
  std::wstring message;              // sent to the handler as an error during the call
  bool cancelAtQuery = false;        // the user cancels before the call
  std::wstring progressDuringCall;   // "ZOVA_thProgressText" after a progress message
};
// Global because the fakes are plain functions called through pointers and have no object to keep
// their record in. A new TFakeInstaller also forgets the handler and the call count, but leaves
// the pointers in MsiApi() as they are.
TFakeInstaller fake;
// SetUp fills this in. It has to name the very file the apply writes, because DuringCall reads
// that file while the call is under way.
std::wstring propertyFilePath;

// Picks the result by the number of calls so far: with results {1618, 0} the first call gets 1618,
// the second 0 and a third 0 again. The test for an empty list comes first because size() - 1
// would wrap around on it; an empty list means success.
UINT Answer() {
  const UINT code = fake.results.empty() ? 0 : fake.results[std::min<size_t>(fake.calls, fake.results.size() - 1)];
  ++fake.calls;
  return code;
}

// Stands for the time Windows Installer spends working. The property file is read here because it
// is gone once the apply returns, and messages go to the handler with the context it was
// registered with, as the real installer would send them.
void DuringCall() {
  fake.propertyFile = Utf8ToWide(testfixtures::FileBytes(propertyFilePath));
  if (fake.handler) {
    if (!fake.message.empty()) fake.handler(fake.context, INSTALLMESSAGE_ERROR | MB_OK, fake.message.c_str());
    // In Windows Installer's progress format a first field of 0 resets the bar, here to 400 ticks
    // running forward. The action start after it carries the text that the next statement reads
    // back from the variable.
    fake.handler(fake.context, INSTALLMESSAGE_PROGRESS, L"1: 0 2: 400 3: 0 ");
    fake.handler(fake.context, INSTALLMESSAGE_ACTIONSTART, L"Action 1: InstallFiles. Copying new files");
    fake.progressDuringCall = GetVariable(L"ZOVA_thProgressText");
  }
}

// The product state is asked for before the install call, which makes this a place where a cancel
// arrives early enough to prevent that call.
INSTALLSTATE WINAPI FakeQueryProductState(LPCWSTR) {
  if (fake.cancelAtQuery) VariableStore().SetItem(L"ZOVA_thCancelled", L"TRUE");
  return fake.state;
}
UINT WINAPI FakeEnableLog(DWORD mode, LPCWSTR path, DWORD attributes) {
  fake.logMode = mode;
  // A null path is a legal argument that turns logging off, and a std::wstring must not be built
  // from a null pointer.
  fake.logPath = path ? path : L"";
  fake.logAttributes = attributes;
  return 0;
}
INSTALLUILEVEL WINAPI FakeSetInternalUI(INSTALLUILEVEL level, HWND*) {
  fake.uiLevel = level;
  return INSTALLUILEVEL_DEFAULT;
}
// Keeps handler and context together, since DuringCall needs both to reach the apply's progress
// code. The null result says that no earlier handler was set.
INSTALLUI_HANDLERW WINAPI FakeSetExternalUI(INSTALLUI_HANDLERW handler, DWORD filter, LPVOID context) {
  fake.handler = handler;
  fake.filter = filter;
  fake.context = context;
  return nullptr;
}
UINT WINAPI FakeInstallProduct(LPCWSTR package, LPCWSTR commandLine) {
  fake.packages.push_back(package);
  fake.commandLines.push_back(commandLine);
  DuringCall();
  return Answer();
}
// The user cancels while Windows Installer works; the installation goes on to its end.
UINT WINAPI CancellingInstallProduct(LPCWSTR package, LPCWSTR commandLine) {
  // Set before the call is passed on, so the cancel is already in place while messages arrive and
  // when the result code is judged.
  VariableStore().SetItem(L"ZOVA_thCancelled", L"TRUE");
  return FakeInstallProduct(package, commandLine);
}
UINT WINAPI FakeApplyPatch(LPCWSTR package, LPCWSTR installPackage, INSTALLTYPE, LPCWSTR commandLine) {
  ++fake.patchCalls;
  fake.packages.push_back(package);
  // The patch call is expected to pass no install package. If one came along, the question mark in
  // front would break the StartsWith check on the command line.
  fake.commandLines.push_back(std::wstring(installPackage ? L"?" : L"") + commandLine);
  DuringCall();
  return Answer();
}
// Joins user and source into one string, with "(none)" for a null user, so that a test can tell a
// source registered without a user from one registered for an account.
UINT WINAPI FakeAddSource(LPCWSTR, LPCWSTR user, DWORD, LPCWSTR source) {
  fake.sources.push_back(std::wstring(user ? user : L"(none)") + L"|" + source);
  return 0;
}

// Gives each test a fake installer, a folder of its own and hooks that neither wait nor open
// windows. Apply and Patch start a run; what the hooks saw is left in the members for the checks.
class ApplyTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    // The whole table is copied before the first pointer is replaced, so TearDown can restore it
    // in one assignment, including changes a test makes to single entries.
    saved_ = MsiApi();
    fake = TFakeInstaller{};
    TMsiApi& api = MsiApi();
    api.QueryProductState = &FakeQueryProductState;
    api.EnableLog = &FakeEnableLog;
    api.SetInternalUI = &FakeSetInternalUI;
    api.SetExternalUI = &FakeSetExternalUI;
    api.InstallProduct = &FakeInstallProduct;
    api.ApplyPatch = &FakeApplyPatch;
    api.SourceListAddSource = &FakeAddSource;
    // Notes the wait instead of sleeping, so the retry tests take no time. The text is added
    // before the count is compared: with cancelAtSleep 2 the cancel is set during the second wait,
    // and with 0 it is not set at all.
    InstallerApplyHooks().Sleep = [this](DWORD ms) {
      sleeps.push_back(GetVariable(L"ZOVA_thProgressText"));
      sleptMs = ms;
      progressAtSleep = GetVariable(L"ZOVA_thProgress") + L" of " + GetVariable(L"ZOVA_thMax");
      if (cancelAtSleep > 0 && static_cast<int>(sleeps.size()) == cancelAtSleep)
        VariableStore().SetItem(L"ZOVA_thCancelled", L"TRUE");
    };
    // A step on the wrong thread adds an entry of its own, which makes the ElementsAre checks fail
    // without a separate assertion in each test.
    InstallerApplyHooks().ApplyShortcutSettings = [this](bool after, bool failedRemoval) {
      if (!IsMainThread()) shortcutSteps.push_back(L"off the main thread");
      shortcutSteps.push_back(std::wstring(after ? L"after" : L"before") + (failedRemoval ? L" failed removal" : L""));
    };
    // Answers message boxes with OK at once; a real box would hold up the test until somebody
    // closed it.
    MsiHandlerHooks().MessageBox = [](HWND, const std::wstring&, const std::wstring&, UINT, bool) { return IDOK; };
    MsiHandlerHooks().TaskbarAlert = [](bool, bool) {};
    // The process id keeps test processes that run side by side from sharing a property file,
    // since the product code is that file's name.
    productCode = L"{AB" + IntToStr(GetCurrentProcessId()) + L"-TEST}";
    SupportFolder = temp.Path();
    // Has to follow the assignment of productCode, which ends this path.
    propertyFilePath = PropertyFileFolder(IsNtElevatedAdmin()) + productCode;
    DataFolder = temp.Path() + L"data\\";
    SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"");
  }
  // The tables, hooks and source folder are global and would carry over into the next test, so
  // they are put back before the base class cleans up.
  void TearDown() override {
    MsiApi() = saved_;
    InstallerApplyHooks() = TInstallerApplyHooks{};
    MsiHandlerHooks() = DefaultMsiHandlerHooks();
    InstalledSourceFolder.clear();
    EngineStateFixture::TearDown();
  }

  // An install (or a removal with Install false) of a package in the test's folder.
  int Apply(bool install, std::wstring variables = L"SILENT,TRUE", bool maintenance = false,
            std::wstring properties = L"") {
    // The two flags go in as maintenance, then install, which is the reverse of this helper's own
    // parameter order. Both are plain bool, so the compiler would not notice a swap.
    return ApplyMsiChanges(false, temp.Path() + L"product.msi", L"", L"C:\\Program Files\\App", errorText,
                           maintenance, install, productCode, properties, variables);
  }
  // The leading true selects the patch path. Both flags after the error text stay false, because a
  // patch is neither an installation nor a maintenance run here.
  int Patch() {
    return ApplyMsiChanges(true, temp.Path() + L"fix.msp", L"", L"", errorText, false, false, productCode, L"",
                           L"SILENT,TRUE");
  }

  testfixtures::TTempFolder temp{L"msiapply"};
  std::wstring productCode;
  std::wstring errorText;
  std::vector<std::wstring> sleeps;
  // Number of the wait, counted from 1, during which the user cancels; 0 means no cancel.
  int cancelAtSleep = 0;
  DWORD sleptMs = 0;
  std::wstring progressAtSleep;
  std::vector<std::wstring> shortcutSteps;

 private:
  TMsiApi saved_;
};

// Fixes the meaning of the returned number: 1 is done, 2 is done with a restart due (3010 and
// 1641), and -1 is a failure with a text. The fourth value, 0 for a cancelled run, has its own
// tests below.
TEST_F(ApplyTest, ResultCodesAndTheirTexts) {
  struct Case {
    UINT code;
    std::wstring message;  // the installer's last error message
    int result;
    std::wstring text;
  } cases[] = {
      {0, L"", 1, L""},
      {3010, L"", 2, L""},
      {1641, L"", 2, L""},
      {1603, L"", -1, SystemErrorText(1603)},
      // No system text: the installer's last message, less its only full stop.
      {0x2000FFFFu, L"The package broke.", -1, L"The package broke"},
      {0x2000FFFFu, L"Error 1. Package broke.", -1, L"Error 1. Package broke."},
      {0x2000FFFFu, L"", -1, L"General setup failure"},
  };
  // The table relies on two facts about the system: 1603 has a message text and 0x2000FFFF has
  // none. If either were untrue, the cases below would test a different branch than they name.
  ASSERT_FALSE(SystemErrorText(1603).empty());
  EXPECT_EQ(SystemErrorText(0x2000FFFFu), L"");
  for (const Case& c : cases) {
    fake = TFakeInstaller{};
    fake.results = {c.code};
    fake.message = c.message;
    // Old text in the variable shows that a successful run empties it and does not merely leave it
    // alone.
    errorText = L"stale";
    EXPECT_EQ(Apply(true), c.result) << c.code;
    EXPECT_EQ(errorText, c.text) << c.code;
    // None of these codes means that the installer is busy, so one call has to be enough.
    EXPECT_EQ(fake.calls, 1);
  }
}

TEST_F(ApplyTest, TheCallSeesItsCommandLineUiAndPropertyFile) {
  // After C++ escaping the value holds two backslashes between C: and App. The property file is
  // expected to hold one, so doubled backslashes are undone on the way.
  EXPECT_EQ(Apply(true, L"SILENT,TRUE,ALLUSERS,TRUE,TARGETDIR,C:\\\\App"), 1);
  ASSERT_EQ(fake.commandLines.size(), 1u);
  // ALLUSERS stays empty on the line although the pairs say TRUE: the switch is read from the
  // variable store, which this test does not fill, and not from the text of pairs.
  EXPECT_THAT(fake.commandLines[0], StartsWith(L"ADDLOCAL=ALL ALLUSERS=\"\" ARPSYSTEMCOMPONENT=1"));
  EXPECT_THAT(fake.commandLines[0], HasSubstr(L"ARPINSTALLLOCATION=\"C:\\Program Files\\App\" "));
  EXPECT_EQ(fake.packages[0], temp.Path() + L"product.msi");
  // A silent run lets Windows Installer open no window at all.
  EXPECT_EQ(fake.uiLevel, INSTALLUILEVEL_NONE);
  EXPECT_EQ(fake.filter, 0x7FDFu);
  EXPECT_THAT(fake.propertyFile, StartsWith(L"SourceDir\r\n"));
  // Names and values stand on lines of their own. TARGETDIR is the last pair handed in, so the $ex
  // line follows its value directly.
  EXPECT_THAT(fake.propertyFile, HasSubstr(L"TARGETDIR\r\nC:\\App\r\n$ex\r\n"));
  EXPECT_THAT(fake.propertyFile, Not(HasSubstr(L"ALLUSERS")));
  // The file lives just as long as the apply, which is why the fake had to read it during the
  // call.
  EXPECT_FALSE(FileExistsByAge(propertyFilePath));
  // The handler's progress reached the reserved variables through the context.
  EXPECT_EQ(fake.progressDuringCall, L"Copying new files");
  EXPECT_EQ(GetVariable(L"ZOVA_thFinished"), L"TRUE");
  EXPECT_TRUE(DirectoryExistsAttr(DataFolder));

  fake = TFakeInstaller{};
  EXPECT_EQ(Apply(true, L"SILENT,FALSE"), 1);
  // A run that is not silent still gets no installer dialogs except those that ask for a missing
  // source, which is what the added flag allows.
  EXPECT_EQ(fake.uiLevel, INSTALLUILEVEL_NONE | INSTALLUILEVEL_SOURCERESONLY);
}

TEST_F(ApplyTest, InstalledProductsAreReinstalled) {
  // This state means that the product is installed for the current user, which turns the same
  // request from ADDLOCAL into REINSTALL.
  fake.state = INSTALLSTATE_DEFAULT;
  EXPECT_EQ(Apply(true), 1);
  EXPECT_THAT(fake.commandLines[0], StartsWith(L"REINSTALL=ALL REINSTALLMODE=vomus "));
}

TEST_F(ApplyTest, ACancelBeforeTheCallSkipsItAndCountsAsCancelled) {
  // The cancel falls between the state query and the install call. The run then ends with 0,
  // without a shortcut step and with no property file left behind.
  fake.cancelAtQuery = true;
  EXPECT_EQ(Apply(true), 0);
  EXPECT_EQ(fake.calls, 0);
  EXPECT_EQ(errorText, L"Setup cancelled");
  EXPECT_TRUE(shortcutSteps.empty());
  EXPECT_FALSE(FileExistsByAge(propertyFilePath));
}

// The result code decides, not the cancel flag: with the flag set during the call, 3010 still
// counts as complete with a restart due. The installer's own code for a user's cancel, 1602, gives
// 0.
TEST_F(ApplyTest, ACancelledApplyThatCompletedIsComplete) {
  fake.results = {3010};
  MsiApi().InstallProduct = &CancellingInstallProduct;
  EXPECT_EQ(Apply(true), 2);
  // Renews the record but not the function table, so the second run still goes through
  // CancellingInstallProduct.
  fake = TFakeInstaller{};
  fake.results = {1602};
  EXPECT_EQ(Apply(true), 0);
}

TEST_F(ApplyTest, AnotherInstallationIsWaitedForWithDots) {
  // 1618 means that another installation is running. Four of them and a success make five calls
  // with four waits between them, and the dots go from one to three and then start again at one.
  fake.results = {1618, 1618, 1618, 1618, 0};
  EXPECT_EQ(Apply(true), 1);
  EXPECT_EQ(fake.calls, 5);
  EXPECT_THAT(sleeps, ElementsAre(L"Windows Installer.", L"Windows Installer..", L"Windows Installer...",
                                  L"Windows Installer."));
  EXPECT_EQ(sleptMs, 3141u);
  // The bar is shown full during the wait, since no progress messages arrive from a call that was
  // turned away.
  EXPECT_EQ(progressAtSleep, L"100 of 100");
}

TEST_F(ApplyTest, ACancelStopsTheWaitForAnotherInstallation) {
  // A single entry repeats without end, so nothing but the cancel can stop this loop: call, wait,
  // call, second wait with the cancel, and no third call.
  fake.results = {1618};
  cancelAtSleep = 2;
  EXPECT_EQ(Apply(true), 0);
  EXPECT_EQ(fake.calls, 2);
  // The text is that of the busy installer and not "Setup cancelled", which belongs to a cancel
  // before the first call.
  EXPECT_EQ(errorText, SystemErrorText(1618));
}

TEST_F(ApplyTest, PatchesAreNotRetriedAndRegisterTheirSource) {
  InstalledSourceFolder = temp.Path();
  // The same code that makes an installation wait ends a patch at once with -1.
  fake.results = {1618};
  EXPECT_EQ(Patch(), -1);
  EXPECT_EQ(fake.patchCalls, 1);
  EXPECT_TRUE(sleeps.empty());
  ASSERT_EQ(fake.sources.size(), 2u);
  EXPECT_THAT(fake.sources[0], StartsWith(L"(none)|"));
  // "(none)" has six characters, so substr(6) leaves the bar and the source. The second entry must
  // therefore name the same folder, this time for the current account.
  EXPECT_EQ(fake.sources[1], CurrentUserAccountName() + fake.sources[0].substr(6));
  EXPECT_THAT(fake.commandLines[0], StartsWith(L"ADDLOCAL=ALL ALLUSERS="));
  EXPECT_THAT(fake.propertyFile, HasSubstr(L"SRCDIREX\r\n"));
  // A patch makes no data folder.
  EXPECT_FALSE(DirectoryExistsAttr(DataFolder));
}

TEST_F(ApplyTest, AnErrorInTheThreadEndsTheWaitAsAFailure) {
  // With a null entry the apply thread throws before it reaches an installer. The caller has to
  // get the exception's text and -1 instead of waiting for a thread that does not report success.
  MsiApi().InstallProduct = nullptr;
  EXPECT_EQ(Apply(true), -1);
  EXPECT_EQ(errorText, L"Function not found: msi.dll.MsiInstallProductW");
  // The property file goes on that path too.
  EXPECT_FALSE(FileExistsByAge(propertyFilePath));
  EXPECT_EQ(GetVariable(L"ZOVA_thFinished"), L"FALSE");

  MsiApi().InstallProduct = &FakeInstallProduct;
  // Here the exception starts in the message box, inside the handler that the installer calls. It
  // must come out as the error text of the apply just like one thrown before the call.
  MsiHandlerHooks().MessageBox = [](HWND, const std::wstring&, const std::wstring&, UINT, bool) -> int {
    throw Exception(L"no box today");
  };
  fake.message = L"boom";
  EXPECT_EQ(Apply(true, L"SILENT,FALSE"), -1);
  EXPECT_EQ(errorText, L"no box today");
}

// The step before the call runs in all four combinations. The one after it follows a successful
// installation or a failed removal, the two outcomes that leave the product in place; a successful
// removal or a failed installation gets none.
TEST_F(ApplyTest, ShortcutStepsAroundTheCall) {
  EXPECT_EQ(Apply(true), 1);
  EXPECT_THAT(shortcutSteps, ElementsAre(L"before", L"after"));
  shortcutSteps.clear();
  fake = TFakeInstaller{};
  EXPECT_EQ(Apply(false), 1);
  EXPECT_THAT(shortcutSteps, ElementsAre(L"before"));
  shortcutSteps.clear();
  fake = TFakeInstaller{};
  fake.results = {1603};
  EXPECT_EQ(Apply(false), -1);
  EXPECT_THAT(shortcutSteps, ElementsAre(L"before", L"after failed removal"));
  shortcutSteps.clear();
  fake = TFakeInstaller{};
  fake.results = {1603};
  EXPECT_EQ(Apply(true), -1);
  EXPECT_THAT(shortcutSteps, ElementsAre(L"before"));
  // Unset, the step does nothing.
  InstallerApplyHooks().ApplyShortcutSettings = nullptr;
  fake = TFakeInstaller{};
  EXPECT_EQ(Apply(true), 1);
}

TEST_F(ApplyTest, TheLogHeaderMasksSecretsAndWindowsInstallerAppends) {
  // With a setup log open, the apply first writes its header there and then hands the same path to
  // Windows Installer. The log is a local object and temp a member, so the log is destroyed before
  // the folder object.
  testfixtures::TSetupLogFile log(temp.Path() + L"setup.log");
  MarkSecretVariable(L"DBPASSWORD");
  const std::wstring variables = TStringList({L"SILENT", L"TRUE", L"DBPASSWORD", L"hunter2", L"NAME", L"x"}).CommaText();
  EXPECT_EQ(Apply(true, variables, false, L"P1_1,value"), 1);
  const std::wstring text = log.Text();
  EXPECT_THAT(text, HasSubstr(L": Applying Changes @"));
  // The mask has eight characters whatever the value's length, seven for hunter2, so it does not
  // give the length away.
  EXPECT_THAT(text, HasSubstr(L"\r\n\r\n*** Variables ***\r\nSILENT,TRUE,DBPASSWORD,********,NAME,x\r\n\r\n"
                              L"*** Properties ***\r\nP1_1,value\r\n\r\n*** MSI Database ***\r\n" +
                              temp.Path() + L"product.msi\r\n\r\n*** GUID ***\r\n" + productCode + L"\r\n\r\n"
                              L"*** Data Directory ***\r\n"));
  EXPECT_THAT(text, HasSubstr(L"*** Media Directory ***\r\n"));
  EXPECT_THAT(text, HasSubstr(L"*** MSI Directory ***\r\n"));
  EXPECT_THAT(text, Not(HasSubstr(L"hunter2")));
  EXPECT_EQ(fake.logMode, 16351u);
  // The two attribute bits are append (1) and flush after each line (2). Without append, Windows
  // Installer would overwrite the header written just before.
  EXPECT_EQ(fake.logAttributes, 3u);
  EXPECT_EQ(fake.logPath, log.Path());
  EXPECT_FALSE(SetupLogPending);
  // The package gets the value at the call, hidden from the installer's log, and the property
  // file never holds it.
  EXPECT_THAT(fake.commandLines[0], HasSubstr(L"DBPASSWORD=\"hunter2\" MsiHiddenProperties=\"DBPASSWORD\" "));
  EXPECT_THAT(fake.propertyFile, HasSubstr(L"NAME\r\nx\r\n$ex\r\n"));
  EXPECT_THAT(fake.propertyFile, Not(HasSubstr(L"hunter2")));
}

TEST_F(ApplyTest, ALogWithAnotherNameIsNotHandedToTheInstaller) {
  testfixtures::TSetupLogFile log(temp.Path() + L"setup.log");
  // A hard link needs an existing file, so a line goes into the log before the second name is
  // made.
  WriteSetupLogLine(L"first");
  ASSERT_TRUE(CreateHardLinkW((temp.Path() + L"elsewhere.txt").c_str(), log.Path().c_str(), nullptr));
  EXPECT_EQ(Apply(true), 1);
  // Zero is the record's starting value: logging was not switched on. The installation itself goes
  // ahead without it.
  EXPECT_EQ(fake.logMode, 0u);
  EXPECT_EQ(fake.calls, 1);
}

TEST_F(ApplyTest, NoLogNoHeader) {
  EXPECT_EQ(Apply(true), 1);
  EXPECT_EQ(fake.logMode, 0u);
}

// A true result means that the code is final and the caller should stop retrying. There is no
// fixture here, so the test puts the hooks back itself; otherwise Sleep would keep a reference to
// a local variable that is gone.
TEST(InstallerBusyTest, OtherCodesStopAtOnce) {
  std::wstring dots;
  int sleeps = 0;
  InstallerApplyHooks().Sleep = [&sleeps](DWORD) { ++sleeps; };
  for (UINT code : {0u, 1603u, 3010u, 1619u}) EXPECT_TRUE(WaitWhileInstallerBusy(code, dots));
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(dots, L"");
  InstallerApplyHooks() = TInstallerApplyHooks{};
}

TEST(SystemErrorTextTest, NoTrailingStopOrBlanks) {
  const std::wstring text = SystemErrorText(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), L'.');
  // Blanks, tabs and line ends have codes no higher than the space, so one comparison covers them.
  EXPECT_GT(text.back(), L' ');
}

TEST(CurrentUserAccountNameTest, DomainBackslashUser) {
  wchar_t user[257] = {};
  // GetUserNameW takes the buffer size in characters, including the closing null.
  DWORD size = 257;
  ASSERT_TRUE(GetUserNameW(user, &size));
  const std::wstring account = CurrentUserAccountName();
  const size_t slash = account.find(L'\\');
  ASSERT_NE(slash, std::wstring::npos) << WideToUtf8(account);
  // A separator at position 0 would mean an empty domain part.
  EXPECT_GT(slash, 0u);
  EXPECT_TRUE(SameText(account.substr(slash + 1), user)) << WideToUtf8(account);
}

// Works on real registry keys below the product's packed code. TearDown deletes them even when an
// ASSERT has ended the test early.
class SourceListTest : public testfixtures::EngineStateFixture {
 protected:
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, productKey.c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"Installer\\Products\\" + PackGuid(code)).c_str());
    EngineStateFixture::TearDown();
  }
  std::wstring code = L"{12345678-ABCD-EF01-2345-6789ABCDEF01}";
  // Initialized from code, so code has to stay declared above it.
  std::wstring productKey = L"SOFTWARE\\Microsoft\\Installer\\Products\\" + PackGuid(code);
  TMsiFolders Folders() { return testfixtures::SetupFolders(); }
};

TEST_F(SourceListTest, TheCurrentSourcesGoIntoTheExistingKeys) {
  int error = 0;
  ASSERT_EQ(PackGuid(code).size(), 32u);
  // The part up to the last semicolon is to survive and the path after it to be replaced:
  // "n;1;C:\Old\" becomes "n;1;C:\Setup\zov1\".
  ASSERT_TRUE(WriteRegExpandString(HKEY_CURRENT_USER, productKey + L"\\SourceList", L"LastUsedSource",
                                   L"n;1;C:\\Old\\", L"", error));
  // Written as a plain string on purpose of the type check below, which expects the value to come
  // back as an expandable one.
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, productKey + L"\\SourceList\\Media", L"MediaPackage", L"\\Old\\", L"",
                             error));
  ASSERT_TRUE(WriteRegExpandString(HKEY_CURRENT_USER, productKey + L"\\SourceList\\Net", L"1", L"C:\\Old\\", L"", error));
  ASSERT_TRUE(WriteRegExpandString(HKEY_CURRENT_USER, productKey + L"\\SourceList\\Net", L"7", L"C:\\Old2\\", L"", error));
  // A name that is not a number must not take part in the search for the highest one. That is 7
  // here, so the package folder becomes 8 and the data folder 9, while the old entries are left in
  // place.
  ASSERT_TRUE(WriteRegExpandString(HKEY_CURRENT_USER, productKey + L"\\SourceList\\Net", L"x9", L"C:\\X\\", L"", error));

  RegisterMsiSourceList(code, Folders());

  std::wstring value;
  ASSERT_TRUE(ReadRegExpandString(HKEY_CURRENT_USER, productKey + L"\\SourceList", L"LastUsedSource", error, value));
  EXPECT_EQ(value, L"n;1;C:\\Setup\\zov1\\");
  DWORD type = 0;
  ASSERT_TRUE(GetRegValueType(HKEY_CURRENT_USER, productKey + L"\\SourceList\\Media", L"MediaPackage", L"", type));
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  ReadRegExpandString(HKEY_CURRENT_USER, productKey + L"\\SourceList\\Media", L"MediaPackage", error, value);
  EXPECT_EQ(value, L"\\Setup\\");
  ASSERT_TRUE(ReadRegExpandString(HKEY_CURRENT_USER, productKey + L"\\SourceList\\Net", L"8", error, value));
  EXPECT_EQ(value, L"C:\\Setup\\zov1\\");
  ASSERT_TRUE(ReadRegExpandString(HKEY_CURRENT_USER, productKey + L"\\SourceList\\Net", L"9", error, value));
  EXPECT_EQ(value, L"C:\\Setup\\data\\");
  // The classes root had no keys of the product: none are made.
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"Installer\\Products\\" + PackGuid(code), L""));
}

TEST_F(SourceListTest, NoneOfTheKeysIsMadeAndNoCodeReachesAKeyPath) {
  RegisterMsiSourceList(code, Folders());
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, productKey, L""));
  int error = 0;
  // Writing the value creates the Net key, and deleting it again below leaves a key without
  // values. That is the case in which numbering starts at 1.
  ASSERT_TRUE(WriteRegExpandString(HKEY_CURRENT_USER, productKey + L"\\SourceList\\Net", L"1", L"C:\\Old\\", L"", error));
  // A last source without ";" keeps nothing of it; a Net key without numbered values starts at 1.
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, productKey + L"\\SourceList", L"LastUsedSource", L"C:\\Old\\", L"", error));
  ASSERT_TRUE(DeleteRegValue(HKEY_CURRENT_USER, productKey + L"\\SourceList\\Net", L"1", L"", error));
  RegisterMsiSourceList(code, Folders());
  std::wstring value;
  ReadRegExpandString(HKEY_CURRENT_USER, productKey + L"\\SourceList", L"LastUsedSource", error, value);
  EXPECT_EQ(value, L"C:\\Setup\\zov1\\");
  EXPECT_TRUE(ReadRegExpandString(HKEY_CURRENT_USER, productKey + L"\\SourceList\\Net", L"1", error, value));
  // Media is still missing although its neighbours exist: a key is updated where it is found and
  // not created.
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, productKey + L"\\SourceList\\Media", L""));
  // Codes that are no GUID never become part of a key name.
  for (const wchar_t* bad : {L"{..\\..\\..\\Run}", L"", L"{12345678-ABCD-EF01-2345-6789ABCDEF0\\}"})
    RegisterMsiSourceList(bad, Folders());
}

TEST(TempPackagesTest, ValuesNamingTheProductGo) {
  const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\TempPackages";
  // The large summand keeps the last group at the twelve digits a GUID needs: process id 4321
  // gives 100000004321.
  const std::wstring code = L"{AAAABBBB-CCCC-DDDD-EEEE-" + IntToStr(100000000000 + GetCurrentProcessId()) + L"}";
  const std::wstring upper = L"C:\\Windows\\Installer\\" + code + L"\\product.msi";
  const std::wstring lower = L"C:\\Windows\\Installer\\" + LowerCase(code) + L"\\other.msi";
  const std::wstring unrelated = L"C:\\Windows\\Installer\\unrelated" + IntToStr(GetCurrentProcessId()) + L".msi";
  int error = 0;
  for (const std::wstring& name : {upper, lower, unrelated})
    ASSERT_TRUE(WriteRegDWord(HKEY_LOCAL_MACHINE, key, name, 1, L"", error));
  // The empty text is contained in every name, so an empty code has to be turned away before the
  // comparison or the whole list would go.
  RemoveTempPackageEntries(L"");
  EXPECT_TRUE(RegValueExists(HKEY_LOCAL_MACHINE, key, upper, L""));
  RemoveTempPackageEntries(LowerCase(code));
  EXPECT_FALSE(RegValueExists(HKEY_LOCAL_MACHINE, key, upper, L""));
  // Names are compared with letter case against the upper-cased code.
  EXPECT_TRUE(RegValueExists(HKEY_LOCAL_MACHINE, key, lower, L""));
  EXPECT_TRUE(RegValueExists(HKEY_LOCAL_MACHINE, key, unrelated, L""));
  // The key belongs to the machine, so the entries that were meant to survive are removed by hand.
  DeleteRegValue(HKEY_LOCAL_MACHINE, key, lower, L"", error);
  DeleteRegValue(HKEY_LOCAL_MACHINE, key, unrelated, L"", error);
}

class AdvertiseFolderTest : public testfixtures::EngineStateFixture {};

TEST_F(AdvertiseFolderTest, TheMarkOfAnEarlierMaintenanceRun) {
  // A plain user's run: an elevated one takes no cache folder in TEMP, where others may change it.
  const testfixtures::TInjectedElevation plain(false);
  testfixtures::TTempFolder cache(L"msiadvertise");
  // Points the cache at the test's own folder; the mark is then the folder __ad below the revision
  // code.
  SetVariable(L"OVERRIDECACHE", cache.Path(), L"");
  ScriptValues.RevisionCode = L"{REV-1}";
  EXPECT_FALSE(HasAdvertiseFolder(false));
  ASSERT_TRUE(ForceDirectoriesEx(cache.Path() + L"{REV-1}\\__ad"));
  EXPECT_TRUE(HasAdvertiseFolder(false));
  EXPECT_FALSE(HasAdvertiseFolder(true));
  // Without a revision code there is no folder to look for, so the answer is no although the mark
  // is still on the disk.
  ScriptValues.RevisionCode.clear();
  EXPECT_FALSE(HasAdvertiseFolder(false));
}


// ---- One real apply through Windows Installer ---------------------------------------------

// Runs one statement of the package database; the fields of Values bind its markers.
void Execute(MSIHANDLE database, const wchar_t* sql, std::initializer_list<const wchar_t*> values = {}) {
  TMsiApi& api = MsiApi();
  TMsiHandle view;
  // A failed ASSERT returns from this helper and not from its caller. The test therefore asks
  // HasFatalFailure after the package is built.
  ASSERT_EQ(api.DatabaseOpenView(database, sql, view.put()), 0u) << WideToUtf8(sql);
  TMsiHandle record;
  // Statements without markers run with an empty record handle, which ViewExecute accepts as no
  // parameters.
  if (values.size()) {
    record.reset(api.CreateRecord(static_cast<UINT>(values.size())));
    // Fields of an installer record that bind markers count from 1; field 0 is reserved for a
    // format string.
    UINT field = 1;
    for (const wchar_t* value : values) api.RecordSetString(record.get(), field++, value);
  }
  ASSERT_EQ(api.ViewExecute(view.get(), record.get()), 0u) << WideToUtf8(sql);
  api.ViewClose(view.get());
}

// A package without files: one feature with one component whose key path is its folder.
void MakeTinyPackage(const std::wstring& path, const std::wstring& productCode) {
  TMsiApi& api = MsiApi();
  TMsiHandle database;
  ASSERT_EQ(api.OpenDatabase(path.c_str(), MSIDBOPEN_CREATE, database.put()), 0u);
  const MSIHANDLE db = database.get();
  Execute(db, L"CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL PRIMARY KEY `Property`)");
  Execute(db, L"CREATE TABLE `Directory` (`Directory` CHAR(72) NOT NULL, `Directory_Parent` CHAR(72), "
              L"`DefaultDir` CHAR(255) NOT NULL PRIMARY KEY `Directory`)");
  Execute(db, L"CREATE TABLE `Component` (`Component` CHAR(72) NOT NULL, `ComponentId` CHAR(38), "
              L"`Directory_` CHAR(72) NOT NULL, `Attributes` SHORT NOT NULL, `Condition` CHAR(255), "
              L"`KeyPath` CHAR(72) PRIMARY KEY `Component`)");
  Execute(db, L"CREATE TABLE `Feature` (`Feature` CHAR(38) NOT NULL, `Feature_Parent` CHAR(38), `Title` CHAR(64), "
              L"`Description` CHAR(255), `Display` SHORT, `Level` SHORT NOT NULL, `Directory_` CHAR(72), "
              L"`Attributes` SHORT NOT NULL PRIMARY KEY `Feature`)");
  Execute(db, L"CREATE TABLE `FeatureComponents` (`Feature_` CHAR(38) NOT NULL, `Component_` CHAR(72) NOT NULL "
              L"PRIMARY KEY `Feature_`, `Component_`)");
  Execute(db, L"CREATE TABLE `InstallExecuteSequence` (`Action` CHAR(72) NOT NULL, `Condition` CHAR(255), "
              L"`Sequence` SHORT PRIMARY KEY `Action`)");
  const wchar_t* insertProperty = L"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)";
  Execute(db, insertProperty, {L"ProductCode", productCode.c_str()});
  Execute(db, insertProperty, {L"ProductName", L"Tiny Product"});
  Execute(db, insertProperty, {L"ProductVersion", L"1.0.0"});
  Execute(db, insertProperty, {L"Manufacturer", L"Tiny Maker"});
  Execute(db, insertProperty, {L"ProductLanguage", L"1033"});
  Execute(db, insertProperty, {L"UpgradeCode", L"{5D3A9C41-7B0E-4F55-9A6C-2E1D0B7F8A93}"});
  Execute(db, L"INSERT INTO `Directory` (`Directory`, `DefaultDir`) VALUES ('TARGETDIR', 'SourceDir')");
  Execute(db, L"INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`) "
              L"VALUES ('Main', '{8F2C1B6A-3E4D-4A5B-9C7D-1E2F3A4B5C6D}', 'TARGETDIR', 0)");
  Execute(db, L"INSERT INTO `Feature` (`Feature`, `Level`, `Attributes`) VALUES ('Complete', 1, 0)");
  Execute(db, L"INSERT INTO `FeatureComponents` (`Feature_`, `Component_`) VALUES ('Complete', 'Main')");
  // The installer orders actions by the sequence number and not by the order of the rows. Costing
  // has to come before InstallValidate, and the actions that change the system have to lie between
  // InstallInitialize and InstallFinalize.
  const std::pair<const wchar_t*, const wchar_t*> actions[] = {
      {L"CostInitialize", L"800"}, {L"FileCost", L"900"},           {L"CostFinalize", L"1000"},
      {L"InstallValidate", L"1400"}, {L"InstallInitialize", L"1500"}, {L"ProcessComponents", L"1600"},
      {L"RegisterProduct", L"6100"}, {L"PublishFeatures", L"6300"},  {L"PublishProduct", L"6400"},
      {L"InstallFinalize", L"6600"}};
  for (const auto& [action, sequence] : actions)
    Execute(db, L"INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES (?, ?)", {action, sequence});
  TMsiHandle summary;
  // The 10 is the number of properties that may be changed through this handle; with 0 it would be
  // read-only. Four are set below.
  ASSERT_EQ(api.GetSummaryInformation(db, nullptr, 10, summary.put()), 0u);
  api.SummaryInfoSetProperty(summary.get(), testfixtures::kSummaryTemplate, VT_LPSTR, 0, nullptr, L"Intel;1033");
  api.SummaryInfoSetProperty(summary.get(), testfixtures::kSummaryPackageCode, VT_LPSTR, 0, nullptr,
                             L"{0C7E5B2A-9D41-4E3F-8A6B-5C2D1E0F9A87}");
  api.SummaryInfoSetProperty(summary.get(), testfixtures::kSummaryPageCount, VT_I4, 200, nullptr, nullptr);
  api.SummaryInfoSetProperty(summary.get(), testfixtures::kSummaryWordCount, VT_I4, 2, nullptr, nullptr);
  // Persist puts the properties into the database, and the commit below writes the database to the
  // file. In the other order the summary would miss the commit.
  ASSERT_EQ(api.SummaryInfoPersist(summary.get()), 0u);
  summary.reset();
  ASSERT_EQ(api.DatabaseCommit(db), 0u);
}

class RealInstallerTest : public testfixtures::EngineStateFixture {
 protected:
  void TearDown() override {
    InstalledSourceFolder.clear();
    EngineStateFixture::TearDown();
  }
};

TEST_F(RealInstallerTest, APackageIsInstalledAndRemoved) {
  // Binds the table to the functions of the real msi.dll, so from here on the calls change the
  // machine's installed products.
  RebindMsiApi();
  TMsiApi& api = MsiApi();
  ASSERT_TRUE(api.InstallProduct && api.OpenDatabase);
  testfixtures::TTempFolder temp(L"msireal");
  // Adding 10000000 to the remainder gives eight digits for any process id, which with 7F2A fill
  // the last group of twelve: id 4321 ends in 7F2A10004321.
  const std::wstring productCode = L"{3B9F6E21-C4D7-4A80-B1E5-7F2A" + IntToStr(10000000 + GetCurrentProcessId() % 10000000) + L"}";
  const std::wstring package = temp.Path() + L"tiny.msi";
  MakeTinyPackage(package, productCode);
  // Without a complete package the installer calls below would say nothing about the apply.
  if (HasFatalFailure()) return;
  DataFolder = temp.Path() + L"data\\";
  testfixtures::TSetupLogFile log(temp.Path() + L"setup.log");
  SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"");
  const std::wstring variables = L"SILENT,TRUE,TITLE,Tiny";
  std::wstring error;
  EXPECT_EQ(ApplyMsiChanges(false, package, L"", temp.Path() + L"app", error, false, true, productCode, L"",
                            variables),
            1)
      << WideToUtf8(error);
  EXPECT_EQ(api.QueryProductState(productCode.c_str()), INSTALLSTATE_DEFAULT);
  EXPECT_EQ(GetVariable(L"ZOVA_thProgressText").empty(), false);
  EXPECT_THAT(log.Text(), HasSubstr(L"*** GUID ***\r\n" + productCode));
  // The second flag is now false, which asks for a removal of the product installed above. It also
  // cleans up after the test.
  EXPECT_EQ(ApplyMsiChanges(false, package, L"", temp.Path() + L"app", error, false, false, productCode, L"",
                            variables),
            1)
      << WideToUtf8(error);
  EXPECT_NE(api.QueryProductState(productCode.c_str()), INSTALLSTATE_DEFAULT);
  // A package that is not there fails with the installer's text.
  EXPECT_EQ(ApplyMsiChanges(false, temp.Path() + L"missing.msi", L"", L"", error, false, true, productCode, L"",
                            variables),
            -1);
  EXPECT_FALSE(error.empty());
  EXPECT_NE(error.back(), L'.');
}

}  // namespace
}  // namespace zov
