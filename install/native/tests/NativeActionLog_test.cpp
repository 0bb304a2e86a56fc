/*
 * Checks how a change made by an installation is logged as the inverse that undoes it, and how
 * those logs survive on disk. LogNativeAction adds one line to four pending lists (element, data,
 * weight and bitness), FlushNativeLogs appends them to four files that share a base path, and
 * ProcessNativeLogs replays the files to undo the changes. An entry is found only by having the
 * same line number in the four files, so many tests cut, empty or tear one of them and look at
 * what the next replay or flush makes of it. The pending lists, TargetBitness and the script
 * variables are globals, which the fixture resets around each test. The last part swaps the log
 * writer's file calls for recording ones, to show that bytes are flushed before they count as
 * written.
 */
#include "install/native/NativeActionLog.h"

#include <gtest/gtest.h>

#include <map>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/ElevationFixture.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/system/Registry.h"
#include "engine/system/Wow64.h"
#include "install/native/NativeEngine.h"
#include "install/native/NativeRecords.h"
#include "install/native/tests/TestRegistryKeys.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/LinkFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

// Parent of the keys the tests write below HKEY_CURRENT_USER. A test works in a subkey made of the
// process id and its own name, so that runs side by side do not meet.
constexpr wchar_t kLogKey[] = L"Software\\zovtest-nE";

using testfixtures::DeleteTestKey;
using testfixtures::LoggedRoot;

// Copies the items out, so that a whole list is compared with a vector in one expectation and a
// failure prints both sides.
std::vector<std::wstring> Pending(const TStringList& list) { return list.Items(); }

// Gives a test empty pending lists, logging switched on, fixed product and revision codes, an
// existing registry key and a temporary folder. The codes matter because the default log base is
// built from them.
class NativeActionLogTest : public testfixtures::EngineStateFixture {
 protected:
  // The base class goes first, since the variables set here belong to the state it prepares.
  // TargetBitness is set before SetRegistryViewForBitness, which takes its view from it; the
  // Marker value is written only after that, so that the key is made in the view the test will
  // use.
  void SetUp() override {
    EngineStateFixture::SetUp();
    ClearPending();
    // Empty means that logging is on and no base is named; FALSE would switch it off, and a path
    // would name a base.
    SetVariable(L"NATIVE_LOGGING", L"", L"test");
    TargetBitness = L"Win32";
    SetRegistryViewForBitness();
    ScriptValues.ProductCode = L"{PRODUCT-nE}";
    ScriptValues.RevisionCode = L"{REVISION-nE}";
    key_ = std::wstring(kLogKey) + L"\\" + UIntToStr(GetCurrentProcessId()) + L"_" +
           Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name());
    int error = 0;
    // Writing a value is what makes key_ exist. The registry tests rely on it: the levels reported
    // as missing must stop at key_.
    ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, key_, L"Marker", L"1", L"", error));
  }
  // Undoes SetUp in reverse. A test may have left x64 as the bitness, so Win32 is put back and the
  // view set from it before the base class cleans up.
  void TearDown() override {
    ClearPending();
    DeleteTestKey(key_);
    TargetBitness = L"Win32";
    SetRegistryViewForBitness();
    EngineStateFixture::TearDown();
  }
  // The four lists are parallel: index i in each belongs to the same entry. They are therefore
  // emptied together; a line left in one of them would shift the pairing of what the next test
  // logs.
  static void ClearPending() {
    for (TStringList* list : {&PendingNativeElements, &PendingNativeData, &PendingNativeWeights, &PendingNativeBitness})
      list->Clear();
  }
  
  std::wstring key_;
  // Injected when the fixture is constructed, so SetUp already runs as not elevated. A test about
  // elevated runs injects its own value in its body.
  testfixtures::TInjectedElevation elevation_{false};
  testfixtures::TTempFolder temp_{L"nE_log"};
};

// ---- the inverses ----

struct InverseCase {
  const wchar_t* change;
  // What the installation passes along with the change: a single path or name, or several fields
  // joined by commas.
  const wchar_t* data;
  const wchar_t* inverse;
  // The data as it is to stand in the log, as comma text: quoted when it holds a space or a comma,
  // bare otherwise.
  const wchar_t* line;
  // Kept as text, because the list holds text.
  const wchar_t* weight;
};

// Runs one table row per test, on top of the full logging fixture.
class InverseTest : public NativeActionLogTest, public ::testing::WithParamInterface<InverseCase> {};

// The bitness is set to x64, which differs from SetUp's Win32, so the last expectation shows that
// the entry records the bitness at the time of logging. Each list must hold exactly one line,
// which also rules out a change that logs two entries.
TEST_P(InverseTest, EachChangeIsLoggedAsItsInverseWithItsWeight) {
  const InverseCase& c = GetParam();
  TargetBitness = L"x64";
  LogNativeAction(c.change, c.data);
  EXPECT_EQ(Pending(PendingNativeElements), std::vector<std::wstring>{c.inverse});
  EXPECT_EQ(Pending(PendingNativeData), std::vector<std::wstring>{c.line});
  EXPECT_EQ(Pending(PendingNativeWeights), std::vector<std::wstring>{c.weight});
  EXPECT_EQ(Pending(PendingNativeBitness), std::vector<std::wstring>{L"x64"});
}

// Paths without spaces stay bare, while the one below Program Files is quoted. The weight of
// sharing a self registering file is that of its two parts: 102400 for the registration plus 512
// for the share makes 102912.
INSTANTIATE_TEST_SUITE_P(
    Kinds, InverseTest,
    ::testing::Values(
        InverseCase{L"Create File", L"C:\\Program Files\\App\\a.dll", L"Delete File",
                    L"\"C:\\Program Files\\App\\a.dll\"", L"1024"},
        InverseCase{L"Register File", L"C:\\App\\a.dll", L"Unregister File", L"C:\\App\\a.dll", L"102400"},
        InverseCase{L"Share File", L"C:\\App\\a.dll", L"Unshare File", L"C:\\App\\a.dll", L"512"},
        InverseCase{L"Share Self Registering File", L"C:\\App\\a.dll", L"Unshare Self Registering File",
                    L"C:\\App\\a.dll", L"102912"},
        InverseCase{L"Install Assembly", L"Lib, Version=1.0.0.0", L"Remove Assembly",
                    L"\"Lib, Version=1.0.0.0\"", L"102400"},
        InverseCase{L"Create Service", L"AppService", L"Delete Service", L"AppService", L"5120"},
        // The kinds whose data is one field holding a comma text of its own.
        InverseCase{L"Install ODBC Driver", L"Drv,C:\\d.dll,C:\\s.dll", L"Delete ODBC Driver",
                    L"\"Drv,C:\\d.dll,C:\\s.dll\"", L"10240"},
        InverseCase{L"Set Environment", L"-2147483646,Env,PATH,C:\\x,2,FALSE", L"Delete Environment",
                    L"\"-2147483646,Env,PATH,C:\\x,2,FALSE\"", L"1024"},
        InverseCase{L"Edit INI File", L"C:\\a.ini,Sec,Key,", L"Remove INI Entry", L"\"C:\\a.ini,Sec,Key,\"",
                    L"10240"},
        InverseCase{L"Create ODBC DSN", L"Name,Drv,TRUE", L"Remove ODBC DSN", L"\"Name,Drv,TRUE\"", L"5120"}));

// The key exists through SetUp's Marker value, so no key is listed after the value name: the undo
// deletes the value and must leave the key, which was there before.
TEST_F(NativeActionLogTest, RegistryWriteIntoAnExistingKeyLogsOnlyTheValue) {
  const std::wstring data = LoggedRoot(HKEY_CURRENT_USER) + L"|," + key_ + L",Value";
  LogNativeAction(L"Write Registry", data);
  EXPECT_EQ(Pending(PendingNativeElements), std::vector<std::wstring>{L"Delete Registry"});
  EXPECT_EQ(Pending(PendingNativeData), std::vector<std::wstring>{L"-2147483647|," + key_ + L",Value"});
  EXPECT_EQ(Pending(PendingNativeWeights), std::vector<std::wstring>{L"512"});
}

// Three levels (a, a\b and a\b\c) are missing below key_. They follow the value name deepest
// first, the order in which the undo can delete them, since a key with subkeys cannot be removed
// by a plain delete. The weight 2048 is 512 for the value plus 3 times 512 for the keys. The
// trailing backslash stays in the value's own key field but is absent from the listed levels.
TEST_F(NativeActionLogTest, RegistryWriteIntoANewKeyLogsTheMissingLevelsDeepestFirst) {
  const std::wstring deep = key_ + L"\\a\\b\\c";
  LogNativeAction(L"Write Registry", LoggedRoot(HKEY_CURRENT_USER) + L"|," + deep + L"\\,Value");
  EXPECT_EQ(Pending(PendingNativeData), std::vector<std::wstring>{L"-2147483647|," + deep + L"\\,Value," + deep + L"," +
                                                                  key_ + L"\\a\\b," + key_ + L"\\a"});
  EXPECT_EQ(Pending(PendingNativeWeights), std::vector<std::wstring>{L"2048"});
}

// An existing folder was not created by the installation, so its removal must not be logged. For
// x\y both levels are new: they make one entry, deepest first and without the trailing backslash,
// and weigh 2 times 1024.
TEST_F(NativeActionLogTest, FolderCreationLogsOnlyTheLevelsThatAreMissing) {
  LogNativeAction(L"Create Folder", temp_.Path());
  EXPECT_TRUE(PendingNativeElements.Empty()) << "an existing folder logs nothing";

  const std::wstring deep = temp_.Path() + L"x\\y";
  LogNativeAction(L"Create Folder", deep + L"\\");
  EXPECT_EQ(Pending(PendingNativeElements), std::vector<std::wstring>{L"Delete Folder"});
  // Built through TStringList so that the expectation is quoted by the same rules as the log,
  // whatever characters the temporary path holds.
  TStringList expected;
  expected.Add(deep);
  expected.Add(temp_.Path() + L"x");
  EXPECT_EQ(Pending(PendingNativeData), std::vector<std::wstring>{expected.CommaText()});
  EXPECT_EQ(Pending(PendingNativeWeights), std::vector<std::wstring>{L"2048"});
}

// Callers log before a change and withdraw the entry if it fails. With logging off the first step
// adds nothing, so the second must remove nothing either: otherwise it would take away C:\a, an
// entry of an earlier change. Switched on again, the pair cancels itself out.
TEST_F(NativeActionLogTest, LoggingSwitchedOffLogsAndWithdrawsNothing) {
  LogNativeAction(L"Create File", L"C:\\a");
  SetVariable(L"NATIVE_LOGGING", L"false", L"test");
  LogNativeAction(L"Create File", L"C:\\b");
  RemoveLastNativeLogEntry();
  EXPECT_EQ(Pending(PendingNativeData), std::vector<std::wstring>{L"C:\\a"});

  SetVariable(L"NATIVE_LOGGING", L"", L"test");
  LogNativeAction(L"Create File", L"C:\\b");
  RemoveLastNativeLogEntry();
  EXPECT_EQ(Pending(PendingNativeData), std::vector<std::wstring>{L"C:\\a"});
  // The bitness list shrank along with the data list, so the lists are still in step after the
  // withdrawal.
  EXPECT_EQ(PendingNativeBitness.Count(), 1);
}

// An unknown change must throw before it adds a line to any list; a change that could not be
// undone would otherwise go unnoticed, or leave the lists with different lengths.
TEST_F(NativeActionLogTest, AChangeWithoutInverseIsAnError) {
  EXPECT_THROW(LogNativeAction(L"Paint Wall", L"x"), Exception);
  EXPECT_FALSE(NativeLogLinesPending());
}

struct RootCase {
  const wchar_t* text;
  // nullptr where the text names no root that the log accepts.
  HKEY root;
};
class LoggedRootTest : public ::testing::TestWithParam<RootCase> {};

// The root handles are constants from 0x80000000 upwards, so the same root reads as a negative
// number when taken as signed 32 bits and as a large positive one when unsigned: -2147483647 and
// 2147483649 are both 0x80000001, HKEY_CURRENT_USER.
TEST_P(LoggedRootTest, SignedAndUnsignedHandleValuesNameTheRoots) {
  EXPECT_EQ(NativeLogRoot(GetParam().text), GetParam().root);
}

// The refused texts mark the edges. -2147483643 is 0x80000005, a real predefined key but not one
// of the four accepted. -18446744071562067967 would become 2147483649, and so HKEY_CURRENT_USER,
// if it were allowed to wrap around at 64 bits. A root's name and an empty text are no numbers at
// all.
INSTANTIATE_TEST_SUITE_P(Roots, LoggedRootTest,
                         ::testing::Values(RootCase{L"-2147483648", HKEY_CLASSES_ROOT},
                                           RootCase{L"-2147483647", HKEY_CURRENT_USER},
                                           RootCase{L"-2147483646", HKEY_LOCAL_MACHINE},
                                           RootCase{L"-2147483645", HKEY_USERS},
                                           RootCase{L"2147483649", HKEY_CURRENT_USER},
                                           RootCase{L"-2147483643", nullptr}, RootCase{L"1", nullptr},
                                           RootCase{L"-18446744071562067967", nullptr}, RootCase{L"HKCU", nullptr},
                                           RootCase{L"", nullptr}));

// ---- the files ----

// ---- line breaks inside fields, cut last lines, a writer killed inside an entry ----

// The lines of a log file as any reader splits them: at every CR, LF or CR LF.
size_t RawLineCount(const std::wstring& path) {
  // Counts without the log's own reader, so a line break that reached the file unencoded inside a
  // field shows up as an extra line.
  return SplitLines(Utf8ToWide(testfixtures::FileBytes(path))).size();
}

// Writes ten values whose names differ in breaks, quotes and commas, logs every second one, and
// replays. If encoding lost or changed a single break, the undo would miss its value or delete a
// neighbour.
TEST_F(NativeActionLogTest, LineBreaksQuotesAndCommasInAFieldKeepTheFilesInStepAndReplayExactly) {
  testfixtures::TSetupLogFile log(temp_.Path() + L"setup.log");
  const std::wstring base = temp_.Path() + L"breaks\\app";
  // Every other name is logged; its neighbours differ from it only in its line breaks.
  const std::vector<std::wstring> names = {L"a\r\nb", L"a\rb",  L"a\nb",  L"a\n\rb",  L"q\"uo,te\r\n",
                                           L"q\"uo,te", L"\r\n,\"\n\r", L",\"", L"x\r", L"x\n"};
  for (const std::wstring& name : names) {
    int error = 0;
    ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, key_, name, L"v", L"", error));
  }
  // One entry is flushed per round, so after index i each file must have i / 2 + 1 lines: index 4
  // is the third name logged and gives 3. A break left raw in the data file would put that file
  // ahead of the other three.
  for (size_t i = 0; i < names.size(); i += 2) {
    SCOPED_TRACE(i);
    LogNativeAction(L"Write Registry", NativeRecordText(TStringList{LoggedRoot(HKEY_CURRENT_USER) + L"|", key_, names[i]}));
    std::wstring created;
    FlushNativeLogs(base, created);
    for (const wchar_t* extension : NativeLogExtensions) EXPECT_EQ(RawLineCount(base + extension), i / 2 + 1) << extension;
    const std::vector<std::wstring> data = ReadNativeLogFile(base + L".native.data.log");
    ASSERT_FALSE(data.empty());
    // Decoding comes before splitting into fields. Field 2 is the value name, after the root and
    // the key.
    EXPECT_EQ(NativeRecordFields(DecodeNativeLogLine(data.back()))[2], names[i]);
  }
  // A data field that holds a comma text of its own, with a line break inside.
  const std::wstring variable = L"ZOVTEST_NE_BREAK_" + UIntToStr(GetCurrentProcessId());
  int error = 0;
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, L"Environment", variable, L"keep;x\r\n\"y,z\"", L"", error));
  // The value nests one comma text in another: the added part holds a quote, a comma and a break,
  // and the whole record becomes one quoted field of the log line.
  LogNativeAction(L"Set Environment", NativeRecordText(TStringList{LoggedRoot(HKEY_CURRENT_USER), L"Environment",
                                                                   variable, L"x\r\n\"y,z\"", L"1", L"FALSE"}));
  // The logs already exist at this base, so the replay takes them from there and not from the
  // cache folder. Any value other than FALSE leaves logging on.
  SetVariable(L"NATIVE_LOGGING", base, L"test");
  TNativeThread thread;
  // The environment entry has not been flushed by the test, so its undo below also shows that the
  // replay takes up lines still pending.
  EXPECT_TRUE(ProcessNativeLogs(thread, true));
  // Indexes 0, 2, 4, 6 and 8 were logged and must be gone; the odd ones were never logged and must
  // remain.
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(RegValueExists(HKEY_CURRENT_USER, key_, names[i], L""), i % 2 == 1) << i;
  std::wstring left;
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, L"Environment", variable, error, left));
  // Only the logged part is taken out of the value; what stood before it, with its separator,
  // stays.
  EXPECT_EQ(left, L"keep;");
  // This value lies in the user's Environment key, outside key_, so TearDown would not remove it.
  DeleteRegValue(HKEY_CURRENT_USER, L"Environment", variable, L"", error);
}

TEST_F(NativeActionLogTest, LogsWrittenBeforeReadAsTheyDid) {
  // No line break was ever written into them; their "$NEWLINE$" (the engine's own line break)
  // is one, as in every stored value.
  const struct {
    const wchar_t* line;
    const wchar_t* read;
  } cases[] = {{L"C:\\a b,\"q\"\"uote\"", L"C:\\a b,\"q\"\"uote\""},
               {L"-2147483647|,Key,a$NEWLINE$b", L"-2147483647|,Key,a\r\nb"},
               {L"a$newline$b$NEWLINE_LF$$NEWLINE_CR$", L"a\r\nb\n\r"},
               {L"$NEWLIN$NEWLINE$", L"$NEWLIN\r\n"}};
  // The rows cover text without a token, tokens in either letter case, the separate tokens for LF
  // and CR, and a token cut short: its $NEWLIN stays as text, and the whole token right after it
  // is still recognised.
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeNativeLogLine(c.line), c.read) << WideToUtf8(c.line);
    // The way back is checked from the decoded text, not from the original line, because several
    // spellings of a token decode to the same break.
    EXPECT_EQ(DecodeNativeLogLine(EncodeNativeLogLine(c.read)), c.read) << WideToUtf8(c.line);
  }
}

// Damages the last line of one file at a time in every length it can be cut to, and once with
// zeros, as a crash may leave it. An entry counts only when its line is complete, break included,
// in all four files; the entry before it must still be undone.
TEST_F(NativeActionLogTest, ACutOrZeroFilledLastLineIsNoEntryInAnyOfTheFourFiles) {
  testfixtures::TSetupLogFile log(temp_.Path() + L"setup.log");
  const std::wstring base = temp_.Path() + L"torn\\app";
  const std::wstring first = temp_.Path() + L"first.txt";
  // The comma and the space force quotes around this path, so that cuts also fall inside an open
  // quote.
  const std::wstring last = temp_.Path() + L"last, one.txt";
  const std::wstring later = temp_.Path() + L"later.txt";
  LogNativeAction(L"Create File", first);
  TargetBitness = L"x64";  // cut after "x6", its bitness would read as nothing known
  LogNativeAction(L"Create File", last);
  TargetBitness = L"Win32";
  std::wstring created;
  FlushNativeLogs(base, created);
  std::string whole[4];
  // The intact bytes are kept, because every variant below starts from them.
  for (int i = 0; i < 4; ++i) whole[i] = testfixtures::FileBytes(base + NativeLogExtensions[i]);
  SetVariable(L"NATIVE_LOGGING", base, L"test");

  for (int file = 0; file < 4; ++file) {
    const std::string& bytes = whole[file];
    // Finds where the last line starts. The file ends in CR LF, and searching from size - 3 skips
    // that final break. For 1024 CR LF 1024 CR LF (12 bytes) the search begins at 9 and finds the
    // break at 4, so start is 6 and content is 12 - 2 - 6 = 4.
    const size_t start = bytes.rfind("\r\n", bytes.size() - 3) + 2;
    const size_t content = bytes.size() - 2 - start;
    std::vector<std::string> variants;
    // k = 0 drops the last line completely, and k = content keeps all its text but not its break,
    // which must still not count. With content 4 that makes five cuts.
    for (size_t k = 0; k <= content; ++k) variants.push_back(bytes.substr(0, start + k));
    // Zeros over the last line and its break: the file keeps its full length although the bytes
    // never arrived.
    variants.push_back(bytes.substr(0, start) + std::string(bytes.size() - start, '\0'));
    for (size_t v = 0; v < variants.size(); ++v) {
      SCOPED_TRACE(WideToUtf8(NativeLogExtensions[file]) + " variant " + std::to_string(v));
      // The replay and the flush of the previous round changed files on disk, so the four logs and
      // both target files are laid out anew for each variant.
      for (int i = 0; i < 4; ++i) testfixtures::MakeFile(base + NativeLogExtensions[i], i == file ? variants[v] : whole[i]);
      testfixtures::MakeFile(first, "1");
      testfixtures::MakeFile(last, "2");
      // The setup log keeps growing over the rounds; searching from here finds only this round's
      // message.
      const size_t logged = log.Text().size();
      TNativeThread thread;
      EXPECT_TRUE(ProcessNativeLogs(thread, true));
      EXPECT_FALSE(PathExists(first));
      EXPECT_TRUE(PathExists(last)) << "an entry not whole in every file is not undone";
      EXPECT_NE(log.Text().find(L"out of step", logged), std::wstring::npos);

      // The next flush leaves no cut line for its own to be glued to.
      LogNativeAction(L"Create File", later);
      // Two lines are expected afterwards: the first entry, which the replay leaves in the files,
      // and the new one. Without the repair the new path would be joined to the cut text and both
      // would be unreadable.
      FlushNativeLogs(base, created);
      for (const wchar_t* extension : NativeLogExtensions) EXPECT_EQ(RawLineCount(base + extension), 2u) << extension;
      EXPECT_EQ(NativeRecordFields(ReadNativeLogFile(base + L".native.data.log").back())[0], later);
    }
  }
}

// The killed writer's thread: it adds one entry and is held inside it.
DWORD WINAPI LogOneEntry(LPVOID) {
  // Runs on a thread of its own, because the hook set by the test below stops any thread but the
  // test's.
  LogNativeAction(L"Create File", L"C:\\killed");
  return 0;
}

// Kills a writing thread at three points inside LogNativeAction and flushes from the surviving
// thread. The half-added entry must vanish from the lists while the complete one before it is
// written.
TEST_F(NativeActionLogTest, AWriterKilledInsideAnEntryLeavesItWholeOrAbsent) {
  testfixtures::TSetupLogFile log(temp_.Path() + L"setup.log");
  LogNativeAction(L"Create File", L"C:\\whole");
  UniqueHandle reached(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Never signalled: the writer waits on it until it is terminated. Both events are manual-reset,
  // so reached stays set until the next round resets it.
  UniqueHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const DWORD testThread = GetCurrentThreadId();
  for (int line = 0; line < 3; ++line) {
    SCOPED_TRACE(line);
    ResetEvent(reached.get());
    // The hook is called while an entry is being added. It lets the test's own thread pass, as
    // that would otherwise wait forever, and stops the writer at the step numbered line. It
    // captures locals by reference, so it is cleared before they go out of scope.
    NativeLogEntryStepForTest = [&](int added) {
      if (added != line || GetCurrentThreadId() == testThread) return;
      SetEvent(reached.get());
      WaitForSingleObject(never.get(), INFINITE);
    };
    UniqueHandle writer(CreateThread(nullptr, 0, LogOneEntry, nullptr, 0, nullptr));
    ASSERT_TRUE(writer);
    // Makes sure that the writer stands inside the entry before it is killed; the limit turns a
    // hook that is not reached into a failure and not into a hang.
    ASSERT_EQ(WaitForSingleObject(reached.get(), 60000), WAIT_OBJECT_0);
    // TerminateThread runs no destructors and releases nothing the thread holds, which is what
    // makes it comparable to a killed process.
    TerminateThread(writer.get(), 1);
    // Termination is asynchronous, so the lists and the hook are touched only once the thread has
    // really ended.
    WaitForSingleObject(writer.get(), INFINITE);
    NativeLogEntryStepForTest = nullptr;
    // A new base per round, so that the line counts start from zero. The entry added at the end of
    // a round is the whole one that the next round expects.
    const std::wstring base = temp_.Path() + L"killed" + std::to_wstring(line) + L"\\app";
    std::wstring created;
    FlushNativeLogs(base, created);
    // The whole entry before it, and nothing of the one the kill cut short.
    for (const wchar_t* extension : NativeLogExtensions) EXPECT_EQ(RawLineCount(base + extension), 1u) << extension;
    EXPECT_EQ(testfixtures::FileBytes(base + L".native.data.log"), "C:\\whole\r\n");
    EXPECT_NE(log.Text().find(L"was dropped"), std::wstring::npos);
    // The next entries are added as ever.
    LogNativeAction(L"Create File", L"C:\\whole");
  }
}

// The files are compared byte by byte: no byte order mark, a CR LF after every line, and the
// second flush adds behind the first. The second parameter receives the folder the flush had to
// create, with a trailing backslash, and is empty once the folder exists.
TEST_F(NativeActionLogTest, FlushAppendsWithoutPreambleAndEmptiesThePending) {
  const std::wstring base = temp_.Path() + L"logs\\app";
  LogNativeAction(L"Create File", L"C:\\a b");
  std::wstring created;
  FlushNativeLogs(base, created);
  EXPECT_EQ(created, temp_.Path() + L"logs\\");
  EXPECT_FALSE(NativeLogLinesPending());
  LogNativeAction(L"Create Service", L"Svc");
  FlushNativeLogs(base, created);
  EXPECT_EQ(created, L"");
  EXPECT_EQ(testfixtures::FileBytes(base + L".native.elements.log"), "Delete File\r\nDelete Service\r\n");
  EXPECT_EQ(testfixtures::FileBytes(base + L".native.data.log"), "\"C:\\a b\"\r\nSvc\r\n");
  EXPECT_EQ(testfixtures::FileBytes(base + L".native.weight.log"), "1024\r\n5120\r\n");
  EXPECT_EQ(testfixtures::FileBytes(base + L".native.bitness.log"), "Win32\r\nWin32\r\n");
}

// A process that ended between two appends of one flush: the next flush cuts the lines that
// not all four files got, so that what it appends pairs up again.
TEST_F(NativeActionLogTest, FlushPutsFilesLeftOutOfStepBackInStepBeforeAppending) {
  const std::wstring base = temp_.Path() + L"app";
  testfixtures::MakeFile(base + L".native.elements.log", "Delete File\r\nDelete File\r\n");
  testfixtures::MakeFile(base + L".native.data.log", "\xEF\xBB\xBF" "C:\\old\r\nC:\\crashed\r\n");
  testfixtures::MakeFile(base + L".native.weight.log", "1024\r\n");
  testfixtures::MakeFile(base + L".native.bitness.log", "Win32\r\n");
  LogNativeAction(L"Create File", L"C:\\new");
  std::wstring created;
  FlushNativeLogs(base, created);
  EXPECT_EQ(testfixtures::FileBytes(base + L".native.elements.log"), "Delete File\r\nDelete File\r\n");
  EXPECT_EQ(testfixtures::FileBytes(base + L".native.data.log"), "\xEF\xBB\xBF" "C:\\old\r\nC:\\new\r\n");
  EXPECT_EQ(testfixtures::FileBytes(base + L".native.weight.log"), "1024\r\n1024\r\n");

  // Without anything to append the files are left as they are.
  testfixtures::MakeFile(base + L".native.bitness.log", "");
  FlushNativeLogs(base, created);
  EXPECT_EQ(testfixtures::FileBytes(base + L".native.weight.log"), "1024\r\n1024\r\n");
}

// The stale content shows that the output is reset even on the early way out; a caller could
// otherwise take the old folder for one made by this flush.
TEST_F(NativeActionLogTest, FlushWithNothingPendingCreatesNoFolder) {
  const std::wstring base = temp_.Path() + L"none\\app";
  std::wstring created = L"stale";
  FlushNativeLogs(base, created);
  EXPECT_EQ(created, L"");
  EXPECT_FALSE(DirectoryExistsAttr(temp_.Path() + L"none"));
}

// A file stands where a folder is needed, so creation fails under any account. The caller gets an
// exception and cannot mistake the entries for written ones.
TEST_F(NativeActionLogTest, FlushRaisesWhenTheFolderCannotBeCreated) {
  testfixtures::MakeFile(temp_.Path() + L"file", "x");
  LogNativeAction(L"Create File", L"C:\\a");
  std::wstring created;
  EXPECT_THROW(FlushNativeLogs(temp_.Path() + L"file\\sub\\app", created), EInOutError);
}

// Wine reads every folder back as its maker's, protected or not: what shows here is that the
// folder went through the engine's protected creation, which an elevated run trusts later.
TEST_F(NativeActionLogTest, AnElevatedFlushMakesItsFolderAsTheEngineCacheIsMade) {
  testfixtures::TInjectedElevation elevated(true);
  const std::wstring base = temp_.Path() + L"protected\\app";
  LogNativeAction(L"Create File", L"C:\\a");
  std::wstring created;
  FlushNativeLogs(base, created);
  EXPECT_TRUE(NativeLogsExist(base, false));
  // Called on an existing folder, CreateEngineCacheFolder answers whether it accepts it. It
  // accepts the one made by the flush and refuses the plain one, so the two must have been created
  // differently.
  EXPECT_TRUE(CreateEngineCacheFolder(temp_.Path() + L"protected"));
  ASSERT_TRUE(ForceDirectoriesEx(temp_.Path() + L"plain"));
  EXPECT_FALSE(CreateEngineCacheFolder(temp_.Path() + L"plain"));
}

// Walks through the order an uninstallation needs: load the logs, remove the cache folder with the
// files in it, then write them back from memory. Unlike an append, the save writes whole files and
// starts them with the UTF-8 mark.
TEST_F(NativeActionLogTest, SaveRewritesWithAPreambleAndReadingSkipsIt) {
  SetVariable(L"OVERRIDECACHE", temp_.Path() + L"cache\\", L"test");
  const std::wstring base = GetNativeLogBase();
  EXPECT_EQ(base, temp_.Path() + L"cache\\{REVISION-nE}\\{PRODUCT-nE}");
  LogNativeAction(L"Create File", L"C:\\\u00e4");
  FlushNativeLogsToCurrentBase();
  LoadNativeLogs();
  RemoveFolderTree(temp_.Path() + L"cache\\");
  SaveNativeLogs();
  EXPECT_EQ(testfixtures::FileBytes(base + L".native.data.log"), "\xEF\xBB\xBF" "C:\\\xC3\xA4\r\n");
  EXPECT_EQ(ReadNativeLogFile(base + L".native.data.log"), std::vector<std::wstring>{L"C:\\\u00e4"});
  // The first save used up what was loaded. A second one without a new load must throw and not
  // overwrite the files with nothing.
  EXPECT_THROW(SaveNativeLogs(), Exception) << "only what was loaded is saved";
}

// The cache folder is removed before the logs are saved back: whoever makes it again in
// between (a link to a folder of their choosing, or a folder of their own) gets no elevated
// write; made again by the save itself, it is written.
TEST_F(NativeActionLogTest, AnElevatedSaveAfterTheRemovalWritesIntoNoFolderOthersMade) {
  const testfixtures::TInjectedElevation elevated(true);
  SetVariable(L"OVERRIDECACHE", temp_.Path() + L"cache\\", L"test");
  const std::wstring base = GetNativeLogBase();
  const std::wstring folder = StripTrailingBackslash(ExtractFilePath(base));
  const std::wstring elsewhere = temp_.Path() + L"elsewhere";
  ASSERT_TRUE(ForceDirectoriesEx(elsewhere));
  struct TCase {
    const char* what;
    std::function<bool()> remake;
  };
  // The case named nothing has to stay last, since the loop ends with it. It shows that the
  // refusals before it come from the folder that was put there and not from the save as such.
  const TCase cases[] = {
      {"a link", [&] { return testfixtures::MakeFolderLink(folder, elsewhere); }},
      {"a folder of somebody else", [&] { return CreateDirectoryW(folder.c_str(), nullptr) != FALSE; }},
      {"nothing", [] { return true; }},
  };
  // Numbers the folders moved aside, so that a later round does not collide with the one before.
  int removed = 0;
  for (const TCase& c : cases) {
    LogNativeAction(L"Create File", L"C:\\a");
    FlushNativeLogsToCurrentBase();
    LoadNativeLogs();
    // Gone as the removal of the cache takes it; moved aside, so that no folder made later can
    // have its file index.
    ASSERT_TRUE(MoveFileW(folder.c_str(), (temp_.Path() + L"removed" + IntToStr(removed++)).c_str()));
    ASSERT_TRUE(c.remake()) << c.what;
    if (std::string(c.what) == "nothing") {
      SaveNativeLogs();
      EXPECT_EQ(ReadNativeLogFile(base + L".native.data.log"), std::vector<std::wstring>{L"C:\\a"});
      break;
    }
    EXPECT_THROW(SaveNativeLogs(), EInOutError) << c.what;
    // Looks through the link's target as well: a write that followed the link would land there.
    EXPECT_FALSE(PathExists(elsewhere + L"\\{PRODUCT-nE}.native.data.log")) << c.what;
    EXPECT_FALSE(PathExists(base + L".native.data.log")) << c.what;
    // The next round flushes into the same folder name and would be refused by a leftover. A link
    // is removed as a link, so that its target stays.
    if (testfixtures::IsLink(folder))
      testfixtures::RemoveLeftoverLink(folder);
    else
      RemoveDirectoryW(folder.c_str());
  }
}

// What "Apply Changes" flushes goes only into a folder the elevated run may trust: one it made
// itself, never one somebody else made (a folder of their own, or a link to one) under the
// name the logs are to have.
TEST_F(NativeActionLogTest, AnElevatedFlushWritesIntoNoFolderOthersMade) {
  const testfixtures::TInjectedElevation elevated(true);
  const std::wstring elsewhere = temp_.Path() + L"elsewhere";
  ASSERT_TRUE(ForceDirectoriesEx(elsewhere));
  struct TCase {
    const char* what;
    // Each case has a folder of its own, made before the flush, so the flush always meets an
    // existing one and has to judge it.
    std::wstring folder;
    std::function<bool(const std::wstring& folder)> make;
    // Whether the flush is to accept the folder and write into it.
    bool written;
  };
  const TCase cases[] = {
      {"a link", temp_.Path() + L"linked",
       [&](const std::wstring& folder) { return testfixtures::MakeFolderLink(folder, elsewhere); }, false},
      {"a folder of somebody else", temp_.Path() + L"other",
       [](const std::wstring& folder) { return CreateDirectoryW(folder.c_str(), nullptr) != FALSE; }, false},
      {"a folder the run made", temp_.Path() + L"made",
       [](const std::wstring& folder) { return CreateEngineCacheFolder(folder); }, true},
  };
  for (const TCase& c : cases) {
    ASSERT_TRUE(c.make(c.folder)) << c.what;
    const std::wstring base = c.folder + L"\\app";
    LogNativeAction(L"Create File", L"C:\\a");
    std::wstring created;
    if (c.written) {
      FlushNativeLogs(base, created);
      EXPECT_EQ(ReadNativeLogFile(base + L".native.data.log"), std::vector<std::wstring>{L"C:\\a"}) << c.what;
    } else {
      EXPECT_THROW(FlushNativeLogs(base, created), EInOutError) << c.what;
      EXPECT_FALSE(PathExists(base + L".native.data.log")) << c.what;
      EXPECT_FALSE(PathExists(elsewhere + L"\\app.native.data.log")) << c.what;
    }
    // A flush that threw may still have its entry pending. The last case expects exactly one line,
    // so nothing may carry over.
    ClearPending();
    if (testfixtures::IsLink(c.folder)) testfixtures::RemoveLeftoverLink(c.folder);
  }
}

// The second argument allows creating an empty set where none exists. It needs a base with an
// existing folder, and it does not fill up a partial set: an empty file beside three with lines
// would only hide that entries were lost.
TEST_F(NativeActionLogTest, LogsExistOnlyAsAWholeSetWithAFolder) {
  const std::wstring base = temp_.Path() + L"app";
  EXPECT_FALSE(NativeLogsExist(base, false));
  EXPECT_FALSE(NativeLogsExist(L"app", true));
  EXPECT_TRUE(NativeLogsExist(base, true));
  EXPECT_EQ(testfixtures::FileBytes(base + L".native.weight.log"), "");
  EXPECT_TRUE(NativeLogsExist(base, false));
  DeleteFileW((base + L".native.bitness.log").c_str());
  EXPECT_FALSE(NativeLogsExist(base, true)) << "a partial set is not completed";
  EXPECT_FALSE(NativeLogsExist(temp_.Path() + L"missing\\app", true));
}

// Naming a base is not enough: until the four files exist there, the base stays in the cache
// folder. FALSE leads back to the cache folder too, although the named logs still exist.
TEST_F(NativeActionLogTest, TheBaseIsNativeLoggingOnlyWhereItsLogsAre) {
  SetVariable(L"OVERRIDECACHE", temp_.Path() + L"cache\\", L"test");
  const std::wstring fallback = temp_.Path() + L"cache\\{REVISION-nE}\\{PRODUCT-nE}";
  const std::wstring logging = temp_.Path() + L"app";
  SetVariable(L"NATIVE_LOGGING", logging, L"test");
  EXPECT_EQ(GetNativeLogBase(), fallback);
  ASSERT_TRUE(NativeLogsExist(logging, true));
  EXPECT_EQ(GetNativeLogBase(), logging);
  SetVariable(L"NATIVE_LOGGING", L"FALSE", L"test");
  EXPECT_EQ(GetNativeLogBase(), fallback);
}

// The logs alone do not make a product installed: its ident cache key must also hold this
// revision's folder as default value. The same answer then shows in GetProductInstallState, as 5
// for this product and something else for an unknown one.
TEST_F(NativeActionLogTest, InstalledNeedsTheLogsAndAnIdentCacheOfThisRevision) {
  SetVariable(L"OVERRIDECACHE", temp_.Path() + L"cache\\", L"test");
  const std::wstring revisionFolder = temp_.Path() + L"cache\\{REVISION-nE}\\";
  const std::wstring identKey = IdentCacheKey(ScriptValues.ProductCode);
  int error = 0;
  ASSERT_TRUE(ForceDirectoriesEx(revisionFolder));
  ASSERT_TRUE(NativeLogsExist(GetNativeLogBase(), true));
  EXPECT_FALSE(NativeLogsInstalled());
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, identKey, L"", revisionFolder, L"", error));
  EXPECT_TRUE(NativeLogsInstalled());
  EXPECT_EQ(GetProductInstallState(ScriptValues.ProductCode), 5);
  EXPECT_NE(GetProductInstallState(L"{ANOTHER-PRODUCT}"), 5);
  // This key lies outside key_, so the test removes it itself.
  DeleteTestKey(identKey);
}


// ---- durability ----

// The file calls of the log writer, recorded over the system's own.
struct TDurableEvent {
  enum class TKind { Open, Flush, Move } Kind;
  // To is filled only for a move; Path is then the source.
  std::wstring Path, To;
  int64_t Size = 0;  // at a flush: the file's size then
  DWORD Flags = 0;   // of a move
};
// The replaced calls are plain functions without a context argument, so they reach the active
// recording through these two pointers. They are null outside a DurableCallsScope.
std::vector<TDurableEvent>* g_durableEvents = nullptr;
// A flush receives only a handle; this map leads back to the path it was opened with. A handle
// value that the system reuses for a later write open is overwritten with the new path.
std::map<HANDLE, std::wstring>* g_durableHandles = nullptr;

// Opens the file first and records only successful opens with write access, since reading cannot
// leave bytes unflushed.
HANDLE WINAPI RecordingCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                                  DWORD disposition, DWORD flags, HANDLE pattern) {
  const HANDLE file = CreateFileW(path, access, share, attributes, disposition, flags, pattern);
  if (file != INVALID_HANDLE_VALUE && (access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA))) {
    (*g_durableHandles)[file] = path;
    g_durableEvents->push_back({TDurableEvent::TKind::Open, path});
  }
  return file;
}
// Notes the size at this moment. If the file is larger at the end of the test, something was
// written after its last flush.
BOOL WINAPI RecordingFlush(HANDLE file) {
  LARGE_INTEGER size{};
  GetFileSizeEx(file, &size);
  g_durableEvents->push_back({TDurableEvent::TKind::Flush, (*g_durableHandles)[file], L"", size.QuadPart});
  return FlushFileBuffers(file);
}
// A null target is allowed by MoveFileExW and is recorded as empty.
BOOL WINAPI RecordingMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  g_durableEvents->push_back({TDurableEvent::TKind::Move, from, to ? to : L"", 0, flags});
  return MoveFileExW(from, to, flags);
}

// Routes the log writer's file calls through the recorders for as long as it lives. Scopes must
// not overlap, because the destructor clears the pointers and does not restore earlier ones;
// copying is ruled out, as the pointers lead to members of this very object.
class DurableCallsScope {
 public:
  // The real calls are saved before they are replaced, and the pointers are set before the
  // recorders are installed, so no recorder can run without a place to write to.
  DurableCallsScope() : saved_(DurableFileCalls()) {
    g_durableEvents = &events;
    g_durableHandles = &handles_;
    DurableFileCalls() = {RecordingCreateFile, RecordingFlush, RecordingMove};
  }
  ~DurableCallsScope() {
    DurableFileCalls() = saved_;
    g_durableEvents = nullptr;
    g_durableHandles = nullptr;
  }
  DurableCallsScope(const DurableCallsScope&) = delete;
  DurableCallsScope& operator=(const DurableCallsScope&) = delete;

  // How File came to hold Size bytes by the events before End (all: -1): "flushed in place"
  // when its last write was flushed at that size; "flushed beside, moved through" when a fresh
  // file beside it was flushed at that size and then moved over it with write-through. Any
  // other answer names what a power loss could tear.
  std::wstring HowWritten(const std::wstring& file, int64_t size, int end = -1) const {
    const int last = end < 0 ? static_cast<int>(events.size()) : end;
    for (int i = last - 1; i >= 0; --i) {
      const TDurableEvent& e = events[static_cast<size_t>(i)];
      if (e.Kind == TDurableEvent::TKind::Move && SameText(e.To, file)) {
        constexpr DWORD kThrough = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
        // Both flags are required: one lets the move replace the old file, the other makes it
        // return only once the move is on disk.
        if ((e.Flags & kThrough) != kThrough) return L"moved without write-through";
        // The source must be the file's own name plus a dot and a suffix, and so lie in the same
        // folder.
        if (!StartsText(file + L".", e.Path)) return L"moved from elsewhere: " + e.Path;
        // The same backward search for the source: its latest event before the move must be a
        // flush, at the full size.
        for (int j = i - 1; j >= 0; --j) {
          const TDurableEvent& f = events[static_cast<size_t>(j)];
          if (f.Kind == TDurableEvent::TKind::Flush && SameText(f.Path, e.Path))
            return f.Size == size ? L"flushed beside, moved through" : L"moved with unflushed bytes";
          if (f.Kind == TDurableEvent::TKind::Open && SameText(f.Path, e.Path)) return L"moved unflushed";
        }
        return L"moved unflushed";
      }
      if (e.Kind == TDurableEvent::TKind::Flush && SameText(e.Path, file))
        return e.Size == size ? L"flushed in place" : L"written after its flush";
      if (e.Kind == TDurableEvent::TKind::Open && SameText(e.Path, file)) return L"written unflushed";
    }
    return L"never written";
  }
  // Gives the first such move, or -1. Callers pass this index plus one as End to look at the state
  // just after the move.
  int IndexOfMoveOnto(const std::wstring& file) const {
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i].Kind == TDurableEvent::TKind::Move && SameText(events[i].To, file)) return static_cast<int>(i);
    return -1;
  }

  std::vector<TDurableEvent> events;

 private:
  TDurableFileCalls saved_;
  std::map<HANDLE, std::wstring> handles_;
};

int64_t SizeOnDisk(const std::wstring& path) { return static_cast<int64_t>(GetFileSize64(path)); }

// Flushes twice, so that a flush done only when the file is created would be noticed. The elements
// file grows from 13 to 29 bytes, and its last recorded flush must have seen all 29.
TEST_F(NativeActionLogTest, EveryAppendReachesTheDiskBeforeTheFlushReturns) {
  const std::wstring base = temp_.Path() + L"durable\\app";
  DurableCallsScope calls;
  LogNativeAction(L"Create File", L"C:\\a");
  std::wstring created;
  FlushNativeLogs(base, created);
  LogNativeAction(L"Create Service", L"Svc");
  FlushNativeLogs(base, created);
  for (const wchar_t* extension : NativeLogExtensions)
    EXPECT_EQ(calls.HowWritten(base + extension, SizeOnDisk(base + extension)), L"flushed in place") << extension;
}

// Where existing content is replaced, writing in place could lose old and new together in a power
// loss. A save and a repair must therefore write a new file beside the old one, flush it and move
// it over.
TEST_F(NativeActionLogTest, SaveAndTheRepairReplaceEachFileByAFlushedOneMovedThrough) {
  SetVariable(L"OVERRIDECACHE", temp_.Path() + L"cache\\", L"test");
  const std::wstring base = GetNativeLogBase();
  LogNativeAction(L"Create File", L"C:\\a");
  FlushNativeLogsToCurrentBase();
  LoadNativeLogs();
  RemoveFolderTree(temp_.Path() + L"cache\\");
  {
    DurableCallsScope calls;
    SaveNativeLogs();
    for (const wchar_t* extension : NativeLogExtensions)
      EXPECT_EQ(calls.HowWritten(base + extension, SizeOnDisk(base + extension)), L"flushed beside, moved through")
          << extension;
  }
  // A torn last line is cut by a rewrite of its file before the next append.
  testfixtures::MakeFile(base + L".native.data.log", "\xEF\xBB\xBF" "C:\\a\r\nC:\\to");
  // A fresh recording that begins after the file was torn, so the first move onto the data file is
  // the repair.
  DurableCallsScope calls;
  LogNativeAction(L"Create File", L"C:\\b");
  FlushNativeLogsToCurrentBase();
  const std::wstring data = base + L".native.data.log";
  const int repair = calls.IndexOfMoveOnto(data);
  ASSERT_GE(repair, 0) << "the torn file was rewritten";
  // Judged as of the repair, before the append follows: 3 mark bytes, 4 for C:\a and 2 for its
  // break make 9, so the torn C:\to is already gone.
  EXPECT_EQ(calls.HowWritten(data, static_cast<int64_t>(std::string("\xEF\xBB\xBF" "C:\\a\r\n").size()), repair + 1),
            L"flushed beside, moved through");
  // Over all events the append comes last: it adds to the repaired file in place and flushes it at
  // its final size.
  EXPECT_EQ(calls.HowWritten(data, SizeOnDisk(data)), L"flushed in place");
}

}  // namespace
}  // namespace zov
