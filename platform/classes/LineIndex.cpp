#include "platform/classes/LineIndex.h"

#include <string>
#include <string_view>

#include "platform/classes/KeyedHash.h"
#include "platform/classes/SysUtils.h"

namespace zov {

namespace {

template <class Char>
bool IsAsciiText(std::basic_string_view<Char> text) {
  for (Char c : text)
    if (static_cast<uint32_t>(c) >= 0x80) return false;
  return true;
}

bool IsAscii(TLineText text) { return !text.Wide || IsAsciiText(text.WideView()); }

wchar_t AsciiUpperChar(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

template <class Char>
uint32_t AsciiUpperHash(std::basic_string_view<Char> text) {
  // Two ASCII characters to a unit: half the rounds for the GUIDs and names that large lists
  // are made of.
  TKeyedHasher hasher;
  size_t i = 0;
  for (; i + 1 < text.size(); i += 2)
    hasher.Add(static_cast<wchar_t>(AsciiUpperChar(static_cast<wchar_t>(text[i])) |
                                    (AsciiUpperChar(static_cast<wchar_t>(text[i + 1])) << 8)));
  if (i < text.size()) hasher.Add(AsciiUpperChar(static_cast<wchar_t>(text[i])));
  return static_cast<uint32_t>(hasher.Finish());
}

template <class A, class B>
bool SameAsciiUpper(std::basic_string_view<A> a, std::basic_string_view<B> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpperChar(static_cast<wchar_t>(a[i])) != AsciiUpperChar(static_cast<wchar_t>(b[i]))) return false;
  return true;
}

std::wstring WideText(TLineText text) {
  if (text.Wide) return std::wstring(text.WideView());
  const std::string_view bytes = text.AsciiView();
  return std::wstring(bytes.begin(), bytes.end());
}

}  // namespace

// The upper-cased form of ASCII text is the same under every locale's default casing, so only
// other text goes through the system's mapping.
uint32_t UpperHash(TLineText text) {
  if (!text.Wide) return AsciiUpperHash(text.AsciiView());
  if (IsAsciiText(text.WideView())) return AsciiUpperHash(text.WideView());
  const std::wstring mapped = AnsiUpperCase(text.WideView());
  if (IsAsciiText(std::wstring_view(mapped))) return AsciiUpperHash(std::wstring_view(mapped));
  TKeyedHasher hasher;
  for (wchar_t c : mapped) hasher.Add(c);
  return static_cast<uint32_t>(hasher.Finish());
}

bool SameUpper(TLineText a, TLineText b) {
  if (IsAscii(a) && IsAscii(b)) {
    if (!a.Wide && !b.Wide) return SameAsciiUpper(a.AsciiView(), b.AsciiView());
    if (!a.Wide) return SameAsciiUpper(a.AsciiView(), b.WideView());
    if (!b.Wide) return SameAsciiUpper(a.WideView(), b.AsciiView());
    return SameAsciiUpper(a.WideView(), b.WideView());
  }
  return AnsiUpperCase(WideText(a)) == AnsiUpperCase(WideText(b));
}

void TLineIndex::Rebuild() const {
  slots_.assign(16, TSlot{0, -1, -1});
  used_ = 0;
  groups_ = 0;
  indexedCount_ = 0;
  valid_ = true;
}

bool TLineIndex::Full(size_t texts, size_t capacity) {
  // Up to three quarters of the slots in use: every slot is memory touched, and a script's
  // look-ups find what they look for, a probe or two away.
  return texts * 4 > capacity * 3;
}

void TLineIndex::Grow(size_t count) const {
  size_t capacity = slots_.size();
  while (Full(used_ + count + 1, capacity)) capacity *= 2;
  if (capacity == slots_.size()) return;
  std::vector<TSlot> old(capacity, TSlot{0, -1, -1});
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const TSlot& slot : old) {
    if (slot.First < 0) continue;
    size_t at = slot.Hash & mask;
    while (slots_[at].First >= 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

void TLineIndex::IndexLine(const void* list, TLineAt lineAt, int index, TLineText line) const {
  if (Full(used_ + 1, slots_.size())) Grow(1);
  const uint32_t h = UpperHash(line);
  const size_t mask = slots_.size() - 1;
  size_t at = h & mask;
  for (; slots_[at].First >= 0; at = (at + 1) & mask) {
    TSlot& slot = slots_[at];
    if (slot.Hash == h && SameUpper(lineAt(list, slot.First), line)) {
      // Lines come in order, so a later equal line only moves the last position.
      slot.Last = index;
      return;
    }
  }
  slots_[at] = TSlot{h, index, index};
  ++used_;
}

void TLineIndex::IndexGroup(const void* list, TLineAt lineAt, unsigned group) const {
  // Room for every line of the group first: the lines of large lists repeat less than they
  // are long (a script's GUIDs are all distinct), and growing step by step would move them
  // all several times.
  size_t lines = 0;
  for (int i = 0; i < indexedCount_; ++i)
    if (GroupOf(lineAt(list, i).Length) == group) ++lines;
  Grow(lines);
  for (int i = 0; i < indexedCount_; ++i) {
    const TLineText line = lineAt(list, i);
    if (GroupOf(line.Length) == group) IndexLine(list, lineAt, i, line);
  }
  groups_ |= uint64_t{1} << group;
}

void TLineIndex::Synchronize(const void* list, TLineAt at, int count, uint64_t revision, bool onlyAppended) const {
  if (!valid_ || !onlyAppended || indexedCount_ > count) Rebuild();
  if (groups_ == 0) {
    indexedCount_ = count;
  } else {
    for (; indexedCount_ < count; ++indexedCount_) {
      const TLineText line = at(list, indexedCount_);
      if (groups_ & (uint64_t{1} << GroupOf(line.Length))) IndexLine(list, at, indexedCount_, line);
    }
  }
  indexedRevision_ = revision;
}

const TLineIndex::TSlot* TLineIndex::Find(const void* list, TLineAt lineAt, int count, uint64_t revision,
                                          bool onlyAppended, std::wstring_view value) const {
  if (!valid_ || indexedRevision_ != revision) Synchronize(list, lineAt, count, revision, onlyAppended);
  const unsigned group = GroupOf(value.size());
  if (!(groups_ & (uint64_t{1} << group))) IndexGroup(list, lineAt, group);
  const TLineText text = TLineText::Of(value);
  const uint32_t h = UpperHash(text);
  const size_t mask = slots_.size() - 1;
  for (size_t at = h & mask; slots_[at].First >= 0; at = (at + 1) & mask)
    if (slots_[at].Hash == h && SameUpper(lineAt(list, slots_[at].First), text)) return &slots_[at];
  return nullptr;
}

}  // namespace zov
