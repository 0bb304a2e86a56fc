/*
 * Shows drives, folders, files and name filters in list and combo boxes that steer one another. A
 * chosen drive goes to the linked directory list, which hands its folder on to a linked file list
 * and a label; a chosen filter hands its mask to a linked file list. While Loading, folder, mask,
 * file types and drive are only stored, and Loaded reads the disk once they are all there. A later
 * rebuild reads the window's state first, then replaces Lines and ItemIndex, and then calls
 * ApplyState. The drive and directory lists update their links before they fire OnChange, so
 * handlers find the linked lists already moved.
 */
#include "platform/forms/FileControls.h"

#include <shellapi.h>

#include <algorithm>
#include <cwctype>
#include <functional>

#include "platform/classes/SysUtils.h"
#include "platform/forms/ClassBuilder.h"

namespace zov {

namespace {

constexpr DWORD kSpecialAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

bool FolderExists(const std::wstring& folder) {
  if (folder.empty()) return false;
  const DWORD attr = GetFileAttributesW(LongPathForm(folder).c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be ruled out
  // first.
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

// The absolute form of a folder without its trailing backslash; a drive's root keeps it.
std::wstring NormalFolder(const std::wstring& folder) {
  if (folder.empty()) return {};
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    // The result is the length without the terminator when the text fits, and the needed size with
    // it when it does not. So n < size means success; otherwise the buffer grows and the call is
    // repeated.
    const DWORD n = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n + 1);
  }
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  if (full.size() == 2 && full[1] == L':') full += L'\\';
  return full;
}

// The folder a list shows after loading: the one it was given, or the current folder.
std::wstring ExistingFolderOrCurrent(const std::wstring& folder) {
  // An empty or missing folder falls back to the process's current folder, so a list loaded with a
  // folder that is gone still has something to show.
  const std::wstring asked = NormalFolder(folder);
  return FolderExists(asked) ? asked : NormalFolder(L".");
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty() || folder.back() == L'\\') return folder + name;
  return folder + L'\\' + name;
}

// The root of an absolute folder ("C:\", "\\server\share") and the names of the levels below it.
std::wstring SplitFolder(const std::wstring& folder, std::vector<std::wstring>& levels) {
  levels.clear();
  size_t start = 0;
  std::wstring root;
  if (folder.size() >= 2 && folder[1] == L':') {
    root = folder.substr(0, 2) + L'\\';
    start = 3;
  } else if (folder.rfind(L"\\\\", 0) == 0) {
    // The first search finds the end of the server name, the second the end of the share.
    // \\server\share\a gives the root \\server\share and the level a; with nothing behind the
    // share, the whole text is the root.
    size_t share = folder.find(L'\\', 2);
    share = share == std::wstring::npos ? folder.size() : folder.find(L'\\', share + 1);
    if (share == std::wstring::npos) share = folder.size();
    root = folder.substr(0, share);
    start = share + 1;
  } else {
    return folder;
  }
  while (start < folder.size()) {
    size_t end = folder.find(L'\\', start);
    if (end == std::wstring::npos) end = folder.size();
    if (end > start) levels.push_back(folder.substr(start, end - start));
    start = end + 1;
  }
  return root;
}

// Empty parts are kept, and even an empty text gives one part. SetFilter counts on this because it
// pairs parts by position: a||b gives a, an empty part and b.
std::vector<std::wstring> SplitText(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) return parts;
    start = end + 1;
  }
}

// Separators and colons are refused so that a mask cannot lead the search out of its folder. Empty
// masks and masks of dots alone, such as .., are refused too.
bool IsNamePattern(const std::wstring& mask) {
  if (mask.find_first_of(L"\\/:") != std::wstring::npos) return false;
  return mask.find_first_not_of(L'.') != std::wstring::npos;
}

bool HasWildcard(const std::wstring& name) { return name.find_first_of(L"*?") != std::wstring::npos; }

// Compares by the user's locale and without case; names that compare equal keep the order they
// were found in.
void SortNames(std::vector<std::wstring>& names) {
  std::stable_sort(names.begin(), names.end(),
                   [](const std::wstring& a, const std::wstring& b) { return lstrcmpiW(a.c_str(), b.c_str()) < 0; });
}

int DriveIconIndex(wchar_t letter) {
  const std::wstring root = std::wstring(1, letter) + L":\\";
  // Asking the shell about a removable or network drive can wait for the medium or the net.
  const UINT type = GetDriveTypeW(root.c_str());
  const bool cheap = type == DRIVE_FIXED || type == DRIVE_RAMDISK;
  return SystemIconIndex(root, FILE_ATTRIBUTE_DIRECTORY, !cheap);
}

std::wstring ItemTextOf(const DRAWITEMSTRUCT& dis, bool combo) {
  const UINT lenMsg = combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, textMsg = combo ? CB_GETLBTEXT : LB_GETTEXT;
  // The length leaves out the terminator, hence the + 1 below. Both messages answer a failure with
  // a negative value, which ends as an empty text.
  const LRESULT n = SendMessageW(dis.hwndItem, lenMsg, dis.itemID, 0);
  if (n <= 0) return {};
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  const LRESULT got = SendMessageW(dis.hwndItem, textMsg, dis.itemID, reinterpret_cast<LPARAM>(text.data()));
  text.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return text;
}

}  // namespace

// Shared pieces.

int IconItemHeight(HWND wnd) { return std::max(WindowFontTextHeight(wnd) + 2, GetSystemMetrics(SM_CYSMICON) + 2); }

// Index -1 means the selection field and 0 the rows of the drop-down list; both need the height
// for the icon to fit.
void FitComboItemsToIcons(HWND combo) {
  const int height = IconItemHeight(combo);
  SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), height);
  SendMessageW(combo, CB_SETITEMHEIGHT, 0, height);
}

// Paths of MAX_PATH - 12 = 248 characters and more get the prefix that lifts the system's length
// limit: \\server\share\x becomes \\?\UNC\server\share\x. The system takes a prefixed path
// literally, so it must already be absolute, without . or .. parts.
std::wstring LongPathForm(const std::wstring& path) {
  if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\?\\", 0) == 0) return path;
  if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

HIMAGELIST SystemSmallImages() {
  SHFILEINFOW info{};
  return reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(L"C:\\", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info,
                                                     SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES));
}

// Gives -1 when the shell has no answer. With byAttributesOnly the path need not exist: its name
// and the attributes passed in decide the icon.
int SystemIconIndex(const std::wstring& path, DWORD attributes, bool byAttributesOnly) {
  SHFILEINFOW info{};
  UINT flags = SHGFI_SYSICONINDEX | SHGFI_SMALLICON;
  if (byAttributesOnly) flags |= SHGFI_USEFILEATTRIBUTES;
  if (!SHGetFileInfoW(path.c_str(), attributes, &info, sizeof info, flags)) return -1;
  return info.iIcon;
}

// Paints in layers: the whole row in the control's colour, the icon, then the highlight behind the
// text alone. An image of -1 still takes up its width, which keeps the texts aligned, while a null
// image list takes none.
void DrawIconItem(const DRAWITEMSTRUCT& item, const TControl& control, HIMAGELIST images, int image, int indent,
                  const std::wstring& text) {
  HDC dc = item.hDC;
  RECT r = item.rcItem;
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  UniqueGdiObject back(CreateSolidBrush(ColorToRGB(control.Color)));
  FillRect(dc, &r, static_cast<HBRUSH>(back.get()));
  int x = r.left + 2 + indent;
  const int iconSize = GetSystemMetrics(SM_CXSMICON);
  if (images && image >= 0) {
    ImageList_Draw(images, image, dc, x, r.top + (r.bottom - r.top - iconSize) / 2, ILD_TRANSPARENT);
  }
  if (images) x += iconSize + 3;
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  // The 4 leaves two pixels on each side of the text, and the row's edge cuts it off. A longer
  // text ends in an ellipsis, and DT_NOPREFIX keeps an & in a file name visible.
  RECT textRect{x, r.top, std::min<LONG>(x + extent.cx + 4, r.right), r.bottom};
  if (selected) FillRect(dc, &textRect, GetSysColorBrush(COLOR_HIGHLIGHT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, !control.Enabled ? GetSysColor(COLOR_GRAYTEXT)
                   : selected       ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                    : ColorToRGB(control.EffectiveFont().Color));
  RECT inner = textRect;
  inner.left += 2;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &inner,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT | DT_END_ELLIPSIS);
  if (item.itemState & ODS_FOCUS) DrawFocusRect(dc, &textRect);
}

// Runs one directory search per mask and gathers the results in a single sorted list. An entry
// matched twice, as a.txt is by *.txt;a.*, is taken once. Folders come out in brackets, which
// FileName and the drawing code look for.
std::vector<std::wstring> ListFolderEntries(const std::wstring& folder, const std::wstring& masks, int64_t fileTypes) {
  std::vector<std::wstring> names;
  if (folder.empty()) return names;
  // The file types share their bits with the attributes they ask for.
  const DWORD asked = static_cast<DWORD>(fileTypes) & 0x3F;
  std::vector<std::wstring> patterns;
  for (const std::wstring& part : SplitText(masks, L';')) {
    std::wstring pattern = Trim(part);
    if (!pattern.empty()) patterns.push_back(pattern);
  }
  if (patterns.empty()) patterns.push_back(L"*.*");
  for (const std::wstring& pattern : patterns) {
    if (!IsNamePattern(pattern)) continue;
    WIN32_FIND_DATAW data{};
    UniqueFindHandle find(FindFirstFileExW(LongPathForm(JoinPath(folder, pattern)).c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, 0));
    if (!find) continue;
    do {
      const std::wstring name = data.cFileName;
      const DWORD attr = data.dwFileAttributes;
      // Drops only the folder itself. The .. entry stays as the way up and shows as [..] when
      // folders are asked for.
      if (name.empty() || name == L".") continue;
      // As the system's directory search of the class library: hidden, system and folder
      // entries only when asked for, and without ftNormal only entries with an asked attribute.
      if (attr & kSpecialAttributes & ~asked) continue;
      // With ftArchive alone, a plain file without the archive attribute is dropped here; adding
      // ftNormal lets it through.
      if (!(fileTypes & ftNormal) && !(attr & asked)) continue;
      std::wstring entry = (attr & FILE_ATTRIBUTE_DIRECTORY) ? L"[" + name + L"]" : name;
      if (std::none_of(names.begin(), names.end(), [&](const std::wstring& n) { return AnsiSameText(n, entry); }))
        names.push_back(std::move(entry));
    } while (FindNextFileW(find.get(), &data));
  }
  SortNames(names);
  return names;
}

// File list boxes.

TFileListBox::TFileListBox(const ClassInfo& cls, TComponent* owner) : TCustomListBox(cls, owner) {
  directory_ = NormalFolder(L".");
}

void TFileListBox::Loaded() {
  TCustomListBox::Loaded();
  directory_ = ExistingFolderOrCurrent(directory_);
  // Lines is filled here without Update, which would drop the streamed index and could fire
  // OnChange. An index beyond the list becomes -1. Storing the file name below makes the loaded
  // selection the starting point for later comparisons.
  const int64_t index = ItemIndex;
  Lines = ListFolderEntries(directory_, Mask, FileType);
  FitItems();
  ItemIndex = index < Count() ? index : -1;
  shownFileName_ = FileName();
}

// While loading, any folder is stored and accepted, and Loaded checks it. Afterwards a missing
// folder gives false and leaves the list as it was.
bool TFileListBox::SetDirectory(const std::wstring& folder) {
  if (Loading) {
    directory_ = folder;
    return true;
  }
  const std::wstring normal = NormalFolder(folder);
  if (!FolderExists(normal)) return false;
  directory_ = normal;
  Update();
  return true;
}

void TFileListBox::SetMask(const std::wstring& mask) {
  Mask = mask;
  if (!Loading) Update();
}

void TFileListBox::SetFileType(int64_t fileTypes) {
  FileType = fileTypes;
  if (!Loading) Update();
}

void TFileListBox::Update() {
  // The window is read while its rows still belong to the old Lines. The new list starts without a
  // selection, so Changed fires OnChange if a file was shown before.
  if (HandleAllocated()) ReadSelection(Handle());
  Lines = ListFolderEntries(directory_, Mask, FileType);
  ItemIndex = -1;
  FitItems();
  ApplyState();
  Changed();
}

// Empty without a selection. A folder row loses its brackets. For [..] the path is rebuilt from
// all levels but the last: in C:\Work\Docs it is C:\Work.
std::wstring TFileListBox::FileName() const {
  const int64_t index = CurrentItemIndex();
  if (index < 0 || index >= Count()) return {};
  std::wstring name = Lines[static_cast<size_t>(index)];
  if (name.size() >= 2 && name.front() == L'[' && name.back() == L']') name = name.substr(1, name.size() - 2);
  if (name == L"..") {
    std::vector<std::wstring> levels;
    std::wstring path = SplitFolder(directory_, levels);
    for (size_t i = 0; i + 1 < levels.size(); ++i) path = JoinPath(path, levels[i]);
    return path;
  }
  return JoinPath(directory_, name);
}

void TFileListBox::SetFileName(const std::wstring& path) {
  const std::wstring folder = ExtractFilePath(path);
  std::wstring name = ExtractFileName(path);
  if (!folder.empty() && !AnsiSameText(NormalFolder(folder), directory_)) {
    const std::wstring normal = NormalFolder(folder);
    if (FolderExists(normal)) {
      // Rebuilt in place rather than through Update, whose Changed would report an empty selection
      // before the name is selected. A folder that does not exist is passed over, and the name is
      // looked up in the present list.
      directory_ = normal;
      if (HandleAllocated()) ReadSelection(Handle());
      Lines = ListFolderEntries(directory_, Mask, FileType);
      ItemIndex = -1;
      FitItems();
      ApplyState();
    }
  }
  // Folders are listed in brackets, so a second search finds them by their plain name. If neither
  // form is listed, for instance because the mask leaves it out, -1 clears the selection.
  int index = IndexOf(name);
  if (index < 0) index = IndexOf(L"[" + name + L"]");
  SetItemIndex(index);
  Changed();
}

// Accepts three kinds of path: a folder is opened, a name with wildcards becomes the mask, and
// anything else is selected as a file. C:\Work\*.txt opens C:\Work with the mask *.txt.
void TFileListBox::ApplyFilePath(const std::wstring& path) {
  if (path.empty()) return;
  if (!HasWildcard(path) && FolderExists(NormalFolder(path))) {
    SetDirectory(path);
    return;
  }
  const std::wstring folder = ExtractFilePath(path);
  const std::wstring name = ExtractFileName(path);
  if (HasWildcard(name)) {
    if (!folder.empty()) {
      const std::wstring normal = NormalFolder(folder);
      // Set directly because SetMask reads the list right after; SetDirectory would read it once
      // more with the old mask.
      if (FolderExists(normal)) directory_ = normal;
    }
    SetMask(name);
    return;
  }
  SetFileName(path);
}

void TFileListBox::Changed() {
  const std::wstring now = FileName();
  if (now == shownFileName_) return;
  // Stored before the handler runs, so a handler that calls back into the list does not get the
  // same change again.
  shownFileName_ = now;
  Fire(L"OnChange");
}

// The control paints rows with icons itself; LBS_HASSTRINGS still keeps the texts in the window,
// where ItemTextOf reads them back.
void TFileListBox::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  TCustomListBox::StyleFor(style, exStyle, className);
  if (ShowGlyphs) style |= LBS_OWNERDRAWFIXED | LBS_HASSTRINGS;
}

void TFileListBox::InitWindow(HWND wnd) {
  TCustomListBox::InitWindow(wnd);
  if (ShowGlyphs) SendMessageW(wnd, LB_SETITEMHEIGHT, 0, IconItemHeight(wnd));
}

bool TFileListBox::ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == WM_DRAWITEM) {
    const auto& dis = *reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
    result = TRUE;
    // An item of -1 comes from an empty list with the focus: there is no row to draw, but the
    // message counts as handled.
    if (dis.itemID == static_cast<UINT>(-1)) return true;
    const std::wstring text = ItemTextOf(dis, false);
    const bool folder = text.size() >= 2 && text.front() == L'[' && text.back() == L']';
    // By the name alone: the shell reads no file (an icon inside a program is never loaded).
    const int icon = SystemIconIndex(folder ? std::wstring(L"folder") : text,
                                     folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, true);
    DrawIconItem(dis, *this, SystemSmallImages(), icon, 0, text);
    return true;
  }
  const bool handled = TCustomListBox::ControlNotify(msg, wp, lp, result);
  if (handled && msg == WM_COMMAND && HIWORD(wp) == LBN_SELCHANGE) Changed();
  return handled;
}

// Directory list boxes.

TDirectoryListBox::TDirectoryListBox(const ClassInfo& cls, TComponent* owner) : TCustomListBox(cls, owner) {
  directory_ = NormalFolder(L".");
}

void TDirectoryListBox::Loaded() {
  TCustomListBox::Loaded();
  directory_ = ExistingFolderOrCurrent(directory_);
  ReadTree();
}

// Builds the rows from the root, the levels down to the open folder, and its subfolders. For
// C:\Work\Docs with subfolders A and B, Lines holds C:\, Work, Docs, A and B, opened_ is 3, and
// row 2 is selected. GetItemPath and the indentation rely on opened_ marking where the subfolders
// begin.
void TDirectoryListBox::ReadTree() {
  std::vector<std::wstring> levels;
  const std::wstring root = SplitFolder(directory_, levels);
  std::vector<std::wstring> items{root};
  items.insert(items.end(), levels.begin(), levels.end());
  opened_ = static_cast<int>(items.size());
  std::vector<std::wstring> subfolders;
  WIN32_FIND_DATAW data{};
  // The limit to directories is only a hint that a file system may ignore, so the attribute is
  // still checked for each entry.
  UniqueFindHandle find(FindFirstFileExW(LongPathForm(JoinPath(directory_, L"*")).c_str(), FindExInfoBasic, &data,
                                         FindExSearchLimitToDirectories, nullptr, 0));
  if (find) {
    do {
      const std::wstring name = data.cFileName;
      const DWORD attr = data.dwFileAttributes;
      if (!(attr & FILE_ATTRIBUTE_DIRECTORY) || name == L"." || name == L"..") continue;
      if (attr & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) continue;
      subfolders.push_back(name);
    } while (FindNextFileW(find.get(), &data));
  }
  SortNames(subfolders);
  items.insert(items.end(), subfolders.begin(), subfolders.end());
  if (HandleAllocated()) ReadSelection(Handle());
  Lines = std::move(items);
  ItemIndex = opened_ - 1;
  FitItems();
  // items starts with the root, so opened_ is at least 1 and ItemIndex is a valid position here.
  selected_.assign(Lines.size(), false);
  selected_[static_cast<size_t>(ItemIndex)] = true;
  ApplyState();
}

bool TDirectoryListBox::SetDirectory(const std::wstring& folder) {
  if (Loading) {
    directory_ = folder;
    return true;
  }
  const std::wstring normal = NormalFolder(folder);
  if (!FolderExists(normal)) return false;
  // Opening the same folder again re-reads it and refreshes the links, but fires no OnChange.
  const bool changed = normal != directory_;
  directory_ = normal;
  ReadTree();
  UpdateLinked();
  if (changed) Fire(L"OnChange");
  return true;
}

wchar_t TDirectoryListBox::Drive() const {
  return directory_.size() >= 2 && directory_[1] == L':' ? directory_[0] : L'\0';
}

void TDirectoryListBox::SetDrive(wchar_t letter) {
  // The same drive keeps its open folder; another one opens at its root. If that root cannot be
  // opened, the list stays where it was.
  if (!letter || std::towupper(letter) == std::towupper(Drive())) return;
  SetDirectory(std::wstring(1, static_cast<wchar_t>(std::towupper(letter))) + L":\\");
}

// Rows from opened_ on are subfolders of the open folder; the rows above are joined from the root
// down. With the rows C:\, Work, Docs and A, row 1 gives C:\Work and row 3 gives C:\Work\Docs\A.
std::wstring TDirectoryListBox::GetItemPath(int index) const {
  if (index < 0 || index >= Count()) return {};
  if (index >= opened_) return JoinPath(directory_, Lines[static_cast<size_t>(index)]);
  std::wstring path = Lines[0];
  for (int i = 1; i <= index; ++i) path = JoinPath(path, Lines[static_cast<size_t>(i)]);
  return path;
}

void TDirectoryListBox::OpenCurrent() {
  const int64_t index = CurrentItemIndex();
  if (index >= 0) SetDirectory(GetItemPath(static_cast<int>(index)));
}

void TDirectoryListBox::UpdateLinked() {
  if (auto* files = LinkedComponent<TFileListBox>(*this, FileList)) files->SetDirectory(directory_);
  // Caption is set by its property name, so the label may be of any control class that has one.
  if (auto* label = LinkedComponent<TControl>(*this, DirLabel)) label->SetPropText(L"Caption", directory_);
}

void TDirectoryListBox::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  TCustomListBox::StyleFor(style, exStyle, className);
  style |= LBS_OWNERDRAWFIXED | LBS_HASSTRINGS;
}

void TDirectoryListBox::InitWindow(HWND wnd) {
  TCustomListBox::InitWindow(wnd);
  SendMessageW(wnd, LB_SETITEMHEIGHT, 0, IconItemHeight(wnd));
}

bool TDirectoryListBox::ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == WM_DRAWITEM) {
    const auto& dis = *reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
    result = TRUE;
    if (dis.itemID == static_cast<UINT>(-1)) return true;
    const int index = static_cast<int>(dis.itemID);
    int icon = -1;
    if (index == 0 && Drive())
      icon = DriveIconIndex(Drive());
    else
      icon = SystemIconIndex(L"folder", FILE_ATTRIBUTE_DIRECTORY, true);
    // Path rows step in one level each, and the subfolders share the next one: with opened_ at 3,
    // rows 0 to 2 get levels 0 to 2 and all later rows get 3.
    const int level = std::min(index, opened_);
    DrawIconItem(dis, *this, SystemSmallImages(), icon, level * kItemLevelIndent, ItemTextOf(dis, false));
    return true;
  }
  const bool handled = TCustomListBox::ControlNotify(msg, wp, lp, result);
  if (handled && msg == WM_COMMAND && HIWORD(wp) == LBN_DBLCLK) OpenCurrent();
  return handled;
}

bool TDirectoryListBox::SubclassMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == WM_GETDLGCODE) {
    result = CallDefault(wnd, msg, wp, lp);
    // Claims Enter alone from the dialog, which would otherwise press its default button. Tab and
    // Escape keep their usual meaning.
    if (wp == VK_RETURN) result |= DLGC_WANTALLKEYS;
    return true;
  }
  if (msg == WM_KEYDOWN && wp == VK_RETURN) {
    OpenCurrent();
    result = 0;
    return true;
  }
  return TCustomListBox::SubclassMessage(wnd, msg, wp, lp, result);
}

// Drive combo boxes.

TDriveComboBox::TDriveComboBox(const ClassInfo& cls, TComponent* owner) : TCustomComboBox(cls, owner) {
  Style = 2;  // csDropDownList: the drives are chosen, not typed
}

// letters_, icons_ and the rows grow side by side, so one index serves all three. Bit 0 of the
// drive mask stands for A and bit 2 for C. If drive_ is no longer among them, nothing is selected
// and the caption is empty.
void TDriveComboBox::BuildList() {
  letters_.clear();
  icons_.clear();
  std::vector<std::wstring> items;
  const DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    const wchar_t upper = static_cast<wchar_t>(L'A' + i);
    const wchar_t letter = TextCase == 1 ? upper : static_cast<wchar_t>(L'a' + i);
    const std::wstring root = std::wstring(1, upper) + L":\\";
    std::wstring text = std::wstring(1, letter) + L":";
    const UINT type = GetDriveTypeW(root.c_str());
    // Only local disks answer at once; a removable drive would wait for its medium.
    if (type == DRIVE_FIXED || type == DRIVE_RAMDISK) {
      wchar_t label[MAX_PATH + 1] = {};
      if (GetVolumeInformationW(root.c_str(), label, MAX_PATH, nullptr, nullptr, nullptr, nullptr, 0) && label[0])
        text += L" [" + std::wstring(label) + L"]";
    }
    letters_.push_back(letter);
    // The -2 differs from the -1 of a failed lookup, so a drive without an icon is not asked about
    // again at each paint.
    icons_.push_back(-2);  // looked up when first drawn
    items.push_back(std::move(text));
  }
  if (HandleAllocated()) SaveWindowState(Handle());
  Lines = std::move(items);
  ItemIndex = -1;
  for (size_t i = 0; i < letters_.size(); ++i)
    if (std::towupper(letters_[i]) == std::towupper(drive_)) ItemIndex = static_cast<int64_t>(i);
  Caption = ItemIndex >= 0 ? Lines[static_cast<size_t>(ItemIndex)] : std::wstring();
  ApplyState();
}

void TDriveComboBox::Loaded() {
  TCustomComboBox::Loaded();
  // Without a streamed drive the one of the current folder is taken, or C when that folder has no
  // drive letter.
  if (!drive_) {
    const std::wstring current = NormalFolder(L".");
    drive_ = current.size() >= 2 && current[1] == L':' ? current[0] : L'C';
  }
  drive_ = TextCase == 1 ? static_cast<wchar_t>(std::towupper(drive_)) : static_cast<wchar_t>(std::towlower(drive_));
  BuildList();
}

bool TDriveComboBox::SetDrive(wchar_t letter) {
  // A combo box that has not been through Loaded has no letters yet, so the list is built on first
  // use to check the letter against.
  if (letters_.empty() && !Loading) BuildList();
  if (Loading) {
    drive_ = letter;
    return true;
  }
  const auto it = std::find_if(letters_.begin(), letters_.end(),
                               [&](wchar_t l) { return std::towupper(l) == std::towupper(letter); });
  if (it == letters_.end()) return false;
  // Compared before drive_ is overwritten. The directory list is told even when the letter is the
  // same, while OnChange needs a real change.
  const bool changed = std::towupper(*it) != std::towupper(drive_);
  drive_ = *it;
  SetItemIndex(it - letters_.begin());
  if (auto* dirs = LinkedComponent<TDirectoryListBox>(*this, DirList)) dirs->SetDrive(drive_);
  if (changed) Fire(L"OnChange");
  return true;
}

void TDriveComboBox::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  TCustomComboBox::StyleFor(style, exStyle, className);
  // The three kinds share two bits (CBS_SIMPLE 1, CBS_DROPDOWN 2, CBS_DROPDOWNLIST 3), so the old
  // kind is cleared before the new one is set.
  style = (style & ~static_cast<DWORD>(CBS_DROPDOWN | CBS_SIMPLE)) | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED |
          CBS_HASSTRINGS;
}

void TDriveComboBox::InitWindow(HWND wnd) {
  TCustomComboBox::InitWindow(wnd);
  FitComboItemsToIcons(wnd);
}

bool TDriveComboBox::ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == WM_DRAWITEM) {
    const auto& dis = *reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
    result = TRUE;
    if (dis.itemID == static_cast<UINT>(-1)) return true;
    const size_t index = dis.itemID;
    int icon = -1;
    if (index < icons_.size()) {
      if (icons_[index] == -2) icons_[index] = DriveIconIndex(letters_[index]);
      icon = icons_[index];
    }
    DrawIconItem(dis, *this, SystemSmallImages(), icon, 0, ItemTextOf(dis, true));
    return true;
  }
  if (msg == WM_COMMAND && HIWORD(wp) == CBN_SELCHANGE && HandleAllocated()) {
    // Read before OnClick runs, since its handler may move the selection. The range check comes
    // after the handler because that may also rebuild letters_.
    const LRESULT sel = SendMessageW(Handle(), CB_GETCURSEL, 0, 0);
    Fire(L"OnClick");
    if (sel >= 0 && static_cast<size_t>(sel) < letters_.size()) SetDrive(letters_[static_cast<size_t>(sel)]);
    result = 0;
    return true;
  }
  return TCustomComboBox::ControlNotify(msg, wp, lp, result);
}

// Filter combo boxes.

TFilterComboBox::TFilterComboBox(const ClassInfo& cls, TComponent* owner) : TCustomComboBox(cls, owner) {
  Style = 2;
}

void TFilterComboBox::SetFilter(const std::wstring& filter) {
  filter_ = filter;
  std::vector<std::wstring> items;
  masks_.clear();
  // Descriptions and masks alternate: Text|*.txt|All|*.* gives the rows Text and All with the
  // masks *.txt and *.* at the same indexes. A closing | leaves an empty last part, which is
  // ignored.
  const std::vector<std::wstring> parts = SplitText(filter, L'|');
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    items.push_back(parts[i]);
    masks_.push_back(parts[i + 1]);
  }
  // A last description without its mask lists everything.
  if (parts.size() % 2 == 1 && !parts.back().empty()) {
    items.push_back(parts.back());
    masks_.push_back(L"*.*");
  }
  if (HandleAllocated()) SaveWindowState(Handle());
  Lines = std::move(items);
  ItemIndex = Lines.empty() ? -1 : 0;
  Caption = ItemIndex >= 0 ? Lines[0] : std::wstring();
  if (!Loading) {
    ApplyState();
    UpdateLinked();
  }
}

std::wstring TFilterComboBox::Mask() const {
  const int64_t index = CurrentItemIndex();
  return index >= 0 && static_cast<size_t>(index) < masks_.size() ? masks_[static_cast<size_t>(index)] : L"*.*";
}

void TFilterComboBox::Loaded() {
  // SetFilter selects the first row, so the streamed index is kept aside and put back if the list
  // is long enough.
  const int64_t index = ItemIndex;
  SetFilter(filter_);
  if (index >= 0 && index < static_cast<int64_t>(Lines.size())) {
    ItemIndex = index;
    Caption = Lines[static_cast<size_t>(index)];
  }
  TCustomComboBox::Loaded();
}

void TFilterComboBox::UpdateLinked() {
  if (auto* files = LinkedComponent<TFileListBox>(*this, FileList)) files->SetMask(Mask());
}

bool TFilterComboBox::ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == WM_COMMAND && HIWORD(wp) == CBN_SELCHANGE) {
    // The list's file list follows before the handlers read it.
    if (HandleAllocated()) {
      // Taken straight from the window because the base class handles the message only afterwards.
      // A result of -1 means that no row is chosen.
      const LRESULT sel = SendMessageW(Handle(), CB_GETCURSEL, 0, 0);
      if (sel >= 0 && static_cast<size_t>(sel) < masks_.size()) {
        if (auto* files = LinkedComponent<TFileListBox>(*this, FileList)) files->SetMask(masks_[static_cast<size_t>(sel)]);
      }
    }
  }
  return TCustomComboBox::ControlNotify(msg, wp, lp, result);
}

// Class rows.

using namespace props;

namespace {

// A text property read and written through the class's own accessors; without a setter it
// is read-only.
template <class C>
PropInfo TextAccess(const wchar_t* name, std::function<std::wstring(const C&)> get,
                    std::function<void(C&, const std::wstring&)> set = {}) {
  PropInfo p;
  p.Name = name;
  p.Kind = PropKind::String;
  // The casts hold only if the row is added to class C itself or to one derived from it.
  p.GetStr = [get](const TComponent& c) { return get(static_cast<const C&>(c)); };
  if (set) p.SetStr = [set](TComponent& c, const std::wstring& v) { set(static_cast<C&>(c), v); };
  return p;
}

// A folder that does not exist is refused as the class library refuses it.
template <class C>
void SetFolderOrFail(C& c, const std::wstring& folder) {
  // Nothing is thrown while loading, as SetDirectory then accepts any text.
  if (!c.SetDirectory(folder)) throw EInOutError(L"Invalid directory: " + folder, ERROR_PATH_NOT_FOUND);
}

std::wstring DriveText(wchar_t letter) { return letter ? std::wstring(1, letter) : std::wstring(); }

}  // namespace

void RegisterFileControlsClasses(ClassRegistry& r) {
  using K = PropKind;
  // With a name's position as its bit, ftHidden is 2, ftDirectory 16 and ftArchive 32, the values
  // of the matching file attributes. ListFolderEntries compares the two directly, so the order
  // must stay.
  static const Names kFileType = {L"ftReadOnly", L"ftHidden", L"ftSystem", L"ftVolumeID",
                                  L"ftDirectory", L"ftArchive", L"ftNormal"};
  static const Names kTextCase = {L"tcLowerCase", L"tcUpperCase"};
  ClassInfo& customList = *r.FindMutable(L"TCustomListBox");
  ClassInfo& customCombo = *r.FindMutable(L"TCustomComboBox");

  ClassInfo& files = r.Add(L"TFileListBox", &customList, Make<TFileListBox>());
  {
    PropInfo mask = Str(L"Mask", &TFileListBox::Mask);
    // The row made by Str would write the field alone; this setter, like the one for FileType,
    // also reads the list again.
    mask.SetStr = [](TComponent& c, const std::wstring& v) { static_cast<TFileListBox&>(c).SetMask(v); };
    PropInfo type = Ord(L"FileType", K::Set, &TFileListBox::FileType, &kFileType);
    type.SetOrd = [](TComponent& c, int64_t v) { static_cast<TFileListBox&>(c).SetFileType(v); };
    PropInfo index;
    index.Name = L"ItemIndex";
    index.Kind = K::Integer;
    index.GetOrd = [](const TComponent& c) { return static_cast<const TFileListBox&>(c).CurrentItemIndex(); };
    index.SetOrd = [](TComponent& c, int64_t v) {
      auto& list = static_cast<TFileListBox&>(c);
      // Lines is not filled until Loaded, so the index is only stored here and checked there.
      if (list.Loading) {
        list.ItemIndex = v;
        return;
      }
      list.SetItemIndex(v);
      list.SetFileName(list.FileName());  // fires OnChange when the selection moved
    };
    files.Props = {TextAccess<TFileListBox>(L"Directory", &TFileListBox::Directory, &SetFolderOrFail<TFileListBox>),
                   mask,
                   type,
                   Ord(L"ShowGlyphs", K::Boolean, &TFileListBox::ShowGlyphs),
                   TextAccess<TFileListBox>(L"FileName", &TFileListBox::FileName,
                                            [](TFileListBox& c, const std::wstring& v) { c.SetFileName(v); }),
                   index,
                   Event(L"OnChange")};
  }

  ClassInfo& dirs = r.Add(L"TDirectoryListBox", &customList, Make<TDirectoryListBox>());
  dirs.Props = {
      TextAccess<TDirectoryListBox>(L"Directory", &TDirectoryListBox::Directory, &SetFolderOrFail<TDirectoryListBox>),
      Str(L"DirLabel", &TDirectoryListBox::DirLabel, K::Component),
      Str(L"FileList", &TDirectoryListBox::FileList, K::Component),
      TextAccess<TDirectoryListBox>(
          L"Drive", [](const TDirectoryListBox& c) { return DriveText(c.Drive()); },
          [](TDirectoryListBox& c, const std::wstring& v) {
            // An empty text is ignored here, whereas the drive combo box below raises an error for
            // it.
            if (!v.empty()) c.SetDrive(v[0]);
          }),
      Event(L"OnChange")};

  ClassInfo& drives = r.Add(L"TDriveComboBox", &customCombo, Make<TDriveComboBox>());
  drives.Props = {TextAccess<TDriveComboBox>(
                      L"Drive", [](const TDriveComboBox& c) { return DriveText(c.Drive()); },
                      [](TDriveComboBox& c, const std::wstring& v) {
                        if (v.empty() || !c.SetDrive(v[0]))
                          throw EInOutError(L"Invalid drive: " + v, ERROR_INVALID_DRIVE);
                      }),
                  Str(L"DirList", &TDriveComboBox::DirList, K::Component),
                  Ord(L"TextCase", K::Enum, &TDriveComboBox::TextCase, &kTextCase)};

  ClassInfo& filters = r.Add(L"TFilterComboBox", &customCombo, Make<TFilterComboBox>());
  filters.Props = {TextAccess<TFilterComboBox>(L"Filter", &TFilterComboBox::Filter,
                                               [](TFilterComboBox& c, const std::wstring& v) { c.SetFilter(v); }),
                   Str(L"FileList", &TFilterComboBox::FileList, K::Component),
                   TextAccess<TFilterComboBox>(L"Mask", &TFilterComboBox::Mask)};
}

}  // namespace zov
