// The folder of the running test program, where the build puts the fixtures beside it.
#pragma once

#include <windows.h>

#include <string>

namespace zov::testfixtures {

inline std::wstring TestProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring p(path, n);
  return p.substr(0, p.rfind(L'\\') + 1);
}

}  // namespace zov::testfixtures
