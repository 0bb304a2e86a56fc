// The engine's own chained hash tables of texts: a load factor, doubling growth, a simple
// binary stream form and an enumerator that locks the table against changes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/SysUtils.h"

namespace zov {

// What Notify is told about a node.
enum class THashNotification {
  Added = 0,
  Removed = 1,
  ValueReplacing = 2,  // the value is about to be replaced
  ValueReplaced = 3,
};

// A node of a chain. Key and value are the table's own copies; a node's address stays the same
// for its whole life (growth relinks nodes, it never moves them).
struct THashNode {
  std::unique_ptr<THashNode> Next;
  THashNode* Previous = nullptr;  // nullptr for the first node of its chain
  uint32_t Hash = 0;
  // Free for the table's owner to classify the entry; the table itself never reads it.
  uint32_t OwnerMark = 0;
  std::wstring Key;
  std::wstring Value;
};

class THashEnumerator;

// Nodes are found through a second, in-memory index keyed per process (see KeyedHash.h), so
// keys crafted to share the stored hash cost no more than any others; the chains keep the
// order that enumeration, and so the stream form, has always had.
class TCustomHashTable {
 public:
  using THashFunction = uint32_t (*)(std::wstring_view key);
  using TKeyedHashFunction = uint64_t (*)(std::wstring_view key);
  using TKeyEquals = bool (*)(std::wstring_view a, std::wstring_view b);

  // LoadFactor outside 0.1 to 7 (or a negative capacity) raises EArgumentOutOfRangeException.
  // A capacity of 0 allocates no buckets until the first Put.
  TCustomHashTable(int32_t initialCapacity, double loadFactor);
  virtual ~TCustomHashTable();
  TCustomHashTable(const TCustomHashTable&) = delete;
  TCustomHashTable& operator=(const TCustomHashTable&) = delete;

  // Bucket count after growing from `current`: twice as many, 32 from none.
  virtual int32_t GrowSize(int32_t current) const;
  // Copies this table into `destination`; the base knows no destination and raises
  // EConvertError "Cannot assign a <this class> to a <destination class>".
  virtual void AssignTo(TCustomHashTable& destination) const;
  // Hook for subclasses; node keys and values own their texts, so the tables here do nothing.
  virtual void Notify(THashNode& node, THashNotification action);
  // source->AssignTo(*this); a missing source raises EConvertError with "nil" as its class.
  virtual void Assign(const TCustomHashTable* source);
  virtual void Clear();
  // Read-only, others may read but not write meanwhile. Open failures raise EInOutError.
  virtual void LoadFromFile(const std::wstring& fileName);
  virtual void LoadFromStream(std::istream& stream);
  virtual void SaveToFile(const std::wstring& fileName) const;
  virtual void SaveToStream(std::ostream& stream) const;
  virtual std::wstring ClassName() const;

  int64_t Count() const { return count_; }
  int32_t BucketCount() const { return static_cast<int32_t>(buckets_.size()); }
  int64_t Threshold() const { return threshold_; }
  double LoadFactor() const { return loadFactor_; }
  int32_t InitialCapacity() const { return initialCapacity_; }
  bool Iterating() const { return iterating_ > 0; }

 protected:
  // Chosen by the string tables' constructors. keyedHash_ hashes the same form of the key as
  // hashFunction_ (lowered or not), keyed per process.
  THashFunction hashFunction_ = nullptr;
  TKeyedHashFunction keyedHash_ = nullptr;
  TKeyEquals keyEquals_ = nullptr;

  THashNode* FindNode(std::wstring_view key, uint32_t hash) const;
  // The same through the keyed index alone: equal keys have equal stored hashes, so the
  // stored hash need not be worked out for a look-up.
  THashNode* FindNodeByKey(std::wstring_view key) const;
  // Insert or replace; the stored key keeps the spelling of its first insertion. The stored
  // hash is worked out only for a key that is new.
  THashNode* PutNode(std::wstring_view key, std::wstring_view value);
  void DeleteNode(std::wstring_view key, uint32_t hash);
  // Raises ENotSupportedException while an enumerator exists.
  void CheckNotIterating() const;

 private:
  friend class THashEnumerator;
  void Grow();
  void AllocateBuckets(int32_t count);
  void FreeNodes(bool notify);
  // The in-memory index: open addressing over the nodes, by keyed hash.
  struct TIndexSlot {
    uint64_t Keyed;
    THashNode* Node;  // nullptr: free
  };
  THashNode* FindKeyed(std::wstring_view key, uint64_t keyed) const;
  void IndexNode(THashNode* node, uint64_t keyed);
  void UnindexNode(const THashNode* node, uint64_t keyed);
  void GrowIndex();
  std::vector<TIndexSlot> index_;
  size_t indexed_ = 0;

  int64_t count_ = 0;
  int32_t initialCapacity_ = 0;
  mutable int iterating_ = 0;  // enumerators alive
  double loadFactor_ = 0;
  int64_t threshold_ = 0;
  std::vector<std::unique_ptr<THashNode>> buckets_;
};

// Keys compared with or without regard to case (the system's invariant comparison); the
// case-insensitive hash is taken over the lower-cased key.
class TCustomStringHashTable : public TCustomHashTable {
 public:
  TCustomStringHashTable(bool caseSensitive, double loadFactor, int32_t initialCapacity);
  std::wstring ClassName() const override;

  bool CaseSensitive() const { return caseSensitive_; }
  uint32_t HashOf(std::wstring_view key) const { return hashFunction_(key); }
  bool KeysEqual(std::wstring_view a, std::wstring_view b) const { return keyEquals_(a, b); }

  // The ELF (PJW) hash over the UTF-16 code units.
  static uint32_t HashCaseSensitive(std::wstring_view key);
  static uint32_t HashIgnoreCase(std::wstring_view key);
  // The per-process keyed hash of the same units.
  static uint64_t KeyedHashCaseSensitive(std::wstring_view key);
  static uint64_t KeyedHashIgnoreCase(std::wstring_view key);
  static bool EqualsCaseSensitive(std::wstring_view a, std::wstring_view b);
  static bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b);

 private:
  bool caseSensitive_;
};

// A table of text keys and text values.
//
// Stream form, records to the end of the stream, no header: 32-bit little-endian length of the
// key in UTF-16 code units, the key's code units, the same for the value. Loading raises
// EReadError for a stream that ends inside a record or holds a length the stream cannot hold,
// and then leaves the table as it was.
class TStringHashTable : public TCustomStringHashTable {
 public:
  struct TPair {
    const std::wstring& Key;
    const std::wstring& Value;
  };
  class TPairEnumerator;

  TStringHashTable(bool caseSensitive, double loadFactor, int32_t initialCapacity);

  // Into another TStringHashTable: it is cleared and receives every pair.
  void AssignTo(TCustomHashTable& destination) const override;
  void LoadFromStream(std::istream& stream) override;
  void SaveToStream(std::ostream& stream) const override;
  std::wstring ClassName() const override;

  // Nothing (and nullptr) for an empty key; otherwise the entry, valid until the key is
  // deleted or the table cleared.
  THashNode* Put(std::wstring_view key, std::wstring_view value);
  bool TryGetValue(std::wstring_view key, std::wstring& value) const;
  bool ContainsKey(std::wstring_view key) const;  // false for an empty key
  // The stored value, nullptr when none; valid until the key is deleted or the table cleared.
  const std::wstring* Lookup(std::wstring_view key, uint32_t hash) const;
  // The entry of the key, nullptr when none (or for an empty key); valid as Lookup's value.
  THashNode* Find(std::wstring_view key) const;
  void Delete(std::wstring_view key, uint32_t hash);

  TPairEnumerator GetEnumerator() const;
};

// Walks a table bucket by bucket; while one exists the table refuses changes.
class THashEnumerator {
 public:
  explicit THashEnumerator(const TCustomHashTable& table);
  ~THashEnumerator();
  THashEnumerator(const THashEnumerator&) = delete;
  THashEnumerator& operator=(const THashEnumerator&) = delete;

  bool MoveNext();

 protected:
  const THashNode& CurrentNode() const { return *current_; }

 private:
  const TCustomHashTable& table_;
  const THashNode* current_ = nullptr;
  int32_t nextBucket_ = 0;
};

class TStringHashTable::TPairEnumerator : public THashEnumerator {
 public:
  using THashEnumerator::THashEnumerator;
  // Only after MoveNext returned true.
  TPair Current() const { return TPair{CurrentNode().Key, CurrentNode().Value}; }
};

inline TStringHashTable::TPairEnumerator TStringHashTable::GetEnumerator() const { return TPairEnumerator(*this); }

}  // namespace zov
