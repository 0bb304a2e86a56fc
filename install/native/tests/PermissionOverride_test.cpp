#include "install/native/PermissionOverride.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "engine/core/VariableStore.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/system/Wow64.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/FileContentFixture.h"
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

TEST_F(PermissionOverrideTest, AFileIsTakenOverAndGivenBackItsSecurity) {
  const std::wstring before = FileSddl(file_);
  ASSERT_FALSE(before.empty());
  std::unique_ptr<TSecurityStuff> saved = OverrideFilePermissions(file_, false);
  ASSERT_TRUE(saved) << GetLastError();
  EXPECT_EQ(saved->Kind, 1);
  EXPECT_EQ(saved->Path, file_);
  EXPECT_NE(saved->Descriptor, nullptr);
  EXPECT_NE(saved->Owner, nullptr);
  const TSidBytes user = CurrentUserSid();
  const std::wstring during = FileSddl(file_);
  EXPECT_EQ(during.substr(0, during.find(L"D:")), L"O:" + SidText(const_cast<BYTE*>(user.data())));

  EXPECT_TRUE(RestorePermissions(saved, L"", false));
  EXPECT_FALSE(saved);
  EXPECT_EQ(FileSddl(file_), before);
}

TEST_F(PermissionOverrideTest, TheSavedSecurityGoesOnTheOtherFileToo) {
  const std::wstring before = FileSddl(file_);
  const std::wstring other = folder_.Path() + L"move.0";
  testfixtures::MakeFile(other, "new");
  std::unique_ptr<TSecurityStuff> saved = OverrideFilePermissions(file_, false);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(RestorePermissions(saved, other, true));
  EXPECT_TRUE(saved);
  const std::wstring after = FileSddl(other);
  EXPECT_EQ(after.substr(0, after.find(L"D:")), before.substr(0, before.find(L"D:")));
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
  const TSidBytes user = CurrentUserSid();
  const std::wstring during = KeyDaclSddl(key);
  const std::wstring userSid = SidText(const_cast<BYTE*>(user.data()));
  // One entry for the user, with the key rights the actions use (read, write, delete: 0x3001f)
  // and not full control.
  EXPECT_NE(during.find(L"(A;;CCDCLCSWRPSDRC;;;" + userSid + L")"), std::wstring::npos) << WideToUtf8(during);
  EXPECT_EQ(during.find(L"(A;;KA;;;" + userSid + L")"), std::wstring::npos) << WideToUtf8(during);

  EXPECT_TRUE(RestorePermissions(saved, L"", false));
  EXPECT_FALSE(saved);
  EXPECT_EQ(KeyDaclSddl(key), before);
}

}  // namespace
}  // namespace zov
