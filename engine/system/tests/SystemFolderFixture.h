// The system folder of this process (not the target's: the tests start its programs), with its
// trailing backslash.
#pragma once

#include <windows.h>

#include <string>

#include "platform/files/Files.h"

namespace zov::testfixtures {

inline std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT got = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  return AppendTrailingBackslash(std::wstring(buffer, got));
}

}  // namespace zov::testfixtures
