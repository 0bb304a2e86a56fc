/*
 * Turns file bytes into lines of text and back, and keeps such lines in an editable list with
 * look-ups. Loading runs from ReadFileBytes through DecodeText and SplitLines into items_; saving
 * joins the lines, encodes them and writes the bytes. Methods that change items_ also move the
 * revision counters, marking either an append or a rewrite. The hashed list hands those counters
 * to its index, which is how a look-up learns whether the lines indexed earlier still stand, so a
 * new mutating method has to call Appended or Rewritten too.
 */
#include "platform/classes/StringList.h"

#include <windows.h>

#include <algorithm>

#include "platform/classes/SysUtils.h"
#include "platform/win/WinHandles.h"

namespace zov {

// The mark is compared as unsigned char because a plain char holding 0xEF may be negative and
// would never match. The size tests come first, so an empty or one-byte text falls through to the
// fallback.
std::wstring DecodeText(std::string_view bytes, TextEncoding fallback, TextEncoding* found) {
  TextEncoding enc = fallback;
  size_t skip = 0;
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
    enc = TextEncoding::Utf8;
    skip = 3;
  } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
             static_cast<unsigned char>(bytes[1]) == 0xFE) {
    enc = TextEncoding::Utf16LE;
    skip = 2;
  } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
             static_cast<unsigned char>(bytes[1]) == 0xFF) {
    enc = TextEncoding::Utf16BE;
    skip = 2;
  }
  // Reports the encoding in use, which is the fallback when no mark was seen.
  if (found) *found = enc;
  std::string_view body = bytes.substr(skip);
  switch (enc) {
    case TextEncoding::Utf8:
      return Utf8ToWide(body);
    case TextEncoding::Ansi:
      return AnsiToWide(body);
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
      // Two bytes make one unit, so an odd byte at the end is dropped. The bytes 16 04 give 0x0416
      // in little-endian order; for big-endian the pair is swapped first, so 04 16 gives the same
      // unit. Surrogate pairs pass through as two units.
      std::wstring out(body.size() / 2, L'\0');
      for (size_t i = 0; i < out.size(); ++i) {
        auto lo = static_cast<unsigned char>(body[2 * i]), hi = static_cast<unsigned char>(body[2 * i + 1]);
        if (enc == TextEncoding::Utf16BE) std::swap(lo, hi);
        out[i] = static_cast<wchar_t>(lo | (hi << 8));
      }
      return out;
    }
  }
  return {};
}

// withBom has no effect for Ansi, which has no mark. UTF-16 units are split by shifts, so the byte
// order written does not depend on the machine.
std::string EncodeText(std::wstring_view text, TextEncoding encoding, bool withBom) {
  std::string out;
  switch (encoding) {
    case TextEncoding::Utf8:
      if (withBom) out = "\xEF\xBB\xBF";
      out += WideToUtf8(text);
      break;
    case TextEncoding::Ansi:
      out = WideToAnsi(text);
      break;
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
      bool be = encoding == TextEncoding::Utf16BE;
      if (withBom) out = be ? "\xFE\xFF" : "\xFF\xFE";
      out.reserve(out.size() + text.size() * 2);
      for (wchar_t c : text) {
        char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>((c >> 8) & 0xFF);
        if (be) std::swap(lo, hi);
        out.push_back(lo);
        out.push_back(hi);
      }
      break;
    }
  }
  return out;
}

bool ReadFileBytes(const std::wstring& path, std::string& bytes) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file && ReadHandleBytes(file.get(), 0x7FFFFFFF, bytes);
}

// Unlike ReadHandlePrefix, a file over the limit is refused here rather than cut. The prefix read
// measures the file again and applies the same limit, so growth between the two calls cannot push
// Bytes past it.
bool ReadHandleBytes(HANDLE file, size_t limit, std::string& bytes) {
  bytes.clear();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > limit) return false;
  return ReadHandlePrefix(file, limit, bytes);
}

bool ReadFilePrefix(const std::wstring& path, size_t limit, std::string& bytes) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file && ReadHandlePrefix(file.get(), limit, bytes);
}

bool ReadHandlePrefix(HANDLE file, size_t limit, std::string& bytes) {
  bytes.clear();
  LARGE_INTEGER size;
  LARGE_INTEGER start{};
  // The handle may have been read before, so reading starts with a seek to 0. The caller's file
  // position is not restored.
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || !SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
    return false;
  bytes.assign(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size.QuadPart), limit)), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    // ReadFile takes a 32-bit count, so one call asks for at most 1 GiB; 2.5 GiB would take at
    // least three calls. A short read is no error: the loop goes on from done.
    const DWORD asked = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, size_t{1} << 30));
    if (!ReadFile(file, bytes.data() + done, asked, &got, nullptr)) {
      bytes.clear();
      return false;
    }
    // Zero bytes with success means the end of the file, reached early if it shrank after being
    // measured. The resize below then cuts off the unread zero filling.
    if (got == 0) break;
    done += got;
  }
  // What the file held when it was measured; what it grew by later is not read.
  bytes.resize(done);
  return true;
}

bool WriteAllBytes(HANDLE file, std::string_view bytes) {
  // At most 1 GiB per call, so that the count always fits the call's 32-bit size.
  constexpr size_t kChunk = size_t{1} << 30;
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD asked = static_cast<DWORD>(std::min(bytes.size() - done, kChunk));
    DWORD put = 0;
    if (!WriteFile(file, bytes.data() + done, asked, &put, nullptr)) return false;
    // A write that took less than asked (a full disk, a pipe that takes nothing) fails
    // instead of being retried for ever or reported as done.
    if (put != asked) {
      // WriteFile itself succeeded here and may have left no error code, so one is set for callers
      // that read the last error after false.
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    done += put;
  }
  return true;
}

bool WriteFileBytes(const std::wstring& path, std::string_view bytes) {
  // CREATE_ALWAYS empties an existing file on opening, so its old content is gone even if the
  // write then fails. With share mode 0 nobody else can open the file until the handle closes.
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  return WriteAllBytes(file.get(), bytes);
}

TStringList::TStringList(std::initializer_list<std::wstring> items) : items_(items) {}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EListError::IndexOutOfBounds(index);
}

const std::wstring& TStringList::operator[](int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)];
}

void TStringList::Put(int index, std::wstring value) {
  CheckIndex(index);
  items_[static_cast<size_t>(index)] = std::move(value);
  Rewritten();
}

int TStringList::Add(std::wstring value) {
  items_.push_back(std::move(value));
  Appended();
  return Count() - 1;
}

void TStringList::Insert(int index, std::wstring value) {
  // Index may equal Count here, which CheckIndex would refuse. That case is a plain append and
  // keeps an index of the earlier lines usable; anywhere else the later lines shift, which counts
  // as a rewrite.
  if (index < 0 || index > Count()) throw EListError::IndexOutOfBounds(index);
  const bool atEnd = index == Count();
  items_.insert(items_.begin() + index, std::move(value));
  if (atEnd)
    Appended();
  else
    Rewritten();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
  Rewritten();
}

void TStringList::Clear() {
  items_.clear();
  Rewritten();
}

void TStringList::WipeAndClear() {
  for (std::wstring& item : items_) WipeText(item);
  Clear();
}

void TStringList::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  std::swap(items_[static_cast<size_t>(a)], items_[static_cast<size_t>(b)]);
  Rewritten();
}

void TStringList::AddStrings(const TStringList& other) {
  items_.insert(items_.end(), other.items_.begin(), other.items_.end());
  Appended();
}

// The other list's revision numbers are not copied. This list's own counter goes on growing, as
// otherwise an older number could make a stale index look current. CaseSensitive is copied here
// but not by Assign.
TStringList& TStringList::operator=(const TStringList& other) {
  if (&other == this) return *this;
  CaseSensitive = other.CaseSensitive;
  Assign(other);
  return *this;
}

void TStringList::Assign(const TStringList& other) {
  if (&other == this) return;
  items_ = other.items_;
  Rewritten();
}

void TStringList::Assign(TStringList&& other) {
  if (&other == this) return;
  items_ = std::move(other.items_);
  // A moved-from vector has no promised content, so it is cleared explicitly. Both lists count as
  // rewritten, since both lost the lines they had.
  other.items_.clear();
  other.Rewritten();
  Rewritten();
}

bool TStringList::Equal(std::wstring_view a, std::wstring_view b) const {
  return CaseSensitive ? a == b : AnsiSameText(a, b);
}

int TStringList::IndexOf(std::wstring_view value) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (Equal(items_[i], value)) return static_cast<int>(i);
  return -1;
}

std::wstring TStringList::Text() const {
  std::wstring out;
  for (const auto& s : items_) {
    out += s;
    out += L"\r\n";
  }
  return out;
}

// CR LF counts as one break, and two breaks in a row give an empty line: "a", CR LF, CR LF, "b",
// LF yields "a", "" and "b". Empty text yields no lines.
std::vector<std::wstring> SplitLines(std::wstring_view text) {
  std::vector<std::wstring> lines;
  size_t i = 0, start = 0;
  while (i < text.size()) {
    wchar_t c = text[i];
    if (c == L'\r' || c == L'\n') {
      lines.emplace_back(text.substr(start, i - start));
      if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
      start = i + 1;
    }
    ++i;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

void TStringList::SetText(std::wstring_view text) {
  items_ = SplitLines(text);
  Rewritten();
}

std::wstring TStringList::Names(int index) const {
  const std::wstring& s = (*this)[index];
  size_t eq = s.find(L'=');
  return eq == std::wstring::npos ? std::wstring() : s.substr(0, eq);
}

// Only the first equals sign divides, so "a=b=c" has the name "a" and the value "b=c". A line
// without one gives an empty string, the same as "a=".
std::wstring TStringList::ValueFromIndex(int index) const {
  const std::wstring& s = (*this)[index];
  size_t eq = s.find(L'=');
  return eq == std::wstring::npos ? std::wstring() : s.substr(eq + 1);
}

int TStringList::IndexOfName(std::wstring_view name) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    size_t eq = items_[i].find(L'=');
    if (eq != std::wstring::npos && Equal(std::wstring_view(items_[i]).substr(0, eq), name))
      return static_cast<int>(i);
  }
  return -1;
}

std::wstring TStringList::Values(std::wstring_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::wstring() : ValueFromIndex(i);
}

// Replaces the first line with a matching name in place, else appends. The whole line is rebuilt,
// so the name takes the spelling given: without CaseSensitive, setting "size" to "2" turns
// "Size=1" into "size=2".
void TStringList::SetValue(std::wstring_view name, std::wstring_view value) {
  int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::wstring line = std::wstring(name) + L"=" + std::wstring(value);
  if (i >= 0)
    Put(i, std::move(line));
  else
    Add(std::move(line));
}

std::wstring TStringList::DelimitedText(wchar_t delimiter, wchar_t quote) const {
  std::wstring out;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i) out += delimiter;
    const std::wstring& s = items_[i];
    // A lone empty item is written as two quotes, because empty text would read back as no items.
    // Among several items the delimiters already show the empty ones: two empty items give ",".
    bool needsQuote = s.empty() && items_.size() == 1;
    for (wchar_t c : s)
      if (c <= L' ' || c == delimiter || c == quote) needsQuote = true;
    if (!needsQuote) {
      out += s;
      continue;
    }
    out += quote;
    for (wchar_t c : s) {
      if (c == quote) out += quote;
      out += c;
    }
    out += quote;
  }
  return out;
}

void TStringList::SetDelimitedText(std::wstring_view text, wchar_t delimiter, bool strict, wchar_t quote) {
  items_.clear();
  // Without strict, characters 1 to 32 separate items as well, so "a b,c" gives three items. NUL
  // is excluded and stays part of an item.
  auto isSep = [&](wchar_t c) { return c == delimiter || (!strict && c > 0 && c <= L' '); };
  size_t i = 0, n = text.size();
  auto skipBlanks = [&] {
    if (!strict)
      while (i < n && text[i] > 0 && text[i] <= L' ') ++i;
  };
  skipBlanks();
  while (i < n) {
    std::wstring item;
    if (text[i] == quote) {
      ++i;
      while (i < n) {
        if (text[i] == quote) {
          // A doubled quote inside quotes stands for one quote character, and a single one closes
          // the item. A missing closing quote lets the item run to the end of the text.
          if (i + 1 < n && text[i + 1] == quote) {
            item += quote;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
      // Text after a closing quote up to the separator belongs to the item.
      while (i < n && !isSep(text[i])) item += text[i++];
    } else {
      while (i < n && !isSep(text[i])) item += text[i++];
    }
    items_.push_back(std::move(item));
    skipBlanks();
    // Blanks around a delimiter are skipped with it, so "a , b" gives two items, while "a,,b"
    // gives an empty one in the middle.
    if (i < n && text[i] == delimiter) {
      ++i;
      skipBlanks();
      if (i >= n) items_.emplace_back();  // a trailing delimiter ends with an empty item
    }
  }
  Rewritten();
}

std::wstring TStringList::CommaText() const { return DelimitedText(L','); }
void TStringList::SetCommaText(std::wstring_view text) { SetDelimitedText(text, L',', false); }

void TStringList::Sort() {
  // The stable sort keeps lines that differ only in letter case in their previous order when case
  // is ignored.
  std::stable_sort(items_.begin(), items_.end(), [this](const std::wstring& a, const std::wstring& b) {
    return CaseSensitive ? a < b : AnsiCompareText(a, b) < 0;
  });
  Rewritten();
}

// A failed read returns before SetText, so the list keeps its lines.
bool TStringList::LoadFromFile(const std::wstring& path, TextEncoding fallback) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) return false;
  SetText(DecodeText(bytes, fallback));
  return true;
}

bool TStringList::SaveToFile(const std::wstring& path, TextEncoding encoding, bool withBom) const {
  return WriteFileBytes(path, EncodeText(Text(), encoding, withBom));
}

namespace {

// List must have been passed as a THashedStringList pointer, as Find does, for the cast back from
// void to be valid. The index is not range-checked here.
TLineText HashedLineAt(const void* list, int index) {
  return TLineText::Of(static_cast<const THashedStringList*>(list)->Items()[static_cast<size_t>(index)]);
}

}  // namespace

THashedStringList& THashedStringList::operator=(const THashedStringList& other) {
  TStringList::operator=(other);
  index_.Invalidate();
  return *this;
}

const TLineIndex::TSlot* THashedStringList::Find(std::wstring_view value) const {
  // The last revision the index saw decides whether its entries still hold. CaseSensitive is not
  // passed on, so it does not affect these look-ups, though IndexOfName still follows it.
  return index_.Find(this, &HashedLineAt, Count(), Revision(), OnlyAppendedSince(index_.IndexedRevision()), value);
}

// For the lines "a", "b", "A", looking up "a" gives 2 here and 0 from IndexOfFirst; the base
// class's IndexOf would also give 0.
int THashedStringList::IndexOf(std::wstring_view value) const {
  const TLineIndex::TSlot* slot = Find(value);
  return slot ? slot->Last : -1;
}

int THashedStringList::IndexOfFirst(std::wstring_view value) const {
  const TLineIndex::TSlot* slot = Find(value);
  return slot ? slot->First : -1;
}

}  // namespace zov
