// Dates and times as text.
#pragma once

#include <windows.h>

#include <string>

namespace zov {

// A date and time as FormatDateTime "c" writes it: the locale's short date, then its long
// time unless the time is exactly midnight. Empty when the locale cannot format it.
std::wstring DateTimeText(const SYSTEMTIME& time, LCID locale);

}  // namespace zov
