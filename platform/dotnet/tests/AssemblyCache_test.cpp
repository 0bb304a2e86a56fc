#include "platform/dotnet/AssemblyCache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/dotnet/tests/FakeFusionFixture.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"

namespace zov {
namespace {

using ::testing::ElementsAre;

class AssemblyCacheTest : public ::testing::Test {
 protected:
  testfixtures::TTempFolder temp_{L"asmcache"};
};

struct FrameworkCase {
  const char* name;
  std::vector<std::wstring> policies;
  // The folders of versions 0 to 3 below the root ("" for none).
  std::wstring expected[4];
};

class FrameworkFolderTest : public AssemblyCacheTest, public ::testing::WithParamInterface<FrameworkCase> {};

TEST_P(FrameworkFolderTest, EachVersionNeedsItsPolicyKeyAndThreeIsTheNewest) {
  const FrameworkCase& c = GetParam();
  // No library is copied: the look-up depends on the registry alone.
  testfixtures::TFakeFramework framework(temp_.Path() + L"fw", c.policies, false);
  EXPECT_EQ(GetFrameworkRoot(), framework.Root());
  for (int version = 0; version < 4; ++version) {
    // A version without a policy key must give an empty text, not the bare root.
    const std::wstring expected = c.expected[version].empty() ? L"" : framework.Root() + c.expected[version];
    EXPECT_EQ(GetFrameworkFolder(version), expected) << version;
  }
}

// The cases cover two frameworks at once, a single one as the newest, and none, where the root is
// still known but every version is empty.
INSTANTIATE_TEST_SUITE_P(
    Policies, FrameworkFolderTest,
    ::testing::Values(
        FrameworkCase{"TwoAndFour", {L"v2.0", L"v4.0"}, {L"", L"v2.0.50727\\", L"v4.0.30319\\", L"v4.0.30319\\"}},
        FrameworkCase{"TwoOnly", {L"v2.0"}, {L"", L"v2.0.50727\\", L"", L"v2.0.50727\\"}},
        FrameworkCase{"OneOneOnly", {L"v1.1"}, {L"v1.1.4322\\", L"", L"", L"v1.1.4322\\"}},
        FrameworkCase{"None", {}, {L"", L"", L"", L""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AssemblyCacheTest, ARootThatIsNoPlainLocalFolderNamesNoFramework) {
  testfixtures::TFakeFramework framework(temp_.Path() + L"fw");
  // A relative path, a network share and a path with a ".." step: each is refused as a root.
  for (const wchar_t* root : {L"fw\\", L"\\\\server\\share\\fw\\", L"C:\\a\\..\\fw\\"}) {
    framework.WriteString(framework.Key(), L"InstallRoot", root);
    // Setting the same key again drops whatever was found before, so each round reads the value
    // just written.
    SetFrameworkKey(framework.Key());
    EXPECT_EQ(GetFrameworkRoot(), L"") << WideToUtf8(root);
    EXPECT_EQ(GetFrameworkFolder(3), L"") << WideToUtf8(root);
    EXPECT_FALSE(TAssemblyCacheInfo().Available());
  }
}

TEST_F(AssemblyCacheTest, AMissingRootIsLookedForAgainUntilFound) {
  testfixtures::TFakeFramework framework(temp_.Path() + L"fw");
  // The fixture has already written the value, so it is taken away before the first look-up.
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, framework.Key().c_str(), L"InstallRoot");
  SetFrameworkKey(framework.Key());
  EXPECT_EQ(GetFrameworkFolder(3), L"");
  // The key is not set again here: the second look-up has to find the root by itself, which shows
  // that the failed one was not remembered.
  framework.WriteString(framework.Key(), L"InstallRoot", framework.Root());
  EXPECT_EQ(GetFrameworkFolder(3), framework.Root() + L"v4.0.30319\\");
}

TEST_F(AssemblyCacheTest, WithoutTheFrameworkBothOperationsAnswerFalse) {
  // Key and folder of v4.0 exist but hold no Fusion.dll, so the constructor stops when it tries to
  // open the file.
  testfixtures::TFakeFramework framework(temp_.Path() + L"fw", {L"v4.0"}, false);
  TAssemblyCacheInfo cache;
  EXPECT_FALSE(cache.Available());
  EXPECT_FALSE(cache.InstallAssembly(temp_.Path() + L"Lib.dll", L"{P}", false));
  EXPECT_FALSE(cache.UninstallAssembly(L"Lib, Version=1.0.0.0", L"{P}", false));
}

TEST_F(AssemblyCacheTest, InstallAndUninstallHandTheFlagsAndTheReferenceOfThisBuild) {
  testfixtures::TFakeFramework framework(temp_.Path() + L"fw", {L"v2.0", L"v4.0"});
  const std::wstring manifest = temp_.Path() + L"Lib.dll";
  testfixtures::MakeFile(manifest, "assembly");
  TAssemblyCacheInfo cache;
  ASSERT_TRUE(cache.Available());
  // Both folders hold a copy of the library, so the path shows that the newer one was chosen.
  EXPECT_EQ(cache.LibraryPath(), framework.Root() + L"v4.0.30319\\Fusion.dll");
  EXPECT_TRUE(cache.InstallAssembly(manifest, L"{PRODUCT}", false));
  EXPECT_TRUE(cache.InstallAssembly(manifest, L"{PRODUCT}", true));
  EXPECT_TRUE(framework.InCache(L"Lib"));
  EXPECT_TRUE(cache.UninstallAssembly(L"Lib, Version=1.0.0.0", L"{PRODUCT}", false)) << std::hex << cache.LastResult();
  EXPECT_FALSE(framework.InCache(L"Lib")) << std::hex << cache.LastResult();
  // This assembly was never installed; the call is here for its null reference, which the log
  // shows as "none" with empty fields.
  EXPECT_TRUE(cache.UninstallAssembly(L"Other", L"{PRODUCT}", true));
  // The reference as the log writes it: structure size, flags, scheme, identifier and data. The
  // size is 40 with 8-byte pointers and 32 with 4-byte ones.
  const std::wstring reference = UIntToStr(sizeof(void*) == 8 ? 40 : 32) +
                                 L"|0|{2EC93463-B0C3-45E1-8364-327E96AEA856}|{PRODUCT}|Quillmont|";
  // The order is that of the calls. The number after "install" is the flag: 1 for a plain refresh,
  // 2 for a forced one.
  EXPECT_THAT(framework.Calls(),
              ElementsAre(L"install|1|" + reference + manifest, L"install|2|" + reference + manifest,
                          L"uninstall|0|" + reference + L"Lib, Version=1.0.0.0", L"uninstall|0|none|||||Other"));
}

TEST_F(AssemblyCacheTest, AFailedInstallAnswersFalseWithTheLibrarysCode) {
  testfixtures::TFakeFramework framework(temp_.Path() + L"fw");
  TAssemblyCacheInfo cache;
  EXPECT_FALSE(cache.InstallAssembly(temp_.Path() + L"Missing.dll", L"{PRODUCT}", false));
  // The code also proves that the library was reached: without a cache it would still be
  // E_NOINTERFACE.
  EXPECT_EQ(cache.LastResult(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace zov
