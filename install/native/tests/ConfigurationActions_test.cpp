/*
 * Runs the Set Environment, Edit INI File and ODBC actions for real, against the registry and INI
 * files of the computer, and checks what they leave behind. A test sets up a start state, performs
 * the action on the fixture's thread, then compares what is stored, the inverses in the pending
 * log and sometimes the setup log. The pending log is shared by the process and gathers entries,
 * so a test that performs several actions clears it before it counts again. Some cases write below
 * HKEY_LOCAL_MACHINE or into the Windows folder and need the rights for that.
 */
#include "install/native/ConfigurationActions.h"

#include <gtest/gtest.h>

#include "engine/system/Registry.h"
#include "install/native/IniFiles.h"
#include "install/native/tests/ActionRunFixture.h"
#include "platform/files/tests/FileContentFixture.h"

namespace zov {
namespace {

using testfixtures::Comma;

// ---- Set Environment --------------------------------------------------------------------

class SetEnvironmentTest : public testfixtures::ActionRunFixture {
 protected:
  // The base comes first: it draws unique_, from which the variable's name is made.
  void SetUp() override {
    ActionRunFixture::SetUp();
    name_ = L"ZOVTEST_ND_" + unique_;
  }
  // The base fixture deletes only its own keys below HKCU\Software, so the variable has to go
  // here, from the user's and the machine's Environment key. The error is not looked at, since a
  // test may well have left no value in one of them.
  void TearDown() override {
    TearDownValue();
    TTargetRegistryView view;
    int error = 0;
    DeleteRegValue(HKEY_LOCAL_MACHINE, kMachine, name_, L"", error);
    ActionRunFixture::TearDown();
  }
  // Also called before each row of the table test, so that a row never meets the variable of the
  // row before.
  void TearDownValue() {
    TTargetRegistryView view;
    int error = 0;
    DeleteRegValue(HKEY_CURRENT_USER, L"Environment", name_, L"", error);
  }
  // Every type but REG_EXPAND_SZ is written as REG_SZ.
  void Put(DWORD type, const std::wstring& value) {
    TTargetRegistryView view;
    int error = 0;
    ASSERT_TRUE(type == REG_EXPAND_SZ ? WriteRegExpandString(HKEY_CURRENT_USER, L"Environment", name_, value, L"", error)
                                      : WriteRegString(HKEY_CURRENT_USER, L"Environment", name_, value, L"", error));
  }
  // The variable's kind and text; REG_NONE when it is not there.
  DWORD Read(std::wstring& value, HKEY root = HKEY_CURRENT_USER, const wchar_t* key = L"Environment") {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    // When the variable is missing, value keeps what the caller had in it; only the returned
    // REG_NONE tells.
    if (!testfixtures::ReadRawValue(root, key, name_, type, data)) return REG_NONE;
    value = testfixtures::TextOfRaw(data);
    // The stored size counts the closing NUL: "new" takes 8 bytes, which TextOfRaw turns into 4
    // characters, and the last is dropped here. Without this the comparison with a plain literal
    // would fail.
    if (!value.empty() && value.back() == L'\0') value.pop_back();
    return type;
  }
  static constexpr const wchar_t* kMachine = L"System\\CurrentControlSet\\Control\\Session Manager\\Environment";
  std::wstring name_;
};

TEST_F(SetEnvironmentTest, ConditionsAndCombinations) {
  struct TCase {
    const char* what;
    DWORD existingType;  // REG_NONE: not defined before
    const wchar_t* existing;
    const wchar_t* value;
    // "0" sets in any case, "1" only when the variable is undefined, "2" removes it.
    const wchar_t* condition;
    // "0" puts the value in front of the old one, "1" after it, "2" in its place. No separator is
    // added: ";old" with "new" in front gives "new;old" because the semicolon was there before.
    const wchar_t* combination;
    DWORD expectedType;
    const wchar_t* expected;  // nullptr: removed
    // Whether an inverse is expected. A removal and a write that was skipped have none.
    bool logs;
  };
  const TCase cases[] = {
      {"new variable", REG_NONE, L"", L"C:\\zov", L"0", L"2", REG_SZ, L"C:\\zov", true},
      {"in front", REG_SZ, L";old", L"new", L"0", L"0", REG_SZ, L"new;old", true},
      {"after", REG_SZ, L"old;", L"new", L"0", L"1", REG_SZ, L"old;new", true},
      {"replaced", REG_SZ, L"old", L"new", L"0", L"2", REG_SZ, L"new", true},
      {"expandable kept", REG_EXPAND_SZ, L"%SystemRoot%;", L"x", L"0", L"1", REG_EXPAND_SZ, L"%SystemRoot%;x", true},
      {"only when undefined, undefined", REG_NONE, L"", L"v", L"1", L"1", REG_SZ, L"v", true},
      {"only when undefined, defined", REG_SZ, L"keep", L"v", L"1", L"2", REG_SZ, L"keep", false},
      {"removed", REG_SZ, L"gone", L"", L"2", L"2", REG_NONE, nullptr, false},
      {"removing a missing one", REG_NONE, L"", L"", L"2", L"2", REG_NONE, nullptr, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the inverse of an earlier row would stand at index 0 and the count would grow
    // from row to row.
    ClearPending();
    TearDownValue();
    if (c.existingType != REG_NONE) Put(c.existingType, c.existing);
    // The last two fields are the wish for an inverse and the choice of the machine's environment
    // over the user's.
    ASSERT_TRUE(Perform(L"Set Environment", {name_, c.value, c.condition, c.combination, L"TRUE", L"FALSE"}));
    std::wstring value;
    const DWORD type = Read(value);
    EXPECT_EQ(type, c.expectedType);
    // For a removed variable the type REG_NONE is the whole check.
    if (c.expected) {
      EXPECT_EQ(value, c.expected);
    }
    ASSERT_EQ(PendingCount(), c.logs ? 1 : 0);
    // The root is written as a signed decimal: HKEY_CURRENT_USER, 0x80000001, becomes -2147483647.
    // The data carries the value handed in, not the combined text ("new", not "new;old"), so that
    // undoing can take out that part alone; the last field is TRUE only where the value replaced
    // the old one.
    if (c.logs)
      ExpectInverse(0, L"Set Environment", L"Delete Environment",
                    Comma({L"-2147483647", L"Environment", name_, c.value, c.expectedType == REG_EXPAND_SZ ? L"2" : L"1",
                           std::wstring(c.combination) == L"2" ? L"TRUE" : L"FALSE"}));
  }
  // Nothing changed for the defined one: the detail line of a change is missing for it.
  EXPECT_EQ(LogText().find(L"< " + name_ + L"=v >"), LogText().rfind(L"< " + name_ + L"=v >"));
}

TEST_F(SetEnvironmentTest, UnloggedAndMachineWide) {
  // With the fifth field FALSE the variable is still written, as the read below shows, but no
  // inverse is logged.
  ASSERT_TRUE(Perform(L"Set Environment", {name_, L"quiet", L"0", L"2", L"FALSE", L"FALSE"}));
  EXPECT_EQ(PendingCount(), 0);
  std::wstring value;
  EXPECT_EQ(Read(value), static_cast<DWORD>(REG_SZ));

  // The user's value from above stays; this write goes to the other key. As nothing was logged
  // before, its inverse is entry 0.
  ASSERT_TRUE(Perform(L"Set Environment", {name_, L"machine", L"0", L"2", L"TRUE", L"TRUE"}));
  EXPECT_EQ(Read(value, HKEY_LOCAL_MACHINE, kMachine), static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(value, L"machine");
  ExpectInverse(0, L"Set Environment", L"Delete Environment",
                Comma({L"-2147483646", kMachine, name_, L"machine", L"1", L"TRUE"}));
  EXPECT_NE(LogText().find(L"        < " + name_ + L"=machine >"), std::wstring::npos);
}

// After Terminate both actions answer False, even though failures are ignored in this fixture: a
// stop is not a failure that may be passed over. The old value must survive and no inverse may
// remain for a change that never took place.
TEST_F(SetEnvironmentTest, StoppedBeforeTheChangeLeavesNoInverse) {
  Put(REG_SZ, L"before");
  thread_.Terminate();
  EXPECT_FALSE(Perform(L"Set Environment", {name_, L"after", L"0", L"2", L"TRUE", L"FALSE"}));
  EXPECT_FALSE(Perform(L"Edit INI File", {TempPath() + L"zov.ini", L"Sec", L"Key", L"v", L"0"}));
  EXPECT_EQ(PendingCount(), 0);
  std::wstring value;
  Read(value);
  EXPECT_EQ(value, L"before");
}

// ---- Edit INI File ------------------------------------------------------------------------

class EditIniFileTest : public testfixtures::ActionRunFixture {
 protected:
  void SetUp() override {
    ActionRunFixture::SetUp();
    file_ = TempPath() + L"zov.ini";
  }
  void Write(const std::string& content) { testfixtures::MakeFile(file_, content); }
  std::wstring Value(const wchar_t* key = L"Key") {
    wchar_t buffer[512];
    GetPrivateProfileStringW(L"Sec", key, L"<none>", buffer, 512, file_.c_str());
    return buffer;
  }
  // Operations: "0" writes, "1" writes only when the key has no value, "2" deletes the key, "3"
  // puts the value in front of a comma list, "4" takes one item out of the list.
  bool Edit(const std::wstring& value, const wchar_t* operation, const wchar_t* key = L"Key") {
    return Perform(L"Edit INI File", {file_, L"Sec", key, value, operation});
  }
  std::wstring file_;
};

// The steps build on one another: each finds the file as the step before left it.
TEST_F(EditIniFileTest, WriteOnlyWhenEmptyDeleteAndPutInFront) {
  Write("[Sec]\r\nKey=old\r\n");
  ASSERT_TRUE(Edit(L"first", L"0"));
  EXPECT_EQ(Value(), L"first");
  ASSERT_EQ(PendingCount(), 1);
  // A plain write leaves the value empty in its inverse, unlike the list operation further down,
  // whose inverse has to name the item to take out.
  ExpectInverse(0, L"Edit INI File", L"Remove INI Entry", Comma({file_, L"Sec", L"Key", L""}));

  // Only when the key has no value: it has one, so nothing changes and nothing is logged.
  ClearPending();
  ASSERT_TRUE(Edit(L"second", L"1"));
  EXPECT_EQ(Value(), L"first");
  EXPECT_EQ(PendingCount(), 0);
  ASSERT_TRUE(Edit(L"fresh", L"1", L"Other"));
  EXPECT_EQ(Value(L"Other"), L"fresh");
  EXPECT_EQ(PendingCount(), 1);

  // In front of a list: the inverse carries the value.
  ClearPending();
  ASSERT_TRUE(Edit(L"a", L"3"));
  EXPECT_EQ(Value(), L"a, first");
  ExpectInverse(0, L"Edit INI File", L"Remove INI Entry", Comma({file_, L"Sec", L"Key", L"a"}));
  // Without an old value there is no list to join, so no ", " is added.
  ASSERT_TRUE(Edit(L"z", L"3", L"New"));
  EXPECT_EQ(Value(L"New"), L"z");

  // Deleting logs nothing.
  ClearPending();
  ASSERT_TRUE(Edit(L"", L"2"));
  EXPECT_EQ(Value(), L"<none>");
  EXPECT_EQ(PendingCount(), 0);
  // The detail line shows the item handed in, "a", and not the resulting list "a, first".
  EXPECT_NE(LogText().find(L"        < " + file_ + L": [Sec] Key=a >"), std::wstring::npos);
}

TEST_F(EditIniFileTest, RemovalTakesWholeItemsOnly) {
  struct TCase {
    const char* current;
    const wchar_t* item;
    const wchar_t* expected;  // "<none>": the key went
    bool unchanged;
  };
  // Items are compared whole, without regard to case or to blanks around them: "C" takes out "c",
  // but "b" leaves "ab" alone. When the last item goes, the key goes with it.
  const TCase cases[] = {
      {"a, b, c", L"b", L"a, c", false},
      {"a, b, c", L"a", L"b, c", false},
      {"a, b, c", L"C", L"a, b", false},
      {"ab, c", L"b", L"ab, c", true},
      {"only", L"only", L"<none>", false},
      {" only ", L"ONLY", L"<none>", false},
      {"x", L"y", L"x", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.current);
    ClearPending();
    const std::string content = std::string("[Sec]\r\nKey=") + c.current + "\r\n";
    Write(content);
    ASSERT_TRUE(Edit(c.item, L"4"));
    EXPECT_EQ(Value(), c.expected);
    EXPECT_EQ(PendingCount(), 0);
    // A value that is not in the list leaves the file as it was, byte for byte.
    if (c.unchanged) {
      EXPECT_EQ(testfixtures::FileBytes(file_), content);
    }
  }
}

TEST_F(EditIniFileTest, WriteFailureIsIgnoredAndItsInverseWithdrawn) {
  // A file in a folder that is not there cannot be written.
  EXPECT_TRUE(Perform(L"Edit INI File", {TempPath() + L"missing\\zov.ini", L"Sec", L"Key", L"v", L"0"}));
  EXPECT_EQ(PendingCount(), 0);
  // The setting decides only what the action answers: True under IGNORE, False under ABORT. The
  // inverse is withdrawn either way.
  SetVariable(L"NATIVE_ERROR", L"ABORT", L"");
  EXPECT_FALSE(Perform(L"Edit INI File", {TempPath() + L"missing\\zov.ini", L"Sec", L"Key", L"v", L"0"}));
  EXPECT_EQ(PendingCount(), 0);
}

// Between the read and the write a user renames the file away and puts another in its place:
// the planted file is neither written nor taken for the one read; the edit lands in the file read.
TEST_F(EditIniFileTest, AFileSwappedAfterTheReadIsNotTheOneWritten) {
  const std::string planted = "[Sec]\r\nKey=planted\r\n";
  const std::wstring away = file_ + L".away";
  // "3" also shows that the old text came from the file that was read: the result is "new, old",
  // not "new, planted".
  for (const wchar_t* operation : {L"0", L"3"}) {
    SCOPED_TRACE(WideToUtf8(operation));
    // MoveFileExW without its replace flag fails when the target exists, so the file of the first
    // round must go before the second.
    DeleteFileW(away.c_str());
    Write("[Sec]\r\nKey=old\r\n");
    bool swapped = false;
    // Called between the read and the write. If the system refuses the rename, swapped stays false
    // and the edit is looked for under the original name.
    IniFileReadForTest = [&](const std::wstring&) {
      swapped = MoveFileExW(file_.c_str(), away.c_str(), 0) && WriteFileBytes(file_, planted);
    };
    const bool performed = Edit(L"new", operation);
    // Cleared before the assertion, which may leave the test: the hook refers to local variables
    // and must not outlive them.
    IniFileReadForTest = nullptr;
    ASSERT_TRUE(performed);
    const std::wstring edited = swapped ? away : file_;
    wchar_t buffer[64];
    GetPrivateProfileStringW(L"Sec", L"Key", L"", buffer, 64, edited.c_str());
    EXPECT_STREQ(buffer, std::wstring(operation) == L"0" ? L"new" : L"new, old");
    if (swapped) {
      EXPECT_EQ(testfixtures::FileBytes(file_), planted);
    }
  }
  DeleteFileW(away.c_str());
}

// Windows' own rules keep a file in its encoding, with what the edit does not touch.
TEST_F(EditIniFileTest, TheFileKeepsItsEncodingAndItsOtherEntries) {
  auto text = [](const wchar_t* name) { return std::wstring(L"[Sec]\r\nKey=old\r\n[Other]\r\nName=") + name + L"\r\n"; };
  auto utf16 = [](const std::wstring& wide) {
    // The bytes of the wide text as they lie in memory, two for each character; the byte order
    // mark is put in front separately.
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
  };
  struct TCase {
    const char* what;
    std::string mark;
    std::string body;
    const wchar_t* name;
  };
  const TCase cases[] = {
      {"UTF-16", "\xFF\xFE", utf16(text(L"\u00e4\u4e2d")), L"\u00e4\u4e2d"},
      {"UTF-8", "\xEF\xBB\xBF", WideToUtf8(text(L"\u00e4\u4e2d")), L"\u00e4\u4e2d"},
      {"ANSI", "", WideToAnsi(text(L"plain")), L"plain"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.mark + c.body);
    ASSERT_TRUE(Edit(L"new", L"0"));
    EXPECT_EQ(Value(), L"new");
    const std::string bytes = testfixtures::FileBytes(file_);
    // For the ANSI row the mark is empty and this compares two empty strings; that row rests on
    // the values read back.
    EXPECT_EQ(bytes.substr(0, c.mark.size()), c.mark);
    wchar_t buffer[64];
    GetPrivateProfileStringW(L"Other", L"Name", L"", buffer, 64, file_.c_str());
    EXPECT_STREQ(buffer, c.name);
  }
}

TEST_F(EditIniFileTest, AFileLargerThanTheBoundIsRefusedAndLogged) {
  {
    // Opened without sharing, so the inner block must close the handle before the action can open
    // the file.
    UniqueHandle file(CreateFileW(file_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file);
    LARGE_INTEGER size{};
    // One byte past the bound, the smallest size that is refused. Only the end of the file is
    // moved; no content is written.
    size.QuadPart = static_cast<LONGLONG>(MaxIniFileBytes) + 1;
    ASSERT_TRUE(SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN) && SetEndOfFile(file.get()));
  }
  EXPECT_TRUE(Edit(L"new", L"0"));
  EXPECT_EQ(PendingCount(), 0);
  // The unchanged size shows that the refused file was not written over either.
  EXPECT_EQ(GetFileSize64(file_), MaxIniFileBytes + 1);
  EXPECT_NE(LogText().find(file_ + L" is not read: it is larger than"), std::wstring::npos);
  SetVariable(L"NATIVE_ERROR", L"ABORT", L"");
  EXPECT_FALSE(Edit(L"new", L"0"));
}

// Another program holds the file for reading alone: it is read, but not written, as with the
// system's own calls.
TEST_F(EditIniFileTest, AFileThatMayNotBeWrittenNowIsReadButNotWritten) {
  Write("[Sec]\r\nKey=old\r\n");
  // Sharing for reading alone makes any other attempt to open the file for writing fail while this
  // handle is open.
  UniqueHandle reader(CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(reader);
  // Only when the key has none: it has one, which is read, so nothing is to be written.
  EXPECT_TRUE(Edit(L"new", L"1"));
  EXPECT_EQ(LogText().find(L"is not read"), std::wstring::npos);
  // True because failures are ignored here; the value read at the end shows that nothing was
  // written.
  EXPECT_TRUE(Edit(L"new", L"0"));
  EXPECT_EQ(PendingCount(), 0) << "the failed write withdrew its inverse";
  reader.reset();
  EXPECT_EQ(Value(), L"old");
}

TEST_F(EditIniFileTest, AMissingFileIsMadeByAWriteAndNotByARemoval) {
  // Deleting a key from a file that does not exist succeeds and must not create the file as a side
  // effect.
  ASSERT_TRUE(Edit(L"", L"2"));
  EXPECT_FALSE(PathExists(file_));
  ASSERT_TRUE(Edit(L"made", L"0"));
  EXPECT_EQ(Value(), L"made");
}

// A bare name lies in the Windows folder, where the system's own calls take it (the system may
// keep such a file in the registry).
TEST_F(EditIniFileTest, ABareNameIsTheWindowsFoldersFile) {
  const std::wstring name = L"zovtest-nD-" + unique_ + L".ini";
  const std::wstring path = WindowsFolder() + name;
  ASSERT_TRUE(Perform(L"Edit INI File", {name, L"Sec", L"Key", L"there", L"0"}));
  wchar_t buffer[64];
  GetPrivateProfileStringW(L"Sec", L"Key", L"", buffer, 64, path.c_str());
  EXPECT_STREQ(buffer, L"there");
  // With section, key and text all null the call flushes what the system has cached of the file,
  // before the file is deleted.
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, path.c_str());
  DeleteFileW(path.c_str());
}

// ---- ODBC ---------------------------------------------------------------------------------

TEST(OdbcAttributesTest, ParsesNameValueLines) {
  struct TCase {
    const wchar_t* text;
    std::vector<std::wstring> names, values;
  };
  // A line ends at the marker, in upper or lower case, or at a line break. The first "=" splits
  // it, so "B=x=y" gives "x=y" for B; a line without "=" is dropped from both lists, which keeps
  // names and values in step, and "C=" gives an empty value.
  const TCase cases[] = {
      {L"APILevel=1$NEWLINE$FileUsage=0", {L"APILevel", L"FileUsage"}, {L"1", L"0"}},
      {L"A=1$newline$B=x=y", {L"A", L"B"}, {L"1", L"x=y"}},
      {L"A=1\r\nno equals\r\nC=", {L"A", L"C"}, {L"1", L""}},
      {L"", {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.text));
    TStringList names, values;
    ParseAttributeLines(c.text, names, values);
    EXPECT_EQ(names.Items(), c.names);
    EXPECT_EQ(values.Items(), c.values);
  }
}

class OdbcTest : public testfixtures::ActionRunFixture {
 protected:
  void SetUp() override {
    ActionRunFixture::SetUp();
    driver_ = L"zovtest-nD driver " + unique_;
    driverKey_ = std::wstring(L"SOFTWARE\\ODBC\\ODBCINST.INI\\") + driver_;
  }
  // A driver is registered in two places: a key of its own, and a value in the list shared by the
  // installed drivers. From the list only this driver's value is removed, since the others belong
  // to the computer.
  void TearDown() override {
    testfixtures::DeleteTreeInView(HKEY_LOCAL_MACHINE, driverKey_);
    HKEY drivers = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers", 0,
                      KEY_ALL_ACCESS | KEY_WOW64_32KEY, &drivers) == ERROR_SUCCESS) {
      RegDeleteValueW(drivers, driver_.c_str());
      RegCloseKey(drivers);
    }
    ActionRunFixture::TearDown();
  }
  std::wstring Text(const std::wstring& key, const wchar_t* name) {
    TTargetRegistryView view;
    std::wstring text;
    int error = 0;
    return ReadRegString(HKEY_LOCAL_MACHINE, key, name, error, text) ? text : L"<none>";
  }
  DWORD Usage() {
    TTargetRegistryView view;
    DWORD usage = 0;
    int error = 0;
    // 0xFFFF means no count could be read; no test expects that number as a real count.
    return ReadRegDWord(HKEY_LOCAL_MACHINE, driverKey_, L"UsageCount", error, usage) ? usage : 0xFFFF;
  }
  std::wstring driver_;
  std::wstring driverKey_;
};

TEST_F(OdbcTest, RegistrationCountsUsage) {
  // Turns keeping for a rollback on again, which the base fixture switched off; the "Restore
  // Registry" entry below depends on it.
  SetVariable(L"NATIVE_ROLLBACK", L"", L"");
  // Registered before with the count 3: one more.
  ASSERT_TRUE(thread_.WriteRegistryNumber(HKEY_LOCAL_MACHINE, driverKey_, true, L"UsageCount", 3));
  // Only reads and adds one. Asked again in the call below it still gives 4, and the registration
  // is what stores it.
  EXPECT_EQ(NextOdbcUsageCount(driver_), 4);
  ASSERT_TRUE(RegisterOdbcDriver(thread_, driver_, L"C:\\Zov\\Odbc", L"APILevel=1$NEWLINE$SQLLevel=0", L"zovdrv.dll",
                                 L"zovset.dll", NextOdbcUsageCount(driver_)));
  EXPECT_EQ(Usage(), 4u);
  EXPECT_EQ(Text(driverKey_, L"APILevel"), L"1");
  EXPECT_EQ(Text(driverKey_, L"SQLLevel"), L"0");
  EXPECT_EQ(Text(driverKey_, L"Driver"), L"C:\\Zov\\Odbc\\zovdrv.dll");
  EXPECT_EQ(Text(driverKey_, L"Setup"), L"C:\\Zov\\Odbc\\zovset.dll");
  EXPECT_EQ(Text(driverKey_, L""), L"<none>");
  EXPECT_EQ(Text(L"SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers", driver_.c_str()), L"Installed");
  // The nested writes log no inverse of their own (the driver's is the action's): only the
  // old count, kept for a rollback.
  ASSERT_EQ(PendingCount(), 1);
  EXPECT_EQ(PendingNativeElements[0], L"Restore Registry");
  EXPECT_NE(LogText().find(L"        < " + driver_ + L" >"), std::wstring::npos);
}

TEST_F(OdbcTest, FirstRegistrationAndAKeyWithoutCount) {
  EXPECT_EQ(NextOdbcUsageCount(driver_), 1);
  // The folder ends in a backslash here and not in the test above; both give a path with a single
  // one. An empty setup file name leaves the Setup value out.
  ASSERT_TRUE(RegisterOdbcDriver(thread_, driver_, L"C:\\Zov\\", L"", L"zovdrv.dll", L"", NextOdbcUsageCount(driver_)));
  EXPECT_EQ(Usage(), 1u);
  EXPECT_EQ(Text(driverKey_, L"Driver"), L"C:\\Zov\\zovdrv.dll");
  EXPECT_EQ(Text(driverKey_, L"Setup"), L"<none>");
  EXPECT_EQ(PendingCount(), 0);

  // A key that exists without a readable count counts as used once.
  HKEY key = nullptr;
  // The 32-bit view has to be named, because the key was written there for the Win32 target.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, driverKey_.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key));
  RegDeleteValueW(key, L"UsageCount");
  RegCloseKey(key);
  // The key without a count is taken as 1, and this registration makes it 2.
  EXPECT_EQ(NextOdbcUsageCount(driver_), 2);
  ASSERT_TRUE(RegisterOdbcDriver(thread_, driver_, L"C:\\Zov", L"", L"zovdrv.dll", L"", NextOdbcUsageCount(driver_)));
  EXPECT_EQ(Usage(), 2u);
}

TEST_F(OdbcTest, DriverWithoutFilesRegistersNothing) {
  // A command id missing from the file list: no file placed, so no registration.
  ASSERT_TRUE(Perform(L"Install ODBC Driver", {L"{no such command}", driver_, L"C:\\Zov", L"APILevel=1"}));
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, driverKey_, L""));
  EXPECT_EQ(PendingCount(), 0);
  // The flag has to be true after the action on this early way out as well.
  EXPECT_TRUE(thread_.ByteProgress);
}

TEST_F(OdbcTest, DataSourceOfAnUnknownDriverIsNotLoggedAndItsAttributesNeverShow) {
  ASSERT_TRUE(Perform(L"Create ODBC DSN",
                      {L"zovtest dsn", driver_, L"TRUE", L"Server=here\r\nUID=sa\r\nPWD=Zov$ecret9"}));
  EXPECT_EQ(PendingCount(), 0);
  const std::wstring log = LogText();
  EXPECT_EQ(log.find(L"Zov$ecret9"), std::wstring::npos);
  EXPECT_EQ(log.find(L"Server=here"), std::wstring::npos);
  // Shows that the action was logged to its end, so the missing attributes above are not just the
  // sign of an empty log.
  EXPECT_NE(log.find(L"</Create ODBC DSN>"), std::wstring::npos);
  // The length 7 is given so that both closing NULs are kept: five characters of "DSN=x" and two
  // NULs. Built from the pointer alone, the string would end at the first.
  EXPECT_FALSE(ConfigOdbcDataSource(nullptr, 1, driver_, std::wstring(L"DSN=x\0\0", 7)));
}

}  // namespace
}  // namespace zov
