/*
 * Checks the decisions a native worker takes when an action fails, when a target file already
 * exists and when maintenance needs the setup sources again. The worker's methods are called
 * directly on the test's own thread; what they decide comes back as a return value, an out
 * parameter and changed engine variables. The message box and the folder browser are global hooks
 * that the fixtures replace: they record the call and hand out prepared answers from the front of
 * a list. Settings, silent flag and hooks are process-wide, so they are set before a test and the
 * hooks are put back after it.
 */
#include "install/native/NativePrompts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineValues.h"
#include "engine/core/SourceLocation.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "install/native/NativeEngine.h"
#include "platform/files/tests/TestProgramFolder.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"

namespace zov {
namespace {

std::wstring ProgramFolderOfTest() { return testfixtures::TestProgramFolder(); }

// One call of the prompt box as the replaced hook saw it. The parent window is not kept, since no
// test compares it.
struct TAsked {
  std::wstring Caption;
  std::wstring Text;
  TMsgDlgType Type;
};

// Base of the prompt tests. A test fills answers_ with what the user will click, calls a method of
// thread_ and then reads asked_ to learn whether and how the user was asked.
class NativePromptsTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    // An empty setting means that nothing has been decided for the whole run yet, so an
    // interactive run has to ask. A value left over from elsewhere, such as RETRY, would answer in
    // place of the prompt.
    for (const wchar_t* name : {L"NATIVE_ERROR", L"NATIVE_OVERWRITE", L"NATIVE_OVERWRITE_OLDER", L"ABORTEDONERROR",
                                L"MAINTENANCE", L"LASTERROR"})
      SetVariable(name, L"", L"");
    SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"");
    SilentRun = false;
    // Answers are used up one by one in the order given. Once the list is empty the hook answers
    // mrCancel, so a prompt the test did not plan for ends a retry loop instead of keeping it
    // running, and it still shows up in asked_.
    NativePromptBox() = [this](HWND, const std::wstring& caption, const std::wstring& text, TMsgDlgType type) {
      asked_.push_back({caption, text, type});
      if (answers_.empty()) return mrCancel;
      const int answer = answers_.front();
      answers_.erase(answers_.begin());
      return answer;
    };
  }
  void TearDown() override {
    // The hook set in SetUp captures this fixture object, so it must be replaced before the object
    // is destroyed; a later prompt would otherwise call into freed memory.
    NativePromptBox() = DefaultNativePromptBox();
    // Reset here for the derived source tests, which install a browser hook that captures their
    // own object and end their TearDown with this one.
    SourceFolderBrowser() = DefaultSourceFolderBrowser();
    EngineStateFixture::TearDown();
  }

  TNativeThread thread_;
  std::vector<int> answers_;
  std::vector<TAsked> asked_;
};

// Runs HandleNativeError through the setting, the kind of run and the answer. A stored setting is
// obeyed before anything else, in silent runs too, so ABORT cancels even there. Without a usable
// setting, a silent run or an earlier aborted error means ignore, and otherwise the user decides.
// Text that is no known setting, such as "ask", counts as undecided and is left as it was. Only
// the two "to All" answers write the setting: mrYesToAll stores RETRY, mrNoToAll stores IGNORE.
TEST_F(NativePromptsTest, ErrorDecisionBySettingRunKindAndAnswer) {
  struct Case {
    const char* what;
    const wchar_t* setting;
    bool silent;
    bool abortedOnError;
    int answer;  // 0: no prompt expected
    bool cancel;
    bool retry;
    const wchar_t* settingAfter;
    const wchar_t* cancelledAfter;
  } cases[] = {
      {"RETRY retries without asking", L"RETRY", false, false, 0, false, true, L"RETRY", L"FALSE"},
      {"the setting ignores case", L"retry", false, false, 0, false, true, L"retry", L"FALSE"},
      {"IGNORE goes on", L"IGNORE", false, false, 0, false, false, L"IGNORE", L"FALSE"},
      {"ABORT cancels the run", L"ABORT", false, false, 0, true, false, L"ABORT", L"TRUE"},
      {"ABORT cancels a silent run too", L"ABORT", true, false, 0, true, false, L"ABORT", L"TRUE"},
      {"RETRY retries in a silent run", L"RETRY", true, false, 0, false, true, L"RETRY", L"FALSE"},
      {"a silent run ignores", L"", true, false, 0, false, false, L"", L"FALSE"},
      {"after an aborted error nobody is asked", L"", false, true, 0, false, false, L"", L"FALSE"},
      {"Yes retries once", L"", false, false, mrYes, false, true, L"", L"FALSE"},
      {"No ignores once", L"ask", false, false, mrNo, false, false, L"ask", L"FALSE"},
      {"Cancel cancels", L"", false, false, mrCancel, true, false, L"", L"TRUE"},
      {"Yes to All remembers RETRY", L"", false, false, mrYesToAll, false, true, L"RETRY", L"FALSE"},
      {"No to All remembers IGNORE", L"", false, false, mrNoToAll, false, false, L"IGNORE", L"FALSE"},
  };
  for (const Case& c : cases) {
    SetVariable(L"NATIVE_ERROR", c.setting, L"");
    SetVariable(L"ABORTEDONERROR", BoolToText(c.abortedOnError), L"");
    SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"");
    SilentRun = c.silent;
    // The cases share one fixture, so prompts and unused answers of the case before have to go, or
    // the count below would be off.
    asked_.clear();
    answers_.clear();
    if (c.answer) answers_.push_back(c.answer);
    // Starts as the opposite of the expected value, so a call that forgets to write the out
    // parameter fails the case.
    bool retry = !c.retry;
    // The return value says whether the run is cancelled; whether to try again comes back
    // separately in retry. Ignoring a failure is therefore false in both.
    EXPECT_EQ(thread_.HandleNativeError(L"Access is denied.\r\rC:\\x", retry, true), c.cancel) << c.what;
    EXPECT_EQ(retry, c.retry) << c.what;
    EXPECT_EQ(asked_.size(), c.answer ? 1u : 0u) << c.what;
    EXPECT_EQ(GetVariable(L"NATIVE_ERROR"), c.settingAfter) << c.what;
    EXPECT_EQ(GetVariable(L"ZOVA_IsCancelled"), c.cancelledAfter) << c.what;
  }
}

TEST_F(NativePromptsTest, ErrorPromptShowsTheMessageAndAsksToTryAgain) {
  testfixtures::TTempFolder folder(L"zovtest-nB");
  testfixtures::TSetupLogFile log(folder.Path() + L"setup.log");
  answers_ = {mrYes};
  bool retry = false;
  thread_.HandleNativeError(L"Access is denied.\r\rC:\\target\\a.dll", retry, true);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].Caption, L"Error");
  // The question is appended to the message with two carriage returns, for the box only.
  EXPECT_EQ(asked_[0].Text, L"Access is denied.\r\rC:\\target\\a.dll\r\rWould you like to try again?");
  EXPECT_EQ(asked_[0].Type, TMsgDlgType::Error);
  // The log receives the bare message between its tags, without the question about trying again.
  // The carriage returns inside the message are kept as they are.
  EXPECT_NE(log.Text().find(L"        <NATIVE ERROR>\r\n          < Access is denied.\r\rC:\\target\\a.dll >\r\n"
                            L"        </NATIVE ERROR>\r\n"),
            std::wstring::npos);
}

// With false as the last argument nothing has failed. The setting RETRY and the starting value
// true would both lead to another attempt, so the test shows that retry is cleared before any
// setting is looked at.
TEST_F(NativePromptsTest, NoFailureDecidesNothing) {
  SetVariable(L"NATIVE_ERROR", L"RETRY", L"");
  bool retry = true;
  EXPECT_FALSE(thread_.HandleNativeError(L"x", retry, false));
  EXPECT_FALSE(retry);
  EXPECT_TRUE(asked_.empty());
}

// Only one answer is prepared. If the second failure asked again, the hook would answer mrCancel
// and the call would return true, so the second pair of checks depends on RETRY having been stored
// by the first answer.
TEST_F(NativePromptsTest, YesToAllMakesLaterFailuresRetryWithoutAsking) {
  answers_ = {mrYesToAll};
  bool retry = false;
  EXPECT_FALSE(thread_.HandleNativeError(L"first", retry, true));
  EXPECT_TRUE(retry);
  retry = false;
  EXPECT_FALSE(thread_.HandleNativeError(L"second", retry, true));
  EXPECT_TRUE(retry);
  EXPECT_EQ(asked_.size(), 1u);
}

// The hook returns 0, which is none of the answers the decision knows. It has to end as a
// cancellation, with the cancel variable set and retry cleared, because going on would ignore a
// failure nobody has seen.
TEST_F(NativePromptsTest, ABoxThatCannotBeShownCancels) {
  NativePromptBox() = [](HWND, const std::wstring&, const std::wstring&, TMsgDlgType) { return 0; };
  bool retry = true;
  EXPECT_TRUE(thread_.HandleNativeError(L"x", retry, true));
  EXPECT_FALSE(retry);
  EXPECT_EQ(GetVariable(L"ZOVA_IsCancelled"), L"TRUE");
}

// The action always fails with an error code and returns false. The first prompt gets mrYes, which
// leads to attempt 2; the second gets mrNo, which ends the loop as Failed. Two attempts therefore
// go with two prompts.
TEST_F(NativePromptsTest, RetryLoopAsksAgainAfterEachFailedAttempt) {
  answers_ = {mrYes, mrNo};
  int attempts = 0;
  const TRetryEnd end = thread_.RetryLoop(
      [&attempts](DWORD& error) {
        ++attempts;
        error = ERROR_ACCESS_DENIED;
        return false;
      },
      nullptr, L"C:\\x");
  EXPECT_EQ(end, TRetryEnd::Failed);
  EXPECT_EQ(attempts, 2);
  ASSERT_EQ(asked_.size(), 2u);
  // Only the end of the text is compared: the path passed to the loop and the question. The
  // wording of the system error in front of it is left open.
  EXPECT_NE(asked_[0].Text.find(L"\r\rC:\\x\r\rWould you like to try again?"), std::wstring::npos);
}

// Files of known versions and dates in a folder of their own.
class OverwriteTest : public NativePromptsTest {
 protected:
  void SetUp() override {
    NativePromptsTest::SetUp();
    const std::wstring programs = ProgramFolderOfTest();
    for (const wchar_t* name : {L"verdll.dll", L"veroldll.dll", L"noverdll.dll"})
      ASSERT_TRUE(CopyFileW((programs + name).c_str(), (folder_.Path() + name).c_str(), FALSE));
    // A plain copy of verdll.dll, so its version is equal by construction; oldplain.dll below is
    // in the same way a copy of the file without version information.
    ASSERT_TRUE(CopyFileW((programs + L"verdll.dll").c_str(), (folder_.Path() + L"samedll.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((programs + L"noverdll.dll").c_str(), (folder_.Path() + L"oldplain.dll").c_str(), FALSE));
    // Dates: the plain files a day apart, the versioned ones older than both.
    SetDate(L"oldplain.dll", 2020);
    // June 2021 against June 2020 for oldplain.dll, so between the two unversioned files the date
    // alone makes noverdll.dll the newer one.
    SetDate(L"noverdll.dll", 2021);
    // The versioned files share one date, so a comparison between them can only be settled by
    // version. Being older than both plain files, they also expose a date comparison made where
    // the version should count, or the reverse.
    for (const wchar_t* name : {L"verdll.dll", L"veroldll.dll", L"samedll.dll"}) SetDate(name, 2019);
  }
  // Sets only the last write time. ASSERT_TRUE leaves just this helper, but a fatal failure
  // recorded during SetUp keeps googletest from running the test body.
  void SetDate(const wchar_t* name, WORD year) {
    SYSTEMTIME time{};
    time.wYear = year;
    time.wMonth = 6;
    time.wDay = 1;
    // SystemTimeToFileTime takes the time as UTC. Noon in the middle of the year stays in the same
    // year in whatever time zone it is shown, which the search for "2021" in the date text relies
    // on.
    time.wHour = 12;
    FILETIME stamp{};
    ASSERT_TRUE(SystemTimeToFileTime(&time, &stamp));
    UniqueHandle file(CreateFileW((folder_.Path() + name).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                  0, nullptr));
    ASSERT_TRUE(file);
    ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &stamp));
  }
  std::wstring Path(const wchar_t* name) const { return folder_.Path() + name; }

  testfixtures::TTempFolder folder_{L"zovtest-nB"};
};

// When both files have a version it decides: 2.65535.3.40000 is newer than 2.65535.2.50000 through
// its third part, although the fourth is smaller. When the target has none the dates decide, even
// if the source has a version: verdll.dll of 2019 is not newer than noverdll.dll of 2021. When
// only the source lacks a version it does not count as newer, although its date is later.
TEST_F(OverwriteTest, SourceIsNewerByVersionOrByDateWhenTheTargetHasNone) {
  struct Case {
    const char* what;
    const wchar_t* source;
    const wchar_t* target;
    bool newer;
  } cases[] = {
      {"higher version", L"verdll.dll", L"veroldll.dll", true},
      {"lower version (a higher fourth part does not count)", L"veroldll.dll", L"verdll.dll", false},
      {"same version", L"samedll.dll", L"verdll.dll", false},
      {"target without version, source later", L"noverdll.dll", L"oldplain.dll", true},
      {"target without version, source earlier", L"oldplain.dll", L"noverdll.dll", false},
      {"target without version, versioned source earlier", L"verdll.dll", L"noverdll.dll", false},
      {"only the source without version", L"noverdll.dll", L"verdll.dll", false},
  };
  for (const Case& c : cases) {
    std::wstring sv, tv, sd, td;
    EXPECT_EQ(IsSourceFileNewer(Path(c.source), Path(c.target), sv, tv, sd, td), c.newer) << c.what;
  }
  std::wstring sv, tv, sd, td;
  IsSourceFileNewer(Path(L"verdll.dll"), Path(L"noverdll.dll"), sv, tv, sd, td);
  // Parts such as 65535 and 40000 are beyond a signed 16-bit number, so the text also shows that
  // they are read as unsigned.
  EXPECT_EQ(sv, L"2.65535.3.40000");
  EXPECT_EQ(tv, L"<no version information>");
  EXPECT_NE(sd, td);
}

TEST_F(OverwriteTest, DateTextIsTheSystemLocalesShortDateAndTime) {
  std::wstring text;
  FormatFileDateText(Path(L"missing.dll"), text);
  EXPECT_EQ(text, L"<unknown date>");
  FormatFileDateText(Path(L"noverdll.dll"), text);
  EXPECT_NE(text, L"<unknown date>");
  // Looks for the year alone, since the order and the separators of the date depend on the locale
  // of the machine.
  EXPECT_NE(text.find(L"2021"), std::wstring::npos) << WideToUtf8(text);
}

// Return value false means not cancelled; the decision itself comes back in overwrite. NEVER keeps
// an existing target whatever the files are. ALWAYS still needs a newer source unless
// NATIVE_OVERWRITE_OLDER is TRUE. With no decision stored, the same rule settles whether the user
// is asked at all: an older or equal source is kept out silently, but is asked about with OLDER. A
// missing target is written even under NEVER, as nothing is lost.
TEST_F(OverwriteTest, DecisionBySettingsAndFiles) {
  struct Case {
    const char* what;
    const wchar_t* setting;
    bool older;
    const wchar_t* source;
    const wchar_t* target;
    bool asked;
    bool overwrite;  // with Yes when asked
  } cases[] = {
      {"NEVER keeps a newer source out", L"NEVER", false, L"verdll.dll", L"veroldll.dll", false, false},
      {"NEVER with OLDER", L"NEVER", true, L"verdll.dll", L"veroldll.dll", false, false},
      {"ALWAYS with OLDER replaces an older source's target", L"ALWAYS", true, L"veroldll.dll", L"verdll.dll", false,
       true},
      {"ALWAYS replaces with a newer version", L"ALWAYS", false, L"verdll.dll", L"veroldll.dll", false, true},
      {"ALWAYS keeps a newer target", L"ALWAYS", false, L"veroldll.dll", L"verdll.dll", false, false},
      {"ALWAYS keeps the same version", L"ALWAYS", false, L"samedll.dll", L"verdll.dll", false, false},
      {"ALWAYS compares by date without a target version", L"ALWAYS", false, L"noverdll.dll", L"oldplain.dll", false,
       true},
      {"ALWAYS keeps a later unversioned target", L"ALWAYS", false, L"oldplain.dll", L"noverdll.dll", false, false},
      {"asking: a newer source asks", L"", false, L"verdll.dll", L"veroldll.dll", true, true},
      {"asking: an older source is kept out unasked", L"", false, L"veroldll.dll", L"verdll.dll", false, false},
      {"asking: the same version is kept unasked", L"", false, L"samedll.dll", L"verdll.dll", false, false},
      {"asking: a later unversioned source asks", L"", false, L"noverdll.dll", L"oldplain.dll", true, true},
      {"asking with OLDER: an older source asks", L"", true, L"veroldll.dll", L"verdll.dll", true, true},
      {"asking with OLDER: the same version asks", L"ask", true, L"samedll.dll", L"verdll.dll", true, true},
      {"a missing target is written", L"NEVER", false, L"verdll.dll", L"missing.dll", false, true},
  };
  for (const Case& c : cases) {
    SetVariable(L"NATIVE_OVERWRITE", c.setting, L"");
    SetVariable(L"NATIVE_OVERWRITE_OLDER", BoolToText(c.older), L"");
    asked_.clear();
    // Assigned anew for each case, because cases that do not ask leave their answer unused.
    answers_ = {mrYes};
    bool overwrite = !c.overwrite;
    EXPECT_FALSE(thread_.DecideOverwrite(Path(c.source), Path(c.target), overwrite)) << c.what;
    EXPECT_EQ(overwrite, c.overwrite) << c.what;
    EXPECT_EQ(asked_.size(), c.asked ? 1u : 0u) << c.what;
    EXPECT_EQ(GetVariable(L"NATIVE_OVERWRITE"), c.setting) << c.what;
  }
}

// A silent run decides by newer or not and nothing else. NATIVE_OVERWRITE_OLDER is TRUE here, and
// yet the older and the equal source are kept out.
TEST_F(OverwriteTest, ASilentRunKeepsTheTargetUnlessTheSourceIsNewer) {
  SilentRun = true;
  SetVariable(L"NATIVE_OVERWRITE_OLDER", L"TRUE", L"");
  bool overwrite = true;
  EXPECT_FALSE(thread_.DecideOverwrite(Path(L"veroldll.dll"), Path(L"verdll.dll"), overwrite));
  EXPECT_FALSE(overwrite);
  EXPECT_FALSE(thread_.DecideOverwrite(Path(L"samedll.dll"), Path(L"verdll.dll"), overwrite));
  EXPECT_FALSE(overwrite);
  EXPECT_FALSE(thread_.DecideOverwrite(Path(L"verdll.dll"), Path(L"veroldll.dll"), overwrite));
  EXPECT_TRUE(overwrite);
  EXPECT_TRUE(asked_.empty());
}

// A single Yes or No leaves the setting empty, so the next file asks again. The "to All" answers
// store ALWAYS or NEVER for the files that follow, and Cancel is the one answer that returns true
// and sets the cancel variable.
TEST_F(OverwriteTest, AnswersAreTakenAndRemembered) {
  struct Case {
    int answer;
    bool overwrite;
    bool cancel;
    const wchar_t* settingAfter;
  } cases[] = {
      {mrYes, true, false, L""},         {mrNo, false, false, L""},          {mrCancel, false, true, L""},
      {mrYesToAll, true, false, L"ALWAYS"}, {mrNoToAll, false, false, L"NEVER"},
  };
  for (const Case& c : cases) {
    SetVariable(L"NATIVE_OVERWRITE", L"", L"");
    SetVariable(L"NATIVE_OVERWRITE_OLDER", L"TRUE", L"");
    SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"");
    answers_ = {c.answer};
    bool overwrite = !c.overwrite;
    EXPECT_EQ(thread_.DecideOverwrite(Path(L"verdll.dll"), Path(L"veroldll.dll"), overwrite), c.cancel) << c.answer;
    EXPECT_EQ(overwrite, c.overwrite) << c.answer;
    EXPECT_EQ(GetVariable(L"NATIVE_OVERWRITE"), c.settingAfter) << c.answer;
    EXPECT_EQ(GetVariable(L"ZOVA_IsCancelled"), c.cancel ? L"TRUE" : L"FALSE") << c.answer;
  }
}

TEST_F(OverwriteTest, ThePromptNamesBothFilesVersionsAndDates) {
  answers_ = {mrNo};
  bool overwrite = true;
  thread_.DecideOverwrite(Path(L"verdll.dll"), Path(L"veroldll.dll"), overwrite);
  ASSERT_EQ(asked_.size(), 1u);
  // The expected dates are built by the function the prompt text is compared through, as their
  // format depends on the locale. Both files carry the same date, so it is the versions that show
  // that "old" is the target and "new" the source.
  std::wstring newDate, oldDate;
  FormatFileDateText(Path(L"verdll.dll"), newDate);
  FormatFileDateText(Path(L"veroldll.dll"), oldDate);
  EXPECT_EQ(asked_[0].Caption, L"Overwrite");
  EXPECT_EQ(asked_[0].Type, TMsgDlgType::Confirmation);
  EXPECT_EQ(asked_[0].Text, Path(L"veroldll.dll") + L"\r\rOld file version: 2.65535.2.50000\rOld file date: " + oldDate +
                                L"\r\rNew file version: 2.65535.3.40000\rNew file date: " + newDate +
                                L"\r\rWould you like to overwrite this file?");
}

// The sources during maintenance: a data folder holds them when it holds the probe file.
class SourceAcquisitionTest : public NativePromptsTest {
 protected:
  void SetUp() override {
    NativePromptsTest::SetUp();
    SourceProbeName = L"{PRODUCT-CODE}";
    ScriptValues.LayoutCode = 0;
    // This folder is never created, so the search starts without sources. The two probe files
    // below make one place where the data subfolder holds them and one where the chosen folder
    // itself does.
    DataFolder = folder_.Path() + L"gone\\";
    SourceMediaFolder.clear();
    SetVariable(L"MAINTENANCE", L"TRUE", L"");
    testfixtures::MakeFile(folder_.Path() + L"media\\data\\{PRODUCT-CODE}", "");
    testfixtures::MakeFile(folder_.Path() + L"flat\\{PRODUCT-CODE}", "");
    // Replaces the folder dialog. It counts before it looks for a choice, so a cancelled dialog
    // counts too, and it reports a cancellation by returning false once the choices are used up.
    SourceFolderBrowser() = [this](HWND, std::wstring& folder) {
      ++browsed_;
      if (choices_.empty()) return false;
      folder = choices_.front();
      choices_.erase(choices_.begin());
      return true;
    };
  }
  void TearDown() override {
    SourceProbeName.clear();
    SourceMediaFolder.clear();
    NativePromptsTest::TearDown();
  }

  testfixtures::TTempFolder folder_{L"zovtest-nB"};
  std::vector<std::wstring> choices_;
  int browsed_ = 0;
};

// Two of the cases leave DataFolder pointing to the missing folder, so true without a dialog must
// come from the maintenance flag or the layout code and not from finding the probe.
TEST_F(SourceAcquisitionTest, NothingIsAskedWhenTheSourcesAreThereOrNotNeeded) {
  struct Case {
    const char* what;
    bool dataHoldsProbe;
    bool maintenance;
    int layout;
  } cases[] = {
      {"the data folder holds them", true, true, 0},
      {"not a maintenance run", false, false, 0},
      {"media in web media blocks", false, true, 2},
  };
  for (const Case& c : cases) {
    DataFolder = c.dataHoldsProbe ? folder_.Path() + L"flat\\" : folder_.Path() + L"gone\\";
    SetVariable(L"MAINTENANCE", BoolToText(c.maintenance), L"");
    ScriptValues.LayoutCode = c.layout;
    browsed_ = 0;
    EXPECT_TRUE(AcquireNativeSource()) << c.what;
    EXPECT_EQ(browsed_, 0) << c.what;
  }
}

// The first choice holds nothing, so the dialog comes again. The second has no probe itself but
// its data subfolder does, and that subfolder becomes DataFolder. The choices come without a
// closing backslash, whereas the stored folder ends in one.
TEST_F(SourceAcquisitionTest, AsksUntilAFolderOrItsDataSubfolderHoldsThem) {
  choices_ = {folder_.Path() + L"gone", folder_.Path() + L"media"};
  ASSERT_TRUE(AcquireNativeSource());
  EXPECT_EQ(browsed_, 2);
  EXPECT_EQ(DataFolder, folder_.Path() + L"media\\data\\");
  EXPECT_EQ(SourceMediaFolder, DataFolder);

  choices_ = {folder_.Path() + L"flat"};
  DataFolder = folder_.Path() + L"gone\\";
  ASSERT_TRUE(AcquireNativeSource());
  EXPECT_EQ(DataFolder, folder_.Path() + L"flat\\");
}

// With no choice prepared the dialog counts as cancelled after one showing: the call fails with a
// text in LASTERROR and DataFolder stays as it was.
TEST_F(SourceAcquisitionTest, ACancelledBrowserOrASilentRunLeavesThemNotFound) {
  EXPECT_FALSE(AcquireNativeSource());
  EXPECT_EQ(browsed_, 1);
  EXPECT_EQ(GetVariable(L"LASTERROR"), L"Original setup sources required to complete operation, sources not found");
  EXPECT_EQ(DataFolder, folder_.Path() + L"gone\\");

  // Emptied first, so the last check proves that the silent run writes its own error. A fitting
  // folder is prepared as well, and the unchanged count shows that it was never asked for.
  SetVariable(L"LASTERROR", L"", L"");
  SilentRun = true;
  choices_ = {folder_.Path() + L"flat"};
  EXPECT_FALSE(AcquireNativeSource());
  EXPECT_EQ(browsed_, 1);
  EXPECT_FALSE(GetVariable(L"LASTERROR").empty());
}

}  // namespace
}  // namespace zov
