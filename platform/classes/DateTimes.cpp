/*
 * Joins the system's date and time texts with a space; if either cannot be formatted the result is
 * empty, never a date missing its time.
 */
#include "platform/classes/DateTimes.h"

namespace zov {

std::wstring DateTimeText(const SYSTEMTIME& time, LCID locale) {
  wchar_t date[128] = {};
  if (GetDateFormatW(locale, DATE_SHORTDATE, &time, nullptr, date, 128) <= 0) return {};
  std::wstring text = date;
  if (time.wHour == 0 && time.wMinute == 0 && time.wSecond == 0 && time.wMilliseconds == 0) return text;
  wchar_t clock[128] = {};
  if (GetTimeFormatW(locale, 0, &time, nullptr, clock, 128) <= 0) return {};
  return text + L" " + clock;
}

}  // namespace zov
