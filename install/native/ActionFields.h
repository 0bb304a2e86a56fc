// Reading an action's fields by position: a record written by an older engine, or built by
// hand, may have fewer fields than its kind names; a missing field reads as empty.
#pragma once

#include <string>

#include "platform/classes/StringList.h"

namespace zov {

inline std::wstring FieldAt(const TStringList& fields, int index) {
  return index >= 0 && index < fields.Count() ? fields[index] : std::wstring();
}

}  // namespace zov
