/*
 * Runs the file search on real folders, files and links below a temporary root and checks the
 * order of the results, the treatment of links, the depth bound, long paths, the progress
 * variables and the worker thread. The fixture makes a new root for each test and removes the
 * links it made before that root. The thread takes its mask and options from globals and leaves
 * its list and finished flag in globals, so a test sets them before the start and reads them after
 * the end.
 */
#include "install/workers/FileSearch.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/LinkFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// LongPathForm lets the tests create files beyond MAX_PATH. A failed ASSERT leaves only this
// helper: the failure is recorded, but the calling test goes on. The handle closes on return, so
// the file is not held open during the search.
void MakeFile(const std::wstring& path) {
  UniqueHandle file(CreateFileW(LongPathForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file) << WideToUtf8(path);
}

void MakeFolder(const std::wstring& path) { ASSERT_TRUE(ForceDirectoriesEx(path)) << WideToUtf8(path); }

// Cuts the root off, so that expectations can be written without the temporary folder's name: with
// the root "C:\t\", "C:\t\sub\s.txt" becomes "sub\s.txt". A path that does not begin with the root
// is reported as a failure.
std::vector<std::wstring> Relative(const TStringList& found, const std::wstring& root) {
  std::vector<std::wstring> out;
  for (const std::wstring& path : found) {
    EXPECT_EQ(path.substr(0, root.size()), root);
    out.push_back(path.substr(root.size()));
  }
  return out;
}

class FileSearchTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    root_ = std::make_unique<testfixtures::TTempFolder>(L"file_search");
    // A global that the search advances; it starts from a known value in each test.
    FindFilesCounter = 0;
  }
  void TearDown() override {
    // The links go while the root still stands, so that removing the root meets none of them.
    for (const std::wstring& link : links_) testfixtures::RemoveLeftoverLink(link);
    root_.reset();
    EngineStateFixture::TearDown();
  }
  const std::wstring& Root() const { return root_->Path(); }
  // A link Name in the root to Target; false where this system makes none.
  bool Link(const std::wstring& name, const std::wstring& target) {
    const std::wstring link = Root() + name;
    if (!testfixtures::MakeFolderLink(link, target)) return false;
    // Only a link that was really made is noted for removal.
    links_.push_back(link);
    return true;
  }

  std::unique_ptr<testfixtures::TTempFolder> root_;
  std::vector<std::wstring> links_;
};

struct TSearchCase {
  const wchar_t* Pattern;
  bool Recursive;
  bool IncludeFolders;
  std::vector<std::wstring> Expected;
};

class FindFilesOrderTest : public FileSearchTest, public ::testing::WithParamInterface<TSearchCase> {};

// A tree of one subfolder per level, so that the order does not depend on how the system sorts.
TEST_P(FindFilesOrderTest, ListsSubfoldersFirstEachAfterItsContentsThenTheFiles) {
  // "subfile.dat" shares its first letters with the folder "sub", so the pattern "sub*" matches
  // both a file and a folder.
  MakeFolder(Root() + L"sub\\inner");
  MakeFile(Root() + L"f.txt");
  MakeFile(Root() + L"subfile.dat");
  MakeFile(Root() + L"sub\\s.txt");
  MakeFile(Root() + L"sub\\inner\\i.txt");
  const TSearchCase& c = GetParam();
  EXPECT_THAT(Relative(FindFiles(Root() + c.Pattern, c.Recursive, c.IncludeFolders), Root()),
              ElementsAreArray(c.Expected));
}

// The third case shows the whole order: i.txt, then its folder inner, then s.txt, then sub, and
// f.txt last. Folder names are not held against the pattern: "*.txt" with folders included still
// lists "sub", and "sub*" lists "sub\inner".
INSTANTIATE_TEST_SUITE_P(
    Cases, FindFilesOrderTest,
    ::testing::Values(
        TSearchCase{L"*.txt", false, false, {L"f.txt"}},
        TSearchCase{L"*.txt", true, false, {L"sub\\inner\\i.txt", L"sub\\s.txt", L"f.txt"}},
        TSearchCase{L"*.txt", true, true, {L"sub\\inner\\i.txt", L"sub\\inner", L"sub\\s.txt", L"sub", L"f.txt"}},
        TSearchCase{L"*.txt", false, true, {L"sub", L"f.txt"}},
        // A pattern that matches a folder: the folder comes only from the folder pass.
        TSearchCase{L"sub*", false, false, {L"subfile.dat"}},
        TSearchCase{L"sub*", false, true, {L"sub", L"subfile.dat"}},
        TSearchCase{L"sub*", true, true, {L"sub\\inner", L"sub", L"subfile.dat"}},
        TSearchCase{L"none.*", true, false, {}}));

// The order of a directory listing depends on the file system, so the expected order is read from
// the system and not written down. Creating b before a keeps creation order and alphabetical order
// apart.
TEST_F(FileSearchTest, SubfoldersComeInTheOrderTheSystemListsThem) {
  for (const wchar_t* name : {L"b", L"a", L"c"}) {
    MakeFolder(Root() + name);
    MakeFile(Root() + name + L"\\x");
  }
  std::vector<std::wstring> expected;
  WIN32_FIND_DATAW data{};
  UniqueFindHandle find(FindFirstFileW((Root() + L"*.*").c_str(), &data));
  ASSERT_TRUE(find);
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") expected.push_back(name + L"\\x");
  } while (FindNextFileW(find.get(), &data));
  EXPECT_THAT(Relative(FindFiles(Root() + L"*.*", true, false), Root()), ElementsAreArray(expected));
}

TEST_F(FileSearchTest, LinkToAFolderIsNeitherEnteredNorListed) {
  testfixtures::TTempFolder outside(L"file_search_target");
  MakeFile(outside.Path() + L"secret.txt");
  MakeFolder(Root() + L"real");
  MakeFile(Root() + L"real\\r.txt");
  // The target is given without its trailing backslash. With folders included, a link that was
  // followed would show secret.txt, and one taken for a plain folder would show itself.
  if (!Link(L"link", StripTrailingBackslash(outside.Path()))) GTEST_SKIP() << "no folder links here";
  EXPECT_THAT(Relative(FindFiles(Root() + L"*.*", true, true), Root()),
              ElementsAreArray(std::vector<std::wstring>{L"real\\r.txt", L"real"}));
}

TEST_F(FileSearchTest, DeepTreeIsCutAtTheBoundAndTheCutIsLogged) {
  // Opened before the search, so that the message about the cut lands in it; the process id keeps
  // runs at the same time apart.
  testfixtures::TSetupLogFile log(GetTempFolder() + L"file_search_" + UIntToStr(GetCurrentProcessId()) + L".log");
  std::wstring folder = Root();
  // Puts a file f at depths 0 to 66, two levels deeper than the search goes with its bound of 64.
  // The search returns 65 of these 67 files, and the folder at depth 65 is the one the log names.
  for (int level = 0; level <= MaxSearchDepth + 2; ++level) {
    MakeFile(folder + L"f");
    folder += L"d\\";
    MakeFolder(folder);
  }
  const TStringList found = FindFiles(Root() + L"f", true, false);
  // The files of the start folder and of the 64 levels below it.
  ASSERT_EQ(found.Count(), MaxSearchDepth + 1);
  std::wstring deepest = Root();
  for (int level = 0; level < MaxSearchDepth; ++level) deepest += L"d\\";
  // The deepest file comes first and the root's own last, because subfolders are listed before
  // files.
  EXPECT_EQ(found[0], deepest + L"f");
  EXPECT_EQ(found[found.Count() - 1], Root() + L"f");
  EXPECT_THAT(WideToUtf8(log.Text()), HasSubstr(WideToUtf8(deepest + L"d not searched, more than 64 levels")));
}

TEST_F(FileSearchTest, PathsLongerThanMaxPathAreFoundAndReportedInTheirPlainForm) {
  // Each step adds 40 characters and a backslash, so a single name stays within the file system's
  // limit while the whole path passes 300 characters.
  std::wstring folder = Root();
  while (folder.size() < MAX_PATH + 40) folder += std::wstring(40, L'n') + L"\\";
  MakeFolder(folder);
  MakeFile(folder + L"long.txt");
  const TStringList found = FindFiles(Root() + L"*.txt", true, true);
  ASSERT_FALSE(found.Empty());
  EXPECT_EQ(found[0], folder + L"long.txt");
  EXPECT_GT(found[0].size(), size_t{MAX_PATH});
  // The "\\?\" prefix is needed to reach such paths, but must not show up in the results.
  for (const std::wstring& path : found) EXPECT_THAT(WideToUtf8(path), Not(HasSubstr("\\\\?\\")));
  // The search also starts inside such a folder.
  EXPECT_THAT(FindFiles(folder + L"*.*", false, false).Items(), ElementsAreArray({folder + L"long.txt"}));
}

struct TCounterCase {
  int Start;
  int Folders;  // the start folder included
  int Expected;
};

class FindFilesCounterTest : public FileSearchTest, public ::testing::WithParamInterface<TCounterCase> {};

// The bar moves one step for every folder entered, from 1 to 100, and wraps to 0.
TEST_P(FindFilesCounterTest, MovesOneStepPerFolderAndWraps) {
  const TCounterCase& c = GetParam();
  // Starts at 1 because the root itself counts as the first folder entered.
  for (int i = 1; i < c.Folders; ++i) MakeFolder(Root() + L"f" + IntToStr(i));
  MakeFile(Root() + L"x.txt");
  FindFilesCounter = c.Start;
  FindFilesReporting(Root() + L"*.txt", true, false, nullptr);
  EXPECT_EQ(FindFilesCounter, c.Expected);
  EXPECT_EQ(GetVariable(L"ZOVA_thProgress"), IntToStr(c.Expected));
  EXPECT_EQ(GetVariable(L"ZOVA_thMax"), L"100");
  EXPECT_EQ(GetVariable(L"ZOVA_thMin"), L"0");
  // A file found shows its path and leaves the bar where it was.
  EXPECT_EQ(GetVariable(L"ZOVA_thProgressText"), Root() + L"x.txt");
}

// From 0, the 100th folder reaches 100 and the 101st wraps to 0. From 99, three folders give 100,
// 0 and 1.
INSTANTIATE_TEST_SUITE_P(Steps, FindFilesCounterTest,
                         ::testing::Values(TCounterCase{0, 1, 1}, TCounterCase{0, 100, 100},
                                           TCounterCase{0, 101, 0}, TCounterCase{99, 3, 1}));

TEST_F(FileSearchTest, TerminatedSearchReturnsWhatItFoundSoFar) {
  for (int i = 0; i < 20; ++i) {
    MakeFolder(Root() + L"f" + IntToStr(i));
    MakeFile(Root() + L"f" + IntToStr(i) + L"\\a.txt");
    MakeFile(Root() + L"f" + IntToStr(i) + L"\\b.txt");
  }
  // A complete run as the yardstick: 20 folders with two files each give 60 entries.
  const TStringList all = FindFiles(Root() + L"*.txt", true, true);
  FindAllFilesMask = Root() + L"*.txt";
  FindAllFilesRecursive = true;
  FindAllFilesIncludeFolders = true;
  FindAllFilesFinished = false;
  TFindAllFilesThread thread;
  // Terminated before the start, so the stop does not depend on timing. The list must then be
  // shorter than the full one but not empty, and match it entry by entry from the front.
  thread.Terminate();
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(FindAllFilesFinished);
  ASSERT_GT(FindAllFilesResult.Count(), 0);
  ASSERT_LT(FindAllFilesResult.Count(), all.Count());
  for (int i = 0; i < FindAllFilesResult.Count(); ++i) EXPECT_EQ(FindAllFilesResult[i], all[i]);
}

// What "Find All Files" gets, through the worker wait with the real thread: links left out,
// long paths in, one text of "|"-separated entries.
TEST_F(FileSearchTest, FindAllFilesThreadThroughTheWorkerWait) {
  testfixtures::TTempFolder outside(L"file_search_target");
  MakeFile(outside.Path() + L"secret.txt");
  // A missing link does not end the test here: the rest is still checked, and the skip at the end
  // only tells that the link part was not covered.
  const bool linked = Link(L"link", StripTrailingBackslash(outside.Path()));
  std::wstring folder = Root() + L"with blank\\";
  while (folder.size() < MAX_PATH + 10) folder += std::wstring(30, L'l') + L"\\";
  MakeFolder(folder);
  MakeFile(folder + L"deep.txt");
  MakeFile(Root() + L"top.txt");
  SilentRun = false;
  FindAllFilesMask = Root() + L"*.txt";
  FindAllFilesRecursive = true;
  FindAllFilesIncludeFolders = false;
  FindAllFilesFinished = false;
  FindAllFilesResult.Clear();
  TFindAllFilesThread thread;
  EXPECT_EQ(RunWorkerWait(thread, FindFilesWait), TWaitEnd::Completed);
  EXPECT_TRUE(FindAllFilesFinished);
  EXPECT_FALSE(StatementWaiting);
  // The path through "with blank" contains a space and is therefore quoted, while top.txt stands
  // bare. The deep file comes first, as subfolders go before files.
  EXPECT_EQ(FindAllFilesResult.DelimitedText(FindAllFilesDelimiter),
            L"\"" + folder + L"deep.txt\"|" + Root() + L"top.txt");
  if (!linked) GTEST_SKIP() << "no folder links here: the link part was not shown";
}

}  // namespace
}  // namespace zov
