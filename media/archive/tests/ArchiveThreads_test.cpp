/*
 * Checks the worker threads that extract, test, compress and delete archives, and the helpers that
 * work out their percentages and split their lists. A test sets the engine's global parameters for
 * one operation, runs the thread to its end and then reads the global results and the progress
 * variables. A fake library stands behind the threads; it records what it was given and reports
 * progress three times, keeping the callback's answers. Parameters, results and the fake's record
 * are all shared between threads without locks here, so they may be read only after the thread has
 * been waited for.
 */
#include "media/archive/ArchiveThreads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/VariableStore.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "media/archive/ArchiveAccess.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/TempFolderFixture.h"

namespace zov {
namespace {

// ---- Percentages and lists ------------------------------------------------------------------

struct TPercentCase {
  uint64_t Done, Total;
  int32_t Percent;
};

class ArchivePercentTest : public ::testing::TestWithParam<TPercentCase> {};

TEST_P(ArchivePercentTest, Percent) {
  const TPercentCase& c = GetParam();
  EXPECT_EQ(ArchiveProgressPercent(c.Done, c.Total), c.Percent) << c.Done << " of " << c.Total;
}

// The expected values are the whole percentage plus one, capped at 100: 1 of 200 is 0 + 1, 50 of
// 100 is 50 + 1, and 200 of 200 would be 101 and is cut to 100. A total of 0 counts as complete
// instead of dividing by it. In the last case just under half gives 49 + 1.
INSTANTIATE_TEST_SUITE_P(Reports, ArchivePercentTest,
                         ::testing::Values(TPercentCase{1, 200, 1}, TPercentCase{0, 200, 1}, TPercentCase{2, 200, 2},
                                           TPercentCase{50, 100, 51}, TPercentCase{199, 200, 100},
                                           TPercentCase{200, 200, 100}, TPercentCase{0, 0, 100},
                                           TPercentCase{300, 200, 100},
                                           // No overflow of done x 100 near the end of the range.
                                           TPercentCase{UINT64_MAX / 2, UINT64_MAX, 50}));

struct TListCase {
  const wchar_t* Text;
  std::vector<std::wstring> Items;
};

class ArchiveListSplitTest : public ::testing::TestWithParam<TListCase> {};

TEST_P(ArchiveListSplitTest, Splits) {
  const TListCase& c = GetParam();
  EXPECT_EQ(SplitArchiveList(c.Text).Items(), c.Items) << WideToUtf8(c.Text);
}

// Quotes also protect the separator, and a doubled quote inside them stands for one quote. A
// separator at the end opens one more, empty item, while an empty text has no items at all.
INSTANTIATE_TEST_SUITE_P(
    Lists, ArchiveListSplitTest,
    ::testing::Values(TListCase{L"C:\\a.txt|C:\\b.txt", {L"C:\\a.txt", L"C:\\b.txt"}},
                      // A blank ends an item unless the item is quoted.
                      TListCase{L"C:\\x y\\f.txt", {L"C:\\x", L"y\\f.txt"}},
                      TListCase{L"\"C:\\x y\\f.txt\"|b", {L"C:\\x y\\f.txt", L"b"}},
                      TListCase{L"\"a|b\"", {L"a|b"}}, TListCase{L"\"say \"\"hi\"\"\"", {L"say \"hi\""}},
                      TListCase{L"a|", {L"a", L""}}, TListCase{L"", {}}));

// ---- The threads over a library that reports progress ---------------------------------------

struct TThreadFake {
  // An answer of 0 asks the library to stop and 1 lets it go on.
  std::vector<int32_t> answers;  // what the progress callback answered
  std::wstring destination, password, function;
  std::vector<std::wstring> items;
} threadFake;

// All three reports are made whatever the callback answers, so a stopped run shows three zeros.
// The last report is 200 of 200 with a name of its own, which fixes the progress text the tests
// expect at the end.
void ReportThree(ZovProgressCallback progress) {
  threadFake.answers.push_back(progress(L"C:\\src\\sub\\first.txt", 1, 200));
  threadFake.answers.push_back(progress(L"C:\\src\\second.txt", 100, 200));
  threadFake.answers.push_back(progress(L"C:\\src\\last.txt", 200, 200));
}

BOOL WINAPI ThreadFakeCreate(const wchar_t*, int32_t, const TSZW_TARGETFILES* files, const TSZW_TARGETFILES*, int32_t,
                             const wchar_t*, const wchar_t* password, ZovProgressCallback progress, ZovItemCallback,
                             void*) {
  threadFake.function = L"create";
  threadFake.password = password;
  // Entries are appended, so the record has to be reset between tests; SetUp does that.
  for (int32_t i = 0; i < files->Count; ++i) threadFake.items.emplace_back(files->Items[i]);
  ReportThree(progress);
  return TRUE;
}
BOOL WINAPI ThreadFakeDelete(const wchar_t*, int32_t, const TSZW_TARGETFILES* items, const TSZW_TARGETFILES*, int32_t,
                             const wchar_t*, const wchar_t* password, ZovPasswordCallback, ZovProgressCallback progress,
                             ZovItemCallback) {
  threadFake.function = L"delete";
  threadFake.password = password;
  for (int32_t i = 0; i < items->Count; ++i) threadFake.items.emplace_back(items->Items[i]);
  ReportThree(progress);
  return TRUE;
}
BOOL WINAPI ThreadFakeExtract(const wchar_t*, int32_t, const wchar_t* destination, const TSZW_TARGETFILES*, int32_t,
                              const wchar_t* password, ZovPasswordCallback, ZovProgressCallback progress,
                              ZovItemCallback, ZovOverwriteCallback) {
  threadFake.function = L"extract";
  threadFake.destination = destination;
  threadFake.password = password;
  ReportThree(progress);
  // A stopped operation fails, as the library's does.
  return threadFake.answers.back() != 0;
}
BOOL WINAPI ThreadFakeTest(const wchar_t*, int32_t, const wchar_t*, const TSZW_TARGETFILES*, int32_t,
                           const wchar_t* password, ZovPasswordCallback, ZovProgressCallback progress) {
  threadFake.function = L"test";
  threadFake.password = password;
  ReportThree(progress);
  return TRUE;
}
ZovListHandle WINAPI ThreadFakeOpenList(const wchar_t*, int32_t, ZovPasswordCallback, void*, int32_t, int32_t,
                                        const wchar_t*, ArchiveItemInfo** items, int32_t* count) {
  // The caller reads the record after this function has returned, so it has to be static.
  static ArchiveItemInfo record{};
  record.Name = L"only.txt";
  *items = &record;
  *count = 1;
  return &threadFake;
}
BOOL WINAPI ThreadFakeCloseList(ZovListHandle) { return TRUE; }
// The one error code of this fake, which reaches the tests as the text #1.
int32_t WINAPI ThreadFakeLastError() { return 1; }
int ThreadFakeChild(const TExtractionJob&, std::wstring&) { return 1; }

// The member for extracting from an open file is not listed and stays at its default, so code run
// over this library has to work by the archive's path.
const ArchiveLibrary kThreadFake = {ThreadFakeCreate,   ThreadFakeDelete,    ThreadFakeExtract,   ThreadFakeTest,
                                    ThreadFakeOpenList, ThreadFakeCloseList, ThreadFakeLastError, ThreadFakeChild};

// The engine's state is set up before the fake goes in and torn down after it has come out, so the
// base class runs first in SetUp and last in TearDown.
class ArchiveThreadTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    threadFake = TThreadFake{};
    SetArchiveLibrary(&kThreadFake);
  }
  void TearDown() override {
    SetArchiveLibrary(nullptr);
    EngineStateFixture::TearDown();
  }
  // Asking for the stop before Start makes the outcome certain: the request is there at the first
  // progress report, with no race against the worker. WaitFor has to come before anything the
  // thread wrote is read.
  template <class Thread>
  void RunToEnd(bool terminateFirst) {
    Thread thread;
    if (terminateFirst) thread.Terminate();
    thread.Start();
    thread.WaitFor();
  }
  testfixtures::TTempFolder temp_{L"archive_threads"};
};

TEST_F(ArchiveThreadTest, ExtractCreatesTheDestinationReportsAndPublishes) {
  DirectExtractArchive = L"C:\\a.7z";
  // Neither of the two folder levels exists yet, so the thread has to create the whole path before
  // it extracts.
  DirectExtractDestination = temp_.Path() + L"new\\deeper";
  DirectExtractPassword = L"pw";
  DirectExtractTestOnly = false;
  // Set to false first, so that true afterwards can only come from this run.
  DirectExtractDone = false;
  RunToEnd<TDirectExtractMedia>(false);
  EXPECT_TRUE(DirectExtractDone);
  EXPECT_TRUE(DirectExtractSucceeded);
  EXPECT_EQ(DirectExtractErrorText, L"");
  EXPECT_TRUE(DirectoryExistsAttr(temp_.Path() + L"new\\deeper"));
  EXPECT_EQ(threadFake.destination, temp_.Path() + L"new\\deeper\\");
  EXPECT_EQ(threadFake.password, L"pw");
  EXPECT_EQ(DirectExtractPassword, L"") << "the thread took and wiped the statement's copy";
  EXPECT_EQ(threadFake.answers, (std::vector<int32_t>{1, 1, 1}));
  // Only the file name of the reported path appears, without its folder.
  EXPECT_EQ(GetVariable(L"ZOVA_thProgressText"), L"last.txt, 100% complete");
  EXPECT_EQ(GetVariable(L"ZOVA_thProgress"), L"100");
  EXPECT_EQ(GetVariable(L"ZOVA_thMin"), L"0");
}

TEST_F(ArchiveThreadTest, AskedToStopTheOperationIsToldToStop) {
  DirectExtractArchive = L"C:\\a.7z";
  DirectExtractDestination = temp_.Path() + L"stopped";
  DirectExtractTestOnly = false;
  RunToEnd<TDirectExtractMedia>(true);
  // Each report is answered with 0, and the fake then fails as the stopped library would. The
  // thread still marks itself done, so whoever waits for that is released, but not as succeeded.
  EXPECT_EQ(threadFake.answers, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_TRUE(DirectExtractDone);
  EXPECT_FALSE(DirectExtractSucceeded);
  EXPECT_EQ(DirectExtractErrorText, L"#1");
}

TEST_F(ArchiveThreadTest, TestOnlyTestsAndCreatesNothing) {
  DirectExtractArchive = L"C:\\a.7z";
  DirectExtractDestination = temp_.Path() + L"never";
  DirectExtractTestOnly = true;
  RunToEnd<TDirectExtractMedia>(false);
  EXPECT_EQ(threadFake.function, L"test");
  EXPECT_FALSE(DirectoryExistsAttr(temp_.Path() + L"never"));
  EXPECT_TRUE(DirectExtractSucceeded);
  // These parameters are globals, so the flag is put back for tests that do not set it themselves.
  DirectExtractTestOnly = false;
}

TEST_F(ArchiveThreadTest, CompressSplitsItsListsAndNamesTheItem) {
  DirectCompressArchive = L"C:\\new.7z";
  DirectCompressPassword = L"";
  // The quotes keep the blank inside the first path; without them it would split there. The second
  // entry also shows that *.* is turned into * on this way in.
  DirectCompressFilesText = L"\"C:\\a b\\x.txt\"|C:\\c\\*.*";
  DirectCompressSecondListText = L"";
  RunToEnd<TDirectCompressMedia>(false);
  EXPECT_EQ(threadFake.items, (std::vector<std::wstring>{L"C:\\a b\\x.txt", L"C:\\c\\*"}));
  EXPECT_TRUE(DirectCompressSucceeded);
  EXPECT_EQ(GetVariable(L"ZOVA_thProgressText"), L"last.txt, 100% complete");
}

TEST_F(ArchiveThreadTest, DeleteReportsThePercentageOnly) {
  DirectDeleteArchive = L"C:\\a.7z";
  DirectDeleteItemsText = L"x.txt|sub\\y.txt";
  RunToEnd<TDirectDeleteMedia>(false);
  EXPECT_EQ(threadFake.items, (std::vector<std::wstring>{L"x.txt", L"sub\\y.txt"}));
  EXPECT_TRUE(DirectDeleteSucceeded);
  // The fake reports the same file names as for the other operations, but the text for a deletion
  // leaves them out.
  EXPECT_EQ(GetVariable(L"ZOVA_thProgressText"), L"100% complete");
}

}  // namespace
}  // namespace zov
