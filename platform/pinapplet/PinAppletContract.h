// What the engine and its pin applet agree on: the key under HKEY_CURRENT_USER that hands a
// pin to the applet copy at one path, and the values in it. Free of the C++ library, so that
// the applet stays a small image of its own.
#pragma once

#include <windows.h>

#include <cstddef>

namespace zov::pinapplet {

// The default value names the item to pin; "Auxiliary" the file pinned in its place when the
// item offers none of the verbs; "VerbCount" (REG_DWORD) how many of "Verb1", "Verb2", ...
// follow, the shell's texts of the verb in every language the system has.
inline constexpr wchar_t kAuxiliaryValue[] = L"Auxiliary";
inline constexpr wchar_t kVerbCountValue[] = L"VerbCount";
inline constexpr wchar_t kVerbValuePrefix[] = L"Verb";

// The key's name for the applet copy at Path: the path with every "\" as "|". False when Key
// (Capacity characters) cannot hold it.
inline bool AppletKeyName(const wchar_t* path, wchar_t* key, size_t capacity) {
  size_t i = 0;
  for (; path[i] != L'\0'; ++i) {
    if (i + 1 >= capacity) return false;
    key[i] = path[i] == L'\\' ? L'|' : path[i];
  }
  if (capacity == 0) return false;
  key[i] = L'\0';
  return true;
}

}  // namespace zov::pinapplet
