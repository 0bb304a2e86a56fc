/*
 * Decides which disk files go into an archive and under what names, which item paths an entry of
 * an item list selects, and whether an item path may be written to disk. Comparisons run on
 * upper-cased copies, through one glob matcher shared by exclusions, source patterns and item
 * lists. CollectSourceItems walks the entries one by one and hands them to a Collector, which
 * descends into folders and keeps one item per case-folded path. SanitizeItemPath works on the
 * text alone and touches no disk.
 */
#include "platform/zovlib/ZovLibPaths.h"

#include <unordered_map>

#include "platform/win/WinHandles.h"
#include "platform/zovlib/ZovLibApi.h"

namespace zov::zovlib {

// The copy is converted in place by length, so the result has as many units as the input and the
// view needs no closing zero.
std::wstring FoldCase(std::wstring_view text) {
  std::wstring s(text);
  if (!s.empty()) CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

bool HasWildcards(std::wstring_view text) { return text.find_first_of(L"*?") != std::wstring_view::npos; }

namespace {

// Both texts must be case-folded already. "A*C" against "ABCBC": the star first takes nothing,
// then grows to "B", matches the first "C", finds text left over, and grows on to "BCB", where the
// last "C" ends both.
bool MatchFolded(std::wstring_view p, std::wstring_view t) {
  // Iterative glob with one backtrack point: linear enough for item paths.
  size_t pi = 0, ti = 0, star = std::wstring_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == L'?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == L'*') {
      // The star starts out empty; mark is where the text after it is first tried.
      star = pi++;
      mark = ti;
    } else if (star != std::wstring_view::npos) {
      // A mismatch lets the latest star swallow one more character. Earlier stars need no second
      // try, since the latest one can take up whatever they would.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == L'*') ++pi;
  return pi == p.size();
}

// The name is cut at its first dot and trailing blanks go, so "nul.tar.gz" gives "NUL" and "COM3
// .txt" gives "COM3".
bool IsReservedDeviceName(std::wstring_view part) {
  std::wstring base = FoldCase(part.substr(0, part.find(L'.')));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  static const wchar_t* const kNames[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* n : kNames)
    if (base == n) return true;
  // Exactly four characters are needed here, which leaves "COM" and "COM10" as ordinary names.
  if (base.size() != 4 || (base.compare(0, 3, L"COM") != 0 && base.compare(0, 3, L"LPT") != 0)) return false;
  // Windows takes the superscript digits one, two and three as port numbers too.
  const wchar_t n = base[3];
  return (n >= L'0' && n <= L'9') || n == L'\x00B9' || n == L'\x00B2' || n == L'\x00B3';
}

// Catches ".", ".." and also "..." or ". ."; an empty part counts too.
bool IsDotsAndBlanks(std::wstring_view part) {
  for (wchar_t c : part)
    if (c != L'.' && c != L' ') return false;
  return true;
}

std::wstring JoinPath(const std::wstring& folder, std::wstring_view name) {
  if (folder.empty()) return std::wstring(name);
  std::wstring r = folder;
  if (r.back() != L'\\' && r.back() != L'/') r += L'\\';
  r += name;
  return r;
}

std::wstring LastPart(std::wstring_view path) {
  size_t p = path.find_last_of(L"\\/");
  return std::wstring(p == std::wstring_view::npos ? path : path.substr(p + 1));
}

// Holds references, so both vectors must outlive it. byPath maps a folded item path to its index
// in items, which stays right because items are appended or overwritten in place, not removed.
struct Collector {
  const std::vector<std::wstring>& exclusions;
  std::vector<SourceItem>& items;
  std::unordered_map<std::wstring, size_t> byPath;

  bool Excluded(const std::wstring& name, const std::wstring& itemPath) const {
    for (const std::wstring& x : exclusions) {
      if (x.empty()) continue;
      if (WildcardMatch(x, name) || WildcardMatch(x, itemPath)) return true;
    }
    return false;
  }

  void Put(SourceItem item) {
    std::wstring key = FoldCase(item.ItemPath);
    auto it = byPath.find(key);
    if (it != byPath.end()) {
      // The later file takes the earlier one's slot, so the order of first appearance stays.
      items[it->second] = std::move(item);
    } else {
      byPath.emplace(std::move(key), items.size());
      items.push_back(std::move(item));
    }
  }

  static SourceItem FromFind(const std::wstring& full, const std::wstring& itemPath, const WIN32_FIND_DATAW& fd) {
    SourceItem s;
    s.FullPath = full;
    s.ItemPath = itemPath;
    s.IsFolder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The high half is widened before the shift; shifting a 32-bit value by 32 is undefined.
    s.Size = s.IsFolder ? 0 : (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    s.Attributes = fd.dwFileAttributes;
    s.CreationTime = fd.ftCreationTime;
    s.LastAccessTime = fd.ftLastAccessTime;
    s.LastWriteTime = fd.ftLastWriteTime;
    return s;
  }

  // One found file or folder; folders bring their content unless they are links.
  void Add(const std::wstring& full, const std::wstring& itemPath, const WIN32_FIND_DATAW& fd) {
    // Returning here for a folder also leaves out everything below it.
    if (Excluded(fd.cFileName, itemPath)) return;
    SourceItem s = FromFind(full, itemPath, fd);
    bool folder = s.IsFolder;
    bool link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // The item is stored without the link bit. Whether to descend was settled above from fd;
    // following links could loop without end.
    s.Attributes &= ~static_cast<uint32_t>(FILE_ATTRIBUTE_REPARSE_POINT);
    Put(std::move(s));
    if (folder && !link) AddContent(full, itemPath, L"*");
  }

  // Returns how many names of the folder matched the pattern.
  int AddContent(const std::wstring& folder, const std::wstring& itemPrefix, std::wstring_view pattern) {
    // The system is asked for every name and WildcardMatch does the filtering, because the
    // system's own rules differ ("*.*" there also matches names without a dot). The pattern holds
    // for this level; Add takes subfolders whole.
    WIN32_FIND_DATAW fd;
    UniqueFindHandle h(FindFirstFileExW(JoinPath(folder, L"*").c_str(), FindExInfoBasic, &fd,
                                        FindExSearchNameMatch, nullptr, 0));
    if (!h) return 0;
    int matched = 0;
    do {
      std::wstring_view name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      if (!WildcardMatch(pattern, name)) continue;
      // Counted before the exclusions apply, so an entry whose matches are all excluded still
      // counts as found.
      ++matched;
      Add(JoinPath(folder, name), itemPrefix.empty() ? std::wstring(name) : itemPrefix + L"\\" + std::wstring(name), fd);
    } while (FindNextFileW(h.get(), &fd));
    return matched;
  }
};

}  // namespace

bool WildcardMatch(std::wstring_view pattern, std::wstring_view text) {
  return MatchFolded(FoldCase(pattern), FoldCase(text));
}

std::wstring NormalizeItemPath(std::wstring_view path) {
  std::wstring s(path);
  for (wchar_t& c : s)
    if (c == L'/') c = L'\\';
  size_t b = s.find_first_not_of(L'\\');
  // A path made of separators alone becomes empty.
  if (b == std::wstring::npos) return {};
  size_t e = s.find_last_not_of(L'\\');
  return s.substr(b, e - b + 1);
}

bool SanitizeItemPath(std::wstring_view itemPath, std::wstring& relative) {
  relative.clear();
  if (itemPath.empty()) return false;
  std::wstring s(itemPath);
  // Separators are unified first, so that "a/../b" is split into the same parts as "a\..\b".
  for (wchar_t& c : s)
    if (c == L'/') c = L'\\';
  if (s.front() == L'\\') return false;  // absolute, UNC or device path
  for (wchar_t c : s)
    if (c < 32 || c == L':' || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' || c == L'*')
      return false;  // ":" is a drive letter or an alternate data stream
  size_t start = 0;
  while (true) {
    size_t end = s.find(L'\\', start);
    std::wstring_view part = std::wstring_view(s).substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    // An empty part comes from a doubled or trailing "\" and is refused as well.
    if (part.empty() || IsDotsAndBlanks(part) || IsReservedDeviceName(part)) return false;
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  relative = std::move(s);
  return true;
}

bool FoldedEntryMatches(std::wstring_view e, std::wstring_view p) {
  if (e.empty()) return false;
  // "S?B" against "SUB\DEEPER\C.BIN" fails on the whole path and on "SUB\DEEPER", then matches
  // "SUB".
  if (HasWildcards(e)) {
    // The item itself or one of the folders above it.
    for (std::wstring_view pv(p);;) {
      if (MatchFolded(e, pv)) return true;
      size_t b = pv.rfind(L'\\');
      if (b == std::wstring_view::npos) return false;
      pv = pv.substr(0, b);
    }
  }
  // The "\" after the prefix keeps "SUB" from selecting "SUBWAY\X"; the size test comes first so
  // that the index is in range.
  return p == e || (p.size() > e.size() && p.compare(0, e.size(), e) == 0 && p[e.size()] == L'\\');
}

bool ItemEntryMatches(std::wstring_view entry, std::wstring_view itemPath) {
  return FoldedEntryMatches(FoldCase(NormalizeItemPath(entry)), FoldCase(NormalizeItemPath(itemPath)));
}

int32_t CollectSourceItems(const std::vector<std::wstring>& entries, const std::vector<std::wstring>& exclusions,
                           std::vector<SourceItem>& items) {
  // After an error code, items may still hold what earlier entries gave.
  items.clear();
  Collector c{exclusions, items, {}};
  for (const std::wstring& raw : entries) {
    if (raw.empty()) continue;
    std::wstring entry = raw;
    for (wchar_t& ch : entry)
      if (ch == L'/') ch = L'\\';
    size_t slash = entry.find_last_of(L'\\');
    std::wstring last = slash == std::wstring::npos ? entry : entry.substr(slash + 1);
    // The folder keeps its "\": "C:\*" must search "C:\", as "C:" alone means the drive's current
    // folder.
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : entry.substr(0, slash + 1);
    if (last.empty() || HasWildcards(last)) {
      // "folder\" stands for everything in it.
      if (c.AddContent(folder.empty() ? L"." : folder, L"", last.empty() ? L"*" : last) == 0)
        return ZOV_ERROR_SOURCE_FILE;
      continue;
    }
    WIN32_FIND_DATAW fd;
    UniqueFindHandle h(FindFirstFileExW(entry.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
    if (!h) return ZOV_ERROR_SOURCE_FILE;
    c.Add(entry, LastPart(entry), fd);
  }
  return ZOV_ERROR_NONE;
}

}  // namespace zov::zovlib
