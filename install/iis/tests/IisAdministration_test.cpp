/*
 * Runs the Iis... functions against recording fake wrapper libraries and checks which export was
 * called, with what arguments, and what came back. The version a test puts into its registry key
 * decides the path: from 7 on, both wrappers are written into SupportFolder and loaded, otherwise
 * the call goes to the directory provider. A test that wants the wrappers must therefore put a
 * version before its first call. The hooks, SupportFolder and the loaded libraries are shared by
 * the whole process, so the fixture sets them up anew for each test.
 */
#include "install/iis/IisAdministration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/EngineValues.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "install/iis/tests/IisWrapperFixture.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

using ::testing::HasSubstr;

class IisAdministrationTest : public testfixtures::EngineStateFixture {
 protected:
  // The fake comes second because its constructor sets SupportFolder and the hooks on top of the
  // clean engine state.
  void SetUp() override {
    EngineStateFixture::SetUp();
    iis_ = std::make_unique<testfixtures::TFakeIis>();
  }
  // The reverse order of SetUp: the fake's destructor frees the libraries first, and only then is
  // its temporary support folder destroyed and the engine state put back.
  void TearDown() override {
    iis_.reset();
    EngineStateFixture::TearDown();
  }
  void PutIisVersion(DWORD major, DWORD minor) { iis_->PutIisVersion(major, minor); }
  void UseWrappers(std::wstring main, std::wstring extended) { iis_->UseWrappers(main, extended); }
  static std::wstring WrapperCalls(bool extended) { return testfixtures::TFakeIis::WrapperCalls(extended); }
  // Looks into SupportFolder as it stands at the time of the call, and appends the name without a
  // separator, so the folder must end in a backslash.
  bool WrapperWritten(const wchar_t* name) const { return PathExists(SupportFolder + name); }

  std::unique_ptr<testfixtures::TFakeIis> iis_;
};

struct TVersionCase {
  const char* what;
  int major, minor;  // -1: no INetStp
  bool later;
};

class IisVersionTest : public IisAdministrationTest, public ::testing::WithParamInterface<TVersionCase> {};

TEST_P(IisVersionTest, SevenAndLaterUseTheWrappersWrittenIntoTheSupportFolder) {
  const TVersionCase& c = GetParam();
  if (c.major >= 0) PutIisVersion(c.major, c.minor);
  // The question has a side effect: a true answer means that both wrappers have been written. It
  // must come before the two checks for the files.
  EXPECT_EQ(IsIis7OrLater(), c.later) << c.what;
  EXPECT_EQ(WrapperWritten(kIisWrapperName), c.later) << c.what;
  EXPECT_EQ(WrapperWritten(kIisWrapperExName), c.later) << c.what;
}

// 6.9 and 7.0 lie on either side of the limit. 10.0 would fail if versions were compared as text,
// where "10" sorts before "7".
INSTANTIATE_TEST_SUITE_P(Versions, IisVersionTest,
                         ::testing::Values(TVersionCase{"no IIS", -1, 0, false}, TVersionCase{"IIS 6.0", 6, 0, false},
                                           TVersionCase{"IIS 6.9", 6, 9, false}, TVersionCase{"IIS 7.0", 7, 0, true},
                                           TVersionCase{"IIS 10.0", 10, 0, true}));

TEST_F(IisAdministrationTest, AWrapperThatCannotBeWrittenMakesTheAnswerFalseAndLeavesNoFile) {
  PutIisVersion(10, 0);
  // The empty second name makes the image of "DLLEX" missing while that of "DLL" can be read. One
  // wrapper alone is not enough, and it must not stay behind.
  UseWrappers(L"zovtest_iiswrapper.dll", L"");
  EXPECT_FALSE(IsIis7OrLater());
  EXPECT_FALSE(WrapperWritten(kIisWrapperName));
  EXPECT_FALSE(WrapperWritten(kIisWrapperExName));
  // A support folder that is not there.
  UseWrappers(L"zovtest_iiswrapper.dll", L"zovtest_iiswrapper_ex.dll");
  SupportFolder = iis_->SupportPath() + L"gone\\";
  EXPECT_FALSE(IsIis7OrLater());
  // No support folder at all: nothing is written where the current folder would put it.
  SupportFolder.clear();
  // With an empty folder the full name would shrink to the bare file name, which Windows resolves
  // against the current folder. That is where the next check looks.
  EXPECT_FALSE(IsIis7OrLater());
  EXPECT_FALSE(PathExists(kIisWrapperName));
}

TEST_F(IisAdministrationTest, TheWrappersAreWrittenOnceAndKeptLoadedUntilTheShutDownDeletesThem) {
  PutIisVersion(10, 0);
  EXPECT_EQ(IisGetSiteIndex(L"Shop"), 42);
  // Written again the fake would start with an empty record.
  EXPECT_EQ(IisGetSiteState(3), 2);
  EXPECT_EQ(WrapperCalls(false), L"GetIISSiteIndexW|Shop\nGetIISSiteState|3\n");
  // A loaded library cannot be replaced under the run.
  EXPECT_FALSE(DeleteFileW((SupportFolder + kIisWrapperName).c_str()));
  // The handle shares everything, so a refusal cannot come from its own sharing mode. No extended
  // call was made before this, which shows that the Ex library is held from the first use as well.
  const UniqueHandle writer(CreateFileW((SupportFolder + kIisWrapperExName).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_FALSE(writer);
  FreeIisAdministration();
  EXPECT_FALSE(WrapperWritten(kIisWrapperName));
  EXPECT_FALSE(WrapperWritten(kIisWrapperExName));
  // The handle must be gone too, not just the file: Windows does not delete a library that is
  // still mapped.
  EXPECT_EQ(GetModuleHandleW((SupportFolder + kIisWrapperName).c_str()), nullptr);
}

TEST_F(IisAdministrationTest, CreateSitePassesItsFifteenArgumentsInOrder) {
  PutIisVersion(7, 5);
  TIisSiteSettings s;
  s.Description = L"Shop";
  s.Number = L"";
  s.IpAddress = L"10.0.0.1";
  s.HostHeader = L"shop.example";
  s.Port = L"8080";
  s.SecurePort = L"8443";
  s.ConnectionTimeout = 120;
  s.KeepAlive = true;
  s.Logging = false;
  s.EnableAsp = true;
  s.AllowExecutables = false;
  s.UnlimitedConnections = true;
  s.Flag13 = true;
  s.MaxConnections = 77;
  s.ServerSize = 2;
  EXPECT_TRUE(IisCreateSite(s));
  // Text is recorded as it is, booleans as 1 or 0, and the empty Number leaves two bars side by
  // side. From 120 on the values run from ConnectionTimeout to ServerSize. MaxConnections arrives
  // as 77 although UnlimitedConnections is set; the directory provider's path writes -1 in that
  // case.
  EXPECT_EQ(WrapperCalls(false), L"CreateIISSiteW|Shop||10.0.0.1|shop.example|8080|8443|120|1|0|1|0|1|1|77|2\n");
}

TEST_F(IisAdministrationTest, CreateVirtualFolderPassesItsTwentyArgumentsInOrder) {
  PutIisVersion(8, 0);
  TIisFolderSettings f;
  f.Name = L"app";
  f.Site = 3;
  f.PhysicalPath = L"C:\\web\\app";
  f.SourceAccess = false;
  f.Read = true;
  f.Write = false;
  f.DirectoryBrowsing = true;
  f.LogVisits = false;
  f.IndexContent = true;
  f.ApplicationMode = 2;
  f.ExecutePermissions = 1;
  f.EnableDefaultDocument = true;
  f.DefaultDocuments = L"index.htm,default.aspx";
  f.DocumentFooter = L"C:\\web\\footer.htm";
  f.AnonymousAccess = true;
  f.IntegratedAuthentication = false;
  f.BasicAuthentication = true;
  f.MimeMap = L".log=text/plain";
  f.ApplicationPool = L"ShopPool";
  f.AspNetVersion = 4;
  EXPECT_TRUE(IisCreateVirtualFolder(f));
  // The booleans from SourceAccess to IndexContent alternate as 0|1|0|1|0|1, so two swapped
  // neighbours would show in the record.
  EXPECT_EQ(WrapperCalls(false),
            L"CreateIISSiteFolderW|app|3|C:\\web\\app|0|1|0|1|0|1|2|1|1|index.htm,default.aspx|C:\\web\\footer.htm|1|0|1|"
            L".log=text/plain|ShopPool|4\n");
}

TEST_F(IisAdministrationTest, TextAnswersComeThroughTheWholeCapacityOfTheBuffer) {
  PutIisVersion(10, 0);
  EXPECT_EQ(WideToUtf8(IisGetSiteList()), "Default Web Site$NEWLINE$Shop");
  // The fake fills all it is told it may: 102,400 characters with the terminating zero.
  EXPECT_EQ(IisGetAnonymousUser(), std::wstring(102399, L'u'));
  // The capacity is counted in characters; a size in bytes would be recorded as 204800.
  EXPECT_EQ(WrapperCalls(false), L"GetIISSiteListW|102400\nGetIISAnonUserW|102400\n");
}

TEST_F(IisAdministrationTest, TheExtendedFlagChoosesTheExLibraryAndTheOfSiteFlagIsNotPassed) {
  PutIisVersion(10, 0);
  std::wstring value;
  EXPECT_TRUE(IisGetProperty(3, true, L"app", L"physicalPath", value, false));
  EXPECT_EQ(WideToUtf8(value), "main:physicalPath");
  EXPECT_TRUE(IisGetProperty(3, false, L"app", L"physicalPath", value, true));
  EXPECT_EQ(WideToUtf8(value), "ex:physicalPath");
  EXPECT_TRUE(IisSetProperty(4, false, L"", L"enabled", L"true", false));
  EXPECT_TRUE(IisSetProperty(4, true, L"x/y", L"enabled", L"false", true));
  // Each library keeps its own record, so a call sent to the wrong one would be missing here and
  // be too many there. The true and false given for ofSite appear in neither.
  EXPECT_EQ(WrapperCalls(false), L"GetIISPropertyW|3|app|physicalPath|102400\nSetIISPropertyW|4||enabled|true\n");
  EXPECT_EQ(WrapperCalls(true), L"GetIISPropertyExW|3|app|physicalPath|102400\nSetIISPropertyExW|4|x/y|enabled|false\n");
}

TEST_F(IisAdministrationTest, ABooleanAnswerCountsByItsLowByte) {
  PutIisVersion(10, 0);
  std::wstring value;
  // A 32-bit answer of 256, for instance, is not zero as a whole, but its low byte is 0 and it
  // counts as false. The text is still handed over.
  EXPECT_FALSE(IisGetProperty(1, true, L"", L"low byte", value, false));
  EXPECT_EQ(WideToUtf8(value), "main:low byte");
}

TEST_F(IisAdministrationTest, TheSiteOperationsCallTheirExports) {
  PutIisVersion(10, 0);
  EXPECT_TRUE(IisDeleteSite(9));
  EXPECT_TRUE(IisDeleteVirtualFolder(9, L"app/sub"));
  EXPECT_TRUE(IisControlSite(9, 3));
  EXPECT_EQ(IisGetUniqueAccountId(), 5);
  EXPECT_EQ(WrapperCalls(false),
            L"DeleteIISSite|9\nDeleteIISSiteFolderW|9|app/sub\nControlIISSite|9|3\nGetIISUniqueAccountID\n");
}

// What every operation answers when it finds nothing to call: wrappers without exports on IIS
// 10, and on this machine's Wine, which has neither IIS nor its directory provider.
void ExpectDefaultAnswers(const std::string& what, const std::wstring& errorValue) {
  TIisSiteSettings site;
  site.Number = L"4";
  TIisFolderSettings folder;
  folder.Site = 4;
  // A text that no answer contains, so the check below proves that a failed read overwrites the
  // caller's value.
  std::wstring value = L"before";
  EXPECT_FALSE(IisCreateSite(site)) << what;
  EXPECT_FALSE(IisCreateVirtualFolder(folder)) << what;
  EXPECT_EQ(IisGetSiteList(), L"") << what;
  EXPECT_EQ(IisGetSiteIndex(L"Shop"), 0) << what;
  EXPECT_FALSE(IisGetProperty(4, false, L"", L"Path", value, false)) << what;
  EXPECT_EQ(value, errorValue) << what;
  EXPECT_FALSE(IisGetProperty(4, false, L"", L"Path", value, true)) << what;
  EXPECT_FALSE(IisSetProperty(4, true, L"", L"Path", L"x", false)) << what;
  EXPECT_FALSE(IisSetProperty(4, true, L"", L"Path", L"x", true)) << what;
  EXPECT_FALSE(IisDeleteSite(4)) << what;
  EXPECT_FALSE(IisDeleteVirtualFolder(4, L"app")) << what;
  EXPECT_EQ(IisGetSiteState(4), -1) << what;
  EXPECT_FALSE(IisControlSite(4, 0)) << what;
  EXPECT_EQ(IisGetAnonymousUser(), L"") << what;
  EXPECT_EQ(IisGetUniqueAccountId(), -1) << what;
}

TEST_F(IisAdministrationTest, MissingExportsLeaveTheDefaultAnswers) {
  PutIisVersion(10, 0);
  UseWrappers(L"zovtest_iiswrapper_bare.dll", L"zovtest_iiswrapper_bare.dll");
  // If this were false, the calls below would go to the directory provider and test the wrong
  // path. The bare library loads normally; only the lookup of its exports fails.
  ASSERT_TRUE(IsIis7OrLater());
  ExpectDefaultAnswers("bare wrappers", L"");
  EXPECT_EQ(WrapperCalls(false), L"");
}

TEST_F(IisAdministrationTest, WithoutIisEveryOperationFailsAsTheDirectoryProviderIsMissing) {
  // No version was put, so the key does not exist and the calls take the older path, whose failed
  // read gives "!ERROR!" where the wrappers give an empty text.
  ExpectDefaultAnswers("no IIS", L"!ERROR!");
  EXPECT_FALSE(WrapperWritten(kIisWrapperName));
}

}  // namespace
}  // namespace zov
