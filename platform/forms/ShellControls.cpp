/*
 * Turns shell item id lists into the contents of a folder tree, a folder list and a path combo
 * box, and turns paths back into such lists. ListShellFolder feeds all three controls, and
 * ParseFolder decides for each SetPath whether a path is accepted. The list and the combo box copy
 * an incoming item before they replace their own data, since the caller's pointer may lead into
 * that data. When linked by name they hand a new folder across once, with linked false so that it
 * does not come back. Contents are built in Loaded or, if still missing, when the window is set
 * up.
 */
#include "platform/forms/ShellControls.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>

#include "platform/classes/SysUtils.h"
#include "platform/forms/ClassBuilder.h"
#include "platform/forms/FileControls.h"

namespace zov {

namespace {


// Gives a null pointer when the shell refuses, so callers test the result before use.
ComPtr<IShellFolder> Desktop() {
  ComPtr<IShellFolder> desktop;
  if (FAILED(SHGetDesktopFolder(desktop.put()))) desktop.reset();
  return desktop;
}

// Null and the empty list both count as the desktop. A caller for whom null means "no item" must
// test for that first.
bool IsDesktop(const ITEMIDLIST* item) { return !item || item->mkid.cb == 0; }

// The desktop folder is returned as it is, because BindToObject wants an item below the folder it
// is called on. Null when the item cannot be bound.
ComPtr<IShellFolder> BindFolder(const ITEMIDLIST* item) {
  ComPtr<IShellFolder> desktop = Desktop();
  if (!desktop || IsDesktop(item)) return desktop;
  ComPtr<IShellFolder> folder;
  if (FAILED(desktop->BindToObject(item, nullptr, IID_IShellFolder, folder.put_void()))) folder.reset();
  return folder;
}

// The child is needed because a STRRET may hold only an offset into the item's own bytes.
// StrRetToStrW allocates the text, so it is copied and freed here; a failure gives an empty
// string.
std::wstring TakeStrRet(STRRET& ret, const ITEMIDLIST* child) {
  wchar_t* text = nullptr;
  if (FAILED(StrRetToStrW(&ret, child, &text)) || !text) return {};
  std::wstring result = text;
  CoTaskMemFree(text);
  return result;
}

// Two bytes are the whole list: a terminator whose size field is 0. Nothing past mkid.cb may be
// touched. Null when the allocation fails.
UniqueItemIdList EmptyItemIdList() {
  auto* p = static_cast<ITEMIDLIST*>(CoTaskMemAlloc(sizeof(USHORT)));
  if (p) p->mkid.cb = 0;
  return UniqueItemIdList(p);
}

// Cuts the last id off a copy, so the argument stays whole: computer, drive, folder becomes
// computer, drive. The desktop is its own parent, so a loop going upward must test IsDesktop to
// end.
UniqueItemIdList ParentOf(const ITEMIDLIST* item) {
  UniqueItemIdList parent = CopyItemIdList(item);
  if (parent && !IsDesktop(parent.get())) ILRemoveLastID(parent.get());
  return parent;
}

// The desktop is settled first because it may be a null pointer here, which must not reach
// ILIsEqual.
bool SameItem(const ITEMIDLIST* a, const ITEMIDLIST* b) {
  if (IsDesktop(a) || IsDesktop(b)) return IsDesktop(a) && IsDesktop(b);
  return ILIsEqual(a, b) != FALSE;
}

// With SHGFI_PIDL the first argument is the item list itself, passed through a cast, and no path.
// The result is an index into the system image list, or -1 on failure.
int ItemIcon(const ITEMIDLIST* item, UINT extra) {
  SHFILEINFOW info{};
  if (!SHGetFileInfoW(reinterpret_cast<const wchar_t*>(item), 0, &info, sizeof info,
                      SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | extra))
    return -1;
  return info.iIcon;
}

std::wstring ItemName(const ITEMIDLIST* item) {
  SHFILEINFOW info{};
  if (!SHGetFileInfoW(reinterpret_cast<const wchar_t*>(item), 0, &info, sizeof info, SHGFI_PIDL | SHGFI_DISPLAYNAME))
    return {};
  return info.szDisplayName;
}

// With SHGFI_SYSICONINDEX the call's return value is the image list's handle.
// SHGFI_USEFILEATTRIBUTES makes the shell take the given attributes instead of looking at the
// path. The list belongs to the system, so a caller must not destroy it.
HIMAGELIST SystemLargeImages() {
  SHFILEINFOW info{};
  return reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(L"C:\\", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info,
                                                     SHGFI_SYSICONINDEX | SHGFI_LARGEICON | SHGFI_USEFILEATTRIBUTES));
}

// The folder item of a path, or null when the path names no folder.
UniqueItemIdList ParseFolder(const std::wstring& path) {
  if (path.empty()) return nullptr;
  UniqueItemIdList item = ParseShellPath(path);
  if (!item) return nullptr;
  ComPtr<IShellFolder> desktop = Desktop();
  if (!desktop) return nullptr;
  ComPtr<IShellFolder> parent;
  const ITEMIDLIST* child = nullptr;
  // The child pointer leads into item's own memory: it is not freed separately and is valid only
  // while item lives.
  if (FAILED(SHBindToParent(item.get(), IID_IShellFolder, parent.put_void(), &child))) return nullptr;
  // The mask says which attributes are asked for and comes back with those that hold. An archive
  // the shell can browse has both bits, so it is refused like a plain file; a directory has only
  // SFGAO_FOLDER.
  SFGAOF attr = SFGAO_FOLDER | SFGAO_STREAM;
  if (FAILED(parent->GetAttributesOf(1, &child, &attr))) return nullptr;
  if (!(attr & SFGAO_FOLDER) || (attr & SFGAO_STREAM)) return nullptr;
  return item;
}

}  // namespace

// The shell namespace.

UniqueItemIdList CopyItemIdList(const ITEMIDLIST* list) {
  // A null list becomes a real empty list, so a null result here means that copying failed.
  if (!list) return EmptyItemIdList();
  return UniqueItemIdList(ILClone(list));
}

UniqueItemIdList ParseShellPath(const std::wstring& path) {
  ComPtr<IShellFolder> desktop = Desktop();
  if (!desktop || path.empty()) return nullptr;
  // ParseDisplayName takes a writable buffer, hence the copy. The item it returns is relative to
  // the desktop, which makes it absolute.
  std::wstring name = path;
  ITEMIDLIST* item = nullptr;
  ULONG eaten = 0;
  if (FAILED(desktop->ParseDisplayName(nullptr, nullptr, name.data(), &eaten, &item, nullptr))) return nullptr;
  return UniqueItemIdList(item);
}

std::wstring ShellItemPath(const ITEMIDLIST* item) {
  if (IsDesktop(item)) {
    // The desktop's own folder is the user's desktop directory.
    wchar_t path[MAX_PATH] = {};
    return SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, path)) ? path : L"";
  }
  ComPtr<IShellFolder> parent;
  const ITEMIDLIST* child = nullptr;
  if (FAILED(SHBindToParent(item, IID_IShellFolder, parent.put_void(), &child))) return {};
  // Without this test a virtual folder would give its parsing name, which is no file-system path.
  SFGAOF attr = SFGAO_FILESYSTEM;
  if (FAILED(parent->GetAttributesOf(1, &child, &attr)) || !(attr & SFGAO_FILESYSTEM)) return {};
  // The parsing name has no length limit, unlike SHGetPathFromIDList's MAX_PATH buffer.
  STRRET ret{};
  if (FAILED(parent->GetDisplayNameOf(child, SHGDN_FORPARSING, &ret))) return {};
  return TakeStrRet(ret, child);
}

// Collects the children, sorts them by the shell's own comparison, then builds a TShellItem for
// each. A folder that cannot be bound or enumerated gives an empty result, the same as an empty
// folder.
std::vector<TShellItem> ListShellFolder(const ITEMIDLIST* folder, bool foldersOnly) {
  std::vector<TShellItem> items;
  ComPtr<IShellFolder> shell = BindFolder(folder);
  if (!shell) return items;
  ComPtr<IEnumIDList> list;
  const SHCONTF flags = SHCONTF_FOLDERS | (foldersOnly ? 0 : SHCONTF_NONFOLDERS);
  // EnumObjects may answer S_FALSE with no enumerator when there is nothing to list. That is a
  // success code, so FAILED would not catch it.
  if (shell->EnumObjects(nullptr, flags, list.put()) != S_OK || !list) return items;
  std::vector<UniqueItemIdList> children;
  for (;;) {
    ITEMIDLIST* child = nullptr;
    ULONG got = 0;
    if (list->Next(1, &child, &got) != S_OK || got != 1 || !child) break;
    children.emplace_back(child);
  }
  // CompareIDs puts its answer in the low 16 bits of the HRESULT as a signed number: 0xFFFF reads
  // as -1, so a goes before b. A failed comparison counts as "not less", and the stable sort
  // leaves such a pair in the order of enumeration.
  std::stable_sort(children.begin(), children.end(), [&](const UniqueItemIdList& a, const UniqueItemIdList& b) {
    const HRESULT order = shell->CompareIDs(0, a.get(), b.get());
    return SUCCEEDED(order) && static_cast<short>(HRESULT_CODE(order)) < 0;
  });
  for (const UniqueItemIdList& child : children) {
    const ITEMIDLIST* one = child.get();
    SFGAOF attr = SFGAO_FOLDER | SFGAO_STREAM | SFGAO_HASSUBFOLDER;
    // An item whose attributes cannot be read is taken for a file: it drops out of a folders-only
    // listing and cannot be opened.
    if (FAILED(shell->GetAttributesOf(1, &one, &attr))) attr = 0;
    // A folder the shell shows for a file (an archive) is a file here.
    const bool isFolder = (attr & SFGAO_FOLDER) && !(attr & SFGAO_STREAM);
    if (foldersOnly && !isFolder) continue;
    TShellItem item;
    // The enumerated ids are relative to the folder. Directly below the desktop they are absolute
    // already, elsewhere the folder's list goes in front.
    item.Item.reset(IsDesktop(folder) ? ILClone(one) : ILCombine(folder, one));
    if (!item.Item) continue;
    STRRET ret{};
    if (SUCCEEDED(shell->GetDisplayNameOf(one, SHGDN_INFOLDER | SHGDN_NORMAL, &ret))) item.Name = TakeStrRet(ret, one);
    item.Folder = isFolder;
    item.HasSubfolders = (attr & SFGAO_HASSUBFOLDER) != 0;
    item.Icon = ItemIcon(item.Item.get(), 0);
    item.OpenIcon = isFolder ? ItemIcon(item.Item.get(), SHGFI_OPENICON) : item.Icon;
    items.push_back(std::move(item));
  }
  return items;
}

// Shell trees.

TPTShellTree::TPTShellTree(const ClassInfo& cls, TComponent* owner) : TCustomTreeView(cls, owner) {
  TabStop = true;
  BorderStyle = 1;
  Color = kClWindow;
  ReadOnly = true;  // folders are never renamed
}

// The handle is dropped here, while items_ and this class's overrides still exist; from the base
// destructor on, virtual calls no longer reach them.
TPTShellTree::~TPTShellTree() { DropHandle(); }

// Data counts from 1: a node with Data 3 owns items_[2]. A placeholder's 0 gives null, which
// SameItem would read as the desktop.
const ITEMIDLIST* TPTShellTree::ItemOf(const TTreeNode* node) const {
  if (!node || node->Data <= 0 || static_cast<size_t>(node->Data) > items_.size()) return nullptr;
  return items_[static_cast<size_t>(node->Data - 1)].get();
}

// The item is appended and its new position, counted from 1, goes into Data. items_ only grows
// until EnsureRoot clears it together with the nodes, so the numbers of existing nodes stay valid
// even after others are deleted.
TTreeNode* TPTShellTree::AddFolder(TTreeNode* parent, TShellItem item) {
  TTreeNode* node = AddChild(parent, item.Name);
  items_.push_back(std::move(item.Item));
  node->Data = static_cast<intptr_t>(items_.size());
  node->ImageIndex = item.Icon;
  node->SelectedIndex = item.OpenIcon;
  if (item.HasSubfolders) AddChild(node, std::wstring());  // the placeholder: a button before listing
  node->Update();
  return node;
}

void TPTShellTree::EnsureRoot() {
  if (rooted_) return;
  // Set before the work starts, so that a call arriving during Clear or Fill returns at once.
  rooted_ = true;
  Clear();
  items_.clear();
  TShellItem desktop;
  desktop.Item = EmptyItemIdList();
  desktop.Name = ItemName(desktop.Item.get());
  desktop.Icon = desktop.OpenIcon = ItemIcon(desktop.Item.get(), 0);
  // Claimed without asking the shell, because Fill lists a node only if AddFolder has given it a
  // placeholder.
  desktop.HasSubfolders = true;
  TTreeNode* root = AddFolder(nullptr, std::move(desktop));
  Fill(root);
  root->Expand(false);
}

// The sign of an unlisted node is exactly one child with Data 0. A listed node or one without
// subfolders fails the test, so calling this before every expansion costs nothing.
void TPTShellTree::Fill(TTreeNode* node) {
  if (!node || node->Count() != 1 || node->Item(0)->Data != 0) return;
  Delete(node->Item(0));
  // The pointer survives the AddFolder calls below: when items_ grows, the owning pointers move
  // but the lists they own stay where they are.
  const ITEMIDLIST* folder = ItemOf(node);
  if (!folder) return;
  for (TShellItem& item : ListShellFolder(folder, true)) AddFolder(node, std::move(item));
}

// Unlike Fill it needs no placeholder. Levels already listed below the node are lost and start
// again as placeholders; the items of deleted nodes stay in items_, unused, so that other nodes
// keep their numbers.
void TPTShellTree::Refill(TTreeNode* node) {
  const ITEMIDLIST* folder = ItemOf(node);
  if (!folder) return;
  while (node->Count() > 0) Delete(node->Item(node->Count() - 1));
  for (TShellItem& item : ListShellFolder(folder, true)) AddFolder(node, std::move(item));
}

void TPTShellTree::Loaded() {
  TCustomTreeView::Loaded();
  // Nodes a definition streams mean nothing to a shell tree: it shows the namespace.
  rooted_ = false;
  EnsureRoot();
}

const ITEMIDLIST* TPTShellTree::SelectedItem() const { return ItemOf(Selected()); }

std::wstring TPTShellTree::Path() const {
  const ITEMIDLIST* item = SelectedItem();
  return item ? ShellItemPath(item) : std::wstring();
}

// Walks down from the desktop, listing one level at a time and following the child that leads to
// the target. For a folder on a drive the steps are desktop, computer, drive, folder. Returns true
// without an event when that folder is selected already.
bool TPTShellTree::SetPath(const std::wstring& path) {
  UniqueItemIdList target = ParseFolder(path);
  if (!target) return false;
  EnsureRoot();
  TTreeNode* node = GetFirstNode();
  auto childOnTheWay = [&](TTreeNode* parent) -> TTreeNode* {
    for (int i = 0; i < parent->Count(); ++i) {
      const ITEMIDLIST* child = ItemOf(parent->Item(i));
      // FALSE allows any number of levels between child and target. The last step of the walk
      // relies on the target's own item passing as well.
      if (child && ILIsParent(child, target.get(), FALSE)) return parent->Item(i);
    }
    return nullptr;
  };
  while (node && !SameItem(ItemOf(node), target.get())) {
    Fill(node);
    TTreeNode* next = childOnTheWay(node);
    // One fresh listing is tried. If the child is still missing, node becomes null, which ends the
    // loop and makes the result false.
    if (!next) {
      // The level was listed before the folder came: list it again.
      Refill(node);
      next = childOnTheWay(node);
    }
    node = next;
  }
  if (!node) return false;
  for (TTreeNode* p = node->Parent(); p; p = p->Parent()) p->Expand(false);
  // Compared before SetSelected, which would make both sides equal.
  const bool moved = Selected() != node;
  SetSelected(node);
  if (HandleAllocated() && node->ItemId())
    SendMessageW(Handle(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(node->ItemId()));
  if (moved) {
    // Set before the event so that the handler can tell which node was selected.
    EventNode = node;
    Fire(L"OnChange");
  }
  return true;
}

void TPTShellTree::InitWindow(HWND wnd) {
  // The nodes must exist before the base class sets up the window.
  EnsureRoot();
  TCustomTreeView::InitWindow(wnd);
  SendMessageW(wnd, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(SystemSmallImages()));
  if (TTreeNode* node = Selected(); node && node->ItemId())
    SendMessageW(wnd, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(node->ItemId()));
}

void TPTShellTree::UpdateWindowState(HWND wnd) {
  TCustomTreeView::UpdateWindowState(wnd);
  SendMessageW(wnd, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(SystemSmallImages()));
}

bool TPTShellTree::ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == WM_NOTIFY) {
    const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
    if (hdr->code == TVN_ITEMEXPANDINGW) {
      const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lp);
      // The notification comes before the branch opens, so the real subfolders replace the
      // placeholder in time. The node travels in the item's lParam. The base class still gets the
      // message afterwards.
      if (nm->action & TVE_EXPAND) Fill(reinterpret_cast<TTreeNode*>(nm->itemNew.lParam));
    } else if (hdr->code == TVN_BEGINLABELEDITW) {
      // TRUE cancels the label editing.
      result = TRUE;
      return true;
    }
  }
  return TCustomTreeView::ControlNotify(msg, wp, lp, result);
}

// Shell lists.

TPTShellList::TPTShellList(const ClassInfo& cls, TComponent* owner) : TCustomListView(cls, owner) {
  TabStop = true;
  BorderStyle = 1;
  Color = kClWindow;
  ReadOnly = true;  // items are never renamed
  folder_ = EmptyItemIdList();
}

TPTShellList::~TPTShellList() { DropHandle(); }

void TPTShellList::Loaded() {
  TCustomListView::Loaded();
  // Loading shows the desktop and reports nothing.
  if (!listed_) ListFolder(folder_.get());
}

std::wstring TPTShellList::Path() const { return ShellItemPath(folder_.get()); }

bool TPTShellList::SetPath(const std::wstring& path) {
  UniqueItemIdList folder = ParseFolder(path);
  if (!folder) return false;
  SetFolder(folder.get());
  return true;
}

bool TPTShellList::ListFolder(const ITEMIDLIST* folder) {
  // The argument may be folder_ itself or lie inside items_, both replaced below, so it is copied
  // first. A folder that cannot be read still counts as shown, with no items.
  UniqueItemIdList copy = CopyItemIdList(folder);
  if (!copy) return false;
  items_ = ListShellFolder(copy.get(), false);
  folder_ = std::move(copy);
  listed_ = true;
  selected_ = -1;
  if (HandleAllocated()) PutItems(Handle());
  return true;
}

// Fires OnFolderChanged even when the folder is the same as before. The linked combo box is
// already updated when the handler runs.
void TPTShellList::SetFolder(const ITEMIDLIST* folder, bool linked) {
  if (!ListFolder(folder)) return;
  if (linked)
    if (auto* combo = LinkedComponent<TPTShellCombo>(*this, ShellCombo)) combo->SetFolder(folder_.get(), false);
  Fire(L"OnFolderChanged");
}

// While a window exists its selection is the true one; selected_ stands in when there is none.
int TPTShellList::SelectedIndex() const {
  if (!HandleAllocated()) return selected_;
  return static_cast<int>(SendMessageW(Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void TPTShellList::SetSelectedIndex(int index) {
  // An index out of range clears the selection: with 5 items, 5 and -2 both become -1.
  if (index < -1 || index >= ItemCount()) index = -1;
  selected_ = index;
  if (!HandleAllocated()) return;
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = 0;
  // Item -1 addresses all items, so the old selection and focus go before the new ones are set.
  SendMessageW(Handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
  if (index < 0) return;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(Handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
  SendMessageW(Handle(), LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), FALSE);
}

std::wstring TPTShellList::SelectedPath() const {
  const int index = SelectedIndex();
  return index >= 0 && index < ItemCount() ? ShellItemPath(Item(index).Item.get()) : std::wstring();
}

void TPTShellList::OpenItem(int index) {
  if (index < 0 || index >= ItemCount() || !Item(index).Folder) return;
  // SetFolder replaces items_ and so frees this item's list; the copy stays valid through the call
  // and its events.
  UniqueItemIdList folder = CopyItemIdList(Item(index).Item.get());
  SetFolder(folder.get());
}

void TPTShellList::OpenParent() {
  // Stops here because the desktop's parent is the desktop, which would be listed and reported
  // again.
  if (IsDesktop(folder_.get())) return;
  UniqueItemIdList parent = ParentOf(folder_.get());
  SetFolder(parent.get());
}

void TPTShellList::PutItems(HWND wnd) {
  // While this is set, ControlNotify ignores item changes. Otherwise deleting and inserting rows
  // would fire OnChange and overwrite selected_, which is needed below to restore the selection.
  filling_ = true;
  SendMessageW(wnd, WM_SETREDRAW, FALSE, 0);
  SendMessageW(wnd, LVM_DELETEALLITEMS, 0, 0);
  for (int i = 0; i < ItemCount(); ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = i;
    item.pszText = items_[static_cast<size_t>(i)].Name.data();
    item.iImage = items_[static_cast<size_t>(i)].Icon;
    item.lParam = i;
    SendMessageW(wnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  SendMessageW(wnd, WM_SETREDRAW, TRUE, 0);
  SetSelectedIndex(selected_);
  InvalidateRect(wnd, nullptr, TRUE);
  filling_ = false;
}

void TPTShellList::InitWindow(HWND wnd) {
  if (!listed_) ListFolder(folder_.get());
  SendMessageW(wnd, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(SystemSmallImages()));
  SendMessageW(wnd, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(SystemLargeImages()));
  if (ViewStyle == 3) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    std::wstring title = L"Name";
    column.pszText = title.data();
    // Leaves 24 pixels of the control's width free but is at least 100: a Width of 200 gives 176,
    // a Width of 110 gives 100.
    column.cx = static_cast<int>(std::max<int64_t>(Width - 24, 100));
    SendMessageW(wnd, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  }
  PutItems(wnd);
}

void TPTShellList::SaveWindowState(HWND wnd) {
  // PutItems later restores the selection from this member.
  selected_ = static_cast<int>(SendMessageW(wnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void TPTShellList::UpdateWindowState(HWND wnd) {
  SendMessageW(wnd, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(SystemSmallImages()));
  SendMessageW(wnd, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(SystemLargeImages()));
  filling_ = true;
  DWORD style = 0, exStyle = 0;
  std::wstring cls;
  StyleFor(style, exStyle, cls);
  const DWORD mask = LVS_TYPEMASK | LVS_SHOWSELALWAYS | LVS_SINGLESEL;
  const LONG_PTR old = GetWindowLongPtrW(wnd, GWL_STYLE);
  // Only the bits of the mask are taken from the newly computed style; all others keep what the
  // window has now. With an old type bit set and the new style without it, the bit is cleared.
  const LONG_PTR now = (old & ~static_cast<LONG_PTR>(mask)) | static_cast<LONG_PTR>(style & mask);
  if (now != old) SetWindowLongPtrW(wnd, GWL_STYLE, now);
  filling_ = false;
}

bool TPTShellList::ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg != WM_NOTIFY) return TCustomListView::ControlNotify(msg, wp, lp, result);
  const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
  result = 0;
  switch (hdr->code) {
    case LVN_ITEMCHANGED: {
      const auto* nm = reinterpret_cast<const NMLISTVIEW*>(lp);
      // Skips changes made by the control's own filling, and those addressed to all items at once,
      // which carry index -1.
      if (filling_ || nm->iItem < 0) return true;
      EventItem = nm->iItem;
      const bool stateChange = (nm->uChanged & LVIF_STATE) != 0;
      // True only when the selected bit goes from off to on. Moving the selection from item 2 to
      // item 5 sends a change for each: for 2 this is false, for 5 it is true.
      EventIsSelectedStateChange = stateChange && (nm->uNewState & LVIS_SELECTED) &&
                                   !(nm->uOldState & LVIS_SELECTED);
      // Stored before the event, and also when only the focus moved.
      if (stateChange) selected_ = SelectedIndex();
      // Focus moving alone is no change of the item.
      if (stateChange && !((nm->uNewState ^ nm->uOldState) & LVIS_SELECTED)) return true;
      Fire(L"OnChange");
      EventIsSelectedStateChange = false;
      return true;
    }
    case LVN_BEGINLABELEDITW: result = TRUE; return true;
    case NM_DBLCLK:
    case NM_RETURN: {
      // The event comes first, so its handler still sees the old listing. The selection is read
      // after it; a double-click with nothing selected passes -1, which OpenItem ignores.
      Fire(hdr->code == NM_DBLCLK ? L"OnDblClick" : L"OnKeyDown");
      OpenItem(SelectedIndex());
      return true;
    }
    case LVN_KEYDOWN: {
      const auto* nm = reinterpret_cast<const NMLVKEYDOWN*>(lp);
      if (nm->wVKey == VK_BACK) OpenParent();
      return true;
    }
    case NM_CLICK: Fire(L"OnClick"); return true;
    default: return false;
  }
}

// Shell combo boxes.

TPTShellCombo::TPTShellCombo(const ClassInfo& cls, TComponent* owner) : TCustomComboBox(cls, owner) {
  Style = 2;
  folder_ = EmptyItemIdList();
}

void TPTShellCombo::Loaded() {
  TCustomComboBox::Loaded();
  BuildList();
}

std::wstring TPTShellCombo::Path() const { return ShellItemPath(folder_.get()); }

bool TPTShellCombo::SetPath(const std::wstring& path) {
  UniqueItemIdList folder = ParseFolder(path);
  if (!folder) return false;
  SetFolder(folder.get());
  return true;
}

void TPTShellCombo::SetFolder(const ITEMIDLIST* folder, bool linked) {
  UniqueItemIdList copy = CopyItemIdList(folder);
  if (!copy) return;
  // Must be worked out before folder_ is replaced. The first filling counts as a change even when
  // it shows the desktop.
  const bool changed = !SameItem(copy.get(), folder_.get()) || entries_.empty();
  folder_ = std::move(copy);
  BuildList();
  if (linked)
    if (auto* list = LinkedComponent<TPTShellList>(*this, ShellList)) list->SetFolder(folder_.get(), false);
  if (changed) Fire(L"OnChange");
}

// Rebuilds all entries from folder_ in display order: the desktop, its folders, the drives beneath
// the computer's entry, and the shown branch inserted right below the entry it hangs on. For a
// folder on a drive the chain is computer, drive, folder.
void TPTShellCombo::BuildList() {
  // The levels from the desktop down to the shown folder.
  std::vector<UniqueItemIdList> chain;
  for (UniqueItemIdList level = CopyItemIdList(folder_.get()); level && !IsDesktop(level.get());
       level = ParentOf(level.get()))
    chain.insert(chain.begin(), CopyItemIdList(level.get()));
  entries_.clear();
  auto add = [&](UniqueItemIdList item, std::wstring name, int icon, int level) {
    entries_.push_back(Entry{std::move(item), std::move(name), icon, level});
  };
  UniqueItemIdList desktop = EmptyItemIdList();
  add(CopyItemIdList(desktop.get()), ItemName(desktop.get()), ItemIcon(desktop.get(), 0), 0);
  ITEMIDLIST* computerItem = nullptr;
  UniqueItemIdList computer;
  // If the shell gives no such item, computer stays null and no entry is expanded into drives.
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computerItem))) computer.reset(computerItem);
  // Below the desktop's folders and the drives only the levels down to the shown folder.
  auto addChain = [&](size_t from) {
    // The desktop is level 0 and not in the chain, so chain[d] has level d + 1. With a chain of
    // three, addChain(2) adds only the folder, at level 3.
    for (size_t d = from; d < chain.size(); ++d)
      add(CopyItemIdList(chain[d].get()), ItemName(chain[d].get()), ItemIcon(chain[d].get(), 0),
          static_cast<int>(d) + 1);
  };
  for (TShellItem& top : ListShellFolder(desktop.get(), true)) {
    const bool isComputer = computer && SameItem(top.Item.get(), computer.get());
    const bool onChain = !chain.empty() && SameItem(top.Item.get(), chain[0].get());
    // The item is moved into its entry on the next line, but the drives are still to be listed
    // from it.
    UniqueItemIdList self = CopyItemIdList(top.Item.get());
    add(std::move(top.Item), std::move(top.Name), top.Icon, 1);
    if (isComputer) {
      for (TShellItem& drive : ListShellFolder(self.get(), true)) {
        const bool driveOnChain = onChain && chain.size() > 1 && SameItem(drive.Item.get(), chain[1].get());
        add(std::move(drive.Item), std::move(drive.Name), drive.Icon, 2);
        if (driveOnChain) addChain(2);
      }
    } else if (onChain) {
      // The branch hangs on another desktop folder: chain[0] is the entry just added, so the rest
      // starts at index 1 with level 2.
      addChain(1);
    }
  }
  // The desktop stays current when no entry matches the shown folder.
  int current = 0;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (SameItem(entries_[i].Item.get(), folder_.get())) current = static_cast<int>(i);
  // Goes before the new values are set, so that what it saves from the old window contents cannot
  // replace them.
  if (HandleAllocated()) SaveWindowState(Handle());
  Lines.clear();
  // Lines runs parallel to entries_: drawing and selection use the window's item index directly as
  // an index into entries_. The desktop is always added, so Lines[current] exists.
  for (const Entry& e : entries_) Lines.push_back(e.Name);
  ItemIndex = current;
  Caption = Lines[static_cast<size_t>(current)];
  ApplyState();
}

void TPTShellCombo::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  TCustomComboBox::StyleFor(style, exStyle, className);
  // The two drop-down bits are cleared and set anew as a list without free typing. Owner drawing
  // brings WM_DRAWITEM to ControlNotify, and CBS_HASSTRINGS keeps the texts in the window all the
  // same.
  style = (style & ~static_cast<DWORD>(CBS_DROPDOWN | CBS_SIMPLE)) | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED |
          CBS_HASSTRINGS;
}

void TPTShellCombo::InitWindow(HWND wnd) {
  if (entries_.empty()) BuildList();
  TCustomComboBox::InitWindow(wnd);
  FitComboItemsToIcons(wnd);
}

bool TPTShellCombo::ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == WM_DRAWITEM) {
    const auto& dis = *reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
    result = TRUE;
    // Item -1 means the box is empty; it counts as handled with nothing drawn.
    if (dis.itemID == static_cast<UINT>(-1) || dis.itemID >= entries_.size()) return true;
    const Entry& e = entries_[dis.itemID];
    // The edit field shows the folder without its depth.
    const int indent = (dis.itemState & ODS_COMBOBOXEDIT) ? 0 : e.Level * kItemLevelIndent;
    DrawIconItem(dis, *this, SystemSmallImages(), e.Icon, indent, e.Name);
    return true;
  }
  if (msg == WM_COMMAND && HIWORD(wp) == CBN_SELCHANGE && HandleAllocated()) {
    // Read before OnClick, whose handler may change the selection. The range is checked after it,
    // because the handler may also rebuild entries_.
    const LRESULT sel = SendMessageW(Handle(), CB_GETCURSEL, 0, 0);
    Fire(L"OnClick");
    if (sel >= 0 && static_cast<size_t>(sel) < entries_.size()) {
      // SetFolder clears entries_, which owns the chosen list, so it gets a copy.
      UniqueItemIdList folder = CopyItemIdList(entries_[static_cast<size_t>(sel)].Item.get());
      SetFolder(folder.get());
    }
    result = 0;
    return true;
  }
  return TCustomComboBox::ControlNotify(msg, wp, lp, result);
}

// Class rows.

using namespace props;

namespace {

// One property row for all three controls. The casts to C are unchecked, so a row may be given
// only to the class it was made for.
template <class C>
PropInfo PathProp() {
  PropInfo p;
  p.Name = L"Path";
  p.Kind = PropKind::String;
  p.GetStr = [](const TComponent& c) { return static_cast<const C&>(c).Path(); };
  p.SetStr = [](TComponent& c, const std::wstring& v) {
    // Raised when SetPath returns false: for a file, an archive, an unknown path and also the
    // empty string.
    if (!static_cast<C&>(c).SetPath(v)) throw EInOutError(L"Invalid path: " + v, ERROR_PATH_NOT_FOUND);
  };
  return p;
}

}  // namespace

void RegisterShellControlsClasses(ClassRegistry& r) {
  // The base classes must be in the registry already, as the results are dereferenced without a
  // test.
  ClassInfo& customTree = *r.FindMutable(L"TCustomTreeView");
  ClassInfo& customListView = *r.FindMutable(L"TCustomListView");
  ClassInfo& customCombo = *r.FindMutable(L"TCustomComboBox");
  ClassInfo& tree = r.Add(L"TPTShellTree", &customTree, Make<TPTShellTree>());
  tree.Props = {PathProp<TPTShellTree>()};
  ClassInfo& list = r.Add(L"TPTShellList", &customListView, Make<TPTShellList>());
  list.Props = {PathProp<TPTShellList>(), Str(L"ShellCombo", &TPTShellList::ShellCombo, PropKind::Component),
                Event(L"OnFolderChanged")};
  ClassInfo& combo = r.Add(L"TPTShellCombo", &customCombo, Make<TPTShellCombo>());
  combo.Props = {PathProp<TPTShellCombo>(), Str(L"ShellList", &TPTShellCombo::ShellList, PropKind::Component)};
}

}  // namespace zov
