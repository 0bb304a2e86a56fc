// What the native actions and the replay of their inverses share: fields read by position (a
// record written by an older engine, or built by hand, may have fewer fields than its kind
// names; a missing field reads as empty), folders joined to names, and the machine-wide keys
// that an action writes and its inverse takes back.
#pragma once

#include <string>

#include "platform/classes/StringList.h"

namespace zov {

inline std::wstring FieldAt(const TStringList& fields, int index) {
  return index >= 0 && index < fields.Count() ? fields[index] : std::wstring();
}

inline std::wstring WithBackslash(std::wstring text) {
  if (text.empty() || text.back() != L'\\') text += L'\\';
  return text;
}

inline constexpr wchar_t kSharedDllsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
inline constexpr wchar_t kOdbcInstKey[] = L"SOFTWARE\\ODBC\\ODBCINST.INI\\";
inline constexpr wchar_t kOdbcDriversKey[] = L"SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers";

}  // namespace zov
