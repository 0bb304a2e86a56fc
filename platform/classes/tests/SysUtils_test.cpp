/*
 * Checks the conversions between numbers and text at the ends of the 64-bit range, and those
 * between UTF-8 and wide text.
 */
#include "platform/classes/SysUtils.h"

#include <gtest/gtest.h>

using namespace zov;

TEST(SysUtils, NumberParsing) {
  struct Case {
    const wchar_t* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {L"42", true, 42},       {L"-7", true, -7},   {L"$10", true, 16}, {L"0x1F", true, 31},
      {L"", false, 0},         {L" 1", false, 0},   {L"1a", false, 0},
      {L"9223372036854775807", true, INT64_MAX},    {L"-9223372036854775808", true, INT64_MIN},
      {L"9223372036854775808", false, 0},           {L"-9223372036854775809", false, 0},
      {L"92233720368547758070", false, 0},          {L"$FFFFFFFFFFFFFFFF", true, -1},
      {L"$10000000000000000", false, 0},            {L"0x7fffffffffffffff", true, INT64_MAX},
  };
  for (const auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(TryStrToInt64(c.text, v), c.ok) << c.text;
    // After a refusal the test makes no demand on what v holds.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(SysUtils, NumberTexts) {
  EXPECT_EQ(IntToStr(0), L"0");
  EXPECT_EQ(IntToStr(-7), L"-7");
  EXPECT_EQ(IntToStr(1000000), L"1000000");
  EXPECT_EQ(IntToStr(INT64_MAX), L"9223372036854775807");
  EXPECT_EQ(IntToStr(INT64_MIN), L"-9223372036854775808");
  EXPECT_EQ(UIntToStr(UINT64_MAX), L"18446744073709551615");
}

TEST(SysUtils, Utf8InvalidBytesBecomeReplacementCharacters) {
  // The literal is split because a hexadecimal escape would take the "b" as one more digit.
  EXPECT_EQ(Utf8ToWide("a\xFF" "b"), L"a\uFFFDb");
  EXPECT_EQ(WideToUtf8(L"\u00e4"), "\xC3\xA4");
}
