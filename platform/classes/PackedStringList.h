// A list of lines kept as one text, instead of one string per line: the statement lists of a
// compiled script, hundreds of thousands of lines that are read once and not changed
// afterwards. Memory a process touches for the first time is what such lists cost (far more
// than the work of filling them), so a line takes its characters and four bytes: an ASCII
// line one byte a character, any other line two.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/LineIndex.h"

namespace zov {

class TStringList;

// Lines are given as copies (or compared in place); there are no views into the text, which
// moves as lines are added. Adding at the end is cheap; inserting, putting and deleting write
// the whole text again. Look-ups by value work as THashedStringList's do: upper-cased
// comparison, the last of several equal lines.
class TPackedStringList {
 public:
  TPackedStringList() = default;
  TPackedStringList(std::initializer_list<std::wstring_view> items);
  // A copy builds its own index when first searched.
  TPackedStringList(const TPackedStringList& other);
  TPackedStringList& operator=(const TPackedStringList& other);
  // The other list is left empty.
  TPackedStringList(TPackedStringList&& other) noexcept;
  TPackedStringList& operator=(TPackedStringList&& other) noexcept;
  ~TPackedStringList();

  int Count() const { return static_cast<int>(ends_.size()); }
  bool Empty() const { return ends_.empty(); }
  // A copy of line Index. Index errors raise EListError "List index out of bounds (N)".
  std::wstring operator[](int index) const;
  std::wstring Get(int index) const { return (*this)[index]; }
  // Line Index into Text, whose characters it replaces: a loop over many lines that reuses one
  // string allocates nothing.
  void CopyTo(int index, std::wstring& text) const;
  // Whether line Index is exactly Value.
  bool Is(int index, std::wstring_view value) const;
  void Put(int index, std::wstring_view value);

  int Add(std::wstring_view value);
  // Adds a line of single-byte characters below 0x80.
  int AddAscii(std::string_view text);
  // Where the next line may be written in place: room for Bytes bytes and kRoomSlack more at
  // the end of the text (Reserve first, and nothing moves). AddWritten then adds the first
  // Length bytes written there as a line; they must all be below 0x80. Any other change
  // takes the room back.
  static constexpr size_t kRoomSlack = 16;
  char* Room(size_t bytes);
  int AddWritten(size_t length);

  // Makes the list empty and its lines views into Text, which Keeper keeps alive and
  // unchanged for as long as the list or a copy of it refers to it: a script's lists read
  // from the mapped file take no memory of their own for their text. The lines follow each
  // other there, each ended by CR LF, CR or LF. AddShared adds the next one, ending at End
  // (its bytes all below 0x80); AddSharedAs adds it read as Value instead. Any change other
  // than these gives the list a text of its own first.
  void Share(std::string_view text, std::shared_ptr<const void> keeper, int lines);
  int AddShared(size_t end);
  int AddSharedAs(size_t end, std::wstring_view value);
  void Insert(int index, std::wstring_view value);
  void Delete(int index);
  void Clear();
  // Room for Lines more lines holding Bytes bytes in all (a character of an ASCII line takes
  // one), so that adding them moves nothing.
  void Reserve(int lines, size_t bytes);

  int IndexOf(std::wstring_view value) const;
  // The position of the first of several equal lines, -1 when none.
  int IndexOfFirst(std::wstring_view value) const;
  bool Contains(std::wstring_view value) const { return IndexOf(value) >= 0; }

  // The lines as a string list.
  TStringList ToStringList() const;

  // Grows with every change; OnlyAppendedSince as TStringList's.
  uint64_t Revision() const { return revision_; }
  bool OnlyAppendedSince(uint64_t revision) const { return rewritten_ <= revision; }

  // The lines one by one, each a copy.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::wstring;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::wstring*;
    using reference = std::wstring;
    const_iterator() = default;
    std::wstring operator*() const { return (*list_)[static_cast<int>(at_)]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }
    bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

   private:
    friend class TPackedStringList;
    const_iterator(const TPackedStringList* list, size_t at) : list_(list), at_(at) {}
    const TPackedStringList* list_ = nullptr;
    size_t at_ = 0;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, ends_.size()); }

 private:
  // An entry of ends_: where the line's bytes end, and in the top bit whether they are UTF-16
  // units (which start at an even offset).
  static constexpr uint32_t kWide = 0x80000000u;
  TLineText Line(size_t index) const;
  TLineText SharedLine(size_t index) const;
  // Where the line after one ending at End starts in the shared text.
  size_t SharedStart(size_t index) const;
  // A list with a shared text made one with a text of its own.
  void Unshare();
  // Room for Bytes more bytes at the end of the text.
  char* Extend(size_t bytes);
  // The text moved into a buffer of Capacity bytes.
  void MoveText(size_t capacity);
  void AddLine(TLineText line);
  // The text again from Lines (the list's own lines may be among them).
  void Rewrite(const std::vector<TLineText>& lines);
  std::vector<TLineText> Lines() const;
  void CheckIndex(int index) const;
  void Appended() { ++revision_; }
  void Rewritten() { rewritten_ = ++revision_; }
  static TLineText LineAt(const void* list, int index);
  const TLineIndex::TSlot* Find(std::wstring_view value) const;

  std::unique_ptr<char[]> text_;
  size_t size_ = 0;  // bytes of the text
  size_t capacity_ = 0;
  std::vector<uint32_t> ends_;
  uint64_t revision_ = 0;
  uint64_t rewritten_ = 0;
  TLineIndex index_;
  // A shared text: ends_ holds where each line ends there, and kWide marks a line read from
  // the own text instead, as ownLines_ places it.
  std::shared_ptr<const void> keeper_;
  const char* shared_ = nullptr;
  size_t sharedSize_ = 0;
  struct TOwnLine {
    int32_t Index;
    uint32_t Start;
    uint32_t Length;  // characters
    bool Wide;
  };
  std::vector<TOwnLine> ownLines_;
};

}  // namespace zov
