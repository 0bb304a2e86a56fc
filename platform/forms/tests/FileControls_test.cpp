/*
 * Runs the directory, file, drive and filter lists against a real folder tree, linked on one form:
 * a drive change moves the directory list, that moves the file list and the label, and the filter
 * sets the file list's mask. The form is loaded once for the suite while each test gets a fresh
 * tree, so tests that leave another mask or filter put the old one back. What the list windows
 * hold is read by messages, and a user's choice is played by setting the selection and then
 * sending the notification. Handler calls are logged, so a test can count the changes an action
 * reported.
 */
#include "platform/forms/FileControls.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/forms/tests/DefinitionStream.h"

using namespace zov;
using namespace zov::testdfm;
using zov::testfixtures::TTempFolder;

namespace {

// Links point both ways through the text: Dirs1 names Label1, which comes before it, and Files1,
// which comes after, so references can be settled only once the later components exist. The four
// lists share the handler Changed; the log tells them apart by component name, as in
// "Dirs1.Changed".
const wchar_t* const kFileControlsDefinition = LR"dfm(
object Form1: TForm
  Left = 40
  Top = 30
  Caption = 'File controls'
  ClientWidth = 560
  ClientHeight = 300
  object Label1: TLabel
    Left = 8
    Top = 4
    Width = 400
    Height = 13
    Caption = 'no folder'
  end
  object Dirs1: TDirectoryListBox
    Left = 8
    Top = 48
    Width = 200
    Height = 200
    TabOrder = 2
    DirLabel = Label1
    FileList = Files1
    OnChange = Changed
  end
  object Drive1: TDriveComboBox
    Left = 8
    Top = 20
    Width = 200
    Height = 21
    TabOrder = 0
    DirList = Dirs1
    OnChange = Changed
  end
  object Filter1: TFilterComboBox
    Left = 216
    Top = 20
    Width = 200
    Height = 21
    TabOrder = 1
    Filter = 'Text files (*.txt)|*.txt|Logs and texts|*.log;*.txt|All files|*.*'
    FileList = Files1
    OnChange = Changed
  end
  object Files1: TFileListBox
    Left = 216
    Top = 48
    Width = 200
    Height = 200
    TabOrder = 3
    Mask = '*.txt'
    ShowGlyphs = True
    OnChange = Changed
  end
end
)dfm";

// Creates an empty file, or empties one that is there, and closes it on return. The long form of
// the path lets it work past MAX_PATH. A failed ASSERT here marks the test as failed but returns
// from this helper alone, so the test goes on.
void MakeFile(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  UniqueHandle h(CreateFileW(LongPathForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr));
  ASSERT_TRUE(static_cast<bool>(h)) << WideToUtf8(path);
}

// A folder with files of several kinds, subfolders and a hidden folder; the path without its
// trailing backslash, as the controls give folders.
class FolderFixture {
 public:
  FolderFixture() : temp_(L"FileControls") {
    root = StripTrailingBackslash(temp_.Path());
    // b.TXT is there to show that masks ignore letter case, noext that *.* also takes names
    // without a dot.
    for (const wchar_t* name : {L"a.txt", L"b.TXT", L"c.log", L"noext"}) MakeFile(root + L"\\" + name);
    MakeFile(root + L"\\hidden.txt", FILE_ATTRIBUTE_HIDDEN);
    for (const wchar_t* name : {L"sub1", L"sub2", L"secret"}) CreateDirectoryW((root + L"\\" + name).c_str(), nullptr);
    // Hidden is set in a second step, since CreateDirectoryW takes no file attributes.
    SetFileAttributesW((root + L"\\secret").c_str(), FILE_ATTRIBUTE_HIDDEN);
    MakeFile(root + L"\\sub2\\inner.txt");
  }
  std::wstring root;

 private:
  TTempFolder temp_;
};

std::vector<std::wstring> WindowItems(HWND list) {
  std::vector<std::wstring> items;
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    wchar_t text[MAX_PATH + 4] = {};
    // LB_GETTEXT takes no buffer size, so the length is asked first; a text of MAX_PATH characters
    // or more comes back as an empty item instead of overrunning the buffer.
    if (SendMessageW(list, LB_GETTEXTLEN, i, 0) < MAX_PATH) SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
    items.push_back(text);
  }
  return items;
}

// A notification of a control's window as its parent receives it.
void Notify(HWND control, UINT code) {
  // Windows sends no notification when a program sets the selection with LB_SETCURSEL or
  // CB_SETCURSEL, so the tests set it and then call this to play the user's part.
  SendMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
}

using Names = std::vector<std::wstring>;

TEST(FolderEntries, MasksAndFileTypesChooseTheEntries) {
  FolderFixture folder;
  // An empty mask means the same as *.*; masks are split at semicolons, spaces around them are
  // dropped, and a file matched twice is listed once. ftHidden added to ftNormal brings in hidden
  // files, and alone it lists just those: *.txt then gives hidden.txt but not a.txt. Folders come
  // in brackets and must match the mask too, so sub* leaves out [..], and the hidden folder secret
  // needs ftHidden besides ftDirectory.
  struct Case {
    const wchar_t* masks;
    int64_t types;
    Names expected;
  } cases[] = {
      {L"*.*", ftNormal, {L"a.txt", L"b.TXT", L"c.log", L"noext"}},
      {L"", ftNormal, {L"a.txt", L"b.TXT", L"c.log", L"noext"}},
      {L"*.txt", ftNormal, {L"a.txt", L"b.TXT"}},
      {L" *.log ; *.txt;*.txt", ftNormal, {L"a.txt", L"b.TXT", L"c.log"}},
      {L"*.txt", ftNormal | ftHidden, {L"a.txt", L"b.TXT", L"hidden.txt"}},
      {L"*.txt", ftHidden, {L"hidden.txt"}},
      {L"sub*", ftNormal | ftDirectory, {L"[sub1]", L"[sub2]"}},
      {L"*", ftDirectory | ftHidden, {L"[..]", L"[secret]", L"[sub1]", L"[sub2]", L"hidden.txt"}},
      // A mask is a name pattern: one with a path lists nothing of another folder.
      {L"sub2\\*", ftNormal, {}},
      {L"..\\*", ftNormal | ftDirectory, {}},
      {L"C:\\*", ftNormal, {}},
      {L"..", ftNormal | ftDirectory, {}},
  };
  for (const Case& c : cases) {
    Names got = ListFolderEntries(folder.root, c.masks, c.types);
    // Both sides are sorted the same way, so the table checks which entries come and not their
    // order; the order of files has its own check after the loop.
    std::sort(got.begin(), got.end(), [](const std::wstring& a, const std::wstring& b) { return AnsiCompareText(a, b) < 0; });
    Names expected = c.expected;
    std::sort(expected.begin(), expected.end(),
              [](const std::wstring& a, const std::wstring& b) { return AnsiCompareText(a, b) < 0; });
    EXPECT_EQ(got, expected) << WideToUtf8(c.masks);
  }
  // Files come in the order the list shows them: by name, letter case ignored.
  EXPECT_EQ(ListFolderEntries(folder.root, L"*.txt;*.log", ftNormal), (Names{L"a.txt", L"b.TXT", L"c.log"}));
  EXPECT_TRUE(ListFolderEntries(folder.root + L"\\missing", L"*.*", ftNormal).empty());
}

TEST(FolderEntries, PathsPastMaxPathAreListed) {
  FolderFixture folder;
  // Levels are added until the path has at least MAX_PATH + 40 = 300 characters, while each single
  // name stays short enough to be legal.
  std::wstring deep = folder.root;
  while (deep.size() < MAX_PATH + 40) deep += L"\\a_rather_long_folder_name_for_depth";
  ASSERT_TRUE(ForceDirectoriesEx(deep));
  MakeFile(deep + L"\\far.txt");
  EXPECT_EQ(ListFolderEntries(deep, L"*.txt", ftNormal), Names{L"far.txt"});
}

class FileControls : public FormSuite<FileControls> {
 protected:
  static void SetUpTestSuite() { LoadSuite(kFileControlsDefinition, {L"Changed"}); }
  void SetUp() override {
    FormSuite::SetUp();
    folder = std::make_unique<FolderFixture>();
  }
  void TearDown() override {
    // Off the fixture's folder before it goes.
    Get<TDirectoryListBox>(L"Dirs1").SetDirectory(GetTempFolder());
    folder.reset();
  }
  static size_t Count(const std::wstring& event) {
    return static_cast<size_t>(std::count(events->begin(), events->end(), event));
  }
  std::unique_ptr<FolderFixture> folder;
};

TEST_F(FileControls, ADirectoryListShowsTheTreeAndDrivesItsFileListAndLabel) {
  ShowForm();
  auto& dirs = Get<TDirectoryListBox>(L"Dirs1");
  auto& files = Get<TFileListBox>(L"Files1");
  ASSERT_TRUE(dirs.SetDirectory(folder->root + L"\\"));
  EXPECT_EQ(dirs.Directory(), folder->root);
  EXPECT_EQ(Count(L"Dirs1.Changed"), 1u);
  // The drive, every level down to the folder, then its visible subfolders.
  const Names items = WindowItems(dirs.Handle());
  // OpenedLevels counts the drive and the folders down to the open one. For C:\a\b it would be 3:
  // C:\, a and b at 0 to 2, then sub1 and sub2 at 3 and 4, five items in all. The open folder is
  // thus at OpenedLevels() - 1, and the hidden subfolder is not listed.
  ASSERT_EQ(static_cast<int>(items.size()), dirs.OpenedLevels() + 2);
  EXPECT_EQ(items.front(), folder->root.substr(0, 3));
  EXPECT_EQ(items[static_cast<size_t>(dirs.OpenedLevels() - 1)], ExtractFileName(folder->root));
  EXPECT_EQ(Names(items.end() - 2, items.end()), (Names{L"sub1", L"sub2"}));
  EXPECT_EQ(SendMessageW(dirs.Handle(), LB_GETCURSEL, 0, 0), dirs.OpenedLevels() - 1);
  EXPECT_EQ(dirs.GetItemPath(dirs.OpenedLevels() + 1), folder->root + L"\\sub2");
  EXPECT_EQ(dirs.GetItemPath(0), folder->root.substr(0, 3));
  // The file list and the label follow.
  EXPECT_EQ(files.Directory(), folder->root);
  EXPECT_EQ(WindowItems(files.Handle()), (Names{L"a.txt", L"b.TXT"}));
  EXPECT_EQ(Get(L"Label1").Caption, folder->root);
  // The label is painted again with it.
  ASSERT_TRUE(dirs.SetDirectory(folder->root + L"\\sub1"));
  // Painting what the move to sub1 left invalid empties the update region, so what GetUpdateRect
  // finds below comes from the next SetDirectory. The form's window is asked because the label is
  // painted on it.
  Pump();
  ASSERT_TRUE(dirs.SetDirectory(folder->root));
  RECT update{};
  EXPECT_TRUE(GetUpdateRect(Form().Handle(), &update, FALSE));
  const TControl& label = Get(L"Label1");
  EXPECT_TRUE(update.left <= label.Left && update.top <= label.Top && update.bottom >= label.Top + label.Height);

  // Enter opens the selected folder, a double-click too.
  SendMessageW(dirs.Handle(), LB_SETCURSEL, static_cast<WPARAM>(dirs.OpenedLevels() + 1), 0);
  // Without this answer the dialog key handling could take Enter for a default button before the
  // list sees it.
  EXPECT_TRUE(SendMessageW(dirs.Handle(), WM_GETDLGCODE, VK_RETURN, 0) & DLGC_WANTALLKEYS);
  SendMessageW(dirs.Handle(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(dirs.Directory(), folder->root + L"\\sub2");
  EXPECT_EQ(WindowItems(files.Handle()), Names{L"inner.txt"});
  // Four changes so far: the root, sub1, the root again and sub2.
  EXPECT_EQ(Count(L"Dirs1.Changed"), 4u);
  // The open folder sub2 is at OpenedLevels() - 1, so its parent is the item before it, at
  // OpenedLevels() - 2.
  SendMessageW(dirs.Handle(), LB_SETCURSEL, static_cast<WPARAM>(dirs.OpenedLevels() - 2), 0);
  Notify(dirs.Handle(), LBN_DBLCLK);
  EXPECT_EQ(dirs.Directory(), folder->root);
  // A folder that does not exist changes nothing.
  EXPECT_FALSE(dirs.SetDirectory(folder->root + L"\\missing"));
  EXPECT_EQ(dirs.Directory(), folder->root);
  EXPECT_EQ(Count(L"Dirs1.Changed"), 5u);
}

TEST_F(FileControls, AFilterComboSetsTheMaskOfItsFileList) {
  ShowForm();
  auto& filter = Get<TFilterComboBox>(L"Filter1");
  auto& files = Get<TFileListBox>(L"Files1");
  ASSERT_TRUE(files.SetDirectory(folder->root));
  // Filter holds pairs of description and mask, split by bars. The list shows the descriptions,
  // and the first entry is selected from the start, so the mask begins as *.txt.
  EXPECT_EQ(filter.Lines, (Names{L"Text files (*.txt)", L"Logs and texts", L"All files"}));
  EXPECT_EQ(filter.Mask(), L"*.txt");
  SendMessageW(filter.Handle(), CB_SETCURSEL, 1, 0);
  Notify(filter.Handle(), CBN_SELCHANGE);
  EXPECT_EQ(filter.Mask(), L"*.log;*.txt");
  EXPECT_EQ(files.Mask, L"*.log;*.txt");
  EXPECT_EQ(WindowItems(files.Handle()), (Names{L"a.txt", L"b.TXT", L"c.log"}));
  EXPECT_EQ(Count(L"Filter1.Changed"), 1u);
  SendMessageW(filter.Handle(), CB_SETCURSEL, 2, 0);
  Notify(filter.Handle(), CBN_SELCHANGE);
  EXPECT_EQ(WindowItems(files.Handle()), (Names{L"a.txt", L"b.TXT", L"c.log", L"noext"}));
  std::wstring mask;
  ASSERT_TRUE(filter.GetPropText(L"Mask", mask));
  EXPECT_EQ(mask, L"*.*");
  // A new filter selects its first entry and passes its mask on.
  ASSERT_TRUE(filter.SetPropText(L"Filter", L"Logs|*.log"));
  EXPECT_EQ(files.Mask, L"*.log");
  EXPECT_EQ(WindowItems(files.Handle()), Names{L"c.log"});
  // Puts the definition's filter back. Its first entry sets the file list's mask to *.txt again,
  // which other tests on the shared form count on.
  ASSERT_TRUE(filter.SetPropText(L"Filter", L"Text files (*.txt)|*.txt|Logs and texts|*.log;*.txt|All files|*.*"));
}

TEST_F(FileControls, TheFileNameSelectsAndReportsEveryChangeOfTheSelection) {
  ShowForm();
  auto& files = Get<TFileListBox>(L"Files1");
  ASSERT_TRUE(files.SetDirectory(folder->root));
  // SetDirectory may report a change of its own, so the counting starts after it.
  events->clear();
  EXPECT_EQ(files.FileName(), L"");
  files.SetFileName(folder->root + L"\\b.TXT");
  EXPECT_EQ(files.FileName(), folder->root + L"\\b.TXT");
  EXPECT_EQ(SendMessageW(files.Handle(), LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Count(L"Files1.Changed"), 1u);
  files.SetFileName(L"b.txt");  // the same file: no change
  EXPECT_EQ(Count(L"Files1.Changed"), 1u);
  // The user's selection.
  SendMessageW(files.Handle(), LB_SETCURSEL, 0, 0);
  Notify(files.Handle(), LBN_SELCHANGE);
  EXPECT_EQ(files.FileName(), folder->root + L"\\a.txt");
  EXPECT_EQ(Count(L"Files1.Changed"), 2u);
  // By text, as the rules set it.
  ASSERT_TRUE(files.SetPropText(L"ItemIndex", L"1"));
  EXPECT_EQ(files.FileName(), folder->root + L"\\b.TXT");
  EXPECT_EQ(Count(L"Files1.Changed"), 3u);
  // A file in another folder changes the folder.
  files.SetFileName(folder->root + L"\\sub2\\inner.txt");
  EXPECT_EQ(files.Directory(), folder->root + L"\\sub2");
  EXPECT_EQ(files.FileName(), folder->root + L"\\sub2\\inner.txt");
  // Folder and selection both change here, yet the one assignment is reported once.
  EXPECT_EQ(Count(L"Files1.Changed"), 4u);
  // A new folder leaves nothing selected, which is a change too.
  ASSERT_TRUE(files.SetDirectory(folder->root));
  EXPECT_EQ(files.FileName(), L"");
  EXPECT_EQ(Count(L"Files1.Changed"), 5u);
}

TEST_F(FileControls, ApplyFilePathTakesAFolderAFileOrAMask) {
  auto& files = Get<TFileListBox>(L"Files1");
  files.ApplyFilePath(folder->root + L"\\sub2");
  EXPECT_EQ(files.Directory(), folder->root + L"\\sub2");
  files.ApplyFilePath(folder->root + L"\\*.log");
  EXPECT_EQ(files.Directory(), folder->root);
  EXPECT_EQ(files.Mask, L"*.log");
  EXPECT_EQ(files.Lines, Names{L"c.log"});
  // A mask without a folder part applies to the folder already open.
  files.ApplyFilePath(L"*.txt");
  EXPECT_EQ(files.Directory(), folder->root);
  EXPECT_EQ(files.Lines, (Names{L"a.txt", L"b.TXT"}));
  files.ApplyFilePath(folder->root + L"\\a.txt");
  EXPECT_EQ(files.FileName(), folder->root + L"\\a.txt");
  // A name that is not listed selects nothing.
  files.ApplyFilePath(folder->root + L"\\c.log");
  EXPECT_EQ(files.FileName(), L"");
}

TEST_F(FileControls, TheDriveComboListsTheDrivesAndDrivesItsDirectoryList) {
  ShowForm();
  auto& drives = Get<TDriveComboBox>(L"Drive1");
  auto& dirs = Get<TDirectoryListBox>(L"Dirs1");
  // Wine's C: and its Z: for the host's root.
  auto starts = [&](wchar_t letter) {
    // Entries start with a lower-case letter and a colon, whatever case the drive is set with.
    return std::any_of(drives.Lines.begin(), drives.Lines.end(),
                       [&](const std::wstring& l) { return !l.empty() && l[0] == letter && l[1] == L':'; });
  };
  EXPECT_TRUE(starts(L'c'));
  EXPECT_TRUE(starts(L'z'));
  EXPECT_EQ(SendMessageW(drives.Handle(), CB_GETCOUNT, 0, 0), static_cast<LRESULT>(drives.Lines.size()));
  // Starts from C so that the step to Z is a real change, and the log is cleared in between. One
  // event from each list then shows that the change passes down the chain without repeating.
  ASSERT_TRUE(drives.SetDrive(L'C'));
  ASSERT_TRUE(dirs.SetDirectory(folder->root));
  events->clear();
  ASSERT_TRUE(drives.SetPropText(L"Drive", L"Z"));
  EXPECT_EQ(drives.Drive(), L'z');
  EXPECT_EQ(dirs.Directory(), L"Z:\\");
  EXPECT_EQ(Get<TFileListBox>(L"Files1").Directory(), L"Z:\\");
  EXPECT_EQ(Count(L"Drive1.Changed"), 1u);
  EXPECT_EQ(Count(L"Dirs1.Changed"), 1u);
  // The user's choice.
  const auto c = std::find_if(drives.Lines.begin(), drives.Lines.end(), [](const std::wstring& l) { return l[0] == L'c'; });
  SendMessageW(drives.Handle(), CB_SETCURSEL, static_cast<WPARAM>(c - drives.Lines.begin()), 0);
  Notify(drives.Handle(), CBN_SELCHANGE);
  EXPECT_EQ(drives.Drive(), L'c');
  EXPECT_EQ(dirs.Directory(), L"C:\\");
  EXPECT_EQ(Count(L"Drive1.Changed"), 2u);
  std::wstring text;
  ASSERT_TRUE(drives.GetPropText(L"Drive", text));
  EXPECT_EQ(text, L"c");
  EXPECT_THROW(drives.SetPropText(L"Drive", L"?"), EInOutError);
}

TEST_F(FileControls, RecreatedWindowsKeepTheFolderTheMaskAndTheSelection) {
  ShowForm();
  auto& dirs = Get<TDirectoryListBox>(L"Dirs1");
  auto& files = Get<TFileListBox>(L"Files1");
  ASSERT_TRUE(dirs.SetDirectory(folder->root));
  files.SetMask(L"*.txt;*.log");
  files.SetFileName(L"c.log");
  const Names dirItems = WindowItems(dirs.Handle());
  // Recreating destroys the list windows with their items, so folder, mask and selection have to
  // come back from what the controls themselves keep.
  Form().RecreateHandle();
  Pump();
  EXPECT_EQ(dirs.Directory(), folder->root);
  EXPECT_EQ(WindowItems(dirs.Handle()), dirItems);
  EXPECT_EQ(SendMessageW(dirs.Handle(), LB_GETCURSEL, 0, 0), dirs.OpenedLevels() - 1);
  EXPECT_EQ(files.Mask, L"*.txt;*.log");
  EXPECT_EQ(files.FileName(), folder->root + L"\\c.log");
  EXPECT_EQ(WindowItems(files.Handle()), (Names{L"a.txt", L"b.TXT", L"c.log"}));
  EXPECT_EQ(SendMessageW(files.Handle(), LB_GETCURSEL, 0, 0), 2);
  files.SetMask(L"*.txt");
}

TEST_F(FileControls, FoldersPastMaxPathAreShownInTheirLongForm) {
  ShowForm();
  auto& dirs = Get<TDirectoryListBox>(L"Dirs1");
  auto& files = Get<TFileListBox>(L"Files1");
  std::wstring deep = folder->root;
  while (deep.size() < MAX_PATH + 40) deep += L"\\a_rather_long_folder_name_for_depth";
  // The extra folder gives the directory list an item after the open one, so both kinds of path
  // are checked at this length: the open folder at OpenedLevels() - 1 and below at OpenedLevels().
  ASSERT_TRUE(ForceDirectoriesEx(deep + L"\\below"));
  MakeFile(deep + L"\\far.txt");
  ASSERT_TRUE(dirs.SetDirectory(deep));
  EXPECT_EQ(dirs.Directory(), deep);
  EXPECT_EQ(dirs.GetItemPath(dirs.OpenedLevels() - 1), deep);
  EXPECT_EQ(dirs.GetItemPath(dirs.OpenedLevels()), deep + L"\\below");
  EXPECT_EQ(files.Directory(), deep);
  EXPECT_EQ(WindowItems(files.Handle()), Names{L"far.txt"});
  files.SetFileName(L"far.txt");
  EXPECT_EQ(files.FileName(), deep + L"\\far.txt");
}

TEST_F(FileControls, PublishedPropertiesReadAndWriteAsText) {
  auto& dirs = Get<TDirectoryListBox>(L"Dirs1");
  auto& files = Get<TFileListBox>(L"Files1");
  auto text = [](const TComponent& c, const wchar_t* prop) {
    std::wstring t;
    EXPECT_TRUE(c.GetPropText(prop, t)) << WideToUtf8(prop);
    return t;
  };
  ASSERT_TRUE(dirs.SetPropText(L"Directory", folder->root + L"\\sub1"));
  EXPECT_EQ(text(dirs, L"Directory"), folder->root + L"\\sub1");
  EXPECT_EQ(text(files, L"Directory"), folder->root + L"\\sub1");
  EXPECT_EQ(text(dirs, L"FileList"), L"Files1");
  EXPECT_EQ(text(dirs, L"DirLabel"), L"Label1");
  EXPECT_EQ(text(dirs, L"Drive"), folder->root.substr(0, 1));
  // Set by text, a missing folder raises EInOutError where SetDirectory returns false; either way
  // the old folder stays.
  EXPECT_THROW(dirs.SetPropText(L"Directory", folder->root + L"\\missing"), EInOutError);
  EXPECT_EQ(text(dirs, L"Directory"), folder->root + L"\\sub1");

  ASSERT_TRUE(files.SetPropText(L"Directory", folder->root));
  ASSERT_TRUE(files.SetPropText(L"FileType", L"[ftHidden,ftNormal]"));
  EXPECT_EQ(text(files, L"FileType"), L"[ftHidden,ftNormal]");
  EXPECT_EQ(files.Lines, (Names{L"a.txt", L"b.TXT", L"hidden.txt"}));
  ASSERT_TRUE(files.SetPropText(L"FileType", L"[ftNormal]"));
  ASSERT_TRUE(files.SetPropText(L"Mask", L"*.log"));
  EXPECT_EQ(text(files, L"Mask"), L"*.log");
  ASSERT_TRUE(files.SetPropText(L"FileName", folder->root + L"\\c.log"));
  EXPECT_EQ(text(files, L"FileName"), folder->root + L"\\c.log");
  EXPECT_EQ(text(files, L"ShowGlyphs"), L"True");
  EXPECT_EQ(text(Get(L"Filter1"), L"FileList"), L"Files1");
  EXPECT_EQ(text(Get(L"Drive1"), L"DirList"), L"Dirs1");
  // The definition does not name TextCase, so this is the default, and it fits the lower-case
  // drive letters the combo lists.
  EXPECT_EQ(text(Get(L"Drive1"), L"TextCase"), L"tcLowerCase");
  files.SetMask(L"*.txt");
}

}  // namespace
