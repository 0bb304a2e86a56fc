#include "platform/classes/KeyedHash.h"

#include <gtest/gtest.h>

#include <string>

namespace zov {
namespace {

uint64_t HashWith(const TKeyedHashKey& key, std::wstring_view text) {
  TKeyedHasher hasher(key);
  for (wchar_t c : text) hasher.Add(c);
  return hasher.Finish();
}

// SipHash-1-3 with the zero key over the UTF-16LE bytes, as another implementation of the
// same function computes it (every length of the last word, and two whole words).
TEST(KeyedHash, IsSipHashOneThreeOverTheCodeUnits) {
  struct Case {
    const wchar_t* text;
    uint64_t hash;
  } cases[] = {
      {L"a", 0x9b310fba2c6d84d2ull},
      {L"abc", 0xc24f63cbd86a33e3ull},
      {L"TargetDir", 0x5424752cc6665f21ull},
      {L"0123456789ABCDEF", 0x2fdbcbef26dee500ull},
      {L"\u00e9\u4e2d", 0x73400cc8c855859eull},
  };
  for (const auto& c : cases) EXPECT_EQ(HashWith(TKeyedHashKey{0, 0}, c.text), c.hash) << c.text;
}

TEST(KeyedHash, TheProcessKeyIsDrawnAndUsed) {
  const TKeyedHashKey& key = ProcessHashKey();
  EXPECT_FALSE(key.K0 == 0 && key.K1 == 0);
  EXPECT_EQ(&key, &ProcessHashKey());  // one key for the whole process
  EXPECT_EQ(KeyedTextHash(L"TargetDir"), HashWith(key, L"TargetDir"));
  EXPECT_NE(KeyedTextHash(L"TargetDir"), HashWith(TKeyedHashKey{0, 0}, L"TargetDir"));
  EXPECT_EQ(TKeyedTextHash{}(L"abc"), static_cast<size_t>(KeyedTextHash(L"abc")));
}

}  // namespace
}  // namespace zov
