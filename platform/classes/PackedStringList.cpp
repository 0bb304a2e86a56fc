/*
 * Keeps lines in one block of text plus a vector of end offsets, ASCII lines as bytes and others
 * as UTF-16. Through Share and AddShared a list can instead borrow a text, with replaced lines in
 * its own block; Add, AddAscii, Room and Reserve first copy such a list into its own block. Put,
 * Insert and Delete collect views of the lines and rebuild the whole text with Rewrite. Look-ups
 * go through a hash index, which learns of changes from revision_.
 */
#include "platform/classes/PackedStringList.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>

#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"

namespace zov {

namespace {

bool IsAscii(std::wstring_view text) {
  for (wchar_t c : text)
    if (c >= 0x80) return false;
  return true;
}

// The bytes of an ASCII line as UTF-16 units; the interpreter reads a statement's name, GUID
// and parameters this way for every statement it runs.
void Widen(const unsigned char* in, size_t count, wchar_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // Interleaving with zero puts each byte in the low half of a little-endian unit, 0x41 becoming
    // 0x0041. The plain loop below then has at most 15 bytes left.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  for (; i < count; ++i) out[i] = static_cast<wchar_t>(in[i]);
}

}  // namespace

TPackedStringList::TPackedStringList(std::initializer_list<std::wstring_view> items) {
  for (std::wstring_view item : items) Add(item);
}

TPackedStringList::TPackedStringList(const TPackedStringList& other) { *this = other; }

TPackedStringList& TPackedStringList::operator=(const TPackedStringList& other) {
  if (this == &other) return *this;
  const uint64_t revision = std::max(revision_, other.revision_);
  Clear();
  Reserve(other.Count(), other.size_);
  if (other.size_) std::memcpy(text_.get(), other.text_.get(), other.size_);
  size_ = other.size_;
  ends_ = other.ends_;
  // A borrowed text is not copied: both lists point into it, and each holds the keeper.
  keeper_ = other.keeper_;
  shared_ = other.shared_;
  sharedSize_ = other.sharedSize_;
  ownLines_ = other.ownLines_;
  revision_ = revision;
  Rewritten();
  return *this;
}

TPackedStringList::TPackedStringList(TPackedStringList&& other) noexcept { *this = std::move(other); }

TPackedStringList& TPackedStringList::operator=(TPackedStringList&& other) noexcept {
  if (this == &other) return *this;
  // Both revisions only grow, so an index kept beside either list never takes the new lines
  // for the ones it saw.
  const uint64_t revision = std::max(revision_, other.revision_);
  text_ = std::move(other.text_);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  ends_ = std::move(other.ends_);
  other.ends_.clear();
  keeper_ = std::move(other.keeper_);
  shared_ = std::exchange(other.shared_, nullptr);
  sharedSize_ = std::exchange(other.sharedSize_, 0);
  ownLines_ = std::move(other.ownLines_);
  other.ownLines_.clear();
  other.index_.Invalidate();
  other.Rewritten();
  index_.Invalidate();
  revision_ = revision;
  Rewritten();
  return *this;
}

TPackedStringList::~TPackedStringList() = default;

void TPackedStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EListError::IndexOutOfBounds(index);
}

size_t TPackedStringList::SharedStart(size_t index) const {
  if (index == 0) return 0;
  const size_t end = ends_[index - 1] & ~kWide;
  return end + (shared_[end] == '\r' && end + 1 < sharedSize_ && shared_[end + 1] == '\n' ? 2 : 1);
}

// In a shared list kWide marks a line kept in text_ instead of the shared text, not its encoding,
// which the TOwnLine entry holds. Entries are appended in line order, which the binary search
// relies on.
TLineText TPackedStringList::SharedLine(size_t index) const {
  const uint32_t end = ends_[index];
  if (end & kWide) {
    const auto own = std::lower_bound(ownLines_.begin(), ownLines_.end(), static_cast<int32_t>(index),
                                      [](const TOwnLine& line, int32_t at) { return line.Index < at; });
    return TLineText{text_.get() + own->Start, own->Length, own->Wide};
  }
  const size_t start = SharedStart(index);
  return TLineText{shared_ + start, end - start, false};
}

// The result points into the list's own or shared text and is valid only until the list next
// changes.
TLineText TPackedStringList::Line(size_t index) const {
  if (shared_) return SharedLine(index);
  size_t start = index ? ends_[index - 1] & ~kWide : 0;
  const uint32_t end = ends_[index];
  if (!(end & kWide)) return TLineText{text_.get() + start, (end & ~kWide) - start, false};
  // Skips the padding AddLine puts before UTF-16 units: after "abc" ends at 3, a two-unit line
  // starts at 4 and ends at 8, so its length is (8 - 4) / 2 = 2.
  start += start & 1;
  return TLineText{text_.get() + start, ((end & ~kWide) - start) / 2, true};
}

std::wstring TPackedStringList::operator[](int index) const {
  std::wstring text;
  CopyTo(index, text);
  return text;
}

void TPackedStringList::CopyTo(int index, std::wstring& text) const {
  CheckIndex(index);
  const TLineText line = Line(static_cast<size_t>(index));
  if (line.Wide) {
    text.assign(line.WideView());
    return;
  }
  text.resize(line.Length);
  Widen(static_cast<const unsigned char*>(line.Data), line.Length, text.data());
}

bool TPackedStringList::Is(int index, std::wstring_view value) const {
  CheckIndex(index);
  const TLineText line = Line(static_cast<size_t>(index));
  if (line.Length != value.size()) return false;
  if (line.Wide) return line.WideView() == value;
  const std::string_view bytes = line.AsciiView();
  for (size_t i = 0; i < bytes.size(); ++i)
    if (static_cast<wchar_t>(static_cast<unsigned char>(bytes[i])) != value[i]) return false;
  return true;
}

// The capacity must be at least size_. The old block is dropped only after the copy, so a failed
// allocation leaves the list as it was.
void TPackedStringList::MoveText(size_t capacity) {
  auto text = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_) std::memcpy(text.get(), text_.get(), size_);
  text_ = std::move(text);
  capacity_ = capacity;
}

// Returns the place to write without moving size_; the caller writes there and adds the length
// itself. Growth at least doubles the capacity: with 250 of 256 bytes used, 20 more give 512, and
// a short first line gives 256.
char* TPackedStringList::Extend(size_t bytes) {
  if (shared_) Unshare();
  // One more for the padding before a line of UTF-16 units.
  if (bytes + 1 > (kWide - 1) - size_) throw EListError(L"The list's text is too large");
  if (size_ + bytes > capacity_) MoveText(std::max(size_ + bytes, std::max<size_t>(capacity_ * 2, 256)));
  return text_.get() + size_;
}

void TPackedStringList::AddLine(TLineText line) {
  // Must come before pad is computed, because unsharing changes size_. The line must not point
  // into this list's text, which Unshare or Extend may free.
  if (shared_) Unshare();
  if (!line.Wide) {
    char* at = Extend(line.Length);
    if (line.Length) std::memcpy(at, line.Data, line.Length);
    size_ += line.Length;
    ends_.push_back(static_cast<uint32_t>(size_));
  } else {
    const size_t pad = size_ & 1;
    char* at = Extend(pad + line.Length * 2) + pad;
    if (line.Length) std::memcpy(at, line.Data, line.Length * 2);
    size_ += pad + line.Length * 2;
    ends_.push_back(static_cast<uint32_t>(size_) | kWide);
  }
}

int TPackedStringList::Add(std::wstring_view value) {
  if (shared_) Unshare();
  if (IsAscii(value)) {
    char* at = Extend(value.size());
    for (size_t i = 0; i < value.size(); ++i) at[i] = static_cast<char>(value[i]);
    size_ += value.size();
    ends_.push_back(static_cast<uint32_t>(size_));
  } else {
    AddLine(TLineText::Of(value));
  }
  Appended();
  return Count() - 1;
}

int TPackedStringList::AddAscii(std::string_view text) {
  AddLine(TLineText{text.data(), text.size(), false});
  Appended();
  return Count() - 1;
}

// First half of a direct write: the caller fills the returned space with ASCII bytes, then passes
// their count to AddWritten before changing the list in any other way. A shared list gets its own
// text here.
char* TPackedStringList::Room(size_t bytes) {
  if (bytes > (kWide - 1) - kRoomSlack) throw EListError(L"The list's text is too large");
  return Extend(bytes + kRoomSlack);
}

int TPackedStringList::AddWritten(size_t length) {
  if (shared_) throw EListError(L"The list's text is shared");
  if (length > capacity_ - size_ || length + 1 > (kWide - 1) - size_) throw EListError(L"The list's text is too large");
  size_ += length;
  ends_.push_back(static_cast<uint32_t>(size_));
  Appended();
  return Count() - 1;
}

std::vector<TLineText> TPackedStringList::Lines() const {
  std::vector<TLineText> lines;
  lines.reserve(ends_.size());
  for (size_t i = 0; i < ends_.size(); ++i) lines.push_back(Line(i));
  return lines;
}

void TPackedStringList::Rewrite(const std::vector<TLineText>& lines) {
  // The lines may point into the text being replaced: the new text is made beside it.
  TPackedStringList fresh;
  size_t bytes = 0;
  // One extra byte per UTF-16 line covers its worst-case padding, so AddLine does not have to grow
  // the block.
  for (const TLineText& line : lines) bytes += line.Wide ? line.Length * 2 + 1 : line.Length;
  fresh.Reserve(static_cast<int>(lines.size()), bytes);
  for (const TLineText& line : lines) fresh.AddLine(line);
  text_ = std::move(fresh.text_);
  size_ = fresh.size_;
  capacity_ = fresh.capacity_;
  ends_ = std::move(fresh.ends_);
  // Released only now, since the lines just copied may have pointed into the shared text.
  keeper_.reset();
  shared_ = nullptr;
  sharedSize_ = 0;
  ownLines_.clear();
  Rewritten();
}

void TPackedStringList::Unshare() {
  // The same lines: an index kept beside the list stays right.
  const uint64_t revision = revision_, rewritten = rewritten_;
  Rewrite(Lines());
  revision_ = revision;
  rewritten_ = rewritten;
}

void TPackedStringList::Share(std::string_view text, std::shared_ptr<const void> keeper, int lines) {
  Clear();
  if (text.size() > kWide - 1) throw EListError(L"The list's text is too large");
  keeper_ = std::move(keeper);
  shared_ = text.data();
  sharedSize_ = text.size();
  // Reserve is not used here, as it would unshare the list.
  if (lines > 0) ends_.reserve(static_cast<size_t>(lines));
}

int TPackedStringList::AddShared(size_t end) {
  // Each line must start after the one before it and its line break, inside the text.
  if (!shared_ || end > sharedSize_ || (!ends_.empty() && (ends_.back() & ~kWide) >= sharedSize_))
    throw EListError(L"The list's shared text does not hold the line");
  // The check above ensures a character after the previous line, so SharedStart reads inside the
  // text. For "ab\ncd" the ends 2 and 5 pass, and a third line is refused because 5 is the size.
  const size_t start = SharedStart(ends_.size());
  // For "ab\r\ncd" the ends 2 and 3 are refused here: the second line would start at 4, after its
  // end.
  if (start > end || (!ends_.empty() && shared_[start - 1] != '\n' && shared_[start - 1] != '\r'))
    throw EListError(L"The list's shared text does not hold the line");
  ends_.push_back(static_cast<uint32_t>(end));
  Appended();
  return Count() - 1;
}

int TPackedStringList::AddSharedAs(size_t end, std::wstring_view value) {
  // A one-line list chooses between bytes and UTF-16 as Add does, and holds the converted text
  // until it is copied.
  const TPackedStringList one{value};
  const TLineText line = one.Line(0);
  const size_t bytes = line.Wide ? line.Length * 2 : line.Length;
  // The own text takes the line directly, UTF-16 units at an even offset.
  const size_t pad = line.Wide ? (size_ & 1) : 0;
  if (pad + bytes > (kWide - 1) - size_) throw EListError(L"The list's text is too large");
  // Goes first so that a position it refuses leaves the own text and ownLines_ untouched.
  AddShared(end);
  // MoveText is called directly because Extend would unshare the list.
  if (size_ + pad + bytes > capacity_)
    MoveText(std::max(size_ + pad + bytes, std::max<size_t>(capacity_ * 2, 256)));
  if (bytes) std::memcpy(text_.get() + size_ + pad, line.Data, bytes);
  ownLines_.push_back(TOwnLine{Count() - 1, static_cast<uint32_t>(size_ + pad), static_cast<uint32_t>(line.Length), line.Wide});
  size_ += pad + bytes;
  // SharedStart masks this bit off, so the next line's start still comes from the shared text.
  ends_.back() |= kWide;
  return Count() - 1;
}

void TPackedStringList::Put(int index, std::wstring_view value) {
  CheckIndex(index);
  std::vector<TLineText> lines = Lines();
  // The vector will hold a view into this list, so it must live until Rewrite has copied the line.
  const TPackedStringList one{value};
  lines[static_cast<size_t>(index)] = one.Line(0);
  Rewrite(lines);
}

void TPackedStringList::Insert(int index, std::wstring_view value) {
  if (index < 0 || index > Count()) throw EListError::IndexOutOfBounds(index);
  std::vector<TLineText> lines = Lines();
  const TPackedStringList one{value};
  lines.insert(lines.begin() + index, one.Line(0));
  Rewrite(lines);
}

void TPackedStringList::Delete(int index) {
  CheckIndex(index);
  std::vector<TLineText> lines = Lines();
  lines.erase(lines.begin() + index);
  Rewrite(lines);
}

void TPackedStringList::Clear() {
  text_.reset();
  size_ = capacity_ = 0;
  ends_.clear();
  ends_.shrink_to_fit();
  keeper_.reset();
  shared_ = nullptr;
  sharedSize_ = 0;
  ownLines_.clear();
  ownLines_.shrink_to_fit();
  Rewritten();
}

void TPackedStringList::Reserve(int lines, size_t bytes) {
  if (shared_) Unshare();
  if (lines > 0) ends_.reserve(ends_.size() + static_cast<size_t>(lines));
  if (size_ + bytes > capacity_) MoveText(size_ + bytes);
}

TLineText TPackedStringList::LineAt(const void* list, int index) {
  return static_cast<const TPackedStringList*>(list)->Line(static_cast<size_t>(index));
}

const TLineIndex::TSlot* TPackedStringList::Find(std::wstring_view value) const {
  return index_.Find(this, &LineAt, Count(), revision_, OnlyAppendedSince(index_.IndexedRevision()), value);
}

// The last match wins and case is ignored: in a list of "a", "B", "A" a search for "a" gives 2
// here and 0 from IndexOfFirst.
int TPackedStringList::IndexOf(std::wstring_view value) const {
  const TLineIndex::TSlot* slot = Find(value);
  return slot ? slot->Last : -1;
}

int TPackedStringList::IndexOfFirst(std::wstring_view value) const {
  const TLineIndex::TSlot* slot = Find(value);
  return slot ? slot->First : -1;
}

TStringList TPackedStringList::ToStringList() const {
  TStringList list;
  list.Reserve(Count());
  for (int i = 0; i < Count(); ++i) list.Add((*this)[i]);
  return list;
}

}  // namespace zov
