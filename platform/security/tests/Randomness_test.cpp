/*
 * Checks the form of random names, that two of them differ, and that random bytes reach the
 * buffer.
 */
#include "platform/security/Randomness.h"

#include <gtest/gtest.h>

#include <string>

namespace zov {
namespace {

TEST(Randomness, FreshNamesAreLongHexadecimalAndDiffer) {
  const std::wstring a = RandomNameText();
  const std::wstring b = RandomNameText();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of(L"0123456789abcdef"), std::wstring::npos);
  EXPECT_NE(a, b);
}

TEST(Randomness, TheBufferIsFilled) {
  unsigned char bytes[64] = {};
  ASSERT_TRUE(FillRandomBytes(bytes, sizeof(bytes)));
  int zeros = 0;
  for (const unsigned char b : bytes) zeros += b == 0;
  // Of 64 random bytes a quarter of one is zero on average; an untouched buffer would count 64.
  EXPECT_LT(zeros, 16);
  EXPECT_TRUE(FillRandomBytes(bytes, 0));
}

}  // namespace
}  // namespace zov
