#include "platform/classes/StringList.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/classes/SysUtils.h"
#include "platform/win/WinHandles.h"

using namespace zov;

TEST(StringList, TextSplitsAtEveryLineBreakKind) {
  TStringList l;
  l.SetText(L"a\r\nb\nc\rd\r\n");
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l[3], L"d");
  EXPECT_EQ(l.Text(), L"a\r\nb\r\nc\r\nd\r\n");
}

TEST(StringList, IndexErrorNamesTheIndex) {
  TStringList l{L"x"};
  try {
    (void)l[5];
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
  EXPECT_EQ(source.Count(), 0);
  EXPECT_EQ(source.IndexOf(L"moved"), -1);
  l.Clear();
  EXPECT_EQ(l.IndexOf(L"moved"), -1);
}

TEST(StringList, CommaTextRoundTrip) {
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
    back.SetCommaText(l.CommaText());
    EXPECT_EQ(back.Items(), c.items) << c.text;
  }
}


TEST(WriteAllBytes, AWriteThatTakesNothingFails) {
  // A pipe in no-wait mode takes nothing once its buffer is full, and WriteFile still
  // reports success: the same answer a full disk can give.
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 16));
  UniqueHandle reader(readEnd), writer(writeEnd);
  DWORD mode = PIPE_NOWAIT;
  ASSERT_TRUE(SetNamedPipeHandleState(writer.get(), &mode, nullptr, nullptr));
  const std::string bytes(256 * 1024, 'x');
  SetLastError(0);
  EXPECT_FALSE(WriteAllBytes(writer.get(), bytes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
}

TEST(WriteAllBytes, AHandleWithoutWriteAccessFails) {
  wchar_t temp[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  const std::wstring path = std::wstring(temp) + L"zov_write_all_" + std::to_wstring(GetCurrentProcessId()) + L".bin";
  ASSERT_TRUE(WriteFileBytes(path, "old"));
  {
    UniqueHandle readOnly(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(readOnly);
    EXPECT_FALSE(WriteAllBytes(readOnly.get(), "new bytes"));
    UniqueHandle writable(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writable);
    EXPECT_TRUE(WriteAllBytes(writable.get(), "new"));
    EXPECT_TRUE(WriteAllBytes(writable.get(), ""));
  }
  std::string back;
  EXPECT_TRUE(ReadFileBytes(path, back));
  EXPECT_EQ(back, "new");
  DeleteFileW(path.c_str());
}
