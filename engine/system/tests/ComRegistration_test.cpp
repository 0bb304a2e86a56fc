/*
 * Checks the COM registration helpers together with GUID texts, executable bitness, environment
 * expansion, build constants and source entries. The text functions are compared with literal
 * results, and the executable checks read small files crafted in a temporary folder. The
 * registration tests use a library and a server program that lie beside the test program and store
 * what happened to them under HKEY_CURRENT_USER, where the tests read it back. Those keys have
 * fixed names, so two of these tests must not run at the same time under one user.
 */
#include "engine/system/ComRegistration.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/threads/tests/ConditionWaitFixture.h"
#include "platform/win/WinHandles.h"
#include "engine/system/tests/SystemFolderFixture.h"

using namespace zov;

namespace {

std::wstring ExeFolder() {
  wchar_t buffer[1024];
  const DWORD got = GetModuleFileNameW(nullptr, buffer, 1024);
  std::wstring path(buffer, got);
  // The + 1 keeps the backslash, so file names can be appended directly: "C:\t\a.exe" gives
  // "C:\t\".
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring ExePath() {
  wchar_t buffer[1024];
  const DWORD got = GetModuleFileNameW(nullptr, buffer, 1024);
  return std::wstring(buffer, got);
}

class TempFolder : public ::testing::Test {
 protected:
  // Must stay declared before root_, which is initialised from it; members are initialised in
  // order of declaration.
  testfixtures::TTempFolder temp_{L"zovsys"};
  const std::wstring root_ = temp_.Path();
};

// GUID texts.

TEST(PackGuid, KnownPackedForms) {
  // The first three groups are reversed as a whole, the last two digit pair by digit pair. In the
  // first case 12345678 becomes 87654321 and 9ABC becomes CBA9, but 1234 becomes 2143 and
  // 56789ABCDEF0 becomes 6587A9CBED0F.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"{12345678-9ABC-DEF0-1234-56789ABCDEF0}", L"87654321CBA90FED21436587A9CBED0F"},
      {L"{90120000-0030-0000-0000-0000000FF1CE}", L"00002109030000000000000000F01FEC"},
      {L"{00000000-0000-0000-0000-000000000000}", L"00000000000000000000000000000000"},
      {L"{AC76BA86-7AD7-1033-7B44-A90000000001}", L"68AB67CA7DA73301B7449A0000000010"},
  };
  for (const auto& [guid, packed] : cases) EXPECT_EQ(PackGuid(guid), packed) << WideToUtf8(guid);
  EXPECT_EQ(PackGuid(L""), L"");
}

TEST(NewGuidText, FormatAndUniqueness) {
  // The pattern has no lower-case letters, so both functions must give upper-case digits, with
  // braces.
  const std::wregex form(L"\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  const std::wstring a = NewGuidText();
  const std::wstring b = NewGuidTextUpper();
  EXPECT_TRUE(std::regex_match(a, form)) << WideToUtf8(a);
  EXPECT_TRUE(std::regex_match(b, form)) << WideToUtf8(b);
  EXPECT_NE(a, b);
  // Packing drops the two braces and four hyphens of the 38 characters.
  EXPECT_EQ(PackGuid(a).size(), 32u);
}

// Executables.

void WriteHeader(const std::wstring& path, uint32_t peOffset, const char* signature, uint16_t machine) {
  // A file of 256 zero bytes with just the fields that a bitness check needs: the "MZ" mark, the
  // header offset at 0x3C, the signature and the machine number.
  std::string bytes(0x100, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // Little-endian, lowest byte first: 0x80 is stored as 80 00 00 00.
  for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<char>((peOffset >> (8 * i)) & 0xFF);
  // Offset 0 would overwrite the "MZ" mark, and 0x10000 lies beyond the 256 bytes. In both cases
  // only the offset field is written and no header follows.
  if (peOffset != 0 && peOffset + 6 <= bytes.size()) {
    for (int i = 0; i < 4; ++i) bytes[peOffset + i] = signature[i];
    bytes[peOffset + 4] = static_cast<char>(machine & 0xFF);
    bytes[peOffset + 5] = static_cast<char>(machine >> 8);
  }
  // A failed assertion here leaves only this helper; the calling test goes on.
  ASSERT_TRUE(WriteFileBytes(path, bytes));
}

TEST(Is64BitExecutable, TheTestProgramItself) {
#ifdef _WIN64
  EXPECT_TRUE(Is64BitExecutable(ExePath()));
#else
  EXPECT_FALSE(Is64BitExecutable(ExePath()));
#endif
}

TEST_F(TempFolder, CraftedHeaders) {
  // The arm64 case puts its header at 0x40 instead of 0x80, so a fixed position would not pass.
  // The "NE" case carries the x64 machine number, so only its signature can make the answer false.
  struct Case {
    const wchar_t* name;
    uint32_t offset;
    const char* signature;
    uint16_t machine;
    bool expected;
  } cases[] = {
      {L"x86.exe", 0x80, "PE\0\0", 0x14C, false},
      {L"x64.exe", 0x80, "PE\0\0", 0x8664, true},
      {L"arm64.exe", 0x40, "PE\0\0", 0xAA64, true},
      {L"ia64.exe", 0x80, "PE\0\0", 0x200, true},
      {L"nooffset.exe", 0, "PE\0\0", 0x8664, false},
      {L"nope.exe", 0x80, "NE\0\0", 0x8664, false},
      {L"beyond.exe", 0x10000, "PE\0\0", 0x8664, false},
  };
  for (const Case& c : cases) {
    WriteHeader(root_ + c.name, c.offset, c.signature, c.machine);
    EXPECT_EQ(Is64BitExecutable(root_ + c.name), c.expected) << WideToUtf8(c.name);
  }
  // The text has 35 bytes and ends before the offset field at 0x3C. The next file has the right
  // mark but ends straight after it.
  ASSERT_TRUE(WriteFileBytes(root_ + L"text.txt", "just some text, no program at all\r\n"));
  EXPECT_FALSE(Is64BitExecutable(root_ + L"text.txt"));
  ASSERT_TRUE(WriteFileBytes(root_ + L"short.exe", "MZ"));
  EXPECT_FALSE(Is64BitExecutable(root_ + L"short.exe"));
  EXPECT_FALSE(Is64BitExecutable(root_ + L"missing.exe"));
}

// Drives.

TEST(IsSolidStateDrive, NetworkShareAndMissingPathsAreNot) {
  EXPECT_FALSE(IsSolidStateDrive(L"\\\\no-such-host\\share\\folder"));
  EXPECT_FALSE(IsSolidStateDrive(L""));
  // A local path gives an answer without failing; the disk itself decides which.
  IsSolidStateDrive(L"C:\\windows");
}

// Environment.

TEST(ExpandEnvironmentText, ReferencesAndLimits) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZOVTEST_X", L"abc"));
  EXPECT_EQ(ExpandEnvironmentText(L"%ZOVTEST_X%\\y%ZOVTEST_X%"), L"abc\\yabc");
  // An unknown name stays in the text as written, percent signs included, and so does a single
  // percent sign.
  EXPECT_EQ(ExpandEnvironmentText(L"%ZOVTEST_UNDEFINED%"), L"%ZOVTEST_UNDEFINED%");
  EXPECT_EQ(ExpandEnvironmentText(L""), L"");
  EXPECT_EQ(ExpandEnvironmentText(L"50%"), L"50%");

  // Windows limits one variable to 32,767 characters, so the large results come from repeating one
  // of 30,000. Eight references give 240,000 characters and still fit; the ninth passes the limit
  // and the whole result is empty, not cut off.
  const std::wstring big(30000, L'q');
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZOVTEST_BIG", big.c_str()));
  std::wstring eight, nine;
  for (int i = 0; i < 8; ++i) eight += L"%ZOVTEST_BIG%";
  nine = eight + L"%ZOVTEST_BIG%";
  EXPECT_EQ(ExpandEnvironmentText(eight).size(), 240000u);
  EXPECT_EQ(ExpandEnvironmentText(nine), L"");  // 270,000 characters are too many
  // The environment belongs to the whole process, and programs started by later tests would
  // inherit the large value.
  SetEnvironmentVariableW(L"ZOVTEST_BIG", nullptr);
}

// Build constants and source entries.

TEST(IsBuildConstantTrue, NamesAtEvenPositionsFirstMatchDecides) {
  // Read as pairs of name and value: SINGLEINSTANCE is TRUE, Other is -1, NO is yes, Dup is FALSE,
  // dup is TRUE, and TRUE is x. Both "TRUE" and "-1" count as true, while "yes" does not.
  TStringList constants{L"SINGLEINSTANCE", L"TRUE", L"Other", L"-1", L"NO", L"yes",
                        L"Dup", L"FALSE",          L"dup",   L"TRUE", L"TRUE", L"x"};
  EXPECT_TRUE(IsBuildConstantTrue(constants, L"singleinstance"));
  EXPECT_TRUE(IsBuildConstantTrue(constants, L"OTHER"));
  EXPECT_FALSE(IsBuildConstantTrue(constants, L"NO"));
  // Names ignore case, so both Dup and dup match; the earlier pair holds FALSE and the later TRUE
  // is not reached.
  EXPECT_FALSE(IsBuildConstantTrue(constants, L"DUP"));
  EXPECT_FALSE(IsBuildConstantTrue(constants, L"MISSING"));
  EXPECT_FALSE(IsBuildConstantTrue(constants, L"FALSE"));  // a value is no name
  EXPECT_FALSE(IsBuildConstantTrue(constants, L"TRUE"));   // the name TRUE holds x
  // The name is found, but the list ends before its value.
  EXPECT_FALSE(IsBuildConstantTrue(TStringList{L"LONELY"}, L"LONELY"));
}

TEST(SourceEntries, FileAndLine) {
  EXPECT_EQ(GetSourceEntryLine(L"main.txt*120"), 120);
  EXPECT_EQ(GetSourceEntryLine(L"main.txt"), 0);
  EXPECT_EQ(GetSourceEntryLine(L"main.txt*"), 0);
  // The whole rest must be a number; the leading 12 is not taken.
  EXPECT_EQ(GetSourceEntryLine(L"main.txt*12a"), 0);
  // Splitting there leaves "b\main.txt*7" as the line text, which is no number.
  EXPECT_EQ(GetSourceEntryLine(L"C:\\a*b\\main.txt*7"), 0);  // the first "*" counts
  EXPECT_EQ(GetSourceEntryFile(L"C:\\src\\main.txt*120"), L"main");
  // Only the last extension is dropped, along with the folder.
  EXPECT_EQ(GetSourceEntryFile(L"C:\\src\\setup.script.txt*1"), L"setup.script");
  EXPECT_EQ(GetSourceEntryFile(L"C:\\src\\README*0"), L"README");
  // Without a "*" the text is no source entry, so even a valid path gives no name.
  EXPECT_EQ(GetSourceEntryFile(L"C:\\src\\main.txt"), L"");
}

// COM registration.

constexpr const wchar_t* kDllKey = L"Software\\ZovTest\\ComDll";
constexpr const wchar_t* kServerKey = L"Software\\ZovTest\\ComServer";

DWORD ReadDword(const wchar_t* keyName, const wchar_t* name) {
  DWORD value = 0, size = sizeof(value);
  // A missing value reads as 0, so an expected count of 0 also holds when the key was never
  // created.
  if (RegGetValueW(HKEY_CURRENT_USER, keyName, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) return 0;
  return value;
}

std::wstring ReadText(const wchar_t* keyName, const wchar_t* name) {
  wchar_t value[2048] = {};
  DWORD size = sizeof(value);
  // Empty stands for "not stored yet", which the waits for the server program rely on.
  if (RegGetValueW(HKEY_CURRENT_USER, keyName, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return {};
  return value;
}

class ComRegistration : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    // Cleared before the test as well as after it, because a run that was broken off leaves its
    // counts behind and the exact counts below would then be wrong.
    RegDeleteTreeW(HKEY_CURRENT_USER, kDllKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, kServerKey);
    dll_ = ExeFolder() + L"zovtest_comdll.dll";
    server_ = ExeFolder() + L"zovtest_comserver.exe";
    // An assertion that fails in SetUp skips the test body, so a library that was not built shows
    // up as this message and not as a row of failed registrations.
    ASSERT_NE(GetFileAttributesW(dll_.c_str()), INVALID_FILE_ATTRIBUTES) << "fixture library missing";
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, kDllKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, kServerKey);
    TempFolder::TearDown();
  }
  std::wstring dll_, server_;
};

TEST_F(ComRegistration, LibraryEntryRunsTwiceInItsOwnFolder) {
  const std::wstring before = GetCurrentFolder();
  EXPECT_TRUE(RegisterComFile(dll_, true));
  // One call of RegisterComFile runs the entry twice when it succeeds.
  EXPECT_EQ(ReadDword(kDllKey, L"RegisterCalls"), 2u);
  EXPECT_EQ(ReadDword(kDllKey, L"UnregisterCalls"), 0u);
  // The stored folder may differ in letter case or lack the trailing backslash, so both are evened
  // out before comparing.
  EXPECT_TRUE(SameText(AppendTrailingBackslash(ReadText(kDllKey, L"CurrentFolder")), ExeFolder()));
  EXPECT_EQ(GetCurrentFolder(), before);

  EXPECT_TRUE(RegisterComFile(dll_, false));
  EXPECT_EQ(ReadDword(kDllKey, L"UnregisterCalls"), 2u);
  // The counts add up over the test; an unchanged 2 shows that unregistering did not run the
  // register entry again.
  EXPECT_EQ(ReadDword(kDllKey, L"RegisterCalls"), 2u);
}

TEST_F(ComRegistration, FailingEntryRunsOnceAndGivesFalse) {
  UniqueRegKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kDllKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  // The value has to be there before the call, since it is what makes the library's entry fail.
  // The count of 1 below shows that the second run is left out after a failure.
  const DWORD one = 1;
  RegSetValueExW(key.get(), L"Fail", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
  const std::wstring before = GetCurrentFolder();
  EXPECT_FALSE(RegisterComFile(dll_, true));
  EXPECT_EQ(ReadDword(kDllKey, L"RegisterCalls"), 1u);
  EXPECT_EQ(GetCurrentFolder(), before);
}

TEST_F(ComRegistration, MissingFilesAndEntriesGiveFalse) {
  const std::wstring before = GetCurrentFolder();
  EXPECT_FALSE(RegisterComFile(root_ + L"missing.dll", true));
  EXPECT_FALSE(RegisterComFile(root_ + L"missing.ocx", false));
  EXPECT_FALSE(RegisterComFile(root_ + L"missing.tlb", true));
  // Through RegisterComFile a program that cannot start gives false; RegisterComServerExe raises
  // for the same path.
  EXPECT_FALSE(RegisterComFile(root_ + L"missing.exe", true));
  // Here the folder is missing too, so it cannot become the current folder; the caller's folder
  // must still be unchanged at the end.
  EXPECT_FALSE(RegisterComFile(root_ + L"no folder\\missing.dll", true));
  EXPECT_FALSE(RegisterComFile(L"", true));
  EXPECT_EQ(GetCurrentFolder(), before);
}

// A relative name is never completed from the current folder, even where the library is.
TEST_F(ComRegistration, RelativePathsAreRefused) {
  const std::wstring before = GetCurrentFolder();
  // Makes the library reachable by its bare name, so a false result comes from the refusal and not
  // from a file that was not found.
  ASSERT_TRUE(SetCurrentDirectoryW(ExeFolder().c_str()));
  for (const wchar_t* relative : {L"zovtest_comdll.dll", L".\\zovtest_comdll.dll", L"\\zovtest_comdll.dll"})
    EXPECT_FALSE(RegisterComFile(relative, true)) << relative;
  // EXPECT failures in the loop do not leave the test, so this line is reached and later tests
  // keep their folder.
  SetCurrentDirectoryW(before.c_str());
  EXPECT_EQ(ReadDword(kDllKey, L"RegisterCalls"), 0u);
  // A library without registration entries.
  EXPECT_FALSE(RegisterComFile(testfixtures::SystemFolder() + L"version.dll", true));
  EXPECT_EQ(GetCurrentFolder(), before);
}

TEST_F(ComRegistration, ServerProgramGetsItsSwitch) {
  EXPECT_TRUE(RegisterComFile(server_, true));
  // The server program is started and left to run: what it stored is all there is to see.
  std::wstring line;
  // The condition stores each reading in line, so the text that ended the wait is the one compared
  // below.
  testfixtures::WaitUntil([&] { return !(line = ReadText(kServerKey, L"CommandLine")).empty(); });
  // The path is quoted, so that a folder with spaces stays one argument.
  EXPECT_EQ(line, L"\"" + server_ + L"\" /regserver");

  // Without this the next wait would end at once on the command line left by the first start.
  RegDeleteTreeW(HKEY_CURRENT_USER, kServerKey);
  EXPECT_TRUE(RegisterComServerExe(server_, false));
  testfixtures::WaitUntil([&] { return !(line = ReadText(kServerKey, L"CommandLine")).empty(); });
  EXPECT_EQ(line, L"\"" + server_ + L"\" /unregserver");
}

TEST_F(ComRegistration, ServerProgramThatCannotStartRaises) {
  EXPECT_THROW(RegisterComServerExe(root_ + L"missing.exe", true), EOSError);
}

// A type library made on the spot, registered and unregistered under its GUID.
TEST_F(ComRegistration, TypeLibraryRegistersAndUnregisters) {
  const GUID libraryId = {0x5A0C1E57, 0x2B6D, 0x4E1F, {0x9A, 0x31, 0x77, 0x0D, 0x5E, 0xC2, 0x41, 0x8B}};
  const std::wstring path = root_ + L"zovtest.tlb";
  {
    // Declared before creator, so that the interface is released before COM is shut down. The
    // block ends before registration, which then finds the library file no longer held by its
    // creator.
    ComInit com;
    ComPtr<ICreateTypeLib2> creator;
#ifdef _WIN64
    const SYSKIND kind = SYS_WIN64;
#else
    const SYSKIND kind = SYS_WIN32;
#endif
    ASSERT_EQ(CreateTypeLib2(kind, path.c_str(), creator.put()), S_OK);
    creator->SetGuid(libraryId);
    creator->SetVersion(1, 0);
    creator->SetLcid(0);
    // SetName takes a pointer to writable text, so a literal cannot be passed directly.
    std::wstring name = L"ZovTestLibrary";
    creator->SetName(name.data());
    // The file is written to disk by this call.
    ASSERT_EQ(creator->SaveAllChanges(), S_OK);
  }
  // Must match libraryId and the version 1, 0 set above; registration files a library under its
  // GUID and then "major.minor".
  const std::wstring keyName = L"TypeLib\\{5A0C1E57-2B6D-4E1F-9A31-770D5EC2418B}\\1.0";
  // Opens the key anew on each call, so it shows the state at that moment.
  auto registered = [&] {
    UniqueRegKey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
  };
  // A key left by an earlier run would make the registration check pass without any registration.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, L"TypeLib\\{5A0C1E57-2B6D-4E1F-9A31-770D5EC2418B}");
  ASSERT_FALSE(registered());
  EXPECT_TRUE(RegisterComFile(path, true));
  EXPECT_TRUE(registered());
  EXPECT_TRUE(RegisterComFile(path, false));
  EXPECT_FALSE(registered());
  // Removes the GUID key with whatever is still below it, also when unregistering failed.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, L"TypeLib\\{5A0C1E57-2B6D-4E1F-9A31-770D5EC2418B}");
}

}  // namespace
