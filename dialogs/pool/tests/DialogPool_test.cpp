/*
 * Tests the dialog pool from outside: a test starts the engine, mostly on a temporary folder,
 * writes definition and rules files there, registers them under keys and checks the resulting
 * windows, entries and log lines. Registration tries to make the form at once and answers its
 * window handle or -1. GetPoolDialog makes a form that is not loaded, if need be after freeing
 * another, so FindLoadedPoolDialog is used where a test must look without causing that. Engine,
 * form factory and periphery callbacks outlive a single test, so the fixture puts them back each
 * time.
 */
#include "dialogs/pool/DialogPool.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/form/PoolTemplate.h"
#include "dialogs/form/tests/DialogFiles.h"
#include "dialogs/pool/LoadTimeTexts.h"
#include "dialogs/service/DialogPeriphery.h"
#include "engine/core/EngineValues.h"
#include "engine/core/TaskbarProgress.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/win/WinHandles.h"

using namespace zov;
using namespace zov::testdialogs;

namespace {

constexpr const wchar_t* kPlainDialog = L"object Plain: TPlain\n  Caption = 'Plain'\nend\n";

class DialogPoolTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    // The whole callback set is copied, so a test may replace single callbacks and TearDown still
    // restores all of them.
    periphery_ = DialogPeripheryServices();
    log_ = std::make_unique<testfixtures::TSetupLogFile>(folder_.Path() + L"setup.log");
  }
  void TearDown() override {
    // The engine ends first, while the test's own factory and callbacks are still in place. Only
    // then are the shared settings put back and the base state restored.
    DoneDialogEngine();
    // The factory of OnDemand holds a pointer to its fixture, so it must not stay installed after
    // the test.
    SetPoolFormFactory({});
    DialogPeripheryServices() = periphery_;
    ModelessDialogHandle = nullptr;
    log_.reset();
    EngineStateFixture::TearDown();
  }
  std::wstring Dialog(const std::wstring& name, const wchar_t* text = kPlainDialog) {
    const std::wstring path = WriteDefinition(folder_.Path(), name, text);
    // Even a plain dialog needs a rules file, here an empty one: registering a definition that
    // loads but has none raises EInOutError.
    WriteRules(path, "");
    return path;
  }
  // The error code of the file-open error that registering the definition at Path raises for
  // its rules file; -1 when it raises none.
  int RulesOpenError(const std::wstring& path) {
    try {
      RegisterPoolDialog(L"1", path);
    } catch (const EInOutError& e) {
      // The message has to name the full path of the rules file, not that of the definition.
      EXPECT_NE(e.Message().find(L"Cannot open file \"" + path + L".zovf\". "), std::wstring::npos)
          << WideToUtf8(e.Message());
      return e.ErrorCode;
    }
    return -1;
  }
  // Counts occurrences of the text in the whole log, so two hits within one line count as two.
  int Lines(const std::wstring& text) const {
    const std::wstring log = log_->Text();
    int n = 0;
    for (size_t at = log.find(text); at != std::wstring::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Declared first and so destroyed last, after the log object whose file lies in this folder.
  testfixtures::TTempFolder folder_{L"dialogpool"};
  std::unique_ptr<testfixtures::TSetupLogFile> log_;
  TDialogPeripheryServices periphery_;
};

TEST_F(DialogPoolTest, StartingKeepsTheFolderBothWaysAndClearsTheCancelFlag) {
  SetVariable(L"ZOVA_IsCancelled", L"TRUE", L"test");
  InitDialogEngine(L"C:\\support");
  EXPECT_TRUE(DialogEngineStarted());
  EXPECT_EQ(DialogsFolder(), L"C:\\support");
  EXPECT_EQ(DialogsFolderWithBackslash(), L"C:\\support\\");
  EXPECT_EQ(GetVariable(L"ZOVA_IsCancelled"), L"FALSE");
  // Started again without an end in between: the new folder replaces the old one, and its
  // backslash is neither removed nor doubled.
  InitDialogEngine(L"C:\\support\\");
  EXPECT_EQ(DialogsFolder(), L"C:\\support\\");
  EXPECT_EQ(DialogsFolderWithBackslash(), L"C:\\support\\");
  EXPECT_EQ(GetCurrentDialogName(), L"");
}

TEST_F(DialogPoolTest, TheCancelFlagKeepsACommandLineValueOfASilentRun) {
  SilentRun = true;
  // Name and value go in as two neighbouring entries, the name in upper case although the variable
  // is set in mixed case.
  CommandLineOverrides.Add(L"ZOVA_ISCANCELLED");
  CommandLineOverrides.Add(L"TRUE");
  SetVariable(L"ZOVA_IsCancelled", L"TRUE", L"Command Line");
  InitDialogEngine(folder_.Path());
  EXPECT_EQ(GetVariable(L"ZOVA_IsCancelled"), L"TRUE");
}

TEST_F(DialogPoolTest, TheServiceFormComesAndGoesWithTheEngine) {
  int made = 0, freed = 0;
  std::vector<HWND> allowed;
  // These callbacks refer to locals of the test, so the engine has to be ended before the test
  // returns. The further end in TearDown then finds no service form to free.
  DialogPeripheryServices().StartServiceForm = [&] { ++made; };
  DialogPeripheryServices().FreeServiceForm = [&] { ++freed; };
  DialogPeripheryServices().EnableWindowTransitions = [&](HWND wnd) { allowed.push_back(wnd); };
  InitDialogEngine(folder_.Path());
  EXPECT_EQ(made, 1);
  const intptr_t a = RegisterPoolDialog(L"1", Dialog(L"A.dfm"));
  const intptr_t b = RegisterPoolDialog(L"2", Dialog(L"B.dfm"));
  StoreLoadTimeText(L"A.dfm", L"Label1", L"text");
  DoneDialogEngine();
  EXPECT_EQ(freed, 1);
  // Both windows are reported, in the order of registration. They no longer exist at this point,
  // so only the handle values are compared.
  EXPECT_EQ(allowed, (std::vector<HWND>{reinterpret_cast<HWND>(a), reinterpret_cast<HWND>(b)}));
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(a)));
  EXPECT_FALSE(DialogEngineStarted());
  EXPECT_EQ(PoolDialogCount(), 0);
  EXPECT_EQ(FindLoadedPoolDialog(L"1"), nullptr);
  EXPECT_EQ(GetLoadTimeText(L"A.dfm", L"Label1"), L"");
  // A second end does nothing.
  DoneDialogEngine();
  EXPECT_EQ(freed, 1);
}

TEST_F(DialogPoolTest, RegistrationGivesAHiddenWindowUnderAKeyThatIgnoresCase) {
  InitDialogEngine(folder_.Path());
  const intptr_t handle = RegisterPoolDialog(L"ab", Dialog(L"A.dfm"));
  // -1 stands for a form that was not made; any other result is the window handle as an integer.
  ASSERT_NE(handle, -1);
  const HWND wnd = reinterpret_cast<HWND>(handle);
  EXPECT_TRUE(IsWindow(wnd));
  EXPECT_FALSE(IsWindowVisible(wnd));
  TPoolTemplate* form = GetPoolDialog(L"AB");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Handle(), wnd);
  EXPECT_EQ(form->Hint, L"A.dfm");
  EXPECT_EQ(FindLoadedPoolDialog(L"aB"), form);
  EXPECT_EQ(GetPoolDialog(L"unknown"), nullptr);
  EXPECT_EQ(PoolDialogCount(), 1);
}

// Keys are compared as text, not as numbers, so a leading zero makes a different key.
TEST_F(DialogPoolTest, KeysSevenAndZeroSevenAreTwoDialogs) {
  InitDialogEngine(folder_.Path());
  RegisterPoolDialog(L"7", Dialog(L"Seven.dfm"));
  RegisterPoolDialog(L"07", Dialog(L"ZeroSeven.dfm"));
  EXPECT_EQ(PoolDialogCount(), 2);
  ASSERT_NE(GetPoolDialog(L"7"), nullptr);
  ASSERT_NE(GetPoolDialog(L"07"), nullptr);
  EXPECT_EQ(GetPoolDialog(L"7")->Hint, L"Seven.dfm");
  EXPECT_EQ(GetPoolDialog(L"07")->Hint, L"ZeroSeven.dfm");
}

TEST_F(DialogPoolTest, RegisteringAKeyAgainFreesTheOldForm) {
  InitDialogEngine(folder_.Path());
  const HWND first = reinterpret_cast<HWND>(RegisterPoolDialog(L"1", Dialog(L"A.dfm")));
  const HWND second = reinterpret_cast<HWND>(RegisterPoolDialog(L"1", Dialog(L"B.dfm")));
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(IsWindow(second));
  EXPECT_EQ(PoolDialogCount(), 1);
  // The hint carries the file name of the definition, which shows which file the form under the
  // key came from.
  EXPECT_EQ(GetPoolDialog(L"1")->Hint, L"B.dfm");
}

TEST_F(DialogPoolTest, ADefinitionThatDoesNotLoadLeavesTheEntryAndIsLoggedOnce) {
  InitDialogEngine(folder_.Path());
  const std::wstring text = folder_.Path() + L"Text.dfm";
  // The bytes are written directly instead of through WriteDefinition, so the file holds plain
  // text, which loading refuses as an invalid stream.
  WriteFileBytes(text, "object Text: TText\r\nend\r\n");
  WriteRules(text, "");
  EXPECT_EQ(RegisterPoolDialog(L"3", text), -1);
  // The count covers entries, not loaded forms: key 3 counts as one although no form exists for
  // it.
  EXPECT_EQ(PoolDialogCount(), 1);
  EXPECT_EQ(FindLoadedPoolDialog(L"3"), nullptr);
  // Made again when needed: it still fails, and nothing else is lost on screen.
  EXPECT_EQ(GetPoolDialog(L"3"), nullptr);
  EXPECT_EQ(GetPoolDialog(L"3"), nullptr);
  // Registration and the two GetPoolDialog calls make three failed attempts, yet each message may
  // stand in the log only once.
  EXPECT_EQ(Lines(L"Dialog definition file not loaded: " + text), 1);
  EXPECT_EQ(Lines(L"Invalid stream format"), 1);
}

TEST_F(DialogPoolTest, TheCurrentFolderComesBack) {
  InitDialogEngine(folder_.Path());
  const std::wstring before = GetCurrentFolder();
  RegisterPoolDialog(L"1", Dialog(L"A.dfm"));
  EXPECT_EQ(GetCurrentFolder(), before);
  // Neither this definition nor a rules file for it exists. The call must still return without
  // raising, and the failed load must restore the folder as well.
  RegisterPoolDialog(L"2", folder_.Path() + L"Missing.dfm");
  EXPECT_EQ(GetCurrentFolder(), before);
}

TEST_F(DialogPoolTest, TheDefinitionFolderIsCurrentWhileTheFormIsMade) {
  InitDialogEngine(folder_.Path());
  std::wstring seen;
  // The factory runs in the middle of registration, which makes it the place to observe the folder
  // that is current only during creation.
  SetPoolFormFactory([&](const std::wstring& path) {
    seen = GetCurrentFolder();
    return std::make_unique<TPoolTemplate>(path);
  });
  RegisterPoolDialog(L"1", Dialog(L"A.dfm"));
  // The current folder is normally reported without a trailing backslash, so one is added before
  // comparing, and case is ignored.
  EXPECT_TRUE(SameText(IncludeTrailingBackslash(seen), folder_.Path())) << WideToUtf8(seen);
}

TEST_F(DialogPoolTest, TheEndOfTheDialogEngineReleasesTheTaskbarList) {
  // COM has to stay initialised for as long as the test uses the list, so this object is declared
  // before everything else.
  ComInit com;
  ASSERT_TRUE(com.ok());
  ITaskbarList3* list = TaskbarList3();
  ASSERT_NE(list, nullptr);  // Wine reports Windows 7
  list->AddRef();            // the test's own reference
  InitDialogEngine(folder_.Path());
  DoneDialogEngine();
  // AddRef followed by Release is a way to read the count: with only the test's reference left it
  // goes from 1 to 2 and back, and Release answers 1.
  list->AddRef();
  EXPECT_EQ(list->Release(), 1u);  // only the test's reference is left
  list->Release();
}

// ---- Rules files ----------------------------------------------------------------------------

TEST_F(DialogPoolTest, TheRulesFileIsReadAsUtf8WithoutItsByteOrderMark) {
  InitDialogEngine(folder_.Path());
  const std::wstring path = WriteDefinition(folder_.Path(), L"A.dfm", kPlainDialog);
  // The last letter of the word is written as \x65 because a plain "e" after \x9F would be read as
  // one more hex digit of that escape. The bytes C3 BC and C3 9F are the UTF-8 forms of U+00FC and
  // U+00DF.
  WriteRules(path,
             "\xEF\xBB\xBFIF (CheckBox1.Checked = True)  THEN  Button1.Enabled := True;\r\n"
             "IF (Edit1.Text = Gr\xC3\xBC\xC3\x9F\x65, \"x\")  THEN  Label1.Caption := a;\r\n");
  RegisterPoolDialog(L"1", path);
  TStringList lines;
  // RulesText holds the lines as comma text, where a line with spaces or quotes is itself quoted.
  // Parsing it back gives the lines of the file, without the byte order mark.
  lines.SetCommaText(GetPoolDialog(L"1")->RulesText);
  ASSERT_EQ(lines.Count(), 2);
  EXPECT_EQ(lines[0], L"IF (CheckBox1.Checked = True)  THEN  Button1.Enabled := True;");
  EXPECT_EQ(lines[1], L"IF (Edit1.Text = Gr\u00FC\u00DFe, \"x\")  THEN  Label1.Caption := a;");
}

TEST_F(DialogPoolTest, AMissingRulesFileRaisesTheFileOpenErrorWithItsPath) {
  InitDialogEngine(folder_.Path());
  const std::wstring path = WriteDefinition(folder_.Path(), L"A.dfm", kPlainDialog);
  EXPECT_EQ(RulesOpenError(path), ERROR_FILE_NOT_FOUND);
  WriteRules(path, "IF (A.B = C)  THEN  D.E := F;");
  // The key can be registered again after the failed attempt, now that the rules file exists.
  ASSERT_NE(RegisterPoolDialog(L"1", path), -1);
  EXPECT_EQ(GetPoolDialog(L"1")->RulesText, L"\"IF (A.B = C)  THEN  D.E := F;\"");
}

TEST_F(DialogPoolTest, ARulesFileThatIsNoUtf8TextGivesNoRulesAndIsLoggedOnce) {
  InitDialogEngine(folder_.Path());
  const std::wstring path = WriteDefinition(folder_.Path(), L"A.dfm", kPlainDialog);
  // The first text breaks off a two-byte sequence, since C3 must be followed by a continuation
  // byte and not by ")". The second starts with FF, a byte that UTF-8 never uses.
  for (const char* bytes : {"IF (A.B = \xC3)  THEN  C.D := E;", "\xFF\xFEI\0F\0"}) {
    // The second text contains zero bytes, so strlen would stop after three of its six bytes; its
    // length is therefore given outright.
    WriteFileBytes(path + L".zovf", std::string_view(bytes, bytes[0] == '\xFF' ? 6 : std::strlen(bytes)));
    ASSERT_NE(RegisterPoolDialog(L"1", path), -1);
    ASSERT_NE(GetPoolDialog(L"1"), nullptr);
    EXPECT_EQ(GetPoolDialog(L"1")->RulesText, L"");
  }
  // Both contents were read from the same path, and one path is logged once however often it
  // fails.
  EXPECT_EQ(Lines(L"Dialog rules file not read: " + path + L".zovf"), 1);
}

TEST_F(DialogPoolTest, ARulesFileThatCannotBeReadRaisesWithItsPath) {
  InitDialogEngine(folder_.Path());
  const std::wstring path = WriteDefinition(folder_.Path(), L"A.dfm", kPlainDialog);
  // A folder where the rules file should be cannot be opened as a file.
  ASSERT_TRUE(CreateDirectoryW((path + L".zovf").c_str(), nullptr));
  EXPECT_NE(RulesOpenError(path), 0);
  RemoveDirectoryW((path + L".zovf").c_str());
}

// ---- Made again on demand -------------------------------------------------------------------

class OnDemand : public DialogPoolTest {
 protected:
  // Makes forms as usual, except for definition files named in Failing.
  void SetUp() override {
    DialogPoolTest::SetUp();
    SetPoolFormFactory([this](const std::wstring& path) {
      // Noted before the failure check, so the list holds attempts and not just forms that were
      // made.
      made.push_back(ExtractFileName(path));
      for (const auto& name : failing)
        if (SameText(ExtractFileName(path), name)) throw EOSError(L"Not enough quota", ERROR_NOT_ENOUGH_QUOTA);
      return std::make_unique<TPoolTemplate>(path);
    });
    // The engine starts after the factory is installed, so every form of these tests goes through
    // it.
    InitDialogEngine(folder_.Path());
  }
  std::vector<std::wstring> failing, made;
};

TEST_F(OnDemand, AFailedDialogIsMadeAfterAnotherOneIsFreedNeverTheOneOnScreen) {
  RegisterPoolDialog(L"1", Dialog(L"A.dfm"));
  failing = {L"B.dfm"};
  EXPECT_EQ(RegisterPoolDialog(L"2", Dialog(L"B.dfm")), -1);
  failing.clear();
  // Dialogs 1 and 3 are now loaded, while 2 is only an entry without a form.
  RegisterPoolDialog(L"3", Dialog(L"C.dfm"));
  TPoolTemplate* shown = GetPoolDialog(L"1");
  shown->Show();
  // Creation would succeed at this point, but another form is still given up first. Dialog 1 is on
  // screen, so dialog 3 has to go.
  TPoolTemplate* made2 = GetPoolDialog(L"2");
  ASSERT_NE(made2, nullptr);
  EXPECT_EQ(made2->Hint, L"B.dfm");
  EXPECT_EQ(FindLoadedPoolDialog(L"1"), shown);
  EXPECT_EQ(FindLoadedPoolDialog(L"3"), nullptr);
  // The freed one is made again when it is next needed.
  ASSERT_NE(GetPoolDialog(L"3"), nullptr);
  EXPECT_EQ(FindLoadedPoolDialog(L"1"), shown);
  shown->HidingByEngine = true;
  shown->Hide();
}

TEST_F(OnDemand, TheModelessDialogIsNeverFreedEvenWhileHidden) {
  RegisterPoolDialog(L"1", Dialog(L"A.dfm"));
  failing = {L"B.dfm"};
  RegisterPoolDialog(L"2", Dialog(L"B.dfm"));
  // Dialog 1 is never shown here; this handle alone must protect it from being freed.
  ModelessDialogHandle = GetPoolDialog(L"1")->Handle();
  // Only the dialog on screen is loaded and creation keeps failing: none.
  EXPECT_EQ(GetPoolDialog(L"2"), nullptr);
  EXPECT_NE(FindLoadedPoolDialog(L"1"), nullptr);
}

TEST_F(OnDemand, WithNothingToFreeCreationIsStillTried) {
  // The only entry is the failed one itself, so there is no other form to give up before the next
  // attempt.
  failing = {L"A.dfm"};
  RegisterPoolDialog(L"1", Dialog(L"A.dfm"));
  failing.clear();
  ASSERT_NE(GetPoolDialog(L"1"), nullptr);
  EXPECT_EQ(GetPoolDialog(L"1")->Hint, L"A.dfm");
}

TEST_F(OnDemand, CreationThatKeepsFailingFreesTheOthersOneByOneThenGivesUp) {
  RegisterPoolDialog(L"1", Dialog(L"A.dfm"));
  RegisterPoolDialog(L"2", Dialog(L"B.dfm"));
  RegisterPoolDialog(L"3", Dialog(L"C.dfm"));
  failing = {L"D.dfm"};
  RegisterPoolDialog(L"4", Dialog(L"D.dfm"));
  // Forgets the attempts made by the registrations, so the list shows only what the next call
  // tries.
  made.clear();
  EXPECT_EQ(GetPoolDialog(L"4"), nullptr);
  for (const wchar_t* key : {L"1", L"2", L"3"}) EXPECT_EQ(FindLoadedPoolDialog(key), nullptr) << WideToUtf8(key);
  // Tried again after each form that went, and a last time with nothing more to free.
  EXPECT_GE(made.size(), 3u);
  // None of the freed forms may be made again while dialog 4 is being tried.
  for (const auto& name : made) EXPECT_EQ(name, L"D.dfm");
  // The others come back when they are needed.
  ASSERT_NE(GetPoolDialog(L"2"), nullptr);
}

TEST_F(OnDemand, AKeyRegisteredAgainIsMadeFromItsLatestFile) {
  RegisterPoolDialog(L"1", Dialog(L"A.dfm"));
  RegisterPoolDialog(L"2", Dialog(L"Old.dfm"));
  failing = {L"New.dfm"};
  // Registration fails, but the key already points to the new file; Old.dfm must not come back
  // under it.
  EXPECT_EQ(RegisterPoolDialog(L"2", Dialog(L"New.dfm")), -1);
  failing.clear();
  made.clear();
  ASSERT_NE(GetPoolDialog(L"2"), nullptr);
  EXPECT_EQ(GetPoolDialog(L"2")->Hint, L"New.dfm");
}

}  // namespace
