/*
 * Exercises the registry statements against real keys and Write Registry against recorded
 * installer properties. The fixture makes a random key below HKEY_CURRENT_USER and fills and
 * inspects it with plain Win32 calls, so the expected state does not depend on the statements
 * being tested. Target bitness, registry view and hooks are global, so SetUp brings them to a
 * known state before each test. A separate table covers KeyLostLevels, the check that stops a
 * deletion whose path shrank when its variables were expanded.
 */
#include "engine/statements/system/RegistryStatements.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/statements/installation/BuildTimeStatements.h"
#include "engine/statements/script/VariableStatements.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "engine/system/Wow64.h"
#include "platform/classes/SysUtils.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

using ::testing::ElementsAre;

// ---- Deletion guard -------------------------------------------------------------------------

TEST(KeyLostLevelsTest, RefusesKeysThatLostALevel) {
  // This test runs without the fixture, so it makes the variable store itself and empties it again
  // at the end.
  CreateVariableStore();
  ClearVariables();
  SetVariable(L"EMPTY", L"", L"");
  SetVariable(L"APPKEY", L"Software\\Vendor\\App", L"");
  SetVariable(L"A\\B", L"", L"");  // a name holding a backslash, empty
  SetVariable(L"C\\D", L"Sub", L"");
  SetVariable(L"BACKSLASH", L"\\", L"");
  SetVariable(L"TRAILING", L"Vendor\\", L"");
  SetVariable(L"LEADING", L"\\Vendor", L"");
  SetVariable(L"DOUBLED", L"Vendor\\\\App", L"");  // a doubled backslash is one separator
  SetVariable(L"GAP", L"Vendor\\\\\\\\App", L"");
  // The danger is a deletion that hits a parent: Software\$EMPTY$ expands to Software and a bare
  // backslash, which would remove Software itself. A level that still holds some text, as in
  // App$EMPTY$, is not lost. Two backslashes in a row count as one separator, while the four in
  // GAP leave an empty level between them.
  struct Case {
    const wchar_t* raw;
    bool lost;
  } cases[] = {
      {L"", true},
      {L"$EMPTY$", true},
      {L"\\", true},
      {L"Software\\$EMPTY$", true},
      {L"Software\\$EMPTY$\\Settings", true},
      {L"$APPKEY$\\$EMPTY$", true},
      {L"$EMPTY$$EMPTY$\\Software", true},
      {L"Software\\Vendor\\App", false},
      {L"$APPKEY$", false},
      {L"$APPKEY$\\Settings\\", false},
      {L"Software\\\\Vendor\\\\", false},
      {L"Software\\App$EMPTY$", false},
      {L"Software\\$UNDEFINED$", false},
      // The levels are split after expansion, against the backslashes the script wrote.
      {L"Software\\P\\$A\\B$", true},
      {L"Software\\P\\$C\\D$", false},
      {L"Software\\$BACKSLASH$\\X", true},
      {L"Software\\$BACKSLASH$", true},
      {L"Software\\$TRAILING$", true},
      {L"Software\\$LEADING$", true},
      {L"Software\\$GAP$", true},
      {L"Software\\$DOUBLED$\\X", false},
      {L"Software\\x$BACKSLASH$y", false},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyLostLevels(c.raw), c.lost) << WideToUtf8(c.raw);
  ClearVariables();
}

// ---- Statements on a test key ---------------------------------------------------------------

std::wstring RandomName() {
  // The process id is added to the random number so that tests running side by side, or keys left
  // from an earlier run, do not collide.
  std::random_device device;
  return L"t" + std::to_wstring(device()) + L"_" + std::to_wstring(GetCurrentProcessId());
}

class RegistryStatementTest : public testing::StatementRunFixture {
 protected:
  void SetUp() override {
    StatementRunFixture::SetUp();
    TargetBitness = L"Win32";
    SetRegistryView32();
    // Hooks from an earlier test may refer to local variables that no longer exist, so they are
    // replaced before a statement can call them.
    RegistryStatementHooks() = TRegistryStatementHooks{};
    key_ = L"Software\\ZovTest\\" + RandomName();
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             raw_.put(), nullptr));
  }
  // The test's own handle is closed before its key is deleted. RegDeleteKeyW refuses a key that
  // has subkeys, so the shared ZovTest key survives while another process still has a test key
  // below it.
  void TearDown() override {
    raw_.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\ZovTest");
    TargetBitness = L"Win32";
    SetRegistryView32();
    StatementRunFixture::TearDown();
  }
  // Writes the bytes exactly as given, which lets a test store data that is empty or lacks its
  // terminator.
  void Put(const wchar_t* name, DWORD kind, const void* data, DWORD size) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(raw_.get(), name, 0, kind, static_cast<const BYTE*>(data), size));
  }
  // The size is in bytes and includes the terminator: "hello" takes (5 + 1) * 2 = 12.
  void PutText(const wchar_t* name, const std::wstring& text, DWORD kind = REG_SZ) {
    Put(name, kind, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  // RegCreateKeyExW also makes the levels in between, so "Two\Deeper" creates both keys.
  void SubKey(const std::wstring& path) {
    UniqueRegKey k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, (key_ + L"\\" + path).c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, k.put(), nullptr));
  }
  // The path starts at the root, not at key_. Without a value name only the key itself is looked
  // for.
  bool Exists(const std::wstring& path, const wchar_t* value = nullptr) {
    UniqueRegKey k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS) return false;
    return !value || RegQueryValueExW(k.get(), value, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }

  // Root code 1 is the current user, and an empty key means the key of this test. R is overwritten
  // by each call of Check and Read, so the result is returned at once.
  std::wstring Check(const std::wstring& value, const std::wstring& key = L"") {
    Run(L"Check Registry", {L"R", L"1", key.empty() ? key_ : key, value});
    return GetVariable(L"R");
  }
  std::wstring Read(const std::wstring& value, const std::wstring& key = L"") {
    Run(L"Read Registry", {L"R", L"1", key.empty() ? key_ : key, value});
    return GetVariable(L"R");
  }

  std::wstring key_;
  UniqueRegKey raw_;
};

TEST_F(RegistryStatementTest, CheckRegistryByValueKind) {
  PutText(L"Text", L"hello");
  PutText(L"Expand", L"%TEMP%\\x", REG_EXPAND_SZ);
  PutText(L"", L"default text");
  // A DWORD is shown as a signed number, so 4294967295 comes back as -1.
  const DWORD minusOne = 4294967295u, seven = 7;
  Put(L"MinusOne", REG_DWORD, &minusOne, 4);
  Put(L"Seven", REG_DWORD, &seven, 4);
  const BYTE bytes[] = {1, 171, 0};
  Put(L"Binary", REG_BINARY, bytes, 3);
  Put(L"EmptyBinary", REG_BINARY, bytes, 0);
  // Sizes are in bytes: a, zero, b, zero, zero are five characters, hence 10.
  Put(L"Multi", REG_MULTI_SZ, L"a\0b\0\0", 10);
  // An empty string ends a multi-string value, so the c after the gap is not reported.
  Put(L"MultiGap", REG_MULTI_SZ, L"a\0\0c\0\0", 12);
  Put(L"EmptyMulti", REG_MULTI_SZ, L"\0", 2);
  const uint64_t q = 5;
  Put(L"Quad", REG_QWORD, &q, 8);
  // Six bytes are just the three letters, without a terminator. The statement has to go by the
  // stored size to return exactly "abc".
  Put(L"Unterminated", REG_SZ, L"abc", 6);
  // A stored text that looks like one of Check's own markers. Check passes it on, while Read turns
  // it into an empty result, just as it does for a key that is missing.
  PutText(L"Word", L"NO$KEY");

  // Check answers with a marker such as NO$VALUE where Read gives an empty text, so only Check can
  // tell a missing value from an empty one. Expandable text is returned unexpanded, bytes become
  // two hex digits each (171 is AB), and lines are joined with $NEWLINE$.
  struct Case {
    const wchar_t* value;
    const wchar_t* check;
    const wchar_t* read;
  } cases[] = {
      {L"Text", L"hello", L"hello"},
      {L"Expand", L"%TEMP%\\x", L"%TEMP%\\x"},
      {L"", L"default text", L"default text"},
      {L"MinusOne", L"-1", L"-1"},
      {L"Seven", L"7", L"7"},
      {L"Binary", L"01AB00", L"01AB00"},
      {L"EmptyBinary", L"", L""},
      {L"Multi", L"a$NEWLINE$b", L"a$NEWLINE$b"},
      {L"MultiGap", L"a", L"a"},
      {L"EmptyMulti", L"", L""},
      {L"Quad", L"UNKNOWN$TYPE", L""},
      {L"Unterminated", L"abc", L"abc"},
      {L"Word", L"NO$KEY", L""},
      {L"Missing", L"NO$VALUE", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Check(c.value), c.check) << WideToUtf8(c.value);
    EXPECT_EQ(Read(c.value), c.read) << WideToUtf8(c.value);
  }
  EXPECT_EQ(Check(L"Text", key_ + L"\\Missing"), L"NO$KEY");
  EXPECT_EQ(Read(L"Text", key_ + L"\\Missing"), L"");
  // Backslashes around the key path are ignored.
  EXPECT_EQ(Check(L"Text", L"\\" + key_ + L"\\"), L"hello");
}

TEST_F(RegistryStatementTest, ComputerNamesOnlyForRemoteRoots) {
  PutText(L"Text", L"local");
  // The current user's root is never reached remotely.
  Run(L"Check Registry", {L"R|NoSuchComputerZov", L"1", key_, L"Text"});
  // The part after the bar names a computer and is not part of the variable name, so the result is
  // in R.
  EXPECT_EQ(GetVariable(L"R"), L"local");
  // Root 2 is the local machine, which can be opened on another computer, so here the unknown name
  // matters.
  Run(L"Check Registry", {L"R|NoSuchComputerZov", L"2", L"SOFTWARE\\Microsoft", L""});
  EXPECT_EQ(GetVariable(L"R"), L"NO$COMPUTER");
  Run(L"Read Registry", {L"R|NoSuchComputerZov", L"2", L"SOFTWARE\\Microsoft", L""});
  EXPECT_EQ(GetVariable(L"R"), L"");
  Run(L"Find All Registry", {L"R|NoSuchComputerZov", L"2", L"SOFTWARE", L"TRUE"});
  EXPECT_EQ(GetVariable(L"R"), L"");
  // The two backslashes are added only when missing. An empty result stands for a root that is
  // opened locally.
  EXPECT_EQ(RemoteComputerForRoot(HKEY_LOCAL_MACHINE, L"pc"), L"\\\\pc");
  EXPECT_EQ(RemoteComputerForRoot(HKEY_USERS, L"\\\\pc"), L"\\\\pc");
  EXPECT_EQ(RemoteComputerForRoot(HKEY_CLASSES_ROOT, L"pc"), L"");
  // The root has to be a number: a text throws. An unknown number makes Check report NO$KEY,
  // whereas Delete Registry takes it as the current user.
  EXPECT_THROW(Run(L"Check Registry", {L"R", L"HKCU", key_, L"Text"}), EConvertError);
  Run(L"Check Registry", {L"R", L"9", key_, L"Text"});
  EXPECT_EQ(GetVariable(L"R"), L"NO$KEY");
}

TEST_F(RegistryStatementTest, TargetBitnessSelectsTheView) {
  // Only 64-bit Windows has two registry views, so elsewhere there is nothing to choose between.
  if (!IsWow64()) GTEST_SKIP() << "no 64-bit Windows";
  const std::wstring key = L"Software\\ZovStmtView" + RandomName();
  UniqueRegKey k;
  // Created in the 64-bit view only, where a 32-bit target must not see it. Writing below
  // HKEY_LOCAL_MACHINE needs administrator rights.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                                           KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, k.put(), nullptr));
  const std::wstring data = L"sixty-four";
  RegSetValueExW(k.get(), L"V", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>((data.size() + 1) * 2));
  Run(L"Read Registry", {L"R", L"2", key, L"V"});
  EXPECT_EQ(GetVariable(L"R"), L"");
  EXPECT_EQ(RegistryViewFlags.load(), static_cast<REGSAM>(KEY_WOW64_32KEY));
  TargetBitness = L"x64";
  Run(L"Read Registry", {L"R", L"2", key, L"V"});
  EXPECT_EQ(GetVariable(L"R"), L"sixty-four");
  // The statement switches to the 64-bit view just for its own work. The global flags must be back
  // at 32 bits afterwards, or later registry calls would look in the other view.
  EXPECT_EQ(RegistryViewFlags.load(), static_cast<REGSAM>(KEY_WOW64_32KEY));
  Run(L"Delete Registry", {L"2", key, L"", L"TRUE"});
  UniqueRegKey gone;
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, gone.put()));
  // The second deletion removes the key if the statement failed to do so; otherwise it finds
  // nothing.
  k.reset();
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
}

TEST_F(RegistryStatementTest, FindAllRegistryListsNames) {
  PutText(L"", L"d");
  PutText(L"A", L"1");
  PutText(L"B", L"2");
  SubKey(L"One");
  SubKey(L"Two\\Deeper");
  // The variable is given as "Names" and read as NAMES, which shows that case does not matter. The
  // last parameter chooses between values (FALSE) and subkeys (TRUE).
  Run(L"Find All Registry", {L"Names", L"1", key_, L"FALSE"});
  std::wstring values = GetVariable(L"NAMES");
  for (const wchar_t* name : {L"(Default)", L"A", L"B"})
    EXPECT_NE(values.find(name), std::wstring::npos) << WideToUtf8(name);
  // The registry promises no order of values, so each name is searched for and then only the total
  // length compared: 9 + 9 + 1 + 9 + 1 = 29 characters, which leaves no room for a further name.
  EXPECT_EQ(values.size(), std::wstring(L"(Default)$NEWLINE$A$NEWLINE$B").size());
  Run(L"Find All Registry", {L"NAMES", L"1", key_, L"TRUE"});
  // Only direct subkeys are listed; Deeper lies one level further down.
  EXPECT_EQ(GetVariable(L"NAMES"), L"One$NEWLINE$Two");
  Run(L"Find All Registry", {L"NAMES", L"1", key_ + L"\\One", L"TRUE"});
  EXPECT_EQ(GetVariable(L"NAMES"), L"");
  // An empty list is stored as an empty text and must not remove the variable.
  EXPECT_TRUE(IsVariableDefined(L"NAMES"));
  Run(L"Find All Registry", {L"NAMES", L"1", key_ + L"\\Missing", L"FALSE"});
  EXPECT_EQ(GetVariable(L"NAMES"), L"");
}

TEST_F(RegistryStatementTest, DeleteRegistryValuesAndTrees) {
  PutText(L"Keep", L"1");
  PutText(L"Drop", L"2");
  SubKey(L"Tree\\A\\B");
  SubKey(L"Tree\\C");
  SetVariable(L"SUB", L"Tree", L"");
  // FALSE deletes the named value, TRUE the whole key with everything below it.
  Run(L"Delete Registry", {L"1", key_, L"Drop", L"FALSE"});
  EXPECT_FALSE(Exists(key_, L"Drop"));
  EXPECT_TRUE(Exists(key_, L"Keep"));
  Run(L"Delete Registry", {L"1", key_ + L"\\$SUB$", L"", L"TRUE"});
  EXPECT_FALSE(Exists(key_ + L"\\Tree"));
  EXPECT_TRUE(Exists(key_, L"Keep"));
  // Missing things are no error.
  Run(L"Delete Registry", {L"1", key_ + L"\\Tree", L"", L"TRUE"});
  Run(L"Delete Registry", {L"1", key_, L"Drop", L"FALSE"});
  // An unknown root code means the current user.
  Run(L"Delete Registry", {L"7", key_, L"Keep", L"FALSE"});
  EXPECT_FALSE(Exists(key_, L"Keep"));
}

TEST_F(RegistryStatementTest, DeleteRegistryRefusesKeysThatLostALevel) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring log = std::wstring(temp) + L"zovstmt_" + RandomName() + L".log";
  SetSetupLogPath(log);
  SubKey(L"Child");
  PutText(L"Value", L"1");
  SetVariable(L"EMPTY", L"", L"");
  // Expanded, this path would be the test key itself, and the statement would take Child and Value
  // with it. The third run would be left with the root alone.
  Run(L"Delete Registry", {L"1", key_ + L"\\$EMPTY$", L"", L"TRUE"});
  Run(L"Delete Registry", {L"1", key_ + L"\\$EMPTY$", L"Value", L"FALSE"});
  Run(L"Delete Registry", {L"1", L"$EMPTY$", L"", L"TRUE"});
  // Split before expansion this was two levels below the key, the last one unknown.
  SetVariable(L"Child\\Tree", L"", L"");
  Run(L"Delete Registry", {L"1", key_ + L"\\$Child\\Tree$", L"", L"TRUE"});
  // Taken back before the log is read: the file is opened with share mode 0, which fails while
  // another handle has it open.
  SetSetupLogPath(L"");
  EXPECT_TRUE(Exists(key_ + L"\\Child"));
  EXPECT_TRUE(Exists(key_, L"Value"));
  UniqueHandle file(CreateFileW(log.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file);
  char buffer[4096];
  DWORD got = 0;
  ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr);
  // The log holds two bytes per character, so the byte count is halved. The buffer covers its
  // first 2048 characters, and only these are searched.
  const std::wstring text(reinterpret_cast<const wchar_t*>(buffer), got / 2);
  EXPECT_NE(text.find(L"nothing deleted"), std::wstring::npos);
  file.reset();
  DeleteFileW(log.c_str());
}

TEST_F(RegistryStatementTest, DeleteRegistryTakesOverPermissions) {
  std::vector<std::wstring> calls;
  // The returned pointer owns the changed permissions. Its deleter writes to the same list, so the
  // order of calls shows when the statement let go of it.
  RegistryStatementHooks().OverrideRegistryPermissions = [&](HKEY root, const std::wstring& key,
                                                             const std::wstring& machine) {
    EXPECT_EQ(root, HKEY_CURRENT_USER);
    EXPECT_EQ(machine, L"");
    calls.push_back(L"override " + key);
    return std::shared_ptr<void>(new int(1), [&calls](void* p) {
      calls.push_back(L"free");
      delete static_cast<int*>(p);
    });
  };
  RegistryStatementHooks().RestoreRegistryPermissions = [&](const std::shared_ptr<void>&) {
    calls.push_back(L"restore");
  };
  PutText(L"V", L"1");
  SubKey(L"K");
  Run(L"Delete Registry", {L"1", key_, L"V", L"FALSE"});
  Run(L"Delete Registry", {L"1", key_ + L"\\K", L"", L"TRUE"});
  // After deleting a value the key remains, so its permissions are restored while the pointer is
  // still held, and then it is freed. After deleting a whole key there is nothing to restore, so
  // only the free follows.
  EXPECT_THAT(calls, ElementsAre(L"override " + key_, L"restore", L"free", L"override " + key_ + L"\\K", L"free"));
  EXPECT_FALSE(Exists(key_ + L"\\K"));
}

TEST_F(RegistryStatementTest, WriteRegistrySetsInstallerProperties) {
  std::vector<std::wstring> queued;
  // The service table is global, so the former function is kept and put back at the end, before
  // the locals captured by the lambda go out of scope.
  auto saved = InterpreterServices().QueueInstallerProperty;
  InterpreterServices().QueueInstallerProperty = [&](const std::wstring& name, const std::wstring& value) {
    queued.push_back(name + L"=" + value);
  };
  // The entries work as a pair: command id and statement index. The 3 passed to Run finds
  // 0000ABCD, while index 4 below has no entry and throws.
  CommandHeaderIndex.Add(L"0000ABCD");
  CommandHeaderIndex.Add(L"3");
  SetVariable(L"APPDIR", L"C:\\\\App", L"");
  SetVariable(L"NAME", L"two\r\nlines", L"");
  // Only parameters holding a variable produce a property. Counting from 0 at "2|", the data has
  // number 3 and the key number 1, hence the endings _3 and _1. The doubled backslashes are
  // reduced to single ones after expansion.
  Run(L"Write Registry", {L"10", L"2|", L"Software\\Vendor", L"Path", L"$APPDIR$\\\\bin", L"TRUE", L"FALSE"}, 3);
  Run(L"Write Registry", {L"10", L"2|", L"Software\\$NAME$", L"Literal", L"data", L"TRUE", L"FALSE"}, 3);
  EXPECT_THAT(queued, ElementsAre(L"A0000ABCD=TRUE", L"P0000ABCD_3=C:\\App\\bin", L"A0000ABCD=TRUE",
                                  L"P0000ABCD_1=Software\\two\r\nlines"));
  // Names and values alternate in one flat list. A line break is stored here as $NEWLINE$, while
  // the queued property above gets the real characters.
  EXPECT_THAT(SavedPropertyList.Items(),
              ElementsAre(L"A0000ABCD", L"TRUE", L"P0000ABCD_3", L"C:\\App\\bin", L"A0000ABCD", L"TRUE",
                          L"P0000ABCD_1", L"Software\\two$NEWLINE$lines"));
  // A statement the build gave no command id.
  EXPECT_THROW(Run(L"Write Registry", {L"10", L"2|", L"K", L"V", L"D", L"TRUE", L"FALSE"}, 4), Exception);

  // Native mode hands the statement to the native engine; false ends the run.
  SetVariable(L"NATIVE_ENGINE", L"TRUE", L"");
  SetVariable(L"NATIVE_ROLLBACK", L"FALSE", L"");
  queued.clear();
  int handed = 0;
  bool result = true;
  // The hook captures result by reference, so setting it to false below changes the answer for the
  // second run.
  NativeEngineHooks().RunNativeEngine = [&](const std::wstring& mode, TScriptRun& run, bool delayed) {
    EXPECT_EQ(mode, L"Write Registry");
    EXPECT_EQ(run.CurrentStatementName, L"Write Registry");
    EXPECT_FALSE(delayed);
    ++handed;
    return result;
  };
  Run(L"Write Registry", {L"10", L"2|", L"K", L"V", L"$NAME$", L"TRUE", L"FALSE"}, 3);
  EXPECT_FALSE(ended_);
  result = false;
  Run(L"Write Registry", {L"10", L"2|", L"K", L"V", L"$NAME$", L"TRUE", L"FALSE"}, 3);
  EXPECT_TRUE(ended_);
  EXPECT_EQ(handed, 2);
  // In native mode the statement leaves the work to the engine and must not queue properties as
  // well.
  EXPECT_TRUE(queued.empty());
  NativeEngineHooks() = {};
  InterpreterServices().QueueInstallerProperty = saved;
}

}  // namespace
}  // namespace zov
