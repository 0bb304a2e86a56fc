#include "engine/core/SetupLog.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/system/SystemInfo.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/WinHandles.h"
#include "platform/threads/tests/ConditionWaitFixture.h"

using namespace zov;

namespace {

class SetupLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = GetTempFolder() + L"setuplog_test_" + UIntToStr(GetCurrentProcessId()) + L"\\";
    ASSERT_TRUE(ForceDirectoriesEx(folder_));
    path_ = folder_ + L"setup.log";
    // Wine's token is always elevated; the tests put in the fact they are about.
    SetProcessElevationFact(false);
  }
  void TearDown() override {
    SetProcessElevationFact(std::nullopt);
    SetSetupLogPath(L"");
    SetupLogPending = true;
    EmptyFolder(folder_, true);
    RemoveDirectoryW(folder_.c_str());
  }
  std::string Bytes() const {
    std::string bytes;
    ReadFileBytes(path_, bytes);
    return bytes;
  }
  std::wstring folder_;
  std::wstring path_;
};

std::string Utf16(const char* ascii) {
  std::string out;
  for (const char* p = ascii; *p; ++p) {
    out += *p;
    out += '\0';
  }
  return out;
}

}  // namespace

TEST_F(SetupLogTest, LineIsUtf16LittleEndianWithCrLfAndNoBom) {
  ASSERT_TRUE(WriteFileBytes(path_, "old"));
  SetSetupLogPath(path_);
  SetupLogPending = false;
  WriteSetupLogLine(L"abc");
  EXPECT_EQ(Bytes(), std::string("old") + std::string("\x61\0\x62\0\x63\0\x0D\0\x0A\0", 10));
}

TEST_F(SetupLogTest, FirstWriteTruncatesThenLaterWritesAppend) {
  ASSERT_TRUE(WriteFileBytes(path_, std::string(1024 * 1024, 'x')));
  SetSetupLogPath(path_);
  SetupLogPending = true;
  WriteSetupLogLine(L"<Quillmont>");
  EXPECT_FALSE(SetupLogPending);
  EXPECT_EQ(Bytes(), Utf16("<Quillmont>\r\n"));
  WriteSetupLogLine(L"    <SupportDir>");
  EXPECT_EQ(Bytes(), Utf16("<Quillmont>\r\n    <SupportDir>\r\n"));
}

TEST_F(SetupLogTest, FirstWriteCreatesTheFile) {
  SetSetupLogPath(path_);
  SetupLogPending = true;
  WriteSetupLogLine(L"a");
  EXPECT_EQ(Bytes(), Utf16("a\r\n"));
}

TEST_F(SetupLogTest, MissingFolderCreatesNothingAndStillClearsTheFlag) {
  const std::wstring missing = folder_ + L"missing\\setup.log";
  SetSetupLogPath(missing);
  SetupLogPending = true;
  WriteSetupLogLine(L"lost");
  EXPECT_FALSE(SetupLogPending);
  EXPECT_FALSE(DirectoryExistsAttr(folder_ + L"missing"));
  WriteSetupLogLine(L"lost too");
  EXPECT_FALSE(FileExistsByAge(missing));
}

TEST_F(SetupLogTest, AfterTheFirstWriteAMissingFileIsNotCreated) {
  SetSetupLogPath(path_);
  SetupLogPending = false;
  WriteSetupLogLine(L"lost");
  EXPECT_FALSE(FileExistsByAge(path_));
}

TEST_F(SetupLogTest, EmptyPathLogsNothingAndKeepsTheFlag) {
  SetSetupLogPath(L"");
  SetupLogPending = true;
  WriteSetupLogLine(L"nothing");
  EXPECT_TRUE(SetupLogPending);
}

TEST_F(SetupLogTest, KeepsTheCallersLastError) {
  SetSetupLogPath(folder_ + L"missing\\setup.log");
  SetLastError(ERROR_INVALID_DATA);
  WriteSetupLogLine(L"x");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

TEST_F(SetupLogTest, LinesFromSeveralThreadsStayWhole) {
  SetSetupLogPath(path_);
  SetupLogPending = true;
  constexpr int kThreads = 6;
  constexpr int kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) WriteSetupLogLine(L"thread " + IntToStr(t) + L" line " + IntToStr(i));
    });
  }
  for (auto& th : threads) th.join();
  TStringList lines;
  ASSERT_TRUE(lines.LoadFromFile(path_, TextEncoding::Utf16LE));
  ASSERT_EQ(lines.Count(), kThreads * kLines);
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(swscanf(line.c_str(), L"thread %d line %d", &t, &i), 2) << WideToUtf8(line);
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(i, next[t]++);
  }
}

namespace {

std::vector<std::wstring> LogLines(const std::wstring& path) {
  TStringList lines;
  lines.LoadFromFile(path, TextEncoding::Utf16LE);
  return std::vector<std::wstring>(lines.begin(), lines.end());
}

// Gives up inside two steps by a return, before a third one.
int GiveUpInsideTwoSteps(bool giveUp) {
  const TTraceScope outer(L"Outer", 0);
  {
    const TTraceScope inner(L"Inner", 1);
    if (giveUp) return 1;
  }
  const TTraceScope after(L"After", 1);
  return 0;
}

// Makes and leaves a step of its own while an exception unwinds past it.
struct TTracedWhileUnwinding {
  ~TTracedWhileUnwinding() { const TTraceScope step(L"Unwinding", 1); }
};

}  // namespace

TEST_F(SetupLogTest, TraceStepsIndentTwoBlanksPerLevelAndCloseInnermostFirst) {
  SetSetupLogPath(path_);
  const TTraceTag across{L"Across", 1};
  {
    const TTraceScope setup(L"Setup", 0);
    { const TTraceScope deep(L"Deep", 2); }
    across.Open();
    { const TTraceScope empty(L"Empty", 2); }
    across.Close();
  }
  EXPECT_EQ(LogLines(path_), (std::vector<std::wstring>{L"<Setup>", L"    <Deep>", L"    </Deep>", L"  <Across>",
                                                        L"    <Empty>", L"    </Empty>", L"  </Across>", L"</Setup>"}));
}

TEST_F(SetupLogTest, AStepLeftByAReturnIsClosed) {
  SetSetupLogPath(path_);
  EXPECT_EQ(GiveUpInsideTwoSteps(true), 1);
  EXPECT_EQ(LogLines(path_), (std::vector<std::wstring>{L"<Outer>", L"  <Inner>", L"  </Inner>", L"</Outer>"}));
}

TEST_F(SetupLogTest, AStepLeftByAnExceptionStaysOpenAndStepsMadeMeanwhileClose) {
  SetSetupLogPath(path_);
  try {
    const TTraceScope failing(L"Failing", 0);
    const TTracedWhileUnwinding unwinding;
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error&) {
    const TTraceScope handling(L"Handling", 0);
  }
  EXPECT_EQ(LogLines(path_), (std::vector<std::wstring>{L"<Failing>", L"  <Unwinding>", L"  </Unwinding>",
                                                        L"<Handling>", L"</Handling>"}));
}

// Links cannot be planted as such under Wine (it shows a host link to a file as the file
// itself), so the decision on what the handle shows is tested on its own.
TEST(SetupLogFileTest, OnlyAPlainFileWithOneNameIsWritten) {
  struct Case {
    DWORD attributes;
    DWORD links;
    bool plain;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, 1, true},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 1, true},
      {FILE_ATTRIBUTE_REPARSE_POINT, 1, false},                            // a symbolic link
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 1, false},  // a junction
      {FILE_ATTRIBUTE_DIRECTORY, 1, false},
      {FILE_ATTRIBUTE_NORMAL, 2, false},  // a hard link to a file elsewhere
      {FILE_ATTRIBUTE_ARCHIVE, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPlainLogFile(c.attributes, c.links), c.plain) << c.attributes << "/" << c.links;
}

// A hard link planted at the log path to a file elsewhere: a run that is not elevated leaves
// it alone (nothing truncated, nothing written), an elevated one replaces the name with a new
// file of its own. The other file keeps its bytes either way.
TEST_F(SetupLogTest, AFileWithAnotherNameIsReplacedWhenElevatedAndNeverWritten) {
  const std::wstring other = folder_ + L"protected.txt";
  for (bool elevated : {false, true}) {
    SetProcessElevationFact(elevated);
    DeleteFileW(path_.c_str());
    ASSERT_TRUE(WriteFileBytes(other, "keep"));
    ASSERT_TRUE(CreateHardLinkW(path_.c_str(), other.c_str(), nullptr));
    SetSetupLogPath(path_);
    SetupLogPending = true;
    WriteSetupLogLine(L"first");
    WriteSetupLogLine(L"second");
    EXPECT_EQ(Bytes(), elevated ? Utf16("first\r\nsecond\r\n") : std::string("keep")) << elevated;
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(other, bytes));
    EXPECT_EQ(bytes, "keep") << elevated;
  }
  // A read-only log left by someone else goes the same way.
  ASSERT_TRUE(SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  SetupLogPending = true;
  WriteSetupLogLine(L"again");
  EXPECT_EQ(Bytes(), Utf16("again\r\n"));
}

TEST_F(SetupLogTest, AFolderAtThePathIsLeftAlone) {
  SetProcessElevationFact(true);
  ASSERT_TRUE(CreateDirectoryW(path_.c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(path_ + L"\\inside.txt", "x"));
  SetSetupLogPath(path_);
  SetupLogPending = true;
  WriteSetupLogLine(L"lost");
  EXPECT_TRUE(FileExistsByAge(path_ + L"\\inside.txt"));
}

static DWORD WINAPI HoldTheLogLockForEver(void* held) {
  const TSetupLogLock lock;
  SetEvent(static_cast<HANDLE>(held));
  for (;;) Sleep(1000);
}

// A thread ended while it holds the log's lock (as the watchdog ends a worker) leaves it
// behind, and the next writer takes it over.
TEST_F(SetupLogTest, AThreadEndedInsideTheLogDoesNotBlockTheNextLine) {
  SetSetupLogPath(path_);
  SetupLogPending = true;
  UniqueHandle held(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle thread(CreateThread(nullptr, 0, &HoldTheLogLockForEver, held.get(), 0, nullptr));
  ASSERT_TRUE(thread);
  ASSERT_EQ(WaitForSingleObject(held.get(), testfixtures::kPatienceMs), WAIT_OBJECT_0);
  ASSERT_TRUE(TerminateThread(thread.get(), 0));
  ASSERT_EQ(WaitForSingleObject(thread.get(), testfixtures::kPatienceMs), WAIT_OBJECT_0);
  UniqueHandle written(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread writer([event = written.get()] {
    WriteSetupLogLine(L"after");
    SetEvent(event);
  });
  if (WaitForSingleObject(written.get(), testfixtures::kPatienceMs) != WAIT_OBJECT_0) {
    // Left to the writer, should it ever get through.
    written.release();
    writer.detach();
    FAIL() << "the next line waits for the dead thread";
  }
  writer.join();
  EXPECT_EQ(LogLines(path_), std::vector<std::wstring>{L"after"});
}

// The log checked at its first line is held: it can be neither renamed nor deleted while the
// path stays, so no other file can take its place, and every later line lands in it.
TEST_F(SetupLogTest, TheCheckedLogIsHeldUntilThePathChanges) {
  SetSetupLogPath(path_);
  SetupLogPending = true;
  WriteSetupLogLine(L"first");
  EXPECT_FALSE(MoveFileW(path_.c_str(), (folder_ + L"moved.log").c_str()));
  EXPECT_FALSE(DeleteFileW(path_.c_str()));
  WriteSetupLogLine(L"second");
  EXPECT_EQ(LogLines(path_), (std::vector<std::wstring>{L"first", L"second"}));
  SetSetupLogPath(folder_ + L"other.log");
  EXPECT_TRUE(DeleteFileW(path_.c_str())) << "let go with its path";
}

TEST_F(SetupLogTest, LinesWrittenTogetherStayTogether) {
  SetSetupLogPath(path_);
  SetupLogPending = true;
  constexpr int kThreads = 4;
  constexpr int kBlocks = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kBlocks; ++i) {
        const std::wstring open = L"<" + IntToStr(t) + L" " + IntToStr(i) + L">";
        const std::wstring close = L"</" + IntToStr(t) + L" " + IntToStr(i) + L">";
        const std::wstring_view block[] = {open, L"inside", close};
        WriteSetupLogLines(block);
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::vector<std::wstring> lines = LogLines(path_);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kBlocks * 3));
  for (size_t at = 0; at < lines.size(); at += 3) {
    ASSERT_EQ(lines[at].rfind(L"<", 0), 0u) << WideToUtf8(lines[at]);
    EXPECT_EQ(lines[at + 1], L"inside");
    EXPECT_EQ(lines[at + 2], L"</" + lines[at].substr(1));
  }
}
