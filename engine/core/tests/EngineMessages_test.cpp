#include "engine/core/EngineMessages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/forms/Controls.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/threads/tests/ConditionWaitFixture.h"

namespace zov {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::wstring TestFolder() {
  static const std::wstring folder = [] {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // No process id in the name: the children of the death tests use the same folder.
    std::wstring path = std::wstring(temp) + L"zov_msgs_test\\";
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
  }();
  return folder;
}

std::wstring WriteTestFile(const std::wstring& name, const std::string& bytes) {
  const std::wstring path = TestFolder() + name;
  testfixtures::MakeFile(path, bytes);
  return path;
}

// 126 lines "<prefix><line>" with CR LF, as one block of a language file.
std::string Block(const std::string& prefix, int lines = kLanguageBlockLines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += prefix + std::to_string(i) + "\r\n";
  return text;
}

std::string Named(const std::string& name, const std::string& prefix) { return name + "\r\n" + Block(prefix); }

std::string UserLanguageName() { return WideToUtf8(LcidToLanguageName(GetDefaultLanguageId(true, false))); }

class EngineMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineMessages(); }
  void TearDown() override {
    ResetEngineMessages();
    WizardCaptionTitle.clear();
    WizardOwnCaption = false;
    SilentRun = false;
  }
};

TEST_F(EngineMessagesTest, BuiltInEnglishTexts) {
  const struct {
    int line;
    const wchar_t* text;
  } cases[] = {
      {1, L"Please install the common controls update from Microsoft before attempting to install this product."},
      {2, L"Setup resource not found"},
      {3, L"Setup resource decompression failure"},
      {5, L"Runtime error in install: "},
      {20, L"Runtime error in setup script:"},
      {27, L" Proxy Information (optional) "},
      {38, L"&OK"},
      {39, L"&Cancel"},
      {53, L"If you choose Cancel, setup will exit. However, you will be able to resume your download from where it "
           L"left off when you re-run setup."},
      {54, L""},
      {55, L"Locating resource"},
      {89, L"Select Setup Language"},
      {90, L"Please select the language to use during the installation:"},
      {91, L""},
      {111, L""},
      {112, L"Unable to play Flash movie"},
      {116, L"Setup cancelled"},
      {125, L"<unknown date>"},
      {126, L"<no version information>"},
      {0, L""},
      {127, L""},
      {-1, L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EngineMessage(c.line), c.text) << "line " << c.line;
    EXPECT_EQ(DefaultEngineMessage(c.line), c.text) << "line " << c.line;
  }
}

// Every line of a block lands on the message of that line; the dropped lines leave no trace.
TEST_F(EngineMessagesTest, BlockLinesMapOntoTheirMessages) {
  ASSERT_TRUE(LoadLanguageFile(WriteTestFile(L"order.loc", Block("T"))));
  const struct {
    int line;
    const wchar_t* text;
  } cases[] = {
      {1, L"T1"},   {2, L"T2"},     {53, L"T53"},   {54, L"T54"},   {55, L"T55"},   {89, L"T89"},
      {90, L"T90"}, {91, L""},      {100, L""},     {111, L""},     {112, L"T112"}, {113, L"T113"},
      {116, L"T116"}, {125, L"T125"}, {126, L"T126"},
  };
  for (const auto& c : cases) EXPECT_EQ(EngineMessage(c.line), c.text) << "line " << c.line;
}

TEST_F(EngineMessagesTest, ByteOrderMarkIsSkippedAndOptional) {
  for (const std::string& bom : {std::string("\xEF\xBB\xBF"), std::string()}) {
    ResetEngineMessages();
    ASSERT_TRUE(LoadLanguageFile(WriteTestFile(L"bom.loc", bom + "Gr\xC3\xB6\xC3\x9F" "e\r\n" + Block("B", 125))));
    EXPECT_EQ(EngineMessage(1), L"Gr\u00F6\u00DFe") << "with mark: " << !bom.empty();
    EXPECT_EQ(EngineMessage(2), L"B1");
    EXPECT_EQ(EngineMessage(126), L"B125");
  }
}

TEST_F(EngineMessagesTest, ShortFileLeavesTheMissingMessagesEmpty) {
  ASSERT_TRUE(LoadLanguageFile(WriteTestFile(L"short.loc", Block("S", 10))));
  EXPECT_EQ(EngineMessage(10), L"S10");
  EXPECT_EQ(EngineMessage(11), L"");
  EXPECT_EQ(EngineMessage(116), L"");
  EXPECT_EQ(EngineMessage(126), L"");
}

TEST_F(EngineMessagesTest, LastLineWithoutLineBreakCounts) {
  std::string text = Block("E");
  text.resize(text.size() - 2);
  ASSERT_TRUE(LoadLanguageFile(WriteTestFile(L"nobreak.loc", text)));
  EXPECT_EQ(EngineMessage(126), L"E126");
}

TEST_F(EngineMessagesTest, NoMatchingBlockLeavesTheLastBlockInEffect) {
  ASSERT_TRUE(LoadLanguageFile(
      WriteTestFile(L"nomatch.loc", Block("Z") + Named("Klingon", "K") + Named("Elvish", "V"))));
  EXPECT_EQ(EngineMessage(1), L"V1");
  EXPECT_EQ(EngineMessage(126), L"V126");
}

TEST_F(EngineMessagesTest, BlockZeroAloneStaysInEffect) {
  ASSERT_TRUE(LoadLanguageFile(WriteTestFile(L"zero.loc", Block("Z"))));
  EXPECT_EQ(EngineMessage(116), L"Z116");
}

// The block named after the user's language ends the reading, in any letter case of its name.
TEST_F(EngineMessagesTest, BlockOfTheUserLanguageStopsTheReading) {
  const std::string user = UserLanguageName();
  std::string lower = user;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(LoadLanguageFile(
      WriteTestFile(L"match.loc", Block("Z") + Named("Klingon", "K") + Named(lower, "U") + Named("Elvish", "V"))));
  EXPECT_EQ(EngineMessage(1), L"U1") << user;
  EXPECT_EQ(EngineMessage(126), L"U126");
}

TEST_F(EngineMessagesTest, MissingFileChangesNothing) {
  EXPECT_FALSE(LoadLanguageFile(TestFolder() + L"absent.loc"));
  EXPECT_EQ(EngineMessage(2), L"Setup resource not found");
}

// Whatever a file holds, the load ends and yields texts.
TEST_F(EngineMessagesTest, MalformedFilesLoadWithoutHarm) {
  // Invalid UTF-8, a NUL byte, lone CR and LF line ends.
  ASSERT_TRUE(LoadLanguageFile(WriteTestFile(L"bad.loc", std::string("A\xFF\xFE" "B\r") + std::string("C\0D\n", 4) +
                                                             "\xC3\r\n" + "E\rF\n")));
  EXPECT_EQ(EngineMessage(1), L"A\uFFFD\uFFFDB");
  EXPECT_EQ(EngineMessage(2), std::wstring(L"C\0D", 3));
  EXPECT_EQ(EngineMessage(3), L"\uFFFD");
  EXPECT_EQ(EngineMessage(4), L"E");
  EXPECT_EQ(EngineMessage(5), L"F");
  EXPECT_EQ(EngineMessage(6), L"");

  // A file that is only a byte-order mark, and an empty file: every message empty.
  for (const std::string& bytes : {std::string("\xEF\xBB\xBF"), std::string()}) {
    ResetEngineMessages();
    ASSERT_TRUE(LoadLanguageFile(WriteTestFile(L"tiny.loc", bytes)));
    EXPECT_EQ(EngineMessage(1), L"");
    EXPECT_EQ(EngineMessage(126), L"");
  }

  // A line far longer than any message keeps its head; the next line is still line 2.
  ResetEngineMessages();
  std::string longLine(3 * TLanguageFile::kMaxLanguageLineBytes + 17, 'x');
  ASSERT_TRUE(LoadLanguageFile(WriteTestFile(L"long.loc", longLine + "\r\nsecond\r\n")));
  EXPECT_EQ(EngineMessage(1).size(), TLanguageFile::kMaxLanguageLineBytes);
  EXPECT_EQ(EngineMessage(2), L"second");
}

TEST_F(EngineMessagesTest, ReadMessageLinesReadsOneBlockAtATime) {
  TLanguageFile file;
  ASSERT_TRUE(file.Open(WriteTestFile(L"two.loc", Block("A") + Block("B"))));
  ReadMessageLines(file);
  EXPECT_EQ(EngineMessage(126), L"A126");
  EXPECT_FALSE(file.Eof());
  ReadMessageLines(file);
  EXPECT_EQ(EngineMessage(1), L"B1");
  EXPECT_EQ(EngineMessage(112), L"B112");
  EXPECT_TRUE(file.Eof());
  EXPECT_EQ(file.ReadLine(), L"");
}

TEST(LanguageTablesTest, NameToLcid) {
  const struct {
    const wchar_t* name;
    const wchar_t* lcid;
  } cases[] = {
      {L"German", L"1031"},
      {L"GERMAN", L"1031"},
      {L"german", L"1031"},
      {L"Chinese (PRC)", L"2052"},
      {L"Chinese (Taiwan)", L"1028"},
      {L"Spanish", L"3082"},
      {L"Portuguese (Brazil)", L"1046"},
      {L"portugese (brazil)", L"1046"},
      {L"Portugese (Portugal)", L"2070"},
      {L"Basque", L"1069"},
      {L"Arabic", L"1025"},
      {L"Klingon", L"1033"},
      {L"German ", L"1033"},
      {L"", L"1033"},
  };
  for (const auto& c : cases) EXPECT_EQ(LanguageNameToLcid(c.name), c.lcid) << c.name;
}

TEST(LanguageTablesTest, LcidToName) {
  const struct {
    int lcid;
    const wchar_t* name;
  } cases[] = {
      {1031, L"German"},
      {1046, L"Portuguese (Brazil)"},
      {2070, L"Portuguese (Portugal)"},
      {3082, L"Spanish"},
      {2052, L"Chinese (PRC)"},
      // Outside the table: through the system's English name of the language.
      {2057, L"English"},  // English (United Kingdom)
      {3079, L"German"},   // German (Austria)
      {2060, L"French"},   // French (Belgium)
      {1081, L"English"},  // Hindi: no table entry
      {0x7F7F, L"English"},
  };
  for (const auto& c : cases) EXPECT_EQ(LcidToLanguageName(c.lcid), c.name) << c.lcid;
}

// Every name the table returns leads back to itself.
TEST(LanguageTablesTest, TableNamesRoundTrip) {
  for (const wchar_t* name :
       {L"Arabic", L"Catalan", L"Chinese (Taiwan)", L"Chinese (PRC)", L"Czech", L"Danish", L"German", L"Greek",
        L"English", L"Spanish", L"Estonian", L"Finnish", L"French", L"Hebrew", L"Hungarian", L"Italian",
        L"Japanese", L"Korean", L"Lithuanian", L"Latvian", L"Dutch", L"Norwegian", L"Polish",
        L"Portuguese (Brazil)", L"Portuguese (Portugal)", L"Romanian", L"Russian", L"Croatian", L"Slovak",
        L"Swedish", L"Thai", L"Turkish", L"Slovenian", L"Vietnamese", L"Basque"}) {
    const std::wstring lcid = LanguageNameToLcid(name);
    EXPECT_EQ(LcidToLanguageName(StrToIntDef(lcid, -1)), name) << lcid;
  }
}

// The user language comes from the environment the process starts in (under Wine its
// locale variables), which tests/e2e/test_user_language.py sets for these tests together with
// ZOV_USER_LANGUAGE, the language id expected (hexadecimal, as "0407").
class UserLanguageTest : public EngineMessagesTest {
 protected:
  void SetUp() override {
    EngineMessagesTest::SetUp();
    char value[16] = {};
    const DWORD n = GetEnvironmentVariableA("ZOV_USER_LANGUAGE", value, sizeof(value));
    if (n == 0 || n >= sizeof(value)) GTEST_SKIP() << "started without ZOV_USER_LANGUAGE";
    expected_ = static_cast<int>(std::strtol(value, nullptr, 16));
  }
  int expected_ = 0;
};

TEST_F(UserLanguageTest, DefaultLanguageIdFollowsTheUserLanguage) {
  EXPECT_EQ(GetDefaultLanguageId(true, false), expected_);
  EXPECT_EQ(GetDefaultLanguageId(true, true), expected_);
}

// The block of the user's language ends the reading wherever it stands; without one the
// last block wins.
TEST_F(UserLanguageTest, LoadsTheBlockOfTheUserLanguage) {
  const std::wstring name = LcidToLanguageName(expected_);
  const std::wstring expected = name == L"German" ? L"G1" : name == L"French" ? L"F1" : L"D1";
  ASSERT_TRUE(LoadLanguageFile(WriteTestFile(
      L"user_language.loc", Block("Z") + Named("French", "F") + Named("German", "G") + Named("Dutch", "D"))));
  EXPECT_EQ(EngineMessage(1), expected) << name;
}

TEST_F(EngineMessagesTest, WizardCaption) {
  const struct {
    bool own;
    const wchar_t* title;
    const wchar_t* caption;
  } cases[] = {
      {false, L"", L"Quillmont Wizard"},
      {false, L"Acme Tools 2", L"Acme Tools 2 - Quillmont Wizard"},
      {true, L"Acme Tools 2", L"Acme Tools 2"},
      {true, L"", L""},
  };
  for (const auto& c : cases) {
    WizardOwnCaption = c.own;
    WizardCaptionTitle = c.title;
    EXPECT_EQ(GetWizardCaption(), c.caption) << c.own << " " << c.title;
  }
  EXPECT_EQ(GetWizardCaptionSuffix(), L" - Quillmont Wizard");
}

// The box of the engine's error report, found from a second thread and closed there.
struct SeenBox {
  std::wstring caption;
  std::wstring text;
  HWND owner = nullptr;
  bool found = false;
};

BOOL CALLBACK FindBox(HWND window, LPARAM param) {
  wchar_t cls[32] = {};
  GetClassNameW(window, cls, 32);
  if (std::wstring(cls) != L"#32770" || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(param) = window;
  return FALSE;
}

// Watches until a box is found or Done is set (or the patience of a test has run out).
SeenBox WatchForBox(DWORD threadId, const std::atomic<bool>& done) {
  SeenBox seen;
  HWND box = nullptr;
  testfixtures::WaitUntil([&] {
    EnumThreadWindows(threadId, FindBox, reinterpret_cast<LPARAM>(&box));
    return box || done;
  });
  if (box) {
    seen.found = true;
    seen.caption = WindowText(box);
    seen.owner = GetWindow(box, GW_OWNER);
    // The message text is the box's static control that holds text (the icon's holds none).
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      wchar_t cls[32] = {};
      GetClassNameW(child, cls, 32);
      if (std::wstring(cls) == L"Static" && !WindowText(child).empty()) seen.text = WindowText(child);
    }
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  }
  return seen;
}

TEST_F(EngineMessagesTest, ErrorMessageBox) {
  HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  WizardCaptionTitle = L"Acme";
  SeenBox seen;
  std::atomic<bool> done{false};
  std::thread watcher([&] { seen = WatchForBox(GetWindowThreadProcessId(owner, nullptr), done); });
  // Message texts come from translation files: they are shown as they are, never formatted.
  const std::wstring text = EngineMessage(5) + L"%s %d %n";
  ShowErrorMessage(owner, text);
  done = true;
  watcher.join();
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.caption, L"Acme - Quillmont Wizard");
  EXPECT_EQ(seen.text, text);
  EXPECT_EQ(seen.owner, owner);
  DestroyWindow(owner);
}

TEST_F(EngineMessagesTest, ErrorMessageBoxInSilentRunShowsNothing) {
  SilentRun = true;
  SeenBox seen;
  std::atomic<bool> done{false};
  const DWORD thread = GetCurrentThreadId();
  std::thread watcher([&] { seen = WatchForBox(thread, done); });
  // A box would be found and closed by the watcher, and counted.
  ShowErrorMessage(nullptr, L"not shown");
  done = true;
  watcher.join();
  EXPECT_FALSE(seen.found);
}

// Unexpected ends of the process: one log line and exit code 11, no box, no debugger.
class ErrorHandlingTest : public ::testing::Test {
 protected:
  void SetUp() override { ::testing::FLAGS_gtest_death_test_style = "threadsafe"; }
  // The same path in the death test's child, which makes the fixture again.
  testfixtures::TSetupLogFile log_{
      TestFolder() + Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name()) + L".log"};
};

TEST_F(ErrorHandlingTest, AccessViolationEndsWithExitCode11) {
  EXPECT_EXIT(
      {
        InitErrorHandling();
        volatile int* nowhere = nullptr;
        *nowhere = 1;
      },
      ::testing::ExitedWithCode(11), "");
  const std::wstring log = log_.Text();
  EXPECT_THAT(log, StartsWith(L"Unexpected error: exception C0000005 at "));
  EXPECT_EQ(log.find(L"\r\n"), log.size() - 2) << "one line";
}

TEST_F(ErrorHandlingTest, UncaughtExceptionEndsWithExitCode11) {
  EXPECT_EXIT(
      {
        InitErrorHandling();
        std::thread([] { throw Exception(L"stream \u00E9chou\u00E9"); }).join();
      },
      ::testing::ExitedWithCode(11), "");
  EXPECT_EQ(log_.Text(), L"Unexpected error: stream \u00E9chou\u00E9\r\n");
}

TEST_F(ErrorHandlingTest, AbortEndsWithExitCode11) {
  EXPECT_EXIT(
      {
        InitErrorHandling();
        std::abort();
      },
      ::testing::ExitedWithCode(11), "");
  EXPECT_EQ(log_.Text(), L"Unexpected error: abort\r\n");
}

TEST_F(ErrorHandlingTest, ErrorModeIs7) {
  EXPECT_EXIT(
      {
        InitErrorHandling();
        std::_Exit(static_cast<int>(GetErrorMode()));
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace zov
