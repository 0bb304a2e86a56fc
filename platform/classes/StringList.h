// The engine's string lists: ordered lists of texts with the look-ups, line-text and
// name=value forms that scripts, saved state and language files are made of.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/LineIndex.h"

namespace zov {

enum class TextEncoding {
  Ansi,     // the system's ANSI code page
  Utf8,
  Utf16LE,
  Utf16BE,
};

// Bytes of a text file to text: a byte-order mark selects the encoding and is skipped;
// without one, `fallback` decides.
std::wstring DecodeText(std::string_view bytes, TextEncoding fallback, TextEncoding* found = nullptr);
std::string EncodeText(std::wstring_view text, TextEncoding encoding, bool withBom);
// Whole-file helpers; false when the file cannot be read or written.
bool ReadFileBytes(const std::wstring& path, std::string& bytes);
// The whole content of an open file, read from its start through that handle; false when it
// cannot be read or holds more than Limit bytes (then Bytes is empty).
bool ReadHandleBytes(void* file, size_t limit, std::string& bytes);
// At most the first Limit bytes of the file at Path (a longer file is cut there, never read
// whole); false when it cannot be read.
bool ReadFilePrefix(const std::wstring& path, size_t limit, std::string& bytes);
bool ReadHandlePrefix(void* file, size_t limit, std::string& bytes);
bool WriteFileBytes(const std::wstring& path, std::string_view bytes);
// Writes all of Bytes to an open file; false (last error set) when a write fails or takes
// fewer bytes than asked.
bool WriteAllBytes(void* file, std::string_view bytes);

// The lines of a text: split at CR LF, LF or CR; a line break at the end adds no line.
std::vector<std::wstring> SplitLines(std::wstring_view text);

class TStringList {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::wstring> items);
  virtual ~TStringList() = default;
  TStringList(const TStringList&) = default;
  // Counts as a change of every line (see Revision).
  TStringList& operator=(const TStringList& other);

  int Count() const { return static_cast<int>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  // Index errors raise EListError "List index out of bounds (N)".
  const std::wstring& operator[](int index) const;
  const std::wstring& Get(int index) const { return (*this)[index]; }
  void Put(int index, std::wstring value);

  int Add(std::wstring value);
  void Insert(int index, std::wstring value);
  void Delete(int index);
  void Clear();
  // Clear for lines that may hold secrets: every character is overwritten before it is freed.
  void WipeAndClear();
  void Exchange(int a, int b);
  void AddStrings(const TStringList& other);
  void Assign(const TStringList& other);
  // Takes the other list's lines; the other list is left empty.
  void Assign(TStringList&& other);
  void Reserve(int count) { items_.reserve(count > 0 ? static_cast<size_t>(count) : 0); }

  // Position of the first equal line, -1 when none. Without CaseSensitive, equal ignores
  // letter case.
  virtual int IndexOf(std::wstring_view value) const;
  bool Contains(std::wstring_view value) const { return IndexOf(value) >= 0; }
  bool CaseSensitive = false;

  // Lines joined with CR LF after every line; setting splits at CR LF, LF or CR.
  std::wstring Text() const;
  void SetText(std::wstring_view text);

  // name=value lines.
  std::wstring Names(int index) const;
  std::wstring ValueFromIndex(int index) const;
  int IndexOfName(std::wstring_view name) const;
  std::wstring Values(std::wstring_view name) const;
  // An empty value deletes the line, as the class library does.
  void SetValue(std::wstring_view name, std::wstring_view value);

  // Comma text: items separated by commas; items holding blanks, commas or quotes are
  // quoted with double quotes (inner quotes doubled).
  std::wstring CommaText() const;
  void SetCommaText(std::wstring_view text);
  // Delimited text with a chosen delimiter. With strict, only the delimiter separates.
  std::wstring DelimitedText(wchar_t delimiter, wchar_t quote = L'"') const;
  void SetDelimitedText(std::wstring_view text, wchar_t delimiter, bool strict, wchar_t quote = L'"');

  void Sort();  // ignoring case unless CaseSensitive

  // Files: the encoding comes from a byte-order mark, else `fallback`.
  bool LoadFromFile(const std::wstring& path, TextEncoding fallback = TextEncoding::Ansi);
  bool SaveToFile(const std::wstring& path, TextEncoding encoding = TextEncoding::Ansi, bool withBom = false) const;

  std::vector<std::wstring>::const_iterator begin() const { return items_.begin(); }
  std::vector<std::wstring>::const_iterator end() const { return items_.end(); }
  const std::vector<std::wstring>& Items() const { return items_; }

  // Grows with every change. An index kept beside the list that saw revision R stays right for
  // the lines it saw while OnlyAppendedSince(R): lines were only added at the end since then.
  uint64_t Revision() const { return revision_; }
  bool OnlyAppendedSince(uint64_t revision) const { return rewritten_ <= revision; }

 protected:
  bool Equal(std::wstring_view a, std::wstring_view b) const;

 private:
  void CheckIndex(int index) const;
  void Appended() { ++revision_; }
  void Rewritten() { rewritten_ = ++revision_; }
  std::vector<std::wstring> items_;
  uint64_t revision_ = 0;
  uint64_t rewritten_ = 0;
};

// A string list with a hash index for look-ups by value. Look-ups compare the upper-cased
// texts (as AnsiSameText does) and IndexOf yields the position of the last of several equal
// lines. Lines added at the end are indexed as they come, so a look-up before every Add stays
// linear in all; any other change drops the index and the next look-up rebuilds it.
class THashedStringList : public TStringList {
 public:
  using TStringList::TStringList;
  THashedStringList() = default;
  // A copy builds its own index when first searched.
  THashedStringList(const THashedStringList& other) : TStringList(other) {}
  THashedStringList& operator=(const THashedStringList& other);
  int IndexOf(std::wstring_view value) const override;
  // The position of the first of several equal lines, -1 when none.
  int IndexOfFirst(std::wstring_view value) const;

 private:
  const TLineIndex::TSlot* Find(std::wstring_view value) const;
  TLineIndex index_;
};

}  // namespace zov
