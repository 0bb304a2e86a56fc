/*
 * Drives the script statements that set, compute, split, replace, convert and translate variables.
 * The first part feeds plain functions from tables of cases, and every output string starts as
 * "stale" where it is passed by reference. The second part goes through StatementTest::Run, which
 * lays out parameters as a script would, looks up the handler by statement name and calls it.
 * Effects are then read back from the variable store, a dialog, hooks or log files. Much of the
 * state involved is global, so fixtures reset it around a test, and the order of Run calls within
 * a test matters.
 */
#include "engine/statements/script/VariableStatements.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dialogs/display/tests/PoolDialogFixture.h"
#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "engine/core/tests/ElevationFixture.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "install/native/NativeActionLog.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/classes/SysUtils.h"

namespace zov {
namespace {

using ::testing::ElementsAre;
using testfixtures::DialogText;
using testfixtures::FindDialogControl;
using testfixtures::TTestDialogs;

// ---- Mathematics ----------------------------------------------------------------------------

struct MathCase {
  // Selects the operation; the table below fixes the meaning of 0 to 12, and 16 and -1 stand for
  // codes outside the range.
  int64_t code;
  const wchar_t* a;
  const wchar_t* b;
  const wchar_t* result;
};

class MathematicsTest : public ::testing::TestWithParam<MathCase> {};

// Starting from "stale" proves that a failed evaluation clears the output instead of leaving it
// alone. The return value must agree with the text: true exactly when the result is not empty.
TEST_P(MathematicsTest, Result) {
  const MathCase& c = GetParam();
  std::wstring result = L"stale";
  const bool ok = EvaluateMathematics(c.code, c.a, c.b, result);
  EXPECT_EQ(result, c.result) << "code " << c.code << " a=" << WideToUtf8(c.a) << " b=" << WideToUtf8(c.b);
  EXPECT_EQ(ok, !result.empty());
}

// Codes 0 to 4 add, subtract, multiply, divide and take the remainder, 5 to 7 are and, or, xor, 8
// and 9 shift, 10 inverts, 11 and 12 convert between a character and its code. Arithmetic wraps at
// 64 bits, and division truncates toward zero, so -7 / 2 is -3. Shift counts are taken modulo 64:
// 65 acts as 1, and -60 acts as 4, giving 256 >> 4 = 16. The right shift fills with zeros, so -1
// >> 60 is 15. Code 12 keeps 16 bits: 65602 - 65536 = 66, which is B.
INSTANTIATE_TEST_SUITE_P(
    Table, MathematicsTest,
    ::testing::Values(
        MathCase{0, L"5", L"7", L"12"}, MathCase{0, L"9223372036854775807", L"1", L"-9223372036854775808"},
        MathCase{0, L"$10", L"0x10", L"32"}, MathCase{0, L"abc", L"1", L""}, MathCase{0, L"1", L"", L""},
        MathCase{0, L" 1", L"1", L""},
        MathCase{1, L"-9223372036854775808", L"1", L"9223372036854775807"}, MathCase{1, L"3", L"10", L"-7"},
        MathCase{2, L"-3", L"7", L"-21"}, MathCase{2, L"4294967296", L"4294967296", L"0"},
        MathCase{2, L"-9223372036854775808", L"-1", L"-9223372036854775808"},
        MathCase{3, L"-7", L"2", L"-3"}, MathCase{3, L"7", L"-2", L"-3"}, MathCase{3, L"7", L"0", L""},
        MathCase{3, L"-9223372036854775808", L"-1", L"-9223372036854775808"},
        MathCase{4, L"-7", L"2", L"-1"}, MathCase{4, L"7", L"-2", L"1"}, MathCase{4, L"5", L"0", L""},
        MathCase{4, L"-9223372036854775808", L"-1", L"0"},
        MathCase{5, L"12", L"10", L"8"}, MathCase{6, L"12", L"10", L"14"}, MathCase{7, L"12", L"10", L"6"},
        MathCase{8, L"1", L"4", L"16"}, MathCase{8, L"1", L"65", L"2"}, MathCase{8, L"1", L"63", L"-9223372036854775808"},
        MathCase{8, L"1", L"-1", L"-9223372036854775808"}, MathCase{8, L"3", L"64", L"3"},
        MathCase{9, L"-1", L"60", L"15"}, MathCase{9, L"-1", L"64", L"-1"}, MathCase{9, L"256", L"-60", L"16"},
        MathCase{10, L"0", L"junk", L"-1"}, MathCase{10, L"-9223372036854775808", L"", L"9223372036854775807"},
        MathCase{10, L"x", L"", L""},
        MathCase{11, L"A1", L"junk", L"65"}, MathCase{11, L"\u20ac", L"", L"8364"}, MathCase{11, L"", L"", L""},
        MathCase{12, L"65", L"junk", L"A"}, MathCase{12, L"65602", L"", L"B"}, MathCase{12, L"-1", L"", L"\uffff"},
        MathCase{16, L"1", L"1", L""}, MathCase{-1, L"1", L"1", L""}));

class RandomTest : public ::testing::Test {
 protected:
  // The generator state is global, so numbers left by an earlier test would change the sequences
  // expected here.
  void SetUp() override { RandomMultiplier = RandomIncrement = RandomSeed = 0; }
  static std::wstring Eval(int64_t code, const wchar_t* a, const wchar_t* b = L"") {
    std::wstring r;
    EvaluateMathematics(code, a, b, r);
    return r;
  }
};

TEST_F(RandomTest, GeneratorSequence) {
  // Code 13 stores 3 as multiplier and 5 as increment and returns their sum. Code 14 sets the seed
  // to 7. Code 15 then steps to 3 * 7 + 5 = 26 and returns 26 modulo 10, which is 6.
  EXPECT_EQ(Eval(13, L"3", L"5"), L"8");
  EXPECT_EQ(Eval(14, L"7"), L"7");
  EXPECT_EQ(Eval(15, L"10"), L"6");
  EXPECT_EQ(RandomSeed, 26);
  // A zero divisor still advances the generator.
  EXPECT_EQ(Eval(15, L"0"), L"");
  // The failed call still stepped from 26 to 3 * 26 + 5 = 83.
  EXPECT_EQ(RandomSeed, 83);
}

TEST_F(RandomTest, ThirtyTwoBitWrapAndSignedRemainders) {
  // The returned sum is formed in 64 bits, but the stored increment keeps the low 32 bits, and
  // 4294967296 has none set.
  EXPECT_EQ(Eval(13, L"65536", L"4294967296"), L"4295032832");
  EXPECT_EQ(RandomIncrement, 0);
  // All 32 low bits are set, which reads back as -1 in a signed 32-bit seed. The next call
  // replaces that seed.
  EXPECT_EQ(Eval(14, L"4294967295"), L"-1");
  EXPECT_EQ(Eval(14, L"32768"), L"32768");
  // 65536 * 32768 is 2^31, read back as the most negative 32-bit number.
  EXPECT_EQ(Eval(15, L"10"), L"-8");
  // The remainder by 10 comes from the full stepped value, -2147483648, giving -8, while the seed
  // kept for the next step is the smaller -2.
  EXPECT_EQ(RandomSeed, -2);
  // The step gives 65536 * -2 = -131072. Its magnitude is below the divisor's, so the remainder is
  // the value itself, yet the seed kept afterwards is -4.
  EXPECT_EQ(Eval(15, L"-9223372036854775808"), L"-131072");
  EXPECT_EQ(RandomSeed, -4);
}

// ---- Parse String ---------------------------------------------------------------------------

struct ParseCase {
  const wchar_t* s;
  const wchar_t* d;
  // 0 splits at the first match and 1 at the last. 2 and 3 split by a character count, from the
  // left and from the right. Other values leave both parts empty.
  int mode;
  bool trim;
  bool ignoreCase;
  const wchar_t* left;
  const wchar_t* right;
};

class ParseStringTest : public ::testing::TestWithParam<ParseCase> {};

// Both parts start as "stale", so a mode or count that yields nothing must still clear them.
TEST_P(ParseStringTest, Parts) {
  const ParseCase& c = GetParam();
  std::wstring left = L"stale", right = L"stale";
  ParseStringParts(c.s, c.d, c.mode, c.trim, c.ignoreCase, left, right);
  EXPECT_EQ(left, c.left) << WideToUtf8(c.s) << " / " << WideToUtf8(c.d) << " mode " << c.mode;
  EXPECT_EQ(right, c.right) << WideToUtf8(c.s) << " / " << WideToUtf8(c.d) << " mode " << c.mode;
}

// Without a match, mode 0 keeps the whole text on the left and mode 1 on the right. The last match
// may overlap an earlier one: "aa" in "aaa" is found at index 1, leaving "a" and nothing. Counts
// outside the text do not fail: mode 2 with 9 puts everything left, with -1 everything right. Mode
// 3 mirrors this, except that a count equal to the length, 6, empties both parts. A count that is
// no number, or is as large as 99999999999, empties both as well.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseStringTest,
    ::testing::Values(
        ParseCase{L"a=b=c", L"=", 0, false, false, L"a", L"b=c"}, ParseCase{L"a=b=c", L"=", 1, false, false, L"a=b", L"c"},
        ParseCase{L"a=b=c", L";", 0, false, false, L"a=b=c", L""}, ParseCase{L"a=b=c", L";", 1, false, false, L"", L"a=b=c"},
        ParseCase{L"a=b=c", L"", 0, false, false, L"a=b=c", L""}, ParseCase{L"a=b=c", L"", 1, false, false, L"", L"a=b=c"},
        ParseCase{L"one::two::three", L"::", 1, false, false, L"one::two", L"three"},
        ParseCase{L"aaa", L"aa", 1, false, false, L"a", L""},
        ParseCase{L"helloWORLDthere", L"world", 0, false, false, L"helloWORLDthere", L""},
        ParseCase{L"hello world there", L"WORLD", 0, false, true, L"hello ", L" there"},
        ParseCase{L"Path\\Sub\\File", L"\\sub\\", 0, false, true, L"Path", L"File"},
        ParseCase{L"\u00c4rger\u00e4rger", L"\u00c4R", 1, false, true, L"\u00c4rger", L"ger"},
        ParseCase{L"  left  =  right ", L"=", 0, true, false, L"left", L"right"},
        ParseCase{L"abcdef", L"2", 2, false, false, L"ab", L"cdef"}, ParseCase{L"abcdef", L"2", 3, false, false, L"abcd", L"ef"},
        ParseCase{L"abcdef", L"6", 3, false, false, L"", L""}, ParseCase{L"abcdef", L"0", 2, false, false, L"", L"abcdef"},
        ParseCase{L"abcdef", L"9", 2, false, false, L"abcdef", L""}, ParseCase{L"abcdef", L"-1", 2, false, false, L"", L"abcdef"},
        ParseCase{L"abcdef", L"8", 3, false, false, L"", L"abcdef"}, ParseCase{L"abcdef", L"-2", 3, false, false, L"abcdef", L""},
        ParseCase{L"abcdef", L"x", 2, false, false, L"", L""}, ParseCase{L"abcdef", L"x", 3, false, false, L"", L""},
        ParseCase{L"abcdef", L"99999999999", 2, false, false, L"", L""},
        ParseCase{L"a=b", L"=", 4, false, false, L"", L""}, ParseCase{L"a=b", L"=", -1, false, false, L"", L""}));

// ---- Replace String and Convert Case --------------------------------------------------------

struct ReplaceCase {
  const wchar_t* value;
  const wchar_t* find;
  const wchar_t* replacement;
  bool ignoreCase;
  // When false, replacement stops after the first match.
  bool all;
  const wchar_t* result;
};

class ReplaceStringTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceStringTest, Result) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(ReplaceStringText(c.value, c.find, c.replacement, c.ignoreCase, c.all), c.result)
      << WideToUtf8(c.value) << " / " << WideToUtf8(c.find);
}

// The search resumes behind the inserted text and never rescans it, so "aaa" with "a" to "aa" ends
// at six letters, and "aaaa" with "aa" to "a" gives "aa". An empty search text returns the value
// unchanged. Matching without case also covers letters beyond ASCII.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceStringTest,
    ::testing::Values(
        ReplaceCase{L"Abc abc ABC", L"abc", L"x", false, false, L"Abc x ABC"},
        ReplaceCase{L"Abc abc ABC", L"abc", L"x", false, true, L"Abc x ABC"},
        ReplaceCase{L"Abc abc ABC", L"abc", L"x", true, false, L"x abc ABC"},
        ReplaceCase{L"Abc abc ABC", L"abc", L"x", true, true, L"x x x"},
        ReplaceCase{L"aaaa", L"aa", L"a", false, true, L"aa"}, ReplaceCase{L"aaa", L"a", L"aa", false, true, L"aaaaaa"},
        ReplaceCase{L"text", L"", L"x", false, true, L"text"}, ReplaceCase{L"", L"a", L"x", false, true, L""},
        ReplaceCase{L"end.", L".", L"", false, true, L"end"},
        ReplaceCase{L"\u00c4pfel \u00e4pfel", L"\u00e4PFEL", L"Birnen", true, true, L"Birnen Birnen"},
        ReplaceCase{L"a$NEWLINE$b", L"$NEWLINE$", L" ", false, true, L"a b"}));

// The flag true means upper case and false lower case; characters without case, such as the colon
// and backslashes, pass through.
TEST(ConvertCaseTest, FollowsTheLocaleBeyondAscii) {
  EXPECT_EQ(ConvertCaseText(L"C:\\Program Files\\\u00e4\u00f6\u00fc", true), L"C:\\PROGRAM FILES\\\u00c4\u00d6\u00dc");
  EXPECT_EQ(ConvertCaseText(L"MiXeD \u00c9T\u00c9", false), L"mixed \u00e9t\u00e9");
}

TEST(EnvironmentTextTest, NamedUndefinedAndWholeBlock) {
  SetEnvironmentVariableW(L"ZOVSTMT_TEST", L"value 1");
  EXPECT_EQ(EnvironmentText(L"ZOVSTMT_TEST"), L"value 1");
  // An undefined name comes back in percent signs, so a script can tell it from a variable that
  // was found.
  EXPECT_EQ(EnvironmentText(L"ZOVSTMT_UNDEFINED_NAME"), L"%ZOVSTMT_UNDEFINED_NAME%");
  const std::wstring all = EnvironmentText(L"");
  EXPECT_NE(all.find(L"ZOVSTMT_TEST=value 1"), std::wstring::npos);
  // An empty name returns the whole environment as one string. The zero characters that end
  // entries in the Windows block must not survive in it; the literal marker $NEWLINE$ appears
  // instead.
  EXPECT_EQ(all.find(L'\0'), std::wstring::npos);
  EXPECT_NE(all.find(L"$NEWLINE$"), std::wstring::npos);
  // A null value deletes the variable from the process, which later tests share.
  SetEnvironmentVariableW(L"ZOVSTMT_TEST", nullptr);
}

// ---- Handlers through the statement table ---------------------------------------------------

class StatementTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    ResetStatementState();
    // Tests that search for or insert $NEWLINE$ rely on this variable holding a real line break.
    SetVariable(L"NEWLINE", L"\r\n", L"Initialization");
  }
  void TearDown() override {
    ResetStatementState();
    EngineStateFixture::TearDown();
  }
  // These globals outlive a test, so they are reset both before and after it. Empty hooks keep a
  // statement from reaching the real log functions, and 10 is the limit that ZOVA_TIMEOUT falls
  // back to.
  static void ResetStatementState() {
    CurrentLanguageName.clear();
    SetVariableHooks() = TSetVariableHooks{};
    DownloadTimeLimit = 10;
  }

  // Runs one statement with these parameters through the handler bound to its name.
  void Run(const std::wstring& statement, const std::vector<std::wstring>& params,
           const std::wstring& guid = L"{11111111-2222-3333-4444-555555555555}") {
    lines_.Clear();
    lines_.Add(guid);
    for (const auto& p : params) lines_.Add(p);
    TScriptRun run(names_, guids_, flags_, media_, lists_, nullptr, L"");
    run.CurrentStatementName = statement;
    run.CurrentGuid = guid;
    TStatementHandler handler = FindStatementHandler(statement);
    // A fatal assertion leaves just this helper, before the null handler would be called; the
    // calling test carries on.
    ASSERT_NE(handler, nullptr) << WideToUtf8(statement);
    handler(run);
  }

  TPackedStringList names_, guids_, flags_, media_, lines_;
  // Built once from the address of lines_, which is why Run clears and refills that list rather
  // than making a new one.
  TParameterLists lists_{&lines_};
};

// The suffix $ZOVA$ZOVA$TRUE marks a variable as saved and is cut from its name, as are enclosing
// dollar signs. COUNT is set twice but listed once. A lower-case "true" is cut off too but does
// not mark OTHER as saved.
TEST_F(StatementTest, SetVariableMarksSavedNamesOnce) {
  Run(L"Set Variable", {L"COUNT$ZOVA$ZOVA$TRUE", L"1"});
  Run(L"Set Variable", {L"$COUNT$$ZOVA$ZOVA$TRUE", L"2"});
  Run(L"Set Variable", {L"OTHER$ZOVA$ZOVA$true", L"3"});
  Run(L"Set Variable", {L"PLAIN", L"4"});
  EXPECT_EQ(GetVariable(L"COUNT"), L"2");
  EXPECT_EQ(GetVariable(L"OTHER"), L"3");
  EXPECT_THAT(SavedVariableNames.Items(), ElementsAre(L"COUNT"));
}

TEST_F(StatementTest, SetVariableExpandsAndKeepsOverridesOfSilentRuns) {
  SetVariable(L"BASE", L"C:\\App", L"Initialization");
  Run(L"Set Variable", {L"$TARGET$", L"$BASE$\\bin"});
  EXPECT_EQ(GetVariable(L"TARGET"), L"C:\\App\\bin");
  SilentRun = true;
  // Overrides are stored as a name followed by its value.
  CommandLineOverrides.Add(L"TARGET");
  CommandLineOverrides.Add(L"D:\\Given");
  SetVariable(L"TARGET", L"D:\\Given", InjectOverrideTag);
  // In a silent run the value given on the command line wins, so the script's own assignment is
  // dropped.
  Run(L"Set Variable", {L"TARGET", L"E:\\Script"});
  EXPECT_EQ(GetVariable(L"TARGET"), L"D:\\Given");
}

TEST_F(StatementTest, SetVariableAbortAndTimeout) {
  SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"");
  // The name "abort", here in lower case, is redirected to the cancel flag.
  Run(L"Set Variable", {L"abort", L"TRUE"});
  EXPECT_EQ(GetVariable(L"ZOVA_IsCancelled"), L"TRUE");
  Run(L"Set Variable", {L"ZOVA_TIMEOUT", L"25"});
  EXPECT_EQ(DownloadTimeLimit.load(), 25);
  // Text that is no number is still stored in the variable, but the limit returns to 10 instead of
  // staying at 25.
  Run(L"Set Variable", {L"ZOVA_TIMEOUT", L"soon"});
  EXPECT_EQ(GetVariable(L"ZOVA_TIMEOUT"), L"soon");
  EXPECT_EQ(DownloadTimeLimit.load(), 10);
}

TEST_F(StatementTest, SetVariableOfTheProgressShowsItOnTheDialogAtOnce) {
  TTestDialogs dialogs;
  TPoolTemplate& form = dialogs.Register(
      L"PROGRESS", DialogText(300, 120,
                              L"  object Status: TStaticText\n    Left = 8\n    Top = 8\n    Width = 200\n    Height = 17\n"
                              L"    Tag = 1\n  end\n"
                              L"  object Bar: TProgressBar\n    Left = 8\n    Top = 40\n    Width = 200\n"
                              L"    Height = 17\n    Tag = 1\n  end\n"));
  // The statement updates controls on the current dialog, so the form has to be made current
  // before the first Run.
  SetCurrentDialogName(L"PROGRESS");
  auto& bar = FindDialogControl<TControl>(form, L"Bar");
  auto& status = FindDialogControl<TControl>(form, L"Status");
  SetVariable(L"PROGRESS", L"0", L"Initialization");
  Run(L"Set Variable", {L"PROGRESSTEXT", L"Copying"});
  EXPECT_EQ(status.Caption, L"Copying");
  EXPECT_EQ(bar.Position, 0);
  // The variable name matches without regard to case, and the bar's range is set to 100 along with
  // its position.
  Run(L"Set Variable", {L"Progress", L"40"});
  EXPECT_EQ(bar.Position, 40);
  EXPECT_EQ(bar.Max, 100);
  Run(L"Set Variable", {L"PROGRESSTEXT", L"Done"});
  Run(L"Set Variable", {L"OTHER", L"1"});
  EXPECT_EQ(status.Caption, L"Done");
  EXPECT_FALSE(StatementWaiting.load());
  // A value that is no number throws out of the handler. The waiting flag must still be cleared on
  // that path, and the bar keeps its last position.
  EXPECT_THROW(Run(L"Set Variable", {L"PROGRESS", L"half"}), EConvertError);
  EXPECT_FALSE(StatementWaiting.load());
  EXPECT_EQ(bar.Position, 40);
}

// Follows the order of decisions when the log location changes: an unchanged value does nothing, a
// new path is first tested by asking to create logs there, and pending lines are flushed on the
// way.
TEST_F(StatementTest, SetVariableSwitchesNativeLogLocation) {
  int flushes = 0;
  bool pending = true, usable = true;
  std::vector<std::wstring> asked;
  SetVariableHooks().FlushNativeLogsToCurrentBase = [&] { ++flushes; };
  SetVariableHooks().NativeLogLinesPending = [&] { return pending; };
  SetVariableHooks().NativeLogsExist = [&](const std::wstring& base, bool create) {
    EXPECT_TRUE(create);
    asked.push_back(base);
    return usable;
  };
  SetVariable(L"NATIVE_LOGGING", L"", L"Initialization");
  Run(L"Set Variable", {L"NATIVE_LOGGING", L"C:\\Logs\\app"});
  EXPECT_EQ(GetVariable(L"NATIVE_LOGGING"), L"C:\\Logs\\app");
  EXPECT_EQ(flushes, 1);
  Run(L"Set Variable", {L"NATIVE_LOGGING", L"C:\\Logs\\app"});  // unchanged: nothing
  EXPECT_EQ(asked.size(), 1u);
  // With nothing pending, moving to another path skips the flush, so the count stays at 1.
  pending = false;
  Run(L"Set Variable", {L"NATIVE_LOGGING", L"C:\\Logs\\other"});
  EXPECT_EQ(flushes, 1);
  // "false" is stored as it stands and is not tested as a path, so asked stays at two entries.
  Run(L"Set Variable", {L"NATIVE_LOGGING", L"false"});
  EXPECT_EQ(GetVariable(L"NATIVE_LOGGING"), L"false");
  EXPECT_EQ(asked.size(), 2u);
  // From here no location can be used, so a new path is replaced by an empty value. The following
  // assignment of an empty value then counts as unchanged.
  usable = false;
  Run(L"Set Variable", {L"NATIVE_LOGGING", L"Q:\\Nowhere\\x"});
  EXPECT_EQ(GetVariable(L"NATIVE_LOGGING"), L"");
  Run(L"Set Variable", {L"NATIVE_LOGGING", L"C:\\x"});
  Run(L"Set Variable", {L"NATIVE_LOGGING", L""});
  EXPECT_EQ(flushes, 1);  // already empty: unchanged
  usable = true;
  Run(L"Set Variable", {L"NATIVE_LOGGING", L"C:\\x"});
  // Leaving a usable path for the empty value flushes even though pending is false, which brings
  // the count to 2.
  Run(L"Set Variable", {L"NATIVE_LOGGING", L""});
  EXPECT_EQ(flushes, 2);
}

// The hooks as the engine binds them, before any test replaces them.
const TSetVariableHooks boundSetVariableHooks = SetVariableHooks();

// Repeats the switch with the engine's own hooks and real files, to show which log receives the
// lines pending at that moment.
TEST_F(StatementTest, SetVariableMovesTheNativeLogsThroughTheActionLog) {
  SetVariableHooks() = boundSetVariableHooks;
  testfixtures::TTempFolder temp(L"nE_switch");
  testfixtures::TInjectedElevation elevation(false);
  ScriptValues.ProductCode = L"{PRODUCT-nE-SWITCH}";
  ScriptValues.RevisionCode = L"{REVISION-nE-SWITCH}";
  SetVariable(L"OVERRIDECACHE", temp.Path() + L"cache\\", L"test");
  SetVariable(L"NATIVE_LOGGING", L"", L"Initialization");
  // The pending lists are global, and any line left in them would break the exact byte comparisons
  // below.
  for (TStringList* list : {&PendingNativeElements, &PendingNativeData, &PendingNativeWeights, &PendingNativeBitness})
    list->Clear();
  LogNativeAction(L"Create File", L"C:\\before.txt");

  // A path where the logs can be created is kept, and what was pending went to the old place.
  const std::wstring moved = temp.Path() + L"app";
  Run(L"Set Variable", {L"NATIVE_LOGGING", moved});
  EXPECT_EQ(GetVariable(L"NATIVE_LOGGING"), moved);
  EXPECT_TRUE(NativeLogsExist(moved, false));
  // With NATIVE_LOGGING empty, the logs lie under the cache folder, in a folder named by the
  // revision code, with the product code as base name.
  const std::wstring old = temp.Path() + L"cache\\{REVISION-nE-SWITCH}\\{PRODUCT-nE-SWITCH}";
  EXPECT_EQ(testfixtures::FileBytes(old + L".native.data.log"), "C:\\before.txt\r\n");

  // Back to the default: what was logged meanwhile goes to the moved logs first.
  LogNativeAction(L"Create File", L"C:\\meanwhile.txt");
  Run(L"Set Variable", {L"NATIVE_LOGGING", L""});
  EXPECT_EQ(testfixtures::FileBytes(moved + L".native.data.log"), "C:\\meanwhile.txt\r\n");

  // A place where no logs can be made is refused.
  Run(L"Set Variable", {L"NATIVE_LOGGING", temp.Path() + L"missing\\app"});
  EXPECT_EQ(GetVariable(L"NATIVE_LOGGING"), L"");
  ScriptValues.ProductCode.clear();
  ScriptValues.RevisionCode.clear();
}

TEST_F(StatementTest, TranslationsOfStatementTexts) {
  const std::wstring guid = L"{AAAAAAAA-0000-0000-0000-000000000001}";
  // ProjectMap, OriginalTexts and TranslatedTexts are parallel: row n of each describes one text.
  // The guid is found regardless of case, and an empty row continues the statement above it.
  // Localization variables are keyed by name between the VELBROOK markers.
  ProjectMap.Add(L"{aaaaaaaa-0000-0000-0000-000000000001}");
  ProjectMap.Add(L"");
  ProjectMap.Add(L"VELBROOK$Greeting$VELBROOK");
  OriginalTexts.Add(L"Hello");
  OriginalTexts.Add(L"Second");
  OriginalTexts.Add(L"Welcome");
  TranslatedTexts.Add(L"Hallo #PRODUCT#");
  TranslatedTexts.Add(L"Zweite");
  TranslatedTexts.Add(L"Willkommen");
  // Constants are stored as name and value in turn; #PRODUCT# in a translation is replaced by the
  // value.
  BuildConstants.Add(L"PRODUCT");
  BuildConstants.Add(L"Beispiel");

  // No language in effect: nothing is translated.
  Run(L"Set Variable", {L"A", L"Hello"}, guid);
  EXPECT_EQ(GetVariable(L"A"), L"Hello");

  CurrentLanguageName = L"German";
  Run(L"Set Variable", {L"A", L"Hello"}, guid);
  EXPECT_EQ(GetVariable(L"A"), L"Hallo Beispiel");
  // The last argument counts the statement's texts from 1, so 2 reads the row after the guid's
  // own.
  EXPECT_EQ(LocalizeStatementText(L"Second", guid, 2), L"Zweite");
  // The text changed after it was translated.
  Run(L"Set Variable", {L"A", L"Hello again"}, guid);
  // The text no longer equals the original on record, so the outdated translation is not used.
  EXPECT_EQ(GetVariable(L"A"), L"Hello again");
  Run(L"Localization Variable", {L"$Greeting$", L"Welcome"});
  EXPECT_EQ(GetVariable(L"GREETING"), L"Willkommen");
  Run(L"Localization Variable", {L"Other", L"Welcome"});
  // No row is keyed by Other, so its text stays as written even though the same original has a
  // translation.
  EXPECT_EQ(GetVariable(L"OTHER"), L"Welcome");

  // VarsOnly limits translation to Localization Variable; Set Variable keeps its own text although
  // a row matches.
  BuildConstants.Add(L"locmode");
  BuildConstants.Add(L"VarsOnly");
  Run(L"Set Variable", {L"A", L"Hello"}, guid);
  EXPECT_EQ(GetVariable(L"A"), L"Hello");
  Run(L"Localization Variable", {L"Greeting", L"Welcome"});
  EXPECT_EQ(GetVariable(L"GREETING"), L"Willkommen");

  // Any other mode translates stale texts too.
  BuildConstants.Put(3, L"ALL");
  Run(L"Set Variable", {L"A", L"Hello again"}, guid);
  EXPECT_EQ(GetVariable(L"A"), L"Hallo Beispiel");
  // Lists that do not line up translate nothing.
  EXPECT_EQ(LocalizeStatementText(L"x", L"VELBROOK$Greeting$VELBROOK", 5), L"x");
}

// Parameters are the two operands, the operation code and the name of the result variable. $N$
// expands to 6, so code 2 gives 6 * 7 = 42.
TEST_F(StatementTest, MathematicsWritesItsResultVariable) {
  SetVariable(L"N", L"6", L"");
  Run(L"Mathematics", {L"$N$", L"7", L"2", L"Product"});
  EXPECT_EQ(GetVariable(L"PRODUCT"), L"42");
  Run(L"Mathematics", {L"$N$", L"0", L"3", L"Product"});
  EXPECT_EQ(GetVariable(L"PRODUCT"), L"");
  // Division by zero empties the variable but does not remove it.
  EXPECT_TRUE(IsVariableDefined(L"PRODUCT"));
  Run(L"Mathematics", {L"1", L"1", L"add", L"Product"});
  EXPECT_EQ(GetVariable(L"PRODUCT"), L"");
  // An empty result name must not create a variable, which the count of names below confirms.
  Run(L"Mathematics", {L"1", L"1", L"0", L""});
  TStringList names;
  VariableStore().ListNames(names);
  EXPECT_EQ(names.Count(), 3);  // NEWLINE, N, PRODUCT
}

// Parameters run from source and delimiter through the two target names to mode, trimming and
// ignoring case. A part whose name is empty is not stored.
TEST_F(StatementTest, ParseStringWritesNamedPartsOnly) {
  SetVariable(L"SRC", L"key = VALUE", L"");
  Run(L"Parse String", {L"$SRC$", L"=", L"Left", L"", L"0", L"TRUE", L"FALSE"});
  EXPECT_EQ(GetVariable(L"LEFT"), L"key");
  Run(L"Parse String", {L"$SRC$", L" = ", L"", L"right", L"0", L"FALSE", L"FALSE"});
  EXPECT_EQ(GetVariable(L"RIGHT"), L"VALUE");
  // The doubled backslashes of the source collapse to single ones before the split; otherwise the
  // left part would end in a backslash.
  Run(L"Parse String", {L"C:\\\\Dir\\\\file.txt", L"\\", L"L", L"R", L"1", L"FALSE", L"FALSE"});
  EXPECT_EQ(GetVariable(L"L"), L"C:\\Dir");
  EXPECT_EQ(GetVariable(L"R"), L"file.txt");
  // Here a mode that is no number throws, whereas Mathematics answers a bad operation code with an
  // empty result.
  EXPECT_THROW(Run(L"Parse String", {L"a", L"b", L"L", L"R", L"first", L"FALSE", L"FALSE"}), EConvertError);
}

// The variable may be named with or without dollar signs. Real line breaks in its value match the
// $NEWLINE$ marker, so both are replaced.
TEST_F(StatementTest, ReplaceStringWorksOnEncodedLineBreaks) {
  SetVariable(L"TEXT", L"one\r\ntwo\r\nthree", L"");
  Run(L"Replace String", {L"$TEXT$", L"$NEWLINE$", L", ", L"FALSE", L"TRUE"});
  EXPECT_EQ(GetVariable(L"TEXT"), L"one, two, three");
  SetVariable(L"TEXT", L"a-b-c", L"");
  Run(L"Replace String", {L"TEXT", L"-", L"$NEWLINE$", L"FALSE", L"FALSE"});
  // Only the first dash is replaced, and the inserted break stays in the variable as the marker
  // text.
  EXPECT_EQ(GetVariable(L"TEXT"), L"a$NEWLINE$b-c");
}

TEST_F(StatementTest, ConvertCaseAndGetEnvironment) {
  SetVariable(L"DIR", L"C:\\\\Program Files\\\\\u00e4pp", L"");
  Run(L"Convert Case", {L"DIR", L"TRUE"});
  // Doubled backslashes are reduced to single ones as well as the case being changed.
  EXPECT_EQ(GetVariable(L"DIR"), L"C:\\PROGRAM FILES\\\u00c4PP");
  // Converting an undefined variable leaves it defined rather than failing.
  Run(L"Convert Case", {L"Missing", L"FALSE"});
  EXPECT_TRUE(IsVariableDefined(L"MISSING"));

  SetEnvironmentVariableW(L"ZOVSTMT_ENV", L"from env");
  SetVariable(L"WHICH", L"ZOVSTMT_ENV", L"");
  // The first parameter is expanded to the name to look up, while the dollar signs around the
  // second are just stripped from the target name.
  Run(L"Get Environment", {L"$WHICH$", L"$ENVVALUE$"});
  EXPECT_EQ(GetVariable(L"ENVVALUE"), L"from env");
  Run(L"Get Environment", {L"ZOVSTMT_NOT_SET", L"ENVVALUE"});
  EXPECT_EQ(GetVariable(L"ENVVALUE"), L"%ZOVSTMT_NOT_SET%");
  SetEnvironmentVariableW(L"ZOVSTMT_ENV", nullptr);
}

}  // namespace
}  // namespace zov
