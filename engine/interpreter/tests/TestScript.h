// A compiled script's lists built in memory for interpreter tests. Each statement is written as
// one line: "Name|p1|p2|...", with a leading "//" for a commented-out statement.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "platform/classes/StringList.h"

namespace zov::testing {

class TTestScript {
 public:
  TTestScript() { Lists.push_back(&Params); }
  explicit TTestScript(std::initializer_list<std::wstring> lines) : TTestScript() {
    for (const std::wstring& line : lines) Add(line);
  }
  TTestScript(const TTestScript&) = delete;
  TTestScript& operator=(const TTestScript&) = delete;

  int Add(std::wstring line) {
    bool commented = false;
    if (line.rfind(L"//", 0) == 0) {
      commented = true;
      line.erase(0, 2);
    }
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
      const size_t bar = line.find(L'|', start);
      parts.push_back(line.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
      if (bar == std::wstring::npos) break;
      start = bar + 1;
    }
    const int index = Names.Count();
    wchar_t guid[64];
    swprintf(guid, 64, L"{00000000-0000-0000-0000-%012d}", index);
    Names.Add(parts[0]);
    Guids.Add(guid);
    Flags.Add(commented ? L"C" : L"");
    Media.Add(L"");
    Params.Add(guid);
    for (size_t i = 1; i < parts.size(); ++i) Params.Add(parts[i]);
    // Conditions read four parameters; short forms in tests leave the rest empty.
    for (size_t i = parts.size(); i < 11; ++i) Params.Add(L"");
    return index;
  }

  TPackedStringList Names;
  TPackedStringList Guids;
  TPackedStringList Flags;
  TPackedStringList Media;
  TPackedStringList Params;
  TParameterLists Lists;
};

}  // namespace zov::testing
