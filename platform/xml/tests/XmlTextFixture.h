// XML texts compared by what they hold: the parser writes a document that was loaded without
// preserved white space with line breaks and tabs between elements.
#pragma once

#include <string>

namespace zov::testfixtures {

// The text without white space between a closing ">" and the next "<".
inline std::wstring CompactXml(const std::wstring& xml) {
  std::wstring out;
  size_t i = 0;
  while (i < xml.size()) {
    if (xml[i] == L'>') {
      size_t j = i + 1;
      while (j < xml.size() && (xml[j] == L' ' || xml[j] == L'\t' || xml[j] == L'\r' || xml[j] == L'\n')) ++j;
      if (j < xml.size() && xml[j] == L'<') {
        out += L'>';
        i = j;
        continue;
      }
    }
    out += xml[i++];
  }
  return out;
}

}  // namespace zov::testfixtures
