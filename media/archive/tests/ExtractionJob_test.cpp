// The extraction child run in-process: its exit codes and the reply it leaves in the job file.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "media/archive/ArchiveAccess.h"
#include "media/archive/ExtractionJob.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"

namespace fs = std::filesystem;

namespace zov {
namespace {

using testfixtures::FileBytes;
using testfixtures::MakeFile;

class ExtractionChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeFile(root_ / L"src" / L"a.txt", "alpha");
    MakeFile(root_ / L"src" / L"sub" / L"b.txt", "beta");
    archive_ = (root_ / L"m.7z").wstring();
    std::wstring error;
    ASSERT_TRUE(CreateArchiveFiles(archive_, L"pw", L"", 5, 0, error, TStringList(),
                                   TStringList{(root_ / L"src" / L"*").wstring()}))
        << error;
    job_ = (root_ / L"job").wstring();
  }
  int Run() { return RunExtractionChild({L"OutOfProcessExtract", job_}); }
  testfixtures::TTempFolder temp_{L"xjob"};
  const fs::path root_ = temp_.Path();
  std::wstring archive_, job_;
};

TEST_F(ExtractionChildTest, MissingJobFileOrArchive) {
  EXPECT_EQ(RunExtractionChild({L"OutOfProcessExtract"}), 1);
  EXPECT_EQ(Run(), 1);
  MakeFile(job_, WideToUtf8((root_ / L"none.7z").wstring()) + "\r\n\r\nC:\\x\\\r\nTRUE\r\nTRUE\r\n");
  EXPECT_EQ(Run(), 2);
}

TEST_F(ExtractionChildTest, ExtractsAndRepliesInTheJobFile) {
  std::string dest = WideToUtf8((root_ / L"out").wstring());
  MakeFile(job_, "\xEF\xBB\xBF" + WideToUtf8(archive_) + "\r\npw\r\n" + dest + "\\\r\ntrue\r\n1\r\n");
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(FileBytes(job_), "\r\n");
  EXPECT_EQ(FileBytes(root_ / L"out" / L"sub" / L"b.txt"), "beta");

  // A BOM-marked item list selects a subset; flags off flatten the paths.
  MakeFile(job_, WideToUtf8(archive_) + "\r\npw\r\n" + dest + "2\\\r\nFALSE\r\n0\r\n");
  MakeFile(job_ + L"items", std::string("\xFF\xFE", 2) + std::string("s\0u\0b\0\\\0b\0.\0t\0x\0t\0\r\0\n\0", 22));
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(FileBytes(job_), "\r\n");
  EXPECT_TRUE(fs::exists(root_ / L"out2" / L"b.txt"));
  EXPECT_FALSE(fs::exists(root_ / L"out2" / L"a.txt"));
  fs::remove(job_ + L"items");

  MakeFile(job_, WideToUtf8(archive_) + "\r\nwrong\r\n" + dest + "3\\\r\nTRUE\r\nTRUE\r\n");
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(FileBytes(job_), "#1004\r\n");
}

}  // namespace
}  // namespace zov
