#include "engine/core/SetupLog.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

using namespace zov;

namespace {

class SetupLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = GetTempFolder() + L"setuplog_test_" + UIntToStr(GetCurrentProcessId()) + L"\\";
    ASSERT_TRUE(ForceDirectoriesEx(folder_));
    path_ = folder_ + L"setup.log";
  }
  void TearDown() override {
    SetupLogPath.clear();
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
  SetupLogPath = path_;
  SetupLogPending = false;
  WriteSetupLogLine(L"abc");
  EXPECT_EQ(Bytes(), std::string("old") + std::string("\x61\0\x62\0\x63\0\x0D\0\x0A\0", 10));
}

TEST_F(SetupLogTest, FirstWriteTruncatesThenLaterWritesAppend) {
  ASSERT_TRUE(WriteFileBytes(path_, std::string(1024 * 1024, 'x')));
  SetupLogPath = path_;
  SetupLogPending = true;
  WriteSetupLogLine(L"<Quillmont>");
  EXPECT_FALSE(SetupLogPending);
  EXPECT_EQ(Bytes(), Utf16("<Quillmont>\r\n"));
  WriteSetupLogLine(L"    <SupportDir>");
  EXPECT_EQ(Bytes(), Utf16("<Quillmont>\r\n    <SupportDir>\r\n"));
}

TEST_F(SetupLogTest, FirstWriteCreatesTheFile) {
  SetupLogPath = path_;
  SetupLogPending = true;
  WriteSetupLogLine(L"a");
  EXPECT_EQ(Bytes(), Utf16("a\r\n"));
}

TEST_F(SetupLogTest, MissingFolderCreatesNothingAndStillClearsTheFlag) {
  const std::wstring missing = folder_ + L"missing\\setup.log";
  SetupLogPath = missing;
  SetupLogPending = true;
  WriteSetupLogLine(L"lost");
  EXPECT_FALSE(SetupLogPending);
  EXPECT_FALSE(DirectoryExistsAttr(folder_ + L"missing"));
  WriteSetupLogLine(L"lost too");
  EXPECT_FALSE(FileExistsByAge(missing));
}

TEST_F(SetupLogTest, AfterTheFirstWriteAMissingFileIsNotCreated) {
  SetupLogPath = path_;
  SetupLogPending = false;
  WriteSetupLogLine(L"lost");
  EXPECT_FALSE(FileExistsByAge(path_));
}

TEST_F(SetupLogTest, EmptyPathLogsNothingAndKeepsTheFlag) {
  SetupLogPath.clear();
  SetupLogPending = true;
  WriteSetupLogLine(L"nothing");
  EXPECT_TRUE(SetupLogPending);
}

TEST_F(SetupLogTest, KeepsTheCallersLastError) {
  SetupLogPath = folder_ + L"missing\\setup.log";
  SetLastError(ERROR_INVALID_DATA);
  WriteSetupLogLine(L"x");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

TEST_F(SetupLogTest, LinesFromSeveralThreadsStayWhole) {
  SetupLogPath = path_;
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
  SetupLogPath = path_;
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
  SetupLogPath = path_;
  EXPECT_EQ(GiveUpInsideTwoSteps(true), 1);
  EXPECT_EQ(LogLines(path_), (std::vector<std::wstring>{L"<Outer>", L"  <Inner>", L"  </Inner>", L"</Outer>"}));
}

TEST_F(SetupLogTest, AStepLeftByAnExceptionStaysOpenAndStepsMadeMeanwhileClose) {
  SetupLogPath = path_;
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
