/*
 * Keeps text keys and values in a chained hash table whose buckets own the nodes, beside an
 * open-addressed index of pointers to the same nodes. Lookups go through the index, by a keyed
 * hash and then a key comparison, while the buckets serve ownership, enumeration and unlinking.
 * Storing and removing therefore have to change both structures together. A string table picks its
 * hash and comparison functions once, by case sensitivity, and saves its pairs as length-prefixed
 * records. While an enumerator lives, storing, deleting or clearing an entry raises
 * ENotSupportedException.
 */
#include "engine/core/HashTables.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <utility>

#include "platform/classes/KeyedHash.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

const wchar_t kIteratingMessage[] = L"Can not modify a collection while iterating";

// The entry count at which the next store grows the table: 32 buckets at 0.75 give 24, and 5
// buckets at 0.5 give 2.5, hence 2.
int64_t RoundedThreshold(int32_t buckets, double loadFactor) {
  // Halves round to even, as the default rounding mode does.
  return static_cast<int64_t>(std::nearbyint(static_cast<double>(buckets) * loadFactor));
}

EConvertError AssignError(const std::wstring& sourceClass, const std::wstring& destinationClass) {
  return EConvertError(L"Cannot assign a " + sourceClass + L" to a " + destinationClass);
}

// Folds one character into the hash and keeps the result below 2^28. From h = 0x0ABCDEF0 and c =
// 0x41 the sum is 0xABCDEF41; its top four bits are mixed in as 0xA0 and then removed, which
// leaves 0x0BCDEFE1.
inline uint32_t PjwStep(uint32_t h, uint32_t c) {
  h = (h << 4) + c;
  uint32_t g = h & 0xF0000000u;
  if (g != 0) {
    h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

// One comparison locale for the whole process.
LCID ComparisonLocale() {
  // Chosen on the first call and kept, so that the user's regional settings cannot change which
  // keys count as equal. The invariant locale exists from Windows 5.1 on; older systems get 0x409.
  static const LCID locale = [] {
    DWORD version = GetVersion();
    DWORD major = LOBYTE(LOWORD(version)), minor = HIBYTE(LOWORD(version));
    return (major > 5 || (major == 5 && minor >= 1)) ? static_cast<LCID>(LOCALE_INVARIANT) : static_cast<LCID>(0x409);
  }();
  return locale;
}

bool CompareEqual(std::wstring_view a, std::wstring_view b, DWORD flags) {
  // CompareStringW takes int lengths, so a longer text would be cut or turn negative in the cast.
  // Such texts count as different, as does a comparison the system fails.
  if (a.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      b.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    return false;
  return CompareStringW(ComparisonLocale(), flags, a.data(), static_cast<int>(a.size()), b.data(),
                        static_cast<int>(b.size())) == CSTR_EQUAL;
}

inline wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

// Hands each code unit of the lowered key to `sink`.
template <class Sink>
void ForEachLowered(std::wstring_view key, Sink&& sink) {
  // For "ABÉD" this loop hands over "a" and "b", stops at "É" and leaves "ÉD" to the system call
  // below.
  size_t i = 0, n = key.size();
  // ASCII is lowered in place; the system's lowering gives the same for it.
  for (; i < n && key[i] < 0x80; ++i) sink(AsciiLower(key[i]));
  // A fixed block avoids an allocation for each key. CharLowerBuffW works in place on a counted
  // length, so no terminating null is needed.
  wchar_t buffer[128];
  while (i < n) {
    size_t chunk = std::min<size_t>(n - i, 128);
    // A surrogate pair is never split between two calls.
    if (chunk == 128 && i + chunk < n && IS_HIGH_SURROGATE(key[i + chunk - 1])) --chunk;
    std::memcpy(buffer, key.data() + i, chunk * sizeof(wchar_t));
    CharLowerBuffW(buffer, static_cast<DWORD>(chunk));
    for (size_t k = 0; k < chunk; ++k) sink(buffer[k]);
    i += chunk;
  }
}

void ReadExactly(std::istream& stream, void* buffer, size_t bytes) {
  // A short read is told by gcount, so a text cut off by the end of the stream raises instead of
  // leaving part of the buffer unfilled.
  stream.read(static_cast<char*>(buffer), static_cast<std::streamsize>(bytes));
  if (static_cast<size_t>(stream.gcount()) != bytes) throw EReadError(L"Stream read error");
}

// Bytes from the read position to the end, -1 when the stream cannot tell.
int64_t BytesLeft(std::istream& stream) {
  // Measures by seeking to the end and back, so the caller's read position is kept.
  std::streampos here = stream.tellg();
  if (here == std::streampos(-1)) return -1;
  stream.seekg(0, std::ios::end);
  std::streampos end = stream.tellg();
  stream.seekg(here);
  if (end == std::streampos(-1) || !stream) {
    // A failed seek leaves error bits that would make the later reads fail; they are cleared
    // before the position is restored.
    stream.clear();
    stream.seekg(here);
    return -1;
  }
  return static_cast<int64_t>(end - here);
}

// Reads the records WriteText produces, a length and then that many characters, and tracks the
// bytes left so that a false length is caught before its text is read.
class RecordReader {
 public:
  explicit RecordReader(std::istream& stream) : stream_(stream), left_(BytesLeft(stream)) {}

  // False at the end of the stream; a stream that ends inside the length raises.
  bool ReadLength(int32_t& length, bool endAllowed) {
    unsigned char bytes[4];
    stream_.read(reinterpret_cast<char*>(bytes), 4);
    std::streamsize got = stream_.gcount();
    // No byte at all is a proper end only where a new pair may start; one to three bytes are a
    // broken record.
    if (got == 0 && endAllowed) return false;
    if (got != 4) throw EReadError(L"Stream read error");
    Consumed(4);
    // Lowest byte first: 02 01 00 00 reads as 258. A set top bit makes the length negative, which
    // is refused.
    uint32_t u = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                 (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    length = static_cast<int32_t>(u);
    if (length < 0) throw EReadError(L"Stream read error");
    return true;
  }

  std::wstring ReadText(int32_t length) {
    // The length counts UTF-16 units, so 1000 needs 2000 bytes and raises when only 500 are left.
    // With an unknown remainder (-1) the check is skipped and ReadExactly finds the end.
    uint64_t bytes = static_cast<uint64_t>(length) * sizeof(wchar_t);
    if (left_ >= 0 && bytes > static_cast<uint64_t>(left_)) throw EReadError(L"Stream read error");
    std::wstring text;
    // In blocks, so that a length the stream cannot back never allocates far ahead of the data.
    const size_t block = 1 << 16;
    size_t done = 0, total = static_cast<size_t>(length);
    while (done < total) {
      size_t n = std::min(block, total - done);
      text.resize(done + n);
      ReadExactly(stream_, text.data() + done, n * sizeof(wchar_t));
      done += n;
    }
    Consumed(static_cast<int64_t>(bytes));
    return text;
  }

 private:
  void Consumed(int64_t n) {
    // An unknown remainder stays at -1; subtracting from it would lose nothing useful but the sign
    // is what ReadText tests.
    if (left_ >= 0) left_ -= n;
  }
  std::istream& stream_;
  int64_t left_;
};

void WriteLength(std::ostream& stream, size_t length) {
  // ReadLength refuses negative lengths, so a text above the int32_t range could be written but
  // never read back.
  if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw EWriteError(L"Stream write error");
  uint32_t u = static_cast<uint32_t>(length);
  unsigned char bytes[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                            static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
  stream.write(reinterpret_cast<const char*>(bytes), 4);
}

void WriteText(std::ostream& stream, const std::wstring& text) {
  WriteLength(stream, text.size());
  stream.write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size() * sizeof(wchar_t)));
}

EInOutError FileError(const wchar_t* what, const std::wstring& fileName) {
  // Taken before the texts are built, since allocations made for them may change the thread's last
  // error.
  DWORD code = GetLastError();
  return EInOutError(std::wstring(what) + L" \"" + fileName + L"\". " + SysErrorMessage(code), static_cast<int>(code));
}

}  // namespace

// ---- TCustomHashTable ----

TCustomHashTable::TCustomHashTable(int32_t initialCapacity, double loadFactor) {
  // Written as a negated range, so that a NaN load factor, for which both comparisons are false,
  // is refused too.
  if (!(loadFactor >= 0.1 && loadFactor <= 7.0) || initialCapacity < 0)
    throw EArgumentOutOfRangeException(L"Argument out of range");
  loadFactor_ = loadFactor;
  initialCapacity_ = initialCapacity;
  AllocateBuckets(initialCapacity);
}

TCustomHashTable::~TCustomHashTable() {
  // Subclass hooks are gone by now; the nodes own their texts.
  initialCapacity_ = 0;
  FreeNodes(false);
}

int32_t TCustomHashTable::GrowSize(int32_t current) const {
  // Starts an empty table at 32 buckets and doubles from there. Past half the int32_t range the
  // size is returned unchanged, which Grow takes as "do not grow".
  if (current == 0) return 32;
  if (current > std::numeric_limits<int32_t>::max() / 2) return current;
  return current * 2;
}

void TCustomHashTable::AssignTo(TCustomHashTable& destination) const {
  throw AssignError(ClassName(), destination.ClassName());
}

void TCustomHashTable::Notify(THashNode&, THashNotification) {}

// The source does the copying through its own AssignTo, because it knows its entries. A class that
// does not override AssignTo ends in the conversion error.
void TCustomHashTable::Assign(const TCustomHashTable* source) {
  if (!source) throw AssignError(L"nil", ClassName());
  source->AssignTo(*this);
}

void TCustomHashTable::Clear() {
  CheckNotIterating();
  // The nodes go first, with a Removed notification for each; then the table returns to its
  // initial capacity, not to the size it had grown to.
  FreeNodes(true);
  AllocateBuckets(initialCapacity_);
}

void TCustomHashTable::LoadFromFile(const std::wstring& fileName) {
  UniqueHandle file(CreateFileW(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw FileError(L"Cannot open file", fileName);
  std::string bytes;
  LARGE_INTEGER size{};
  // The size only saves reallocations. The loop below reads until ReadFile returns no bytes, so a
  // failed size query does no harm to the result.
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 &&
      static_cast<uint64_t>(size.QuadPart) < static_cast<uint64_t>(std::numeric_limits<size_t>::max() / 2))
    bytes.reserve(static_cast<size_t>(size.QuadPart));
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) throw FileError(L"Cannot read file", fileName);
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  std::istringstream stream(std::move(bytes));
  LoadFromStream(stream);
}

void TCustomHashTable::LoadFromStream(std::istream&) {}

void TCustomHashTable::SaveToFile(const std::wstring& fileName) const {
  UniqueHandle file(
      CreateFileW(fileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw FileError(L"Cannot create file", fileName);
  std::ostringstream stream;
  SaveToStream(stream);
  std::string bytes = std::move(stream).str();
  size_t done = 0;
  while (done < bytes.size()) {
    // Pieces of at most 1 MiB keep the count within a DWORD. The loop advances by what was really
    // written, and a write of zero bytes is an error because it would otherwise repeat for ever.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0)
      throw FileError(L"Cannot write file", fileName);
    done += written;
  }
}

void TCustomHashTable::SaveToStream(std::ostream&) const {}

std::wstring TCustomHashTable::ClassName() const { return L"TCustomHashTable"; }

// The caller's hash has to be the one stored in the node; with another value the key counts as not
// found.
THashNode* TCustomHashTable::FindNode(std::wstring_view key, uint32_t hash) const {
  THashNode* node = FindNodeByKey(key);
  return node && node->Hash == hash ? node : nullptr;
}

THashNode* TCustomHashTable::FindNodeByKey(std::wstring_view key) const {
  if (index_.empty()) return nullptr;
  return FindKeyed(key, keyedHash_(key));
}

THashNode* TCustomHashTable::FindKeyed(std::wstring_view key, uint64_t keyed) const {
  if (index_.empty()) return nullptr;
  const size_t mask = index_.size() - 1;
  // Probes slot by slot from the home slot, wrapping at the end, until the first empty one. The
  // index size is a power of two, so the mask replaces a division. Keys are compared only when the
  // full keyed hashes agree, which spares most of the costly text comparisons.
  for (size_t at = keyed & mask; index_[at].Node; at = (at + 1) & mask) {
    THashNode* node = index_[at].Node;
    if (index_[at].Keyed == keyed && keyEquals_(node->Key, key)) return node;
  }
  return nullptr;
}

THashNode* TCustomHashTable::PutNode(std::wstring_view key, std::wstring_view value) {
  CheckNotIterating();
  // Growth comes before the search, so replacing a value in a full table can enlarge it too. A
  // table of capacity 0 has threshold 0 and gets its first buckets here.
  if (count_ >= threshold_) Grow();
  if (buckets_.empty()) throw ENotSupportedException(L"Hash table is fixed with size 0");
  const uint64_t keyed = keyedHash_(key);
  if (THashNode* node = FindKeyed(key, keyed)) {
    // A key already present keeps its node and its first spelling; only the value changes. The
    // hook runs before and after, so it can see the old value and the new one.
    Notify(*node, THashNotification::ValueReplacing);
    node->Value.assign(value);
    Notify(*node, THashNotification::ValueReplaced);
    return node;
  }
  const uint32_t hash = hashFunction_(key);
  std::unique_ptr<THashNode>& head = buckets_[hash % buckets_.size()];
  auto node = std::make_unique<THashNode>();
  node->Hash = hash;
  node->Key.assign(key);
  node->Value.assign(value);
  // New nodes go to the front of the chain. The old head needs its back link set before its
  // ownership moves into the new node.
  if (head) head->Previous = node.get();
  node->Next = std::move(head);
  head = std::move(node);
  ++count_;
  IndexNode(head.get(), keyed);
  Notify(*head, THashNotification::Added);
  return head.get();
}

void TCustomHashTable::DeleteNode(std::wstring_view key, uint32_t hash) {
  CheckNotIterating();
  THashNode* node = FindNode(key, hash);
  if (!node) return;
  // The index entry goes while the node is still alive and linked; afterwards the slot would point
  // to a freed node.
  UnindexNode(node, keyedHash_(node->Key));
  // The owner of the node is its predecessor's Next or, for the first node of a chain, the bucket.
  // The local pointer keeps the node alive until the Removed hook has returned.
  std::unique_ptr<THashNode>& link = node->Previous ? node->Previous->Next : buckets_[hash % buckets_.size()];
  std::unique_ptr<THashNode> removed = std::move(link);
  if (removed->Next) removed->Next->Previous = removed->Previous;
  link = std::move(removed->Next);
  --count_;
  Notify(*removed, THashNotification::Removed);
}

void TCustomHashTable::IndexNode(THashNode* node, uint64_t keyed) {
  // At most half of the slots are used, so each probe meets an empty slot and ends. With 64 slots
  // the 33rd entry doubles the index, as 66 is more than 64.
  if ((indexed_ + 1) * 2 > index_.size()) GrowIndex();
  const size_t mask = index_.size() - 1;
  size_t at = keyed & mask;
  while (index_[at].Node) at = (at + 1) & mask;
  index_[at] = TIndexSlot{keyed, node};
  ++indexed_;
}

void TCustomHashTable::UnindexNode(const THashNode* node, uint64_t keyed) {
  // The node has to be in the index: the search compares pointers and does not stop at an empty
  // slot.
  const size_t mask = index_.size() - 1;
  size_t at = keyed & mask;
  while (index_[at].Node != node) at = (at + 1) & mask;
  // Later slots of the same run move back, so that no probe stops at the hole.
  for (size_t next = (at + 1) & mask; index_[next].Node; next = (next + 1) & mask) {
    const size_t home = index_[next].Keyed & mask;
    // Distances are taken modulo the index size. With the hole at 2, an entry in slot 3 whose home
    // is 2 moves back (1 >= 1), while one whose home is 3 stays (0 >= 1 fails), since a probe for
    // it never passes the hole.
    if (((next - home) & mask) >= ((next - at) & mask)) {
      index_[at] = index_[next];
      at = next;
    }
  }
  index_[at] = TIndexSlot{0, nullptr};
  --indexed_;
}

void TCustomHashTable::GrowIndex() {
  // The size starts at 64 and doubles, which keeps it a power of two. The entries are placed anew
  // from their stored keyed hashes, because the wider mask changes their home slots.
  std::vector<TIndexSlot> old(index_.empty() ? 64 : index_.size() * 2, TIndexSlot{0, nullptr});
  old.swap(index_);
  const size_t mask = index_.size() - 1;
  for (const TIndexSlot& slot : old) {
    if (!slot.Node) continue;
    size_t at = slot.Keyed & mask;
    while (index_[at].Node) at = (at + 1) & mask;
    index_[at] = slot;
  }
}

void TCustomHashTable::CheckNotIterating() const {
  // A counter rather than a flag, so that with nested enumerators the table stays locked until the
  // last one is gone.
  if (iterating_ > 0) throw ENotSupportedException(kIteratingMessage);
}

void TCustomHashTable::Grow() {
  int32_t current = BucketCount();
  int32_t grown = GrowSize(current);
  // Without growth the chains just get longer; lookups are not affected, as they use the index.
  if (grown == current || grown <= 0) return;
  std::vector<std::unique_ptr<THashNode>> old = std::move(buckets_);
  buckets_ = std::vector<std::unique_ptr<THashNode>>(static_cast<size_t>(grown));
  threshold_ = RoundedThreshold(grown, loadFactor_);
  for (auto& head : old) {
    while (head) {
      std::unique_ptr<THashNode> node = std::move(head);
      head = std::move(node->Next);
      // The stored hash gives the new bucket, so no key is hashed again. The nodes move without
      // being copied, and the pointers in the index stay valid.
      std::unique_ptr<THashNode>& target = buckets_[node->Hash % buckets_.size()];
      node->Previous = nullptr;
      if (target) target->Previous = node.get();
      node->Next = std::move(target);
      target = std::move(node);
    }
  }
}

void TCustomHashTable::AllocateBuckets(int32_t count) {
  // Call it only with no nodes left: it replaces the buckets and sets the count to zero without a
  // notification.
  buckets_ = std::vector<std::unique_ptr<THashNode>>(static_cast<size_t>(count));
  threshold_ = RoundedThreshold(count, loadFactor_);
  count_ = 0;
}

void TCustomHashTable::FreeNodes(bool notify) {
  // Unlinked one by one: a long chain must not free itself recursively.
  for (auto& head : buckets_) {
    while (head) {
      std::unique_ptr<THashNode> node = std::move(head);
      head = std::move(node->Next);
      --count_;
      if (notify) Notify(*node, THashNotification::Removed);
    }
  }
  buckets_.clear();
  buckets_.shrink_to_fit();
  index_.clear();
  index_.shrink_to_fit();
  indexed_ = 0;
  count_ = 0;
}

// ---- TCustomStringHashTable ----

TCustomStringHashTable::TCustomStringHashTable(bool caseSensitive, double loadFactor, int32_t initialCapacity)
    : TCustomHashTable(initialCapacity, loadFactor), caseSensitive_(caseSensitive) {
  // The three functions have to agree: keys that compare as equal are found only if their keyed
  // hashes match, so both hashes fold letter case exactly when the comparison ignores it.
  hashFunction_ = caseSensitive ? &HashCaseSensitive : &HashIgnoreCase;
  keyedHash_ = caseSensitive ? &KeyedHashCaseSensitive : &KeyedHashIgnoreCase;
  keyEquals_ = caseSensitive ? &EqualsCaseSensitive : &EqualsIgnoreCase;
}

std::wstring TCustomStringHashTable::ClassName() const { return L"TCustomStringHashTable"; }

uint32_t TCustomStringHashTable::HashCaseSensitive(std::wstring_view key) {
  uint32_t h = 0;
  // "AB" gives 0x41 and then 0x410 + 0x42 = 0x452; an empty key gives 0.
  for (wchar_t c : key) h = PjwStep(h, static_cast<uint16_t>(c));
  return h;
}

uint32_t TCustomStringHashTable::HashIgnoreCase(std::wstring_view key) {
  uint32_t h = 0;
  ForEachLowered(key, [&h](wchar_t c) { h = PjwStep(h, static_cast<uint16_t>(c)); });
  return h;
}

uint64_t TCustomStringHashTable::KeyedHashCaseSensitive(std::wstring_view key) { return KeyedTextHash(key); }

uint64_t TCustomStringHashTable::KeyedHashIgnoreCase(std::wstring_view key) {
  TKeyedHasher hasher;
  // The hasher sees the lowered characters, so "Abc" and "aBC" land on the same index slot.
  ForEachLowered(key, [&hasher](wchar_t c) { hasher.Add(c); });
  return hasher.Finish();
}

bool TCustomStringHashTable::EqualsCaseSensitive(std::wstring_view a, std::wstring_view b) {
  if (a == b) return true;
  return CompareEqual(a, b, 0);
}

bool TCustomStringHashTable::EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) {
  // Equal up to ASCII letter case is equal for the system too; anything else asks it.
  if (a.size() == b.size()) {
    size_t i = 0;
    for (; i < a.size(); ++i) {
      wchar_t x = a[i], y = b[i];
      // "Ab" and "aB" pass without a system call. A difference that involves a character from 0x80
      // up ends the loop and leaves the decision to CompareEqual.
      if (x != y && (x >= 0x80 || y >= 0x80 || AsciiLower(x) != AsciiLower(y))) break;
    }
    if (i == a.size()) return true;
  }
  return CompareEqual(a, b, NORM_IGNORECASE);
}

// ---- TStringHashTable ----

TStringHashTable::TStringHashTable(bool caseSensitive, double loadFactor, int32_t initialCapacity)
    : TCustomStringHashTable(caseSensitive, loadFactor, initialCapacity) {}

void TStringHashTable::AssignTo(TCustomHashTable& destination) const {
  auto* target = dynamic_cast<TStringHashTable*>(&destination);
  if (!target) {
    TCustomStringHashTable::AssignTo(destination);
    return;
  }
  // Has to come before Clear, which would empty the source as well when a table is assigned to
  // itself.
  if (target == this) return;
  target->Clear();
  // The target keeps its own case rule. If it ignores case, "Key" and "KEY" from a case-sensitive
  // source become one entry with the value enumerated last.
  for (auto e = GetEnumerator(); e.MoveNext();) target->Put(e.Current().Key, e.Current().Value);
}

void TStringHashTable::LoadFromStream(std::istream& stream) {
  // Read everything first, so that a bad stream leaves the table as it was.
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  RecordReader reader(stream);
  int32_t length = 0;
  // The stream may end before a key but not between a key and its value.
  while (reader.ReadLength(length, true)) {
    std::wstring key = reader.ReadText(length);
    reader.ReadLength(length, false);
    std::wstring value = reader.ReadText(length);
    pairs.emplace_back(std::move(key), std::move(value));
  }
  Clear();
  // For a repeated key the last value wins, and pairs with an empty key are dropped by Put.
  for (const auto& [key, value] : pairs) Put(key, value);
}

void TStringHashTable::SaveToStream(std::ostream& stream) const {
  // Pairs are written in bucket order, not in the order they were stored.
  for (auto e = GetEnumerator(); e.MoveNext();) {
    WriteText(stream, e.Current().Key);
    WriteText(stream, e.Current().Value);
  }
  // One check at the end is enough, because a failed stream keeps its error state through the
  // later writes.
  if (!stream) throw EWriteError(L"Stream write error");
}

std::wstring TStringHashTable::ClassName() const { return L"TStringHashTable"; }

THashNode* TStringHashTable::Put(std::wstring_view key, std::wstring_view value) {
  // An empty key is never stored, and the caller gets null instead of a node.
  if (key.empty()) return nullptr;
  return PutNode(key, value);
}

bool TStringHashTable::TryGetValue(std::wstring_view key, std::wstring& value) const {
  const THashNode* found = Find(key);
  // On a miss the caller's Value is left as it was.
  if (!found) return false;
  value = found->Value;
  return true;
}

bool TStringHashTable::ContainsKey(std::wstring_view key) const {
  return Find(key) != nullptr;
}

const std::wstring* TStringHashTable::Lookup(std::wstring_view key, uint32_t hash) const {
  if (key.empty()) return nullptr;
  const THashNode* node = FindNode(key, hash);
  // Points into the node. It survives growth of the table, but not the removal of the entry or
  // Clear.
  return node ? &node->Value : nullptr;
}

THashNode* TStringHashTable::Find(std::wstring_view key) const { return key.empty() ? nullptr : FindNodeByKey(key); }

void TStringHashTable::Delete(std::wstring_view key, uint32_t hash) {
  if (key.empty()) return;
  DeleteNode(key, hash);
}

// ---- THashEnumerator ----

THashEnumerator::THashEnumerator(const TCustomHashTable& table) : table_(table) { ++table_.iterating_; }

// Unlocks the table for changes, so an enumerator has to be gone before the code that made it
// stores or deletes.
THashEnumerator::~THashEnumerator() { --table_.iterating_; }

bool THashEnumerator::MoveNext() {
  // The rest of the current chain comes before the next bucket. With A and B in bucket 0, none in
  // bucket 1 and C in bucket 2, the calls give A, B, C and then false.
  if (current_ && current_->Next) {
    current_ = current_->Next.get();
    return true;
  }
  const auto& buckets = table_.buckets_;
  while (static_cast<size_t>(nextBucket_) < buckets.size()) {
    const THashNode* head = buckets[static_cast<size_t>(nextBucket_++)].get();
    if (head) {
      current_ = head;
      return true;
    }
  }
  // Past the end nextBucket_ stays at the bucket count, so further calls return false again.
  current_ = nullptr;
  return false;
}

}  // namespace zov
