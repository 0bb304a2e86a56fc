// The engine's own wrapper libraries, written and called as the engine does, over the tests'
// stand-in of the administration manager (tests/fixtures/iisconfig), which keeps the
// configuration in an XML file of the test's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/EngineValues.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "install/iis/IisAdministration.h"
#include "install/iis/tests/IisWrapperFixture.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/win/ComValues.h"
#include "platform/win/SystemLibraries.h"
#include "platform/win/WinHandles.h"
#include "platform/xml/XmlDocument.h"

namespace zov {
namespace {

class IisWrappersTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    // COM is started before anything can create the manager, and TearDown ends it only after the
    // wrappers have been freed.
    com_ = std::make_unique<ComInit>();
    iis_ = std::make_unique<testfixtures::TFakeIis>();
    iis_->PutIisVersion(10, 0);
    // The names are appended to the folder of the test program, so these paths lead to a
    // neighbouring folder.
    iis_->UseWrappers(L"..\\iisadmin\\ahadmin_wrapper.dll", L"..\\iisadmin\\ahadmin_wrapper_ex.dll");
    const std::wstring exe = ModuleFilePath(nullptr);
    const std::wstring server = exe.substr(0, exe.find_last_of(L'\\') + 1) + L"zovtest_iisconfig.dll";
    // Registered in the test prefix under the manager's own class. Every test program registers
    // the same server, so a registration is never taken away.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                              L"Software\\Classes\\CLSID\\{2B72133B-3F5B-4602-8952-803546CE3344}\\InprocServer32", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The registry wants the size in bytes with the terminating zero, hence one character more
    // than the length.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
    // "Both" lets COM create the object directly in the caller's apartment, whichever kind that
    // is.
    const wchar_t model[] = L"Both";
    RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), sizeof(model));
    RegCloseKey(key);
    // The file lies in the fake's temporary support folder, so each test starts from a fresh copy
    // and leaves nothing behind.
    configuration_ = iis_->SupportPath() + L"applicationHost.config";
    // The starting configuration (tests/fixtures/iisconfig) lies beside the tests.
    std::string start;
    ASSERT_TRUE(ReadFileBytes(exe.substr(0, exe.find_last_of(L'\\') + 1) + L"zovtest_applicationHost.config", start));
    ASSERT_TRUE(WriteFileBytes(configuration_, start));
    SetEnvironmentVariableW(L"ZOVTEST_IIS_CONFIG", configuration_.c_str());
  }
  void TearDown() override {
    iis_.reset();
    SetEnvironmentVariableW(L"ZOVTEST_IIS_CONFIG", nullptr);
    com_.reset();
    EngineStateFixture::TearDown();
  }

  // The nodes of the configuration file that the expression selects.
  std::vector<TXmlNode> Select(const std::wstring& expression) {
    // The file is parsed anew on each call, so changes made since the last one are seen. The
    // document is a member so that it outlives the nodes returned, but the next call replaces it;
    // do not keep nodes across calls.
    document_ = std::make_unique<TXmlDocument>();
    EXPECT_TRUE(document_->LoadFromFile(configuration_)) << WideToUtf8(document_->ParseError());
    // Expressions start below the document element, which is why they begin with names such as
    // system.applicationHost or location.
    return document_->DocumentElement().SelectNodes(expression);
  }
  std::string AttributeOf(const std::wstring& expression, const std::wstring& attribute) {
    const std::vector<TXmlNode> nodes = Select(expression);
    // Demands exactly one match. Otherwise the count and the expression come back as the value, so
    // that a missing or doubled element explains itself in the failed comparison.
    if (nodes.size() != 1) return "(" + std::to_string(nodes.size()) + " nodes) " + WideToUtf8(expression);
    std::wstring value;
    if (!nodes[0].Attribute(attribute, value)) return "(no attribute) " + WideToUtf8(attribute);
    return WideToUtf8(value);
  }

  // Creates the site most tests build on. It becomes number 2, because the starting configuration
  // already holds the default site as 1. The address stays unset.
  static bool CreateShop() {
    TIisSiteSettings s;
    s.Description = L"Shop";
    s.Port = L"8080";
    s.SecurePort = L"8443";
    s.HostHeader = L"shop.example";
    s.ConnectionTimeout = 125;
    s.KeepAlive = true;
    s.Logging = true;
    s.MaxConnections = 50;
    return IisCreateSite(s);
  }

  // The stand-in's objects still alive: every one the wrappers got must be released.
  static long LiveServerObjects() {
    using TCount = LONG(WINAPI*)();
    const auto count = BindProc<TCount>(GetModuleHandleW(L"zovtest_iisconfig.dll"), "ZovTestIisObjects");
    return count ? count() : -1;
  }

  std::unique_ptr<ComInit> com_;
  std::unique_ptr<testfixtures::TFakeIis> iis_;
  std::wstring configuration_;
  std::unique_ptr<TXmlDocument> document_;
};

TEST_F(IisWrappersTest, CreateIisSiteWritesTheSiteItsBindingsAndLimitsIntoTheConfiguration) {
  ASSERT_TRUE(CreateShop());
  const std::wstring site = L"system.applicationHost/sites/site[@name='Shop']";
  EXPECT_EQ(AttributeOf(site, L"id"), "2");
  // The binding is address, port and host name joined by colons; the address that was not given
  // becomes "*".
  EXPECT_EQ(AttributeOf(site + L"/bindings/binding[@protocol='http']", L"bindingInformation"), "*:8080:shop.example");
  EXPECT_EQ(AttributeOf(site + L"/bindings/binding[@protocol='https']", L"bindingInformation"), "*:8443:shop.example");
  // 125 seconds are written as a time span: two minutes and five seconds.
  EXPECT_EQ(AttributeOf(site + L"/limits", L"connectionTimeout"), "00:02:05");
  EXPECT_EQ(AttributeOf(site + L"/limits", L"maxConnections"), "50");
  EXPECT_EQ(AttributeOf(site + L"/logFile", L"enabled"), "true");
  // Keep-alive is not stored with the site but in a location section addressed by the site's name.
  EXPECT_EQ(AttributeOf(L"location[@path='Shop']/system.webServer/httpProtocol", L"allowKeepAlive"), "true");
  EXPECT_EQ(IisGetSiteIndex(L"Shop"), 2);
  EXPECT_EQ(WideToUtf8(IisGetSiteList()), "Default Web Site$NEWLINE$Shop");
  // Sites 1 and 2 are taken, so the next free number is 3.
  EXPECT_EQ(IisGetUniqueAccountId(), 3);
  EXPECT_EQ(LiveServerObjects(), 0);
}

TEST_F(IisWrappersTest, CreateVirtualFolderMakesTheRootTheApplicationAndTheFolderSettings) {
  ASSERT_TRUE(CreateShop());
  // The name stays empty, which makes this folder the root: application "/" with a virtual
  // directory "/".
  TIisFolderSettings root;
  root.Site = 2;
  root.PhysicalPath = L"C:\\shop";
  root.ApplicationMode = 2;
  root.ApplicationPool = L"ShopPool";
  root.AspNetVersion = 4;
  ASSERT_TRUE(IisCreateVirtualFolder(root));
  // Without an application mode the folder gets no application of its own and becomes a virtual
  // directory inside "/".
  TIisFolderSettings images;
  images.Name = L"images";
  images.Site = 2;
  images.PhysicalPath = L"C:\\shop\\images";
  images.Read = true;
  images.DirectoryBrowsing = true;
  images.EnableDefaultDocument = true;
  images.DefaultDocuments = L"index.htm,default.htm";
  images.AnonymousAccess = true;
  images.MimeMap = L".webp=image/webp";
  ASSERT_TRUE(IisCreateVirtualFolder(images));
  const std::wstring application = L"system.applicationHost/sites/site[@id='2']/application[@path='/']";
  EXPECT_EQ(AttributeOf(application, L"applicationPool"), "ShopPool");
  EXPECT_EQ(AttributeOf(application + L"/virtualDirectory[@path='/']", L"physicalPath"), "C:\\shop");
  EXPECT_EQ(AttributeOf(application + L"/virtualDirectory[@path='/images']", L"physicalPath"), "C:\\shop\\images");
  EXPECT_EQ(AttributeOf(L"system.applicationHost/applicationPools/add[@name='ShopPool']", L"managedRuntimeVersion"),
            "v4.0");
  const std::wstring at = L"location[@path='Shop/images']/system.webServer/";
  EXPECT_EQ(AttributeOf(at + L"directoryBrowse", L"enabled"), "true");
  // Read is the only access right set, so it stands alone in the policy.
  EXPECT_EQ(AttributeOf(at + L"handlers", L"accessPolicy"), "Read");
  // The list is split at the comma: two names give two entries.
  EXPECT_EQ(Select(at + L"defaultDocument/files/add").size(), 2u);
  EXPECT_EQ(AttributeOf(at + L"security/authentication/anonymousAuthentication", L"enabled"), "true");
  // The setting was left alone, and the folder still gets an explicit "false".
  EXPECT_EQ(AttributeOf(at + L"security/authentication/basicAuthentication", L"enabled"), "false");
  EXPECT_EQ(AttributeOf(at + L"staticContent/mimeMap", L"mimeType"), "image/webp");
  // A folder of a site that is not there.
  images.Site = 9;
  EXPECT_FALSE(IisCreateVirtualFolder(images));
  EXPECT_EQ(LiveServerObjects(), 0);
}

TEST_F(IisWrappersTest, ControlIisSiteStartsAndStopsTheSite) {
  EXPECT_EQ(IisGetSiteState(1), 2);
  EXPECT_TRUE(IisControlSite(1, 1));
  // The file and the layer count states differently: a stopped site is 3 in the file and 4 in the
  // layer, a started one 1 and 2.
  EXPECT_EQ(AttributeOf(L"system.applicationHost/sites/site[@id='1']", L"state"), "3");
  EXPECT_EQ(IisGetSiteState(1), 4);
  // Sites of IIS 7 cannot be paused; continuing starts them.
  EXPECT_FALSE(IisControlSite(1, 2));
  EXPECT_TRUE(IisControlSite(1, 3));
  EXPECT_EQ(AttributeOf(L"system.applicationHost/sites/site[@id='1']", L"state"), "1");
  EXPECT_FALSE(IisControlSite(7, 0));
  EXPECT_EQ(IisGetSiteState(7), -1);
}

TEST_F(IisWrappersTest, SetIisPropertyWritesThePropertyTheGetReadsBack) {
  ASSERT_TRUE(CreateShop());
  std::wstring value;
  // The part before the slash names a child element of the site, the last part its attribute.
  EXPECT_TRUE(IisSetProperty(2, true, L"", L"limits/maxConnections", L"75", false));
  EXPECT_EQ(AttributeOf(L"system.applicationHost/sites/site[@id='2']/limits", L"maxConnections"), "75");
  EXPECT_TRUE(IisGetProperty(1, true, L"", L"name", value, false));
  EXPECT_EQ(WideToUtf8(value), "Default Web Site");
  // A property of a folder is its application's when it has it, else its virtual folder's.
  TIisFolderSettings folder;
  folder.Site = 1;
  folder.Name = L"app";
  folder.PhysicalPath = L"C:\\app";
  folder.ApplicationMode = 2;
  folder.ApplicationPool = L"ShopPool";
  ASSERT_TRUE(IisCreateVirtualFolder(folder));
  folder.Name = L"docs";
  // The same settings object is used again, so mode and pool must be reset; otherwise this folder
  // would become an application as well.
  folder.ApplicationMode = 0;
  folder.ApplicationPool.clear();
  ASSERT_TRUE(IisCreateVirtualFolder(folder));
  // The application element has no physicalPath, so the value lands in its virtual directory. The
  // pool in the next call belongs to the application itself.
  EXPECT_TRUE(IisSetProperty(1, false, L"app", L"physicalPath", L"D:\\app", false));
  EXPECT_TRUE(IisSetProperty(1, false, L"app", L"applicationPool", L"AppPool", false));
  EXPECT_TRUE(IisSetProperty(1, false, L"docs", L"physicalPath", L"D:\\docs", false));
  const std::wstring site1 = L"system.applicationHost/sites/site[@id='1']/";
  EXPECT_EQ(AttributeOf(site1 + L"application[@path='/app']/virtualDirectory", L"physicalPath"), "D:\\app");
  EXPECT_EQ(AttributeOf(site1 + L"application[@path='/app']", L"applicationPool"), "AppPool");
  EXPECT_EQ(AttributeOf(site1 + L"application[@path='/']/virtualDirectory[@path='/docs']", L"physicalPath"),
            "D:\\docs");
  EXPECT_TRUE(IisGetProperty(1, false, L"docs", L"physicalPath", value, false));
  EXPECT_EQ(WideToUtf8(value), "D:\\docs");
  // The extended library: a section at the site's location.
  EXPECT_TRUE(IisSetProperty(2, false, L"", L"system.webServer/directoryBrowse/enabled", L"true", true));
  EXPECT_EQ(AttributeOf(L"location[@path='Shop']/system.webServer/directoryBrowse", L"enabled"), "true");
  EXPECT_TRUE(IisGetProperty(2, false, L"", L"system.webServer/directoryBrowse/enabled", value, true));
  EXPECT_EQ(WideToUtf8(value), "true");
  EXPECT_FALSE(IisGetProperty(2, false, L"", L"nothing", value, false));
  // A failed read leaves an empty text here, not the "!ERROR!" of the directory provider.
  EXPECT_EQ(value, L"");
  EXPECT_EQ(LiveServerObjects(), 0);
}

TEST_F(IisWrappersTest, DeletingRemovesTheFolderAndTheSite) {
  ASSERT_TRUE(CreateShop());
  TIisFolderSettings root;
  root.Site = 2;
  root.PhysicalPath = L"C:\\shop";
  ASSERT_TRUE(IisCreateVirtualFolder(root));
  root.Name = L"old";
  ASSERT_TRUE(IisCreateVirtualFolder(root));
  EXPECT_TRUE(IisDeleteVirtualFolder(2, L"old"));
  EXPECT_EQ(Select(L"system.applicationHost/sites/site[@id='2']/application/virtualDirectory[@path='/old']").size(),
            0u);
  // The first call removed the folder, so a second finds nothing and reports failure.
  EXPECT_FALSE(IisDeleteVirtualFolder(2, L"old"));
  EXPECT_TRUE(IisDeleteSite(2));
  EXPECT_EQ(Select(L"system.applicationHost/sites/site[@id='2']").size(), 0u);
  EXPECT_FALSE(IisDeleteSite(2));
  // 0 is the answer for a name that no site has.
  EXPECT_EQ(IisGetSiteIndex(L"Shop"), 0);
}

TEST_F(IisWrappersTest, TheAnonymousUserIsTheWebServersAccount) {
  EXPECT_EQ(WideToUtf8(IisGetAnonymousUser()), "IUSR");
  EXPECT_EQ(LiveServerObjects(), 0);
}

TEST_F(IisWrappersTest, WithoutTheAdministrationManagerEveryExportGivesItsDefault) {
  // The version is still 10, so the wrappers are written and loaded as usual. The failure arises
  // inside their exports, which must turn it into the same defaults that missing exports give.
  SetEnvironmentVariableW(L"ZOVTEST_IIS_CONFIG", nullptr);  // the stand-in then refuses to start
  EXPECT_FALSE(CreateShop());
  EXPECT_EQ(IisGetSiteList(), L"");
  EXPECT_EQ(IisGetSiteIndex(L"Default Web Site"), 0);
  EXPECT_EQ(IisGetUniqueAccountId(), -1);
  EXPECT_EQ(IisGetSiteState(1), -1);
  EXPECT_EQ(IisGetAnonymousUser(), L"");
}

}  // namespace
}  // namespace zov
