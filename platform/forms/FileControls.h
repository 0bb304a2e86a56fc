// The class library's file controls: the files of a folder, the folder tree of a path, the
// drives and a filter of file masks. A directory list drives the file list it names, a drive
// combo box the directory list it names, a filter combo box the file list it names: by the
// component's name on the same form, looked up each time it is needed (the controls are
// loaded in any order, and their windows come and go). The lists only list: nothing they
// show is opened or run.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "platform/forms/StdCtrls.h"

namespace zov {

// The shell's system image list of small icons (shared by the process, never freed) and the
// index of a file's, folder's or drive's icon in it; -1 when the shell gives none.
HIMAGELIST SystemSmallImages();
int SystemIconIndex(const std::wstring& path, DWORD attributes, bool byAttributesOnly);

// Draws one item of an owner-drawn list or combo box: the icon of Images (none for -1)
// Indent pixels in, then the text, in the selection's colours when it is selected. A folder
// item is indented kItemLevelIndent pixels for each level of its path.
inline constexpr int kItemLevelIndent = 10;
void DrawIconItem(const DRAWITEMSTRUCT& item, const TControl& control, HIMAGELIST images, int image, int indent,
                  const std::wstring& text);

// Item heights of an owner-drawn list box or combo box for its font and a small icon.
int IconItemHeight(HWND wnd);
void FitComboItemsToIcons(HWND combo);

// The component of that name on the control's form when it is of the class T; null otherwise.
// Linked controls are found so each time they are needed.
template <class T>
T* LinkedComponent(const TComponent& c, const std::wstring& name) {
  if (name.empty() || !c.Owner()) return nullptr;
  return dynamic_cast<T*>(c.Owner()->FindComponent(name));
}

// A path the system's calls take also past MAX_PATH ("\\?\" or "\\?\UNC\" before it).
std::wstring LongPathForm(const std::wstring& path);

// The attributes of the class library's file types (ftReadOnly ... ftNormal, a set).
enum TFileTypeBits : int64_t {
  ftReadOnly = 1 << 0, ftHidden = 1 << 1, ftSystem = 1 << 2, ftVolumeID = 1 << 3,
  ftDirectory = 1 << 4, ftArchive = 1 << 5, ftNormal = 1 << 6,
};

// The entries of Folder that a file list with these masks and file types shows, sorted as
// the list shows them: files by name, folders as "[name]" ("[..]" included, "." never).
// Masks are ";"-separated name patterns ("*.*" when empty); a pattern with a path in it
// (a separator, a drive, "..") matches nothing, so a mask cannot list another folder.
std::vector<std::wstring> ListFolderEntries(const std::wstring& folder, const std::wstring& masks, int64_t fileTypes);

class TFileListBox : public TCustomListBox {
 public:
  TFileListBox(const ClassInfo& cls, TComponent* owner);
  std::wstring Mask = L"*.*";
  int64_t FileType = ftNormal;
  bool ShowGlyphs = false;

  // The folder shown, without a trailing backslash (the root of a drive keeps its own).
  const std::wstring& Directory() const { return directory_; }
  // Shows another folder (read again when it is the same); false when it does not exist.
  bool SetDirectory(const std::wstring& folder);
  void SetMask(const std::wstring& mask);
  void SetFileType(int64_t fileTypes);
  // The selected entry's full path; empty when nothing is selected.
  std::wstring FileName() const;
  // Selects the entry of that name (a full path may also change the folder); a name that is
  // not listed leaves nothing selected.
  void SetFileName(const std::wstring& path);
  // A folder shows that folder, a file selects it (in its folder), a mask ("C:\x\*.txt" or
  // "*.txt") becomes the mask (and its folder the directory).
  void ApplyFilePath(const std::wstring& path);
  // Reads the folder again.
  void Update();
  void Loaded() override;
  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  void InitWindow(HWND wnd) override;

 private:
  // Fires OnChange when the selected file differs from the one last reported.
  void Changed();
  std::wstring directory_;
  std::wstring shownFileName_;
};

class TDirectoryListBox : public TCustomListBox {
 public:
  TDirectoryListBox(const ClassInfo& cls, TComponent* owner);
  std::wstring DirLabel, FileList;  // names of a label and of a file list on the form

  const std::wstring& Directory() const { return directory_; }
  // Shows the tree of an existing folder and fires OnChange when it changed; false when the
  // folder does not exist.
  bool SetDirectory(const std::wstring& folder);
  // The drive letter of the folder shown.
  wchar_t Drive() const;
  // Another drive shows its root.
  void SetDrive(wchar_t letter);
  // The full path of an item: the drive, the opened levels, then the subfolders.
  std::wstring GetItemPath(int index) const;
  // Opens the selected item (a double-click or Enter does it).
  void OpenCurrent();
  // The levels shown before the subfolders (the drive counts as one).
  int OpenedLevels() const { return opened_; }
  void Loaded() override;
  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  void InitWindow(HWND wnd) override;
  bool SubclassMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  void ReadTree();
  void UpdateLinked();
  std::wstring directory_;
  int opened_ = 0;
};

class TDriveComboBox : public TCustomComboBox {
 public:
  TDriveComboBox(const ClassInfo& cls, TComponent* owner);
  std::wstring DirList;  // the name of a directory list on the form
  int64_t TextCase = 0;  // tcLowerCase, tcUpperCase

  // The selected drive's letter (as TextCase shows it).
  wchar_t Drive() const { return drive_; }
  // Selects a drive that exists and fires OnChange when it changed; false for another letter.
  bool SetDrive(wchar_t letter);
  // Reads the drives again.
  void BuildList();
  void Loaded() override;
  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  void InitWindow(HWND wnd) override;

 private:
  std::vector<wchar_t> letters_;
  std::vector<int> icons_;
  wchar_t drive_ = 0;
};

class TFilterComboBox : public TCustomComboBox {
 public:
  TFilterComboBox(const ClassInfo& cls, TComponent* owner);
  std::wstring FileList;  // the name of a file list on the form

  const std::wstring& Filter() const { return filter_; }
  // "Text files (*.txt)|*.txt|All files|*.*": descriptions and masks in turn.
  void SetFilter(const std::wstring& filter);
  // The masks of the selected filter ("*.*" when none is selected).
  std::wstring Mask() const;
  void Loaded() override;
  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  void UpdateLinked();
  std::wstring filter_ = L"All files (*.*)|*.*";
  std::vector<std::wstring> masks_;
};

// Registers these classes after the standard controls.
void RegisterFileControlsClasses(ClassRegistry& registry);

}  // namespace zov
