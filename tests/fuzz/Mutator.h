// The campaign's mutator: derives new inputs from the corpus with simple, format-blind changes
// that hostile files are made of (flipped bits, inserted and deleted bytes, boundary values in
// length fields, truncation, splicing, repetition for deep nesting, dictionary tokens). Every
// choice comes from a generator seeded per input, so that an input can be made again from its
// seed and number alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zov::fuzz {

using TBytes = std::vector<uint8_t>;

// splitmix64: small, fast and good enough to drive mutations.
class TRandom {
 public:
  explicit TRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 to bound - 1; 0 when bound is 0.
  size_t Below(size_t bound) { return bound == 0 ? 0 : static_cast<size_t>(Next() % bound); }
  bool OneIn(size_t n) { return Below(n) == 0; }

 private:
  uint64_t state_;
};

class TMutator {
 public:
  TMutator(const std::vector<TBytes>& corpus, const std::vector<std::string>& dictionary, size_t maxSize)
      : corpus_(corpus), dictionary_(dictionary), maxSize_(maxSize) {}
  // Input number Index of the campaign with this seed: a corpus entry changed 1 to 16 times.
  TBytes Make(uint64_t seed, uint64_t index) const;
  // One change of Data, chosen by Random.
  void MutateOnce(TBytes& data, TRandom& random) const;

 private:
  void Insert(TBytes& data, size_t at, const uint8_t* bytes, size_t count) const;
  const std::vector<TBytes>& corpus_;
  const std::vector<std::string>& dictionary_;
  size_t maxSize_;
};

// The values that length and count fields break on.
extern const uint64_t kBoundaryValues[];
extern const size_t kBoundaryValueCount;

}  // namespace zov::fuzz
