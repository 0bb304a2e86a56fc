// The shell controls over the shell namespace (IShellFolder and item id lists): a tree of the
// folders from the desktop, a list view of one folder's items and a combo box of the shown
// folder's path, with the shell's icons from the system image lists. A shell combo box and a
// shell list name each other (ShellList, ShellCombo) and show the same folder. Nothing is
// ever opened or run: a double-click or Enter on a folder shows that folder, on anything
// else it does nothing; items are never renamed.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/forms/ComCtrls.h"
#include "platform/forms/StdCtrls.h"
#include "platform/win/WinHandles.h"

namespace zov {

struct ItemIdListDeleter {
  void operator()(ITEMIDLIST* p) const noexcept { CoTaskMemFree(p); }
};
// An absolute item id list of the shell namespace (the desktop is the empty list).
using UniqueItemIdList = std::unique_ptr<ITEMIDLIST, ItemIdListDeleter>;

UniqueItemIdList CopyItemIdList(const ITEMIDLIST* list);
// The item of a path the shell can parse (a folder or file path); null when it cannot.
UniqueItemIdList ParseShellPath(const std::wstring& path);
// The file-system path of an item; empty for an item that has none (the desktop's virtual
// folders, "My Computer").
std::wstring ShellItemPath(const ITEMIDLIST* item);

// One item of a shell folder as the controls show it.
struct TShellItem {
  UniqueItemIdList Item;  // absolute
  std::wstring Name;
  int Icon = -1, OpenIcon = -1;
  bool Folder = false;         // a folder to browse into (not a file the shell shows as one)
  bool HasSubfolders = false;
};
// The items of a folder (folders only, or everything), in the shell's order (folders first).
std::vector<TShellItem> ListShellFolder(const ITEMIDLIST* folder, bool foldersOnly);

class TPTShellTree : public TCustomTreeView {
 public:
  TPTShellTree(const ClassInfo& cls, TComponent* owner);
  ~TPTShellTree() override;
  // The selected folder's file-system path; empty when it has none or nothing is selected.
  std::wstring Path() const;
  // Selects the folder of a path, opening the levels above it and keeping it in view; fires
  // OnChange when the selection moved. False when the path names no folder.
  bool SetPath(const std::wstring& path);
  // The selected node's item; null when nothing is selected.
  const ITEMIDLIST* SelectedItem() const;
  void Loaded() override;
  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 protected:
  void InitWindow(HWND wnd) override;
  void UpdateWindowState(HWND wnd) override;

 private:
  void EnsureRoot();
  // Lists a node's subfolders once, in place of the placeholder that gives it a button.
  void Fill(TTreeNode* node);
  // Lists a node's subfolders again.
  void Refill(TTreeNode* node);
  TTreeNode* AddFolder(TTreeNode* parent, TShellItem item);
  const ITEMIDLIST* ItemOf(const TTreeNode* node) const;
  ComInit com_;
  std::vector<UniqueItemIdList> items_;  // a node's Data is its index here + 1; 0 is a placeholder
  bool rooted_ = false;
};

class TPTShellCombo;

class TPTShellList : public TCustomListView {
 public:
  TPTShellList(const ClassInfo& cls, TComponent* owner);
  ~TPTShellList() override;
  std::wstring ShellCombo;  // the name of a shell combo box on the form

  // The shown folder's file-system path; empty for a folder without one.
  std::wstring Path() const;
  // Shows the folder of a path; false when it names no folder.
  bool SetPath(const std::wstring& path);
  const ITEMIDLIST* Folder() const { return folder_.get(); }
  // Shows a folder and fires OnFolderChanged; Linked also points the shell combo box at it.
  void SetFolder(const ITEMIDLIST* folder, bool linked = true);
  int ItemCount() const { return static_cast<int>(items_.size()); }
  const TShellItem& Item(int index) const { return items_[static_cast<size_t>(index)]; }
  // The selected item's index (-1 for none) and file-system path.
  int SelectedIndex() const;
  void SetSelectedIndex(int index);
  std::wstring SelectedPath() const;
  // Of the OnChange being fired: the item whose state or text changed, and whether the change
  // was a state change that left that item selected (a new selection).
  int EventItem = -1;
  bool EventIsSelectedStateChange = false;
  // Shows the item's folder (a double-click or Enter does it); nothing for an item that is
  // no folder.
  void OpenItem(int index);
  // Shows the folder above the shown one (Backspace).
  void OpenParent();
  void Loaded() override;
  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 protected:
  void InitWindow(HWND wnd) override;
  void SaveWindowState(HWND wnd) override;
  void UpdateWindowState(HWND wnd) override;

 private:
  void PutItems(HWND wnd);
  // Shows a folder without reporting it.
  bool ListFolder(const ITEMIDLIST* folder);
  ComInit com_;
  UniqueItemIdList folder_;
  std::vector<TShellItem> items_;
  int selected_ = -1;
  bool filling_ = false;
  bool listed_ = false;
};

class TPTShellCombo : public TCustomComboBox {
 public:
  TPTShellCombo(const ClassInfo& cls, TComponent* owner);
  std::wstring ShellList;  // the name of a shell list on the form

  // The shown folder's file-system path; empty for a folder without one.
  std::wstring Path() const;
  // Shows the folder of a path and fires OnChange when it changed; false when it names no folder.
  bool SetPath(const std::wstring& path);
  const ITEMIDLIST* Folder() const { return folder_.get(); }
  void SetFolder(const ITEMIDLIST* folder, bool linked = true);
  // The entries: the desktop, its folders, the drives under "My Computer" and the levels
  // down to the shown folder, each with its depth.
  int EntryCount() const { return static_cast<int>(entries_.size()); }
  const std::wstring& EntryName(int index) const { return entries_[static_cast<size_t>(index)].Name; }
  int EntryLevel(int index) const { return entries_[static_cast<size_t>(index)].Level; }
  void Loaded() override;
  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  void InitWindow(HWND wnd) override;

 private:
  struct Entry {
    UniqueItemIdList Item;
    std::wstring Name;
    int Icon = -1, Level = 0;
  };
  void BuildList();
  ComInit com_;
  UniqueItemIdList folder_;
  std::vector<Entry> entries_;
};

// Registers these classes after the standard and common controls.
void RegisterShellControlsClasses(ClassRegistry& registry);

}  // namespace zov
