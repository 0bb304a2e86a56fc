/*
 * Runs the text, file and folder routines of the zov namespace against real files and checks
 * results, last errors and what is left on disk. Tests built on FilesTest get a temporary folder
 * of their own and join names directly onto root_, while the plain TEST cases work on values or on
 * the process itself. Tests that need links first find out whether a link can be made and removed
 * here, then adapt what they expect or skip. The current directory, the temporary-folder variables
 * and drive letters belong to the whole process, so a test that changes one puts it back. The
 * deletion tests share one pattern: content is placed outside the tree, reached from inside by a
 * link, a swap or a second name, and read back afterwards.
 */
#include "platform/files/Files.h"
#include "platform/files/OpenedFiles.h"

#include <gtest/gtest.h>
#include <aclapi.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/win/WinHandles.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/LinkFixture.h"
#include "platform/files/tests/TempFolderFixture.h"

using namespace zov;

namespace {

using testfixtures::FileBytes;
using testfixtures::MakeFile;

// True for a file or a folder. GetFileAttributesW does not follow a link, so a link counts as
// present even when its target is gone, and a failure of the call for whatever reason reads as
// absent.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Names in a folder, sorted, without "." and "..".
std::vector<std::wstring> Entries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  // A folder that cannot be searched gives the same empty result as an empty one, so a test that
  // expects no entries also has to check that the folder is there.
  UniqueFindHandle find(FindFirstFileW((AppendTrailingBackslash(folder) + L"*").c_str(), &data));
  if (find) {
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find.get(), &data));
  }
  // The search returns names in whatever order the file system keeps them. The sort goes by
  // character code, and the lists that tests compare with must be in that order too.
  std::sort(names.begin(), names.end());
  return names;
}

using testfixtures::HostPath;
using testfixtures::HostRemove;
using testfixtures::HostSymlink;
using testfixtures::IsLink;
using testfixtures::LinksAreRemovable;
using testfixtures::MakeFileLink;
using testfixtures::MakeFolderLink;
using testfixtures::RemoveLeftoverLink;

// Google Test builds a new fixture object for each test, so no test sees the files of another.
class FilesTest : public ::testing::Test {
 protected:
  testfixtures::TTempFolder temp_{L"files_test"};
  // Members are built in the order they are declared, so temp_ has to stay above this line. The
  // path ends in a backslash; tests append names without a separator and strip it where a call
  // wants the bare folder.
  const std::wstring root_ = temp_.Path();
};

// A drive letter mapped onto a test folder, so that root paths can be tried without any
// risk to a real drive. Wine accepts DefineDosDeviceW without effect; there the drive is a
// link in the prefix's device folder.
class SubstDrive {
 public:
  // Tries the letters Q to Y and stops at the first one through which the folder can really be
  // seen. A constructor cannot return a failure, so drive_ stays empty when no letter works, and
  // callers must test Drive() before using it.
  explicit SubstDrive(const std::wstring& folder) {
    const std::wstring bare = StripTrailingBackslash(folder);
    // The tick count makes the text differ from run to run, so reading it back through a letter
    // shows that the letter leads to this folder and not to one with an older marker.
    const std::string marker = "drive " + std::to_string(GetTickCount64());
    const std::wstring markerFile = bare + L"\\drive_marker.txt";
    if (!WriteFileBytes(markerFile, marker)) return;
    wchar_t prefix[MAX_PATH] = {};
    // Both conditions are needed for the link method: the prefix says where the link goes, and the
    // folder must have a host path for the link to point to.
    const bool wine = GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH) > 0 && !HostPath(bare).empty();
    for (wchar_t letter = L'Q'; letter <= L'Y' && drive_.empty(); ++letter) {
      const std::wstring drive{letter, L':'};
      // Only a letter without a root is taken, so a drive that exists is never mapped over.
      if (GetDriveTypeW((drive + L"\\").c_str()) != DRIVE_NO_ROOT_DIR) continue;
      std::string seen;
      if (DefineDosDeviceW(0, drive.c_str(), bare.c_str())) {
        // Success of DefineDosDeviceW alone proves nothing, so the mapping counts only once the
        // marker has been read through the new letter.
        if (ReadFileBytes(drive + L"\\drive_marker.txt", seen) && seen == marker) {
          drive_ = drive;
          break;
        }
        // A definition that did not lead to the folder is taken back before the link method or the
        // next letter is tried; otherwise it would outlive the test.
        DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive.c_str(), nullptr);
      }
      if (!wine) continue;
      // Adding 32 turns the capital letter into the small one: Q is 81, and 113 is q, which gives
      // <prefix>/dosdevices/q: as the name of the link.
      const std::wstring device = std::wstring(prefix) + L"/dosdevices/" + std::wstring(1, static_cast<wchar_t>(letter + 32)) + L":";
      if (HostSymlink(HostPath(bare), device)) {
        if (ReadFileBytes(drive + L"\\drive_marker.txt", seen) && seen == marker) {
          drive_ = drive;
          // Filled in only for a drive made as a link; the destructor reads from it which of the
          // two methods it has to undo.
          hostDevice_ = device;
          break;
        }
        HostRemove(device);
      }
    }
    // Deleted by its path in the folder, which works whether or not a letter was found, so that
    // the tests do not find a file they did not make.
    DeleteFileW(markerFile.c_str());
  }
  // Undoes the mapping the way it was made. The drive is gone after this, so paths through it must
  // not be used once the object has left its scope.
  ~SubstDrive() {
    if (drive_.empty()) return;
    if (hostDevice_.empty())
      DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive_.c_str(), nullptr);
    else
      HostRemove(hostDevice_);
  }
  const std::wstring& Drive() const { return drive_; }

 private:
  std::wstring drive_;
  std::wstring hostDevice_;
};

}  // namespace

// Text routines.

TEST(FilesText, TrailingBackslash) {
  // Exactly one backslash is added or taken away: a path ending in two loses only the last. A
  // forward slash does not count as a trailing separator, so C:\Temp/ still gets a backslash and
  // loses nothing.
  struct Case {
    const wchar_t* in;
    const wchar_t* appended;
    const wchar_t* stripped;
  } cases[] = {
      {L"", L"", L""},
      {L"C:\\Temp", L"C:\\Temp\\", L"C:\\Temp"},
      {L"C:\\Temp\\", L"C:\\Temp\\", L"C:\\Temp"},
      {L"C:\\Temp\\\\", L"C:\\Temp\\\\", L"C:\\Temp\\"},
      {L"\\", L"\\", L""},
      {L"C:\\Temp/", L"C:\\Temp/\\", L"C:\\Temp/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppendTrailingBackslash(c.in), c.appended) << WideToUtf8(c.in);
    EXPECT_EQ(IncludeTrailingBackslash(c.in), c.appended) << WideToUtf8(c.in);
    EXPECT_EQ(StripTrailingBackslash(c.in), c.stripped) << WideToUtf8(c.in);
  }
}

TEST(FilesText, UnquoteFolderPath) {
  EXPECT_EQ(UnquoteFolderPath(L"\"C:\\Program Files\\\""), L"C:\\Program Files");
  EXPECT_EQ(UnquoteFolderPath(L"\"C:\\a\\\"\\"), L"C:\\a\\");
  EXPECT_EQ(UnquoteFolderPath(L"C:\\a\"b"), L"C:\\ab");
  EXPECT_EQ(UnquoteFolderPath(L""), L"");
  EXPECT_EQ(UnquoteFolderPath(L"\"\""), L"");
}

// The extension is found at the end but removed at its first occurrence in the name. For
// tool.exeutil.exe the extension is .exe, and cutting the first .exe leaves toolutil.exe. A dot in
// a folder name, as in C:\dir.d\file, is no extension, and a drive colon ends the path part just
// as a backslash does.
TEST(FilesText, FileNameWithoutExtRemovesTheExtensionWhereItFirstOccurs) {
  struct Case {
    const wchar_t* in;
    const wchar_t* name;
    const wchar_t* ext;
  } cases[] = {
      {L"C:\\x\\setup.exe", L"setup", L"exe"},
      {L"C:\\x\\README", L"README", L""},
      {L"a.exe.exe", L"a.exe", L"exe"},
      {L"C:\\x\\tool.exeutil.exe", L"toolutil.exe", L"exe"},
      {L"C:\\dir.d\\file", L"file", L""},
      {L"C:setup.msi", L"setup", L"msi"},
      {L"C:\\x\\archive.tar.gz", L"archive.tar", L"gz"},
      {L"", L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileNameWithoutExt(c.in), c.name) << WideToUtf8(c.in);
    EXPECT_EQ(ExtractFileBaseName(c.in), c.name) << WideToUtf8(c.in);
    EXPECT_EQ(ExtractFileExtNoDot(c.in), c.ext) << WideToUtf8(c.in);
  }
}

// The name part starts after the last backslash or drive colon. A forward slash does not start a
// new name; it makes the name invalid, as the case a/b shows.
TEST(FilesText, PathOrFileNameAndValidNames) {
  EXPECT_EQ(PathOrFileName(L"C:\\x\\y.txt", false), L"C:\\x\\y.txt");
  EXPECT_EQ(PathOrFileName(L"C:\\x\\y.txt", true), L"y.txt");
  EXPECT_EQ(PathOrFileName(L"C:y.txt", true), L"y.txt");
  EXPECT_TRUE(IsValidFileName(L"C:\\x\\setup.exe"));
  EXPECT_TRUE(IsValidFileName(L"C:\\x?\\setup.exe"));  // only the name part counts
  for (const wchar_t* bad : {L"a/b", L"a*", L"a?", L"a\"b", L"a<b", L"a>b", L"a|b", L"C:\\x\\a|b"})
    EXPECT_FALSE(IsValidFileName(bad)) << WideToUtf8(bad);
}

// The split is at the first separator, so name=value=x gives name and value=x. Without a separator
// the whole text is the head and the tail is empty, which gives x and x= the same result.
TEST(FilesText, SplitAtSeparator) {
  struct Case {
    const wchar_t* text;
    const wchar_t* sep;
    const wchar_t* head;
    const wchar_t* tail;
  } cases[] = {
      {L"name=value=x", L"=", L"name", L"value=x"},
      {L"a::b", L"::", L"a", L"b"},
      {L"plain", L"=", L"plain", L""},
      {L"=v", L"=", L"", L"v"},
      {L"x=", L"=", L"x", L""},
      {L"", L"=", L"", L""},
  };
  for (const auto& c : cases) {
    // Both outputs start with text in them, so a case that expects an empty part fails if the
    // routine leaves that output untouched.
    std::wstring head = L"junk", tail = L"junk";
    SplitAtSeparator(c.text, c.sep, head, tail);
    EXPECT_EQ(head, c.head) << WideToUtf8(c.text);
    EXPECT_EQ(tail, c.tail) << WideToUtf8(c.text);
  }
}

// Only the word true in any mix of case and the exact text -1 are true. Nothing is trimmed and
// nothing is read as a number, so 1, -01 and a true with a blank beside it are all false.
TEST(FilesText, TextToBool) {
  for (const wchar_t* t : {L"true", L"True", L"TRUE", L"tRuE", L"-1"}) EXPECT_TRUE(TextToBool(t)) << WideToUtf8(t);
  for (const wchar_t* f : {L" TRUE", L"TRUE ", L"1", L"yes", L"", L"-1 ", L"FALSE", L"-01"})
    EXPECT_FALSE(TextToBool(f)) << WideToUtf8(f);
  EXPECT_EQ(BoolToText(true), L"TRUE");
  EXPECT_EQ(BoolToText(false), L"FALSE");
  EXPECT_EQ(BoolToTrueFalse(true), L"TRUE");
  EXPECT_EQ(BoolToTrueFalse(false), L"FALSE");
}

// Plain wildcard matching would get several of these wrong. *.* also matches README, which has no
// dot; README.* matches README itself; *. matches only names without an extension. A question mark
// must still use up one character, so x? does not match x, and an empty pattern matches nothing.
// Case is ignored for letters such as \x00dc too.
TEST(FilesText, FilePatternsMatchAsTheSystemSearchReadsThem) {
  struct Case {
    const wchar_t* name;
    const wchar_t* pattern;
    bool match;
  };
  for (const Case& c : {Case{L"a.txt", L"*.*", true}, Case{L"README", L"*.*", true}, Case{L"a.txt", L"*", true},
                        Case{L"a.txt", L"*.TXT", true}, Case{L"Gr\x00fc\x00dfe.txt", L"GR\x00dc*.txt", true},
                        Case{L"a.txt", L"*.log", false}, Case{L"a.txt", L"?.txt", true},
                        Case{L"ab.txt", L"?.txt", false}, Case{L"a.tar.gz", L"*.gz", true},
                        Case{L"a.tar.gz", L"a*", true}, Case{L"README", L"README.*", true},
                        Case{L"README", L"*.", true}, Case{L"a.txt", L"*.", false}, Case{L"a.txt", L"", false},
                        Case{L"deep file.txt", L"deep*file.txt", true}, Case{L"x", L"x?", false}})
    EXPECT_EQ(MatchesFilePattern(c.name, c.pattern), c.match) << WideToUtf8(c.name) << " ~ " << WideToUtf8(c.pattern);
}

// The path mixes a Western letter with a Chinese one, which no single Western code page holds
// together, so a conversion through such a code page would show up as a changed character.
TEST(FilesText, MapAnsiSafePathPassesThePathUnchanged) {
  EXPECT_EQ(MapAnsiSafePath(L"C:\\\x00e4\\\x4e2d.7z", true), L"C:\\\x00e4\\\x4e2d.7z");
  EXPECT_EQ(MapAnsiSafePath(L"", false), L"");
}

// Index 0 comes back as the module's full path. An index below zero or past the last argument
// gives an empty text and no error, so a caller cannot tell a missing argument from an empty one.
TEST(FilesText, ParamStrZeroIsTheProgram) {
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  EXPECT_EQ(GetParamStr(0), own);
  EXPECT_EQ(GetParamStr(10000), L"");
  EXPECT_EQ(GetParamStr(-1), L"");
}

// Folders and files.

// What a delete walk holds (the right to delete, no right to read) is enough for a copy kept
// for a rollback: the content is read through the same object, and a name already taken is
// never overwritten.
TEST_F(FilesTest, AnOpenedFileIsCopiedThroughItsOwnHandle) {
  // At 200000 bytes, a copy that works with a smaller buffer has to go round its loop several
  // times, so a lost, repeated or cut block would change the comparison.
  const std::string content(200000, 'k');
  testfixtures::MakeFile(root_ + L"held.bin", content);
  testfixtures::MakeFile(root_ + L"taken.bin", "mine");
  // The handle has no FILE_READ_DATA, so ReadFile on it would be refused; the copy has to obtain
  // reading access to the same file some other way. All three share flags are set, so this handle
  // does not stand in the way of such a second opening.
  const UniqueHandle held(CreateFileW((root_ + L"held.bin").c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  ASSERT_TRUE(held);
  ASSERT_TRUE(CopyOpenedFile(held.get(), root_ + L"kept.bin"));
  EXPECT_EQ(testfixtures::FileBytes(root_ + L"kept.bin"), content);
  // The false result alone is not enough. The target must also keep its old bytes, which rules out
  // an opening that empties the file before the failure is noticed.
  EXPECT_FALSE(CopyOpenedFile(held.get(), root_ + L"taken.bin"));
  EXPECT_EQ(testfixtures::FileBytes(root_ + L"taken.bin"), "mine");
}

// A copy that lives only as long as the run reads and writes the same.
TEST_F(FilesTest, AnOpenedFileIsCopiedAsWellWithoutWaitingForTheDisk) {
  const std::string content(300000, 'c');
  testfixtures::MakeFile(root_ + L"held.bin", content);
  // This handle can read, and it shares nothing but reading. A further opening of the file for
  // writing or deletion would be refused while it is held.
  const UniqueHandle held(CreateFileW((root_ + L"held.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  ASSERT_TRUE(held);
  ASSERT_TRUE(CopyOpenedFile(held.get(), root_ + L"copy.bin", TCopyWrite::Cached));
  EXPECT_EQ(testfixtures::FileBytes(root_ + L"copy.bin"), content);
}

// The further name reaches the same file, replaces a file only when asked to, and keeps the
// file when the first name goes.
TEST_F(FilesTest, AnOpenedFileGetsAFurtherName) {
  testfixtures::MakeFile(root_ + L"first.bin", "content");
  testfixtures::MakeFile(root_ + L"there.bin", "there");
  // Only attribute rights are asked for, so giving a file a further name must work without the
  // right to read or write its content.
  UniqueHandle file(CreateFileW((root_ + L"first.bin").c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  ASSERT_TRUE(file);
  ASSERT_TRUE(LinkOpenedFile(file.get(), root_ + L"second.bin", false));
  EXPECT_FALSE(LinkOpenedFile(file.get(), root_ + L"there.bin", false));
  EXPECT_EQ(testfixtures::FileBytes(root_ + L"there.bin"), "there");
  // Replacing takes the name there.bin away from its own file and gives it to the held one. The
  // file then has the names first.bin, second.bin and there.bin, hence the count of 3 below.
  ASSERT_TRUE(LinkOpenedFile(file.get(), root_ + L"there.bin", true));
  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_TRUE(GetFileInformationByHandle(file.get(), &info));
  EXPECT_EQ(info.nNumberOfLinks, 3u);
  // The handle does not share deletion, so DeleteFileW would fail with a sharing violation while
  // it is open.
  file.reset();
  ASSERT_TRUE(DeleteFileW((root_ + L"first.bin").c_str()));
  EXPECT_EQ(testfixtures::FileBytes(root_ + L"second.bin"), "content");
  EXPECT_EQ(testfixtures::FileBytes(root_ + L"there.bin"), "content");
}

TEST_F(FilesTest, TempFolderIsLongAndEndsInABackslash) {
  const std::wstring temp = GetTempFolder();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), L'\\');
  EXPECT_TRUE(DirectoryExistsAttr(temp));
  // Short 8.3 names are normally made with a tilde, so a path without one shows that the short
  // form was expanded.
  EXPECT_EQ(temp.find(L'~'), std::wstring::npos);
}

TEST_F(FilesTest, ModuleStartUpCreatesAMissingTemporaryFolder) {
  const std::wstring missing = root_ + L"tmp\\a\\b";
  wchar_t saved[MAX_PATH] = {};
  // The result is 0 when the variable is not set. It is kept so that restoring can remove the
  // variable again instead of leaving it set to an empty text.
  const DWORD had = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
  SetEnvironmentVariableW(L"TMP", missing.c_str());
  // The order matters: the variable has to name the missing folder before the module starts, and
  // the folder has to be asked for before the old value is put back.
  InitializeFilesModule();
  const std::wstring seen = GetTempFolder();
  SetEnvironmentVariableW(L"TMP", had ? saved : nullptr);
  EXPECT_TRUE(DirectoryExistsAttr(missing));
  EXPECT_TRUE(SameText(seen, missing + L"\\")) << WideToUtf8(seen);
}

TEST_F(FilesTest, ForceDirectoriesCreatesEveryLevel) {
  EXPECT_TRUE(ForceDirectoriesEx(root_ + L"a\\b\\c\\"));
  EXPECT_TRUE(DirectoryExistsAttr(root_ + L"a"));
  EXPECT_TRUE(DirectoryExistsAttr(root_ + L"a\\b"));
  EXPECT_TRUE(DirectoryExistsAttr(root_ + L"a\\b\\c"));
  EXPECT_TRUE(ForceDirectoriesEx(root_ + L"a\\b\\c"));  // present already
  // A drive root and a bare drive have no level to create and count as success, which lets the
  // routine end its climb towards the root there.
  EXPECT_TRUE(ForceDirectoriesEx(L"C:\\"));
  EXPECT_TRUE(ForceDirectoriesEx(L"C:"));
}

// A file in the middle of the path cannot become a folder. The routine has to report that with
// false and leave the file alone, not raise as it does for an empty text.
TEST_F(FilesTest, ForceDirectoriesFailsBelowAFile) {
  MakeFile(root_ + L"file", "x");
  EXPECT_FALSE(ForceDirectoriesEx(root_ + L"file\\sub"));
  EXPECT_FALSE(DirectoryExistsAttr(root_ + L"file\\sub"));
}

TEST_F(FilesTest, ForceDirectoriesOfTheEmptyTextRaises) {
  // FAIL leaves the test when no exception comes, so the checks in the handler cannot be skipped
  // without notice.
  try {
    ForceDirectoriesEx(L"");
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 3);
    EXPECT_EQ(e.Message(), L"Unable to create directory");
  }
}

TEST_F(FilesTest, ForceDirectoriesOfARelativePath) {
  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryW(root_.c_str()));
  // The result is kept and checked only after the old directory is restored. Windows holds a
  // process's current directory open, so staying inside the temporary folder would keep that
  // folder from being removed.
  const bool made = ForceDirectoriesEx(L"rel\\sub");
  SetCurrentDirectoryW(saved);
  EXPECT_TRUE(made);
  EXPECT_TRUE(DirectoryExistsAttr(root_ + L"rel\\sub"));
}

TEST_F(FilesTest, LongPathsBeyond260Characters) {
  // Each level adds 37 characters, a 36-letter name and its backslash, so the loop ends with a
  // path of 320 to 356 characters. The whole is past the 260 limit while each single name is well
  // within what a file system allows.
  std::wstring deep = root_;
  while (deep.size() < 320) deep += L"abcdefghijklmnopqrstuvwxyz0123456789\\";
  ASSERT_TRUE(ForceDirectoriesEx(deep));
  EXPECT_TRUE(DirectoryExistsAttr(L"\\\\?\\" + deep));
  const std::wstring file = deep + L"f.bin";
  MakeFile(L"\\\\?\\" + file, "12345");
  EXPECT_TRUE(FileExistsLongPath(file));
  EXPECT_EQ(GetFileSize64(file), 5u);
  // A path that already has the prefix must be taken as it is; a second prefix would make it name
  // nothing.
  EXPECT_EQ(GetFileSize64(L"\\\\?\\" + file), 5u);
  EmptyFolder(root_ + L"abcdefghijklmnopqrstuvwxyz0123456789", true);
  EXPECT_FALSE(Exists(L"\\\\?\\" + file));
}

// Only the last level is created, so a missing parent makes the call fail, where
// ForceDirectoriesEx would create it. A folder that exists already is a success, so callers need
// not check first.
TEST_F(FilesTest, CreateDirectoryLongIsOneLevel) {
  EXPECT_TRUE(CreateDirectoryLong(root_ + L"one"));
  EXPECT_TRUE(CreateDirectoryLong(root_ + L"one"));  // exists now: still true
  EXPECT_FALSE(CreateDirectoryLong(root_ + L"x\\y"));
  EXPECT_FALSE(CreateDirectoryLong(L""));
}

// The file tests say no to a folder and the folder test says no to a file, so a false result does
// not mean that the name is free. The folder test takes a path with or without the trailing
// backslash.
TEST_F(FilesTest, ExistenceTests) {
  const std::wstring file = root_ + L"f.txt";
  MakeFile(file, "abc");
  EXPECT_TRUE(FileExistsByAge(file));
  EXPECT_FALSE(FileExistsByAge(root_));
  EXPECT_FALSE(FileExistsByAge(root_ + L"missing"));
  EXPECT_FALSE(FileExistsByAge(L""));
  EXPECT_TRUE(DirectoryExistsAttr(root_));
  EXPECT_TRUE(DirectoryExistsAttr(StripTrailingBackslash(root_)));
  EXPECT_FALSE(DirectoryExistsAttr(file));
  EXPECT_FALSE(DirectoryExistsAttr(L""));
  EXPECT_TRUE(FileExistsLongPath(file));
  EXPECT_FALSE(FileExistsLongPath(StripTrailingBackslash(root_)));
  EXPECT_FALSE(FileExistsLongPath(root_ + L"missing"));
}

// DOS dates begin in 1980, so the date of this file has no DOS form. A test of existence that
// depends on turning the date into one would report the file as missing.
TEST_F(FilesTest, AFileDatedOutsideTheDosRangeStillExists) {
  const std::wstring file = root_ + L"old.txt";
  MakeFile(file, "abc");
  SYSTEMTIME st{};
  st.wYear = 1975;
  st.wMonth = 6;
  st.wDay = 1;
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  {
    UniqueHandle h(CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h);
    // Only the last write time is set; the two null pointers leave the creation and access times
    // as they are.
    ASSERT_TRUE(SetFileTime(h.get(), nullptr, nullptr, &ft));
  }
  EXPECT_TRUE(FileExistsByAge(file));
}

TEST_F(FilesTest, FileSizeBeyondFourGigabytes) {
  const std::wstring file = root_ + L"big.bin";
  {
    UniqueHandle h(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(h);
    DWORD returned = 0;
    // A sparse file gets its size without taking up the space. The result is not checked because
    // the test also holds without it: the file then only costs more room.
    DeviceIoControl(h.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER size;
    // The size is 5368709127 bytes. Were the upper 32 bits lost, 1073741831 would be reported, so
    // the comparison below fails for a routine that uses only the lower half.
    size.QuadPart = 5LL * 1024 * 1024 * 1024 + 7;
    ASSERT_TRUE(SetFilePointerEx(h.get(), size, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h.get()));
  }
  EXPECT_EQ(GetFileSize64(file), 5ULL * 1024 * 1024 * 1024 + 7);
  // A missing file and an empty path both give 0, the same as an empty file. A caller that has to
  // tell these apart needs an existence test as well.
  EXPECT_EQ(GetFileSize64(root_ + L"missing.bin"), 0u);
  EXPECT_EQ(GetFileSize64(L""), 0u);
  DeleteFileW(file.c_str());
}

TEST_F(FilesTest, ShortPathFallsBackToTheLongPath) {
  const std::wstring missing = root_ + L"no such folder\\long file name.text";
  // There is room for the path and its terminator and nothing more. The filler shows a missing
  // terminator, since the text read back would then not end where the path does.
  std::vector<wchar_t> buffer(missing.size() + 1, L'#');
  // On success the count leaves out the terminator; when the buffer is too small it includes it. A
  // result below the buffer size is therefore a length, and a larger one is the size to allocate.
  EXPECT_EQ(GetShortPathLong(missing.c_str(), buffer.data(), static_cast<DWORD>(buffer.size())), missing.size());
  EXPECT_EQ(std::wstring(buffer.data()), missing);
  // Too small: the size the caller needs, nothing written.
  wchar_t small[4] = {L'#', L'#', L'#', L'#'};
  EXPECT_EQ(GetShortPathLong(missing.c_str(), small, 4), missing.size() + 1);
  EXPECT_EQ(GetShortPathLong(missing.c_str(), nullptr, 0), missing.size() + 1);
}

TEST_F(FilesTest, ShortPathOfAnExistingFileInPlace) {
  const std::wstring file = root_ + L"a long file name.text";
  MakeFile(file, "x");
  std::vector<wchar_t> buffer(MAX_PATH);
  // std::wstring::copy writes no terminator. The text ends correctly because the vector starts out
  // filled with zeros.
  file.copy(buffer.data(), file.size());
  // Source and target are the same buffer, so the routine must not overwrite the long path while
  // it still needs it, for instance for falling back to it.
  const DWORD got = GetShortPathLong(buffer.data(), buffer.data(), MAX_PATH);
  ASSERT_GT(got, 0u);
  ASSERT_LT(got, static_cast<DWORD>(MAX_PATH));
  const std::wstring shortForm(buffer.data(), got);
  EXPECT_TRUE(FileExistsByAge(shortForm)) << WideToUtf8(shortForm);
}

TEST_F(FilesTest, EmptyFolderRecursiveLeavesAnEmptyFolderAndTheLinkTargetUntouched) {
  const std::wstring target = root_ + L"target\\";
  ASSERT_TRUE(ForceDirectoriesEx(target + L"inner"));
  MakeFile(target + L"keep.txt", "keep", FILE_ATTRIBUTE_READONLY);
  MakeFile(target + L"inner\\keep2.txt", "keep2");
  // The hidden attribute is set on a folder that is reached only through a link. Clearing
  // attributes before a deletion must not pass through the link, and the value saved next would
  // show it if it did.
  ASSERT_TRUE(SetFileAttributesW((target + L"inner").c_str(), FILE_ATTRIBUTE_HIDDEN));
  const DWORD innerAttributes = GetFileAttributesW((target + L"inner").c_str());

  const std::wstring f = root_ + L"F\\";
  ASSERT_TRUE(ForceDirectoriesEx(f + L"a\\b\\c"));
  MakeFile(f + L"ro.txt", "r", FILE_ATTRIBUTE_READONLY);
  MakeFile(f + L"hidden.txt", "h", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
  MakeFile(f + L"a\\b\\c\\deep.txt", "d", FILE_ATTRIBUTE_READONLY);
  MakeFile(f + L"a\\x.txt", "x");
  ASSERT_TRUE(SetFileAttributesW((f + L"a\\b").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // The second link is tried only if the first was made, so linked means that both exist. The file
  // link has a flag of its own because it can fail where folder links work.
  const bool linked = MakeFolderLink(f + L"link", StripTrailingBackslash(target)) &&
                      MakeFolderLink(f + L"a\\innerlink", target + L"inner");
  const bool fileLinked = MakeFileLink(f + L"filelink.txt", target + L"keep.txt");
  if (linked) {
    // Shows that the link really leads to the target. If it led nowhere, an untouched target would
    // prove nothing about the deletion.
    ASSERT_TRUE(FileExistsByAge(f + L"link\\keep.txt"));
  }
  const bool removable = LinksAreRemovable(root_);

  EmptyFolder(f, true);

  EXPECT_TRUE(DirectoryExistsAttr(f));
  // Where the system keeps links they must still be links, and only the folders that hold
  // them may remain.
  std::vector<std::wstring> expected;
  // The folder a is expected only because it holds innerlink and so cannot be removed. Its
  // subfolder b and the files are gone in every case.
  if (linked && !removable) expected = {L"a", L"link"};
  if (fileLinked && !removable) expected.push_back(L"filelink.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(f), expected);
  if (linked && !removable) {
    EXPECT_EQ(Entries(f + L"a"), std::vector<std::wstring>{L"innerlink"});
    EXPECT_TRUE(IsLink(f + L"link"));
    EXPECT_TRUE(IsLink(f + L"a\\innerlink"));
  }
  RemoveLeftoverLink(f + L"link");
  RemoveLeftoverLink(f + L"a\\innerlink");
  RemoveLeftoverLink(f + L"filelink.txt");
  EXPECT_EQ(FileBytes(target + L"keep.txt"), "keep");
  EXPECT_EQ(FileBytes(target + L"inner\\keep2.txt"), "keep2");
  EXPECT_TRUE(GetFileAttributesW((target + L"keep.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(GetFileAttributesW((target + L"inner").c_str()), innerAttributes);
  // DeleteFileW refuses a read-only file, so the attribute is cleared once it has been checked, to
  // let the temporary folder be cleaned up.
  SetFileAttributesW((target + L"keep.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  // The skip stands at the end, so that a system without links still runs the checks on ordinary
  // files. A failure recorded before it still counts.
  if (!linked) GTEST_SKIP() << "no folder link can be made on this system";
}

TEST_F(FilesTest, EmptyFolderOnALinkRemovesTheLinkOnly) {
  const std::wstring target = root_ + L"target\\";
  ASSERT_TRUE(ForceDirectoriesEx(target));
  MakeFile(target + L"keep.txt", "keep");
  const std::wstring link = root_ + L"link";
  if (!MakeFolderLink(link, StripTrailingBackslash(target))) GTEST_SKIP() << "no folder link can be made on this system";

  EmptyFolder(link, false);  // the files "in" a link are its target's
  EXPECT_EQ(FileBytes(target + L"keep.txt"), "keep");

  const bool removable = LinksAreRemovable(root_);
  EmptyFolder(link, true);
  EXPECT_EQ(FileBytes(target + L"keep.txt"), "keep");
  // A folder answers to this name either way: a new, empty one where the link was removed, or the
  // link itself where the system keeps it. The checks below tell the two apart.
  EXPECT_TRUE(DirectoryExistsAttr(link));
  if (removable) {
    EXPECT_FALSE(IsLink(link));
    EXPECT_FALSE(Exists(link + L"\\keep.txt"));
  }
  RemoveLeftoverLink(link);
}

TEST_F(FilesTest, DeleteTreeForcedRemovesTheFolderItself) {
  const std::wstring f = root_ + L"tree\\";
  ASSERT_TRUE(ForceDirectoriesEx(f + L"x\\y"));
  MakeFile(f + L"x\\y\\z.txt", "z", FILE_ATTRIBUTE_READONLY);
  // The mask names what is in the folder, yet the folder goes too. EmptyFolder differs here: it
  // leaves the folder in place.
  DeleteTreeForced(f + L"*.*");
  EXPECT_FALSE(Exists(f));
  EXPECT_TRUE(DirectoryExistsAttr(root_));
  DeleteTreeForced(f + L"*.*");  // nothing there: nothing happens
}

TEST_F(FilesTest, RemoveFolderTreeRemovesTheFolderAndLeavesALinkTargetAlone) {
  const std::wstring target = root_ + L"target\\";
  ASSERT_TRUE(ForceDirectoriesEx(target));
  MakeFile(target + L"keep.txt", "keep");
  const std::wstring f = root_ + L"support\\";
  ASSERT_TRUE(ForceDirectoriesEx(f + L"a\\b"));
  MakeFile(f + L"ro.txt", "r", FILE_ATTRIBUTE_READONLY);
  MakeFile(f + L"hidden.txt", "h", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  MakeFile(f + L"a\\b\\deep.txt", "d", FILE_ATTRIBUTE_READONLY);
  const bool linked = MakeFolderLink(f + L"link", StripTrailingBackslash(target));
  const bool removable = LinksAreRemovable(root_);

  RemoveFolderTree(f);

  // Where a link cannot be removed, the folder that holds it cannot go either, so its absence is
  // checked only when no such link stands in the way.
  if (!linked || removable) {
    EXPECT_FALSE(Exists(StripTrailingBackslash(f)));
  }
  RemoveLeftoverLink(f + L"link");
  EXPECT_EQ(FileBytes(target + L"keep.txt"), "keep");
}

TEST_F(FilesTest, AProtectedFolderIsEmptiedThroughItsHandleAndALinkInsideGoesAsALink) {
  const std::wstring target = root_ + L"target\\";
  ASSERT_TRUE(ForceDirectoriesEx(target + L"inner"));
  MakeFile(target + L"keep.txt", "keep");
  MakeFile(target + L"inner\\keep2.txt", "keep2");
  const std::wstring f = root_ + L"zov1\\";
  ASSERT_TRUE(ForceDirectoriesEx(f + L"docs\\00"));
  ASSERT_TRUE(ForceDirectoriesEx(f + L"empty"));
  for (int i = 0; i < 30; ++i) MakeFile(f + L"docs\\00\\note" + IntToStr(i) + L".txt", "n");
  MakeFile(f + L"plain.txt", "p");
  MakeFile(f + L"ro.txt", "r", FILE_ATTRIBUTE_READONLY);
  MakeFile(f + L"hidden.txt", "h", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  MakeFile(f + L"docs\\deep.txt", "d", FILE_ATTRIBUTE_READONLY);
  // A read-only folder is refused by RemoveDirectoryW, so the walk has to clear the attribute on
  // folders as well as on files.
  ASSERT_TRUE(SetFileAttributesW((f + L"empty").c_str(), FILE_ATTRIBUTE_READONLY));
  const bool linked = MakeFolderLink(f + L"link", StripTrailingBackslash(target)) &&
                      MakeFolderLink(f + L"docs\\innerlink", target + L"inner");
  const bool removable = LinksAreRemovable(root_);

  {
    // Without FILE_SHARE_DELETE nobody can rename or remove the folder while the handle is open.
    // Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS, and FILE_FLAG_OPEN_REPARSE_POINT opens a
    // link itself and not what it points to.
    UniqueHandle held(CreateFileW(StripTrailingBackslash(f).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    ASSERT_TRUE(held);
    EmptyProtectedFolder(held.get(), f);
  }

  // The folder itself is the caller's to remove; only links the system will not delete stay,
  // with the folders that hold them.
  EXPECT_TRUE(DirectoryExistsAttr(f));
  std::vector<std::wstring> expected;
  if (linked && !removable) expected = {L"docs", L"link"};
  EXPECT_EQ(Entries(f), expected);
  if (linked && !removable) {
    EXPECT_EQ(Entries(f + L"docs"), std::vector<std::wstring>{L"innerlink"});
  }
  RemoveLeftoverLink(f + L"link");
  RemoveLeftoverLink(f + L"docs\\innerlink");
  EXPECT_EQ(FileBytes(target + L"keep.txt"), "keep");
  EXPECT_EQ(FileBytes(target + L"inner\\keep2.txt"), "keep2");
  if (!linked) GTEST_SKIP() << "no folder link can be made on this system";
}

TEST_F(FilesTest, AProtectedFolderKeepsWhatIsInUseForTheCheckedWalk) {
  const std::wstring f = root_ + L"zov2\\";
  ASSERT_TRUE(ForceDirectoriesEx(f + L"sub"));
  MakeFile(f + L"sub\\held.txt", "h");
  MakeFile(f + L"gone.txt", "g");
  // A share mode of 0 refuses any other opening for reading, writing or deletion, so held.txt
  // cannot be deleted until busy is released.
  UniqueHandle busy(CreateFileW((f + L"sub\\held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(busy);
  {
    UniqueHandle held(CreateFileW(StripTrailingBackslash(f).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    EmptyProtectedFolder(held.get(), f);
  }
  // One file that cannot go does not end the walk: gone.txt is deleted, and sub stays only because
  // it still holds the busy file.
  EXPECT_EQ(Entries(f), std::vector<std::wstring>{L"sub"});
  busy.reset();
  EXPECT_EQ(FileBytes(f + L"sub\\held.txt"), "h");
  // What the first pass left is taken by a later call once the file is free, so the two routines
  // can be used one after the other on the same folder.
  RemoveFolderTree(f);
  EXPECT_FALSE(Exists(StripTrailingBackslash(f)));
}

TEST_F(FilesTest, RemoveFolderTreeKeepsWhatIsInUseAndRemovesItOnceFree) {
  const std::wstring f = root_ + L"busy\\";
  ASSERT_TRUE(ForceDirectoriesEx(f + L"sub"));
  MakeFile(f + L"sub\\gone.txt", "g");
  MakeFile(f + L"held.txt", "h");
  {
    UniqueHandle held(CreateFileW((f + L"held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    // The call reports nothing, so the only way to learn that something stayed is to look at the
    // folder afterwards. The subfolder goes although the file beside it is held.
    RemoveFolderTree(f);
    EXPECT_TRUE(DirectoryExistsAttr(f));
    EXPECT_FALSE(Exists(f + L"sub"));
  }
  RemoveFolderTree(f);
  EXPECT_FALSE(Exists(StripTrailingBackslash(f)));
  RemoveFolderTree(f);  // nothing there: nothing happens
  RemoveFolderTree(L"relative\\folder");
  EXPECT_TRUE(DirectoryExistsAttr(root_));
}

TEST_F(FilesTest, EmptyFolderNotRecursiveDeletesOnlyTheFilesDirectlyInside) {
  const std::wstring f = root_ + L"F\\";
  ASSERT_TRUE(ForceDirectoriesEx(f + L"sub"));
  MakeFile(f + L"a.txt", "a", FILE_ATTRIBUTE_READONLY);
  MakeFile(f + L"b.txt", "b", FILE_ATTRIBUTE_HIDDEN);
  MakeFile(f + L"sub\\c.txt", "c", FILE_ATTRIBUTE_READONLY);
  MakeFile(root_ + L"outside.txt", "o", FILE_ATTRIBUTE_READONLY);
  // The link points to a read-only file outside the folder. Clearing the attribute through the
  // link would change that file, which the check of outside.txt below would show.
  const bool linked = MakeFileLink(f + L"link.txt", root_ + L"outside.txt");
  EmptyFolder(f, false);
  EXPECT_FALSE(Exists(f + L"a.txt"));
  EXPECT_FALSE(Exists(f + L"b.txt"));
  EXPECT_EQ(FileBytes(f + L"sub\\c.txt"), "c");
  EXPECT_EQ(FileBytes(root_ + L"outside.txt"), "o");
  EXPECT_TRUE(GetFileAttributesW((root_ + L"outside.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  if (linked) RemoveLeftoverLink(f + L"link.txt");
}

// Emptying ends with an empty folder in every accepted case, so a missing folder is created
// together with its missing parents.
TEST_F(FilesTest, EmptyFolderOfAMissingFolderCreatesIt) {
  EmptyFolder(root_ + L"new\\deeper", true);
  EXPECT_TRUE(DirectoryExistsAttr(root_ + L"new\\deeper"));
}

TEST_F(FilesTest, EmptyFolderRefusesEmptyRelativeAndRootPaths) {
  const std::wstring drive = root_ + L"drive\\";
  ASSERT_TRUE(ForceDirectoriesEx(drive + L"child"));
  MakeFile(drive + L"top.txt", "t");
  MakeFile(drive + L"child\\c.txt", "c");

  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  // From here the relative names below lead to real content. A routine that resolved them instead
  // of refusing them would delete files that the later checks look for.
  ASSERT_TRUE(SetCurrentDirectoryW(drive.c_str()));
  ASSERT_TRUE(ForceDirectoriesEx(drive + L"empty"));
  // The folder named empty is in the list because it would vanish at once if it were accepted,
  // with no file left to show it. The empty text with \*.* added would mean the root of the
  // current drive.
  for (const wchar_t* relative : {L"", L"child", L"child\\", L".", L".\\child", L"..\\drive\\child", L"empty"}) {
    EmptyFolder(relative, true);
    EmptyFolder(relative, false);
    DeleteTreeForced(std::wstring(relative) + L"\\*.*");
    RemoveFolderTree(relative);
  }
  SetCurrentDirectoryW(saved);
  EXPECT_EQ(FileBytes(drive + L"top.txt"), "t");
  EXPECT_EQ(FileBytes(drive + L"child\\c.txt"), "c");
  EXPECT_TRUE(DirectoryExistsAttr(drive + L"empty"));

  SubstDrive subst(drive);
  if (subst.Drive().empty()) GTEST_SKIP() << "no drive letter can be mapped here";
  const std::wstring d = subst.Drive();
  ASSERT_EQ(FileBytes(d + L"\\top.txt"), "t");
  GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryW((d + L"\\child").c_str()));
  for (const std::wstring& rootForm :
       {d + L"\\", d, d + L"\\.", d + L"\\child\\..", d + L"\\\\", d + L"/", L"\\\\?\\" + d + L"\\",
        L"\\\\?\\" + d + L"\\\\", L"\\\\?\\" + d + L"\\child\\..", L"\\\\?\\" + d + L"\\.",
        std::wstring(L"\\"), std::wstring(L"\\child")}) {
    EmptyFolder(rootForm, true);
    EmptyFolder(rootForm, false);
    DeleteTreeForced(rootForm + L"\\*.*");
    RemoveFolderTree(rootForm);
    DeleteTreeForced(AppendTrailingBackslash(rootForm) + L"*.*");
    // Checked after each form and by the folder's own path, not through the mapped drive, so a
    // failure names the spelling that caused it.
    ASSERT_EQ(FileBytes(drive + L"top.txt"), "t") << WideToUtf8(rootForm);
  }
  SetCurrentDirectoryW(saved);
  EXPECT_EQ(FileBytes(drive + L"top.txt"), "t");
  EXPECT_EQ(FileBytes(drive + L"child\\c.txt"), "c");
  // A real folder on the mapped drive is emptied as usual.
  EmptyFolder(d + L"\\child", true);
  EXPECT_FALSE(Exists(drive + L"child\\c.txt"));
  EXPECT_TRUE(DirectoryExistsAttr(drive + L"child"));
}

namespace {

// The entries of an access list for Sid: how many, and whether one allows full access.
struct SidEntries {
  int count = 0;
  bool full = false;
};

// A null list gives a count of 0 and no full access, although Windows reads a missing list as
// access for everyone. The result speaks of stored entries, not of the access that follows from
// them.
SidEntries EntriesFor(PACL dacl, PSID sid) {
  SidEntries result;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // In these two kinds the SID starts at SidStart, directly after the mask. Object entries keep
    // other fields there, so reading them the same way would compare the wrong bytes.
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE && allowed->Header.AceType != ACCESS_DENIED_ACE_TYPE)
      continue;
    if (!EqualSid(&allowed->SidStart, sid)) continue;
    ++result.count;
    // All bits of FILE_ALL_ACCESS have to be present. A plain test for a common bit would take
    // FILE_GENERIC_READ for full access, since the two overlap. A denial that matches gives false.
    result.full = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                  ((allowed->Mask & GENERIC_ALL) || (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
  }
  return result;
}

// The owner and access list of a file, as stored.
struct StoredSecurity {
  // Owns the block into which owner and dacl point, so the two are valid only as long as this
  // member holds it. The bytes are a copy of their own.
  UniqueLocal sd;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  std::vector<BYTE> bytes;  // the self-relative descriptor, for comparisons
};

// Returns nothing because the ASSERT macros can be used only in functions without a result. A
// failure here ends this function alone; the calling test goes on.
void ReadSecurity(const std::wstring& path, StoredSecurity& s) {
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  &s.owner, nullptr, &s.dacl, nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(s.sd.put())),
            static_cast<DWORD>(ERROR_SUCCESS));
  const DWORD length = GetSecurityDescriptorLength(s.sd.get());
  const auto* begin = static_cast<const BYTE*>(static_cast<const void*>(s.sd.get()));
  s.bytes.assign(begin, begin + length);
}

std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  // Goes in as the room available and comes back as the true length, to which the vector is then
  // cut.
  DWORD size = SECURITY_MAX_SID_SIZE;
  std::vector<BYTE> sid(size);
  EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid.data(), &size));
  sid.resize(size);
  return sid;
}

std::vector<BYTE> ProcessUserSid() {
  UniqueHandle token;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()));
  DWORD size = 0;
  // This first call is expected to fail; it only reports the size needed. The SID that comes back
  // later points into the buffer, so it is copied out before the buffer is released.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  EXPECT_TRUE(GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size));
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* begin = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(begin, begin + GetLengthSid(sid));
}

}  // namespace

TEST(FilesAccess, TheStoredListGivesAdministratorsFullAccessAndLeavesTheUserAsBefore) {
  // Wine keeps no access list of its own for a file (it shows one made from the file's
  // mode), so the list is checked as it is built for storing.
  std::vector<BYTE> admins = WellKnownSid(WinBuiltinAdministratorsSid);
  std::vector<BYTE> system = WellKnownSid(WinLocalSystemSid);
  std::vector<BYTE> user = ProcessUserSid();
  std::vector<BYTE> buffer(1024);
  auto* dacl = reinterpret_cast<PACL>(buffer.data());
  ASSERT_TRUE(InitializeAcl(dacl, static_cast<DWORD>(buffer.size()), ACL_REVISION));
  // The entries are added in the order Windows expects: explicit denials, explicit permissions,
  // then inherited entries. The checks on the result rely on this order.
  ASSERT_TRUE(AddAccessDeniedAceEx(dacl, ACL_REVISION, 0, FILE_WRITE_DATA, user.data()));
  ASSERT_TRUE(AddAccessAllowedAceEx(dacl, ACL_REVISION, 0, FILE_GENERIC_READ, user.data()));
  ASSERT_TRUE(AddAccessAllowedAceEx(dacl, ACL_REVISION, 0, FILE_GENERIC_READ, admins.data()));
  ASSERT_TRUE(AddAccessAllowedAceEx(dacl, ACL_REVISION, INHERITED_ACE, FILE_ALL_ACCESS, system.data()));

  // The second round passes no list at all. The result must still be a valid list with the
  // administrators' entry, and the user must have no entry in it, as before.
  for (PACL in : {dacl, static_cast<PACL>(nullptr)}) {
    std::vector<BYTE> out = AdministratorsFullAccessList(in);
    ASSERT_FALSE(out.empty());
    auto* list = reinterpret_cast<PACL>(out.data());
    ASSERT_TRUE(IsValidAcl(list));
    const SidEntries adminEntries = EntriesFor(list, admins.data());
    EXPECT_EQ(adminEntries.count, 1);
    EXPECT_TRUE(adminEntries.full);
    const SidEntries userBefore = EntriesFor(in, user.data());
    const SidEntries userAfter = EntriesFor(list, user.data());
    EXPECT_EQ(userAfter.count, userBefore.count);
    EXPECT_FALSE(userAfter.full);
    if (!in) continue;
    // Four entries went in and four come out: the read entry of the administrators is replaced by
    // one with full access, not kept beside it. An added entry would make five.
    ASSERT_EQ(list->AceCount, 4);
    // The explicit denial stays first, the new entry comes right after it.
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(list, 0, &ace));
    EXPECT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_DENIED_ACE_TYPE);
    ASSERT_TRUE(GetAce(list, 1, &ace));
    EXPECT_TRUE(EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, admins.data()));
  }
}

TEST_F(FilesTest, ForceFileAccessStoresTheListOnAnOrdinaryFile) {
  const std::wstring file = root_ + L"locked.txt";
  MakeFile(file, "x");
  std::vector<BYTE> user = ProcessUserSid();
  StoredSecurity before;
  ReadSecurity(file, before);
  ASSERT_TRUE(ForceFileAccess(file));
  StoredSecurity after;
  ReadSecurity(file, after);
  ASSERT_NE(after.owner, nullptr);
  // The user is never made owner.
  EXPECT_EQ(EqualSid(after.owner, user.data()) != FALSE, EqualSid(before.owner, user.data()) != FALSE);
  EXPECT_EQ(FileBytes(file), "x");
}

TEST_F(FilesTest, ForceFileAccessNeverChangesAFileWithAnotherName) {
  const std::wstring outside = root_ + L"elsewhere.txt";
  const std::wstring file = root_ + L"inside.txt";
  MakeFile(outside, "x");
  // Both names lead to one file, and the access list belongs to the file, not to the name. A
  // change made through inside.txt would therefore show on elsewhere.txt.
  ASSERT_TRUE(CreateHardLinkW(file.c_str(), outside.c_str(), nullptr));
  StoredSecurity before;
  ReadSecurity(outside, before);

  // Clears the last error first, so that a code left by an earlier call cannot pass for the
  // expected one.
  SetLastError(0);
  EXPECT_FALSE(ForceFileAccess(file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_LINKS));

  StoredSecurity after;
  ReadSecurity(outside, after);
  EXPECT_EQ(after.bytes, before.bytes);
}

// The decision depends only on the error, the attributes and the number of names, so it can be
// checked without a file that refuses access. An error other than ERROR_ACCESS_DENIED rules the
// change out even for a file with a single name.
TEST(FilesAccess, AccessIsChangedOnlyAfterARefusalForAccessAndNeverOnAFileWithOtherNames) {
  struct Case {
    DWORD error;
    DWORD attributes;
    DWORD links;
    bool may;
  } cases[] = {
      {ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_NORMAL, 1, true},
      {ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_READONLY, 1, true},
      {ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_NORMAL, 2, false},
      {ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_ARCHIVE, 7, false},
      {ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_REPARSE_POINT, 2, false},
      // Folders have one name; some systems count their subfolders' ".." entries.
      {ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_DIRECTORY, 1, true},
      {ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_DIRECTORY, 3, true},
      {ERROR_SHARING_VIOLATION, FILE_ATTRIBUTE_NORMAL, 1, false},
      {ERROR_DIR_NOT_EMPTY, FILE_ATTRIBUTE_DIRECTORY, 1, false},
      {ERROR_FILE_NOT_FOUND, FILE_ATTRIBUTE_NORMAL, 1, false},
      {ERROR_SUCCESS, FILE_ATTRIBUTE_NORMAL, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MayForceAccessAfter(c.error, c.attributes, c.links), c.may)
        << "error " << c.error << " attributes " << c.attributes << " links " << c.links;
  }
}

// How an entry of a tree being deleted is swapped after its folder was listed.
enum class Swap { ForAnotherFolder, ForALink };

// Runs the same test body once for each value of Swap; the fixture adds nothing but the parameter.
class DeleteWalkSwapTest : public FilesTest, public ::testing::WithParamInterface<Swap> {};

TEST_P(DeleteWalkSwapTest, AFolderSwappedAfterTheListingIsNeverEntered) {
  const std::wstring outside = root_ + L"outside";
  MakeFile(outside + L"\\keep.txt", "keep");
  MakeFile(outside + L"\\deeper\\keep2.txt", "keep2");
  const std::wstring tree = root_ + L"tree\\";
  MakeFile(tree + L"sub\\own.txt", "own");
  MakeFile(tree + L"top.txt", "top");
  const std::wstring sub = tree + L"sub";

  // Limits the swap to one time and also tells the test whether it took place. When the link
  // cannot be made it stays false, and the test is skipped instead of passing without having
  // tested anything.
  bool swapped = false;
  // The walk passes each path it reports to this function. The swap is made when the path is sub,
  // so the walk knows the name from its listing while another folder or a link now answers to it.
  DeleteTreeForcedObserved(tree + L"*.*", [&](const std::wstring& path) {
    if (!SameText(path, sub) || swapped) return;
    // Another process renames the listed folder away and puts something else in its place.
    ASSERT_TRUE(MoveFileW(sub.c_str(), (root_ + L"moved").c_str()));
    if (GetParam() == Swap::ForAnotherFolder) {
      ASSERT_TRUE(MoveFileW(outside.c_str(), sub.c_str()));
      swapped = true;
    } else {
      swapped = MakeFolderLink(sub, outside);
    }
  });
  if (!swapped) GTEST_SKIP() << "no folder link can be made on this system";

  // The outside content lies in a different place after each swap: it was itself moved to sub in
  // the first, and stayed where it was, with a link pointing to it, in the second.
  const std::wstring now = GetParam() == Swap::ForAnotherFolder ? sub : outside;
  EXPECT_EQ(FileBytes(now + L"\\keep.txt"), "keep");
  EXPECT_EQ(FileBytes(now + L"\\deeper\\keep2.txt"), "keep2");
  EXPECT_FALSE(Exists(tree + L"top.txt"));  // the rest of the tree went as usual
  // The folder that was renamed away is no longer part of the tree, so its file must survive too.
  EXPECT_EQ(FileBytes(root_ + L"moved\\own.txt"), "own");
  if (GetParam() == Swap::ForALink) RemoveLeftoverLink(sub);
}

INSTANTIATE_TEST_SUITE_P(BothSwaps, DeleteWalkSwapTest, ::testing::Values(Swap::ForAnotherFolder, Swap::ForALink));

TEST_F(FilesTest, DeleteWalkRemovesTheInsideNameOfAHardLinkedFileAndLeavesTheOtherAsItWas) {
  const std::wstring outside = root_ + L"system.dat";
  // The read-only attribute belongs to the file and shows under all its names. If the walk clears
  // it to delete the inside name, the outside name would lose it as well unless it is set again,
  // which the attribute check below would notice.
  MakeFile(outside, "precious", FILE_ATTRIBUTE_READONLY);
  StoredSecurity before;
  ReadSecurity(outside, before);
  const std::wstring tree = root_ + L"tree\\";
  ASSERT_TRUE(ForceDirectoriesEx(tree + L"sub"));
  ASSERT_TRUE(CreateHardLinkW((tree + L"sub\\planted.dat").c_str(), outside.c_str(), nullptr));

  DeleteTreeForced(tree + L"*.*");

  EXPECT_FALSE(Exists(tree));
  EXPECT_EQ(FileBytes(outside), "precious");
  EXPECT_TRUE(GetFileAttributesW(outside.c_str()) & FILE_ATTRIBUTE_READONLY);
  StoredSecurity after;
  ReadSecurity(outside, after);
  EXPECT_EQ(after.bytes, before.bytes);
  SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_NORMAL);
}

namespace {

// An open folder handle, as the moves into a held folder hold it (no delete sharing).
UniqueHandle HoldFolder(const std::wstring& folder) {
  return UniqueHandle(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

UniqueHandle OpenForRename(const std::wstring& file) {
  // Renaming through a handle needs the DELETE right and no right to the content. Sharing
  // everything lets the test read the file while the handle is open, and a link would be opened as
  // itself.
  return UniqueHandle(CreateFileW(file.c_str(), DELETE | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

}  // namespace

TEST_F(FilesTest, AnOpenedFileMovesIntoTheHeldFolderAndReplacesOnlyWhenAsked) {
  const std::wstring into = root_ + L"into";
  MakeFile(root_ + L"a.txt", "a");
  MakeFile(root_ + L"b.txt", "b");
  MakeFile(into + L"\\b.txt", "old");
  const UniqueHandle folder = HoldFolder(into);
  ASSERT_TRUE(folder);
  {
    const UniqueHandle file = OpenForRename(root_ + L"a.txt");
    ASSERT_TRUE(file);
    EXPECT_TRUE(MoveOpenedFileInto(file.get(), folder.get(), L"a.txt", false));
  }
  EXPECT_FALSE(Exists(root_ + L"a.txt"));
  EXPECT_EQ(FileBytes(into + L"\\a.txt"), "a");
  {
    const UniqueHandle file = OpenForRename(root_ + L"b.txt");
    ASSERT_TRUE(file);
    // A refused move has to leave both files and the handle as they were: the old content is read
    // back, and the same handle then makes the move with replacing allowed.
    EXPECT_FALSE(MoveOpenedFileInto(file.get(), folder.get(), L"b.txt", false));
    EXPECT_EQ(FileBytes(into + L"\\b.txt"), "old");
    EXPECT_TRUE(MoveOpenedFileInto(file.get(), folder.get(), L"b.txt", true));
  }
  EXPECT_EQ(FileBytes(into + L"\\b.txt"), "b");
  EXPECT_FALSE(Exists(root_ + L"b.txt"));
}

TEST_F(FilesTest, AMoveIntoAHeldFolderTakesOnlyOnePlainLevel) {
  ASSERT_TRUE(ForceDirectoriesEx(root_ + L"into\\sub"));
  MakeFile(root_ + L"a.txt", "a");
  const UniqueHandle folder = HoldFolder(root_ + L"into");
  UniqueHandle file = OpenForRename(root_ + L"a.txt");
  ASSERT_TRUE(folder && file);
  // Each name is empty, a dot form or holds a backslash, slash or colon. Such a name could lead
  // out of the held folder or below it, so it is refused by its text, with ERROR_INVALID_NAME.
  for (const wchar_t* name : {L"", L".", L"..", L"sub\\a.txt", L"..\\a.txt", L"C:a.txt", L"sub/a.txt"}) {
    EXPECT_FALSE(MoveOpenedFileInto(file.get(), folder.get(), name, false)) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << name;
  }
  EXPECT_FALSE(MoveOpenedFileInto(file.get(), nullptr, L"a.txt", false));
  // While a handle with the DELETE right is open, a reader that does not share deletion is
  // refused. It is therefore closed before the content is read.
  file.reset();
  EXPECT_EQ(FileBytes(root_ + L"a.txt"), "a");
  EXPECT_EQ(Entries(root_ + L"into"), std::vector<std::wstring>{L"sub"});
}

// The held folder can be neither renamed nor removed, so that no link can take its place, and
// a file moved through it arrives in it.
TEST_F(FilesTest, AHeldFolderStaysInPlaceAndTakesTheFileMovedIntoIt) {
  const std::wstring into = root_ + L"into";
  ASSERT_TRUE(ForceDirectoriesEx(into));
  MakeFile(root_ + L"a.txt", "a");
  const UniqueHandle folder = HoldFolder(into);
  ASSERT_TRUE(folder);
  // Renaming and removing a folder both need the DELETE right on it, and the open handle does not
  // share that, so both calls fail until the handle is closed.
  EXPECT_FALSE(MoveFileW(into.c_str(), (root_ + L"moved").c_str()));
  EXPECT_FALSE(RemoveDirectoryW(into.c_str()));
  UniqueHandle file = OpenForRename(root_ + L"a.txt");
  ASSERT_TRUE(file);
  EXPECT_TRUE(MoveOpenedFileInto(file.get(), folder.get(), L"a.txt", false));
  file.reset();
  EXPECT_EQ(FileBytes(into + L"\\a.txt"), "a");
  EXPECT_FALSE(Exists(root_ + L"moved"));
}

TEST_F(FilesTest, AnEntryIsDeletedInItsOpenFolderAndAFolderOfThatNameStays) {
  const std::wstring f = root_ + L"f";
  MakeFile(f + L"\\ro.txt", "r", FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(ForceDirectoriesEx(f + L"\\sub"));
  const UniqueHandle folder = HoldFolder(f);
  ASSERT_TRUE(folder);
  // The file is read-only, which DeleteFileW would refuse, so the routine has to deal with the
  // attribute itself.
  EXPECT_TRUE(DeleteEntryInFolder(folder.get(), f, L"ro.txt", false));
  EXPECT_FALSE(Exists(f + L"\\ro.txt"));
  // A name that is not there counts as deleted, so a caller may repeat the call without treating
  // the second one as an error.
  EXPECT_TRUE(DeleteEntryInFolder(folder.get(), f, L"never.txt", false));  // nothing of that name
  EXPECT_FALSE(DeleteEntryInFolder(folder.get(), f, L"sub", false));
  EXPECT_TRUE(DirectoryExistsAttr(f + L"\\sub"));
  // The name leads back to the folder itself. Like the moves, the deletion accepts only an entry
  // directly inside the open folder.
  EXPECT_FALSE(DeleteEntryInFolder(folder.get(), f, L"..\\f", false));
  EXPECT_TRUE(DirectoryExistsAttr(f));
}

TEST_F(FilesTest, AnEmptyFolderIsRemovedItselfAndAFullOneStays) {
  const std::wstring empty = root_ + L"empty";
  ASSERT_TRUE(ForceDirectoriesEx(empty));
  ASSERT_TRUE(SetFileAttributesW(empty.c_str(), FILE_ATTRIBUTE_READONLY));
  // Neither the trailing backslash nor the read-only attribute may stop the removal.
  EXPECT_TRUE(RemoveEmptyFolderItself(empty + L"\\"));
  EXPECT_FALSE(Exists(empty));
  MakeFile(root_ + L"full\\hidden.txt", "h", FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(RemoveEmptyFolderItself(root_ + L"full"));
  // A hidden file counts as content. The error tells the caller that the folder was not empty, as
  // opposed to a path that was refused.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_EQ(FileBytes(root_ + L"full\\hidden.txt"), "h");
  MakeFile(root_ + L"file.txt", "f");
  EXPECT_FALSE(RemoveEmptyFolderItself(root_ + L"file.txt"));
  EXPECT_EQ(FileBytes(root_ + L"file.txt"), "f");
  EXPECT_FALSE(RemoveEmptyFolderItself(root_ + L"never"));
  // An empty path, a relative one and a drive root are refused with ERROR_BAD_PATHNAME, which sets
  // them apart from a folder that could not be removed.
  for (const wchar_t* refused : {L"", L"relative", L"C:\\"}) {
    EXPECT_FALSE(RemoveEmptyFolderItself(refused)) << refused;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME)) << refused;
  }
}

// A link to an empty folder is removed as the link where the system can, and its target stays
// either way (a removal by path removes the target where the system resolves the link).
TEST_F(FilesTest, AnEmptyFolderRemovedItselfNeverRemovesALinksTarget) {
  const std::wstring target = root_ + L"target";
  ASSERT_TRUE(ForceDirectoriesEx(target));
  const std::wstring link = root_ + L"link";
  if (!MakeFolderLink(link, target)) GTEST_SKIP() << "no folder link can be made on this system";
  const bool removable = LinksAreRemovable(root_);
  // The result has to agree with what happened to the link: true only where the system can delete
  // links, and false with the link still there elsewhere.
  EXPECT_EQ(RemoveEmptyFolderItself(link), removable);
  EXPECT_TRUE(DirectoryExistsAttr(target));
  EXPECT_EQ(IsLink(link), !removable);
  RemoveLeftoverLink(link);
}

TEST_F(FilesTest, DeleteTreeForcedOfAFileNameDeletesNothing) {
  // The folder part of the mask names a file: nothing is taken for a folder.
  MakeFile(root_ + L"plain", "p");
  DeleteTreeForced(root_ + L"plain\\*.*");
  EXPECT_EQ(FileBytes(root_ + L"plain"), "p");
}

// The user's temporary folder set through TMP for one test.
class TemporaryFolderVariable {
 public:
  // Sets TMP and TEMP alike, so the folder found does not depend on which of the two is read
  // first. The old values are noted before they are replaced.
  explicit TemporaryFolderVariable(const std::wstring& value) {
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
      // A Windows environment value has at most 32767 characters, so with this buffer the result
      // is a length and never the size of a larger buffer.
      wchar_t buffer[32768];
      const DWORD got = GetEnvironmentVariableW(name, buffer, 32768);
      // A result of 0 is noted as not set, and the destructor then removes the variable by passing
      // a null pointer.
      saved_.push_back({name, got ? std::wstring(buffer, got) : std::wstring(), got != 0});
      SetEnvironmentVariableW(name, value.c_str());
    }
  }
  // Restores the old values at the end of the scope. The tests keep the object in a small block of
  // its own, so that the later checks and the cleaning up run with the usual temporary folder.
  ~TemporaryFolderVariable() {
    for (const Saved& s : saved_) SetEnvironmentVariableW(s.name, s.had ? s.value.c_str() : nullptr);
  }

 private:
  struct Saved {
    const wchar_t* name;
    std::wstring value;
    bool had;
  };
  std::vector<Saved> saved_;
};

TEST_F(FilesTest, ATemporaryFolderLongerThanMaxPathComesInTheLongPathForm) {
  // Each level adds 23 characters, so the loop ends at 300 to 322, safely past MAX_PATH, which is
  // 260.
  std::wstring deep = root_;
  while (deep.size() < MAX_PATH + 40) deep += L"temporary folder level\\";
  ASSERT_TRUE(ForceDirectoriesEx(deep));
  std::wstring got;
  {
    TemporaryFolderVariable tmp(StripTrailingBackslash(deep));
    got = GetTempFolder();
  }
  EXPECT_TRUE(SameText(got, L"\\\\?\\" + deep)) << WideToUtf8(got);
  // The returned path is used as it is to create a file, which shows that callers can append a
  // name without adding a prefix or a backslash.
  MakeFile(got + L"file.txt", "t");
  EXPECT_EQ(FileBytes(L"\\\\?\\" + deep + L"file.txt"), "t");

  // A folder of ordinary length stays as it is.
  const std::wstring plain = root_ + L"plain temp\\";
  ASSERT_TRUE(ForceDirectoriesEx(plain));
  {
    TemporaryFolderVariable tmp(StripTrailingBackslash(plain));
    got = GetTempFolder();
  }
  EXPECT_TRUE(SameText(got, plain)) << WideToUtf8(got);
}

// The long names of a short form can need far more room than the short form itself.
TEST_F(FilesTest, AShortTemporaryFolderComesInItsLongFormHoweverLongTheNamesAre) {
  const std::wstring deep = root_ + std::wstring(200, L'a') + L"\\" + std::wstring(200, L'b') + L"\\";
  ASSERT_TRUE(ForceDirectoriesEx(L"\\\\?\\" + deep));
  std::wstring shortForm(32768, L'\0');
  // The prefixed form is needed because the long path has more than 400 characters. The result
  // keeps the prefix, whose 4 characters are cut off below so that the variable holds an ordinary
  // short path.
  const DWORD length = GetShortPathNameW((L"\\\\?\\" + deep).c_str(), shortForm.data(), 32768);
  ASSERT_GT(length, 4u);
  shortForm.resize(length);
  shortForm.erase(0, 4);
  // A short name has at most 12 characters, so the two names of 200 shrink by at least 376 in all.
  // The difference of more than 260 means that a buffer sized from the short form plus MAX_PATH
  // would be too small. This holds only where the volume makes short names.
  ASSERT_LT(shortForm.size() + MAX_PATH, deep.size()) << WideToUtf8(shortForm);
  std::wstring got;
  {
    TemporaryFolderVariable tmp(StripTrailingBackslash(shortForm));
    got = GetTempFolder();
  }
  EXPECT_TRUE(SameText(got, L"\\\\?\\" + deep)) << WideToUtf8(got);
}

TEST_F(FilesTest, ForceFileAccessOfAMissingFileFailsWithTheError) {
  SetLastError(0);
  EXPECT_FALSE(ForceFileAccess(root_ + L"missing.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, ListSubfoldersPutsDescendantsBeforeTheirFolder) {
  ASSERT_TRUE(ForceDirectoriesEx(root_ + L"a\\b\\c"));
  ASSERT_TRUE(ForceDirectoriesEx(root_ + L"a\\d"));
  ASSERT_TRUE(ForceDirectoriesEx(root_ + L"e"));
  MakeFile(root_ + L"a\\file.txt", "f");
  const std::wstring base = StripTrailingBackslash(root_);

  TStringList all = ListSubfolders(base, true);
  std::vector<std::wstring> got(all.begin(), all.end());
  std::vector<std::wstring> want = {root_ + L"a", root_ + L"a\\b", root_ + L"a\\b\\c", root_ + L"a\\d", root_ + L"e"};
  // The order among folders of one level is not promised, so the content is compared as a sorted
  // copy and the order is checked separately, pair by pair.
  auto sorted = got;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, want);
  // A path that is not in the list would give the size of the list, so the positions mean
  // something only because the comparison above has shown all five to be there.
  auto pos = [&](const std::wstring& p) { return std::find(got.begin(), got.end(), p) - got.begin(); };
  EXPECT_LT(pos(root_ + L"a\\b\\c"), pos(root_ + L"a\\b"));
  EXPECT_LT(pos(root_ + L"a\\b"), pos(root_ + L"a"));
  EXPECT_LT(pos(root_ + L"a\\d"), pos(root_ + L"a"));

  // Without descending, only the first level is listed. The folder is given with its backslash
  // here and without it above; the paths returned have the same form in both cases.
  TStringList top = ListSubfolders(root_, false);
  std::vector<std::wstring> topGot(top.begin(), top.end());
  std::sort(topGot.begin(), topGot.end());
  EXPECT_EQ(topGot, (std::vector<std::wstring>{root_ + L"a", root_ + L"e"}));
  EXPECT_TRUE(ListSubfolders(root_ + L"missing", true).Empty());
}

TEST_F(FilesTest, HardLinkOnTheSameDriveSharesTheContent) {
  const std::wstring existing = root_ + L"existing.txt";
  const std::wstring linked = root_ + L"linked.txt";
  MakeFile(existing, "one");
  ASSERT_TRUE(HardLinkOrCopyFile(existing, linked, true));
  // Writing through the second name and reading through the first shows that both lead to one
  // file. A copy would have kept the text one.
  MakeFile(linked, "changed");
  EXPECT_EQ(FileBytes(existing), "changed");

  MakeFile(root_ + L"other.txt", "other");
  SetLastError(0);
  EXPECT_FALSE(HardLinkOrCopyFile(root_ + L"other.txt", linked, true));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(FileBytes(linked), "changed");

  // Without FailIfExists an existing name cannot take the link, so the file is copied over it.
  EXPECT_TRUE(HardLinkOrCopyFile(root_ + L"other.txt", linked, false));
  EXPECT_EQ(FileBytes(linked), "other");
  EXPECT_EQ(FileBytes(existing), "other");  // the old link still names the same file
  EXPECT_FALSE(HardLinkOrCopyFile(root_ + L"missing.txt", root_ + L"m2.txt", false));
}

TEST_F(FilesTest, OtherDrivesAreCopied) {
  const std::wstring existing = root_ + L"existing.txt";
  MakeFile(existing, "one");
  // Maps a letter onto the same folder, so one file can be reached by two paths with different
  // drive parts.
  SubstDrive subst(root_);
  if (subst.Drive().empty()) GTEST_SKIP() << "no drive letter can be mapped here";
  // The mapped drive is the same volume, so a link would have worked: a copy shows that
  // the drive parts decided.
  const std::wstring copy = subst.Drive() + L"\\copied.txt";
  ASSERT_TRUE(HardLinkOrCopyFile(existing, copy, true));
  // The same file as the copy, reached by the folder's own path. Had a link been made,
  // existing.txt would now read changed.
  MakeFile(root_ + L"copied.txt", "changed");
  EXPECT_EQ(FileBytes(existing), "one");
  EXPECT_FALSE(HardLinkOrCopyFile(existing, copy, true));
}

TEST_F(FilesTest, DeleteFileOnRebootRegistersTheFile) {
  const std::wstring file = root_ + L"reboot.txt";
  MakeFile(file, "x");
  DeleteFileOnReboot(file);
  UniqueRegKey key;
  // Windows keeps the moves and deletions planned for the next start in a value of this key, so
  // the request can be checked without restarting.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                          key.put()),
            ERROR_SUCCESS);
  DWORD type = 0, bytes = 0;
  // The first query has no buffer and only fetches the size. The vector made from it has two zero
  // characters to spare behind the data.
  ASSERT_EQ(RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
  std::vector<wchar_t> value(bytes / sizeof(wchar_t) + 2, 0);
  ASSERT_EQ(RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, &type,
                             reinterpret_cast<BYTE*>(value.data()), &bytes),
            ERROR_SUCCESS);
  // The value is a row of texts, each ended by a zero. Giving the length keeps all of them;
  // building the string from the pointer alone would stop at the first.
  std::wstring all(value.data(), bytes / sizeof(wchar_t));
  EXPECT_NE(AnsiPosText(file, all), std::wstring::npos);
  EXPECT_TRUE(FileExistsByAge(file));  // nothing happens before the restart
}

TEST_F(FilesTest, SetFileCompressionIsSilent) {
  const std::wstring file = root_ + L"c.txt";
  MakeFile(file, "content");
  // The routine returns nothing, and a missing file or an empty path must pass without an
  // exception. Compression may be unavailable on the volume, so the test checks only that the
  // content is unchanged and that the file is not compressed after the last call for it.
  SetFileCompression(file, true);
  SetFileCompression(root_, true);
  SetFileCompression(file, false);
  SetFileCompression(root_ + L"missing", true);
  SetFileCompression(L"", true);
  EXPECT_EQ(FileBytes(file), "content");
  EXPECT_FALSE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_COMPRESSED);
}
