/*
 * Checks date and time text in US English: the short date, then the long time, which is left out
 * at exactly midnight but present one second later.
 */
#include "platform/classes/DateTimes.h"

#include <gtest/gtest.h>

namespace zov {
namespace {

SYSTEMTIME Time(WORD hour, WORD minute, WORD second) {
  // Zero-initialised, so the weekday and milliseconds stay 0.
  SYSTEMTIME time{};
  time.wYear = 2021;
  time.wMonth = 6;
  time.wDay = 1;
  time.wHour = hour;
  time.wMinute = minute;
  time.wSecond = second;
  return time;
}

TEST(DateTimes, ShortDateThenLongTimeExceptAtMidnight) {
  const LCID english = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);
  EXPECT_EQ(DateTimeText(Time(13, 5, 9), english), L"6/1/2021 1:05:09 PM");
  EXPECT_EQ(DateTimeText(Time(0, 0, 0), english), L"6/1/2021");
  EXPECT_EQ(DateTimeText(Time(0, 0, 1), english), L"6/1/2021 12:00:01 AM");
}

}  // namespace
}  // namespace zov
