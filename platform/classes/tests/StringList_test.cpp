/*
 * Checks the string lists and, at the end, the WriteAllBytes helper. The plain list is tested for
 * splitting and joining text, its index error and what a copy keeps. For the hashed list the risk
 * is an index that goes stale, so look-ups are placed between changes: an answer left over from
 * before an Add, Put, Insert, Delete or move would show. LastEqual and FirstEqual search without
 * any index and give the expected answers for the long mixed sequence. The WriteAllBytes tests use
 * a real pipe and a temporary file, as they depend on what the system's handles answer.
 */
#include "platform/classes/StringList.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/classes/SysUtils.h"
#include "platform/win/WinHandles.h"

#include <cstdint>
#include <string>

using namespace zov;

TEST(StringList, TextSplitsAtEveryLineBreakKind) {
  TStringList l;
  // The pair \r\n counts as one break, and the break at the end closes "d" instead of opening an
  // empty fifth line. Text() then writes \r\n after every line, the last one included, whatever
  // the input used.
  l.SetText(L"a\r\nb\nc\rd\r\n");
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l[3], L"d");
  EXPECT_EQ(l.Text(), L"a\r\nb\r\nc\r\nd\r\n");
}

TEST(StringList, IndexErrorNamesTheIndex) {
  TStringList l{L"x"};
  try {
    (void)l[5];
    // Reached only when the index is accepted. FAIL records the failure and returns, so the
    // handler below doesn't see it.
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), L"List index out of bounds (5)");
  }
}

TEST(StringList, HashedLookupIgnoresCaseAndYieldsTheLastEqualLine) {
  THashedStringList l;
  l.Add(L"{A}");
  l.Add(L"x");
  l.Add(L"{a}");
  EXPECT_EQ(l.IndexOf(L"{A}"), 2);
  // With the later of the two equal lines gone, the one at 0 must be found again, so the index
  // cannot simply drop the text.
  l.Delete(2);
  EXPECT_EQ(l.IndexOf(L"{a}"), 0);
  EXPECT_EQ(l.IndexOf(L"missing"), -1);
}

TEST(StringList, HashedLookupOfNonAsciiTextFollowsTheSystemsUpperCase) {
  THashedStringList l;
  l.Add(L"stra\u00dfe");
  l.Add(L"\u00e9t\u00e9");
  l.Add(L"plain");
  l.Add(L"\u00c9T\u00c9");
  EXPECT_EQ(l.IndexOf(L"\u00c9t\u00e9"), 3);
  EXPECT_EQ(l.IndexOf(AnsiUpperCase(L"stra\u00dfe")), 0);
  EXPECT_EQ(l.IndexOf(L"PLAIN"), 2);
  EXPECT_EQ(l.IndexOf(L"\u00e9t"), -1);
}

TEST(StringList, HashedIndexFollowsEveryKindOfChange) {
  THashedStringList l;
  for (int i = 0; i < 100; ++i) l.Add(L"line" + IntToStr(i));
  EXPECT_EQ(l.IndexOf(L"LINE42"), 42);
  l.Put(42, L"other");
  EXPECT_EQ(l.IndexOf(L"line42"), -1);
  EXPECT_EQ(l.IndexOf(L"other"), 42);
  // Every line moves down by one, so an index kept from before would still answer 42.
  l.Insert(0, L"first");
  EXPECT_EQ(l.IndexOf(L"other"), 43);
  l.Exchange(0, 1);
  EXPECT_EQ(l.IndexOf(L"first"), 1);
  THashedStringList source;
  source.Add(L"moved");
  l.Assign(std::move(source));
  EXPECT_EQ(l.Count(), 1);
  EXPECT_EQ(l.IndexOf(L"MOVED"), 0);
  EXPECT_EQ(l.IndexOf(L"first"), -1);
  // The source of the move must be an empty list again, and its index must not answer for the line
  // it gave away.
  EXPECT_EQ(source.Count(), 0);
  EXPECT_EQ(source.IndexOf(L"moved"), -1);
  l.Clear();
  EXPECT_EQ(l.IndexOf(L"moved"), -1);
}

// The plain search the hashed list must agree with: equal ignoring case as AnsiSameText.
int LastEqual(const TStringList& l, std::wstring_view value) {
  // Runs from the end, so the first hit is the last equal line.
  for (int i = l.Count() - 1; i >= 0; --i)
    if (AnsiSameText(l[i], value)) return i;
  return -1;
}

int FirstEqual(const TStringList& l, std::wstring_view value) {
  for (int i = 0; i < l.Count(); ++i)
    if (AnsiSameText(l[i], value)) return i;
  return -1;
}

TEST(StringList, HashedLookupYieldsFirstOrLastOfEqualLines) {
  // "main" stands at 0, 2 and 4 and the accented word at 3 and 5, each time in another case, so
  // first and last differ for both.
  THashedStringList l{L"Main", L"x", L"MAIN", L"\u00c9t\u00e9", L"main", L"\u00e9T\u00c9"};
  EXPECT_EQ(l.IndexOf(L"main"), 4);
  EXPECT_EQ(l.IndexOfFirst(L"main"), 0);
  EXPECT_EQ(l.IndexOfFirst(L"\u00e9t\u00e9"), 3);
  EXPECT_EQ(l.IndexOf(L"\u00e9t\u00e9"), 5);
  EXPECT_EQ(l.IndexOfFirst(L"y"), -1);
  // Added after look-ups have been made: the run of "x" now goes from 1 to 6, and only its last
  // end may move.
  l.Add(L"X");
  EXPECT_EQ(l.IndexOfFirst(L"x"), 1);
  EXPECT_EQ(l.IndexOf(L"x"), 6);
}

// Every change, with look-ups between them, against the plain search. Appends keep the index,
// the others rebuild it; either way both ends of a run of equal lines stay right.
TEST(StringList, HashedIndexAgreesWithAPlainSearchThroughAnySequenceOfChanges) {
  THashedStringList l;
  // Some probes differ from the stored texts only in case. "new" comes in only through AddStrings
  // and the copy step, and "none" is never added, so it must always give -1.
  const std::wstring probes[] = {L"a", L"B", L"c0", L"C1", L"\u00e4", L"\u00c4", L"new", L"none"};
  auto check = [&](const char* step) {
    for (const auto& p : probes) {
      // A failed ASSERT leaves only this lambda; the rounds go on. The step text tells which
      // change came before.
      ASSERT_EQ(l.IndexOf(p), LastEqual(l, p)) << step << " " << WideToUtf8(p);
      ASSERT_EQ(l.IndexOfFirst(p), FirstEqual(l, p)) << step << " " << WideToUtf8(p);
    }
  };
  // A fixed start value gives the same sequence in each run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&] {
    // Unsigned arithmetic wraps by definition. The low bits of such a generator repeat quickly, so
    // the result is taken from bits 16 to 30, giving 0 to 32767.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  const std::wstring texts[] = {L"a", L"A", L"b", L"c0", L"c1", L"\u00e4", L"\u00c4", L"other"};
  for (int round = 0; round < 400; ++round) {
    const std::wstring text = texts[next() % 8];
    const int count = l.Count();
    switch (next() % 10) {
      case 0:
      case 1:
      case 2:
        l.Add(text);
        check("Add");
        break;
      case 3:
        l.Insert(count, text);
        check("Insert at the end");
        break;
      case 4:
        // An empty list must not reach the remainder, which would divide by zero; it inserts at 0
        // instead.
        l.Insert(count ? static_cast<int>(next() % count) : 0, text);
        check("Insert");
        break;
      case 5:
        if (count) l.Put(static_cast<int>(next() % count), text);
        check("Put");
        break;
      case 6:
        // At least two lines stay, so deletions cannot empty the list again.
        if (count > 2) l.Delete(static_cast<int>(next() % count));
        check("Delete");
        break;
      case 7:
        if (count > 1) l.Exchange(0, count - 1);
        check("Exchange");
        break;
      case 8:
        l.AddStrings(TStringList{text, L"new"});
        check("AddStrings");
        break;
      default:
        // Only 9 is left for this branch. About one time in four it sorts; otherwise the list goes
        // out to a copy, is changed there and is assigned back.
        if (next() % 4 == 0) {
          l.Sort();
          check("Sort");
        } else {
          THashedStringList copy = l;
          copy.Add(L"new");
          l = copy;
          check("copy");
        }
        break;
    }
  }
}

// A look-up before every Add, over a list of a size where rebuilding the index at each Add
// (quadratic) would run for hours.
TEST(StringList, HashedLookupBeforeEveryAddIsLinear) {
  const int n = 200000;
  THashedStringList l;
  for (int i = 0; i < n; ++i) {
    const std::wstring name = L"VARIABLE_" + IntToStr(i);
    // The name is not in the list yet, so the look-up must miss, and it asks for an up-to-date
    // index just before each Add.
    ASSERT_EQ(l.IndexOf(name), -1);
    l.Add(name);
    if (i % 1000 == 0) {
      // A hit in the other case, on a line added earlier: at i = 3000 the line "VARIABLE_1500"
      // must be found at 1500.
      ASSERT_EQ(l.IndexOf(L"variable_" + IntToStr(i / 2)), i / 2);
    }
  }
  EXPECT_EQ(l.IndexOf(L"variable_199999"), n - 1);
  EXPECT_EQ(l.IndexOfFirst(L"VARIABLE_0"), 0);
}

TEST(StringList, CopiesKeepTheComparisonChoice) {
  TStringList a;
  a.CaseSensitive = true;
  a.Add(L"Name");
  TStringList b;
  b = a;
  EXPECT_TRUE(b.CaseSensitive);
  // The comparison choice has to travel with the lines: b may find only the exact spelling.
  EXPECT_EQ(b.IndexOf(L"name"), -1);
  EXPECT_EQ(b.IndexOf(L"Name"), 0);
}

TEST(StringList, CommaTextRoundTrip) {
  // Quotes keep a space inside an item, a doubled quote inside them stands for one, and a space
  // outside quotes separates as a comma does.
  struct Case {
    const wchar_t* text;
    std::vector<std::wstring> items;
  } cases[] = {
      {L"a,b,c", {L"a", L"b", L"c"}},
      {L"\"a b\",c", {L"a b", L"c"}},
      {L"\"say \"\"hi\"\"\",x", {L"say \"hi\"", L"x"}},
      {L"a b", {L"a", L"b"}},
  };
  for (const auto& c : cases) {
    TStringList l;
    l.SetCommaText(c.text);
    EXPECT_EQ(l.Items(), c.items) << c.text;
    TStringList back;
    // The items are compared, not the text, since one list can be written in more than one way: "a
    // b" and "a,b" both give two items.
    back.SetCommaText(l.CommaText());
    EXPECT_EQ(back.Items(), c.items) << c.text;
  }
}


TEST(WriteAllBytes, AWriteThatTakesNothingFails) {
  // A pipe in no-wait mode takes nothing once its buffer is full, and WriteFile still
  // reports success: the same answer a full disk can give.
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 16));
  // Both ends stay open to the end of the test. With the reading end closed, the write would fail
  // for another reason than the full buffer.
  UniqueHandle reader(readEnd), writer(writeEnd);
  DWORD mode = PIPE_NOWAIT;
  ASSERT_TRUE(SetNamedPipeHandleState(writer.get(), &mode, nullptr, nullptr));
  // Far more than the 16 bytes asked for as the pipe's buffer, and nobody reads.
  const std::string bytes(256 * 1024, 'x');
  // Cleared first, so the code checked below must have been set during the call.
  SetLastError(0);
  EXPECT_FALSE(WriteAllBytes(writer.get(), bytes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
}

TEST(WriteAllBytes, AHandleWithoutWriteAccessFails) {
  wchar_t temp[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  // The process id keeps test programs running side by side off each other's file.
  const std::wstring path = std::wstring(temp) + L"zov_write_all_" + std::to_wstring(GetCurrentProcessId()) + L".bin";
  ASSERT_TRUE(WriteFileBytes(path, "old"));
  {
    UniqueHandle readOnly(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(readOnly);
    EXPECT_FALSE(WriteAllBytes(readOnly.get(), "new bytes"));
    // The two handles are open together, so each must share what the other asks for: the first one
    // shares writing, this one shares reading.
    UniqueHandle writable(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writable);
    // OPEN_EXISTING does not shorten the file; "new" is as long as "old" and so replaces all of
    // it.
    EXPECT_TRUE(WriteAllBytes(writable.get(), "new"));
    // Nothing to write counts as success and must leave the three bytes as they are.
    EXPECT_TRUE(WriteAllBytes(writable.get(), ""));
  }
  std::string back;
  EXPECT_TRUE(ReadFileBytes(path, back));
  EXPECT_EQ(back, "new");
  DeleteFileW(path.c_str());
}
