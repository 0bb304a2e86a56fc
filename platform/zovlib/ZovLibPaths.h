// Paths of zov.lib: item-path sanitising for extraction, item-list and wildcard matching,
// and the expansion of the file list of an archive update. No 7-Zip code here.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zov::zovlib {

// Upper case of every letter (the system's rule), for comparisons that ignore case.
std::wstring FoldCase(std::wstring_view text);

// "*" matches any run of characters ("\" included), "?" any one; letter case is ignored.
bool WildcardMatch(std::wstring_view pattern, std::wstring_view text);
bool HasWildcards(std::wstring_view text);

// "/" made "\", no leading or trailing "\".
std::wstring NormalizeItemPath(std::wstring_view path);

// The relative path under which an archive item may be written, or false when the item's
// path is unsafe (see ZovLibApi.h for the rules).
bool SanitizeItemPath(std::wstring_view itemPath, std::wstring& relative);

// An entry of an item list selects an item by its path, by a folder above it, or by a
// wildcard pattern that matches the item's path or a folder above it.
bool ItemEntryMatches(std::wstring_view entry, std::wstring_view itemPath);
// The same for an entry and a path already normalised and case-folded.
bool FoldedEntryMatches(std::wstring_view entry, std::wstring_view itemPath);

// A file or folder to add to an archive.
struct SourceItem {
  std::wstring FullPath;
  std::wstring ItemPath;
  bool IsFolder = false;
  uint64_t Size = 0;
  uint32_t Attributes = 0;
  FILETIME CreationTime{};
  FILETIME LastAccessTime{};
  FILETIME LastWriteTime{};
};

// Expands the entries (files, folders, wildcard paths) into the items to add, leaving out
// what the exclusion patterns match; a later entry for the same item path replaces an
// earlier one. Returns 0 or a ZOV_ERROR_* code.
int32_t CollectSourceItems(const std::vector<std::wstring>& entries,
                           const std::vector<std::wstring>& exclusions, std::vector<SourceItem>& items);

}  // namespace zov::zovlib
