/*
 * Runs "Write Registry" and "Create File Type" records through Perform and compares what they
 * leave behind: the raw bytes in the registry, the pending inverse that would undo a write, and
 * the log text. ClearPending separates the steps of a test where inverses are counted afresh. Some
 * tests write below HKEY_LOCAL_MACHINE, HKEY_USERS and HKEY_CLASSES_ROOT, so they need the rights
 * for that, and they remove those keys themselves.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/system/Registry.h"
#include "install/native/tests/ActionRunFixture.h"

namespace zov {
namespace {

using testfixtures::ReadRawValue;
using testfixtures::TextOfRaw;
using testfixtures::Comma;

class WriteRegistryTest : public testfixtures::ActionRunFixture {};

// One row of the write test. The two wstrings serve as byte containers, so that embedded zeros and
// terminators are compared as well and a DWORD fits in as two characters.
struct TWriteCase {
  const char* name;
  const wchar_t* type;
  const wchar_t* data;
  DWORD existingType;           // REG_NONE: no value before
  std::wstring existing;        // as stored, zeros included
  DWORD expectedType;
  std::wstring expected;        // as stored, zeros included
};

// Copies the characters with their zeros: L"abc\0"s becomes 8 bytes. The empty case is left out
// because memcpy must not be given a null pointer, which data() of an empty vector may return.
std::vector<BYTE> Bytes(const std::wstring& text) {
  std::vector<BYTE> bytes(text.size() * sizeof(wchar_t));
  if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

TEST_F(WriteRegistryTest, WritesEveryTypeAndLogsItsInverse) {
  using namespace std::string_literals;
  // Named variables, because the table reads their memory as two wchar_t: 42 lies there as 0x002A,
  // 0x0000 and -1 as 0xFFFF twice.
  const DWORD minusOne = 0xFFFFFFFF;
  const DWORD fortyTwo = 42;
  // The s suffix keeps the zeros, where a plain literal would end at the first one. A list has one
  // zero more after its last entry, so "a" with "b" appended is a, 0, b, 0, 0. An existing REG_SZ
  // is not taken into the list: just the new entry is left. BINARY reads two hex digits per byte,
  // so 0A0BFF10 is stored as 0A 0B FF 10, which little-endian characters show as 0x0B0A and
  // 0x10FF.
  const TWriteCase cases[] = {
      {"string", L"STRING", L"abc", REG_NONE, L"", REG_SZ, L"abc\0"s},
      {"string over a number", L"STRING", L"x y", REG_DWORD, L"\x0001\0"s, REG_SZ, L"x y\0"s},
      {"integer", L"INTEGER", L"42", REG_NONE, L"", REG_DWORD,
       std::wstring(reinterpret_cast<const wchar_t*>(&fortyTwo), 2)},
      {"negative integer", L"INTEGER", L"-1", REG_NONE, L"", REG_DWORD,
       std::wstring(reinterpret_cast<const wchar_t*>(&minusOne), 2)},
      {"expandable", L"EXPANDSTRING", L"%TEMP%\\x", REG_NONE, L"", REG_EXPAND_SZ, L"%TEMP%\\x\0"s},
      {"append to nothing", L"APPEND", L"b", REG_NONE, L"", REG_MULTI_SZ, L"b\0\0"s},
      {"append to a list", L"APPEND", L"b", REG_MULTI_SZ, L"a\0\0"s, REG_MULTI_SZ, L"a\0b\0\0"s},
      {"append to two", L"APPEND", L"c", REG_MULTI_SZ, L"a\0b\0\0"s, REG_MULTI_SZ, L"a\0b\0c\0\0"s},
      {"append to an empty list", L"APPEND", L"b", REG_MULTI_SZ, L"\0\0"s, REG_MULTI_SZ, L"b\0\0"s},
      {"prepend to a list", L"PREPEND", L"b", REG_MULTI_SZ, L"a\0\0"s, REG_MULTI_SZ, L"b\0a\0\0"s},
      {"append to a text", L"APPEND", L"b", REG_SZ, L"a\0"s, REG_MULTI_SZ, L"b\0\0"s},
      {"binary", L"BINARY", L"0A0BFF10", REG_NONE, L"", REG_BINARY, L"\x0B0A\x10FF"s},
  };
  for (const TWriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearPending();
    // The case's name becomes a subkey of its own, so that no value of an earlier case can pass
    // for this one's result.
    const std::wstring key = key_ + L"\\" + Utf8ToWide(c.name);
    // Removes what an earlier run may have left; the result is ignored because the key may well be
    // absent.
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    if (c.existingType != REG_NONE) {
      HKEY k = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                               &k, nullptr));
      // The starting value goes in through the plain API, so the action meets exactly these bytes
      // and nothing its own writer would have shaped.
      const std::vector<BYTE> bytes = Bytes(c.existing);
      RegSetValueExW(k, L"Value", 0, c.existingType, bytes.data(), static_cast<DWORD>(bytes.size()));
      RegCloseKey(k);
    }
    ASSERT_TRUE(Perform(L"Write Registry", {L"FALSE", L"1|", key, L"Value", c.data, c.type}));
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    ASSERT_TRUE(ReadRawValue(HKEY_CURRENT_USER, key, L"Value", type, data));
    EXPECT_EQ(type, c.expectedType);
    EXPECT_EQ(data, Bytes(c.expected));
    ASSERT_EQ(PendingCount(), 1);
    // The inverse names root, key and value. The root is the handle 0x80000001 read as a signed
    // 32-bit number, -2147483647.
    ExpectInverse(0, L"Write Registry", L"Delete Registry", Comma({L"-2147483647|", key, L"Value"}));
    // The data may be a secret: the log names the value only.
    EXPECT_NE(LogText().find(L"        < HKEY_CURRENT_USER\\" + key + L"\\Value >"), std::wstring::npos);
    // Looks for the data right behind the value's name, because short data such as "b" could also
    // turn up inside other words of the log.
    EXPECT_EQ(LogText().find(L"Value" + std::wstring(c.data)), std::wstring::npos);
  }
  EXPECT_EQ(thread_.Mode, L"Write Registry");
}

TEST_F(WriteRegistryTest, IntegerThatIsNoNumberFailsThroughTheErrorDecision) {
  // Ignored: the statement goes on, nothing is written and the inverse is withdrawn.
  EXPECT_TRUE(Perform(L"Write Registry", {L"FALSE", L"1|", key_, L"Count", L"12x", L"INTEGER"}));
  EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, key_, L"Count", L""));
  EXPECT_EQ(PendingCount(), 0);
  // First and last position agree, so the closing tag stands in the log at most once; the next
  // check rules out that both are npos.
  EXPECT_EQ(LogText().find(L"</Write Registry>"), LogText().rfind(L"</Write Registry>"));
  EXPECT_NE(LogText().find(L"</Write Registry>"), std::wstring::npos);

  // Aborted: the run of records stops and is cancelled.
  SetVariable(L"NATIVE_ERROR", L"ABORT", L"");
  // A fraction is refused just like a trailing letter; under ABORT the same kind of failure makes
  // Perform return false.
  EXPECT_FALSE(Perform(L"Write Registry", {L"FALSE", L"1|", key_, L"Count", L"1.5", L"INTEGER"}));
  EXPECT_EQ(GetVariable(L"ZOVA_IsCancelled"), L"TRUE");
  EXPECT_EQ(PendingCount(), 0);
}

TEST_F(WriteRegistryTest, NoLogWritesWithoutInverse) {
  // The leading TRUE switches the inverse off, and the empty name selects the key's default value.
  ASSERT_TRUE(Perform(L"Write Registry", {L"TRUE", L"1|", key_, L"", L"default", L"STRING"}));
  std::wstring text;
  int error = 0;
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, key_, L"", error, text));
  EXPECT_EQ(text, L"default");
  EXPECT_EQ(PendingCount(), 0);
  // The default value shows no name in the texts, and no data: root\key\.
  EXPECT_NE(LogText().find(L"< HKEY_CURRENT_USER\\" + key_ + L"\\ >"), std::wstring::npos);
  EXPECT_EQ(LogText().find(L"default"), std::wstring::npos);
}

TEST_F(WriteRegistryTest, RemoteMachineCountsOnlyForTheMachineAndUsersRoots) {
  // A machine given with the current user's root is dropped: the write is local.
  ASSERT_TRUE(Perform(L"Write Registry", {L"FALSE", L"1|nosuchpc", key_, L"Local", L"1", L"STRING"}));
  EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, key_, L"Local", L""));
  ExpectInverse(0, L"Write Registry", L"Delete Registry", Comma({L"-2147483647|", key_, L"Local"}));
  // The backslashes are added once: "pc" becomes "\\pc", while a name that has them stays as it
  // is. The current user's and the classes root give an empty name, which stands for the local
  // registry.
  EXPECT_EQ(RemoteMachineForRoot(HKEY_LOCAL_MACHINE, L"pc"), L"\\\\pc");
  EXPECT_EQ(RemoteMachineForRoot(HKEY_USERS, L"\\\\pc"), L"\\\\pc");
  EXPECT_EQ(RemoteMachineForRoot(HKEY_CURRENT_USER, L"pc"), L"");
  EXPECT_EQ(RemoteMachineForRoot(HKEY_CLASSES_ROOT, L"pc"), L"");

  // The local machine's root goes to the named computer, which is not there: the failure is
  // ignored and its inverse withdrawn.
  ClearPending();
  EXPECT_TRUE(Perform(L"Write Registry",
                      {L"FALSE", L"2|nosuchpc", L"Software\\zovtest-nD\\" + unique_, L"Remote", L"1", L"STRING"}));
  EXPECT_EQ(PendingCount(), 0);
  // The failed remote write must not have fallen back to this computer's registry.
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, L"Software\\zovtest-nD\\" + unique_, L""));
}

TEST_F(WriteRegistryTest, RootsAreLoggedAsSignedHandleValues) {
  // Written as a subtraction because 2147483648 does not fit an int, so the lowest value has no
  // plain literal. The four handles run from 0x80000000 to 0x80000003.
  EXPECT_EQ(RegistryRootLogValue(HKEY_CLASSES_ROOT), -2147483647 - 1);
  EXPECT_EQ(RegistryRootLogValue(HKEY_CURRENT_USER), -2147483647);
  EXPECT_EQ(RegistryRootLogValue(HKEY_LOCAL_MACHINE), -2147483646);
  EXPECT_EQ(RegistryRootLogValue(HKEY_USERS), -2147483645);
  // The way back must give the same handle, since an inverse holds the root as nothing but this
  // number.
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS})
    EXPECT_EQ(RegistryRootFromLogValue(RegistryRootLogValue(root)), root);
}

TEST_F(WriteRegistryTest, EveryRootInTheTargetsView) {
  // The three keys carry unique_, so that separate runs do not meet in these shared hives.
  const std::wstring machineKey = L"Software\\zovtest-nD\\" + unique_;
  const std::wstring usersKey = L".DEFAULT\\Software\\zovtest-nD\\" + unique_;
  const std::wstring classesKey = L"zovtest-nD." + unique_;
  // code is the record's root field, a digit and a bar with no machine behind it; logged is the
  // same field as the inverse has it, with the handle's number in place of the digit.
  struct TRootCase {
    const wchar_t* code;
    HKEY root;
    std::wstring key;
    const wchar_t* logged;
  };
  const TRootCase roots[] = {
      {L"0|", HKEY_CLASSES_ROOT, classesKey, L"-2147483648|"},
      {L"2|", HKEY_LOCAL_MACHINE, machineKey, L"-2147483646|"},
      {L"3|", HKEY_USERS, usersKey, L"-2147483645|"},
  };
  for (const TRootCase& r : roots) {
    SCOPED_TRACE(WideToUtf8(r.code));
    ClearPending();
    ASSERT_TRUE(Perform(L"Write Registry", {L"FALSE", r.code, r.key, L"V", L"win32", L"STRING"}));
    DWORD type = 0;
    std::vector<BYTE> data;
    // Asks for the 32-bit view by name: on 64-bit Windows the machine's Software key exists twice,
    // and a write that went to the other one fails here.
    EXPECT_TRUE(ReadRawValue(r.root, r.key, L"V", type, data, KEY_WOW64_32KEY));
    ExpectInverse(0, L"Write Registry", L"Delete Registry", Comma({r.logged, r.key, L"V"}));
  }
  // An "x64" target writes the 64-bit view, which a 32-bit reader of the machine's software
  // key does not see.
  TargetBitness = L"x64";
  // TargetBitness decides the view for this record. The two reads that follow prove that the value
  // is in the 64-bit view and not in the 32-bit one as well.
  ASSERT_TRUE(Perform(L"Write Registry", {L"FALSE", L"2|", machineKey, L"Wide", L"x64", L"STRING"}));
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_TRUE(ReadRawValue(HKEY_LOCAL_MACHINE, machineKey, L"Wide", type, data, KEY_WOW64_64KEY));
  EXPECT_FALSE(ReadRawValue(HKEY_LOCAL_MACHINE, machineKey, L"Wide", type, data, KEY_WOW64_32KEY));
  // The action leaves the 32-bit view behind it.
  EXPECT_EQ(RegistryViewFlags.load(), static_cast<REGSAM>(KEY_WOW64_32KEY));

  // Both views are cleared, because the loop above wrote to one and the x64 record to the other.
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    testfixtures::DeleteTreeInView(HKEY_CLASSES_ROOT, classesKey, view);
    HKEY software = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | view, &software) == ERROR_SUCCESS) {
      RegDeleteTreeW(software, (L"zovtest-nD\\" + unique_).c_str());
      // RegDeleteKeyW refuses a key that still has subkeys, so the shared parent stays while
      // another run has its key below it.
      RegDeleteKeyW(software, L"zovtest-nD");
      RegCloseKey(software);
    }
  }
  RegDeleteTreeW(HKEY_USERS, usersKey.c_str());
  RegDeleteKeyW(HKEY_USERS, L".DEFAULT\\Software\\zovtest-nD");
}

// Both helpers perform a record of their own inside the caller's, so Mode and Record have to be
// put back afterwards; the made-up outer record shows whether they are.
TEST_F(WriteRegistryTest, TextAndNumberHelpersPerformNestedRecords) {
  thread_.Mode = L"Install Service";
  thread_.Record = L"outer";
  // The comma and the quotes have to come back unchanged from the record that carries the text.
  ASSERT_TRUE(thread_.WriteRegistryText(HKEY_CURRENT_USER, key_, false, L"Text", L"a, \"b\""));
  ASSERT_TRUE(thread_.WriteRegistryNumber(HKEY_CURRENT_USER, key_, true, L"Number", 7));
  // The caller's record is back.
  EXPECT_EQ(thread_.Mode, L"Install Service");
  EXPECT_EQ(thread_.Record, L"outer");
  std::wstring text;
  DWORD number = 0;
  int error = 0;
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, key_, L"Text", error, text));
  EXPECT_EQ(text, L"a, \"b\"");
  EXPECT_TRUE(ReadRegDWord(HKEY_CURRENT_USER, key_, L"Number", error, number));
  EXPECT_EQ(number, 7u);
  ASSERT_EQ(PendingCount(), 1);  // NoLog for the number
  ExpectInverse(0, L"Write Registry", L"Delete Registry", Comma({L"-2147483647|", key_, L"Text"}));
}

// Works in HKEY_CLASSES_ROOT under names the tests make unique by appending unique_ to type_.
// TearDown deletes by the members, so they must hold the names really in use.
class CreateFileTypeTest : public testfixtures::ActionRunFixture {
 protected:
  void TearDown() override {
    // The list covers both tests; a key that one of them did not create is simply not there to
    // delete.
    for (const std::wstring& key : {type_, other_, std::wstring(L".zovnd1") + unique_, std::wstring(L".zovnd2") + unique_})
      testfixtures::DeleteTreeInView(HKEY_CLASSES_ROOT, key);
    ActionRunFixture::TearDown();
  }
  // The default value of a class key as text. "<missing>" tells an absent value from an empty one,
  // and one closing zero of the stored string is cut off so that plain literals compare equal.
  std::wstring ClassText(const std::wstring& key) {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!ReadRawValue(HKEY_CLASSES_ROOT, key, L"", type, data)) return L"<missing>";
    std::wstring text = TextOfRaw(data);
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
  }
  std::wstring type_ = L"zovnd.Document";
  std::wstring other_ = L"zovnd.Other";
};

TEST_F(CreateFileTypeTest, WritesTheTypeItsIconExtensionsAndVerbs) {
  type_ += unique_;
  const std::wstring ext1 = L".zovnd1" + unique_, ext2 = L".zovnd2" + unique_;
  const std::wstring extensions = TStringList{ext1, ext2}.CommaText();
  // Lists inside a list: CommaText quotes the inner text, so its commas and quotes survive the
  // outer one. A verb has five fields: name, arguments, DDE message, application and topic.
  const std::wstring verbs = TStringList{TStringList{L"open", L"\"%1\"", L"[open(\"%1\")]", L"zovapp", L"system"}.CommaText(),
                                         TStringList{L"print", L"/p \"%1\"", L"", L"", L""}.CommaText()}
                                 .CommaText();
  ASSERT_TRUE(Perform(L"Create File Type", {type_, L"C:\\Program Files\\Zov\\zov.exe", L"Zov document",
                                            L"C:\\Program Files\\Zov\\zov.ico", L"2", extensions, verbs}));
  EXPECT_EQ(ClassText(type_), L"Zov document");
  // The icon's file and index are joined by a comma; with an empty index the file stands alone, as
  // the next test shows.
  EXPECT_EQ(ClassText(type_ + L"\\DefaultIcon"), L"C:\\Program Files\\Zov\\zov.ico,2");
  EXPECT_EQ(ClassText(ext1), type_);
  EXPECT_EQ(ClassText(ext2), type_);
  // The command is the program in quotes, a blank and the verb's arguments as given.
  EXPECT_EQ(ClassText(type_ + L"\\Shell\\open\\Command"), L"\"C:\\Program Files\\Zov\\zov.exe\" \"%1\"");
  EXPECT_EQ(ClassText(type_ + L"\\Shell\\open\\ddeexec"), L"[open(\"%1\")]");
  EXPECT_EQ(ClassText(type_ + L"\\Shell\\open\\ddeexec\\application"), L"zovapp");
  EXPECT_EQ(ClassText(type_ + L"\\Shell\\open\\ddeexec\\topic"), L"system");
  EXPECT_EQ(ClassText(type_ + L"\\Shell\\print\\Command"), L"\"C:\\Program Files\\Zov\\zov.exe\" /p \"%1\"");
  // The "print" verb has empty DDE fields, so no DDE text is written for it, not even an empty
  // one.
  EXPECT_EQ(ClassText(type_ + L"\\Shell\\print\\ddeexec"), L"<missing>");
  // Each value its own inverse: the type, its icon, two extensions, two commands, three DDE keys.
  ASSERT_EQ(PendingCount(), 9);
  // The first inverse belongs to the type's own text; its empty last field means the default
  // value.
  ExpectInverse(0, L"Write Registry", L"Delete Registry", Comma({L"-2147483648|", type_, L""}));
  const std::wstring log = LogText();
  EXPECT_NE(log.find(L"        < " + type_ + L": Zov document/C:\\Program Files\\Zov\\zov.exe >"), std::wstring::npos);
  EXPECT_NE(log.rfind(L"        </Create File Type>"), std::wstring::npos);
}

TEST_F(CreateFileTypeTest, IconWithoutIndexAndNoIcon) {
  type_ += unique_;
  ASSERT_TRUE(Perform(L"Create File Type", {type_, L"C:\\z.exe", L"Plain", L"C:\\z.ico", L"", L"", L""}));
  EXPECT_EQ(ClassText(type_ + L"\\DefaultIcon"), L"C:\\z.ico");
  ClearPending();
  // Kept in the member rather than in a local, so that TearDown finds this second type.
  other_ = type_ + L"b";
  // An index without an icon file counts for nothing: the type's text is the sole value written,
  // hence one inverse.
  ASSERT_TRUE(Perform(L"Create File Type", {other_, L"C:\\z.exe", L"Plain", L"", L"3", L"", L""}));
  EXPECT_EQ(ClassText(other_), L"Plain");
  EXPECT_EQ(ClassText(other_ + L"\\DefaultIcon"), L"<missing>");
  EXPECT_EQ(PendingCount(), 1);
}

}  // namespace
}  // namespace zov
