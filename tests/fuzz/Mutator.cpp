/*
 * Turns a corpus entry into a new fuzz input by a random number of small edits that know nothing
 * of the format. Make seeds a generator from the campaign seed and the input number, copies one
 * entry (or starts empty), and passes the copy through MutateOnce again and again, so each edit
 * works on the result of the one before. The edits draw all their choices from that one generator,
 * so adding, dropping or reordering a draw changes every input that follows from it. Corpus and
 * dictionary are only read.
 */
#include "tests/fuzz/Mutator.h"

#include <algorithm>
#include <cstring>

namespace zov::fuzz {

const uint64_t kBoundaryValues[] = {
    0,      1,          2,          0x7F,       0x80,       0xFF,       0x100,      0x7FFF,
    0x8000, 0xFFFF,     0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x3FFFFFFF,
    0x40,   0x1000,     0x100000,   0x7FFFFFFFFFFFFFFFull,  0xFFFFFFFFFFFFFFFFull,
};
const size_t kBoundaryValueCount = sizeof(kBoundaryValues) / sizeof(kBoundaryValues[0]);

namespace {

// OperationCount must stay last: it is the bound of the random draw that picks an operation.
enum Operation {
  FlipBit, SetByte, InsertBytes, DeleteBytes, BoundaryValue, Truncate, Splice, Repeat,
  AddToValue, CopyChunk, InsertToken, OverwriteToken, OperationCount
};

// A value of Width bytes at At, little-endian or big-endian.
void PutValue(TBytes& data, size_t at, size_t width, uint64_t value, bool bigEndian) {
  // A value that runs past the end is cut off, never grown: four bytes written at the last but one
  // position store only the first two.
  for (size_t i = 0; i < width && at + i < data.size(); ++i) {
    const size_t shift = 8 * (bigEndian ? width - 1 - i : i);
    data[at + i] = static_cast<uint8_t>(value >> shift);
  }
}

// Little-endian only; bytes past the end count as zero.
uint64_t GetValue(const TBytes& data, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width && at + i < data.size(); ++i) value |= static_cast<uint64_t>(data[at + i]) << (8 * i);
  return value;
}

size_t RandomWidth(TRandom& random) {
  static const size_t widths[] = {1, 2, 4, 4, 8};
  return widths[random.Below(5)];
}

}  // namespace

// The bytes must not lie inside data, since the insertion may move its storage. The early return
// also keeps the subtraction below from wrapping when data is already over the limit.
void TMutator::Insert(TBytes& data, size_t at, const uint8_t* bytes, size_t count) const {
  if (data.size() >= maxSize_) return;
  count = std::min(count, maxSize_ - data.size());
  data.insert(data.begin() + static_cast<std::ptrdiff_t>(std::min(at, data.size())), bytes, bytes + count);
}

void TMutator::MutateOnce(TBytes& data, TRandom& random) const {
  const int op = static_cast<int>(random.Below(OperationCount));
  const size_t size = data.size();
  switch (op) {
    case FlipBit:
      if (size) data[random.Below(size)] ^= static_cast<uint8_t>(1u << random.Below(8));
      break;
    case SetByte:
      if (size) data[random.Below(size)] = static_cast<uint8_t>(random.Next());
      break;
    case InsertBytes: {
      uint8_t bytes[16];
      const size_t count = 1 + random.Below(sizeof(bytes));
      const bool same = random.OneIn(2);
      const uint8_t fill = static_cast<uint8_t>(random.Next());
      for (size_t i = 0; i < count; ++i) bytes[i] = same ? fill : static_cast<uint8_t>(random.Next());
      Insert(data, random.Below(size + 1), bytes, count);
      break;
    }
    case DeleteBytes:
      if (size) {
        const size_t at = random.Below(size);
        const size_t count = 1 + random.Below(std::min<size_t>(size - at, random.OneIn(4) ? 256 : 8));
        data.erase(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + count));
      }
      break;
    case BoundaryValue:
      if (size) {
        const size_t width = RandomWidth(random);
        uint64_t value = kBoundaryValues[random.Below(kBoundaryValueCount)];
        // Lengths just past what is there are as telling as the fixed boundaries.
        if (random.OneIn(4)) value = size + random.Below(3);
        PutValue(data, random.Below(size), width, value, random.OneIn(4));
      }
      break;
    case Truncate:
      // The new size is always below the old one, so at least one byte goes.
      if (size) data.resize(random.Below(size));
      break;
    case Splice:
      if (!corpus_.empty()) {
        const TBytes& other = corpus_[random.Below(corpus_.size())];
        const size_t head = random.Below(size + 1);
        const size_t from = random.Below(other.size() + 1);
        data.resize(head);
        Insert(data, head, other.data() + from, other.size() - from);
      }
      break;
    case Repeat:
      if (size) {
        // A chunk repeated many times: nesting (objects in objects, lists in lists, groups in
        // groups) and long runs of records.
        const size_t at = random.Below(size);
        const size_t length = 1 + random.Below(std::min<size_t>(size - at, 64));
        const size_t times = 2 + random.Below(random.OneIn(3) ? 4000 : 64);
        const TBytes chunk(data.begin() + static_cast<std::ptrdiff_t>(at),
                           data.begin() + static_cast<std::ptrdiff_t>(at + length));
        TBytes run;
        // The run is built apart from data and stops at the size limit; Insert then cuts it to the
        // room left, possibly in the middle of a chunk.
        for (size_t i = 0; i < times && run.size() + length <= maxSize_; ++i) run.insert(run.end(), chunk.begin(), chunk.end());
        Insert(data, at, run.data(), run.size());
      }
      break;
    case AddToValue:
      if (size) {
        const size_t width = RandomWidth(random);
        const size_t at = random.Below(size);
        // Gives -16 to 16. A negative delta wraps as unsigned, and PutValue keeps the low bytes: 0
        // minus 1 at width 2 becomes FF FF.
        const int64_t delta = static_cast<int64_t>(random.Below(33)) - 16;
        PutValue(data, at, width, GetValue(data, at, width) + static_cast<uint64_t>(delta), false);
      }
      break;
    case CopyChunk:
      if (size > 1) {
        const size_t from = random.Below(size), to = random.Below(size);
        // Bounded by both distances to the end, so neither range leaves data; the two may overlap,
        // hence memmove.
        const size_t length = 1 + random.Below(std::min<size_t>({size - from, size - to, 128}));
        std::memmove(data.data() + to, data.data() + from, length);
      }
      break;
    case InsertToken:
    case OverwriteToken:
      if (!dictionary_.empty()) {
        const std::string& token = dictionary_[random.Below(dictionary_.size())];
        const size_t at = random.Below(size + 1);
        // A token that would not fit over the existing bytes is inserted instead.
        if (op == OverwriteToken && at + token.size() <= size) {
          std::memcpy(data.data() + at, token.data(), token.size());
        } else {
          Insert(data, at, reinterpret_cast<const uint8_t*>(token.data()), token.size());
        }
      }
      break;
  }
  // Needed for a corpus entry that was already over the limit, which Insert leaves as it is.
  if (data.size() > maxSize_) data.resize(maxSize_);
}

TBytes TMutator::Make(uint64_t seed, uint64_t index) const {
  // Adding 1 keeps input 0 from dropping the index term out of the seed.
  TRandom random(seed * 0x100000001B3ull ^ (index + 1) * 0x9E3779B97F4A7C15ull);
  TBytes data = corpus_.empty() ? TBytes() : corpus_[random.Below(corpus_.size())];
  // Mostly a few changes; sometimes many, which reaches states a single change cannot.
  const size_t changes = 1 + random.Below(size_t{1} << random.Below(5));
  // The bound is 1, 2, 4, 8 or 16 with equal chance, so about 39% of inputs get a single change.
  for (size_t i = 0; i < changes; ++i) MutateOnce(data, random);
  return data;
}

}  // namespace zov::fuzz
