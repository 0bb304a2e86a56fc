// Hashes of texts keyed per process: the hash tables and hashed lists read names from files a
// user can write, and a hash anyone can compute lets such a file put every name into one chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zov {

// The process key: 128 random bits, drawn once on first use.
struct TKeyedHashKey {
  uint64_t K0;
  uint64_t K1;
};
const TKeyedHashKey& ProcessHashKey();

// SipHash-1-3 over UTF-16 code units, fed one unit at a time so that callers can hash a
// case-mapped form without building it first.
class TKeyedHasher {
 public:
  explicit TKeyedHasher(const TKeyedHashKey& key = ProcessHashKey());
  void Add(wchar_t unit) {
    word_ |= static_cast<uint64_t>(static_cast<uint16_t>(unit)) << (16 * (count_ & 3));
    if ((++count_ & 3) == 0) Compress();
  }
  uint64_t Finish();

 private:
  void Compress();
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t word_ = 0;
  uint64_t count_ = 0;
};

uint64_t KeyedTextHash(std::wstring_view text);

// The hash for the standard unordered containers of texts that outside input fills.
struct TKeyedTextHash {
  size_t operator()(std::wstring_view text) const { return static_cast<size_t>(KeyedTextHash(text)); }
};

}  // namespace zov
