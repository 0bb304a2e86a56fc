/*
 * Checks what is reported about the Windows version, user, display, memory, folders, files and
 * paths. Version decoding runs on made-up records, while the other tests query the live machine
 * and compare with direct Win32 calls or plausible ranges. Several expectations therefore depend
 * on the test machine, such as an elevated administrator account or short names on the temporary
 * volume. Tests that change the registry view, registry values, thread token or disk undo it
 * themselves, through fixtures, a guard object or an explicit call, since later tests share the
 * process.
 */
#include "engine/system/SystemInfo.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/system/Wow64.h"
#include "platform/files/tests/TestProgramFolder.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

std::wstring ProgramFolderOfTest() { return testfixtures::TestProgramFolder(); }

OSVERSIONINFOW FakeVersion(DWORD platform, DWORD major, DWORD minor, DWORD build,
                           const wchar_t* servicePack) {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  info.dwPlatformId = platform;
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  info.dwBuildNumber = build;
  // Copies at most 127 of the 128 characters. The record was zeroed above, so the last one stays
  // null even if the text fills the rest.
  wcsncpy(info.szCSDVersion, servicePack, 127);
  return info;
}

// On the Windows 9x platform the build field repeats major and minor in its high word: 0x040A08AE
// is 4, 10 and build 2222. That row must give minor 11, while 0x040A08AD, one build lower, keeps
// 10. An NT system with the same 4.10 also keeps 10, so the platform has to be looked at first.
TEST(SystemInfoVersionTest, DecodesPlatformVersionAndServicePack) {
  struct Case {
    OSVERSIONINFOW info;
    bool isNT;
    int major, minor, servicePack;
  };
  const Case cases[] = {
      {FakeVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10, 0x040A08AE, L" A "), false, 4, 11, 0},  // 98 SE
      {FakeVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10, 0x040A07CE, L""), false, 4, 10, 0},     // 98
      {FakeVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10, 0x040A08AD, L""), false, 4, 10, 0},     // 2221
      {FakeVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 90, 0x045A0BB8, L""), false, 4, 90, 0},     // Me
      {FakeVersion(VER_PLATFORM_WIN32_NT, 4, 10, 3000, L""), true, 4, 10, 0},
      {FakeVersion(VER_PLATFORM_WIN32_NT, 5, 1, 2600, L"Service Pack 2"), true, 5, 1, 2},
      {FakeVersion(VER_PLATFORM_WIN32_NT, 6, 1, 7601, L"Service Pack 1"), true, 6, 1, 1},
      {FakeVersion(VER_PLATFORM_WIN32_NT, 6, 1, 7600, L""), true, 6, 1, 0},
      {FakeVersion(VER_PLATFORM_WIN32_NT, 10, 0, 19045, L""), true, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " build " << c.info.dwBuildNumber);
    // Each output starts with a value the row does not expect, so one that is left unset shows up
    // as a failure.
    bool isNT = !c.isNT;
    int major = -1, minor = -1, servicePack = -1;
    DecodeWindowsVersion(c.info, isNT, major, minor, servicePack);
    EXPECT_EQ(c.isNT, isNT);
    EXPECT_EQ(c.major, major);
    EXPECT_EQ(c.minor, minor);
    EXPECT_EQ(c.servicePack, servicePack);
  }
}

// Looking from ten down matters for "Service Pack 10": going up from 1, the digit 1 in it would
// match first and give 1. A text without a number and the number 0 both give 0.
TEST(SystemInfoVersionTest, ServicePackIsTheFirstNumberFromTenDown) {
  const std::pair<const wchar_t*, int> cases[] = {
      {L"", 0},
      {L"Service Pack 1", 1},
      {L"Service Pack 2", 2},
      {L"Service Pack 6a", 6},
      {L"Service Pack 10", 10},
      {L"Service Pack", 0},
      {L"Service Pack 0", 0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(expected, ServicePackFromText(text)) << std::string(text, text + wcslen(text));
  }
}

TEST(SystemInfoVersionTest, RealQueryIsPlausible) {
  bool isNT = false;
  int major = 0, minor = 0, servicePack = -1;
  GetWindowsVersion(isNT, major, minor, servicePack);
  EXPECT_TRUE(isNT);
  EXPECT_GE(major, 5);
  EXPECT_GE(minor, 0);
  EXPECT_GE(servicePack, 0);
  EXPECT_LE(servicePack, 10);
}

// Holds only for a run under an elevated account that belongs to Administrators and Users but not
// to Guests.
TEST(SystemInfoIdentityTest, GroupsAndElevationOfTheToken) {
  EXPECT_TRUE(IsAdministratorsMember());
  EXPECT_TRUE(IsUsersMember());
  EXPECT_FALSE(IsGuestsMember());
  EXPECT_TRUE(IsProcessElevated());
  EXPECT_TRUE(IsElevatedAdmin());
}

// The thread's token is asked before the process's, and a group held for deny only counts.
TEST(SystemInfoIdentityTest, ThreadTokenWithDenyOnlyAdministratorsStillCounts) {
  UniqueHandle process;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, process.put()));
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  alignas(DWORD) BYTE sidBuffer[SECURITY_MAX_SID_SIZE] = {};
  // Builds the SID of the Administrators group, S-1-5-32-544: the NT authority 5 followed by two
  // sub-authorities, which are filled in next. The buffer is aligned for DWORD because these are
  // stored as such.
  ASSERT_TRUE(InitializeSid(sidBuffer, &nt, 2));
  *GetSidSubAuthority(sidBuffer, 0) = SECURITY_BUILTIN_DOMAIN_RID;
  *GetSidSubAuthority(sidBuffer, 1) = DOMAIN_ALIAS_RID_ADMINS;
  SID_AND_ATTRIBUTES disable = {sidBuffer, 0};
  UniqueHandle restricted;
  // Naming the group among the SIDs to disable marks it as deny-only in the new token; it stays
  // listed there but no longer grants access.
  if (!CreateRestrictedToken(process.get(), 0, 1, &disable, 0, nullptr, 0, nullptr, restricted.put()))
    GTEST_SKIP() << "restricted tokens unsupported: " << GetLastError();
  UniqueHandle impersonation;
  // A thread takes only an impersonation token, and CreateRestrictedToken made a primary one from
  // the process token, so it is converted here.
  ASSERT_TRUE(DuplicateToken(restricted.get(), SecurityImpersonation, impersonation.put()));
  ASSERT_TRUE(SetThreadToken(nullptr, impersonation.get()));
  UniqueHandle thread;
  // Shows that the thread really carries a token; otherwise the answers below could come from the
  // process token and prove nothing. TRUE has access checked against the process instead of the
  // restricted identity.
  const bool opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, thread.put());
  const bool member = IsAdministratorsMember();
  const bool users = IsUsersMember();
  // The answers are stored first and checked after this call, because a failing ASSERT returns at
  // once and would leave the thread with the restricted token.
  RevertToSelf();
  ASSERT_TRUE(opened);
  EXPECT_TRUE(member);
  EXPECT_TRUE(users);
}

TEST(SystemInfoIdentityTest, NamesOfUserDomainAndComputer) {
  wchar_t user[257] = {};
  // A user name has up to 256 characters, and the size passed in includes the terminator.
  DWORD size = 257;
  ASSERT_TRUE(GetUserNameW(user, &size));
  EXPECT_EQ(std::wstring(user), GetUserOrDomainName(true));
  EXPECT_FALSE(GetUserOrDomainName(false).empty());
  const std::wstring computer = GetComputerNameText();
  EXPECT_FALSE(computer.empty());
  // 15 characters is the limit of a NetBIOS computer name.
  EXPECT_LE(computer.size(), 15u);
}

TEST(SystemInfoDisplayTest, ScreenColoursAndMemory) {
  int width = 0, height = 0;
  GetScreenSize(width, height);
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
  int bits = 0;
  EXPECT_TRUE(GetColorDepth(bits));
  EXPECT_GE(bits, 8);

  uint64_t physical = 0, pageFile = 0, virtualMemory = 0;
  uint64_t freePhysical = 0, freePageFile = 0, freeVirtual = 0;
  // The flag selects totals or free amounts. The two calls happen at different moments, so the
  // checks compare them by order and not by exact figures.
  ASSERT_TRUE(GetMemoryStatus(true, physical, pageFile, virtualMemory));
  ASSERT_TRUE(GetMemoryStatus(false, freePhysical, freePageFile, freeVirtual));
  EXPECT_GT(physical, 0u);
  EXPECT_GE(physical, freePhysical);
  EXPECT_GE(pageFile, freePageFile);
  EXPECT_GE(virtualMemory, freeVirtual);
  EXPECT_GT(freeVirtual, 0u);
  // A 64-bit process has far more than 4 GB of address space; the 32-bit query would cap it.
  if (sizeof(void*) == 8) {
    EXPECT_GT(virtualMemory, 0xFFFFFFFFull);
  }
}

TEST(SystemInfoDisplayTest, WindowsLanguageFromWinver) {
  std::wstring name;
  int id = 0;
  ASSERT_TRUE(GetWindowsLanguage(name, id));
  // 0x0409 is US English, so the test expects a Windows in that language. The name itself is asked
  // from VerLanguageNameW, as its wording follows the system.
  EXPECT_EQ(0x0409, id);
  wchar_t expected[256] = {};
  VerLanguageNameW(0x0409, expected, 256);
  EXPECT_EQ(std::wstring(expected), name);
  EXPECT_FALSE(name.empty());
}

// RegistryViewFlags is global and decides which registry view the lookups use. TearDown runs even
// after a failed ASSERT, so a test may set the flags freely without passing them on to the next
// one.
class SystemInfoViewTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = RegistryViewFlags.load(); }
  void TearDown() override { RegistryViewFlags = saved_; }
  REGSAM saved_ = 0;
};

// A 64-bit-only Wine prefix lacks the 32-bit view's folder values that WOW64 Windows has;
// the test provides them for its run.
class ProgramFilesValues {
 public:
  ProgramFilesValues() {
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, nullptr, 0,
                    KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, key_.put(), nullptr);
    Provide(L"ProgramFilesDir", L"C:\\Program Files (x86)");
    Provide(L"CommonFilesDir", L"C:\\Program Files (x86)\\Common Files");
  }
  ~ProgramFilesValues() {
    // Deletes just the values this object wrote; those found at the start are not in added_ and
    // stay. The key is still open here, as members are destroyed after the destructor's body.
    for (const std::wstring& name : added_) RegDeleteValueW(key_.get(), name.c_str());
  }

 private:
  void Provide(const wchar_t* name, const std::wstring& value) {
    if (RegQueryValueExW(key_.get(), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) return;
    // The size is in bytes and includes the terminator: the 22 characters of C:\Program Files
    // (x86) give (22 + 1) * 2 = 46.
    RegSetValueExW(key_.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    added_.push_back(name);
  }
  UniqueRegKey key_;
  std::vector<std::wstring> added_;
};

TEST_F(SystemInfoViewTest, ProgramFilesFollowTheTargetView) {
  const ProgramFilesValues values;
  std::wstring path;
  RegistryViewFlags = KEY_WOW64_32KEY;
  ASSERT_TRUE(GetSpecialFolderPath(CSIDL_PROGRAM_FILES, path));
  EXPECT_TRUE(EndsText(L":\\Program Files (x86)\\", path)) << WideToUtf8(path);
  ASSERT_TRUE(GetSpecialFolderPath(CSIDL_PROGRAM_FILES_COMMON, path));
  EXPECT_TRUE(EndsText(L":\\Program Files (x86)\\Common Files\\", path)) << WideToUtf8(path);
  // The same folder ids are asked again after the switch and must now give other paths, so the
  // flags count at the time of the call and an earlier answer may not be reused.
  RegistryViewFlags = KEY_WOW64_64KEY;
  ASSERT_TRUE(GetSpecialFolderPath(CSIDL_PROGRAM_FILES, path));
  EXPECT_TRUE(EndsText(L":\\Program Files\\", path)) << WideToUtf8(path);
  ASSERT_TRUE(GetSpecialFolderPath(CSIDL_PROGRAM_FILES_COMMON, path));
  EXPECT_TRUE(EndsText(L":\\Program Files\\Common Files\\", path)) << WideToUtf8(path);
}

TEST_F(SystemInfoViewTest, ShellFoldersEndInABackslash) {
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  std::wstring path;
  ASSERT_TRUE(GetSpecialFolderPath(CSIDL_WINDOWS, path));
  EXPECT_TRUE(AnsiSameText(std::wstring(windows) + L"\\", path)) << WideToUtf8(path);
  ASSERT_TRUE(GetSpecialFolderPath(CSIDL_APPDATA, path));
  EXPECT_EQ(L'\\', path.back());
  EXPECT_FALSE(GetSpecialFolderPath(0x7F, path));
  // path still held the application data folder before the failing call, so a failure has to clear
  // it.
  EXPECT_EQ(L"", path);
}

TEST_F(SystemInfoViewTest, RegistryReadsOfOwnerAndBootFolder) {
  RegistryViewFlags = KEY_WOW64_64KEY;
  const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  UniqueRegKey k;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WOW64_64KEY, k.put()));
  // The buffer is zeroed and the size leaves out its last character, so the text ends in a null
  // even if the stored value does not. A value that is missing reads as empty, and
  // GetRegisteredOwner must then replace its "x" with an empty text too. k is captured by
  // reference, so after it is reopened below the same lambda reads the Setup key.
  auto raw = [&](const wchar_t* name) {
    wchar_t text[512] = {};
    DWORD size = sizeof(text) - sizeof(wchar_t);
    RegQueryValueExW(k.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    return std::wstring(text);
  };
  std::wstring owner = L"x", organization = L"x";
  GetRegisteredOwner(owner, organization);
  EXPECT_EQ(raw(L"RegisteredOwner"), owner);
  EXPECT_EQ(raw(L"RegisteredOrganization"), organization);
  k.reset();
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup",
                                         0, KEY_READ | KEY_WOW64_64KEY, k.put()));
  EXPECT_EQ(raw(L"BootDir"), GetBootDir());
  EXPECT_FALSE(GetBootDir().empty());
}

TEST(SystemInfoFilesTest, CdRomDriveIsARootOrEmpty) {
  const std::wstring drive = GetFirstCdRomDrive();
  // A machine without such a drive passes with an empty text. Otherwise the result is a root such
  // as D:\, three characters long.
  if (!drive.empty()) {
    ASSERT_EQ(3u, drive.size());
    EXPECT_EQ(L":\\", drive.substr(1));
    EXPECT_EQ(static_cast<UINT>(DRIVE_CDROM), GetDriveTypeW(drive.c_str()));
  }
}

TEST(SystemInfoFilesTest, FileVersionOfTheResourceAndOfAFileWithout) {
  int major = -1, minor = -1, third = -1, fourth = -1;
  DWORD ms = 1, ls = 1;
  ASSERT_TRUE(GetFileVersionNumbers(ProgramFolderOfTest() + L"verdll.dll", major, minor, third,
                                    fourth, ms, ls));
  EXPECT_EQ(2, major);
  EXPECT_EQ(65535, minor);
  EXPECT_EQ(3, third);
  EXPECT_EQ(40000, fourth);
  // Each DWORD packs two numbers, the first in the high word: 2 and 65535 give 0x0002FFFF, 3 and
  // 40000 give 0x00039C40. Values above 32767 also show that the words are read as unsigned.
  EXPECT_EQ(0x0002FFFFu, ms);
  EXPECT_EQ(0x00039C40u, ls);

  EXPECT_FALSE(GetFileVersionNumbers(ProgramFolderOfTest() + L"noverdll.dll", major, minor, third,
                                     fourth, ms, ls));
  EXPECT_EQ(0, major + minor + third + fourth);
  EXPECT_EQ(0u, ms | ls);
  // Set again because the previous failure already left 0; the zero checked below must come from
  // this call.
  major = 5;
  EXPECT_FALSE(GetFileVersionNumbers(ProgramFolderOfTest() + L"missing.dll", major, minor, third,
                                     fourth, ms, ls));
  EXPECT_EQ(0, major);
}

// A folder of long, mixed-case names below the temporary folder, removed afterwards.
class SystemInfoPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device device;
    // The random number keeps runs apart: CreateDirectoryW fails on a name that exists, and a
    // folder left by an aborted run would block the next one.
    base_ = GetTempFolder() + L"ZovLongPath Test " + std::to_wstring(device());
    folder_ = base_ + L"\\Mixed Case Folder";
    file_ = folder_ + L"\\Long File Name.Text";
    ASSERT_TRUE(CreateDirectoryW(base_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    // Opened without sharing, so the handle must be closed before the tests use the file; that
    // happens when f goes out of scope at the end of SetUp.
    UniqueHandle f(CreateFileW(file_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(f);
  }
  void TearDown() override {
    // From the inside out, because RemoveDirectoryW removes only empty folders.
    DeleteFileW(file_.c_str());
    RemoveDirectoryW(folder_.c_str());
    RemoveDirectoryW(base_.c_str());
  }
  std::wstring base_, folder_, file_;
};

TEST_F(SystemInfoPathTest, ExpandLongPathGivesTheNamesStoredOnDisk) {
  // The temporary folder's own components as stored on disk.
  const std::wstring temp = ExpandLongPath(GetTempFolder());
  ASSERT_TRUE(AnsiSameText(temp, StripTrailingBackslash(GetTempFolder()))) << WideToUtf8(temp);
  // The substring starts at the backslash, so leaf can be put straight after temp, which has no
  // trailing one.
  const std::wstring leaf = base_.substr(base_.rfind(L'\\'));
  const std::wstring expected = temp + leaf + L"\\Mixed Case Folder\\Long File Name.Text";

  // The drive stays as written; every component below it takes the stored name.
  EXPECT_EQ(expected, ExpandLongPath(expected.substr(0, 2) + AnsiLowerCase(file_.substr(2))));
  EXPECT_EQ(expected, ExpandLongPath(L"\"" + expected.substr(0, 2) + AnsiUpperCase(file_.substr(2)) + L"\""));
  // Expects the temporary folder on drive C. The lower-case c: is kept while the components after
  // it are corrected.
  EXPECT_EQ(L"c:" + expected.substr(2), ExpandLongPath(AnsiLowerCase(file_)));
  EXPECT_EQ(temp + leaf + L"\\Mixed Case Folder",
            ExpandLongPath(temp.substr(0, 2) + AnsiLowerCase(folder_.substr(2)) + L"\\"));

  wchar_t shortForm[MAX_PATH] = {};
  ASSERT_GT(GetShortPathNameW(file_.c_str(), shortForm, MAX_PATH), 0u);
  // Makes sure the input really is a short form; on a volume without short names the next check
  // would prove nothing.
  ASSERT_NE(file_, shortForm);
  EXPECT_EQ(expected, ExpandLongPath(shortForm));
}

TEST_F(SystemInfoPathTest, ExpandLongPathOfMissingOrRootPaths) {
  const std::wstring missing = AnsiLowerCase(folder_) + L"\\no such file";
  // Nothing is corrected when the last component is missing: the folder part exists but keeps its
  // lower case. Quotes and a trailing backslash are still removed, as the next line shows.
  EXPECT_EQ(missing, ExpandLongPath(missing));
  EXPECT_EQ(missing, ExpandLongPath(L"\"" + missing + L"\\\""));
  EXPECT_EQ(L"C:", ExpandLongPath(L"C:\\"));
  EXPECT_EQ(L"C:", ExpandLongPath(L"C:"));
  EXPECT_EQ(L"", ExpandLongPath(L""));
}

TEST_F(SystemInfoPathTest, ShortPathOrThePathItself) {
  const std::wstring shortFile = GetShortPath(file_);
  EXPECT_NE(file_, shortFile);
  EXPECT_EQ(std::wstring::npos, shortFile.find(L' '));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(shortFile.c_str()));
  const std::wstring missing = folder_ + L"\\no such file";
  EXPECT_EQ(missing, GetShortPath(missing));
  // 3 + 300 = 303 characters, more than MAX_PATH (260). Like the missing file, it comes back
  // unchanged.
  const std::wstring tooLong = L"C:\\" + std::wstring(300, L'a');
  EXPECT_EQ(tooLong, GetShortPath(tooLong));
}

// Expects a machine on which neither probe is answered. A probe that let its exception through
// would end the whole test program, so reaching the last line is part of the check.
TEST(SystemInfoVirtualMachineTest, ProbesAnswerFalseAndTheProcessSurvives) {
  EXPECT_FALSE(IsVirtualPc());
  EXPECT_FALSE(IsVmware());
  // Twice, so that the handler is removed and installed again cleanly.
  EXPECT_FALSE(IsVirtualPc());
  EXPECT_FALSE(IsVmware());
}

}  // namespace
}  // namespace zov
