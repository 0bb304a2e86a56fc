// The replay against log files written by hand (or entries left pending), checked on the
// system afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/ElevationFixture.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/system/Registry.h"
#include "engine/system/Wow64.h"
#include "install/native/ActionFields.h"
#include "install/native/IniFiles.h"
#include "install/native/KeptFiles.h"
#include "install/native/NativeActionLog.h"
#include "install/native/NativeEngine.h"
#include "install/native/NativeRecords.h"
#include "install/native/tests/ActionRunFixture.h"
#include "install/workers/FileSearch.h"
#include "install/native/tests/TestRegistryKeys.h"
#include "platform/classes/SysUtils.h"
#include "platform/dotnet/AssemblyCache.h"
#include "platform/dotnet/tests/FakeFusionFixture.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/LinkFixture.h"
#include "platform/files/tests/TempFolderFixture.h"

namespace zov {
namespace {


using testfixtures::DeleteTestKey;
using testfixtures::LoggedRoot;

// One logged action, which takes one line in each of the four log files. Weight and Bitness are
// kept as text so that a test can write what no real number would give, such as the weight "x".
// The fields stand in this order so that an entry can leave out the last two and take their
// defaults.
struct TEntry {
  std::wstring Name;
  std::vector<std::wstring> Fields;
  std::wstring Weight = L"1";
  std::wstring Bitness = L"Win32";
};

// Packs fields into a single line with TStringList's quoting, so that a comma, space or quote
// inside a field survives. The environment and INI entries below are packed twice: the test packs
// their parts into one field, and WriteLogs then quotes that field as a whole.
std::wstring CommaText(const std::vector<std::wstring>& fields) {
  TStringList list;
  for (const std::wstring& field : fields) list.Add(field);
  return list.CommaText();
}

// Gives each test a temp folder, a registry key and a set of log files of its own, and resets the
// globals that the replay reads. Tests either write finished logs with WriteLogs or leave entries
// pending through LogNativeAction, then call Replay and look at the disk, the registry and the
// setup log.
class NativeLogReplayTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    // The pending lists are globals. An entry left over from an earlier test would otherwise be
    // flushed into this test's logs and replayed with them.
    for (TStringList* list : {&PendingNativeElements, &PendingNativeData, &PendingNativeWeights, &PendingNativeBitness})
      list->Clear();
    // The two codes also name things on disk: without NATIVE_LOGGING the logs lie in a cache
    // subfolder named by RevisionCode, in files whose names begin with ProductCode.
    ScriptValues.ProductCode = L"{PRODUCT-nE-REPLAY}";
    ScriptValues.RevisionCode = L"{REVISION-nE-REPLAY}";
    // This 777, the progress of 5 and the Win32 bitness below are marks:
    // TheLogLinesAndTheRunsValuesAreAsBeforeAfterwards checks that a replay hands them back
    // unchanged.
    ScriptValues.TotalSize = 777;
    TargetBitness = L"Win32";
    SetRegistryViewForBitness();
    // With IGNORE a failing step does not end the replay. ACancelledStepEndsTheReplay sets ABORT
    // to get the other outcome.
    SetVariable(L"NATIVE_ERROR", L"IGNORE", L"test");
    SetVariable(L"NATIVE_LOGGING", L"", L"test");
    SetVariable(L"NATIVE_PROGRESS", L"5", L"test");
    SetVariable(L"SILENT", L"TRUE", L"test");
    SilentRun = true;
    // A prefix and not a file: WriteLogs and LogBytes append the extension of each log to it.
    // While NATIVE_LOGGING holds this value, the replay reads the logs found here.
    base_ = temp_.Path() + L"logs\\app";
    ForceDirectoriesEx(temp_.Path() + L"logs");
    SetVariable(L"NATIVE_LOGGING", base_, L"test");
    // The process ID and the test's name keep the key apart from those of other tests and of a
    // second run at the same time, since HKEY_CURRENT_USER is shared by both.
    key_ = L"Software\\zovtest-nE\\" + UIntToStr(GetCurrentProcessId()) + L"_" +
           Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // The registry key lies outside the temp folder and has to be deleted by hand. The bitness is
  // set back before the registry view is derived from it again, and the base fixture is torn down
  // last.
  void TearDown() override {
    DeleteTestKey(key_);
    TargetBitness = L"Win32";
    SetRegistryViewForBitness();
    ScriptValues.TotalSize = 0;
    EngineStateFixture::TearDown();
  }

  // Line n of each file belongs to entry n, so one loop builds the four texts together. Entries
  // are passed in the order an installation would have logged them, and the replay works from the
  // last one back to the first. An empty list still makes the four files, with no lines in them.
  void WriteLogs(const std::vector<TEntry>& entries) {
    std::string elements, data, weights, bitness;
    for (const TEntry& e : entries) {
      elements += WideToUtf8(e.Name) + "\r\n";
      // A path with a space comes out in quotes here, and the replay's setup log shows the line in
      // that quoted form.
      data += WideToUtf8(CommaText(e.Fields)) + "\r\n";
      weights += WideToUtf8(e.Weight) + "\r\n";
      bitness += WideToUtf8(e.Bitness) + "\r\n";
    }
    testfixtures::MakeFile(base_ + L".native.elements.log", elements);
    testfixtures::MakeFile(base_ + L".native.data.log", data);
    testfixtures::MakeFile(base_ + L".native.weight.log", weights);
    testfixtures::MakeFile(base_ + L".native.bitness.log", bitness);
  }

  // The bar after each file marks its end, so that text that moved from one log to the next would
  // still make the result differ.
  std::string LogBytes() const {
    std::string all;
    for (const wchar_t* extension : NativeLogExtensions) all += testfixtures::FileBytes(base_ + extension) + "|";
    return all;
  }

  // True replays as an uninstall, which removes what was installed; false replays as a rollback,
  // which also puts back what was replaced. They differ in stopping too: a terminated thread ends
  // an uninstall early but not a rollback.
  bool Replay(bool uninstall) { return ProcessNativeLogs(thread_, uninstall); }

  // The fixed text "content" matters to the tests that later compare a victim's bytes. Callers
  // pass names such as x\y\f.txt without making the folders first and rely on the fixture function
  // for them.
  std::wstring MakeFile(const std::wstring& name) {
    const std::wstring path = temp_.Path() + name;
    testfixtures::MakeFile(path, "content");
    return path;
  }

  // True for folders as well as files. For a link it answers for the link itself and not for its
  // target, so a link with a missing target still exists. A query that fails for another reason,
  // such as denied access, counts as absent.
  static bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

  // A failed ASSERT leaves only this helper: the test is marked as failed but runs on with the
  // value not written.
  void WriteValue(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    int error = 0;
    ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, key, name, value, L"", error)) << error;
  }

  // Makes the engine see itself as not elevated, whatever rights the test process has. The tests
  // of the elevated checks declare a second injection with true inside their own body.
  testfixtures::TInjectedElevation elevation_{false};
  // Must stay above log_, whose initializer asks for this folder's path; members are built in the
  // order of their declaration.
  testfixtures::TTempFolder temp_{L"nE_replay"};
  testfixtures::TSetupLogFile log_{temp_.Path() + L"setup.log"};
  // A test that wants a stop calls Terminate on this before the replay starts, so the request is
  // already there when the first entry is reached.
  TNativeThread thread_;
  std::wstring base_;
  std::wstring key_;
};

// ---- registry ----

TEST_F(NativeLogReplayTest, RegistryValueAndTheEmptyLevelsItsWriteCreatedGo) {
  // The entry names the root, the key and the value, then the levels that the write created,
  // deepest first: c, then b, then a. In that order each level is already empty when its turn
  // comes. key_ is not listed, so it stays with its value Keep.
  const std::wstring deep = key_ + L"\\a\\b\\c";
  WriteValue(key_, L"Keep", L"1");
  WriteValue(deep, L"Value", L"x");
  WriteLogs({{L"Delete Registry",
              {LoggedRoot(HKEY_CURRENT_USER) + L"|", deep, L"Value", deep, key_ + L"\\a\\b", key_ + L"\\a"},
              L"2048"}});
  EXPECT_TRUE(Replay(true));
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, key_ + L"\\a", L""));
  EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, key_, L"Keep", L""));
  const std::wstring text = log_.Text();
  EXPECT_NE(text.find(L"          < HKEY_CURRENT_USER\\" + deep + L"\\Value >"), std::wstring::npos) << WideToUtf8(text);
  EXPECT_NE(text.find(L"          < HKEY_CURRENT_USER\\" + key_ + L"\\a >"), std::wstring::npos);
}

// After the value is removed, c is empty and goes. The level b still holds Other, so it stays, and
// a stays because it holds b. Finding a level in use is no failure, so the replay still returns
// true.
TEST_F(NativeLogReplayTest, TheLevelsStopAtAKeyThatHoldsSomethingElse) {
  const std::wstring deep = key_ + L"\\a\\b\\c";
  WriteValue(deep, L"Value", L"x");
  WriteValue(key_ + L"\\a\\b", L"Other", L"y");
  WriteLogs({{L"Delete Registry",
              {LoggedRoot(HKEY_CURRENT_USER) + L"|", deep, L"Value", deep, key_ + L"\\a\\b", key_ + L"\\a"},
              L"2048"}});
  EXPECT_TRUE(Replay(true));
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, deep, L""));
  EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, key_ + L"\\a\\b", L"Other", L""));
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, key_ + L"\\a", L""));
}

// The entry's platform picks the registry view the value is removed from.
TEST_F(NativeLogReplayTest, EachEntryIsUndoneInTheViewOfItsPlatform) {
  // The key lies under HKEY_LOCAL_MACHINE\SOFTWARE because Windows keeps separate 32-bit and
  // 64-bit copies there. Under HKEY_CURRENT_USER\Software both views would show the same value and
  // the test could tell nothing. Writing here needs administrator rights.
  const std::wstring key = L"SOFTWARE\\zovtest-nE-" + UIntToStr(GetCurrentProcessId());
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &opened,
                              nullptr),
              ERROR_SUCCESS);
    // The 4 bytes are the digit and its terminating null, two bytes each in UTF-16.
    RegSetValueExW(opened, L"V", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"), 4);
    RegCloseKey(opened);
  }
  const std::wstring root = LoggedRoot(HKEY_LOCAL_MACHINE) + L"|";
  // The run is Win32 but the entry is x64, so only the 64-bit copy may lose its value. No created
  // levels are listed, so both keys are left for the test to delete at its end.
  WriteLogs({{L"Delete Registry", {root, key, L"V"}, L"512", L"x64"}});
  EXPECT_TRUE(Replay(true));
  EXPECT_EQ(TargetBitness, L"Win32") << "the run's platform comes back";
  auto valueIn = [&](REGSAM view) {
    return !ReadRegTextInView(HKEY_LOCAL_MACHINE, key, L"V", view).empty();
  };
  EXPECT_FALSE(valueIn(KEY_WOW64_64KEY));
  EXPECT_TRUE(valueIn(KEY_WOW64_32KEY));
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), view, 0);
}

// ---- files and folders ----

TEST_F(NativeLogReplayTest, FilesAndTheFoldersMadeForThemGo) {
  // The folder entry comes first and is therefore undone last. The replay passes over the file
  // that was never made, deletes f.txt, and then finds y and after it x empty. In the other order
  // y would still hold f.txt and both folders would stay.
  const std::wstring folder = temp_.Path() + L"x\\y";
  const std::wstring file = MakeFile(L"x\\y\\f.txt");
  // Windows refuses to delete a read-only file, so the replay has to deal with the attribute
  // before the deletion can work.
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
  const std::wstring other = MakeFile(L"other.txt");
  WriteLogs({{L"Delete Folder", {folder, temp_.Path() + L"x"}, L"2048"},
             {L"Delete File", {file}, L"1024"},
             {L"Delete File", {temp_.Path() + L"never-made.txt"}, L"1024"}});
  EXPECT_TRUE(Replay(true));
  EXPECT_FALSE(Exists(temp_.Path() + L"x"));
  EXPECT_TRUE(Exists(other));
}

// A logged file whose folder a user replaced by a link to their choice: nothing there goes.
TEST_F(NativeLogReplayTest, AFileIsNeverDeletedThroughALinkOnItsFolder) {
  const std::wstring victim = MakeFile(L"victim\\app.dll");
  const std::wstring link = temp_.Path() + L"app";
  if (!testfixtures::MakeFolderLink(link, temp_.Path() + L"victim")) GTEST_SKIP() << "no folder link here";
  WriteLogs({{L"Delete File", {link + L"\\app.dll"}, L"1024"}});
  // The result is left unchecked on purpose: whether the refusal counts as a failure does not
  // matter here, only that the file behind the link is still there.
  Replay(true);
  EXPECT_TRUE(Exists(victim));
  testfixtures::RemoveLeftoverLink(link);
}

// A logged folder that a user replaced by a link to an empty folder of their choice: that
// folder stays, and so do the levels above the link (or the link goes as itself).
TEST_F(NativeLogReplayTest, AFolderIsNeverRemovedThroughALinkInItsPlace) {
  const std::wstring victim = temp_.Path() + L"victim";
  ASSERT_TRUE(ForceDirectoriesEx(victim));
  ASSERT_TRUE(ForceDirectoriesEx(temp_.Path() + L"x"));
  const std::wstring link = temp_.Path() + L"x\\y";
  if (!testfixtures::MakeFolderLink(link, victim)) GTEST_SKIP() << "no folder link here";
  // Asked before the replay, because it decides which outcome is right. Where links can be
  // removed, y goes as a link and x is then empty and goes too. Where they cannot, the link stays
  // and keeps x in place. The folder it leads to stays in both cases.
  const bool removable = testfixtures::LinksAreRemovable(temp_.Path());
  WriteLogs({{L"Delete Folder", {link, temp_.Path() + L"x"}, L"2048"}});
  EXPECT_TRUE(Replay(true));
  EXPECT_TRUE(DirectoryExistsAttr(victim));
  if (removable) {
    EXPECT_FALSE(Exists(temp_.Path() + L"x"));
  } else {
    EXPECT_TRUE(testfixtures::IsLink(link));
    EXPECT_TRUE(Exists(temp_.Path() + L"x"));
  }
  testfixtures::RemoveLeftoverLink(link);
}

// The file user.txt is in no entry, so y cannot be removed, and x cannot either because it holds
// y. A folder that is still in use does not make the replay fail.
TEST_F(NativeLogReplayTest, AFolderThatIsNotEmptyStays) {
  const std::wstring folder = temp_.Path() + L"x\\y";
  MakeFile(L"x\\y\\user.txt");
  WriteLogs({{L"Delete Folder", {folder, temp_.Path() + L"x"}, L"2048"}});
  EXPECT_TRUE(Replay(true));
  EXPECT_TRUE(Exists(folder + L"\\user.txt"));
}

// Two counts show the two outcomes. From 2 the count falls to 1, and the value and the file stay
// for the other users. From 1 nobody is left, so the value and the file both go. The counts are in
// the machine's real registry, and the value that stays is deleted at the end.
TEST_F(NativeLogReplayTest, ASharedFileStaysWhileOthersStillCountIt) {
  const std::wstring file = MakeFile(L"shared.dll");
  const std::wstring gone = MakeFile(L"last.dll");
  int error = 0;
  ASSERT_TRUE(WriteRegDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, file, 2, L"", error));
  ASSERT_TRUE(WriteRegDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, gone, 1, L"", error));
  WriteLogs({{L"Unshare File", {file}, L"512"}, {L"Unshare File", {gone}, L"512"}});
  EXPECT_TRUE(Replay(true));
  DWORD count = 0;
  EXPECT_TRUE(ReadRegDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, file, error, count));
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(Exists(file));
  EXPECT_FALSE(RegValueExists(HKEY_LOCAL_MACHINE, kSharedDllsKey, gone, L""));
  EXPECT_FALSE(Exists(gone));
  DeleteRegValue(HKEY_LOCAL_MACHINE, kSharedDllsKey, file, L"", error);
}

// ---- configuration ----

TEST_F(NativeLogReplayTest, TheLoggedPartOfAnEnvironmentValueIsCutOut) {
  // The logged part "C:\mine;" carries its own separator, so cutting it out of C:\a;C:\mine;C:\b
  // leaves C:\a;C:\b with no doubled semicolon.
  WriteValue(key_, L"PATHX", L"C:\\a;C:\\mine;C:\\b");
  WriteValue(key_, L"NEWVAR", L"set by setup");
  WriteValue(key_, L"ELSEWHERE", L"C:\\a");
  const std::wstring root = LoggedRoot(HKEY_CURRENT_USER);
  // The parts are packed into a single field, and the root has no bar after it, unlike in a
  // registry entry. NEWVAR's logged part is its whole text and its entry ends in TRUE: there the
  // value itself is deleted rather than left empty.
  WriteLogs({{L"Delete Environment", {CommaText({root, key_, L"PATHX", L"C:\\mine;", L"1", L"FALSE"})}, L"1024"},
             {L"Delete Environment", {CommaText({root, key_, L"NEWVAR", L"set by setup", L"1", L"TRUE"})}, L"1024"},
             {L"Delete Environment", {CommaText({root, key_, L"ELSEWHERE", L"C:\\mine", L"1", L"FALSE"})}, L"1024"}});
  EXPECT_TRUE(Replay(true));
  std::wstring value;
  int error = 0;
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, key_, L"PATHX", error, value));
  EXPECT_EQ(value, L"C:\\a;C:\\b");
  EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, key_, L"NEWVAR", L""));
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, key_, L"ELSEWHERE", error, value));
  EXPECT_EQ(value, L"C:\\a") << "a value without the logged part is left alone";
}

TEST_F(NativeLogReplayTest, IniListEntriesAndKeysAreRemoved) {
  const std::wstring ini = temp_.Path() + L"app.ini";
  testfixtures::MakeFile(ini, "[Sec]\r\nList=b, ab, c\r\nOther=ab, c\r\nPlain=1\r\n");
  // Removing b turns "b, ab, c" into "ab, c". In "ab, c" the letter b is only part of an item, so
  // that list stays as it is. The entry for Plain names no item, and there the whole key is
  // removed; the read below then returns its default "?".
  WriteLogs({{L"Remove INI Entry", {CommaText({ini, L"Sec", L"List", L"b"})}, L"10240"},
             {L"Remove INI Entry", {CommaText({ini, L"Sec", L"Other", L"b"})}, L"10240"},
             {L"Remove INI Entry", {CommaText({ini, L"Sec", L"Plain", L""})}, L"10240"}});
  EXPECT_TRUE(Replay(true));
  wchar_t buffer[256];
  GetPrivateProfileStringW(L"Sec", L"List", L"?", buffer, 256, ini.c_str());
  EXPECT_STREQ(buffer, L"ab, c");
  GetPrivateProfileStringW(L"Sec", L"Other", L"?", buffer, 256, ini.c_str());
  EXPECT_STREQ(buffer, L"ab, c");
  GetPrivateProfileStringW(L"Sec", L"Plain", L"?", buffer, 256, ini.c_str());
  EXPECT_STREQ(buffer, L"?");
}

// Between the read and the write a user renames the file away and puts another in its place:
// the planted file is not written; the entry comes out of the file that was read.
TEST_F(NativeLogReplayTest, AnIniFileSwappedAfterTheReadIsNotTheOneWritten) {
  const std::wstring ini = temp_.Path() + L"app.ini";
  const std::wstring away = ini + L".away";
  const std::string planted = "[Sec]\r\nList=b, planted\r\n";
  testfixtures::MakeFile(ini, "[Sec]\r\nList=b, c\r\n");
  WriteLogs({{L"Remove INI Entry", {CommaText({ini, L"Sec", L"List", L"b"})}, L"10240"}});
  bool swapped = false;
  // The hook runs after the INI file is read and before it is written. The swap succeeds only if
  // the replay's open file lets itself be renamed; if not, swapped stays false and the test goes
  // on with the file in its old place.
  IniFileReadForTest = [&](const std::wstring&) {
    swapped = MoveFileExW(ini.c_str(), away.c_str(), 0) && WriteFileBytes(ini, planted);
  };
  const bool replayed = Replay(true);
  // Cleared before the first check, because the hook refers to local variables of this test and
  // must not outlive them.
  IniFileReadForTest = nullptr;
  EXPECT_TRUE(replayed);
  wchar_t buffer[64];
  // The edit has to be in the file that was read, wherever it is now: under its new name after a
  // swap, under the old one otherwise. Its list "b, c" has become "c".
  GetPrivateProfileStringW(L"Sec", L"List", L"?", buffer, 64, (swapped ? away : ini).c_str());
  EXPECT_STREQ(buffer, L"c");
  if (swapped) {
    EXPECT_EQ(testfixtures::FileBytes(ini), planted);
  }
}

// One list with the item to take out. The text in remaining is compared only when removed is true,
// so the cases without a match leave it empty.
struct ListCase {
  const wchar_t* current;
  const wchar_t* item;
  bool removed;
  const wchar_t* remaining;
};
class ListItemTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListItemTest, OnlyAWholeItemIsRemoved) {
  const ListCase& c = GetParam();
  std::wstring remaining = L"unchanged";
  EXPECT_EQ(RemoveListItem(c.current, c.item, remaining), c.removed);
  if (c.removed) {
    EXPECT_EQ(remaining, c.remaining);
  }
}

// The cases pin down the separator and the spaces: a comma works with or without a space after it,
// and the item's own separator goes with it, also at the end of the list. Case is ignored only
// when the item is the whole list: "B" matches b, but the B in "a, B" does not.
INSTANTIATE_TEST_SUITE_P(Lists, ListItemTest,
                         ::testing::Values(ListCase{L"ab, c", L"b", false, L""},
                                           ListCase{L"b, ab", L"b", true, L"ab"},
                                           ListCase{L"b,ab", L"b", true, L"ab"},
                                           ListCase{L"a, b, c", L"b", true, L"a, c"},
                                           ListCase{L"ab, b", L"b", true, L"ab"},
                                           ListCase{L" b ", L"b", true, L""},
                                           ListCase{L"B", L"b", true, L""},
                                           ListCase{L"a, B", L"b", false, L""}));

// ---- the run of the replay ----

TEST_F(NativeLogReplayTest, AnUninstallAskedToStopEndsWithTheEntryItWasOn) {
  const std::wstring first = MakeFile(L"first.txt");
  const std::wstring last = MakeFile(L"last.txt");
  WriteLogs({{L"Delete File", {first}, L"1024"}, {L"Delete File", {last}, L"1024"}});
  const std::string before = LogBytes();
  // The request is there before the replay begins, yet the entry it starts with, the last one, is
  // still carried out in full. The stop takes effect between entries, so no action is left half
  // undone.
  thread_.Terminate();
  EXPECT_FALSE(Replay(true));
  EXPECT_FALSE(Exists(last));
  EXPECT_TRUE(Exists(first));
  // The logs keep both entries, the finished one included, so a later uninstall can start again
  // from them. Its second attempt at last.txt then meets a missing file, which the replay passes
  // over.
  EXPECT_EQ(LogBytes(), before);
  const std::wstring text = log_.Text();
  EXPECT_TRUE(text.ends_with(L"        </Delete File>\r\n")) << WideToUtf8(text);
  EXPECT_EQ(text.find(L"< " + first + L" >"), std::wstring::npos);
}

TEST_F(NativeLogReplayTest, ARollbackAskedToStopStillUndoesEverything) {
  const std::wstring first = MakeFile(L"first.txt");
  const std::wstring last = MakeFile(L"last.txt");
  WriteLogs({{L"Delete File", {first}, L"1024"}, {L"Delete File", {last}, L"1024"}});
  // The same two entries and the same stop request as in the uninstall before; only the flag
  // passed to Replay differs. A rollback that stopped halfway would leave the machine between two
  // states.
  thread_.Terminate();
  EXPECT_TRUE(Replay(false));
  EXPECT_FALSE(Exists(first));
  EXPECT_FALSE(Exists(last));
}

TEST_F(NativeLogReplayTest, ACancelledStepEndsTheReplay) {
  const std::wstring file = MakeFile(L"kept.txt");
  SetVariable(L"NATIVE_ERROR", L"ABORT", L"test");
  // An INI file in a folder that is not there cannot be written. A service that is not there
  // is gone already (its entry is logged before it is created): that step goes on.
  WriteLogs({{L"Delete File", {file}, L"1024"},
             {L"Remove INI Entry", {CommaText({temp_.Path() + L"missing\\zov.ini", L"Sec", L"Key", L""})}, L"10240"},
             {L"Delete Service", {L"zovtest-nE-no-such-service"}, L"5120"}});
  // Worked from the end, the service entry passes, the INI entry fails and, under ABORT, cancels
  // the run. The entry for kept.txt comes first in the log and is never reached.
  EXPECT_FALSE(Replay(false));
  EXPECT_TRUE(Exists(file));
  EXPECT_EQ(GetVariable(L"ZOVA_IsCancelled"), L"TRUE");
  // The closing line of the service entry is followed directly by the opening line of the INI
  // entry, so nothing was reported between them.
  EXPECT_NE(log_.Text().find(L"        </Delete Service>\r\n        <Remove INI Entry>"), std::wstring::npos);
  EXPECT_NE(log_.Text().find(L"        </Remove INI Entry>"), std::wstring::npos);
}

TEST_F(NativeLogReplayTest, TheLogLinesAndTheRunsValuesAreAsBeforeAfterwards) {
  // The space in the name makes the packed line quote the path. The expected text thus shows both
  // forms: first the entry's line with quotes, then the plain path that was deleted.
  const std::wstring file = MakeFile(L"a b.txt");
  // No action has the name "Something Else". Such an entry is written to the setup log and
  // otherwise passed over, and its x64 platform must not stick to the run either.
  WriteLogs({{L"Delete File", {file}, L"1024"}, {L"Something Else", {L"x"}, L"7", L"x64"}});
  EXPECT_TRUE(Replay(true));
  EXPECT_EQ(log_.Text(), L"        <Something Else>\r\n        < x >\r\n        </Something Else>\r\n"
                         L"        <Delete File>\r\n        < \"" + file + L"\" >\r\n          < " + file +
                             L" >\r\n        </Delete File>\r\n");
  EXPECT_EQ(GetVariable(L"NATIVE_PROGRESS"), L"5");
  EXPECT_EQ(ScriptValues.TotalSize, 777);
  EXPECT_EQ(TargetBitness, L"Win32");
}

TEST_F(NativeLogReplayTest, OutOfStepFilesReplayOnlyTheirCommonEntries) {
  // Elements and data have three lines, weight and bitness only two, so two entries are common to
  // the four files. first.txt and second.txt go; third.txt stays because half of its entry is
  // missing.
  const std::wstring first = MakeFile(L"first.txt");
  const std::wstring second = MakeFile(L"second.txt");
  const std::wstring third = MakeFile(L"third.txt");
  WriteLogs({{L"Delete File", {first}, L"1024"}, {L"Delete File", {second}, L"x"}, {L"Delete File", {third}, L"1024"}});
  // A crash after the first two files of a flush took their last line.
  testfixtures::MakeFile(base_ + L".native.weight.log", "1024\r\nnot a number\r\n");
  testfixtures::MakeFile(base_ + L".native.bitness.log", "Win32\r\nWin32\r\n");
  EXPECT_TRUE(Replay(true));
  EXPECT_FALSE(Exists(first));
  EXPECT_FALSE(Exists(second)) << "a weight that is no number counts 0";
  EXPECT_TRUE(Exists(third));
  EXPECT_NE(log_.Text().find(L"out of step"), std::wstring::npos);
}

TEST_F(NativeLogReplayTest, ARollbackOfAFirstInstallationLeavesNothingBehind) {
  // With NATIVE_LOGGING empty, the logs go to the cache folder set in the next line and not to
  // base_.
  SetVariable(L"NATIVE_LOGGING", L"", L"test");
  SetVariable(L"OVERRIDECACHE", temp_.Path() + L"cache\\", L"test");
  const std::wstring folder = temp_.Path() + L"target\\sub";
  // Logged while neither target nor sub exists. The single entry is enough for the rollback to
  // take both levels away again.
  LogNativeAction(L"Create Folder", folder);
  ASSERT_TRUE(ForceDirectoriesEx(folder));
  LogNativeAction(L"Create File", folder + L"\\file.txt");
  testfixtures::MakeFile(folder + L"\\file.txt", "x");
  EXPECT_TRUE(Replay(false));
  EXPECT_FALSE(Exists(temp_.Path() + L"target"));
  EXPECT_FALSE(Exists(temp_.Path() + L"cache")) << "the logs and their folders go with the rollback";
  // The two entries were only in memory until the replay flushed them. None may be left over, or a
  // later flush would write them to a log again.
  EXPECT_FALSE(NativeLogLinesPending());
}

TEST_F(NativeLogReplayTest, AnElevatedReplayRefusesLogsOthersCouldHaveWritten) {
  // Overrides the fixture's injection for this test. The logs were written straight into the temp
  // folder and not by the engine, so an elevated replay has to turn them down before it acts on an
  // entry.
  testfixtures::TInjectedElevation elevated(true);
  const std::wstring file = MakeFile(L"kept.txt");
  WriteLogs({{L"Delete File", {file}, L"1024"}});
  EXPECT_FALSE(Replay(true));
  EXPECT_TRUE(Exists(file));
  EXPECT_NE(log_.Text().find(L"they are not replayed"), std::wstring::npos);
}

TEST_F(NativeLogReplayTest, AnElevatedRollbackReplaysTheLogsItFlushedIntoAProtectedFolder) {
  testfixtures::TInjectedElevation elevated(true);
  SetVariable(L"NATIVE_LOGGING", L"", L"test");
  SetVariable(L"OVERRIDECACHE", temp_.Path() + L"cache\\", L"test");
  const std::wstring file = MakeFile(L"made.txt");
  LogNativeAction(L"Create File", file);
  // Unlike hand-written logs, these are flushed by the replay itself, into a folder it creates for
  // them. That folder passes the check that the one in the test before failed.
  EXPECT_TRUE(Replay(false));
  EXPECT_FALSE(Exists(file));
}

TEST_F(NativeLogReplayTest, AnElevatedReplayWritesNothingIntoAFolderItDoesNotTrust) {
  testfixtures::TInjectedElevation elevated(true);
  // Creates four empty logs, so that the folder exists and an entry written into it would show up
  // in the comparison.
  WriteLogs({});
  const std::string before = LogBytes();
  LogNativeAction(L"Create File", MakeFile(L"pending.txt"));
  EXPECT_FALSE(Replay(false));
  EXPECT_EQ(LogBytes(), before) << "checked before the flush";
}

// A kept file goes back into its folder only as the folder itself: where a user has put a link
// in its place, an elevated rollback replaces nothing the link leads to.
TEST_F(NativeLogReplayTest, AnElevatedRollbackPutsNothingBackThroughALinkOnTheFilesFolder) {
  testfixtures::TInjectedElevation elevated(true);
  SetVariable(L"NATIVE_LOGGING", L"", L"test");
  SetVariable(L"OVERRIDECACHE", temp_.Path() + L"cache\\", L"test");
  const std::wstring victim = MakeFile(L"victim\\app.dll");
  const std::wstring kept = temp_.Path() + L"kept.dll";
  testfixtures::MakeFile(kept, "planted");
  const std::wstring link = temp_.Path() + L"app";
  if (!testfixtures::MakeFolderLink(link, temp_.Path() + L"victim")) GTEST_SKIP() << "no folder link here";
  // Without this check a failure to log the entry would let the test pass with nothing to roll
  // back.
  ASSERT_GE(LogRestoreFile(link + L"\\app.dll", kept, true), 0);
  Replay(false);
  EXPECT_EQ(testfixtures::FileBytes(victim), "content");
  // The kept file must survive as well: the refusal comes before it is moved or used up.
  EXPECT_EQ(testfixtures::FileBytes(kept), "planted");
  testfixtures::RemoveLeftoverLink(link);
}

// Between the check of the log folder and the reading of its logs, a user swaps the logs (or
// the folder) for links to logs of their own: the planted entry is never carried out.
TEST_F(NativeLogReplayTest, AnElevatedReplayCarriesOutOnlyTheLogsItChecked) {
  testfixtures::TInjectedElevation elevated(true);
  SetVariable(L"NATIVE_LOGGING", L"", L"test");
  SetVariable(L"OVERRIDECACHE", temp_.Path() + L"cache\\", L"test");
  const std::wstring planted = temp_.Path() + L"planted\\";
  ASSERT_TRUE(ForceDirectoriesEx(planted));
  // Points WriteLogs at the planted folder. The planted logs get the same file names as the run's
  // own, so they would be found under the right names whichever way they are swapped in.
  base_ = planted + ScriptValues.ProductCode;
  enum class TSwap { Logs, Folder };
  for (const TSwap swap : {TSwap::Logs, TSwap::Folder}) {
    const std::wstring kind = swap == TSwap::Logs ? L"logs" : L"folder";
    SCOPED_TRACE(WideToUtf8(kind));
    // A victim of each swap's own: what one swap let through cannot hide what the other did.
    const std::wstring victim = MakeFile(L"victim-" + kind + L".txt");
    WriteLogs({{L"Delete File", {victim}, L"1024"}});
    // The run's own entry, which tells the two good outcomes apart: it is undone if the replay
    // kept to the logs it had checked, while a refusal carries out nothing.
    const std::wstring own = MakeFile(L"made-" + kind + L".txt");
    LogNativeAction(L"Create File", own);
    bool swapped = false;
    bool moved = false;
    // Called with the log folder, once the check has passed and before the logs are read. The path
    // ends in a backslash, so the product code can be appended directly.
    NativeLogsCheckedForTest = [&](const std::wstring& folder) {
      const std::wstring base = folder + ScriptValues.ProductCode;
      if (swap == TSwap::Logs) {
        // Second names of the user's own files, which the user may go on writing.
        swapped = true;
        for (const wchar_t* extension : NativeLogExtensions) {
          // A hard link cannot be made over an existing name, so the log has to go first. The link
          // is created before swapped is looked at, so the remaining logs are tried even after one
          // has failed; swapped ends true only if every link was made.
          DeleteFileW((base + extension).c_str());
          swapped = CreateHardLinkW((base + extension).c_str(), (base_ + extension).c_str(), nullptr) && swapped;
        }
        return;
      }
      // The folder is held: it cannot be moved away; moved all the same, a link takes its place.
      const std::wstring path = StripTrailingBackslash(folder);
      moved = MoveFileW(path.c_str(), (path + L".old").c_str()) != FALSE;
      // A refused move also counts as a finished attempt, since it is the expected result. Only a
      // move that worked has to be followed by a link for the swap to be complete.
      swapped = !moved || testfixtures::MakeFolderLink(path, StripTrailingBackslash(planted));
    };
    std::wstring refusal;
    // Called directly and not through Replay, which has no way to hand back the reason for a
    // refusal.
    const bool replayed = ProcessNativeLogs(thread_, false, &refusal);
    NativeLogsCheckedForTest = nullptr;
    EXPECT_TRUE(swapped);
    EXPECT_FALSE(moved) << "held without delete sharing, the folder cannot be renamed";
    EXPECT_TRUE(Exists(victim));
    if (swap == TSwap::Logs || moved) {
      EXPECT_FALSE(replayed);
      EXPECT_FALSE(refusal.empty());
    } else {
      // Held, the folder stayed the one that was checked: this run's own entry was undone.
      EXPECT_TRUE(replayed) << WideToUtf8(refusal);
      EXPECT_FALSE(Exists(own));
    }
    const std::wstring cache = temp_.Path() + L"cache";
    // The inner folder comes before the cache, and links are removed as links before the tree is
    // deleted. The second round then starts without a cache, so its flush has to make a new log
    // folder.
    for (const std::wstring& path : {cache + L"\\" + ScriptValues.RevisionCode, cache}) {
      if (testfixtures::IsLink(path)) testfixtures::RemoveLeftoverLink(path);
    }
    RemoveFolderTree(cache);
  }
}

TEST_F(NativeLogReplayTest, AnAssemblyEntryLeavesTheCacheUnderTheProductReference) {
  testfixtures::TFakeFramework framework(temp_.Path() + L"framework");
  testfixtures::MakeFile(temp_.Path() + L"Lib.dll", "assembly");
  // Installed under the product code as its reference, the same one the replay must give when it
  // uninstalls.
  ASSERT_TRUE(TAssemblyCacheInfo().InstallAssembly(temp_.Path() + L"Lib.dll", ScriptValues.ProductCode, false));
  const std::wstring older = MakeFile(L"older.txt");
  WriteLogs({{L"Delete File", {older}, L"1024"},
             {L"Remove Assembly", {L"Other, Version=1.0.0.0"}, L"102400"},
             {L"Remove Assembly", {L"Lib, Version=1.0.0.0"}, L"102400"}});
  EXPECT_TRUE(Replay(true));
  EXPECT_FALSE(framework.InCache(L"Lib"));
  EXPECT_FALSE(Exists(older)) << "an assembly the cache does not hold stops nothing";
  const std::vector<std::wstring> calls = framework.Calls();
  // One call comes from the installation above and two from the replay. As the replay runs
  // backwards, calls[1] is Lib and calls[2] is the assembly the cache does not hold.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_THAT(calls[1], ::testing::HasSubstr(L"uninstall|0|"));
  EXPECT_THAT(calls[1], ::testing::HasSubstr(L"|{PRODUCT-nE-REPLAY}|Quillmont|Lib, Version=1.0.0.0"));
  EXPECT_NE(log_.Text().find(L"        < GAC: Lib, Version=1.0.0.0 >"), std::wstring::npos);
  EXPECT_EQ(TargetBitness, L"Win32");
}

// ---- what a rollback puts back ----

// Native actions performed as the engine thread performs them, their logs in a cache of the
// test's own; the rollback's (or the uninstall's) own flush makes the log folder.
class RollbackTest : public NativeLogReplayTest {
 protected:
  void SetUp() override {
    NativeLogReplayTest::SetUp();
    SetVariable(L"NATIVE_LOGGING", L"", L"test");
    SetVariable(L"OVERRIDECACHE", temp_.Path() + L"cache\\", L"test");
    // Both settings let the file actions replace what is already there; without a replaced file
    // the rollback would have nothing to put back.
    SetVariable(L"NATIVE_OVERWRITE", L"ALWAYS", L"test");
    SetVariable(L"NATIVE_OVERWRITE_OLDER", L"TRUE", L"test");
    // DataFolder is a global that outlives the test, so its value is kept here and given back in
    // TearDown.
    savedDataFolder_ = DataFolder;
    DataFolder = temp_.Path() + L"data\\";
    ForceDirectoriesEx(DataFolder);
    FileHeaderGroups.Clear();
    // The variable is written to the user's real environment key, so its name carries the process
    // ID and TearDown deletes it even after a failed test.
    variable_ = L"ZOVTEST_NE_ROLLBACK_" + UIntToStr(GetCurrentProcessId());
  }
  void TearDown() override {
    int error = 0;
    DeleteRegValue(HKEY_CURRENT_USER, L"Environment", variable_, L"", error);
    FileHeaderGroups.Clear();
    DataFolder = savedDataFolder_;
    NativeLogReplayTest::TearDown();
  }
  // Runs one action as an installation would, with its log entries left pending for the replay. It
  // returns false when the action fails or is stopped partway.
  bool Perform(const std::wstring& mode, const std::vector<std::wstring>& fields) {
    return testfixtures::PerformRecord(thread_, mode, fields);
  }
  // A command's group of one file below DataFolder, made with Bytes.
  void AddGroup(const std::wstring& id, const std::wstring& file, std::string_view bytes) {
    testfixtures::MakeFile(DataFolder + file, bytes);
    // A group takes five lines: its id, an opening mark, the file, the assembly's name and a
    // closing mark. The name is empty for a plain file; the assembly test below fills it in.
    for (const std::wstring& line : {id, std::wstring(L"NEWHEADER"), file, std::wstring(), std::wstring(L"NEWHEADER")})
      FileHeaderGroups.Add(line);
  }
  // Everything the actions touch lies below "m". The data, cache and log folders are outside it,
  // so Tree sees only what stands for the machine's own files.
  std::wstring Path(const std::wstring& name) const { return temp_.Path() + L"m\\" + name; }
  void Make(const std::wstring& name, std::string_view bytes) {
    ForceDirectoriesEx(ExtractFilePath(Path(name)));
    testfixtures::MakeFile(Path(name), bytes);
  }
  // Everything below the test's folder "m", with the contents of its files.
  std::map<std::wstring, std::string> Tree() const {
    std::map<std::wstring, std::string> tree;
    const std::wstring root = temp_.Path() + L"m\\";
    // Folders are listed too, under a fixed text in place of contents, so a folder left behind
    // empty makes two trees differ. With no folder "m" the map is empty, which some tests expect
    // at the end.
    for (const std::wstring& file : FindFiles(root + L"*", true, true))
      tree[file.substr(root.size())] = DirectoryExistsAttr(file) ? "<folder>" : testfixtures::FileBytes(file);
    return tree;
  }
  // Returns the type and the exact bytes, so that a value put back with the right text but the
  // wrong type is noticed.
  bool RawValue(const std::wstring& key, const std::wstring& name, DWORD& type, std::vector<uint8_t>& bytes) {
    return ReadRegValueRaw(HKEY_CURRENT_USER, key, name, L"", type, bytes);
  }

  // An installation that replaces, moves and deletes what the machine had.
  void ChangeEverything() {
    // The actions match what PrepareMachine sets up, one for each thing that can be lost: a
    // replaced file, a moved one, a deleted one, an INI key, a registry value, a variable and a
    // shortcut.
    AddGroup(L"{files}", L"app.txt", "new app");
    ASSERT_TRUE(Perform(L"Install Files", {L"{files}", Path(L"app"), L"FALSE", L"FALSE", L"FALSE", L"FALSE", L"FALSE",
                                           L"FALSE", L"FALSE", L"FALSE"}));
    ASSERT_TRUE(Perform(L"Copy/Move Local Files", {Path(L"src"), L"*.dat", Path(L"moved"), L"FALSE", L"FALSE", L""}));
    ASSERT_TRUE(Perform(L"Delete Files", {Path(L"old"), L"*.log"}));
    ASSERT_TRUE(Perform(L"Edit INI File", {Path(L"settings.ini"), L"List", L"first", L"changed", L"0"}));
    ASSERT_TRUE(Perform(L"Write Registry", {L"", L"1|", key_, L"Own", L"new", L"STRING"}));
    ASSERT_TRUE(Perform(L"Set Environment", {variable_, L"C:\\new", L"0", L"2", L"TRUE", L"FALSE"}));
    ASSERT_TRUE(Perform(L"Create Shortcut", {L"Tool", L"Starts the tool", Path(L"links"), Path(L"app\\app.txt"), L"",
                                             Path(L"app"), L"", L"0", L"0"}));
  }
  // What the machine had before.
  void PrepareMachine() {
    Make(L"app\\app.txt", "old app");
    Make(L"src\\one.dat", "one");
    Make(L"old\\a.log", "a log");
    // Does not match *.log and must therefore come through the deletion untouched.
    Make(L"old\\keep.txt", "kept");
    Make(L"links\\Tool.lnk", "the user's own link");
    Make(L"settings.ini", "[List]\r\nfirst=1\r\nsecond=2\r\n");
    int error = 0;
    ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, key_, L"Own", L"old", L"", error));
    // Written as an expandable string with an unexpanded %SystemRoot%. A rollback that stored the
    // expanded text or a plain string would change the bytes or the type.
    ASSERT_TRUE(WriteRegExpandString(HKEY_CURRENT_USER, L"Environment", variable_, L"%SystemRoot%;C:\\old", L"", error));
  }

  std::wstring savedDataFolder_;
  std::wstring variable_;
};

TEST_F(RollbackTest, ARollbackPutsBackEverythingTheChangesReplacedMovedOrDeleted) {
  PrepareMachine();
  const std::map<std::wstring, std::string> before = Tree();
  DWORD envType = 0, ownType = 0;
  std::vector<uint8_t> envBefore, ownBefore, bytes;
  ASSERT_TRUE(RawValue(L"Environment", variable_, envType, envBefore));
  ASSERT_TRUE(RawValue(key_, L"Own", ownType, ownBefore));
  ChangeEverything();
  // Shows that the actions did change the tree. Otherwise the comparison after the rollback would
  // hold even if nothing had happened.
  ASSERT_NE(Tree(), before);

  EXPECT_TRUE(Replay(false));
  EXPECT_EQ(Tree(), before);
  DWORD type = 0;
  ASSERT_TRUE(RawValue(L"Environment", variable_, type, bytes));
  EXPECT_EQ(type, envType);
  EXPECT_EQ(bytes, envBefore);
  ASSERT_TRUE(RawValue(key_, L"Own", type, bytes));
  EXPECT_EQ(type, ownType);
  EXPECT_EQ(bytes, ownBefore);
  EXPECT_FALSE(Exists(temp_.Path() + L"cache\\{REVISION-nE-REPLAY}")) << "the logs go with the rollback";
  EXPECT_FALSE(Exists(temp_.Path() + L"cache\\{REVISION-nE-REPLAY}.kept")) << "and what was kept for it";
}

TEST_F(RollbackTest, ARollbackTakesAnInstalledAssemblyOutOfTheCacheAgain) {
  testfixtures::TFakeFramework framework(temp_.Path() + L"framework");
  testfixtures::MakeFile(DataFolder + L"Lib.dll", "assembly");
  for (const std::wstring& line : {std::wstring(L"{asm}"), std::wstring(L"NEWHEADER"), std::wstring(L"Lib.dll"),
                                   std::wstring(L"Lib, Version=1.0.0.0"), std::wstring(L"NEWHEADER")})
    FileHeaderGroups.Add(line);
  ASSERT_TRUE(Perform(L"Install Assembly", {L"{asm}", Path(L"app"), L"TRUE"}));
  // Checked before the rollback, since an assembly that never reached the cache would make the
  // last check pass for nothing.
  ASSERT_TRUE(framework.InCache(L"Lib"));
  EXPECT_TRUE(Replay(false));
  EXPECT_FALSE(framework.InCache(L"Lib"));
}

TEST_F(RollbackTest, AnUninstallKeepsTheRemovalRules) {
  PrepareMachine();
  ChangeEverything();
  EXPECT_TRUE(Replay(true));
  // The folders app, src, old and links were there before the installation, so they stay, some of
  // them now empty. The folder moved was made by the installation and goes. Neither the old
  // app.txt nor one.dat, a.log or the user's own link returns.
  std::map<std::wstring, std::string> expected = {
      {L"app", "<folder>"}, {L"src", "<folder>"}, {L"old", "<folder>"}, {L"old\\keep.txt", "kept"},
      {L"links", "<folder>"}};
  std::map<std::wstring, std::string> tree = Tree();
  // The INI file is taken out and checked by its parts, because only the key first should be gone
  // and the exact layout of the rest does not matter. If the file were missing, the text would be
  // empty and the search for second=2 would fail.
  const std::string ini = tree[L"settings.ini"];
  tree.erase(L"settings.ini");
  EXPECT_EQ(tree, expected) << "the installed and the moved file go, nothing comes back";
  EXPECT_EQ(ini.find("first"), std::string::npos) << ini;
  EXPECT_NE(ini.find("second=2"), std::string::npos) << ini;
  EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, key_, L"Own", L""));
  EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, L"Environment", variable_, L""));
}

TEST_F(RollbackTest, EveryKindOfValueComesBackAsItWas) {
  // The bytes are UTF-16 text or raw data. Line breaks, embedded nulls, an empty value and the
  // bytes 0D 0A are among them because the logs are text files with one line per entry: written
  // out as they are, such values would break a line or get lost.
  const std::vector<std::pair<DWORD, std::vector<uint8_t>>> values = {
      {REG_SZ, {'o', 0, 'l', 0, 'd', 0, 0, 0}},
      {REG_SZ, {'a', 0, '\r', 0, '\n', 0, 'b', 0, '\n', 0, 0, 0}},
      {REG_EXPAND_SZ, {'%', 0, 'X', 0, '%', 0, 0, 0}},
      {REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {REG_DWORD, {7, 0, 0, 0}},
      {REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {REG_BINARY, {}},
      {REG_BINARY, {0, 0xFF, 0x0D, 0x0A}},
  };
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    int error = 0;
    ASSERT_TRUE(WriteRegValueRaw(HKEY_CURRENT_USER, key_, L"Value", values[i].first, values[i].second, L"", error));
    // Overwrites the value with a number. For most of the kinds this changes the type as well as
    // the bytes, so the rollback has to bring both back.
    ASSERT_TRUE(Perform(L"Write Registry", {L"", L"1|", key_, L"Value", L"42", L"INTEGER"}));
    EXPECT_TRUE(Replay(false));
    DWORD type = 0;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(RawValue(key_, L"Value", type, bytes));
    EXPECT_EQ(type, values[i].first);
    EXPECT_EQ(bytes, values[i].second);
  }
}

// A cancel between a change and its inverse: the watchdog's kill or a cancelled prompt stops
// the action at the next step, here the nested registry write that follows the change.
TEST_F(RollbackTest, AServiceStoppedAtItsDescriptionIsRolledBack) {
  const std::wstring name = L"zovtestne" + UIntToStr(GetCurrentProcessId());
  AddGroup(L"{service}", L"svc.exe",
           testfixtures::FileBytes(ExtractFilePath(ModuleFilePath(nullptr)) + L"zovtest_service.exe"));
  NativeLogEntryStepForTest = [this](int line) {
    if (line == 3 && PendingNativeElements.Count() > 0 && PendingNativeElements[PendingNativeElements.Count() - 1] == L"Delete Service")
      thread_.Terminate();
  };
  const bool performed = Perform(L"Install Service", {L"{service}", name, name, L"A description", L"", L"",
                                                      Path(L"service"), L"0", L"FALSE", L"1", L"1", L"", L"", L""});
  NativeLogEntryStepForTest = nullptr;
  EXPECT_FALSE(performed);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_TRUE(manager);
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
  EXPECT_TRUE(service) << "created before the stop";
  // Has to be closed before the replay. Windows keeps a deleted service in its database until the
  // last handle to it is closed, so an open one here would make the later check find the service
  // still there.
  if (service) CloseServiceHandle(service);
  EXPECT_TRUE(Replay(false));
  service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS);
  EXPECT_FALSE(service) << "the rollback deleted it";
  // Reached only when the rollback has failed; it keeps the test's service from staying on the
  // machine.
  if (service) {
    DeleteService(service);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  EXPECT_EQ(Tree(), (std::map<std::wstring, std::string>{}));
}

// A move's entries are logged before its rename: a thread ended between the two (here an
// exception out of the last line of the entries, which leaves them in place as a kill does)
// leaves entries whose change never happened. The rollback finds nothing to move back and
// nothing to delete at the target, and a file that was at the target (kept, then deleted
// before the entries) comes back: the machine is as it was.
class EndedMoveTest : public RollbackTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EndedMoveTest, AMoveEndedBetweenItsEntriesAndItsRenameRollsBackToWhatWasThere) {
  Make(L"src\\one.dat", "one");
  if (GetParam()) Make(L"moved\\one.dat", "the machine's own");
  // The target folder exists in both variants, so the move does not create it and the trees before
  // and after can be compared directly.
  ASSERT_TRUE(ForceDirectoriesEx(Path(L"moved")));
  const std::map<std::wstring, std::string> before = Tree();
  // A type of the test's own, not derived from std::exception, so that a handler for ordinary
  // errors between the hook and the test does not take it.
  struct TEnded {};
  NativeLogEntryStepForTest = [](int line) {
    // A move logs a Delete File for the target and then a Restore File for the way back. Looking
    // for the pair lets the lone Restore File pass that is logged when a file at the target is
    // kept, so the throw comes at the move's own entries.
    if (line == 3 && PendingNativeElements[PendingNativeElements.Count() - 1] == L"Restore File" &&
        PendingNativeElements.Count() >= 2 && PendingNativeElements[PendingNativeElements.Count() - 2] == L"Delete File")
      throw TEnded{};
  };
  bool ended = false;
  try {
    Perform(L"Copy/Move Local Files", {Path(L"src"), L"*.dat", Path(L"moved"), L"FALSE", L"FALSE", L""});
  } catch (const TEnded&) {
    ended = true;
  }
  NativeLogEntryStepForTest = nullptr;
  ASSERT_TRUE(ended);
  EXPECT_EQ(testfixtures::FileBytes(Path(L"src\\one.dat")), "one") << "never moved";
  EXPECT_FALSE(Exists(Path(L"moved\\one.dat"))) << "a file that was there went before the entries";
  EXPECT_TRUE(Replay(false));
  EXPECT_EQ(Tree(), before);
}

// The names replace the 0 and 1 that a failing test would otherwise show for its parameter.
INSTANTIATE_TEST_SUITE_P(TargetAbsentOrThere, EndedMoveTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "TargetThere" : "TargetAbsent";
                         });

TEST_F(RollbackTest, ADriverStoppedInItsRegistrationIsRolledBackToItsCount) {
  // Installed before by another product, with its count 1: this run counts it 2, and stops
  // after its count and before its path.
  const std::wstring driver = L"zovtest-nE driver " + UIntToStr(GetCurrentProcessId());
  const std::wstring key = L"SOFTWARE\\ODBC\\ODBCINST.INI\\" + driver;
  int error = 0;
  {
    // The view holds only inside this block. The action and the replay run outside such blocks and
    // have to choose the registry view themselves.
    TTargetRegistryView view;
    ASSERT_TRUE(WriteRegDWord(HKEY_LOCAL_MACHINE, key, L"UsageCount", 1, L"", error));
  }
  AddGroup(L"{driver}", L"zovdrv.dll", "driver");
  NativeLogEntryStepForTest = [this](int line) {
    // The entry for the count is complete at this point but the count is not yet written. The
    // action still raises it from 1 to 2 and then stops before it stores the path.
    if (line == 3 && PendingNativeElements[PendingNativeElements.Count() - 1] == L"Restore Registry") thread_.Terminate();
  };
  const bool performed = Perform(L"Install ODBC Driver", {L"{driver}", driver, Path(L"odbc"), L""});
  NativeLogEntryStepForTest = nullptr;
  EXPECT_FALSE(performed);
  DWORD count = 0;
  {
    TTargetRegistryView view;
    ASSERT_TRUE(ReadRegDWord(HKEY_LOCAL_MACHINE, key, L"UsageCount", error, count));
  }
  EXPECT_EQ(count, 2u) << "stopped after its count";
  EXPECT_TRUE(Exists(Path(L"odbc\\zovdrv.dll")));
  EXPECT_TRUE(Replay(false));
  {
    TTargetRegistryView view;
    EXPECT_TRUE(ReadRegDWord(HKEY_LOCAL_MACHINE, key, L"UsageCount", error, count));
    // Back to the other product's count of 1, not to 0 and not deleted: the rollback restores the
    // old value and leaves the driver's key, which the test then removes itself.
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(RegValueExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers", driver, L""));
    testfixtures::DeleteTreeInView(HKEY_LOCAL_MACHINE, key);
  }
  EXPECT_EQ(Tree(), (std::map<std::wstring, std::string>{})) << "its file and folder go";
}

}  // namespace
}  // namespace zov
