#include "platform/classes/PackedStringList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"

using namespace zov;

namespace {

int LastEqual(const std::vector<std::wstring>& lines, std::wstring_view value) {
  for (int i = static_cast<int>(lines.size()) - 1; i >= 0; --i)
    if (AnsiSameText(lines[static_cast<size_t>(i)], value)) return i;
  return -1;
}

int FirstEqual(const std::vector<std::wstring>& lines, std::wstring_view value) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (AnsiSameText(lines[i], value)) return static_cast<int>(i);
  return -1;
}

}  // namespace

// Every change, with reads and look-ups between them, against a plain vector of lines. ASCII
// lines take one byte a character and others two, padded to an even offset: lines of both kinds
// side by side, of odd and even lengths and empty, must each read back as given.
TEST(PackedStringList, AgreesWithPlainLinesThroughAnySequenceOfChanges) {
  TPackedStringList l;
  std::vector<std::wstring> model;
  // Among them ASCII lines of 16 and more characters, which are read back sixteen at a time.
  const std::wstring texts[] = {L"a",     L"A",     L"bc", L"", L"\u00e4", L"\u00c4x", L"{0A1B}", L"\u20ac\u20ac\u20ac",
                                L"other", L"0123456789abcdef", L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"};
  const std::wstring probes[] = {L"a", L"BC", L"", L"\u00e4", L"\u00c4X", L"{0a1b}", L"\u20ac\u20ac\u20ac", L"none",
                                 L"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"};
  auto check = [&](const char* step) {
    ASSERT_EQ(l.Count(), static_cast<int>(model.size())) << step;
    std::wstring reused = L"left over";
    for (int i = 0; i < l.Count(); ++i) {
      ASSERT_EQ(l[i], model[static_cast<size_t>(i)]) << step << " line " << i;
      l.CopyTo(i, reused);
      ASSERT_EQ(reused, model[static_cast<size_t>(i)]) << step << " line " << i;
      ASSERT_TRUE(l.Is(i, model[static_cast<size_t>(i)])) << step << " line " << i;
    }
    for (const auto& p : probes) {
      ASSERT_EQ(l.IndexOf(p), LastEqual(model, p)) << step << " " << WideToUtf8(p);
      ASSERT_EQ(l.IndexOfFirst(p), FirstEqual(model, p)) << step << " " << WideToUtf8(p);
    }
  };
  uint32_t seed = 4711;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 400; ++round) {
    const std::wstring text = texts[next() % std::size(texts)];
    const int count = l.Count();
    switch (next() % 9) {
      case 0:
      case 1:
      case 2:
        l.Add(text);
        model.push_back(text);
        check("Add");
        break;
      case 3:
        if (text.empty() || text[0] < 0x80) {
          l.AddAscii(WideToUtf8(text));
          model.push_back(text);
        }
        check("AddAscii");
        break;
      case 4: {
        const int at = count ? static_cast<int>(next() % (count + 1)) : 0;
        l.Insert(at, text);
        model.insert(model.begin() + at, text);
        check("Insert");
        break;
      }
      case 5:
        if (count) {
          const int at = static_cast<int>(next() % count);
          l.Put(at, text);
          model[static_cast<size_t>(at)] = text;
        }
        check("Put");
        break;
      case 6:
        if (count > 2) {
          const int at = static_cast<int>(next() % count);
          l.Delete(at);
          model.erase(model.begin() + at);
        }
        check("Delete");
        break;
      case 7: {
        TPackedStringList copy = l;
        copy.Add(L"new");
        l = copy;
        model.push_back(L"new");
        check("copy");
        break;
      }
      default: {
        TPackedStringList moved = std::move(l);
        EXPECT_EQ(l.Count(), 0);
        EXPECT_EQ(l.IndexOf(L"a"), -1);
        l = std::move(moved);
        check("move");
        break;
      }
    }
  }
  l.Clear();
  model.clear();
  check("Clear");
}

// A copy searched once keeps no index of the list it came from; Reserve moves nothing the
// lines' reads rely on; reads past the end raise the lists' own error.
TEST(PackedStringList, CopiesReservesAndIndexErrorsBehaveAsTheStringLists) {
  TPackedStringList l{L"first", L"\u00e9t\u00e9", L"FIRST"};
  EXPECT_EQ(l.IndexOf(L"first"), 2);
  TPackedStringList copy = l;
  copy.Put(2, L"third");
  EXPECT_EQ(copy.IndexOf(L"first"), 0);
  EXPECT_EQ(l.IndexOf(L"first"), 2);
  const uint64_t before = l.Revision();
  l.Reserve(1000, 100000);
  for (int i = 0; i < 1000; ++i) l.Add(L"line" + std::to_wstring(i));
  EXPECT_TRUE(l.OnlyAppendedSince(before));
  EXPECT_EQ(l[1], L"\u00e9t\u00e9");
  EXPECT_EQ(l.IndexOf(L"LINE999"), 1002);
  l.Delete(0);
  EXPECT_FALSE(l.OnlyAppendedSince(before));
  EXPECT_EQ(l.IndexOf(L"line999"), 1001);
  EXPECT_EQ(l.ToStringList().Count(), l.Count());
  for (int bad : {-1, l.Count()}) {
    try {
      (void)l[bad];
      FAIL() << bad;
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), L"List index out of bounds (" + std::to_wstring(bad) + L")");
    }
  }
  EXPECT_THROW(l.Insert(l.Count() + 1, L"x"), EListError);
}

// A list whose lines are views into a kept text reads, finds and changes as one with its own
// text: lines replaced by other text, every line end, changes that give it its own text, and
// copies that share the text. Ends that do not follow the lines of the text are refused.
TEST(PackedStringList, SharedTextReadsAndChangesAsItsOwn) {
  auto text = std::make_shared<std::string>("first\r\nsecond\rTHIRD\n\r\n0123456789abcdefXYZ\n$DOLLAR$\nlast");
  std::weak_ptr<std::string> watch = text;
  const std::string& t = *text;
  TPackedStringList l;
  l.Share(t, text, 7);
  text.reset();
  l.AddShared(5);
  l.AddShared(13);
  l.AddShared(19);
  l.AddShared(20);
  l.AddShared(t.find("XYZ") + 3);
  l.AddSharedAs(t.find("$DOLLAR$") + 8, L"$");
  l.AddSharedAs(t.size(), L"l\u00e4st");
  std::vector<std::wstring> model{L"first", L"second", L"THIRD", L"", L"0123456789abcdefXYZ", L"$", L"l\u00e4st"};
  auto check = [&](const char* step) {
    ASSERT_EQ(l.Count(), static_cast<int>(model.size())) << step;
    for (int i = 0; i < l.Count(); ++i) {
      EXPECT_EQ(l[i], model[static_cast<size_t>(i)]) << step << " " << i;
      EXPECT_TRUE(l.Is(i, model[static_cast<size_t>(i)])) << step << " " << i;
      EXPECT_EQ(l.IndexOf(model[static_cast<size_t>(i)]), LastEqual(model, model[static_cast<size_t>(i)])) << step;
    }
    EXPECT_EQ(l.IndexOf(L"third"), LastEqual(model, L"third")) << step;
    EXPECT_EQ(l.IndexOf(L"L\u00c4ST"), LastEqual(model, L"L\u00c4ST")) << step;
  };
  check("shared");
  EXPECT_THROW(l.AddShared(t.size()), EListError);  // the text has no more lines
  TPackedStringList copy = l;
  l.Clear();
  EXPECT_FALSE(watch.expired());
  l = copy;
  check("copy");
  l.Add(L"added");
  model.push_back(L"added");
  check("Add");
  l.Put(0, L"third");
  model[0] = L"third";
  check("Put");
  copy.Delete(1);
  EXPECT_EQ(copy[1], L"THIRD");
  EXPECT_TRUE(watch.expired());

  auto other = std::make_shared<std::string>("ab\r\ncd");
  TPackedStringList bad;
  bad.Share(*other, other, 2);
  EXPECT_THROW(bad.AddShared(7), EListError);  // past the text
  bad.AddShared(1);
  EXPECT_THROW(bad.AddShared(3), EListError);  // the line before did not end at a line break
  EXPECT_EQ(bad.Count(), 1);
}
