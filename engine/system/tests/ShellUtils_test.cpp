/*
 * Checks file lists, text helpers, program starts, folder lookups and the folder browser, mostly
 * against the live system. Tests on files build a small tree in a temporary folder and join its
 * path, which ends in a backslash, directly with relative names. LongForm brings short and long
 * spellings of a path to one form for comparison. Program tests read the exit codes of real
 * processes, and some change the current folder or PATH of the whole process and put them back.
 * The browser tests block in a modal dialog while a helper thread finds and answers it.
 */
#include "engine/system/ShellUtils.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/threads/tests/ConditionWaitFixture.h"
#include "platform/win/WinHandles.h"
#include "engine/system/tests/SystemFolderFixture.h"

using namespace zov;

namespace {

std::wstring LongForm(const std::wstring& path) {
  wchar_t buffer[1024];
  const DWORD got = GetLongPathNameW(path.c_str(), buffer, 1024);
  // GetLongPathNameW returns 0 on failure and the needed size when the buffer is too small, so
  // 1024 or more is not the length of a copied text. In both cases the path comes back unchanged.
  return got == 0 || got >= 1024 ? path : std::wstring(buffer, got);
}

class TempTree : public ::testing::Test {
 protected:
  void Make(const std::wstring& relative) { testfixtures::MakeFile(root_ + relative, "x"); }
  testfixtures::TTempFolder temp_{L"zovshell"};
  // Initialised from temp_, which therefore has to stay declared first: members are built in
  // declaration order.
  const std::wstring root_ = temp_.Path();
};

// Folder lists.

using ListFn = TStringList (*)(std::wstring_view, bool);

// The parameter is a function pointer, so both list functions must meet the same expectations. The
// tree has one .txt file on each of three levels, plus a .dll and a .doc that *.txt must leave
// out.
class FileListTest : public TempTree, public ::testing::WithParamInterface<ListFn> {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    Make(L"b.txt");
    Make(L"x.dll");
    Make(L"sub\\a.txt");
    Make(L"sub\\deep\\c.txt");
    Make(L"sub\\deep\\readme.doc");
    // A folder whose name matches the pattern is never listed.
    ASSERT_TRUE(ForceDirectoriesEx(root_ + L"folder.txt"));
  }
};

TEST_P(FileListTest, RecursiveListPutsEachSubfolderBeforeTheFolderItself) {
  const TStringList list = GetParam()(root_ + L"*.txt", true);
  const std::vector<std::wstring> expected = {root_ + L"sub\\deep\\c.txt", root_ + L"sub\\a.txt", root_ + L"b.txt"};
  // Vectors are compared, so the order counts: the deepest folder comes first and b.txt of the
  // starting folder last.
  EXPECT_EQ(list.Items(), expected);
}

TEST_P(FileListTest, PlainListHoldsOnlyTheFolderOwnFiles) {
  EXPECT_EQ(GetParam()(root_ + L"*.txt", false).Items(), std::vector<std::wstring>{root_ + L"b.txt"});
  const TStringList all = GetParam()(root_ + L"*.*", false);
  // The set ignores the order, which the file system decides among files of one folder. The
  // folders sub and folder.txt lie beside these files and must be absent.
  EXPECT_EQ(std::set<std::wstring>(all.begin(), all.end()),
            (std::set<std::wstring>{root_ + L"b.txt", root_ + L"x.dll"}));
}

TEST_P(FileListTest, MissingFolderGivesAnEmptyList) {
  EXPECT_TRUE(GetParam()(root_ + L"nothing\\*.*", true).Empty());
  EXPECT_TRUE(GetParam()(root_ + L"*.zzz", true).Empty());
}

// Runs each of the three tests above once per function, six runs in all.
INSTANTIATE_TEST_SUITE_P(BothSearches, FileListTest, ::testing::Values(&ListMatchingFiles, &ListMatchingFilesEx));

TEST_F(TempTree, ShortNameListNamesTheSameFilesInTheirShortForm) {
  Make(L"a long file name.text");
  Make(L"sub folder with blanks\\another long name.text");
  // Needs short names on the volume of the temporary folder. Where they are switched off, the long
  // names would come back and the checks below would fail.
  const TStringList list = ListMatchingShortNames(root_ + L"*.text", true);
  ASSERT_EQ(list.Count(), 2);
  const std::wstring expected[] = {root_ + L"sub folder with blanks\\another long name.text",
                                   root_ + L"a long file name.text"};
  for (int i = 0; i < 2; ++i) {
    const std::wstring& entry = list[i];
    const std::wstring name = entry.substr(entry.find_last_of(L'\\') + 1);
    // An 8.3 name has at most 8 + 1 + 3 = 12 characters; "another long name.text" has 22.
    EXPECT_LE(name.size(), 12u) << WideToUtf8(entry);
    EXPECT_EQ(name.find(L' '), std::wstring::npos) << WideToUtf8(entry);
    // The entry is the folder part of its mask as given (long) plus the short name, and
    // still reaches the file.
    EXPECT_TRUE(SameText(entry.substr(0, entry.size() - name.size()),
                         expected[i].substr(0, expected[i].find_last_of(L'\\') + 1)));
    EXPECT_TRUE(SameText(LongForm(entry), expected[i])) << WideToUtf8(entry);
  }
}

// Text.

struct FindCase {
  const wchar_t* sub;
  const wchar_t* text;
  bool caseSensitive;
  bool forward;
  // Counted from 1. Searching backward, 0 means from the end; searching forward, it is out of
  // range.
  int offset;
  // Start of the match counted from 1, or 0 when there is none.
  int expected;
};

// In xxabyyab the matches start at 3 and 7. Backward, the result is the last start not beyond
// Offset: 6 gives 3, and 7 gives 7. Forward, it is the first start at or after Offset: 4 passes
// over 3 and gives 7. A backward Offset past the end, such as 10 in a text of 4, counts as the
// end, while a forward Offset of 5 there gives 0.
TEST(FindSubstring, Table) {
  const FindCase cases[] = {
      {L"ab", L"xxabyyab", true, false, 0, 7},   // backward from the end
      {L"ab", L"xxabyyab", true, false, 6, 3},   // the later match starts after Offset
      {L"ab", L"xxabyyab", true, false, 7, 7},   // a match may start at Offset
      {L"ab", L"xxabyyab", true, false, 2, 0},
      {L"ab", L"xxabyyab", true, true, 4, 7},    // forward from Offset
      {L"ab", L"xxabyyab", true, true, 3, 3},
      {L"ab", L"xxabyyab", true, true, 1, 3},
      {L"AB", L"xxabyy", false, true, 1, 3},
      {L"AB", L"xxabyy", true, true, 1, 0},
      {L"ab", L"xxABYY", false, false, 0, 3},
      {L"bd", L"abc", true, false, 0, 0},        // only a first character matches
      {L"bc", L"abc", true, false, 0, 2},
      {L"abcd", L"abc", true, false, 0, 0},
      {L"ab", L"xxab", true, true, 0, 0},        // Offset outside 1..length
      {L"ab", L"xxab", true, true, 5, 0},
      {L"ab", L"xxab", true, false, 10, 3},
      {L"", L"abc", true, true, 1, 0},
      {L"a", L"", true, false, 0, 0},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(FindSubstring(c.sub, c.text, c.caseSensitive, c.forward, c.offset), c.expected)
        << WideToUtf8(c.sub) << " in " << WideToUtf8(c.text) << " forward=" << c.forward << " offset=" << c.offset;
  }
}

TEST(Newlines, EncodeThenDecodeGivesBackCrLfBreaks) {
  const std::wstring text = L"line 1\r\nline 2\r\n\r\nend";
  // The empty line yields two markers side by side; neighbouring breaks are not merged.
  EXPECT_EQ(EncodeNewlines(text), L"line 1$NEWLINE$line 2$NEWLINE$$NEWLINE$end");
  EXPECT_EQ(DecodeNewlines(EncodeNewlines(text)), text);
}

TEST(Newlines, LoneBreaksStayAndDecodingIgnoresCase) {
  // Only the pair CR LF is encoded. In \n\r the two stand in the other order, so they stay as they
  // are.
  EXPECT_EQ(EncodeNewlines(L"a\nb\rc\n\rd"), L"a\nb\rc\n\rd");
  EXPECT_EQ(DecodeNewlines(L"a$newline$b$NewLine$c"), L"a\r\nb\r\nc");
  // Without the closing $ it is no marker and remains plain text.
  EXPECT_EQ(DecodeNewlines(L"$NEWLINE"), L"$NEWLINE");
}

TEST(Conversions, Int64ToText) {
  EXPECT_EQ(Int64ToText(0), L"0");
  EXPECT_EQ(Int64ToText(-42), L"-42");
  EXPECT_EQ(Int64ToText(INT64_MAX), L"9223372036854775807");
  // The minimum has no positive counterpart in 64 bits, so a conversion that negates first would
  // overflow here.
  EXPECT_EQ(Int64ToText(INT64_MIN), L"-9223372036854775808");
}

TEST(Conversions, WideToOemUsesTheDefaultCharacterWithoutBestFit) {
  EXPECT_EQ(WideToOem(L""), "");
  EXPECT_EQ(WideToOem(L"setup 1.txt"), "setup 1.txt");
  CPINFO info{};
  ASSERT_TRUE(GetCPInfo(CP_OEMCP, &info));
  // DefaultChar[0] is the whole replacement in a single-byte code page. A double-byte one may even
  // have an exact form for U+4E2D, so the rest is skipped there.
  if (info.MaxCharSize != 1) GTEST_SKIP() << "the OEM code page is not a single-byte one";
  // U+0101 has a best-fit "a" in the Western OEM code pages, but no exact form.
  const std::string expected(1, static_cast<char>(info.DefaultChar[0]));
  EXPECT_EQ(WideToOem(L"\u0101"), expected);
  EXPECT_EQ(WideToOem(L"x\u4E2Dy"), "x" + expected + "y");
}

// The size counts characters including the terminator: 8 leaves room for 7, so 0123456789 becomes
// 0123456. A null source leaves the buffer as it is, whereas an empty one clears it.
TEST(Conversions, CopyPWideChar) {
  wchar_t dest[8] = L"keep";
  CopyPWideChar(dest, 8, nullptr);
  EXPECT_STREQ(dest, L"keep");
  CopyPWideChar(dest, 8, L"abc");
  EXPECT_STREQ(dest, L"abc");
  CopyPWideChar(dest, 8, L"");
  EXPECT_STREQ(dest, L"");
  CopyPWideChar(dest, 8, L"0123456789");  // cut to the buffer, always terminated
  EXPECT_STREQ(dest, L"0123456");
}

// Program starts.

TEST(ShellExecute, WaitReturnsTheExitCode) {
  EXPECT_EQ(ShellExecuteAndWait(testfixtures::SystemFolder() + L"cmd.exe", L"/c exit 7", false, true), 7);
  // A bare name is found in the system folder.
  EXPECT_EQ(ShellExecuteAndWait(L"cmd.exe", L"/c exit 3", false, true), 3);
  EXPECT_EQ(ShellExecuteAndWait(L"cmd", L"/c exit 4", false, true), 4);
}

TEST(ShellExecute, WithoutWaitTheProcessStillRuns) {
  const std::wstring ping = testfixtures::SystemFolder() + L"ping.exe";
  if (!PathExists(ping)) GTEST_SKIP() << "no ping.exe";
  // ping sends its three echoes about a second apart, so the process is still running when its
  // exit code is read. A program that ends at once would make the result depend on timing.
  EXPECT_EQ(ShellExecuteAndWait(ping, L"-n 3 127.0.0.1", false, false), static_cast<int>(STILL_ACTIVE));
}

TEST(ShellExecute, FilesNoProgramCanOpenGiveMinusOne) {
  EXPECT_EQ(ShellExecuteAndWait(L"C:\\no such folder\\no such program.exe", L"", false, true), -1);
  EXPECT_EQ(ShellExecuteAndWait(L"", L"", false, true), -1);
}

TEST_F(TempTree, UnregisteredFileTypeGivesMinusOne) {
  // The file exists, so the failure comes from its extension, which must have no program
  // registered on the test machine.
  Make(L"data.zovnothing");
  EXPECT_EQ(ShellExecuteAndWait(root_ + L"data.zovnothing", L"", false, true), -1);
}

TEST_F(TempTree, InFolderRunsInThatFolder) {
  Make(L"marker.txt");
  const std::wstring cmd = testfixtures::SystemFolder() + L"cmd.exe";
  // marker.txt is a relative name, which cmd looks up in its own current folder. The same command
  // line gives 5 in root_ and 6 in the system folder; the folder argument is all that differs.
  EXPECT_EQ(ShellExecuteInFolder(cmd, L"/c if exist marker.txt (exit 5) else (exit 6)", root_, false, true), 5);
  EXPECT_EQ(ShellExecuteInFolder(cmd, L"/c if exist marker.txt (exit 5) else (exit 6)", testfixtures::SystemFolder(),
                                 false, true),
            6);
}

TEST_F(TempTree, BareNameIsNeverTakenFromTheCurrentFolder) {
  // A planted program in the current folder that would leave a mark if it ran.
  const std::wstring mark = root_ + L"ran.txt";
  std::string script = "@echo x> \"" + WideToUtf8(mark) + "\"\r\n";
  ASSERT_TRUE(WriteFileBytes(root_ + L"zovplanted.cmd", script));
  const std::wstring before = GetCurrentFolder();
  ASSERT_TRUE(SetCurrentDirectoryW(root_.c_str()));
  const int result = ShellExecuteAndWait(L"zovplanted.cmd", L"", false, true);
  const int withoutExtension = ShellExecuteAndWait(L"zovplanted", L"", false, true);
  // The current folder belongs to the whole process, so it is restored before the results are
  // checked. Windows also refuses to delete a folder that is some process's current one, which
  // would keep root_ from being removed.
  SetCurrentDirectoryW(before.c_str());
  EXPECT_EQ(result, -1);
  EXPECT_EQ(withoutExtension, -1);
  EXPECT_FALSE(PathExists(mark));
  // Named by its path, the author's program runs.
  EXPECT_EQ(ShellExecuteAndWait(root_ + L"zovplanted.cmd", L"", false, true), 0);
  EXPECT_TRUE(PathExists(mark));
}

TEST_F(TempTree, OnlyFullPathsUrlsAndProgramsOfTheSystemFoldersAreStarted) {
  Make(L"prog.exe");
  Make(L"sub\\prog.exe");
  Make(L"doc.txt");
  Make(L"zovpathonly.cmd");
  const std::wstring before = GetCurrentFolder();
  ASSERT_TRUE(SetCurrentDirectoryW(root_.c_str()));
  // A folder of PATH is a place a user may write to.
  const DWORD pathChars = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  // The first call returns the size with the terminator, the second the length without it. For a
  // PATH of 100 characters these are 101 and 100, so the resize cuts off the spare null before
  // savedPath is used again.
  std::wstring savedPath(pathChars, L'\0');
  savedPath.resize(GetEnvironmentVariableW(L"PATH", savedPath.data(), pathChars));
  // With root_ in front, an ordinary search along PATH would find zovpathonly.cmd, so its refusal
  // below shows that PATH is not used.
  SetEnvironmentVariableW(L"PATH", (root_ + L";" + savedPath).c_str());

  struct Case {
    std::wstring file;
    bool resolves;
    std::wstring expected;  // empty: the file itself
  } cases[] = {
      {root_ + L"prog.exe", true, {}},
      {root_ + L"doc.txt", true, {}},  // a document, opened by its program
      {L"\\\\?\\" + root_ + L"doc.txt", true, {}},
      {root_ + L"sub\\..\\doc.txt", true, {}},
      {L"https://example.invalid/setup", true, {}},
      {L"mailto:someone@example.invalid", true, {}},
      {L"cmd.exe", true, L"\\cmd.exe"},
      {L"cmd", true, L"\\cmd.exe"},
      {L"", false, {}},
      {L"prog.exe", false, {}},         // only in the current folder
      {L"zovpathonly.cmd", false, {}},  // only in a folder of PATH
      {L"zovpathonly", false, {}},
      {L"sub\\prog.exe", false, {}},
      {L".\\prog.exe", false, {}},
      {L"sub/prog.exe", false, {}},
      {L"C:prog.exe", false, {}},
      {L"\\prog.exe", false, {}},
      {L"prog.exe:stream", false, {}},
      {L"file:///" + root_ + L"prog.exe", false, {}},
      {root_ + L"missing.exe", false, {}},
      {L"\\\\.\\" + root_ + L"prog.exe", false, {}},
      {L"zovnosuchprogram", false, {}},
  };
  for (const Case& c : cases) {
    std::wstring resolved, error;
    const bool ok = ResolveProgramPath(c.file, resolved, error);
    EXPECT_EQ(ok, c.resolves) << WideToUtf8(c.file) << ": " << WideToUtf8(error);
    if (!ok) {
      EXPECT_TRUE(resolved.empty()) << WideToUtf8(c.file);
      EXPECT_FALSE(error.empty()) << WideToUtf8(c.file);
    } else if (c.expected.empty()) {
      EXPECT_EQ(resolved, c.file);
    } else {
      // std::min guards the unsigned subtraction: were resolved shorter than expected, it would
      // wrap around and substr would throw.
      EXPECT_TRUE(SameText(resolved.substr(resolved.size() - std::min(resolved.size(), c.expected.size())), c.expected))
          << WideToUtf8(resolved);
      EXPECT_TRUE(PathExists(resolved)) << WideToUtf8(resolved);
      EXPECT_FALSE(SameText(resolved.substr(0, root_.size()), root_)) << WideToUtf8(resolved);
    }
  }
  // Started, a refused name fails as a file that cannot be opened does.
  SetLastError(0);
  EXPECT_EQ(ShellExecuteAndWait(L"zovpathonly", L"", false, true), -1);
  // The last error was set to 0 before the start, so this code stems from the refusal and not from
  // an earlier call.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  SetEnvironmentVariableW(L"PATH", savedPath.c_str());
  SetCurrentDirectoryW(before.c_str());
}

// Folders and devices.

TEST(ShellFolders, GetShFolderPathGivesTheShortFormOfTheFolder) {
  std::wstring path;
  ASSERT_TRUE(GetShFolderPath(CSIDL_WINDOWS, path));
  wchar_t windows[MAX_PATH + 1];
  const UINT got = GetWindowsDirectoryW(windows, MAX_PATH + 1);
  EXPECT_TRUE(SameText(LongForm(path), std::wstring(windows, got))) << WideToUtf8(path);
  EXPECT_EQ(path.find(L' '), std::wstring::npos);
  EXPECT_FALSE(GetShFolderPath(0x7FFF, path));
}

// The program folders' fall-back where the registry view has no "ProgramFilesDir" (as the
// wine64-only prefix had): the short form, which a setup would show as its destination.
TEST(ShellFolders, TheProgramFoldersFallBackToTheirShortForm) {
  for (const auto& [csidl, tail] : {std::pair{CSIDL_PROGRAM_FILES, L"\\Program Files"},
                                    std::pair{CSIDL_PROGRAM_FILES_COMMON, L"\\Program Files\\Common Files"}}) {
    std::wstring path;
    ASSERT_TRUE(GetShFolderPath(csidl, path)) << csidl;
    EXPECT_EQ(path.find(L' '), std::wstring::npos) << WideToUtf8(path);
    // Expanding the short form has to lead back to the long name. Comparing the tail alone leaves
    // the drive letter open.
    EXPECT_TRUE(EndsText(tail, LongForm(path))) << WideToUtf8(LongForm(path));
  }
}

TEST_F(TempTree, PathFromIdListOfFolderAndFile) {
  Make(L"a long file name.text");
  LPITEMIDLIST folderList = nullptr;
  // The shell allocates the id list; the test owns it and has to release it with CoTaskMemFree.
  ASSERT_EQ(SHParseDisplayName(StripTrailingBackslash(root_).c_str(), nullptr, &folderList, 0, nullptr), S_OK);
  std::wstring buffer;
  EXPECT_NE(PathFromIdList(folderList, buffer), 0);
  EXPECT_TRUE(SameText(buffer, StripTrailingBackslash(root_))) << WideToUtf8(buffer);
  CoTaskMemFree(folderList);

  // A file is no folder: its path comes back in the short form.
  LPITEMIDLIST fileList = nullptr;
  ASSERT_EQ(SHParseDisplayName((root_ + L"a long file name.text").c_str(), nullptr, &fileList, 0, nullptr), S_OK);
  EXPECT_NE(PathFromIdList(fileList, buffer), 0);
  EXPECT_EQ(buffer.find(L' '), std::wstring::npos) << WideToUtf8(buffer);
  EXPECT_TRUE(SameText(LongForm(buffer), root_ + L"a long file name.text")) << WideToUtf8(buffer);
  CoTaskMemFree(fileList);
}

TEST(ShellFolders, SystemWow64FolderHasNoTrailingBackslash) {
  const std::wstring folder = GetSystemWow64Folder();
  // Returning here also keeps back() below from being called on an empty string, which is
  // undefined.
  if (folder.empty()) GTEST_SKIP() << "no WOW64 folder on this system";
  EXPECT_NE(folder.back(), L'\\');
  EXPECT_TRUE(EndsText(L"syswow64", folder)) << WideToUtf8(folder);
}

TEST(Devices, ScreenDpiAndFreeBytes) {
  EXPECT_GT(GetScreenDpi(), 0);
  // Free space changes while the test runs, so only its sign is checked. A relative path names no
  // drive and gives 0, as does a share whose host cannot be reached.
  EXPECT_GT(GetDriveFreeBytes(L"C:\\windows\\system32\\x.dll"), 0);
  EXPECT_GT(GetDriveFreeBytes(L"c:"), 0);
  EXPECT_EQ(GetDriveFreeBytes(L"relative\\path"), 0);
  EXPECT_EQ(GetDriveFreeBytes(L"\\\\no-such-host\\share\\x"), 0);
}

// The folder browser, answered by a helper thread that presses a button in it.

struct BrowserSearch {
  std::wstring title;
  HWND found = nullptr;
  // Scratch result for the window being examined: MatchTitleText sets it and MatchBrowser reads
  // it.
  bool hasTitle = false;
};

// Runs for each descendant of one window and goes on after a match. It sets hasTitle but does not
// clear it, so MatchBrowser has to reset the flag before each window, or a title seen earlier
// would count for the next one.
BOOL CALLBACK MatchTitleText(HWND child, LPARAM param) {
  auto* search = reinterpret_cast<BrowserSearch*>(param);
  wchar_t text[256] = {};
  GetWindowTextW(child, text, 256);
  if (search->title == text) search->hasTitle = true;
  return TRUE;
}

// TRUE moves on to the next top-level window; FALSE ends the search with found set. Process,
// dialog class and visibility are tested before the more costly walk through the children. A
// dialog still hidden is passed over, so polling finds the browser once it is shown.
BOOL CALLBACK MatchBrowser(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<BrowserSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, 64);
  if (pid != GetCurrentProcessId() || std::wstring(cls) != L"#32770" || !IsWindowVisible(window)) return TRUE;
  // The title is a static text of the dialog.
  search->hasTitle = false;
  EnumChildWindows(window, MatchTitleText, param);
  if (!search->hasTitle) return TRUE;
  search->found = window;
  return FALSE;
}

HWND FindBrowser(const std::wstring& title) {
  BrowserSearch search{title};
  EnumWindows(MatchBrowser, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Whether the browser's folder tree has a folder selected: what its OK returns.
bool HasSelectedFolder(HWND browser) {
  HWND tree = FindWindowExW(browser, nullptr, WC_TREEVIEWW, nullptr);
  // FindWindowExW looks at direct children only. The tree may sit one level lower, so each child
  // of the dialog is searched in turn until a tree turns up.
  for (HWND child = GetWindow(browser, GW_CHILD); child && !tree; child = GetWindow(child, GW_HWNDNEXT))
    tree = FindWindowExW(child, nullptr, WC_TREEVIEWW, nullptr);
  return tree && SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0) != 0;
}

// Presses the button (or closes the window) of the browser once it shows with a folder selected.
std::thread Answer(const std::wstring& title, std::atomic<bool>& seen, UINT message, WPARAM wParam) {
  // title is copied into the thread, but seen is a reference: the caller's flag must outlive the
  // thread, hence the join in each test.
  return std::thread([title, &seen, message, wParam] {
    HWND browser = nullptr;
    if (!testfixtures::WaitUntil([&] { return (browser = FindBrowser(title)) != nullptr; })) return;
    seen = true;
    testfixtures::WaitUntil([&] { return HasSelectedFolder(browser); });
    // Posted, so the helper does not wait for the dialog to handle it. It goes out even if the
    // wait for a selection ran out, since BrowseForFolder blocks the test thread until the dialog
    // ends.
    PostMessageW(browser, message, wParam, 0);
  });
}

TEST(BrowseForFolder, ClosedBrowserChoosesNothing) {
  const std::wstring title = L"Pick a folder (closed)";
  std::atomic<bool> seen{false};
  // Has to start before BrowseForFolder, which returns only after the dialog is answered. Each
  // browser test has its own title, so a helper cannot answer another test's dialog.
  std::thread helper = Answer(title, seen, WM_CLOSE, 0);
  std::wstring folder = L"stale";
  const bool chosen = BrowseForFolder(title, L"", nullptr, folder);
  // Joined before any check: destroying a std::thread that is still joinable ends the program.
  helper.join();
  EXPECT_TRUE(seen);
  EXPECT_FALSE(chosen);
  // The text was "stale" before the call, so this shows that a closed browser clears the output.
  EXPECT_TRUE(folder.empty());
}

TEST_F(TempTree, BrowserRootedAtAFolderReturnsItOnOk) {
  const std::wstring title = L"Pick a folder (ok)";
  std::atomic<bool> seen{false};
  std::thread helper = Answer(title, seen, WM_COMMAND, IDOK);
  std::wstring folder;
  // The tree starts at root_, so OK can return that folder without a click in the tree.
  const bool chosen = BrowseForFolder(title, StripTrailingBackslash(root_), nullptr, folder);
  helper.join();
  EXPECT_TRUE(seen);
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(SameText(folder, StripTrailingBackslash(root_))) << WideToUtf8(folder);
}

}  // namespace
