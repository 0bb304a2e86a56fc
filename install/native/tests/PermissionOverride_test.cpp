#include "install/native/PermissionOverride.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/VariableStore.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/system/Wow64.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "install/native/tests/FakeFileSecurity.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/LinkFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/security/ObjectSecurity.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

constexpr wchar_t kTestKey[] = L"Software\\zovtest-nB";

// The owner and access list of a file as SDDL; empty when they cannot be read.
std::wstring FileSddl(const std::wstring& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return {};
  UniqueLocal owner(sd);
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr))
    return {};
  UniqueLocal textOwner(text);
  return text;
}

// The access list of a key (view of the target) as SDDL.
std::wstring KeyDaclSddl(const std::wstring& key) {
  UniqueRegKey opened;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, READ_CONTROL | KEY_WOW64_32KEY, opened.put()) != ERROR_SUCCESS)
    return {};
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(opened.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                      &sd) != ERROR_SUCCESS)
    return {};
  UniqueLocal owner(sd);
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                            nullptr))
    return {};
  UniqueLocal textOwner(text);
  return text;
}

class PermissionOverrideTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    SetVariable(L"NATIVE_OVERRIDE_PERMISSIONS", L"TRUE", L"");
    SetVariable(L"NATIVE_OVERRIDE_NON_RESTORABLE_PERMISSIONS", L"FALSE", L"");
    TargetBitness = L"Win32";
    file_ = folder_.Path() + L"taken.dll";
    testfixtures::MakeFile(file_, "x");
    UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kTestKey) + L"\\Key").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey);
    EngineStateFixture::TearDown();
  }

  testfixtures::TTempFolder folder_{L"zovtest-nB"};
  std::wstring file_;
};

TEST_F(PermissionOverrideTest, NothingIsTakenOverWhileTheOverrideIsOff) {
  SetVariable(L"NATIVE_OVERRIDE_PERMISSIONS", L"FALSE", L"");
  EXPECT_FALSE(OverrideFilePermissions(file_, false));
  EXPECT_FALSE(OverrideRegistryPermissions(HKEY_CURRENT_USER, std::wstring(kTestKey) + L"\\Key", L""));
  auto saved = std::make_unique<TSecurityStuff>();
  EXPECT_FALSE(RestorePermissions(saved, L"", true));
  EXPECT_TRUE(saved);
}

// The file's own security as the fake keeps it: a user's file with SYSTEM beside.
constexpr wchar_t kUserFileSddl[] = L"O:S-1-5-21-1-2-3-1000D:(A;;FA;;;S-1-5-21-1-2-3-1000)(A;;FA;;;SY)";

TEST_F(PermissionOverrideTest, AFileIsTakenOverForTheAdministratorsAndGivenBackItsSecurity) {
  testfixtures::TFakeFileSecurity security;
  security.Set(file_, kUserFileSddl);
  std::unique_ptr<TSecurityStuff> saved = OverrideFilePermissions(file_, false);
  ASSERT_TRUE(saved) << GetLastError();
  EXPECT_EQ(saved->Kind, 1);
  EXPECT_EQ(saved->Path, file_);
  EXPECT_NE(saved->Owner, nullptr);
  const std::wstring during = security.Of(file_);
  // The Administrators own it and have one entry with what the actions need, not full control;
  // the entries of others (the token's user may be the plain user of a split token) stay.
  EXPECT_TRUE(during.starts_with(L"O:BAD:")) << WideToUtf8(during);
  EXPECT_NE(during.find(L";;;BA)"), std::wstring::npos) << WideToUtf8(during);
  EXPECT_EQ(during.find(L"(A;;FA;;;BA)"), std::wstring::npos) << WideToUtf8(during);
  EXPECT_NE(during.find(L"(A;;FA;;;S-1-5-21-1-2-3-1000)"), std::wstring::npos) << WideToUtf8(during);

  EXPECT_TRUE(RestorePermissions(saved, L"", false));
  EXPECT_FALSE(saved);
  EXPECT_EQ(security.Of(file_), kUserFileSddl);
}

TEST_F(PermissionOverrideTest, TheSavedSecurityGoesOnTheOtherFileToo) {
  testfixtures::TFakeFileSecurity security;
  security.Set(file_, kUserFileSddl);
  const std::wstring other = folder_.Path() + L"move.0";
  testfixtures::MakeFile(other, "new");
  std::unique_ptr<TSecurityStuff> saved = OverrideFilePermissions(file_, false);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(RestorePermissions(saved, other, true));
  EXPECT_TRUE(saved);
  EXPECT_EQ(security.Of(other), kUserFileSddl);
  EXPECT_EQ(security.Of(file_), kUserFileSddl);
}

// What a user can put at the name of a file the elevated engine replaces or deletes: a second
// name of a system file, or a link to one, or a link on a folder above. None is changed. Each
// case has a system file of its own, so that no case is refused for another case's reason (a
// second name left over from the first makes every later file one of two names).
TEST_F(PermissionOverrideTest, ALinkOrAFileOfMoreNamesIsNeverTakenOver) {
  struct TCase {
    const char* what;
    std::wstring system;  // the file the user would have changed
    std::wstring path;    // what the engine is asked to take over
    bool made;
  };
  std::vector<TCase> cases;
  auto systemFile = [&](const wchar_t* folder) {
    const std::wstring path = folder_.Path() + folder + L"\\system.dll";
    EXPECT_TRUE(ForceDirectoriesEx(folder_.Path() + folder));
    testfixtures::MakeFile(path, "system");
    return path;
  };
  const std::wstring named = systemFile(L"named");
  const std::wstring second = folder_.Path() + L"second.dll";
  cases.push_back({"a second name", named, second, CreateHardLinkW(second.c_str(), named.c_str(), nullptr) != FALSE});
  const std::wstring linkTarget = systemFile(L"linked-file");
  const std::wstring link = folder_.Path() + L"link.dll";
  cases.push_back({"a link to the file", linkTarget, link, testfixtures::MakeFileLink(link, linkTarget)});
  const std::wstring above = systemFile(L"above");
  const std::wstring linkedFolder = folder_.Path() + L"linked";
  cases.push_back({"a link on a folder above", above, linkedFolder + L"\\system.dll",
                   testfixtures::MakeFolderLink(linkedFolder, StripTrailingBackslash(ExtractFilePath(above)))});
  for (const TCase& c : cases) {
    // Wine shows host links to files as the files themselves: that case needs Windows.
    if (!c.made) continue;
    testfixtures::TFakeFileSecurity security;
    security.Set(c.system, L"O:SYD:(A;;FA;;;SY)");
    EXPECT_FALSE(OverrideFilePermissions(c.path, false)) << c.what;
    EXPECT_EQ(security.Writes(), 0) << c.what;
    EXPECT_EQ(security.Of(c.system), L"O:SYD:(A;;FA;;;SY)") << c.what;
  }
  // The same file of one name, at its own path, is taken over: the refusals above were the
  // links' and the second name's.
  testfixtures::TFakeFileSecurity security;
  security.Set(above, L"O:SYD:(A;;FA;;;SY)");
  EXPECT_TRUE(OverrideFilePermissions(above, false));
  testfixtures::RemoveLeftoverLink(link);
  testfixtures::RemoveLeftoverLink(linkedFolder);
}

// Between the check of the opened file and the change of its security, a user moves the file
// aside and puts a second name of a system file at its name: the change goes to the file that
// was checked, never to what took its name.
TEST_F(PermissionOverrideTest, WhatTakesTheNameAfterTheCheckIsNotChanged) {
  testfixtures::TFakeFileSecurity security;
  security.Set(file_, kUserFileSddl);
  const std::wstring system = folder_.Path() + L"system.dll";
  testfixtures::MakeFile(system, "system");
  security.Set(system, L"O:SYD:(A;;FA;;;SY)");
  const std::wstring aside = file_ + L".aside";
  bool swapped = false;
  FileOverrideCheckedForTest = [&](const std::wstring& path) {
    swapped = MoveFileW(path.c_str(), aside.c_str()) && CreateHardLinkW(path.c_str(), system.c_str(), nullptr);
  };
  std::unique_ptr<TSecurityStuff> saved = OverrideFilePermissions(file_, false);
  FileOverrideCheckedForTest = nullptr;
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(saved) << GetLastError();
  EXPECT_EQ(security.Of(system), L"O:SYD:(A;;FA;;;SY)");
  EXPECT_TRUE(security.Of(aside).starts_with(L"O:BAD:")) << WideToUtf8(security.Of(aside));
}

// The saved security goes back on the file that was taken over: a file put at its name in
// between keeps its own.
TEST_F(PermissionOverrideTest, AFileSwappedBeforeTheRestorationKeepsItsOwnSecurity) {
  testfixtures::TFakeFileSecurity security;
  security.Set(file_, kUserFileSddl);
  std::unique_ptr<TSecurityStuff> saved = OverrideFilePermissions(file_, false);
  ASSERT_TRUE(saved);
  ASSERT_TRUE(MoveFileW(file_.c_str(), (file_ + L".old").c_str()));
  testfixtures::MakeFile(file_, "swapped in");
  security.Set(file_, L"O:SYD:(A;;FA;;;SY)");
  const int writes = security.Writes();
  EXPECT_FALSE(RestorePermissions(saved, L"", false));
  EXPECT_EQ(security.Writes(), writes);
  EXPECT_EQ(security.Of(file_), L"O:SYD:(A;;FA;;;SY)");
}

TEST_F(PermissionOverrideTest, SecurityThatCouldNotBeReadIsNeverWrittenBack) {
  // What a take-over of a file whose security could not be read leaves: no descriptor.
  const std::wstring before = FileSddl(file_);
  auto unread = std::make_unique<TSecurityStuff>();
  unread->Kind = 1;
  unread->Path = file_;
  EXPECT_FALSE(RestorePermissions(unread, L"", false));
  EXPECT_FALSE(unread);
  EXPECT_EQ(FileSddl(file_), before);
  EXPECT_EQ(FileSddl(file_).find(L"D:NO_ACCESS_CONTROL"), std::wstring::npos);

  UniqueRegKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (std::wstring(kTestKey) + L"\\Key").c_str(), 0,
                          READ_CONTROL | WRITE_DAC | WRITE_OWNER | KEY_WOW64_32KEY, key.put()),
            ERROR_SUCCESS);
  const std::wstring keyBefore = KeyDaclSddl(std::wstring(kTestKey) + L"\\Key");
  auto unreadKey = std::make_unique<TSecurityStuff>();
  unreadKey->Kind = 4;
  unreadKey->Key = key.release();
  EXPECT_FALSE(RestorePermissions(unreadKey, L"", true));
  EXPECT_EQ(unreadKey->Key, nullptr);
  EXPECT_EQ(KeyDaclSddl(std::wstring(kTestKey) + L"\\Key"), keyBefore);
}

TEST_F(PermissionOverrideTest, AMissingObjectIsNotTakenOver) {
  EXPECT_FALSE(OverrideFilePermissions(folder_.Path() + L"missing.dll", false));
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(OverrideRegistryPermissions(HKEY_CURRENT_USER, std::wstring(kTestKey) + L"\\Missing", L""));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PermissionOverrideTest, AKeyIsTakenOverWithWhatTheActionNeedsAndGivenBack) {
  const std::wstring key = std::wstring(kTestKey) + L"\\Key";
  const std::wstring before = KeyDaclSddl(key);
  ASSERT_FALSE(before.empty());
  std::unique_ptr<TSecurityStuff> saved = OverrideRegistryPermissions(HKEY_CURRENT_USER, key, L"");
  ASSERT_TRUE(saved) << GetLastError();
  EXPECT_EQ(saved->Kind, 4);
  EXPECT_NE(saved->Key, nullptr);
  EXPECT_NE(saved->Descriptor, nullptr);
  const std::wstring during = KeyDaclSddl(key);
  // One entry for the Administrators (never the token's user, who may be the plain user of a
  // split token), with the key rights the actions use (read, write, delete: 0x3001f) and not
  // full control.
  EXPECT_NE(during.find(L"(A;;CCDCLCSWRPSDRC;;;BA)"), std::wstring::npos) << WideToUtf8(during);
  EXPECT_EQ(during.find(L"(A;;KA;;;BA)"), std::wstring::npos) << WideToUtf8(during);


  EXPECT_TRUE(RestorePermissions(saved, L"", false));
  EXPECT_FALSE(saved);
  EXPECT_EQ(KeyDaclSddl(key), before);
}

}  // namespace
}  // namespace zov
