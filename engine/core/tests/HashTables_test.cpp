/*
 * Drives the string hash tables through their public calls and checks exact bucket counts,
 * messages, notifications and stream bytes. Most tests build a table from three values (whether
 * case matters, the load factor and the initial capacity), change it with Put and Delete, and
 * compare what look-ups or an enumerator give back. Look-up and Delete by hash take the value of
 * HashOf from the caller, so the hash has to come from a table with the same case rule. The stream
 * tests save a table and load the bytes into another one, also from damaged input, where a failed
 * load has to leave the target as it was.
 */
#include "engine/core/HashTables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/tests/SharedHashKeysFixture.h"

namespace zov {
namespace {

using testfixtures::KeysSharingOneStoredHash;

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// Copies the pairs into an ordered map, so a comparison does not depend on the order of the
// chains. The enumerator dies with the loop, which leaves the table open to changes again. Two
// nodes with the identical key would collapse into one entry here, which is why tests check Count
// as well.
std::map<std::wstring, std::wstring> Contents(const TStringHashTable& table) {
  std::map<std::wstring, std::wstring> out;
  for (auto e = table.GetEnumerator(); e.MoveNext();) out.emplace(e.Current().Key, e.Current().Value);
  return out;
}

// Runs f and gives the message of the E it throws. An exception of another type is not caught and
// fails the test, so a match proves the class and the text together. A normal return gives a
// marker text that no expected message equals.
template <class E>
std::wstring MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return L"<no exception>";
}

// Built byte by byte, so zeros inside the data stay in the string; a plain literal would end at
// the first one.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Both ends of the range from 0.1 to 7.0 are allowed; the values just outside are refused in the
// constructor.
TEST(HashTable, LoadFactorBounds) {
  EXPECT_EQ(MessageOf<EArgumentOutOfRangeException>([] { TStringHashTable t(false, 0.09, 0); }),
            L"Argument out of range");
  EXPECT_EQ(MessageOf<EArgumentOutOfRangeException>([] { TStringHashTable t(false, 7.01, 0); }),
            L"Argument out of range");
  EXPECT_NO_THROW(TStringHashTable(false, 0.1, 0));
  EXPECT_NO_THROW(TStringHashTable(false, 7.0, 0));
}

// The threshold is capacity times load factor, rounded. 5 x 0.5 = 2.5 gives 2, where rounding
// halves up would give 3; 7 x 0.5 = 3.5 gives 4, where cutting off would give 3.
TEST(HashTable, ThresholdRoundsHalvesToEven) {
  struct Case {
    int32_t capacity;
    double factor;
    int64_t threshold;
  } cases[] = {{0, 2.0, 0}, {5, 0.5, 2}, {7, 0.5, 4}, {3, 0.5, 2}, {10, 0.75, 8}, {16, 7.0, 112}};
  for (const auto& c : cases) {
    TStringHashTable t(true, c.factor, c.capacity);
    EXPECT_EQ(t.BucketCount(), c.capacity);
    EXPECT_EQ(t.Threshold(), c.threshold) << c.capacity << " x " << c.factor;
  }
}

TEST(HashTable, GrowsByDoublingFromThirtyTwo) {
  TStringHashTable t(false, 2.0, 0);
  // With capacity 0 no buckets exist until the first key is put.
  EXPECT_EQ(t.BucketCount(), 0);
  EXPECT_EQ(t.GrowSize(0), 32);
  EXPECT_EQ(t.GrowSize(48), 96);
  // 32 buckets x 2.0 give a threshold of 64. The 64th Put finds 63 keys and so still fits without
  // growing.
  for (int i = 1; i <= 64; ++i) {
    t.Put(L"V" + std::to_wstring(i), L"x");
    EXPECT_EQ(t.BucketCount(), 32) << i;
  }
  EXPECT_EQ(t.Threshold(), 64);
  // The size check runs before the key is looked for: replacing an existing key also grows.
  t.Put(L"V1", L"again");
  EXPECT_EQ(t.BucketCount(), 64);
  EXPECT_EQ(t.Threshold(), 128);
  EXPECT_EQ(t.Count(), 64);
  // Keys 65 to 128 find fewer keys than the new threshold of 128. The 129th finds exactly 128, so
  // the table doubles once more before it is added.
  for (int i = 65; i <= 129; ++i) t.Put(L"V" + std::to_wstring(i), L"x");
  EXPECT_EQ(t.BucketCount(), 128);
  EXPECT_EQ(t.Threshold(), 256);
  EXPECT_EQ(t.Count(), 129);
  // Asked for in the other case, so each key must still be found by its lowered hash after two
  // rounds of growing.
  for (int i = 1; i <= 129; ++i) EXPECT_TRUE(t.ContainsKey(L"v" + std::to_wstring(i))) << i;
  std::wstring value;
  ASSERT_TRUE(t.TryGetValue(L"V1", value));
  EXPECT_EQ(value, L"again");
}

// The same step from 32 to 64 buckets, this time set off by a new key instead of a replacement.
TEST(HashTable, Grows65thPutFromSixtyFour) {
  TStringHashTable t(false, 2.0, 0);
  for (int i = 1; i <= 65; ++i) t.Put(L"N" + std::to_wstring(i), L"");
  EXPECT_EQ(t.BucketCount(), 64);
  EXPECT_EQ(t.Threshold(), 128);
}

TEST(HashTable, HashIsThePjwHashOverLoweredKey) {
  EXPECT_EQ(TCustomStringHashTable::HashCaseSensitive(L"A"), 0x41u);
  EXPECT_EQ(TCustomStringHashTable::HashCaseSensitive(L"targetdir"), 0x8dcd182u);
  // Equal to the case-sensitive hash of the lower-case spelling above, which shows that keys are
  // lowered, not raised, before hashing.
  EXPECT_EQ(TCustomStringHashTable::HashIgnoreCase(L"TargetDir"), 0x8dcd182u);
  EXPECT_EQ(TCustomStringHashTable::HashIgnoreCase(L"ZOVA_thProgressText"), 0x2bf8454u);
  EXPECT_EQ(TCustomStringHashTable::HashIgnoreCase(L"SUPPORTDIR"), 0x76e0772u);
  EXPECT_EQ(TCustomStringHashTable::HashIgnoreCase(L"\u00C4RGER\u0416"),
            TCustomStringHashTable::HashIgnoreCase(L"\u00E4rger\u0436"));
  // Keys longer than the lowering buffer, with letters outside ASCII across its edge.
  std::wstring upper(300, L'\u00C9'), lower(300, L'\u00E9');
  EXPECT_EQ(TCustomStringHashTable::HashIgnoreCase(upper), TCustomStringHashTable::HashIgnoreCase(lower));
}

// A Put under another spelling replaces the value but leaves the stored key alone: TargetDir
// stays, with the value given to TARGETDIR. Letters outside ASCII follow the same rule.
TEST(HashTable, CaseInsensitiveKeysKeepFirstSpelling) {
  TStringHashTable t(false, 2.0, 0);
  t.Put(L"TargetDir", L"C:\\A\\");
  t.Put(L"TARGETDIR", L"C:\\B\\");
  t.Put(L"\u00C4pfel", L"1");
  t.Put(L"\u00E4PFEL", L"2");
  EXPECT_EQ(t.Count(), 2);
  EXPECT_EQ(Contents(t), (std::map<std::wstring, std::wstring>{{L"TargetDir", L"C:\\B\\"}, {L"\u00C4pfel", L"2"}}));
  EXPECT_TRUE(t.ContainsKey(L"targetdir"));
  // Lookup gives a pointer to the value held in the table, or null when the key is missing.
  const std::wstring* v = t.Lookup(L"tArGeTdIr", t.HashOf(L"tArGeTdIr"));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, L"C:\\B\\");
}

TEST(HashTable, CaseSensitiveKeysDiffer) {
  TStringHashTable t(true, 2.0, 0);
  t.Put(L"Name", L"1");
  t.Put(L"NAME", L"2");
  EXPECT_EQ(t.Count(), 2);
  EXPECT_FALSE(t.ContainsKey(L"name"));
  std::wstring v;
  ASSERT_TRUE(t.TryGetValue(L"NAME", v));
  EXPECT_EQ(v, L"2");
}

TEST(HashTable, EmptyKeysAreIgnored) {
  TStringHashTable t(false, 2.0, 0);
  t.Put(L"", L"x");
  EXPECT_EQ(t.Count(), 0);
  // The empty key is turned away before the table grows, so not even the first buckets are made.
  EXPECT_EQ(t.BucketCount(), 0);
  EXPECT_FALSE(t.ContainsKey(L""));
  std::wstring v = L"keep";
  EXPECT_FALSE(t.TryGetValue(L"", v));
  // A failed look-up must not touch the caller's variable.
  EXPECT_EQ(v, L"keep");
  EXPECT_NO_THROW(t.Delete(L"", 0));
}

TEST(HashTable, DeleteAndClear) {
  TStringHashTable t(false, 2.0, 4);
  for (int i = 0; i < 20; ++i) t.Put(L"K" + std::to_wstring(i), std::to_wstring(i));
  t.Delete(L"k7", t.HashOf(L"k7"));
  // Deleting a key that is not there changes nothing, so 20 keys less k7 leave 19.
  t.Delete(L"missing", t.HashOf(L"missing"));
  EXPECT_EQ(t.Count(), 19);
  EXPECT_FALSE(t.ContainsKey(L"K7"));
  EXPECT_TRUE(t.ContainsKey(L"K8"));
  t.Clear();
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.BucketCount(), 4);  // back to the initial capacity
  // 4 buckets x 2.0: the threshold goes back along with the capacity, although 20 keys had pushed
  // the table past it.
  EXPECT_EQ(t.Threshold(), 8);
  EXPECT_TRUE(Contents(t).empty());
  t.Put(L"again", L"1");
  EXPECT_EQ(t.Count(), 1);
}

// Records what the table tells its subclass, and can refuse to grow.
class RecordingTable : public TStringHashTable {
 public:
  // The load factor of 1.0 makes the threshold equal to the number of buckets.
  explicit RecordingTable(int32_t capacity, bool fixed = false)
      : TStringHashTable(false, 1.0, capacity), fixed_(fixed) {}
  // Returning the current size is how a subclass refuses to grow.
  int32_t GrowSize(int32_t current) const override { return fixed_ ? current : TStringHashTable::GrowSize(current); }
  void Notify(THashNode& node, THashNotification action) override {
    // Key and value are copied into the log at the moment of the call, so a later change to the
    // node does not alter the entry.
    log.push_back(std::to_wstring(static_cast<int>(action)) + L":" + node.Key + L"=" + node.Value);
  }
  std::vector<std::wstring> log;

 private:
  bool fixed_;
};

TEST(HashTable, NotifiesAddReplaceRemove) {
  RecordingTable t(8);
  t.Put(L"a", L"1");
  t.Put(L"A", L"2");
  t.Delete(L"a", t.HashOf(L"a"));
  t.Put(L"b", L"3");
  t.Clear();
  // The numbers are the actions: 0 added, 1 removed, 2 about to be replaced (still the old value),
  // 3 replaced (already the new one). The key reads a throughout, although the second Put said A.
  // Clear reports the pair it drops just as Delete does.
  EXPECT_THAT(t.log, ElementsAre(L"0:a=1", L"2:a=1", L"3:a=2", L"1:a=2", L"0:b=3", L"1:b=3"));
}

TEST(HashTable, FixedSizeZeroRefusesPut) {
  RecordingTable t(0, true);
  // GrowSize answers 0 for 0, so there is no bucket to put the key in and Put has to fail.
  EXPECT_EQ(MessageOf<ENotSupportedException>([&] { t.Put(L"a", L"1"); }), L"Hash table is fixed with size 0");
  // A fixed table with buckets keeps taking keys past its threshold; chains just get longer.
  RecordingTable small(2, true);
  for (int i = 0; i < 50; ++i) small.Put(L"k" + std::to_wstring(i), L"v");
  EXPECT_EQ(small.BucketCount(), 2);
  EXPECT_EQ(small.Count(), 50);
  EXPECT_TRUE(small.ContainsKey(L"K49"));
}

TEST(HashTable, EnumeratorVisitsEveryPairOnce) {
  TStringHashTable t(false, 2.0, 0);
  std::vector<std::wstring> expected;
  for (int i = 0; i < 300; ++i) {
    t.Put(L"Name" + std::to_wstring(i), L"v");
    expected.push_back(L"Name" + std::to_wstring(i));
  }
  std::vector<std::wstring> seen;
  for (auto e = t.GetEnumerator(); e.MoveNext();) seen.push_back(e.Current().Key);
  EXPECT_THAT(seen, UnorderedElementsAreArray(expected));

  TStringHashTable empty(false, 2.0, 0);
  auto e = empty.GetEnumerator();
  EXPECT_FALSE(e.MoveNext());
  // Asking again after the end must go on giving false.
  EXPECT_FALSE(e.MoveNext());
}

TEST(HashTable, NoChangesWhileAnyEnumeratorLives) {
  TStringHashTable t(false, 2.0, 0);
  t.Put(L"a", L"1");
  const std::wstring busy = L"Can not modify a collection while iterating";
  {
    // The table is locked as soon as an enumerator exists, before its first MoveNext.
    auto first = t.GetEnumerator();
    {
      auto second = t.GetEnumerator();
      EXPECT_TRUE(t.Iterating());
    }
    // One enumerator gone, the other still walks the table.
    EXPECT_TRUE(t.Iterating());
    EXPECT_EQ(MessageOf<ENotSupportedException>([&] { t.Put(L"b", L"2"); }), busy);
    // Replacing the value of an existing key counts as a change too.
    EXPECT_EQ(MessageOf<ENotSupportedException>([&] { t.Put(L"a", L"2"); }), busy);
    EXPECT_EQ(MessageOf<ENotSupportedException>([&] { t.Delete(L"a", t.HashOf(L"a")); }), busy);
    EXPECT_EQ(MessageOf<ENotSupportedException>([&] { t.Clear(); }), busy);
    EXPECT_TRUE(t.ContainsKey(L"a"));  // reading is fine
    ASSERT_TRUE(first.MoveNext());
    EXPECT_EQ(first.Current().Value, L"1");
  }
  EXPECT_FALSE(t.Iterating());
  // Once the last enumerator is gone, Put works again.
  t.Put(L"b", L"2");
  EXPECT_EQ(t.Count(), 2);
}

TEST(HashTable, AssignCopiesBetweenStringTables) {
  // The two tables differ in case rule and load factor, which does not stop the pairs from being
  // copied. The old pair of the target is dropped.
  TStringHashTable source(false, 2.0, 0), target(true, 1.0, 0);
  source.Put(L"One", L"1");
  source.Put(L"Two", L"2");
  target.Put(L"Old", L"x");
  target.Assign(&source);
  EXPECT_EQ(Contents(target), Contents(source));
  // Clearing the target before reading the source would empty the table here.
  target.Assign(&target);  // assigning a table to itself keeps it
  EXPECT_EQ(Contents(target), Contents(source));
  // Assign must let go of the source once it is done, or the source would refuse further changes.
  EXPECT_FALSE(source.Iterating());
}

TEST(HashTable, AssignErrorsNameBothClasses) {
  TStringHashTable strings(false, 2.0, 0);
  TCustomStringHashTable plain(false, 2.0, 0);
  EXPECT_EQ(MessageOf<EConvertError>([&] { strings.Assign(nullptr); }), L"Cannot assign a nil to a TStringHashTable");
  EXPECT_EQ(MessageOf<EConvertError>([&] { plain.Assign(&strings); }),
            L"Cannot assign a TStringHashTable to a TCustomStringHashTable");
  // Refused in this direction as well, though one class derives from the other.
  EXPECT_EQ(MessageOf<EConvertError>([&] { strings.Assign(&plain); }),
            L"Cannot assign a TCustomStringHashTable to a TStringHashTable");
  // A refused Assign must not leave the table locked.
  EXPECT_FALSE(strings.Iterating());
}

// At this size a chain walked on every Put, look-up and Delete (quadratic) would run for hours.
TEST(HashTable, KeysSharingOneStoredHashCostNoMoreThanOthers) {
  const std::vector<std::wstring> keys = KeysSharingOneStoredHash(200000);
  ASSERT_EQ(keys.size(), 200000u);
  TStringHashTable t(false, 2.0, 0);
  const uint32_t shared = t.HashOf(keys[0]);
  // Makes sure that the keys really collide in this table; otherwise the timing would prove
  // nothing.
  for (const auto& key : keys) ASSERT_EQ(t.HashOf(key), shared);
  for (const auto& key : keys) t.Put(key, key);
  EXPECT_EQ(t.Count(), 200000);
  // Deletes the even positions, so the odd ones have to survive in what remains of the shared
  // chain.
  for (size_t i = 0; i < keys.size(); i += 2) t.Delete(keys[i], shared);
  EXPECT_EQ(t.Count(), 100000);
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::wstring* value = t.Lookup(keys[i], shared);
    if (i % 2 == 0) {
      ASSERT_EQ(value, nullptr) << i;
    } else {
      ASSERT_NE(value, nullptr) << i;
      ASSERT_EQ(*value, keys[i]);
    }
  }
  std::stringstream stream;
  t.SaveToStream(stream);
  TStringHashTable back(false, 2.0, 0);
  // Loading puts 100000 colliding keys again, so it has to be as quick as the Puts above.
  back.LoadFromStream(stream);
  EXPECT_EQ(back.Count(), 100000);
  EXPECT_TRUE(back.ContainsKey(keys[1]));
  EXPECT_FALSE(back.ContainsKey(keys[0]));
}

// Puts, replacements and deletions in both spellings against a map of the lowered keys.
TEST(HashTable, LookupsAgreeWithAPlainMapThroughPutsAndDeletes) {
  TStringHashTable t(false, 2.0, 0);
  std::map<std::wstring, std::wstring> expected;
  // A fixed seed repeats the same run each time. The product wraps at 32 bits, and the result is
  // taken from the upper bits because the low bits of such a generator repeat after short cycles.
  uint32_t seed = 99;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  auto lowered = [](std::wstring text) {
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
  };
  for (int round = 0; round < 20000; ++round) {
    // Two stems with 700 numbers give at most 1400 different keys for 20000 rounds, so keys are
    // replaced, deleted and put again many times.
    std::wstring key = (next() % 2 ? L"Key" : L"KEY\u00c4") + std::to_wstring(next() % 700);
    if (next() % 2) key = lowered(key);
    if (next() % 3 == 0) {
      t.Delete(key, t.HashOf(key));
      expected.erase(lowered(key));
    } else {
      const std::wstring value = std::to_wstring(round);
      t.Put(key, value);
      expected[lowered(key)] = value;
    }
  }
  EXPECT_EQ(t.Count(), static_cast<int64_t>(expected.size()));
  // Walks all possible keys, including those deleted or never put, so a pair that should be gone
  // is noticed too.
  for (int k = 0; k < 700; ++k)
    for (const wchar_t* stem : {L"key", L"key\u00e4"}) {
      const std::wstring key = stem + std::to_wstring(k);
      std::wstring value;
      const auto it = expected.find(key);
      ASSERT_EQ(t.TryGetValue(key, value), it != expected.end()) << k;
      if (it != expected.end()) {
        ASSERT_EQ(value, it->second);
      }
    }
}

uint64_t Fnv64(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  // The bytes are read as unsigned: a negative char would be widened with ones and spoil the upper
  // half of the hash.
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

// The stream's order is the chains' order, and files written by earlier builds are compared
// byte for byte: these are the bytes the table has always written for these changes.
TEST(HashTableStream, WritesTheBytesItHasAlwaysWritten) {
  TStringHashTable plain(false, 2.0, 0);
  for (int i = 0; i < 300; ++i) plain.Put(L"Name" + std::to_wstring(i), std::to_wstring(i));
  for (int i = 0; i < 300; i += 7) plain.Delete(L"NAME" + std::to_wstring(i), plain.HashOf(L"NAME" + std::to_wstring(i)));
  // Multiples of 7 were deleted, 43 of them. Of the 60 multiples of 5 put here, 51 replace a value
  // and the 9 that are multiples of 35 come in as new keys, giving 266 pairs; the two spellings
  // below add one more.
  for (int i = 0; i < 300; i += 5) plain.Put(L"name" + std::to_wstring(i), L"again");
  plain.Put(L"\u00c4rger", L"1");
  plain.Put(L"\u00e4RGER", L"2");
  TStringHashTable shared(true, 1.0, 0);
  const std::vector<std::wstring> keys = KeysSharingOneStoredHash(500);
  for (const auto& key : keys) shared.Put(key, L"v");
  for (size_t i = 0; i < keys.size(); i += 3) shared.Delete(keys[i], shared.HashOf(keys[i]));
  std::ostringstream a, b;
  plain.SaveToStream(a);
  shared.SaveToStream(b);
  EXPECT_EQ(a.str().size(), 7364u);
  EXPECT_EQ(Fnv64(a.str()), 0xdb60e03a1695bca5ull);
  // 167 of the 500 keys are deleted. The 333 records left take 16 bytes each on average: 8 for the
  // two lengths, 2 for the value and 6 for the key.
  EXPECT_EQ(b.str().size(), 5328u);
  EXPECT_EQ(Fnv64(b.str()), 0xa05648f1dbe2d5e9ull);
}

TEST(HashTableStream, RecordLayout) {
  TStringHashTable t(false, 2.0, 0);
  t.Put(L"AB", L"c");
  std::ostringstream out;
  t.SaveToStream(out);
  // Each string is its length in UTF-16 units, as four bytes with the lowest first, followed by
  // the units themselves. The key comes before the value. There is no header or count, so an empty
  // table writes nothing.
  EXPECT_EQ(out.str(), Bytes({2, 0, 0, 0, 'A', 0, 'B', 0, 1, 0, 0, 0, 'c', 0}));
  TStringHashTable empty(false, 2.0, 0);
  std::ostringstream none;
  empty.SaveToStream(none);
  EXPECT_EQ(none.str(), "");
}

TEST(HashTableStream, RoundTrip) {
  TStringHashTable t(false, 2.0, 0);
  t.Put(L"Empty", L"");
  t.Put(L"Lines", L"one\r\ntwo");
  t.Put(L"\u00C4\u4E2D\U0001F600", L"\u00FCmlaut");
  // The length is given explicitly, since the literal would otherwise end at the zero inside it.
  t.Put(L"Nul", std::wstring(L"a\0b", 3));
  for (int i = 0; i < 200; ++i) t.Put(L"Many" + std::to_wstring(i), std::wstring(static_cast<size_t>(i), L'x'));
  std::stringstream stream;
  t.SaveToStream(stream);
  TStringHashTable back(false, 2.0, 0);
  // Loading replaces the contents and does not merge, so this key must be missing afterwards.
  back.Put(L"Stale", L"gone after loading");
  back.LoadFromStream(stream);
  EXPECT_EQ(Contents(back), Contents(t));
  EXPECT_EQ(back.Count(), t.Count());
}

TEST(HashTableStream, FileRoundTrip) {
  wchar_t dir[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
  std::wstring path = std::wstring(dir) + L"zov_collections_test.bin";
  TStringHashTable t(true, 2.0, 0);
  t.Put(L"Key", L"Value");
  t.Put(L"key", L"other");
  t.SaveToFile(path);
  TStringHashTable back(true, 2.0, 0);
  back.LoadFromFile(path);
  EXPECT_EQ(Contents(back), Contents(t));
  DeleteFileW(path.c_str());
  EXPECT_THROW(back.LoadFromFile(path), EInOutError);
  // The failed open must leave the earlier contents in place.
  EXPECT_EQ(Contents(back), Contents(t));
}

TEST(HashTableStream, TruncatedStreamsFailAndKeepTheTable) {
  TStringHashTable t(false, 2.0, 0);
  t.Put(L"Alpha", L"one");
  t.Put(L"Beta", L"");
  std::ostringstream out;
  t.SaveToStream(out);
  const std::string full = out.str();
  // Record boundaries are the only places a stream may end.
  std::vector<size_t> boundaries{0};
  {
    size_t pos = 0;
    while (pos < full.size()) {
      for (int field = 0; field < 2; ++field) {
        // Two of the four length bytes are enough here, as no string is longer than 5 units. Alpha
        // with one takes 4 + 10 + 4 + 6 = 24 bytes and Beta with its empty value 4 + 8 + 4 = 16.
        uint32_t len = static_cast<unsigned char>(full[pos]) | (static_cast<unsigned char>(full[pos + 1]) << 8);
        pos += 4 + len * 2;
      }
      boundaries.push_back(pos);
    }
  }
  // Tries each prefix, from no bytes to the full stream. Cut 0 counts as a valid empty stream, so
  // it clears the table instead of failing.
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    TStringHashTable target(false, 2.0, 0);
    target.Put(L"Before", L"kept");
    std::istringstream in(full.substr(0, cut));
    bool boundary = std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
    if (boundary) {
      EXPECT_NO_THROW(target.LoadFromStream(in)) << cut;
      EXPECT_FALSE(target.ContainsKey(L"Before")) << cut;
    } else {
      EXPECT_EQ(MessageOf<EReadError>([&] { target.LoadFromStream(in); }), L"Stream read error") << cut;
      // Records read before the break must not show up: the load takes effect completely or not at
      // all.
      EXPECT_EQ(Contents(target), (std::map<std::wstring, std::wstring>{{L"Before", L"kept"}})) << cut;
    }
  }
}

// A stream that cannot tell its size: lengths are checked by the bytes that actually arrive.
class UnseekableBuf : public std::streambuf {
 public:
  explicit UnseekableBuf(std::string data) : data_(std::move(data)) {
    // The read area points into the member, not the parameter, which has been moved from. Seeking
    // is not overridden, and the base class answers it with failure.
    setg(data_.data(), data_.data(), data_.data() + data_.size());
  }

 private:
  std::string data_;
};

TEST(HashTableStream, HostileLengthsFail) {
  // Lengths count units of two bytes. 0x7FFFFFFF doubled no longer fits a signed 32-bit number,
  // while 0x3FFFFFF0 doubled is 0x7FFFFFE0 and does, so there it takes the size of the stream to
  // show that the length is wrong.
  const std::string cases[] = {
      Bytes({0xFF, 0xFF, 0xFF, 0x7F, 'A', 0}),                   // huge key length
      Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'A', 0}),                   // negative key length
      Bytes({1, 0, 0, 0, 'A', 0, 0x00, 0x00, 0x00, 0x80}),       // negative value length
      Bytes({1, 0, 0, 0, 'A', 0, 0xF0, 0xFF, 0xFF, 0x3F, 'b'}),  // value longer than the stream
      Bytes({1, 0, 0, 0, 'A', 0, 1, 0, 0, 0, 'b'}),              // odd byte count
  };
  for (const auto& bytes : cases) {
    TStringHashTable seekable(false, 2.0, 0), unseekable(false, 2.0, 0);
    std::istringstream in(bytes);
    EXPECT_THROW(seekable.LoadFromStream(in), EReadError);
    UnseekableBuf buf(bytes);
    std::istream raw(&buf);
    EXPECT_THROW(unseekable.LoadFromStream(raw), EReadError);
    // The third to fifth cases hold a complete key before the bad value, and even that key must
    // not be kept.
    EXPECT_EQ(seekable.Count(), 0);
    EXPECT_EQ(unseekable.Count(), 0);
  }
  // A well-formed stream through the unseekable path loads.
  UnseekableBuf good(Bytes({1, 0, 0, 0, 'A', 0, 1, 0, 0, 0, 'b', 0}));
  std::istream raw(&good);
  TStringHashTable t(false, 2.0, 0);
  t.LoadFromStream(raw);
  EXPECT_EQ(Contents(t), (std::map<std::wstring, std::wstring>{{L"A", L"b"}}));
}

}  // namespace
}  // namespace zov
