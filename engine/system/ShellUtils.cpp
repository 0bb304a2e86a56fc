/*
 * Starts programs and documents through the shell, turns special folders and item lists into
 * paths, lists files by mask, and searches and converts text. Both program starters go through
 * ShellExecuteCore, which hands the shell only what ResolveProgramPath accepted and can wait for
 * the process while dispatching window messages. The three list functions share one recursive
 * walker, WalkMatchingFiles, and differ in the search kind and in what their visitor adds to the
 * list. Shell memory and the process, search and module handles sit in owning wrappers, so an
 * early return releases them.
 */
#include "engine/system/ShellUtils.h"

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "engine/system/Wow64.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// A colon counts as a separator too, so "C:a.dll" splits behind the colon. For "C:\x\a.dll" the
// last separator is at 4 and the result is 5; without a separator it is 0 and the whole text is
// the name.
size_t FileNameStart(std::wstring_view path) {
  const size_t pos = path.find_last_of(L"\\:");
  return pos == std::wstring_view::npos ? 0 : pos + 1;
}

// The separator stays with the folder, so the two parts joined give the path back, and a found
// name can be appended without adding a backslash.
std::wstring FolderPart(std::wstring_view path) { return std::wstring(path.substr(0, FileNameStart(path))); }
std::wstring FileNamePart(std::wstring_view path) { return std::wstring(path.substr(FileNameStart(path))); }

// The 8.3 form of a path; the path itself when it has none.
std::wstring ShortPathOf(const std::wstring& path) {
  std::vector<wchar_t> buffer(path.size() + 16);
  // A result below the buffer size is the length written; a larger one is taken as the size
  // needed, and the buffer grows past it. The needed size can change between two calls, so the
  // tries are limited and the input comes back after the third.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD got = GetShortPathLong(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) return path;
    if (got < buffer.size()) return std::wstring(buffer.data(), got);
    buffer.resize(got + 16);
  }
  return path;
}

// Handles the messages waiting in this thread's queue. A quit request is put back for the
// caller's own loop and ends the pumping.
bool PumpPendingMessages() {
  MSG msg;
  // The null window takes messages for every window of this thread as well as those posted to the
  // thread itself.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // PM_REMOVE has already taken the quit message off the queue. Without posting it again, with
    // its exit code, the caller's loop would never see it.
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

// A folder passes as well as a file, so a full folder path can be handed to the shell.
bool FileOrFolderExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}


// The candidates the shell would try for a bare name: the name itself when it has an
// extension, else the name with each program extension.
std::vector<std::wstring> ProgramCandidates(const std::wstring& name) {
  // A dot anywhere counts as an extension: "tool.v2" is tried only as it stands, not as
  // "tool.v2.exe".
  if (name.find(L'.') != std::wstring::npos) return {name};
  std::wstring extensions = EnvironmentValue(L"PATHEXT");
  if (extensions.empty()) extensions = L".COM;.EXE;.BAT;.CMD";
  std::vector<std::wstring> result;
  // For ".COM;.EXE" start goes 0, 5, 10 and the loop ends past the size of 9. Empty pieces between
  // doubled semicolons are dropped. The order of the list is kept, so it decides which program
  // wins inside one folder.
  size_t start = 0;
  while (start <= extensions.size()) {
    size_t end = extensions.find(L';', start);
    if (end == std::wstring::npos) end = extensions.size();
    if (end > start) result.push_back(name + extensions.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// "scheme:rest" with a scheme of two or more letters, digits, "+" or "-" that starts with a
// letter (one letter would be a drive; a dot would make "setup.exe:stream" a URL). File URLs
// name paths and are not taken.
bool IsUrl(std::wstring_view text) {
  const size_t colon = text.find(L':');
  // A colon at 1 follows a drive letter, as in "C:\x", and one at 0 leaves an empty scheme; both
  // are left to the path test in ResolveProgramPath.
  if (colon == std::wstring_view::npos || colon < 2) return false;
  auto letter = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); };
  if (!letter(text[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    const wchar_t c = text[i];
    if (!letter(c) && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'-') return false;
  }
  // A refused file URL still holds a colon, so ResolveProgramPath puts it through the full-path
  // test instead of passing it on.
  return !SameText(text.substr(0, colon), L"file");
}

}  // namespace

std::wstring EnvironmentValue(const wchar_t* name) {
  // Without a buffer the call returns the size including the terminating zero.
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, value.data(), size);
  // On success the second call returns the length without the zero: "abc" gives size 4 and got 3.
  // If the value grew in between, got is the new size needed, and the result is empty rather than
  // cut.
  value.resize(got < size ? got : 0);
  return value;
}

bool IsShellLinkScheme(std::wstring_view link) {
  const size_t colon = link.find(L':');
  if (colon == std::wstring_view::npos) return false;
  const std::wstring_view scheme = link.substr(0, colon);
  return SameText(scheme, L"http") || SameText(scheme, L"https") || SameText(scheme, L"mailto");
}

bool ResolveProgramPath(std::wstring_view file, std::wstring& resolved, std::wstring& error) {
  resolved.clear();
  error.clear();
  const std::wstring name(file);
  if (name.empty()) {
    error = L"No program given";
    return false;
  }
  // A URL is accepted without any lookup. Whether a program is registered for its scheme shows
  // only when the shell is called.
  if (IsUrl(name)) {
    resolved = name;
    return true;
  }
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    if (!IsAbsolutePath(name)) {
      error = L"Not a full path: " + name;
      return false;
    }
    if (!FileOrFolderExists(name)) {
      error = L"File not found: " + name;
      return false;
    }
    resolved = name;
    return true;
  }
  // A bare name is looked for only where no user can plant a file: the target's system
  // folder, the system's own and the Windows folder.
  std::vector<std::wstring> folders;
  // The target's folder goes in first, so its copy of a program wins over one of the same name in
  // the other two folders.
  folders.push_back(SystemFolderForTarget());
  wchar_t buffer[MAX_PATH + 1];
  // Both calls return the length on success and the size needed when the buffer is too small, so a
  // value above MAX_PATH is skipped like a failure. The backslash is added because candidates are
  // appended directly.
  for (const auto folder : {&GetSystemDirectoryW, &GetWindowsDirectoryW}) {
    const UINT got = folder(buffer, MAX_PATH + 1);
    if (got > 0 && got <= MAX_PATH) folders.push_back(AppendTrailingBackslash(std::wstring(buffer, got)));
  }
  const std::vector<std::wstring> candidates = ProgramCandidates(name);
  // Folders form the outer loop: any candidate in an earlier folder beats every candidate in a
  // later one, whatever the order of the extensions.
  for (const std::wstring& folder : folders) {
    // An empty folder would leave a relative name, which the system would look up in the current
    // folder.
    if (folder.empty()) continue;
    for (const std::wstring& candidate : candidates) {
      const std::wstring full = folder + candidate;
      const DWORD attr = GetFileAttributesW(full.c_str());
      // A directory with the program's name is passed over, so it cannot hide the real file in a
      // later folder.
      if (attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY)) {
        resolved = full;
        return true;
      }
    }
  }
  error = L"Program not found in the system folders (give its full path): " + name;
  return false;
}

namespace {

int ShellExecuteCore(std::wstring_view file, std::wstring_view parameters, const std::wstring* folder, bool show,
                     bool wait) {
  std::wstring target, error;
  if (!ResolveProgramPath(file, target, error)) {
    // The refusal text goes no further than this function; the caller sees -1 and this code, set
    // right before the return so that no other call replaces it.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  // A view need not end in a zero, so a copy is made. The copy and target must outlive both shell
  // calls, since info holds only pointers to them.
  const std::wstring params(parameters);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // SEE_MASK_NOCLOSEPROCESS makes the shell hand back a process handle, without which there would
  // be nothing to wait on. SEE_MASK_FLAG_NO_UI suppresses its error boxes, so a failure shows only
  // in the result.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.lpParameters = params.empty() ? nullptr : params.c_str();
  // With a null directory the new process starts in the current folder.
  info.lpDirectory = folder && !folder->empty() ? folder->c_str() : nullptr;
  info.nShow = show ? SW_SHOW : SW_HIDE;
  if (!ShellExecuteExW(&info)) {
    // A file type may have no "open" verb; a null verb asks for its default one. The handle is
    // cleared so that nothing left from the first try is taken for a process.
    info.lpVerb = nullptr;
    info.hProcess = nullptr;
    if (!ShellExecuteExW(&info)) return -1;
  }
  // A document opened in a running program (DDE and the like) has no process of its own.
  if (!info.hProcess) return 0;
  // The wrapper closes the handle from here on; info.hProcess stays a plain copy of the same value
  // for the wait call.
  UniqueHandle process(info.hProcess);
  if (wait) {
    // Turns false for good once a quit request was seen. Pumping on would only take the reposted
    // message and post it again, so the loop then waits for the process alone.
    bool pumping = true;
    for (;;) {
      if (pumping) pumping = PumpPendingMessages();
      // New input wakes the message wait with WAIT_OBJECT_0 + 1, which goes round to pump again;
      // WAIT_OBJECT_0 itself means the process ended. The queue is emptied before each wait
      // because the wait reacts only to input not yet seen, and the timeout of one second also
      // leads back to the pump.
      const DWORD woke = pumping ? MsgWaitForMultipleObjects(1, &info.hProcess, FALSE, 1000, QS_ALLINPUT)
                                 : WaitForSingleObject(process.get(), 1000);
      if (woke == WAIT_OBJECT_0) break;
      // A wait that fails would fail again at once and keep the loop spinning; the exit-code query
      // below then settles the result.
      if (woke == WAIT_FAILED) break;
    }
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return -1;
  return static_cast<int>(code);
}

// Memory from the shell's allocator.
class ShellMemory {
 public:
  // Keeps no reference of its own on the allocator, so the allocator must outlive this object. In
  // BrowseForFolder it is declared earlier and therefore released later. A null block is allowed.
  ShellMemory(IMalloc* allocator, void* p) noexcept : allocator_(allocator), p_(p) {}
  ~ShellMemory() {
    if (p_ && allocator_) allocator_->Free(p_);
  }
  // A copy would free the same block twice.
  ShellMemory(const ShellMemory&) = delete;
  ShellMemory& operator=(const ShellMemory&) = delete;
  void* get() const noexcept { return p_; }

 private:
  IMalloc* allocator_;
  void* p_;
};


enum class SearchKind { Plain, Basic };

HANDLE FindFirst(const std::wstring& pattern, WIN32_FIND_DATAW& data, SearchKind kind) {
  if (kind == SearchKind::Plain) return FindFirstFileW(pattern.c_str(), &data);
  // The basic level leaves the short-name field empty, which the walker does not read; the flag
  // asks the system for larger batches per query.
  return FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                          FIND_FIRST_EX_LARGE_FETCH);
}

// Matches exactly "." and "..", so a folder named ".git" is still walked. Each test runs only when
// the character before it was a dot, so nothing past the zero is read.
bool IsDotEntry(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

using FileVisitor = std::function<void(const std::wstring& folder, const std::wstring& name)>;

// Subfolders first, each walked whole, then the folder's own files matching the pattern.
void WalkMatchingFiles(std::wstring_view mask, bool recursive, SearchKind kind, const FileVisitor& visit) {
  // "C:\x\*.dll" splits into "C:\x\" and "*.dll"; a subfolder "sub" is then walked with the mask
  // "C:\x\sub\*.dll".
  const std::wstring folder = FolderPart(mask);
  const std::wstring pattern = FileNamePart(mask);
  WIN32_FIND_DATAW data;
  if (recursive) {
    // Searches with "*" and not with the pattern, since a subfolder's own name need not match
    // "*.dll" for its files to do so.
    UniqueFindHandle find(FindFirst(folder + L"*", data, kind));
    if (find) {
      do {
        // Without the dot test "." would lead back into the same folder and the recursion would
        // not end.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsDotEntry(data.cFileName)) {
          WalkMatchingFiles(folder + data.cFileName + L"\\" + pattern, true, kind, visit);
        }
      } while (FindNextFileW(find.get(), &data));
    }
  }
  UniqueFindHandle find(FindFirst(std::wstring(mask), data, kind));
  // A missing folder and a folder without a match both end here, with nothing visited.
  if (!find) return;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) visit(folder, data.cFileName);
  } while (FindNextFileW(find.get(), &data));
}

}  // namespace

// Shell.

bool BrowseForFolder(std::wstring_view title, std::wstring_view root, HWND owner, std::wstring& folder) {
  folder.clear();
  OleInit ole;  // the new dialog style needs OLE on this thread
  ComPtr<IMalloc> allocator;
  if (FAILED(SHGetMalloc(allocator.put()))) return false;
  constexpr ULONG kDisplayNameBytes = 2088;
  // Serves twice: the dialog writes the display name here, and afterwards the chosen path is
  // written over it. The 2088 bytes hold 1044 characters, more than the MAX_PATH either use needs.
  ShellMemory displayName(allocator.get(), allocator->Alloc(kDisplayNameBytes));
  if (!displayName.get()) return false;
  auto* buffer = static_cast<wchar_t*>(displayName.get());
  buffer[0] = L'\0';

  LPITEMIDLIST rootList = nullptr;
  if (!root.empty()) {
    ComPtr<IShellFolder> desktop;
    if (SUCCEEDED(SHGetDesktopFolder(desktop.put()))) {
      std::wstring rootText(root);
      // A root that cannot be parsed is no failure: the list stays null and the dialog starts at
      // the desktop.
      if (FAILED(desktop->ParseDisplayName(owner, nullptr, rootText.data(), nullptr, &rootList, nullptr))) {
        rootList = nullptr;
      }
    }
  }
  // Made only after the parse, because the wrapper copies the pointer's value at this moment.
  ShellMemory rootOwner(allocator.get(), rootList);

  const std::wstring titleText(title);
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.pidlRoot = rootList;
  info.pszDisplayName = buffer;
  info.lpszTitle = titleText.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
  if (!chosen) return false;
  ShellMemory chosenOwner(allocator.get(), chosen);
  static_assert(kDisplayNameBytes / sizeof(wchar_t) > MAX_PATH);
  // Fails for an item without a place in the file system; Folder then stays empty.
  if (!SHGetPathFromIDListW(chosen, buffer)) return false;
  folder = buffer;
  return true;
}

int ShellExecuteAndWait(std::wstring_view file, std::wstring_view parameters, bool show, bool wait) {
  return ShellExecuteCore(file, parameters, nullptr, show, wait);
}

int ShellExecuteInFolder(std::wstring_view file, std::wstring_view parameters, std::wstring_view folder,
                         bool show, bool wait) {
  // The named copy gives ShellExecuteCore an address that stays valid through the whole wait.
  const std::wstring workFolder(folder);
  return ShellExecuteCore(file, parameters, &workFolder, show, wait);
}

bool GetShFolderPath(int csidl, std::wstring& path) {
  using GetFolderPathFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
  UniqueModule library(LoadSystemLibrary(L"shfolder.dll"));
  if (!library) return false;
  auto getFolderPath = BindProc<GetFolderPathFn>(library.get(), "SHGetFolderPathW");
  if (!getFolderPath) return false;
  constexpr DWORD kChars = 2088;
  std::vector<wchar_t> buffer(kChars, L'\0');
  // No owner window: it is reserved, and the desktop window would start the display driver.
  const HRESULT hr = getFolderPath(nullptr, csidl, nullptr, 0, buffer.data());
  // Other results go on to the short-path call, which settles cases such as S_FALSE, the answer
  // for a valid folder that does not exist.
  if (hr == E_FAIL || hr == E_INVALIDARG) return false;
  buffer[kChars - 1] = L'\0';
  const DWORD got = GetShortPathLong(buffer.data(), buffer.data(), kChars);
  // Path is written only on success; on every failure the caller's text stays as it was.
  if (got == 0 || got >= kChars) return false;
  path = MapAnsiSafePath(std::wstring(buffer.data()), false);
  return true;
}

int PathFromIdList(LPCITEMIDLIST idList, std::wstring& buffer) {
  buffer.clear();
  wchar_t first[MAX_PATH + 1] = {};
  const BOOL converted = SHGetPathFromIDListW(idList, first);
  const std::wstring firstPath(first);
  // An existing folder is returned as the shell gave it. Anything else, a file for example, is
  // converted again below and shortened. A "?" cannot stand in a Windows file name, so a path
  // holding one is not accepted here.
  if (firstPath.find(L'?') == std::wstring::npos && DirectoryExistsAttr(firstPath)) {
    buffer = firstPath;
    return converted;
  }
  using PathFromListFn = BOOL(WINAPI*)(LPCITEMIDLIST, LPWSTR);
  UniqueModule shell(LoadSystemLibrary(L"shell32.dll"));
  auto pathFromList = BindProc<PathFromListFn>(shell.get(), "SHGetPathFromIDListW");
  if (!pathFromList) return 0;
  wchar_t second[MAX_PATH + 1] = {};
  // When this fails, Buffer is still put together below, so a caller has to go by the result and
  // not by the text.
  const BOOL result = pathFromList(idList, second);
  const std::wstring shortPath = ShortPathOf(second);
  buffer = AppendTrailingBackslash(MapAnsiSafePath(FolderPart(shortPath), false)) + FileNamePart(shortPath);
  return result;
}

std::wstring GetSystemWow64Folder() {
  using GetWow64DirFn = UINT(WINAPI*)(LPWSTR, UINT);
  // Looked up at run time, so a system without this function gives an empty text instead of
  // keeping the program from loading.
  auto getFolder = BindProc<GetWow64DirFn>(GetModuleHandleW(L"kernel32.dll"), "GetSystemWow64DirectoryW");
  if (!getFolder) return {};
  wchar_t buffer[261];
  const UINT got = getFolder(buffer, 261);
  // Zero is the answer of a system without WOW64; a value above 260 would be a size needed, with
  // nothing usable in the buffer.
  if (got < 1 || got > 260) return {};
  return std::wstring(buffer, got);
}

int GetScreenDpi() {
  HDC dc = GetDC(nullptr);
  if (!dc) return -1;
  const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return dpi;
}

int64_t GetDriveFreeBytes(std::wstring_view path) {
  // The drive part: "C:" or "\\server\share".
  std::wstring drive;
  if (path.size() >= 2 && path[1] == L':') {
    drive = std::wstring(path.substr(0, 2));
  } else if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
    // In "\\srv\share\dir" the first search finds 5 and the second 11, which leaves "\\srv\share".
    // With fewer backslashes pos is npos and the whole path is taken.
    size_t pos = path.find(L'\\', 2);
    if (pos != std::wstring_view::npos) pos = path.find(L'\\', pos + 1);
    drive = std::wstring(path.substr(0, pos));
  }
  if (drive.empty()) return 0;
  // A share name needs the trailing backslash, and "C:" alone would mean the current folder of
  // that drive.
  drive += L'\\';
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(drive.c_str(), &available, &total, &free)) return 0;
  // This figure respects a quota set for the user, unlike the free space of the whole volume.
  return static_cast<int64_t>(available.QuadPart);
}

// File lists.

TStringList ListMatchingFiles(std::wstring_view mask, bool recursive) {
  TStringList list;
  WalkMatchingFiles(mask, recursive, SearchKind::Plain,
                    [&list](const std::wstring& folder, const std::wstring& name) { list.Add(folder + name); });
  return list;
}

TStringList ListMatchingFilesEx(std::wstring_view mask, bool recursive) {
  TStringList list;
  WalkMatchingFiles(mask, recursive, SearchKind::Basic,
                    [&list](const std::wstring& folder, const std::wstring& name) { list.Add(folder + name); });
  return list;
}

TStringList ListMatchingShortNames(std::wstring_view mask, bool recursive) {
  TStringList list;
  WalkMatchingFiles(mask, recursive, SearchKind::Plain, [&list](const std::wstring& folder, const std::wstring& name) {
    // Only the file name of the short path is used; the folder keeps the form it has in the mask.
    // A file without an 8.3 name appears under its long one.
    const std::wstring shortPath = ShortPathOf(folder + name);
    // The name travels through the OEM code page and is read back as ANSI, as the
    // callers of this list expect.
    list.Add(AppendTrailingBackslash(folder) + AnsiToWide(WideToOem(FileNamePart(shortPath)), CP_ACP));
  });
  return list;
}

// Text.

int FindSubstring(std::wstring_view sub, std::wstring_view text, bool caseSensitive, bool forward, int offset) {
  // An empty Sub counts as absent, although the library search would find it at any position.
  if (sub.empty()) return 0;
  std::wstring s(sub), t(text);
  // Positions are found in the upper-case copies but returned for the original, which relies on
  // AnsiUpperCase keeping the length.
  if (!caseSensitive) {
    s = AnsiUpperCase(s);
    t = AnsiUpperCase(t);
  }
  const int length = static_cast<int>(t.size());
  if (forward) {
    if (offset < 1 || offset > length) return 0;
    // Offset counts from 1: "ab" in "abcab" with Offset 2 starts at index 1, is found at index 3
    // and gives 4.
    const size_t pos = t.find(s, static_cast<size_t>(offset - 1));
    return pos == std::wstring::npos ? 0 : static_cast<int>(pos) + 1;
  }
  if (offset == 0) offset = length;
  // A Sub longer than Text must be turned away before the unsigned subtraction below, which would
  // wrap round.
  if (offset < 1 || s.size() > t.size()) return 0;
  // Starts lie at or before Offset and leave room for the whole of Sub.
  const size_t lastStart = std::min(static_cast<size_t>(offset - 1), t.size() - s.size());
  // For "ab" in "abcab", Offset 0 becomes 5, the last start is min(4, 3) = 3 and the result is 4.
  // With Offset 3 the last start is 2 and the result is 1.
  const size_t pos = t.rfind(s, lastStart);
  return pos == std::wstring::npos ? 0 : static_cast<int>(pos) + 1;
}

std::wstring DecodeNewlines(std::wstring_view text) { return ReplaceAll(text, L"$NEWLINE$", L"\r\n", true); }

std::wstring EncodeNewlines(std::wstring_view text) { return ReplaceAll(text, L"\r\n", L"$NEWLINE$"); }

int HexDigitValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

std::wstring Int64ToText(int64_t value) { return IntToStr(value); }

std::string WideToOem(std::wstring_view text) {
  if (text.empty()) return {};
  const int chars = static_cast<int>(text.size());
  // Code pages such as UTF-8 take no flags; they have an exact form for everything anyway.
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  int size = WideCharToMultiByte(CP_OEMCP, flags, text.data(), chars, nullptr, 0, nullptr, nullptr);
  // A code page that refuses the flag gives size 0, and the query is repeated without it. The
  // conversion must use the same flags as the query that succeeded, so that the size fits.
  if (size <= 0) {
    flags = 0;
    size = WideCharToMultiByte(CP_OEMCP, flags, text.data(), chars, nullptr, 0, nullptr, nullptr);
  }
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_OEMCP, flags, text.data(), chars, out.data(), size, nullptr, nullptr);
  return out;
}

void CopyPWideChar(wchar_t* dest, size_t destChars, const wchar_t* source) {
  if (!source || !dest || destChars == 0) return;
  size_t i = 0;
  // One place is kept for the zero: with destChars 4 and "abcdef" the loop stops at 3 and Dest
  // holds "abc".
  for (; i + 1 < destChars && source[i] != L'\0'; ++i) dest[i] = source[i];
  dest[i] = L'\0';
}

}  // namespace zov
