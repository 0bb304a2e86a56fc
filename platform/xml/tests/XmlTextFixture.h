// XML texts compared by what they hold (the parser writes a document that was loaded without
// preserved white space with line breaks and tabs between elements), and a document past the
// parser's bounds.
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

// A document of a few hundred bytes whose internal DTD's entities expand to a thousand million
// characters inside its one "item" of the root "config".
inline std::string ExpandingEntitiesXml() {
  std::string xml = "<?xml version=\"1.0\"?>\r\n<!DOCTYPE config [ <!ENTITY l0 \"laugh\">";
  for (int level = 1; level <= 9; ++level) {
    xml += " <!ENTITY l" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) xml += "&l" + std::to_string(level - 1) + ";";
    xml += "\">";
  }
  return xml + " ]>\r\n<config><item>&l9;</item></config>";
}

}  // namespace zov::testfixtures
