// The extraction job: its bytes, the child run in this process over two pipes (its exit codes
// and its reply), and a round trip through the engine itself started as the child.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "media/archive/ArchiveAccess.h"
#include "media/archive/ExtractionJob.h"
#include "engine/core/EngineValues.h"
#include "engine/system/ComRegistration.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/win/WinHandles.h"

namespace fs = std::filesystem;

namespace zov {
namespace {

using testfixtures::FileBytes;
using testfixtures::MakeFile;
using ::testing::ElementsAre;

// Decimal, as the child expects its handles on the command line. The value goes through uintptr_t
// so that a handle of any pointer size is written without a sign.
std::wstring HandleText(HANDLE h) {
  return std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
}

// Fills a job in place because a job cannot be copied. Items is left alone, so a new job stays
// with the empty list that selects every item.
void Fill(TExtractionJob& job, const std::wstring& archive, const std::wstring& password,
          const std::wstring& destination, bool keepPaths = true, bool overwriteAll = true) {
  job.Archive = archive;
  job.Password = password;
  job.Destination = destination;
  job.KeepPaths = keepPaths;
  job.OverwriteAll = overwriteAll;
}

// The child run here, fed through real pipes as the parent feeds it. Reply gets what came
// back through the answer pipe.
int RunChildOver(const std::string& jobBytes, std::string& reply) {
  HANDLE jobRead = nullptr, jobWrite = nullptr, replyRead = nullptr, replyWrite = nullptr;
  // The job is written in full before the child runs on this same thread, so it has to fit the
  // pipe's buffer; a larger one would block the write for good. The reply has the same limit, as
  // it is read only after the child has returned.
  EXPECT_TRUE(CreatePipe(&jobRead, &jobWrite, nullptr, 1 << 16));
  EXPECT_TRUE(CreatePipe(&replyRead, &replyWrite, nullptr, 1 << 16));
  DWORD written = 0;
  // An empty job writes nothing at all, and the child then meets the end of the pipe at once.
  EXPECT_TRUE(jobBytes.empty() ||
              WriteFile(jobWrite, jobBytes.data(), static_cast<DWORD>(jobBytes.size()), &written, nullptr));
  // Closing the writing end is what marks the end of the job. With it open, a child reading to the
  // end would wait forever.
  CloseHandle(jobWrite);
  // The child owns both of its ends and closes them.
  int code = RunExtractionChild({L"OutOfProcessExtract", HandleText(jobRead), HandleText(replyWrite)});
  reply.clear();
  char buffer[4096];
  // The loop ends when the pipe is empty and has no writer left. It therefore relies on the child
  // closing its answer end on every path, a refused job included.
  DWORD got = 0;
  while (ReadFile(replyRead, buffer, sizeof(buffer), &got, nullptr) && got > 0) reply.append(buffer, got);
  CloseHandle(replyRead);
  return code;
}

// Builds a real archive with the password pw, holding a.txt and sub\b.txt, for the child to
// extract. The temporary folder is declared first because root_ is initialised from it.
class ExtractionJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeFile(root_ + L"src\\a.txt", "alpha");
    MakeFile(root_ + L"src\\sub\\b.txt", "beta");
    archive_ = root_ + L"m.7z";
    std::wstring error;
    ASSERT_TRUE(CreateArchiveFiles(archive_, L"pw", L"", 5, 0, error, TStringList(), TStringList{root_ + L"src\\*"}))
        << error;
  }
  testfixtures::TTempFolder temp_{L"xjob"};
  const std::wstring root_ = temp_.Path();
  std::wstring archive_;
};

TEST_F(ExtractionJobTest, JobBytesRoundTrip) {
  TExtractionJob job;
  Fill(job, L"C:\\m\\a.7z", L"p\xE4ss\r\nword", L"C:\\d\\", false, true);
  // An empty item has to survive as an item of its own. The Cyrillic letter takes two bytes in
  // UTF-8, so a length that counted characters instead of bytes would fail here.
  job.Items = TStringList{L"\x0436.txt", L"dir\\b.txt", L""};
  std::string bytes = EncodeExtractionJob(job);
  // Paths not kept and everything overwritten gives flags 0 + 2, so the first byte after the mark
  // is 2. The explicit length of 8 keeps the zero bytes that would otherwise end the literal.
  ASSERT_EQ(bytes.compare(0, 8, std::string("ZXJ1\x02\0\0\0", 8)), 0);
  TExtractionJob back;
  ASSERT_TRUE(DecodeExtractionJob(bytes, back));
  EXPECT_EQ(back.Archive, job.Archive);
  EXPECT_EQ(back.Password, job.Password);
  EXPECT_EQ(back.Destination, job.Destination);
  EXPECT_FALSE(back.KeepPaths);
  EXPECT_TRUE(back.OverwriteAll);
  EXPECT_THAT(back.Items.Items(), ElementsAre(L"\x0436.txt", L"dir\\b.txt", L""));
}

// Lowest byte first: 1000 is 0x3E8 and becomes E8 03 00 00. The jobs below are built with this and
// Txt rather than with the encoder, so the format is checked independently of it.
std::string Num(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string Txt(const std::string& t) { return Num(static_cast<uint32_t>(t.size())) + t; }

// Each malformed job is refused with exit code 1 before anything is extracted or answered.
TEST_F(ExtractionJobTest, MalformedJobBytesAreRefusedWithExitCode1) {
  const std::string archive = WideToUtf8(archive_);
  const std::string dest = WideToUtf8(root_ + L"out\\");
  const std::string fields = Txt(archive) + Txt("pw") + Txt(dest);
  // Flags 3 is both flags at once, 1 + 2. Most cases below change one thing in these bytes or
  // fields.
  const std::string good = "ZXJ1" + Num(3) + fields + Num(1) + Txt("a.txt");
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The two huge numbers are there for overflow: a position plus 0xFFFFFFFF, or 0x40000000 items
  // times the 4 bytes of a length, would wrap in 32 bits and seem to fit. In the UTF-8 case, C3
  // opens a two-byte character whose second byte is missing. The text with a zero needs its length
  // spelled out, or the literal would end at the zero.
  const Case cases[] = {
      {"empty", ""},
      {"other mark", "ZXJ2" + good.substr(4)},
      {"unknown flag", "ZXJ1" + Num(4) + fields + Num(0)},
      {"truncated", good.substr(0, good.size() - 1)},
      {"no item count", "ZXJ1" + Num(3) + fields},
      {"length past the end", "ZXJ1" + Num(3) + Num(1000) + archive},
      {"huge length", "ZXJ1" + Num(3) + Num(0xFFFFFFFFu) + archive},
      {"bytes left over", good + "x"},
      {"count past the items", "ZXJ1" + Num(3) + fields + Num(2) + Txt("a.txt")},
      {"huge count", "ZXJ1" + Num(3) + fields + Num(0x40000000u)},
      {"not UTF-8", "ZXJ1" + Num(3) + Txt(archive) + Txt("p\xC3") + Txt(dest) + Num(0)},
      {"zero in a text", "ZXJ1" + Num(3) + Txt(archive) + Txt(std::string("p\0w", 3)) + Txt(dest) + Num(0)},
  };
  TExtractionJob decoded;
  // The unchanged job must decode, otherwise the cases below could fail for a reason they share
  // and prove nothing.
  ASSERT_TRUE(DecodeExtractionJob(good, decoded));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TExtractionJob job;
    EXPECT_FALSE(DecodeExtractionJob(c.bytes, job));
    std::string reply = "untouched";
    EXPECT_EQ(RunChildOver(c.bytes, reply), 1);
    // RunChildOver empties the text before reading, so this shows that the child closed its pipe
    // without writing an answer.
    EXPECT_EQ(reply, "");
  }
  EXPECT_FALSE(fs::exists(root_ + L"out"));
}

TEST_F(ExtractionJobTest, HandlesThatAreNoPipesOfThisProcessGiveExitCode1) {
  EXPECT_EQ(RunExtractionChild({L"OutOfProcessExtract"}), 1);
  // The job as a file path, as an older engine passed it.
  EXPECT_EQ(RunExtractionChild({L"OutOfProcessExtract", root_ + L"job"}), 1);
  // A text with anything after the digits is no handle, so 12x must not be taken as 12.
  EXPECT_EQ(RunExtractionChild({L"OutOfProcessExtract", L"12x", L"x"}), 1);
  EXPECT_EQ(RunExtractionChild({L"OutOfProcessExtract", L"99999990", L"99999994"}), 1);
  UniqueHandle file(CreateFileW((root_ + L"plain").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                                nullptr));
  ASSERT_TRUE(file);
  // The handle is open and valid, but it belongs to a file. The child has to check the type before
  // it takes ownership, or it would close a handle that is not its own.
  EXPECT_EQ(RunExtractionChild({L"OutOfProcessExtract", HandleText(file.get()), HandleText(file.get())}), 1);
  EXPECT_NE(GetFileType(file.get()), FILE_TYPE_UNKNOWN);  // not taken: still ours
}

TEST_F(ExtractionJobTest, ChildExtractsAndAnswersThroughThePipe) {
  std::string reply;
  TExtractionJob missing;
  Fill(missing, root_ + L"none.7z", L"", root_ + L"out0\\");
  // A missing archive has an exit code of its own and no text, which sets it apart from an
  // extraction that was tried and failed.
  EXPECT_EQ(RunChildOver(EncodeExtractionJob(missing), reply), 2);
  EXPECT_EQ(reply, "");

  TExtractionJob job;
  Fill(job, archive_, L"pw", root_ + L"out\\");
  ASSERT_EQ(RunChildOver(EncodeExtractionJob(job), reply), 0);
  EXPECT_EQ(reply, "");
  EXPECT_EQ(FileBytes(root_ + L"out\\sub\\b.txt"), "beta");

  // An item list selects a subset; flags off flatten the paths.
  TExtractionJob subset;
  Fill(subset, archive_, L"pw", root_ + L"out2\\", false, false);
  subset.Items = TStringList{L"sub\\b.txt"};
  ASSERT_EQ(RunChildOver(EncodeExtractionJob(subset), reply), 0);
  EXPECT_EQ(reply, "");
  EXPECT_TRUE(fs::exists(root_ + L"out2\\b.txt"));
  EXPECT_FALSE(fs::exists(root_ + L"out2\\a.txt"));

  TExtractionJob wrong;
  Fill(wrong, archive_, L"wrong", root_ + L"out3\\");
  // A wrong password still gives 0, because the code only says that the extraction was attempted;
  // the failure itself is in the reply.
  ASSERT_EQ(RunChildOver(EncodeExtractionJob(wrong), reply), 0);
  EXPECT_EQ(reply, "#1004");
}

// Files below Folder written since Start that hold Needle in UTF-8 or UTF-16.
std::vector<std::wstring> FilesHolding(const fs::path& folder, fs::file_time_type start, const std::wstring& needle) {
  const std::string utf8 = WideToUtf8(needle);
  const std::string utf16(reinterpret_cast<const char*>(needle.data()), needle.size() * sizeof(wchar_t));
  std::vector<std::wstring> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // Links (the prefix links the user's folders to the host's home) lead elsewhere.
    DWORD attributes = GetFileAttributesW(it->path().c_str());
    // Turning off the recursion for this entry keeps the walk out of the link's target, which
    // could also lead back into a folder already visited.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code fileError;
    if (!it->is_regular_file(fileError) || it->last_write_time(fileError) < start || fileError) continue;
    // Files are read whole into memory, so those above 64 MiB (64 x 2^20 bytes) are left out.
    if (it->file_size(fileError) > (64u << 20) || fileError) continue;
    std::string bytes;
    if (!ReadFileBytes(it->path().wstring(), bytes)) continue;
    if (bytes.find(utf8) != std::string::npos || bytes.find(utf16) != std::string::npos)
      found.push_back(it->path().wstring());
  }
  return found;
}

// A run that took copies of its files at start-up starts the child from its copy of the engine,
// which loads the copy of zov.lib beside it; one that took none, from the engine itself.
TEST(ExtractionChildProgramTest, IsTheEngineFileAsTheRunTookIt) {
  // Both folders are globals of the engine, so they are saved here and put back at the end for the
  // tests that follow.
  const std::wstring savedProgram = ProgramFolder, savedTaken = SetupFilesFolder;
  const std::wstring engine = ModuleFilePath(nullptr);
  ProgramFolder = engine.substr(0, engine.find_last_of(L'\\') + 1);
  // Equal folders stand for a run that took no copies, so the program is the engine's own file.
  SetupFilesFolder = ProgramFolder;
  EXPECT_EQ(ExtractionChildProgram(), engine);
  // The folder does not have to exist, since only the path is put together: the folder of the
  // copies plus the engine's own file name.
  SetupFilesFolder = L"C:\\Windows\\Temp\\zov3\\setup\\";
  EXPECT_EQ(ExtractionChildProgram(), SetupFilesFolder + ExtractFileName(engine));
  ProgramFolder = savedProgram;
  SetupFilesFolder = savedTaken;
}

// The engine's own file, built beside this test program.
std::wstring EngineFile() {
  std::wstring self = ModuleFilePath(nullptr);
  return self.substr(0, self.find_last_of(L'\\') + 1) + L"zovstub.exe";
}

TEST_F(ExtractionJobTest, RoundTripThroughTheEngineAsChildLeavesThePasswordInNoFile) {
  const std::wstring engine = EngineFile();
  ASSERT_TRUE(fs::exists(engine)) << WideToUtf8(engine);
  // A new GUID makes the password unique to this run, so any file that holds it can only have got
  // it from here.
  const std::wstring password = L"zx-" + NewGuidText();
  std::wstring error;
  const std::wstring archive = root_ + L"secret.7z";
  ASSERT_TRUE(CreateArchiveFiles(archive, password, L"", 5 | ZOV_METHOD_ENCRYPT_HEADERS, 0, error, TStringList(),
                                 TStringList{root_ + L"src\\*"}))
      << error;
  // The two seconds of slack keep files in the search whose time stamp is rounded down to before
  // the moment of starting.
  const auto start = fs::file_time_type::clock::now() - std::chrono::seconds(2);

  // The child's temporary folder is one this test watches too.
  const std::wstring childTemp = root_ + L"childtemp";
  ASSERT_TRUE(ForceDirectoriesEx(childTemp));
  wchar_t savedTemp[MAX_PATH] = {}, savedTmp[MAX_PATH] = {};
  GetEnvironmentVariableW(L"TEMP", savedTemp, MAX_PATH);
  GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH);
  // Set before the children are started, since a process gets its environment at its start. The
  // old values return right after the last of these three runs.
  SetEnvironmentVariableW(L"TEMP", childTemp.c_str());
  SetEnvironmentVariableW(L"TMP", childTemp.c_str());

  TExtractionJob job;
  Fill(job, archive, password, root_ + L"out\\", true, true);
  // Selecting the folder brings what is below it, so sub\b.txt must appear and a.txt must not.
  job.Items = TStringList{L"sub"};
  std::wstring reply = L"untouched";
  int code = RunExtractionChildProcess(engine, job, reply);
  TExtractionJob wrong;
  Fill(wrong, archive, L"wrong", root_ + L"out2\\");
  std::wstring wrongReply;
  int wrongCode = RunExtractionChildProcess(engine, wrong, wrongReply);
  TExtractionJob missing;
  Fill(missing, root_ + L"none.7z", password, root_ + L"out3\\");
  std::wstring missingReply;
  int missingCode = RunExtractionChildProcess(engine, missing, missingReply);

  SetEnvironmentVariableW(L"TEMP", savedTemp);
  SetEnvironmentVariableW(L"TMP", savedTmp);

  EXPECT_EQ(code, 0);
  EXPECT_EQ(reply, L"");
  EXPECT_EQ(FileBytes(root_ + L"out\\sub\\b.txt"), "beta");
  EXPECT_FALSE(fs::exists(root_ + L"out\\a.txt"));
  EXPECT_EQ(wrongCode, 0);
  EXPECT_EQ(wrongReply, L"#1004");
  EXPECT_EQ(missingCode, 2);
  // A program that does not exist gives -1, which cannot be mistaken for the child's own codes 0,
  // 1 and 2.
  EXPECT_EQ(RunExtractionChildProcess(root_ + L"no-such-engine.exe", job, reply), -1);

  // The whole drive the runs wrote to: the temporary folders, the output, the prefix's own.
  EXPECT_THAT(FilesHolding(L"C:\\", start, password), ::testing::IsEmpty());
}

}  // namespace
}  // namespace zov
