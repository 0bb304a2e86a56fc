/*
 * Drives a tree, a combo and a list of shell folders over a real temporary folder that is filled
 * anew for each test. The tests move a control with SetPath, or send the messages that its window
 * would cause, and then compare paths, window state and the log of events. Combo and list are
 * linked to each other, so moving one must move the other without reporting twice, whereas the
 * tree goes its own way. Teardown has to lead the controls out of the folder before it is deleted.
 */
#include "platform/forms/ShellControls.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/forms/tests/DefinitionStream.h"

using namespace zov;
using namespace zov::testdfm;
using zov::testfixtures::TTempFolder;

namespace {

// Combo1 names List1 before that object appears, and List1 names Combo1 in turn, so the links can
// be complete only after both have been read. Tree1 has no link.
const wchar_t* const kShellControlsDefinition = LR"dfm(
object Form1: TForm
  Left = 60
  Top = 40
  Caption = 'Shell controls'
  ClientWidth = 600
  ClientHeight = 320
  object Tree1: TPTShellTree
    Left = 8
    Top = 8
    Width = 200
    Height = 300
    TabOrder = 0
    HideSelection = False
    OnChange = TreeChange
  end
  object Combo1: TPTShellCombo
    Left = 216
    Top = 8
    Width = 376
    Height = 22
    TabOrder = 1
    ShellList = List1
    OnChange = ComboChange
  end
  object List1: TPTShellList
    Left = 216
    Top = 40
    Width = 376
    Height = 268
    TabOrder = 2
    ViewStyle = vsReport
    HideSelection = False
    ShellCombo = Combo1
    OnChange = ListChange
    OnFolderChanged = FolderChanged
  end
end
)dfm";

// The paths a shell list shows.
std::set<std::wstring> ItemPaths(const TPTShellList& list) {
  // Paths are lowered because Windows does not tell their case apart. A set hides order and
  // duplicates, so the caller checks the item count and the order separately.
  std::set<std::wstring> paths;
  for (int i = 0; i < list.ItemCount(); ++i) paths.insert(LowerCase(ShellItemPath(list.Item(i).Item.get())));
  return paths;
}

// Gives the item's position, which also serves as the row in the list's window, or -1 if the path
// is not shown.
int IndexOfPath(const TPTShellList& list, const std::wstring& path) {
  for (int i = 0; i < list.ItemCount(); ++i)
    if (AnsiSameText(ShellItemPath(list.Item(i).Item.get()), path)) return i;
  return -1;
}

// A list view tells its parent about clicks and keys through WM_NOTIFY, so this sends the parent
// the same message without real input. It carries the selected row, or -1 if there is none, so a
// test selects the item first.
void NotifyList(HWND list, UINT code) {
  NMITEMACTIVATE nm{};
  nm.hdr.hwndFrom = list;
  nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(list));
  nm.hdr.code = code;
  nm.iItem = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  SendMessageW(GetParent(list), WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

// Setting the state by message makes the window send its own change notifications, as a user's
// click would. The mask limits the change to these two bits.
void SelectListItem(HWND list, int index) {
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
}

class ShellControls : public FormSuite<ShellControls> {
 protected:
  static void SetUpTestSuite() {
    // Loaded once for the whole suite; the names are those of the handlers that the definition
    // refers to.
    LoadSuite(kShellControlsDefinition, {L"TreeChange", L"ComboChange", L"ListChange", L"FolderChanged"});
  }
  void SetUp() override {
    FormSuite::SetUp();
    temp = std::make_unique<TTempFolder>(L"ShellControls");
    // Without the trailing backslash the paths below are joined with exactly one, and
    // ExtractFileName(root) gives the folder's name instead of an empty text.
    root = StripTrailingBackslash(temp->Path());
    testfixtures::MakeFile(root + L"\\note.txt", "");
    testfixtures::MakeFile(root + L"\\setup.exe", "");
    CreateDirectoryW((root + L"\\sub1").c_str(), nullptr);
    CreateDirectoryW((root + L"\\sub2").c_str(), nullptr);
    // The one item in sub2, which a later test counts after opening that folder; sub1 stays empty.
    testfixtures::MakeFile(root + L"\\sub2\\inner.txt", "");
    // OnChange also arrives for changes that select nothing new, such as an item losing its
    // selection. The flag keeps those out of selectedChanges.
    hooks->emplace(L"ListChange", [this](TComponent& sender) {
      auto& list = static_cast<TPTShellList&>(sender);
      if (list.EventIsSelectedStateChange) selectedChanges.push_back(list.SelectedPath());
    });
  }
  void TearDown() override {
    // Off the fixture's folder before it goes.
    Get<TPTShellList>(L"List1").SetPath(GetTempFolder());
    // Combo1 needs no call of its own, since it follows the list.
    Get<TPTShellTree>(L"Tree1").SetPath(GetTempFolder());
    temp.reset();
  }
  // An entry of the log is the component's name, a dot and the handler's name, as in
  // "List1.FolderChanged", and has to match in full.
  static size_t Count(const std::wstring& event) {
    return static_cast<size_t>(std::count(events->begin(), events->end(), event));
  }
  std::unique_ptr<TTempFolder> temp;
  std::wstring root;
  // Paths in the order they were selected, filled by the ListChange hook.
  std::vector<std::wstring> selectedChanges;
};

TEST_F(ShellControls, AShellListShowsAFoldersItemsWithTheirIcons) {
  ShowForm();
  auto& list = Get<TPTShellList>(L"List1");
  ASSERT_TRUE(list.SetPath(root + L"\\"));
  // The path was given with a trailing backslash and is reported without it.
  EXPECT_TRUE(AnsiSameText(list.Path(), root)) << WideToUtf8(list.Path());
  EXPECT_EQ(Count(L"List1.FolderChanged"), 1u);
  EXPECT_EQ(ItemPaths(list), (std::set<std::wstring>{LowerCase(root + L"\\note.txt"), LowerCase(root + L"\\setup.exe"),
                                                      LowerCase(root + L"\\sub1"), LowerCase(root + L"\\sub2")}));
  // Folders first, and the window shows every item with its icon from the system list.
  ASSERT_EQ(list.ItemCount(), 4);
  EXPECT_TRUE(list.Item(0).Folder);
  EXPECT_TRUE(list.Item(1).Folder);
  EXPECT_FALSE(list.Item(2).Folder);
  EXPECT_EQ(SendMessageW(list.Handle(), LVM_GETITEMCOUNT, 0, 0), 4);
  EXPECT_NE(SendMessageW(list.Handle(), LVM_GETIMAGELIST, LVSIL_SMALL, 0), 0);
  for (int i = 0; i < list.ItemCount(); ++i) {
    EXPECT_GE(list.Item(i).Icon, 0) << i;
    // Asks the window for the image index of each row, which must be the one the component holds;
    // an index alone would draw nothing without the image list checked above.
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = i;
    SendMessageW(list.Handle(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(item.iImage, list.Item(i).Icon) << i;
  }
  // A missing folder and a file are both refused by returning false, and the list stays where it
  // was.
  EXPECT_FALSE(list.SetPath(root + L"\\missing"));
  EXPECT_FALSE(list.SetPath(root + L"\\note.txt"));
  EXPECT_TRUE(AnsiSameText(list.Path(), root));
}

TEST_F(ShellControls, TheListReportsANewSelectionAndOpensOnlyFolders) {
  ShowForm();
  auto& list = Get<TPTShellList>(L"List1");
  ASSERT_TRUE(list.SetPath(root));
  const int note = IndexOfPath(list, root + L"\\note.txt");
  const int exe = IndexOfPath(list, root + L"\\setup.exe");
  const int sub2 = IndexOfPath(list, root + L"\\sub2");
  ASSERT_GE(note, 0);
  SelectListItem(list.Handle(), note);
  ASSERT_EQ(selectedChanges.size(), 1u);
  EXPECT_TRUE(AnsiSameText(selectedChanges[0], root + L"\\note.txt"));
  EXPECT_TRUE(AnsiSameText(list.SelectedPath(), root + L"\\note.txt"));
  // Moving the selection deselects one item (no new selection) and selects another.
  SelectListItem(list.Handle(), exe);
  ASSERT_EQ(selectedChanges.size(), 2u);
  EXPECT_TRUE(AnsiSameText(selectedChanges[1], root + L"\\setup.exe"));
  // At least three: note.txt selected, note.txt deselected, setup.exe selected. Just two of them
  // are new selections.
  EXPECT_GE(Count(L"List1.ListChange"), 3u);
  // A program is never run: a double-click or Enter on it changes nothing.
  const size_t folderChanges = Count(L"List1.FolderChanged");
  // setup.exe is still selected, so both notifications carry its row.
  NotifyList(list.Handle(), NM_DBLCLK);
  NotifyList(list.Handle(), NM_RETURN);
  EXPECT_TRUE(AnsiSameText(list.Path(), root));
  EXPECT_EQ(Count(L"List1.FolderChanged"), folderChanges);
  // A folder opens in the list, and Backspace goes up again.
  SelectListItem(list.Handle(), sub2);
  NotifyList(list.Handle(), NM_DBLCLK);
  EXPECT_TRUE(AnsiSameText(list.Path(), root + L"\\sub2"));
  EXPECT_EQ(list.ItemCount(), 1);
  EXPECT_EQ(Count(L"List1.FolderChanged"), folderChanges + 1);
  // The list was opened by the user's action and not by SetPath, and the combo must follow all the
  // same.
  EXPECT_TRUE(AnsiSameText(Get<TPTShellCombo>(L"Combo1").Path(), root + L"\\sub2"));
  // Built by hand because the key travels in a larger structure than the one NotifyList sends.
  NMLVKEYDOWN key{};
  key.hdr.hwndFrom = list.Handle();
  key.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(list.Handle()));
  key.hdr.code = LVN_KEYDOWN;
  key.wVKey = VK_BACK;
  SendMessageW(GetParent(list.Handle()), WM_NOTIFY, key.hdr.idFrom, reinterpret_cast<LPARAM>(&key));
  EXPECT_TRUE(AnsiSameText(list.Path(), root));
  // Items are never renamed.
  EXPECT_FALSE(GetWindowLongPtrW(list.Handle(), GWL_STYLE) & LVS_EDITLABELS);
}

TEST_F(ShellControls, TheComboAndTheListShowTheSameFolder) {
  ShowForm();
  auto& list = Get<TPTShellList>(L"List1");
  auto& combo = Get<TPTShellCombo>(L"Combo1");
  ASSERT_TRUE(list.SetPath(root));
  EXPECT_TRUE(AnsiSameText(combo.Path(), root));
  // The combo shows the desktop, its folders, the drives and the levels down to the folder,
  // the shown folder selected and deepest.
  ASSERT_GT(combo.EntryCount(), 3);
  EXPECT_EQ(combo.EntryLevel(0), 0);
  const int64_t current = combo.CurrentItemIndex();
  ASSERT_GE(current, 0);
  EXPECT_EQ(combo.EntryName(static_cast<int>(current)), ExtractFileName(root));
  // Levels count from the desktop at 0. With the computer and the drive between, a folder on a
  // drive is at level 3 or deeper.
  EXPECT_GE(combo.EntryLevel(static_cast<int>(current)), 3);
  // A drive shows either a label with its letter in brackets or the bare root path, so both forms
  // are accepted.
  auto drive = std::find_if(combo.Lines.begin(), combo.Lines.end(),
                            [](const std::wstring& l) { return l.find(L"(C:)") != std::wstring::npos || l == L"C:\\"; });
  EXPECT_NE(drive, combo.Lines.end());
  // The combo drives the list: the entry above the folder.
  events->clear();
  ASSERT_TRUE(combo.SetPath(root + L"\\sub1"));
  EXPECT_TRUE(AnsiSameText(list.Path(), root + L"\\sub1"));
  // Each control reports the move once. If the link sent the change back to where it came from, a
  // count would be 2.
  EXPECT_EQ(Count(L"Combo1.ComboChange"), 1u);
  EXPECT_EQ(Count(L"List1.FolderChanged"), 1u);
  // The levels down to the folder stand one below the other, so the entry just above the current
  // one is its parent: root, seen from sub1.
  const int64_t parent = combo.CurrentItemIndex() - 1;
  // CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE that a user's choice would cause
  // is sent separately.
  SendMessageW(combo.Handle(), CB_SETCURSEL, static_cast<WPARAM>(parent), 0);
  SendMessageW(GetParent(combo.Handle()), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo.Handle()), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(combo.Handle()));
  EXPECT_TRUE(AnsiSameText(combo.Path(), root));
  EXPECT_TRUE(AnsiSameText(list.Path(), root));
  // One change from SetPath and one from the choice in the combo.
  EXPECT_EQ(Count(L"Combo1.ComboChange"), 2u);
}

TEST_F(ShellControls, TheTreeSelectsAPathAndKeepsItInView) {
  ShowForm();
  auto& tree = Get<TPTShellTree>(L"Tree1");
  ASSERT_NE(tree.GetFirstNode(), nullptr);
  EXPECT_NE(SendMessageW(tree.Handle(), TVM_GETIMAGELIST, TVSIL_NORMAL, 0), 0);
  ASSERT_TRUE(tree.SetPath(root + L"\\sub2"));
  EXPECT_TRUE(AnsiSameText(tree.Path(), root + L"\\sub2"));
  EXPECT_EQ(Count(L"Tree1.TreeChange"), 1u);
  TTreeNode* node = tree.Selected();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Text, L"sub2");
  // The node can be seen only if the level above it is open, so SetPath has to expand it.
  EXPECT_TRUE(node->Parent()->Expanded);
  // Selected and scrolled into view in the window.
  EXPECT_EQ(reinterpret_cast<HTREEITEM>(SendMessageW(tree.Handle(), TVM_GETNEXTITEM, TVGN_CARET, 0)), node->ItemId());
  RECT shown = node->DisplayRect(true);
  RECT client{};
  GetClientRect(tree.Handle(), &client);
  EXPECT_GT(shown.bottom, shown.top);
  // The node must lie between the top and the bottom of the client area. Its left and right edges
  // are not checked, so a deep node may reach past the side.
  EXPECT_LE(shown.bottom, client.bottom);
  EXPECT_GE(shown.top, client.top);
  // The same path again is no change; a file is no folder.
  ASSERT_TRUE(tree.SetPath(root + L"\\sub2\\"));
  // The trailing backslash does not make it another path, so the count stays at 1.
  EXPECT_EQ(Count(L"Tree1.TreeChange"), 1u);
  EXPECT_FALSE(tree.SetPath(root + L"\\note.txt"));
  // The user opens a level: its subfolders are listed then.
  ASSERT_TRUE(tree.SetPath(root));
  TTreeNode* folder = tree.Selected();
  ASSERT_NE(folder, nullptr);
  // sub1 and sub2 are listed; the two files beside them get no nodes.
  EXPECT_EQ(folder->Count(), 2);
  // Counts the moves to sub2 and to root. The repeated path and the refused file added nothing.
  EXPECT_EQ(Count(L"Tree1.TreeChange"), 2u);
}

TEST_F(ShellControls, RecreatedWindowsKeepTheFoldersAndTheSelection) {
  ShowForm();
  auto& tree = Get<TPTShellTree>(L"Tree1");
  auto& list = Get<TPTShellList>(L"List1");
  auto& combo = Get<TPTShellCombo>(L"Combo1");
  // The tree and the list are put on different folders, so a mix-up between them after the new
  // windows would show.
  ASSERT_TRUE(tree.SetPath(root + L"\\sub1"));
  ASSERT_TRUE(list.SetPath(root));
  const int note = IndexOfPath(list, root + L"\\note.txt");
  SelectListItem(list.Handle(), note);
  // Recreating the form's window replaces the windows of its controls too, so each handle below is
  // asked for again.
  Form().RecreateHandle();
  Pump();
  EXPECT_TRUE(AnsiSameText(tree.Path(), root + L"\\sub1"));
  EXPECT_TRUE(AnsiSameText(list.Path(), root));
  EXPECT_TRUE(AnsiSameText(combo.Path(), root));
  EXPECT_TRUE(AnsiSameText(list.SelectedPath(), root + L"\\note.txt"));
  // The row is read from the new window: the component may remember the selection, but the window
  // must have been given it again.
  EXPECT_EQ(SendMessageW(list.Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), note);
  EXPECT_EQ(SendMessageW(list.Handle(), LVM_GETITEMCOUNT, 0, 0), list.ItemCount());
  EXPECT_EQ(SendMessageW(combo.Handle(), CB_GETCURSEL, 0, 0), combo.CurrentItemIndex());
  EXPECT_EQ(reinterpret_cast<HTREEITEM>(SendMessageW(tree.Handle(), TVM_GETNEXTITEM, TVGN_CARET, 0)),
            tree.Selected()->ItemId());
}

TEST_F(ShellControls, LoadingShowsTheDesktopAndReportsNothing) {
  // Loads a second form of the test's own, which is never shown, so what the log holds would come
  // from loading alone.
  std::unique_ptr<TComponent> form = LoadForm(*reg, Compile(*definition), methods.get());
  EXPECT_TRUE(events->empty());
  auto* list = dynamic_cast<TPTShellList*>(form->FindComponent(L"List1"));
  auto* combo = dynamic_cast<TPTShellCombo*>(form->FindComponent(L"Combo1"));
  ASSERT_NE(list, nullptr);
  ASSERT_NE(combo, nullptr);
  EXPECT_GT(list->ItemCount(), 0);
  EXPECT_TRUE(AnsiSameText(list->Path(), combo->Path()));
  // Entry 0 is the desktop, the top level of the combo.
  EXPECT_EQ(combo->CurrentItemIndex(), 0);
}

TEST_F(ShellControls, ThePathReadsAndWritesAsText) {
  for (const wchar_t* name : {L"Tree1", L"Combo1", L"List1"}) {
    TControl& c = Get(name);
    ASSERT_TRUE(c.SetPropText(L"Path", root + L"\\sub1")) << WideToUtf8(name);
    std::wstring path;
    ASSERT_TRUE(c.GetPropText(L"Path", path));
    EXPECT_TRUE(AnsiSameText(path, root + L"\\sub1")) << WideToUtf8(name) << " " << WideToUtf8(path);
    // SetPath answers a missing folder with false, but the same path set as property text raises
    // an exception.
    EXPECT_THROW(c.SetPropText(L"Path", root + L"\\missing"), EInOutError) << WideToUtf8(name);
  }
  std::wstring linked;
  // A link to another component reads as that component's name.
  ASSERT_TRUE(Get(L"List1").GetPropText(L"ShellCombo", linked));
  EXPECT_EQ(linked, L"Combo1");
  ASSERT_TRUE(Get(L"Combo1").GetPropText(L"ShellList", linked));
  EXPECT_EQ(linked, L"List1");
}

}  // namespace
