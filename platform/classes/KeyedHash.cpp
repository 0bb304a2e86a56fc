/*
 * Turns text into a 64-bit hash under a random key drawn once per process. The constructor spreads
 * the key over four state words, Add packs four UTF-16 units into a word for Compress, and Finish
 * mixes in what is left and folds the state into one value. Finish changes the state, so a hasher
 * gives one hash and is then spent.
 */
#include "platform/classes/KeyedHash.h"

#include <windows.h>

#include "platform/win/RandomBytes.h"

namespace zov {

namespace {

inline uint64_t Rotate(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

inline void SipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = Rotate(v1, 13);
  v1 ^= v0;
  v0 = Rotate(v0, 32);
  v2 += v3;
  v3 = Rotate(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = Rotate(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = Rotate(v1, 17);
  v1 ^= v2;
  v2 = Rotate(v2, 32);
}

TKeyedHashKey DrawKey() {
  TKeyedHashKey key{};
  if (FillRandomBytes(&key, sizeof key)) return key;
  // Without it the key still differs per process and per start, which is all a file planted
  // beforehand cannot foresee.
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  uint64_t time = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  key.K0 = static_cast<uint64_t>(counter.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
           reinterpret_cast<uintptr_t>(&key);
  key.K1 = time ^ (static_cast<uint64_t>(GetCurrentThreadId()) << 40) ^ reinterpret_cast<uintptr_t>(&DrawKey);
  return key;
}

}  // namespace

const TKeyedHashKey& ProcessHashKey() {
  // Initialised on first use while concurrent callers wait, so later callers get the same key.
  static const TKeyedHashKey key = DrawKey();
  return key;
}

TKeyedHasher::TKeyedHasher(const TKeyedHashKey& key) {
  v0_ = key.K0 ^ 0x736f6d6570736575ull;
  v1_ = key.K1 ^ 0x646f72616e646f6dull;
  v2_ = key.K0 ^ 0x6c7967656e657261ull;
  v3_ = key.K1 ^ 0x7465646279746573ull;
}

void TKeyedHasher::Compress() {
  v3_ ^= word_;
  SipRound(v0_, v1_, v2_, v3_);
  v0_ ^= word_;
  // Add ORs units into word_, so no old bits may remain.
  word_ = 0;
}

uint64_t TKeyedHasher::Finish() {
  // The last word carries the length in bytes in its top byte, as SipHash's padding does.
  const uint64_t last = word_ | ((count_ * 2) << 56);
  // At most three units are left over, so the top byte is free: for "abc" it holds 3 * 2 = 6. Only
  // the low eight bits of the length fit, so 200 units give 400 - 256 = 144.
  v3_ ^= last;
  SipRound(v0_, v1_, v2_, v3_);
  v0_ ^= last;
  v2_ ^= 0xff;
  SipRound(v0_, v1_, v2_, v3_);
  SipRound(v0_, v1_, v2_, v3_);
  SipRound(v0_, v1_, v2_, v3_);
  return v0_ ^ v1_ ^ v2_ ^ v3_;
}

uint64_t KeyedTextHash(std::wstring_view text) {
  TKeyedHasher hasher;
  for (wchar_t c : text) hasher.Add(c);
  return hasher.Finish();
}

}  // namespace zov
