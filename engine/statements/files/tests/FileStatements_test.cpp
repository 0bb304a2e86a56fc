/*
 * Tests the file statements on two levels. Tables of cases drive the text rules for paths,
 * versions and result lists without touching a file; after them, whole statements run by name,
 * mostly on a temporary folder that each test gets anew. There, values go in as parameter texts or
 * variables, Run carries out the statement, and the result is read from a variable or from the
 * disk. A test that places a link does so through the fixture, which removes the links before the
 * folder that holds them.
 */
#include "engine/statements/files/FileStatements.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "engine/system/SystemInfo.h"
#include "install/workers/FileSearch.h"
#include "platform/files/tests/TestProgramFolder.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/LinkFixture.h"
#include "platform/files/tests/TempFolderFixture.h"

namespace zov {
namespace {

using testfixtures::FileBytes;
using testfixtures::MakeFile;

// ---- Extract Path ---------------------------------------------------------------------------

struct ExtractCase {
  // The code picks the part: 0 is the file name, 1 the name without extension, 2 the extension
  // without its dot, 3 the folder, 4 the folder above it and 5 the root. Code 6 halves doubled
  // backslashes, and any other number gives the value back unchanged.
  const wchar_t* value;
  int code;
  const wchar_t* result;
};

class ExtractPathTest : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractPathTest, Part) {
  const ExtractCase& c = GetParam();
  // Two cases are easy to misread. In C:\a\b.d\README the dot belongs to a folder, so the
  // extension is empty. With code 6 a pair of backslashes becomes one in a single pass, so a run
  // of three becomes two, not one.
  EXPECT_EQ(ExtractPathPart(c.value, c.code), c.result) << WideToUtf8(c.value) << " code " << c.code;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ExtractPathTest,
    ::testing::Values(ExtractCase{L"C:\\a\\b\\c.txt", 0, L"c.txt"}, ExtractCase{L"C:\\a\\b\\c.txt", 1, L"c"},
                      ExtractCase{L"C:\\a\\b\\c.txt", 2, L"txt"}, ExtractCase{L"C:\\a\\b\\c.txt", 3, L"C:\\a\\b\\"},
                      ExtractCase{L"C:\\a\\b\\c.txt", 4, L"C:\\a\\"}, ExtractCase{L"C:\\a\\b\\c.txt", 5, L"C:\\"},
                      ExtractCase{L"C:\\a\\b\\README", 2, L""}, ExtractCase{L"C:\\a\\b.d\\README", 2, L""},
                      ExtractCase{L"C:\\a\\x.tar.gz", 2, L"gz"},
                      // A folder value ends with its backslash: it is its own folder.
                      ExtractCase{L"C:\\a\\b\\", 3, L"C:\\a\\b\\"}, ExtractCase{L"C:\\a\\b\\", 4, L"C:\\a\\"},
                      ExtractCase{L"C:\\c.txt", 4, L"C:\\"},
                      ExtractCase{L"\\\\server\\share\\dir\\f.dll", 5, L"\\\\server\\share\\"},
                      ExtractCase{L"\\\\server\\share\\dir\\f.dll", 3, L"\\\\server\\share\\dir\\"},
                      ExtractCase{L"relative\\f.txt", 5, L""}, ExtractCase{L"f.txt", 3, L""},
                      ExtractCase{L"C:\\\\a\\\\\\b", 6, L"C:\\a\\\\b"}, ExtractCase{L"C:\\a\\c.txt", 7, L"C:\\a\\c.txt"},
                      ExtractCase{L"C:\\a\\c.txt", -1, L"C:\\a\\c.txt"}, ExtractCase{L"", 3, L""}));

TEST(FileDrivePartTest, DriveLetterOrServerAndShare) {
  EXPECT_EQ(FileDrivePart(L"D:\\x"), L"D:");
  EXPECT_EQ(FileDrivePart(L"d:relative"), L"d:");
  EXPECT_EQ(FileDrivePart(L"\\\\srv\\share"), L"\\\\srv\\share");
  EXPECT_EQ(FileDrivePart(L"\\\\srv\\share\\a\\b"), L"\\\\srv\\share");
  EXPECT_EQ(FileDrivePart(L"\\\\srv"), L"");
  EXPECT_EQ(FileDrivePart(L"\\\\srv\\"), L"");
  EXPECT_EQ(FileDrivePart(L"\\\\\\share"), L"");
  EXPECT_EQ(FileDrivePart(L"\\rooted"), L"");
  EXPECT_EQ(FileDrivePart(L"x"), L"");
}

// ---- Versions -------------------------------------------------------------------------------

struct VersionCase {
  const wchar_t* text;
  TDottedVersion version;
};

class ParseVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ParseVersionTest, Parts) {
  // At most four parts are read, so the 5 in 1.2.3.4.5 is dropped, and absent parts are 0. The
  // number 4294967295 is beyond the signed 32-bit range, so as a last part it counts as no integer
  // and gives 0, while -1 is read and then wraps to 0xFFFFFFFF.
  EXPECT_EQ(ParseDottedVersion(GetParam().text), GetParam().version) << WideToUtf8(GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseVersionTest,
    ::testing::Values(VersionCase{L"1.2.3.4", {1, 2, 3, 4}}, VersionCase{L"1.2", {1, 2, 0, 0}},
                      VersionCase{L"7", {7, 0, 0, 0}}, VersionCase{L"", {0, 0, 0, 0}},
                      // The last part that is no integer counts as 0.
                      VersionCase{L"1.2.3.beta", {1, 2, 3, 0}}, VersionCase{L"5.x", {5, 0, 0, 0}},
                      VersionCase{L"1.2.3.4.5", {1, 2, 3, 4}},
                      // Parts are read as integers and compared unsigned.
                      VersionCase{L"-1.0", {0xFFFFFFFFu, 0, 0, 0}}, VersionCase{L"4294967295", {0, 0, 0, 0}},
                      VersionCase{L"2147483647.1", {2147483647u, 1, 0, 0}}));

TEST(ParseVersionErrors, APartBeforeADotThatIsNoIntegerRaises) {
  for (const wchar_t* text : {L"a.1", L"1.b.3", L"1..3", L" 1.2"})
    EXPECT_THROW(ParseDottedVersion(text), EConvertError) << WideToUtf8(text);
}

struct GreaterCase {
  TDottedVersion a, b;
  bool greater;
};

class VersionGreaterTest : public ::testing::TestWithParam<GreaterCase> {};

TEST_P(VersionGreaterTest, StrictlyGreater) {
  const GreaterCase& c = GetParam();
  EXPECT_EQ(IsDottedVersionGreater(c.a, c.b), c.greater) << WideToUtf8(DottedVersionText(c.a)) << " > "
                                                          << WideToUtf8(DottedVersionText(c.b));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, VersionGreaterTest,
    ::testing::Values(GreaterCase{{1, 2, 3, 4}, {1, 2, 3, 4}, false}, GreaterCase{{1, 2, 3, 5}, {1, 2, 3, 4}, true},
                      GreaterCase{{1, 2, 3, 4}, {1, 2, 3, 5}, false}, GreaterCase{{2, 0, 0, 0}, {1, 9, 9, 9}, true},
                      GreaterCase{{1, 10, 0, 0}, {1, 9, 99, 99}, true}, GreaterCase{{0, 0, 0, 0}, {0, 0, 0, 1}, false},
                      GreaterCase{{0xFFFFFFFFu, 0, 0, 0}, {1, 0, 0, 0}, true},
                      GreaterCase{{1, 0, 0, 0}, {0xFFFFFFFFu, 0, 0, 0}, false}));

TEST(VersionText, FourDecimalParts) {
  EXPECT_EQ(DottedVersionText({2, 65535, 3, 40000}), L"2.65535.3.40000");
  // Empty braces set every part to zero, which is also what a file without a version shows.
  EXPECT_EQ(DottedVersionText({}), L"0.0.0.0");
}

// ---- Find All Files text --------------------------------------------------------------------

struct FoundCase {
  std::vector<std::wstring> entries;
  const wchar_t* text;
};

class FoundFilesTextTest : public ::testing::TestWithParam<FoundCase> {};

TEST_P(FoundFilesTextTest, Delimited) {
  TStringList list;
  for (const std::wstring& entry : GetParam().entries) list.Add(entry);
  // A blank, a tab, a quote or the delimiter forces quotes around an entry, and quotes inside it
  // are doubled; letters beyond ASCII do not. A list holding one empty entry must come out as a
  // pair of quotes, since an empty text already stands for a list with no entries.
  EXPECT_EQ(FoundFilesText(list), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Quoting, FoundFilesTextTest,
    ::testing::Values(FoundCase{{}, L""}, FoundCase{{L""}, L"\"\""}, FoundCase{{L"C:\\a.txt"}, L"C:\\a.txt"},
                      FoundCase{{L"C:\\a.txt", L"C:\\b.txt"}, L"C:\\a.txt|C:\\b.txt"},
                      FoundCase{{L"C:\\with blank\\a.txt", L"C:\\b"}, L"\"C:\\with blank\\a.txt\"|C:\\b"},
                      FoundCase{{L"C:\\say \"hi\".txt"}, L"\"C:\\say \"\"hi\"\".txt\""},
                      FoundCase{{L"C:\\a|b"}, L"\"C:\\a|b\""}, FoundCase{{L"C:\\tab\there"}, L"\"C:\\tab\there\""},
                      FoundCase{{L"C:\\Grüße\\ä.txt"}, L"C:\\Grüße\\ä.txt"},
                      // An empty entry among others is just empty.
                      FoundCase{{L"a", L""}, L"a|"}));

// ---- Statements on real files ---------------------------------------------------------------

std::wstring ProgramFolderOfTest() { return testfixtures::TestProgramFolder(); }

// Gives each test a folder of its own and keeps track of the folder links made in it. Root() ends
// with a backslash, so the tests append names to it directly.
class FileStatementTest : public testing::StatementRunFixture {
 protected:
  void SetUp() override {
    StatementRunFixture::SetUp();
    root_ = std::make_unique<testfixtures::TTempFolder>(L"file_statements");
    SilentRun = true;
  }
  void TearDown() override {
    // The links go while the folder around them still exists, then the folder itself, and the base
    // fixture is taken down last, in the reverse of the order in SetUp.
    for (const std::wstring& link : links_) testfixtures::RemoveLeftoverLink(link);
    root_.reset();
    StatementRunFixture::TearDown();
  }
  const std::wstring& Root() const { return root_->Path(); }
  // True for files, folders and links alike. The attributes are those of the link itself, so a
  // link counts as present even when its target is gone.
  bool Exists(const std::wstring& path) const { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
  bool Link(const std::wstring& link, const std::wstring& target) {
    // A system or account may not allow links. The caller then gets false and skips its test, and
    // nothing is recorded for removal.
    if (!testfixtures::MakeFolderLink(link, target)) return false;
    links_.push_back(link);
    return true;
  }

  // Held by pointer so that the folder is made after the base SetUp and can be released before the
  // base TearDown; a plain member would live from construction to destruction.
  std::unique_ptr<testfixtures::TTempFolder> root_;
  std::vector<std::wstring> links_;
};

TEST_F(FileStatementTest, ExtractPathWritesThePartBack) {
  SetVariable(L"P", L"C:\\\\Apps\\\\Tool\\\\run.exe", L"");
  // The first parameter is the name of the variable, not its value, because the part is written
  // back into it. Doubled backslashes are reduced on the way, so C:\\Apps\\Tool\\run.exe gives
  // C:\Apps\Tool\.
  Run(L"Extract Path", {L"P", L"3"});
  EXPECT_EQ(GetVariable(L"P"), L"C:\\Apps\\Tool\\");
  // This run starts from the folder the first one stored. As that value ends with a backslash it
  // is its own folder, and code 4 goes one level up to C:\Apps\.
  Run(L"Extract Path", {L"P", L"4"});
  EXPECT_EQ(GetVariable(L"P"), L"C:\\Apps\\");
  EXPECT_THROW(Run(L"Extract Path", {L"P", L"three"}), EConvertError);
}

TEST_F(FileStatementTest, DoesFileFolderExistTellsFilesFromFolders) {
  MakeFile(Root() + L"Grüße file.txt", "x");
  SetVariable(L"DIR", Root(), L"");
  struct Case {
    std::wstring path;
    bool file;
    const wchar_t* result;
  };
  // The flag says which kind is asked for, so something of the other kind counts as missing: the
  // folder asked for as a file gives FALSE, and so does the file asked for as a folder.
  for (const Case& c : {Case{L"$DIR$Grüße file.txt", true, L"TRUE"}, Case{L"$DIR$Grüße file.txt", false, L"FALSE"},
                        Case{L"$DIR$", false, L"TRUE"}, Case{L"$DIR$", true, L"FALSE"},
                        Case{L"$DIR$missing", true, L"FALSE"}, Case{L"$DIR$missing", false, L"FALSE"}}) {
    Run(L"Does File/Folder Exist", {L"found", c.path, c.file ? L"TRUE" : L"FALSE"});
    EXPECT_EQ(GetVariable(L"FOUND"), c.result) << WideToUtf8(c.path) << (c.file ? " as file" : " as folder");
  }
}

TEST_F(FileStatementTest, GetTemporaryFileMakesANewEmptyFileInTheTemporaryFolder) {
  TempFolder = Root();
  // The target variable may be written with or without the dollar signs; both runs store into the
  // same variable, so the first path has to be saved before the second run.
  Run(L"Get Temporary File", {L"$TMPFILE$"});
  const std::wstring first = GetVariable(L"TMPFILE");
  Run(L"Get Temporary File", {L"TMPFILE"});
  const std::wstring second = GetVariable(L"TMPFILE");
  for (const std::wstring& path : {first, second}) {
    EXPECT_EQ(ExtractFilePath(path), Root());
    EXPECT_EQ(ExtractFileName(path).substr(0, 3), L"zov");
    EXPECT_EQ(ExtractFileExtNoDot(path), L"tmp");
    EXPECT_TRUE(FileExistsByAge(path)) << WideToUtf8(path);
    EXPECT_EQ(GetFileSize64(path), 0u);
  }
  // The first file is still on the disk when the second is made, so its name is taken.
  EXPECT_NE(first, second);
  // A folder that does not exist gives an empty name and no exception.
  EXPECT_EQ(CreateTemporaryFileIn(Root() + L"missing\\"), L"");
}

TEST_F(FileStatementTest, ConvertPathIsRelativeToTheSetupFolderAndEmptyForWhatIsNotThere) {
  MakeFile(Root() + L"Long Folder Name\\Some Long File.txt", "x");
  SetVariable(L"SETUPPATH", Root(), L"");
  SetVariable(L"P", L"Long Folder Name\\..\\Long Folder Name\\Some Long File.txt", L"");
  Run(L"Convert Path", {L"P", L"FALSE"});
  // The expected path goes through ExpandLongPath too, because the temporary folder itself may be
  // given with short names in it.
  EXPECT_EQ(GetVariable(L"P"), ExpandLongPath(Root() + L"Long Folder Name\\Some Long File.txt"));
  SetVariable(L"P", L"long folder name\\SOME LONG FILE.TXT", L"");
  Run(L"Convert Path", {L"P", L"FALSE"});
  EXPECT_EQ(ExtractFileName(GetVariable(L"P")), L"Some Long File.txt") << "the long form keeps the stored names";
  SetVariable(L"P", Root() + L"Long Folder Name\\Some Long File.txt", L"");
  Run(L"Convert Path", {L"P", L"TRUE"});
  // The short form depends on the volume, which may keep no short names at all, so the expected
  // text is asked from the system and not written out here.
  EXPECT_EQ(GetVariable(L"P"), GetShortPath(Root() + L"Long Folder Name\\Some Long File.txt"));
  EXPECT_TRUE(FileExistsByAge(GetVariable(L"P")));
  SetVariable(L"P", L"no such file.txt", L"");
  Run(L"Convert Path", {L"P", L"FALSE"});
  EXPECT_EQ(GetVariable(L"P"), L"");
}

TEST_F(FileStatementTest, ConvertPathExpandsEnvironmentReferences) {
  MakeFile(Root() + L"env.txt", "x");
  // The backslash is taken off because the value under test brings its own before env.txt.
  SetEnvironmentVariableW(L"ZOV_FILE_STATEMENTS_ROOT", StripTrailingBackslash(Root()).c_str());
  SetVariable(L"P", L"%ZOV_FILE_STATEMENTS_ROOT%\\env.txt", L"");
  Run(L"Convert Path", {L"P", L"FALSE"});
  // A null value deletes the variable from the process environment, which all tests in this
  // program share.
  SetEnvironmentVariableW(L"ZOV_FILE_STATEMENTS_ROOT", nullptr);
  EXPECT_EQ(GetVariable(L"P"), ExpandLongPath(Root() + L"env.txt"));
}

TEST_F(FileStatementTest, FileVersionsOfLibrariesWithAndWithoutAVersionResource) {
  // Two of this library's parts, 65535 and 40000, are above 32767, so they come out right only if
  // the 16-bit fields are read as unsigned.
  const std::wstring versioned = ProgramFolderOfTest() + L"verdll.dll";
  const std::wstring plain = ProgramFolderOfTest() + L"noverdll.dll";
  ASSERT_TRUE(FileExistsByAge(versioned)) << "the fixture library is built with the tests";
  SetVariable(L"LIB", versioned, L"");
  Run(L"Get File Version", {L"$LIB$", L"$V$"});
  EXPECT_EQ(GetVariable(L"V"), L"2.65535.3.40000");
  Run(L"Get File Version", {plain, L"V"});
  EXPECT_EQ(GetVariable(L"V"), L"0.0.0.0");
  Run(L"Get File Version", {Root() + L"missing.dll", L"V"});
  EXPECT_EQ(GetVariable(L"V"), L"0.0.0.0");

  struct Case {
    std::wstring a;
    bool withFile;
    std::wstring b;
    const wchar_t* result;
  };
  for (const Case& c : {Case{L"$LIB$", false, L"2.65535.3.39999", L"TRUE"},
                        Case{L"$LIB$", false, L"2.65535.3.40000", L"FALSE"},
                        Case{L"$LIB$", false, L"2.65535.4", L"FALSE"}, Case{L"$LIB$", false, L"10", L"FALSE"},
                        Case{L"$LIB$", true, versioned, L"FALSE"}, Case{L"$LIB$", true, plain, L"TRUE"},
                        Case{plain, true, L"$LIB$", L"FALSE"}, Case{plain, false, L"0.0.0.1", L"FALSE"},
                        Case{plain, false, L"0.0.0.0", L"FALSE"}}) {
    // The flag chooses between the last two parameters: TRUE compares with the version of a second
    // file, FALSE with a version written as text. The one not chosen is left empty.
    Run(L"Check File Version", {L"newer", c.a, c.withFile ? L"TRUE" : L"FALSE", c.withFile ? c.b : L"",
                                c.withFile ? L"" : c.b});
    EXPECT_EQ(GetVariable(L"NEWER"), c.result) << WideToUtf8(c.a) << " against " << WideToUtf8(c.b);
  }
  EXPECT_THROW(Run(L"Check File Version", {L"newer", versioned, L"FALSE", L"", L"two.1"}), EConvertError);
}

// The three-level fixture tree: files at every level, names with blanks and letters beyond
// ASCII.
void MakeTree(const std::wstring& root) {
  MakeFile(root + L"top.txt", "1");
  MakeFile(root + L"top.log", "1");
  MakeFile(root + L"Ebene 1\\größe.txt", "2");
  MakeFile(root + L"Ebene 1\\keep.log", "2");
  MakeFile(root + L"Ebene 1\\Ebene 2\\deep file.txt", "3");
  // Windows refuses to delete a read-only file until the attribute is cleared, so emptying the
  // tree also proves that the statement copes with this.
  MakeFile(root + L"Ebene 1\\Ebene 2\\Ebene 3\\deepest.txt", "4", FILE_ATTRIBUTE_READONLY);
  // Folders without any file, to show what happens where no file can match the mask.
  ForceDirectoriesEx(root + L"empty\\inner");
}

TEST_F(FileStatementTest, DeleteFilesRecursiveEmptiesATreeAndKeepsItsTopFolder) {
  const std::wstring tree = Root() + L"tree\\";
  MakeTree(tree);
  SetVariable(L"TREE", tree, L"");
  // The variable already ends with a backslash, so the expanded mask has two in a row; it must
  // still mean the tree folder.
  Run(L"Delete Files Recursive", {L"$TREE$\\*.*"});
  EXPECT_TRUE(DirectoryExistsAttr(tree));
  // This search goes into subfolders and lists folders as well as files, so a count of 0 means
  // that no empty folder is left behind either.
  EXPECT_EQ(FindFiles(tree + L"*.*", true, true).Count(), 0);
}

TEST_F(FileStatementTest, DeleteFilesRecursiveWithAPatternKeepsTheOtherFilesAndTheirFolders) {
  const std::wstring tree = Root() + L"tree\\";
  MakeTree(tree);
  Run(L"Delete Files Recursive", {tree + L"*.txt"});
  const TStringList left = FindFiles(tree + L"*.*", true, true);
  // A folder goes once nothing is left in it. Ebene 3 and Ebene 2 held only text files and vanish,
  // as does the empty branch, while Ebene 1 stays because keep.log is still in it.
  EXPECT_THAT(left.Items(), ::testing::UnorderedElementsAre(tree + L"Ebene 1\\keep.log", tree + L"Ebene 1",
                                                            tree + L"top.log"));
}

TEST_F(FileStatementTest, DeleteFilesRecursiveRemovesALinkAtMostAndNeverEntersIt) {
  const std::wstring tree = Root() + L"tree\\";
  const std::wstring outside = Root() + L"outside\\";
  MakeTree(tree);
  MakeFile(outside + L"precious.txt", "keep");
  if (!Link(tree + L"Ebene 1\\link", StripTrailingBackslash(outside))) GTEST_SKIP() << "no folder link here";
  Run(L"Delete Files Recursive", {tree + L"*.*"});
  // The file behind the link is the point of this test: a recursion that followed the link would
  // delete it.
  EXPECT_EQ(FileBytes(outside + L"precious.txt"), "keep");
  EXPECT_FALSE(Exists(tree + L"Ebene 1\\Ebene 2"));
  EXPECT_FALSE(Exists(tree + L"top.txt"));
  // Where the system removes links through their own handle, the link goes too.
  if (testfixtures::LinksAreRemovable(Root())) {
    // Ebene 1 can go only after the link inside it has gone, so this is checked just where links
    // can be removed.
    EXPECT_FALSE(Exists(tree + L"Ebene 1"));
  }
}

TEST_F(FileStatementTest, DeleteFilesRecursiveOfALinkAsTheMaskFolderDeletesNothing) {
  const std::wstring outside = Root() + L"outside\\";
  MakeFile(outside + L"precious.txt", "keep");
  if (!Link(Root() + L"link", StripTrailingBackslash(outside))) GTEST_SKIP() << "no folder link here";
  // Here the link is the very folder that the mask names, not something met on the way down, and
  // it must not be entered either.
  Run(L"Delete Files Recursive", {Root() + L"link\\*.*"});
  EXPECT_EQ(FileBytes(outside + L"precious.txt"), "keep");
}

TEST_F(FileStatementTest, DeleteFilesRecursiveRefusesEmptyRelativeAndRootMasksAndLogsIt) {
  testfixtures::TSetupLogFile log(Root() + L"setup.log");
  const std::wstring tree = Root() + L"tree\\";
  MakeTree(tree);
  SetVariable(L"EMPTY", L"", L"");
  // With the tree as the current folder, a relative mask that was carried out would hit the
  // fixture files, and the checks in the loop would notice.
  const TCurrentFolderScope inside(tree);
  // Some masks become dangerous only after expansion: with EMPTY empty, $EMPTY$\*.* turns into
  // \*.*, the root of the current drive, and C:\windows\..\*.* resolves to C:\*.*.
  for (const std::wstring& mask : {std::wstring(L"$EMPTY$"), std::wstring(L"$EMPTY$\\*.*"), std::wstring(L"*.*"),
                                   std::wstring(L"Ebene 1\\*.*"), std::wstring(L"C:\\*.*"),
                                   std::wstring(L"C:\\windows\\..\\*.*"), std::wstring(L"\\*.*")}) {
    Run(L"Delete Files Recursive", {mask});
    EXPECT_NE(log.Text().find(L"Delete Files Recursive: the mask"), std::wstring::npos) << WideToUtf8(mask);
    EXPECT_TRUE(FileExistsByAge(tree + L"top.txt")) << WideToUtf8(mask);
    EXPECT_TRUE(FileExistsByAge(tree + L"Ebene 1\\größe.txt")) << WideToUtf8(mask);
  }
}

TEST_F(FileStatementTest, FindAllFilesQuotesPathsWithBlanks) {
  const std::wstring tree = Root() + L"tree\\";
  MakeTree(tree);
  SetVariable(L"TREE", tree, L"");
  // The second parameter asks for subfolders; without them only top.txt matches, although the tree
  // holds more text files.
  Run(L"Find All Files", {L"$TREE$*.txt", L"FALSE", L"FALSE", L"$FOUND$"});
  EXPECT_EQ(GetVariable(L"FOUND"), tree + L"top.txt");
  Run(L"Find All Files", {L"$TREE$Ebene 1\\*.txt", L"TRUE", L"FALSE", L"found"});
  TStringList found;
  // Reading the text back with the same delimiter and quoting gives the plain paths again. They
  // are compared in any order, as the search order is not part of the rule.
  found.SetDelimitedText(GetVariable(L"FOUND"), L'|', true);
  EXPECT_THAT(found.Items(), ::testing::UnorderedElementsAre(tree + L"Ebene 1\\Ebene 2\\Ebene 3\\deepest.txt",
                                                             tree + L"Ebene 1\\Ebene 2\\deep file.txt",
                                                             tree + L"Ebene 1\\größe.txt"));
  // Each of the three paths contains the blank of Ebene 1, so whichever comes first starts with a
  // quote.
  EXPECT_EQ(GetVariable(L"FOUND").front(), L'"');
  Run(L"Find All Files", {L"$TREE$*.none", L"TRUE", L"FALSE", L"found"});
  EXPECT_EQ(GetVariable(L"FOUND"), L"");
  EXPECT_EQ(FindAllFilesResult.Count(), 0) << "the list is freed";
}

TEST_F(FileStatementTest, FindAllFilesCancelledBeforeItStartsSetsAbortedOnError) {
  MakeTree(Root());
  // The cancel mark is set before the run. With ABORTONERROR at FALSE the statement only reports
  // through ABORTEDONERROR, and the script goes on, which ended_ shows.
  SetVariable(L"ZOVA_IsCancelled", L"TRUE", L"");
  SetVariable(L"ABORTONERROR", L"FALSE", L"");
  Run(L"Find All Files", {Root() + L"*.*", L"TRUE", L"TRUE", L"found"});
  EXPECT_EQ(GetVariable(L"ABORTEDONERROR"), L"TRUE");
  EXPECT_FALSE(ended_);
}

}  // namespace
}  // namespace zov
