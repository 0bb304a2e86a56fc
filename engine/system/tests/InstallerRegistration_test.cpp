/*
 * Checks that the registry decides whether Windows Installer gets asked about a product at all.
 * The fixture swaps the product-state function in MsiApi() for a fake that counts its calls, and
 * the tests write product keys under fresh random codes. A question then shows in two ways: the
 * state is INSTALLSTATE_DEFAULT instead of UNKNOWN, and the counter has moved.
 */
#include "engine/system/InstallerRegistration.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <msi.h>

#include <string>

#include "engine/system/ComRegistration.h"
#include "platform/classes/SysUtils.h"
#include "platform/msi/WindowsInstaller.h"
#include "platform/security/ObjectSecurity.h"

using namespace zov;

namespace {

// Windows Installer as the tests see it: every product installed, each question counted.
int asked = 0;

INSTALLSTATE WINAPI FakeQueryProductState(LPCWSTR) {
  ++asked;
  return INSTALLSTATE_DEFAULT;
}

class InstallerRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    asked = 0;
    MsiApi().QueryProductState = FakeQueryProductState;
  }
  void TearDown() override {
    // Deletes in the 64-bit view that Register wrote to, since a delete in another view could miss
    // the key.
    for (const auto& [root, path] : made_) RegDeleteKeyExW(root, path.c_str(), KEY_WOW64_64KEY, 0);
    RebindMsiApi();
  }
  // A failed assertion leaves only this helper, so the test runs on, and made_ lists just the keys
  // that were really created.
  void Register(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    made_.push_back({root, path});
  }
  static std::wstring UserSid() {
    TSidBytes user = CurrentUserSid();
    return user.empty() ? std::wstring() : SidText(user.data());
  }
  std::vector<std::pair<HKEY, std::wstring>> made_;
};

TEST_F(InstallerRegistrationTest, AnUnregisteredProductIsUnknownWithoutAskingWindowsInstaller) {
  const std::wstring product = NewGuidTextUpper();
  EXPECT_FALSE(InstallerMayKnowProduct(product));
  EXPECT_EQ(QueryInstallerProductState(product), INSTALLSTATE_UNKNOWN);
  // Lower case must still count as a GUID. If it did not, the code would be passed on as
  // unreadable and the answer would be true.
  EXPECT_FALSE(InstallerMayKnowProduct(LowerCase(product)));
  EXPECT_EQ(asked, 0);
}

TEST_F(InstallerRegistrationTest, AProductRegisteredInAnyOfItsPlacesIsAskedOf) {
  const std::wstring sid = UserSid();
  // An empty SID would put the managed key at a path that belongs to no user.
  ASSERT_FALSE(sid.empty());
  const struct {
    const char* place;
    HKEY root;
    std::wstring folder;
  } places[] = {
      {"the machine's products", HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Installer\\Products\\"},
      {"the user's own products", HKEY_CURRENT_USER, L"Software\\Microsoft\\Installer\\Products\\"},
      {"the products managed for the user", HKEY_LOCAL_MACHINE,
       L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Managed\\" + sid + L"\\Installer\\Products\\"},
  };
  for (const auto& c : places) {
    // A fresh code in each round, so that a key left from an earlier place cannot give the answer.
    const std::wstring product = NewGuidTextUpper();
    Register(c.root, c.folder + PackGuid(product));
    asked = 0;
    EXPECT_TRUE(InstallerMayKnowProduct(product)) << c.place;
    EXPECT_EQ(QueryInstallerProductState(product), INSTALLSTATE_DEFAULT) << c.place;
    // One question for two calls: InstallerMayKnowProduct looks without asking, and only the state
    // query reaches the fake.
    EXPECT_EQ(asked, 1) << c.place;
    // Another product stays unknown.
    EXPECT_FALSE(InstallerMayKnowProduct(NewGuidTextUpper())) << c.place;
  }
}

TEST_F(InstallerRegistrationTest, ACodeThatIsNoGuidIsLeftToWindowsInstaller) {
  // Empty, a plain word, no braces, a G where a hex digit belongs, and no closing brace.
  for (const std::wstring code : {L"", L"Product", L"12345678-9ABC-DEF0-1234-56789ABCDEF0",
                                  L"{12345678-9ABC-DEF0-1234-56789ABCDEFG}", L"{12345678-9ABC-DEF0-1234-56789ABCDEF0"}) {
    asked = 0;
    EXPECT_TRUE(InstallerMayKnowProduct(code)) << WideToUtf8(code);
    EXPECT_EQ(QueryInstallerProductState(code), INSTALLSTATE_DEFAULT) << WideToUtf8(code);
    EXPECT_EQ(asked, 1) << WideToUtf8(code);
  }
}

TEST_F(InstallerRegistrationTest, WithoutWindowsInstallerEveryProductIsUnknown) {
  const std::wstring product = NewGuidTextUpper();
  Register(HKEY_CURRENT_USER, L"Software\\Microsoft\\Installer\\Products\\" + PackGuid(product));
  // The product is registered, so the unknown state can come only from the absent function.
  MsiApi().QueryProductState = nullptr;
  EXPECT_EQ(QueryInstallerProductState(product), INSTALLSTATE_UNKNOWN);
}

}  // namespace
