/*
 * Exercises the registry helpers against the real registry, comparing them with raw API calls so
 * that an error shared by a reader and a writer cannot hide. The first fixture works under a
 * random HKCU key with the view flags at zero; the second works under HKLM, where the 32-bit and
 * 64-bit views differ. Both save the global RegistryViewFlags and put it back, because the helpers
 * take their view from it. Plain tests cover the hex parser and the readers that are given their
 * view as an argument.
 */
#include "engine/system/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "engine/system/Wow64.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

// The random number and the process id keep test runs at the same time out of each other's keys.
std::wstring RandomName() {
  std::random_device device;
  return L"t" + std::to_wstring(device()) + L"_" + std::to_wstring(GetCurrentProcessId());
}

// A test key under HKCU\Software\ZovTest, removed again with everything below it.
class RegExTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedView_ = RegistryViewFlags.load();
    // Zero asks for no particular view, so flags left by other code cannot steer these tests.
    RegistryViewFlags = 0;
    key_ = L"Software\\ZovTest\\" + RandomName();
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, raw_.put(), nullptr));
  }
  void TearDown() override {
    // A deleted key stays until its last handle is closed, so the fixture's own handle goes first.
    raw_.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\ZovTest");  // only when empty
    RegistryViewFlags = savedView_;
  }
  // The size is in bytes and is stored as given, which lets a test write what the helpers would
  // not: odd sizes, missing terminators, short numbers.
  void PutRaw(const wchar_t* name, DWORD kind, const void* data, DWORD size) {
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(raw_.get(), name, 0, kind, static_cast<const BYTE*>(data), size));
  }
  // Asks twice, first for the size and then for the data. A missing value fails the test and gives
  // an empty vector.
  std::vector<BYTE> GetRaw(const wchar_t* name, DWORD& kind) {
    DWORD size = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(raw_.get(), name, nullptr, &kind, nullptr, &size));
    std::vector<BYTE> data(size);
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryValueExW(raw_.get(), name, nullptr, &kind, data.data(), &size));
    return data;
  }
  // Two bytes for each character, low byte first, with no terminator added: L"ab" gives 61 00 62
  // 00. Zeros inside the view are copied too.
  static std::vector<BYTE> Bytes(std::wstring_view text) {
    std::vector<BYTE> data(text.size() * sizeof(wchar_t));
    std::memcpy(data.data(), text.data(), data.size());
    return data;
  }

  REGSAM savedView_ = 0;
  std::wstring key_;
  // Stays open for the whole test; PutRaw and GetRaw work through it and so bypass the code under
  // test.
  UniqueRegKey raw_;
};

struct StoredText {
  DWORD kind;
  std::vector<BYTE> stored;
  std::wstring expected;
};

std::vector<BYTE> B(std::initializer_list<int> bytes) {
  std::vector<BYTE> out;
  for (int b : bytes) out.push_back(static_cast<BYTE>(b));
  return out;
}

// The length is the byte count halved and rounded down, and then one trailing zero is dropped if
// there is one. Seven bytes of "abc" give three characters, none of them a zero, so all stay. Five
// bytes give two, "ab". The six bytes of 'a' and two zeros give three characters and lose one,
// leaving "a\0". A multi-string follows the same rule, so its last item keeps its own zero when
// the list was stored with both.
TEST_F(RegExTest, TextReadsTakeHalfTheSizeAndDropOneTerminator) {
  const std::vector<StoredText> cases = {
      {REG_SZ, B({'a', 0, 'b', 0, 'c', 0, 0, 0}), L"abc"},
      {REG_SZ, B({'a', 0, 'b', 0, 'c', 0}), L"abc"},  // no terminator: last character kept
      {REG_SZ, B({}), L""},
      {REG_SZ, B({0, 0}), L""},
      {REG_SZ, B({'a', 0, 'b', 0, 'c', 0, 0}), L"abc"},  // odd size
      {REG_SZ, B({'a', 0, 'b', 0, 'c'}), L"ab"},        // odd size, half a character
      {REG_SZ, B({'a'}), L""},
      {REG_SZ, B({'a', 0, 0, 0, 0, 0}), std::wstring(L"a\0", 2)},  // only one zero dropped
      {REG_EXPAND_SZ, B({'%', 0, 'T', 0, '%', 0, 0, 0}), L"%T%"},
      {REG_MULTI_SZ, B({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}), std::wstring(L"a\0b\0", 4)},
      {REG_MULTI_SZ, B({'a', 0, 0, 0, 'b', 0}), std::wstring(L"a\0b", 3)},
      {REG_MULTI_SZ, B({0, 0}), L""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const StoredText& c = cases[i];
    PutRaw(L"v", c.kind, c.stored.data(), static_cast<DWORD>(c.stored.size()));
    // The error and the text start with wrong values, so a reader that leaves either untouched
    // fails.
    int error = -1;
    std::wstring text = L"old";
    bool ok = false;
    if (c.kind == REG_SZ) ok = ReadRegString(HKEY_CURRENT_USER, key_, L"v", error, text);
    if (c.kind == REG_EXPAND_SZ) ok = ReadRegExpandString(HKEY_CURRENT_USER, key_, L"v", error, text);
    if (c.kind == REG_MULTI_SZ) ok = ReadRegMultiString(HKEY_CURRENT_USER, key_, L"v", L"", error, text);
    EXPECT_TRUE(ok);
    EXPECT_EQ(0, error);
    EXPECT_EQ(c.expected, text);
  }
}

// False with error zero means the value exists but has another kind. A caller can tell this from a
// missing value, which reports ERROR_FILE_NOT_FOUND.
TEST_F(RegExTest, ValueOfAnotherKindIsNotFoundWithErrorZero) {
  const std::wstring expand = L"%TEMP%";
  // Fourteen bytes are the six characters of %TEMP% and the terminator.
  PutRaw(L"e", REG_EXPAND_SZ, expand.c_str(), 14);
  PutRaw(L"s", REG_SZ, expand.c_str(), 14);
  int error = -1;
  std::wstring text = L"old";
  EXPECT_FALSE(ReadRegString(HKEY_CURRENT_USER, key_, L"e", error, text));
  EXPECT_EQ(0, error);
  EXPECT_EQ(L"", text);
  EXPECT_FALSE(ReadRegExpandString(HKEY_CURRENT_USER, key_, L"s", error, text));
  EXPECT_EQ(0, error);
  EXPECT_FALSE(ReadRegMultiString(HKEY_CURRENT_USER, key_, L"s", L"", error, text));
  EXPECT_EQ(0, error);
  DWORD value = 7;
  EXPECT_FALSE(ReadRegDWord(HKEY_CURRENT_USER, key_, L"s", error, value));
  EXPECT_EQ(0, error);
  // The comma operator runs the read before text is compared. The variable part comes back as
  // stored, not replaced by the folder.
  EXPECT_EQ(L"%TEMP%", (ReadRegExpandString(HKEY_CURRENT_USER, key_, L"e", error, text), text));
}

// A missing value and a missing key give the same error, so the code alone does not tell which of
// the two is absent.
TEST_F(RegExTest, MissingValueOrKeyGivesFileNotFound) {
  int error = 0;
  std::wstring text;
  EXPECT_FALSE(ReadRegString(HKEY_CURRENT_USER, key_, L"none", error, text));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, error);
  EXPECT_FALSE(ReadRegString(HKEY_CURRENT_USER, key_ + L"\\none", L"v", error, text));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, error);
  DWORD value = 0;
  EXPECT_FALSE(ReadRegDWord(HKEY_CURRENT_USER, key_, L"none", error, value));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, error);
}

TEST_F(RegExTest, DWordReadsFourBytesAndShortDataAsZeroFilled) {
  const DWORD stored = 0x12345678;
  PutRaw(L"d", REG_DWORD, &stored, 4);
  int error = -1;
  DWORD value = 0;
  EXPECT_TRUE(ReadRegDWord(HKEY_CURRENT_USER, key_, L"d", error, value));
  EXPECT_EQ(0, error);
  EXPECT_EQ(0x12345678u, value);
  // Only the low half is stored, the bytes 78 56. As value still holds 0x12345678 from the read
  // before, the result 0x5678 also proves that the upper half is cleared and not left over.
  PutRaw(L"short", REG_DWORD, &stored, 2);
  EXPECT_TRUE(ReadRegDWord(HKEY_CURRENT_USER, key_, L"short", error, value));
  EXPECT_EQ(0x5678u, value);
}

TEST_F(RegExTest, WritersStoreTheDocumentedBytes) {
  struct Case {
    std::wstring text;
    DWORD kind;
    // Needs the length given with the literal, because a string built from a bare pointer would
    // end at the first zero.
    std::wstring stored;  // every character as stored, terminators included
  };
  // Single texts get one terminator. For a multi-string, zeros at the end of the input do not add
  // up: "a\0b", "a\0b\0" and "a\0b\0\0\0" are all stored as the same five characters, with one
  // zero to end the last item and one to end the list. An empty list is stored as two zeros.
  const std::vector<Case> cases = {
      {L"", REG_SZ, std::wstring(L"\0", 1)},
      {L"abc", REG_SZ, std::wstring(L"abc\0", 4)},
      {L"%P%\\x", REG_EXPAND_SZ, std::wstring(L"%P%\\x\0", 6)},
      {std::wstring(L"a\0b\0", 4), REG_MULTI_SZ, std::wstring(L"a\0b\0\0", 5)},
      {std::wstring(L"a\0b", 3), REG_MULTI_SZ, std::wstring(L"a\0b\0\0", 5)},
      {std::wstring(L"a\0b\0\0\0", 6), REG_MULTI_SZ, std::wstring(L"a\0b\0\0", 5)},
      {L"", REG_MULTI_SZ, std::wstring(L"\0\0", 2)},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    int error = -1;
    bool ok = false;
    if (c.kind == REG_SZ) ok = WriteRegString(HKEY_CURRENT_USER, key_, L"w", c.text, L"", error);
    if (c.kind == REG_EXPAND_SZ) ok = WriteRegExpandString(HKEY_CURRENT_USER, key_, L"w", c.text, L"", error);
    if (c.kind == REG_MULTI_SZ) ok = WriteRegMultiString(HKEY_CURRENT_USER, key_, L"w", c.text, L"", error);
    EXPECT_TRUE(ok);
    EXPECT_EQ(0, error);
    DWORD kind = 0;
    // Read back raw, since the text readers drop a terminator and would hide a wrong count.
    EXPECT_EQ(Bytes(c.stored), GetRaw(L"w", kind));
    EXPECT_EQ(c.kind, kind);
  }
}

TEST_F(RegExTest, MultiStringRoundTripKeepsTheItems) {
  // Fourteen characters: four for "one", four for "two" and six for "three", each with its zero.
  // Storing adds the zero that ends the list and reading drops one, so the items come back
  // unchanged.
  const std::wstring items(L"one\0two\0three\0", 14);
  int error = -1;
  ASSERT_TRUE(WriteRegMultiString(HKEY_CURRENT_USER, key_, L"m", items, L"", error));
  std::wstring text;
  EXPECT_TRUE(ReadRegMultiString(HKEY_CURRENT_USER, key_, L"m", L"", error, text));
  EXPECT_EQ(items, text);
  // The path form takes the part after the last backslash as the value name, here "m", and the
  // rest as the key.
  EXPECT_TRUE(ReadRegMultiStringPath(HKEY_CURRENT_USER, key_ + L"\\m", L"", text));
  EXPECT_EQ(items, text);
}

TEST_F(RegExTest, NumbersAndBinaryAreStoredUnchanged) {
  int error = -1;
  // A number with its top bit set must not be changed by a signed conversion on the way. It is
  // stored low byte first.
  ASSERT_TRUE(WriteRegDWord(HKEY_CURRENT_USER, key_, L"d", 0xFFFFFFFEu, L"", error));
  DWORD kind = 0;
  EXPECT_EQ(B({0xFE, 0xFF, 0xFF, 0xFF}), GetRaw(L"d", kind));
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), kind);
  DWORD value = 0;
  EXPECT_TRUE(ReadRegDWord(HKEY_CURRENT_USER, key_, L"d", error, value));
  EXPECT_EQ(0xFFFFFFFEu, value);

  ASSERT_TRUE(WriteRegBinary(HKEY_CURRENT_USER, key_, L"b", {0x01, 0xFF, 0x00, 0x80}, L"", error));
  EXPECT_EQ(B({0x01, 0xFF, 0x00, 0x80}), GetRaw(L"b", kind));
  EXPECT_EQ(static_cast<DWORD>(REG_BINARY), kind);
  std::wstring text;
  EXPECT_TRUE(ReadRegBinaryPath(HKEY_CURRENT_USER, key_ + L"\\b", L"", text));
  // One character for each byte: 0xFF becomes U+00FF without sign extension, and the zero in the
  // middle does not end the text.
  EXPECT_EQ(std::wstring({L'\x01', L'\xFF', L'\0', L'\x80'}), text);

  ASSERT_TRUE(WriteRegBinary(HKEY_CURRENT_USER, key_, L"empty", {}, L"", error));
  // A value without data is still found, so the answer is true with an empty text.
  EXPECT_TRUE(ReadRegBinaryPath(HKEY_CURRENT_USER, key_ + L"\\empty", L"", text));
  EXPECT_EQ(L"", text);
  // A binary value is not a list of texts, and the reverse.
  EXPECT_FALSE(ReadRegMultiStringPath(HKEY_CURRENT_USER, key_ + L"\\b", L"", text));
  // The value "d" is a REG_DWORD, and the binary reader does not take its four bytes as binary
  // data.
  EXPECT_FALSE(ReadRegBinaryPath(HKEY_CURRENT_USER, key_ + L"\\d", L"", text));
}

// Without a backslash the path cannot be split into key and value name. The old text is cleared
// all the same, so a caller never sees a stale result.
TEST_F(RegExTest, PathWithoutBackslashGivesFalse) {
  std::wstring text = L"old";
  EXPECT_FALSE(ReadRegMultiStringPath(HKEY_CURRENT_USER, L"NoBackslash", L"", text));
  EXPECT_EQ(L"", text);
  EXPECT_FALSE(ReadRegBinaryPath(HKEY_CURRENT_USER, L"NoBackslash", L"", text));
}

TEST_F(RegExTest, WriterCreatesMissingLevels) {
  int error = -1;
  // Only key_ exists at this point; the one write has to create all three levels below it.
  const std::wstring deep = key_ + L"\\a\\b\\c";
  EXPECT_TRUE(WriteRegString(HKEY_CURRENT_USER, deep, L"", L"x", L"", error));
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, deep, L""));
  // An empty value name stands for the key's default value, which the write above has set.
  EXPECT_TRUE(RegDefaultValueExists(HKEY_CURRENT_USER, deep, L""));
}

TEST_F(RegExTest, ExistenceTestsAndValueType) {
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, key_, L""));
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, key_ + L"\\none", L""));
  // A new key has no default value until one is written, so the key and its default value need
  // separate tests.
  EXPECT_FALSE(RegDefaultValueExists(HKEY_CURRENT_USER, key_, L""));
  EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, key_, L"v", L""));
  const DWORD one = 1;
  PutRaw(L"v", REG_DWORD, &one, 4);
  // Four bytes are one character and its terminator. The kind differs from that of "v", so mixing
  // up the two values would show in the types below.
  PutRaw(L"", REG_EXPAND_SZ, L"x", 4);
  EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, key_, L"v", L""));
  EXPECT_TRUE(RegDefaultValueExists(HKEY_CURRENT_USER, key_, L""));
  DWORD type = 0;
  EXPECT_TRUE(GetRegValueType(HKEY_CURRENT_USER, key_, L"v", L"", type));
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
  EXPECT_TRUE(GetRegValueType(HKEY_CURRENT_USER, key_, L"", L"", type));
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), type);
  EXPECT_FALSE(GetRegValueType(HKEY_CURRENT_USER, key_, L"none", L"", type));
  EXPECT_FALSE(GetRegValueType(HKEY_CURRENT_USER, key_ + L"\\none", L"v", L"", type));
}

TEST_F(RegExTest, DeleteValueAndKey) {
  int error = -1;
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, key_, L"v", L"x", L"", error));
  EXPECT_TRUE(DeleteRegValue(HKEY_CURRENT_USER, key_, L"v", L"", error));
  EXPECT_EQ(0, error);
  EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, key_, L"v", L""));
  EXPECT_FALSE(DeleteRegValue(HKEY_CURRENT_USER, key_, L"v", L"", error));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, error);
  EXPECT_FALSE(DeleteRegValue(HKEY_CURRENT_USER, key_ + L"\\none", L"v", L"", error));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, error);

  // The leaf holds a value but no subkey. Values do not stop the delete; subkeys do, as the next
  // test shows.
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, key_ + L"\\leaf", L"v", L"x", L"", error));
  EXPECT_TRUE(DeleteRegKey(HKEY_CURRENT_USER, key_ + L"\\leaf", L"", error));
  EXPECT_EQ(0, error);
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, key_ + L"\\leaf", L""));
  EXPECT_FALSE(DeleteRegKey(HKEY_CURRENT_USER, key_ + L"\\leaf", L"", error));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, error);
}

TEST_F(RegExTest, KeyWithSubkeysIsRefusedAndKept) {
  int error = -1;
  // Writing to the child creates the parent on the way.
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, key_ + L"\\parent\\child", L"v", L"x", L"", error));
  EXPECT_FALSE(DeleteRegKey(HKEY_CURRENT_USER, key_ + L"\\parent", L"", error));
  EXPECT_EQ(ERROR_ACCESS_DENIED, error);
  // A refused delete must not have removed part of the tree first.
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, key_ + L"\\parent\\child", L""));
}

// Splits at each CR LF and takes the rest as the last name. "a\r\nb" gives a at 0 and b at 3, then
// start is 6, past the size of 4, and the loop ends. An empty text gives one empty name, and so
// does a separator at the end, so a stray CR LF makes the set comparison fail.
std::set<std::wstring> NameSet(const std::wstring& names) {
  std::set<std::wstring> out;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(L"\r\n", start);
    if (end == std::wstring::npos) end = names.size();
    out.insert(names.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

TEST_F(RegExTest, EnumerationJoinsNamesByCrLf) {
  std::wstring names = L"old";
  // A key without values is a success with an empty list; only a missing key gives false.
  EXPECT_TRUE(EnumRegValueNames(HKEY_CURRENT_USER, key_, L"", names));
  EXPECT_EQ(L"", names);
  EXPECT_TRUE(EnumRegKeyNames(HKEY_CURRENT_USER, key_, L"", names));
  EXPECT_EQ(L"", names);
  EXPECT_FALSE(EnumRegKeyNames(HKEY_CURRENT_USER, key_ + L"\\none", L"", names));
  EXPECT_FALSE(EnumRegValueNames(HKEY_CURRENT_USER, key_ + L"\\none", L"", names));

  int error = -1;
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, key_, L"A", L"1", L"", error));
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, key_, L"B", L"2", L"", error));
  EXPECT_TRUE(EnumRegValueNames(HKEY_CURRENT_USER, key_, L"", names));
  // The separator stands between the names, with none after the last.
  EXPECT_EQ(L"A\r\nB", names);
  // Writing an empty default value is just a way to create the subkey.
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, key_ + L"\\K1", L"", L"", L"", error));
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, key_ + L"\\K2", L"", L"", L"", error));
  EXPECT_TRUE(EnumRegKeyNames(HKEY_CURRENT_USER, key_, L"", names));
  EXPECT_EQ(L"K1\r\nK2", names);
}

TEST_F(RegExTest, EnumerationKeepsLongNamesWhole) {
  const std::wstring longValue1(1024, L'v');
  const std::wstring longValue2(5000, L'w');
  // Windows allows key names of up to 255 characters, while value names may be far longer, so a
  // buffer sized for key names would cut or lose the two long values above.
  const std::wstring longKey(255, L'k');
  int error = -1;
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, key_, L"short", L"", L"", error));
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, key_, longValue1, L"", L"", error));
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, key_, longValue2, L"", L"", error));
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, key_ + L"\\" + longKey, L"", L"", L"", error));
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, key_ + L"\\a", L"", L"", L"", error));
  std::wstring names;
  EXPECT_TRUE(EnumRegValueNames(HKEY_CURRENT_USER, key_, L"", names));
  // Compared as sets, so the order in which the registry lists the names does not matter.
  EXPECT_EQ((std::set<std::wstring>{L"short", longValue1, longValue2}), NameSet(names));
  EXPECT_TRUE(EnumRegKeyNames(HKEY_CURRENT_USER, key_, L"", names));
  EXPECT_EQ((std::set<std::wstring>{L"a", longKey}), NameSet(names));
}

// The error is set to zero before each call, so each helper has to report the failed connection
// itself and cannot pass on the code of the one before.
TEST_F(RegExTest, RemoteMachineThatCannotBeReachedReportsItsError) {
  const std::wstring machine = L"ZOVNOSUCHHOST";
  int error = 0;
  std::wstring text;
  EXPECT_FALSE(WriteRegString(HKEY_LOCAL_MACHINE, L"Software\\ZovTest", L"v", L"x", machine, error));
  EXPECT_EQ(ERROR_BAD_NETPATH, error);
  error = 0;
  EXPECT_FALSE(ReadRegMultiString(HKEY_LOCAL_MACHINE, L"Software", L"v", machine, error, text));
  EXPECT_EQ(ERROR_BAD_NETPATH, error);
  error = 0;
  EXPECT_FALSE(DeleteRegKey(HKEY_LOCAL_MACHINE, L"Software\\ZovTest", machine, error));
  EXPECT_EQ(ERROR_BAD_NETPATH, error);
  error = 0;
  EXPECT_FALSE(DeleteRegValue(HKEY_LOCAL_MACHINE, L"Software", L"v", machine, error));
  EXPECT_EQ(ERROR_BAD_NETPATH, error);
  // These have no error argument, so for their callers a machine out of reach looks the same as a
  // missing key.
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, L"Software", machine));
  EXPECT_FALSE(RegValueExists(HKEY_LOCAL_MACHINE, L"Software", L"v", machine));
  EXPECT_FALSE(EnumRegKeyNames(HKEY_LOCAL_MACHINE, L"Software", machine, text));
  EXPECT_FALSE(ReadRegMultiStringPath(HKEY_LOCAL_MACHINE, L"Software\\v", machine, text));
  // The name is also tried with its leading backslashes.
  EXPECT_FALSE(ReadRegBinaryPath(HKEY_LOCAL_MACHINE, L"Software\\v", L"\\\\" + machine, text));
}

// The 32-bit view of the 64-bit registry lies under Wow6432Node.
class RegExViewTest : public ::testing::Test {
 protected:
  // Creates no key: the tests do that through the helpers, since the place where the key lands is
  // what they check.
  void SetUp() override {
    savedView_ = RegistryViewFlags.load();
    name_ = RandomName();
    key_ = L"Software\\ZovTest\\" + name_;
  }
  // Cleans both places through the 64-bit view, whatever flags the test left set. The 32-bit keys
  // are reached there by their real path under Wow6432Node.
  void TearDown() override {
    for (const wchar_t* base : {L"Software\\ZovTest", L"Software\\Wow6432Node\\ZovTest"}) {
      const std::wstring k = std::wstring(base) + L"\\" + name_;
      UniqueRegKey parent;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, base, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                        parent.put()) == ERROR_SUCCESS) {
        RegDeleteTreeW(parent.get(), name_.c_str());
        // The handle to the base key is closed before that key is deleted.
        parent.reset();
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, base, KEY_WOW64_64KEY, 0);  // only when empty
      }
    }
    RegistryViewFlags = savedView_;
  }
  // Names its view itself and ignores RegistryViewFlags, so it can judge where a helper wrote. A
  // 32-bit key has to be given with Wow6432Node in its path.
  static bool Exists64(const std::wstring& key) {
    UniqueRegKey k;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, k.put()) ==
           ERROR_SUCCESS;
  }

  REGSAM savedView_ = 0;
  std::wstring name_;
  std::wstring key_;
};

TEST_F(RegExViewTest, WritesLandInTheViewOfTheFlags) {
  int error = -1;
  RegistryViewFlags = KEY_WOW64_32KEY;
  ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, key_, L"v", L"32", L"", error)) << error;
  EXPECT_TRUE(Exists64(L"Software\\Wow6432Node\\ZovTest\\" + name_));
  EXPECT_FALSE(Exists64(key_));

  RegistryViewFlags = KEY_WOW64_64KEY;
  // The same path is missing once the flags change, because the first write went to the other
  // view.
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, key_, L""));
  ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, key_, L"v", L"64", L"", error)) << error;
  EXPECT_TRUE(Exists64(key_));

  std::wstring text;
  // One path now holds two values, and the flags alone choose between "64" and "32".
  EXPECT_TRUE(ReadRegString(HKEY_LOCAL_MACHINE, key_, L"v", error, text));
  EXPECT_EQ(L"64", text);
  RegistryViewFlags = KEY_WOW64_32KEY;
  EXPECT_TRUE(ReadRegString(HKEY_LOCAL_MACHINE, key_, L"v", error, text));
  EXPECT_EQ(L"32", text);

  // The delete follows the view too.
  EXPECT_TRUE(DeleteRegKey(HKEY_LOCAL_MACHINE, key_, L"", error)) << error;
  // The flags still name the 32-bit view, so that copy is gone and the 64-bit one remains.
  EXPECT_FALSE(Exists64(L"Software\\Wow6432Node\\ZovTest\\" + name_));
  EXPECT_TRUE(Exists64(key_));
}

TEST(HexToBytesTest, PairsStartedPairsAndStops) {
  struct Case {
    std::wstring hex;
    std::vector<uint8_t> bytes;
  };
  // The result has one byte for each pair, a single last digit counting as a pair: "0A1" gives 0A
  // 01. The first pair with a bad character ends the work, and its byte and those after it stay
  // zero. "0AZZ1B" gives 0A 00 00, although 1B could be read, and "0A1Z" gives 0A 00, so a good
  // first digit does not count. A space is a bad character too: "0A 1B" has five characters, hence
  // three bytes.
  const std::vector<Case> cases = {
      {L"", {}},
      {L"0A1B", {0x0A, 0x1B}},
      {L"0A1", {0x0A, 0x01}},
      {L"F", {0x0F}},
      {L"ff00Ab", {0xFF, 0x00, 0xAB}},
      {L"0AZZ1B", {0x0A, 0x00, 0x00}},
      {L"0A1Z", {0x0A, 0x00}},
      {L"ZZ", {0x00}},
      {L"0A 1B", {0x0A, 0x00, 0x00}},
      {L"0AG", {0x0A, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.hex.begin(), c.hex.end())));
    EXPECT_EQ(c.bytes, HexToBytes(c.hex));
  }
}

// The own view of a 32-bit engine: a value written only in the 64-bit view is not seen, and
// the target's view flags do not change that.
TEST(RegistryInViewTest, TheOwnViewIsThe32BitViewWhateverTheTarget) {
  // No backslash before the random part, so this is a single key directly under Software and one
  // delete per view removes it.
  const std::wstring key = L"Software\\ZovTest" + RandomName();
  // Runs however the test ends. It holds a reference, so key has to be declared before it and is
  // destroyed after it.
  struct Cleanup {
    const std::wstring& key;
    ~Cleanup() {
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0);
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
    }
  } cleanup{key};
  // Writes to the view it is given, apart from the global flags. A failed assertion leaves the
  // lambda, not the test.
  auto put = [&](REGSAM view, const wchar_t* name, DWORD kind, const void* data, DWORD size) {
    UniqueRegKey opened;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view,
                                             nullptr, opened.put(), nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(opened.get(), name, 0, kind, static_cast<const BYTE*>(data), size));
  };
  const DWORD seven = 7, eight = 8;
  put(KEY_WOW64_32KEY, L"Where", REG_SZ, L"32", 6);
  put(KEY_WOW64_64KEY, L"Where", REG_SZ, L"64", 6);
  put(KEY_WOW64_32KEY, L"Major", REG_DWORD, &seven, sizeof seven);
  put(KEY_WOW64_64KEY, L"Major", REG_DWORD, &eight, sizeof eight);
  put(KEY_WOW64_64KEY, L"Only64", REG_SZ, L"x", 4);
  put(KEY_WOW64_32KEY, L"Expand", REG_EXPAND_SZ, L"%A%\0junk", 20);
  put(KEY_WOW64_32KEY, L"Text", REG_SZ, L"5", 4);

  // Set to the opposite view on purpose: if OwnRegistryView followed the flags, the reads below
  // would find "64" and 8.
  const REGSAM saved = RegistryViewFlags.exchange(KEY_WOW64_64KEY);
  EXPECT_EQ(OwnRegistryView(), static_cast<REGSAM>(KEY_WOW64_32KEY));
  EXPECT_EQ(ReadRegTextInView(HKEY_LOCAL_MACHINE, key, L"Where", OwnRegistryView()), L"32");
  EXPECT_EQ(ReadRegTextInView(HKEY_LOCAL_MACHINE, key, L"Where", KEY_WOW64_64KEY), L"64");
  // A missing value reads as empty, and so does the number "Major" below, so this reader does not
  // tell absent from another kind.
  EXPECT_EQ(ReadRegTextInView(HKEY_LOCAL_MACHINE, key, L"Only64", OwnRegistryView()), L"");
  // Takes REG_EXPAND_SZ as well, leaves %A% as it is and ends at the first zero. ReadRegString, by
  // contrast, keeps zeros inside the text.
  EXPECT_EQ(ReadRegTextInView(HKEY_LOCAL_MACHINE, key, L"Expand", OwnRegistryView()), L"%A%");
  EXPECT_EQ(ReadRegTextInView(HKEY_LOCAL_MACHINE, key, L"Major", OwnRegistryView()), L"");
  DWORD value = 1;
  EXPECT_TRUE(ReadRegDWordInView(HKEY_LOCAL_MACHINE, key, L"Major", OwnRegistryView(), value));
  EXPECT_EQ(value, 7u);
  EXPECT_TRUE(ReadRegDWordInView(HKEY_LOCAL_MACHINE, key, L"Major", KEY_WOW64_64KEY, value));
  EXPECT_EQ(value, 8u);
  // A digit stored as text is not converted to a number.
  EXPECT_FALSE(ReadRegDWordInView(HKEY_LOCAL_MACHINE, key, L"Text", OwnRegistryView(), value));
  EXPECT_FALSE(ReadRegDWordInView(HKEY_LOCAL_MACHINE, key, L"Missing", OwnRegistryView(), value));
  EXPECT_FALSE(ReadRegDWordInView(HKEY_LOCAL_MACHINE, key + L"\\Missing", L"Major", OwnRegistryView(), value));
  RegistryViewFlags = saved;
}

}  // namespace
}  // namespace zov
