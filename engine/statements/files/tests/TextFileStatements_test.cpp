/*
 * Drives the statements that read a text file one line per run and write a line into one, against
 * real files in a temporary folder. Reading keeps its place between runs in TextReaderFile and
 * TextReaderPath, so a repeated path yields the next line. Reaching the end, writing to the same
 * file or closing the script's text file drops that place, and the next read starts at the top.
 * Writing is compared byte by byte: what was there must survive, and a file that cannot be handled
 * must stay untouched while the statement throws.
 */
#include "engine/statements/files/TextFileStatements.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/InterpreterServices.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

using testfixtures::FileBytes;
using testfixtures::MakeFile;

class TextFileStatementTest : public testing::StatementRunFixture {
 protected:
  void SetUp() override {
    StatementRunFixture::SetUp();
    root_ = std::make_unique<testfixtures::TTempFolder>(L"text_file_statements");
  }
  void TearDown() override {
    // The reader outlives a single test, so it is closed first: a handle still open on a file
    // inside would stand in the way of removing the folder, and the next test would inherit the
    // position.
    CloseTextReader();
    root_.reset();
    StatementRunFixture::TearDown();
  }
  // The path ends in a separator, so tests append file names directly.
  const std::wstring& Root() const { return root_->Path(); }
  void Read(const std::wstring& path) { Run(L"Read from Text File", {path, L"LINE", L"DONE"}); }

  std::unique_ptr<testfixtures::TTempFolder> root_;
};

TEST_F(TextFileStatementTest, ReadsLineByLineAndStartsAgainAfterTheEnd) {
  const std::wstring file = Root() + L"drei Zeilen ä.txt";
  MakeFile(file, "eins\r\nzwei ü\r\ndrei\r\n");
  const wchar_t* lines[] = {L"eins", L"zwei ü", L"drei", L"eins"};
  // DONE turns TRUE together with the last line, not one run later, so the reader has to look
  // ahead. The fourth run then begins again with "eins".
  const wchar_t* ends[] = {L"FALSE", L"FALSE", L"TRUE", L"FALSE"};
  for (int i = 0; i < 4; ++i) {
    Read(file);
    EXPECT_EQ(GetVariable(L"LINE"), lines[i]) << "run " << i + 1;
    EXPECT_EQ(GetVariable(L"DONE"), ends[i]) << "run " << i + 1;
  }
}

struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<std::wstring> lines;
};

class TextReaderTest : public TextFileStatementTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TextReaderTest, LinesAsWritten) {
  const std::wstring file = Root() + L"lines.txt";
  MakeFile(file, GetParam().bytes);
  std::vector<std::wstring> got;
  // The limit stops a reader that never reports the end; the longest case needs three runs.
  for (int i = 0; i < 20; ++i) {
    Read(file);
    got.push_back(GetVariable(L"LINE"));
    // Tested after the line is stored, because the last line arrives in the same run as TRUE.
    if (GetVariable(L"DONE") == L"TRUE") break;
  }
  EXPECT_EQ(got, GetParam().lines);
}

// A final break does not produce an extra empty line, so "a\nb\n" and "a\r\nb" both give two
// lines, while an empty line in the middle is kept.
INSTANTIATE_TEST_SUITE_P(
    Files, TextReaderTest,
    ::testing::Values(ReadCase{"NoFinalBreak", "a\r\nb", {L"a", L"b"}},
                      ReadCase{"UnixBreaks", "a\nb\n", {L"a", L"b"}},
                      ReadCase{"OldMacBreaks", "a\rb\r", {L"a", L"b"}},
                      ReadCase{"EmptyLinesKept", "a\r\n\r\nb\r\n", {L"a", L"", L"b"}},
                      ReadCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBFh\xC3\xA9llo\r\nx", {L"h\u00e9llo", L"x"}},
                      ReadCase{"LongLine", std::string(200000, 'x') + "\r\ny", {std::wstring(200000, L'x'), L"y"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextFileStatementTest, ReadAllJoinsTheRestWithNewlineMarkers) {
  const std::wstring file = Root() + L"two.txt";
  MakeFile(file, "first\r\nsecond\r\n");
  Read(L"#READALL\\" + file);
  // The parts are joined by the marker text itself, not by a line break, and the final break of
  // the file adds no marker.
  EXPECT_EQ(GetVariable(L"LINE"), L"first$NEWLINE$second");
  EXPECT_EQ(GetVariable(L"DONE"), L"TRUE");
  // After one line, the rest.
  MakeFile(file, "1\r\n2\r\n3\r\n");
  // The read above reached the end, so this one starts at "1". The prefixed path that follows
  // still counts as the same file and goes on from "2".
  Read(file);
  Read(L"#READALL\\" + file);
  EXPECT_EQ(GetVariable(L"LINE"), L"2$NEWLINE$3");
}

TEST_F(TextFileStatementTest, AFileThatCannotBeOpenedEndsAtOnceAndKeepsTheLine) {
  SetVariable(L"LINE", L"before", L"");
  Read(Root() + L"missing.txt");
  // The old value stays, which lets a script tell a file without lines from one whose line is
  // empty.
  EXPECT_EQ(GetVariable(L"LINE"), L"before");
  EXPECT_EQ(GetVariable(L"DONE"), L"TRUE");
  Read(Root());
  EXPECT_EQ(GetVariable(L"DONE"), L"TRUE") << "a folder is no text file";
  MakeFile(Root() + L"empty.txt", "");
  Read(Root() + L"empty.txt");
  EXPECT_EQ(GetVariable(L"LINE"), L"before");
  EXPECT_EQ(GetVariable(L"DONE"), L"TRUE");
  EXPECT_EQ(TextReaderPath, L"");
}

TEST_F(TextFileStatementTest, TheOpenReaderLocksNobodyOut) {
  const std::wstring file = Root() + L"shared.txt";
  MakeFile(file, "a\r\nb\r\n");
  Read(file);
  // One line must still be unread, or the reader would already have let go of the file and the
  // checks below would prove nothing.
  ASSERT_EQ(GetVariable(L"DONE"), L"FALSE");
  {
    // Windows checks sharing in both directions, so this handle must also allow the reader's
    // access; with that granted, a failure can only come from what the reader permits.
    UniqueHandle writer(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(writer) << "open for writing while the reader holds the file";
  }
  EXPECT_TRUE(DeleteFileW(file.c_str())) << "deleted while the reader holds the file";
}

TEST_F(TextFileStatementTest, TheEndOfTheRunClosesTheReader) {
  const std::wstring file = Root() + L"open.txt";
  // Two lines and a single read keep the file open until the explicit close.
  MakeFile(file, "a\r\nb\r\n");
  Read(file);
  ASSERT_TRUE(TextReaderFile.IsOpen());
  InterpreterServices().CloseScriptTextFile();
  EXPECT_FALSE(TextReaderFile.IsOpen());
  EXPECT_EQ(TextReaderPath, L"");
}

TEST_F(TextFileStatementTest, WritingTheFileBeingReadStartsTheReadingAgain) {
  const std::wstring file = Root() + L"rw.txt";
  MakeFile(file, "a\r\nb\r\n");
  Read(file);
  Run(L"Write to Text File", {file, L"c", L"FALSE"});
  // Without the write this would return "b"; the write gives up the position and the reader starts
  // over.
  Read(file);
  EXPECT_EQ(GetVariable(L"LINE"), L"a");
  EXPECT_EQ(FileBytes(file), "a\r\nb\r\nc\r\n");
}

struct WriteCase {
  const char* name;
  std::string before;  // "<missing>" for no file
  std::wstring line;
  bool first;
  std::string after;
};

class TextWriterTest : public TextFileStatementTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(TextWriterTest, KeepsTheBytesThatWereThere) {
  const WriteCase& c = GetParam();
  const std::wstring file = Root() + L"out file ö.txt";
  if (c.before != "<missing>") MakeFile(file, c.before);
  // The marker is an ordinary variable, so "a$NEWLINE$b" becomes two lines only because it is set
  // here. The flag goes through a variable as well, which shows that this parameter is expanded
  // too.
  SetVariable(L"NEWLINE", L"\r\n", L"");
  SetVariable(L"FIRST", c.first ? L"TRUE" : L"FALSE", L"");
  Run(L"Write to Text File", {file, c.line, L"$FIRST$"});
  EXPECT_EQ(FileBytes(file), c.after);
}

// Appending to "a\r\nb" first completes the open line and then adds "c\r\n"; inserting before
// "a\nb" leaves the missing final break as it is. Byte order marks stay in front and decide the
// encoding of the new line. The UTF-16 texts carry explicit lengths because their zero bytes would
// end a plain literal, and literals are split after hex escapes so that a following "a" or "e" is
// not read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Files, TextWriterTest,
    ::testing::Values(
        WriteCase{"MissingFileInsert", "<missing>", L"only", true, "only\r\n"},
        WriteCase{"MissingFileAppend", "<missing>", L"only", false, "only\r\n"},
        WriteCase{"AppendAfterFinalBreak", "a\r\nb\r\n", L"c", false, "a\r\nb\r\nc\r\n"},
        WriteCase{"AppendWithoutFinalBreak", "a\r\nb", L"c", false, "a\r\nb\r\nc\r\n"},
        WriteCase{"AppendKeepsUnixBreaks", "a\nb\n", L"c", false, "a\nb\nc\r\n"},
        WriteCase{"InsertKeepsTheRest", "a\nb", L"z", true, "z\r\na\nb"},
        WriteCase{"InsertAfterTheByteOrderMark", "\xEF\xBB\xBF" "a\r\n", L"z", true, "\xEF\xBB\xBFz\r\na\r\n"},
        WriteCase{"AppendKeepsTheByteOrderMark", "\xEF\xBB\xBF" "a", L"z", false, "\xEF\xBB\xBF" "a\r\nz\r\n"},
        WriteCase{"EmptyFile", "", L"z", false, "z\r\n"},
        WriteCase{"Utf8Text", "", L"Grüße", false, "Gr\xC3\xBC\xC3\x9F" "e\r\n"},
        WriteCase{"NewlineMarker", "", L"a$NEWLINE$b", false, "a\r\nb\r\n"},
        WriteCase{"Utf16LittleEndian", std::string("\xFF\xFE" "a\0", 4), L"b", false,
                  std::string("\xFF\xFE" "a\0\r\0\n\0b\0\r\0\n\0", 14)},
        WriteCase{"Utf16BigEndianInsert", std::string("\xFE\xFF\0a", 4), L"b", true,
                  std::string("\xFE\xFF\0b\0\r\0\n\0a", 10)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextFileStatementTest, AFileThatIsNotValidTextIsLeftAsItWasAndTheRunIsTold) {
  testfixtures::TSetupLogFile log(Root() + L"setup.log");
  const std::wstring file = Root() + L"ansi.txt";
  const std::string ansi = "Gr\xFC\xDF" "e\r\n";
  MakeFile(file, ansi, FILE_ATTRIBUTE_READONLY);
  EXPECT_THROW(Run(L"Write to Text File", {file, L"x", L"FALSE"}), Exception);
  EXPECT_EQ(FileBytes(file), ansi);
  // The text has to be checked before the attribute is removed to make writing possible.
  EXPECT_EQ(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY, DWORD{FILE_ATTRIBUTE_READONLY})
      << "not even the attributes change";
  EXPECT_NE(log.Text().find(L"left unchanged"), std::wstring::npos);
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  // Three bytes are the UTF-16 mark and half a character, so this fails although the mark is
  // valid.
  MakeFile(file, std::string("\xFF\xFE" "a", 3));
  EXPECT_THROW(Run(L"Write to Text File", {file, L"x", L"TRUE"}), Exception);
  EXPECT_EQ(FileBytes(file), std::string("\xFF\xFE" "a", 3));
}

TEST_F(TextFileStatementTest, ALockedFileIsLeftAsItWasAndTheRunIsTold) {
  const std::wstring file = Root() + L"locked.txt";
  MakeFile(file, "mine\r\n");
  {
    // Share mode 0 refuses every other open. The block ends before the bytes are compared, since
    // reading them would be refused as well.
    UniqueHandle lock(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock);
    EXPECT_THROW(Run(L"Write to Text File", {file, L"x", L"FALSE"}), Exception);
  }
  EXPECT_EQ(FileBytes(file), "mine\r\n");
}

TEST_F(TextFileStatementTest, ARemovedReadOnlyAttributeLetsTheLineIn) {
  const std::wstring file = Root() + L"readonly.txt";
  // Read-only alone is no obstacle: unlike the invalid text above, this content can be decoded, so
  // the line is written.
  MakeFile(file, "a\r\n", FILE_ATTRIBUTE_READONLY);
  Run(L"Write to Text File", {file, L"b", L"FALSE"});
  EXPECT_EQ(FileBytes(file), "a\r\nb\r\n");
}

}  // namespace
}  // namespace zov
