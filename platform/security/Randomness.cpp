/*
 * Turns 16 random bytes into a hexadecimal name, and throws when they cannot be had.
 */
#include "platform/security/Randomness.h"

#include <windows.h>

#include "platform/classes/SysUtils.h"

namespace zov {

std::wstring RandomNameText() {
  unsigned char bytes[16];
  if (!FillRandomBytes(bytes, sizeof(bytes))) throw EInOutError(L"No random generator for a fresh name", 0);
  static constexpr wchar_t digits[] = L"0123456789abcdef";
  std::wstring text;
  text.reserve(sizeof(bytes) * 2);
  for (const unsigned char b : bytes) {
    // High half first, so the byte 0xA7 becomes "a7" and leading zeros are kept.
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  SecureZeroMemory(bytes, sizeof(bytes));
  return text;
}

}  // namespace zov
