// The hash index of a list of lines, for look-ups by value: the string lists' and the packed
// lists' own. Look-ups compare the upper-cased texts (as AnsiSameText does).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zov {

// A line as a list keeps it: ASCII bytes, one a character, or UTF-16 units.
struct TLineText {
  const void* Data;
  size_t Length;  // characters
  bool Wide;

  static TLineText Of(std::wstring_view text) { return TLineText{text.data(), text.size(), true}; }
  std::wstring_view WideView() const { return std::wstring_view(static_cast<const wchar_t*>(Data), Length); }
  std::string_view AsciiView() const { return std::string_view(static_cast<const char*>(Data), Length); }
};

// The upper-cased comparison of the look-ups (AnsiSameText), and the hash they use.
bool SameUpper(TLineText a, TLineText b);
uint32_t UpperHash(TLineText text);

class TLineIndex {
 public:
  // Line Index of the list the index is kept for.
  using TLineAt = TLineText (*)(const void* list, int index);
  // One slot per distinct text: the first and the last position of the lines equal to it.
  struct TSlot {
    uint32_t Hash;
    int32_t First;  // -1: free
    int32_t Last;
  };

  // The slot of the lines equal to Value, nullptr when none. The index is first brought up to
  // the list's Count lines at Revision: lines added at the end since the last look-up are
  // indexed as they come (OnlyAppended: nothing else changed since IndexedRevision), so a
  // look-up before every Add stays linear in all; any other change rebuilds it.
  // Only lines as long as a text looked up are indexed (equal texts are equally long, upper
  // case or not): a script's parameter lines are searched for statement GUIDs alone, and
  // most of them are shorter.
  const TSlot* Find(const void* list, TLineAt at, int count, uint64_t revision, bool onlyAppended,
                    std::wstring_view value) const;
  uint64_t IndexedRevision() const { return indexedRevision_; }
  // Drops the index; the next look-up rebuilds it.
  void Invalidate() { valid_ = false; }

 private:
  // Open addressing over the lines' positions: a script's lists hold hundreds of thousands of
  // lines, and one heap block per line would cost more than the look-ups save. The hash is
  // keyed per process, so lines read from a file cannot be chosen to share one probe sequence.
  void Synchronize(const void* list, TLineAt at, int count, uint64_t revision, bool onlyAppended) const;
  void Rebuild() const;
  // Indexes the lines seen so far whose length falls in Group.
  void IndexGroup(const void* list, TLineAt at, unsigned group) const;
  void IndexLine(const void* list, TLineAt at, int index, TLineText line) const;
  // Room for Count more distinct texts without growing.
  void Grow(size_t count) const;
  static bool Full(size_t texts, size_t capacity);
  // Lines are indexed by groups of their length: one group per length below the last, which
  // holds every longer line.
  static constexpr unsigned kLastGroup = 63;
  static unsigned GroupOf(size_t length) { return length < kLastGroup ? static_cast<unsigned>(length) : kLastGroup; }
  mutable std::vector<TSlot> slots_;
  mutable size_t used_ = 0;
  mutable uint64_t groups_ = 0;  // bit g: the lines of group g are in the slots
  mutable int indexedCount_ = 0;  // lines seen, whether their group is indexed or not
  mutable uint64_t indexedRevision_ = 0;
  mutable bool valid_ = false;
};

}  // namespace zov
