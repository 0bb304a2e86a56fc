/*
 * Runs the IIS statements against a fake IIS whose wrapper libraries log every call as a line of
 * text. A test chooses an IIS version, sets variables, runs statements and compares the log, so it
 * checks the order, conversion and expansion of the parameters at once. The main and the extended
 * library keep separate logs, and both grow throughout a test. Without PutIisVersion the machine
 * counts as one without IIS. A few plain functions for ASP.NET codes and paths are tested
 * directly.
 */
#include "engine/statements/system/IisStatements.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "install/iis/IisAdministration.h"
#include "install/iis/tests/IisWrapperFixture.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {
namespace {

class IisStatementTest : public testing::StatementRunFixture {
 protected:
  void SetUp() override {
    StatementRunFixture::SetUp();
    iis_ = std::make_unique<testfixtures::TFakeIis>();
  }
  void TearDown() override {
    // The fake goes before the base fixture, the reverse of SetUp.
    iis_.reset();
    StatementRunFixture::TearDown();
  }
  static std::string Calls(bool extended = false) {
    return WideToUtf8(testfixtures::TFakeIis::WrapperCalls(extended));
  }
  std::unique_ptr<testfixtures::TFakeIis> iis_;
};

TEST_F(IisStatementTest, CreateIisSiteExpandsItsParametersAndPassesThemInOrder) {
  iis_->PutIisVersion(10, 0);
  SetVariable(L"PORT", L"8080", L"Test");
  SetVariable(L"IISHOST", L"webhost", L"Test");
  // The site name is looked up among the translations, so the library gets Laden although the
  // script says Shop.
  TranslateStatementTexts(L"Shop", L"Laden", L"", L"");
  // Flags turn into 1 or 0: "true" counts in lower case too, and -1 counts as true. The last two
  // parameters are numbers and pass as they are, which is why 2 stays 2.
  Run(L"Create IIS Site", {L"Shop", L"", L"10.0.0.1", L"shop.example", L"$PORT$", L"", L"120", L"TRUE", L"FALSE",
                           L"true", L"FALSE", L"-1", L"TRUE", L"0", L"2"});
  EXPECT_EQ(Calls(), "CreateIISSiteW|Laden||10.0.0.1|shop.example|8080||120|1|0|1|0|1|1|0|2\n");
  // The host is no parameter of the statement; it is taken from the variable IISHOST.
  EXPECT_EQ(WideToUtf8(IisHost), "webhost");
}

TEST_F(IisStatementTest, CreateVirtualFolderSplitsTheJoinedParametersAndCodesTheAspNetVersion) {
  iis_->PutIisVersion(7, 0);
  SetVariable(L"WEB", L"C:\\\\web", L"Test");
  // "2|ShopPool" is split into the application mode 2, which keeps its place, and the pool name,
  // which moves near the end. "1|3" gives 1 and ASP.NET version 3, passed last as code 4. The
  // site, last in the script, becomes the second argument.
  Run(L"Create Virtual Folder",
      {L"app", L"$WEB$\\app", L"FALSE", L"TRUE", L"FALSE", L"TRUE", L"FALSE", L"TRUE", L"2|ShopPool", L"1|3", L"TRUE",
       L"index.htm", L"", L"TRUE", L"FALSE", L"TRUE", L".log=text/plain", L"3"});
  EXPECT_EQ(Calls(),
            "CreateIISSiteFolderW|app|3|C:\\web\\app|0|1|0|1|0|1|2|1|1|index.htm||1|0|1|.log=text/plain|ShopPool|4\n");
  // Empty flags become 0. Without a bar the pool name is empty and the version code 0.
  Run(L"Create Virtual Folder", {L"", L"C:\\web", L"", L"", L"", L"", L"", L"", L"0", L"2", L"", L"", L"", L"", L"",
                                 L"", L"", L"1"});
  // The log still holds the first call, so the new line is searched for rather than compared with
  // the whole.
  EXPECT_NE(Calls().find("CreateIISSiteFolderW||1|C:\\web|0|0|0|0|0|0|0|2|0|||0|0|0|||0\n"), std::string::npos)
      << Calls();
}

TEST(AspNetVersionCode, TheStatementsVersionTextGivesTheLibrarysCode) {
  // The code is not the version number: 3 gives 4, while 4 itself and text such as v2 give 0.
  const std::pair<const wchar_t*, int> cases[] = {{L"1", 1}, {L"2", 2}, {L"3", 4}, {L"4", 0}, {L"0", 0}, {L"v2", 0}};
  for (const auto& [text, code] : cases) EXPECT_EQ(AspNetVersionCode(text), code) << WideToUtf8(text);
}

TEST(AspNetRegistrationTool, TheToolOfTheVersionForTheFolder) {
  EXPECT_EQ(WideToUtf8(AspNetRegistrationTool(2, L"C:\\Windows", false)),
            "C:\\Windows\\Microsoft.NET\\Framework\\v2.0.50727\\aspnet_regiis.exe");
  // The Windows folder may end in a backslash or not, and the last argument selects Framework64.
  EXPECT_EQ(WideToUtf8(AspNetRegistrationTool(4, L"C:\\Windows\\", true)),
            "C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\aspnet_regiis.exe");
  EXPECT_EQ(WideToUtf8(AspNetRegistrationTool(1, L"C:\\Windows", false)),
            "C:\\Windows\\Microsoft.NET\\Framework\\v1.1.4322\\aspnet_regiis.exe");
  // Version 3 has no tool of its own, so the path is empty and a caller has to check for that.
  EXPECT_EQ(AspNetRegistrationTool(3, L"C:\\Windows", false), L"");
  // An empty folder must not leave a slash after Root.
  EXPECT_EQ(WideToUtf8(AspNetMetabasePath(L"3", L"")), "w3svc/3/Root");
  EXPECT_EQ(WideToUtf8(AspNetMetabasePath(L"3", L"app/sub")), "w3svc/3/Root/app/sub");
}

TEST_F(IisStatementTest, ThePropertyStatementsChooseTheLibraryByTheExtendedPart) {
  iis_->PutIisVersion(10, 0);
  SetVariable(L"SITE", L"4", L"Test");
  // The part after the bar decides: TRUE goes to the extended library. The target may be written
  // as $VALUE$ or, as in the next call, as a bare name.
  Run(L"Get IIS Property", {L"FALSE", L"", L"$SITE$|TRUE", L"app", L"physicalPath", L"$VALUE$"});
  EXPECT_EQ(WideToUtf8(GetVariable(L"VALUE")), "ex:physicalPath");
  Run(L"Get IIS Property", {L"TRUE", L"", L"$SITE$|", L"", L"serverAutoStart", L"Plain"});
  EXPECT_EQ(WideToUtf8(GetVariable(L"PLAIN")), "main:serverAutoStart");
  // The extended part may itself come from a variable. An empty part or no bar at all means the
  // main library.
  SetVariable(L"EXT", L"TRUE", L"Test");
  Run(L"Set IIS Property", {L"FALSE", L"", L"$SITE$|$EXT$", L"app", L"enabled", L"$EXT$"});
  Run(L"Set IIS Property", {L"FALSE", L"", L"$SITE$", L"", L"enabled", L"false"});
  EXPECT_EQ(Calls(), "GetIISPropertyW|4||serverAutoStart|102400\nSetIISPropertyW|4||enabled|false\n");
  EXPECT_EQ(Calls(true), "GetIISPropertyExW|4|app|physicalPath|102400\nSetIISPropertyExW|4|app|enabled|TRUE\n");
}

TEST_F(IisStatementTest, TheQueriesStoreTheAdministrationsAnswers) {
  iis_->PutIisVersion(10, 0);
  TranslateStatementTexts(L"Shop", L"Laden", L"", L"");
  // The name is translated before the query too, so the log shows Laden.
  Run(L"Get IIS Site Index", {L"Shop", L"$INDEX$"});
  Run(L"Get IIS Site List", {L"sites"});
  Run(L"IIS Anonymous User", {L"anon"});
  Run(L"Delete Virtual Folder", {L"4", L"app"});
  Run(L"Control IIS Site", {L"4", L"1"});
  Run(L"Delete IIS Site", {L"4"});
  EXPECT_EQ(WideToUtf8(GetVariable(L"INDEX")), "42");
  // The line break between two sites is stored as the text $NEWLINE$, not as a control character.
  EXPECT_EQ(WideToUtf8(GetVariable(L"SITES")), "Default Web Site$NEWLINE$Shop");
  // The fake fills the buffer to the brim: of the 102400 characters offered, 102399 come back and
  // one is left for the terminating null. This shows that a long answer is not cut short.
  EXPECT_EQ(GetVariable(L"ANON"), std::wstring(102399, L'u'));
  EXPECT_EQ(Calls(),
            "GetIISSiteIndexW|Laden\nGetIISSiteListW|102400\nGetIISAnonUserW|102400\nDeleteIISSiteFolderW|4|app\n"
            "ControlIISSite|4|1\nDeleteIISSite|4\n");
}

struct TBadIntegerCase {
  const char* what;
  const wchar_t* statement;
  std::vector<std::wstring> params;
};

TEST_F(IisStatementTest, AnIntegerParameterThatIsNoIntegerEndsTheRunBeforeAnyCall) {
  iis_->PutIisVersion(10, 0);
  // The site number is the last parameter, and "three" is the one value here that cannot be
  // converted.
  const std::vector<std::wstring> folder = {L"app", L"C:\\web", L"", L"", L"", L"", L"", L"", L"0",
                                            L"0",   L"",       L"", L"", L"", L"", L"", L"", L"three"};
  const TBadIntegerCase cases[] = {
      {"connection timeout", L"Create IIS Site",
       {L"S", L"", L"", L"", L"80", L"", L"long", L"", L"", L"", L"", L"", L"", L"0", L"0"}},
      {"site of a folder", L"Create Virtual Folder", folder},
      {"application mode", L"Create Virtual Folder",
       {L"app", L"C:\\web", L"", L"", L"", L"", L"", L"", L"pooled|P", L"0", L"", L"", L"", L"", L"", L"", L"", L"1"}},
      {"site to delete", L"Delete IIS Site", {L"four"}},
      {"control action", L"Control IIS Site", {L"4", L"start"}},
      {"property site", L"Get IIS Property", {L"FALSE", L"", L"x|TRUE", L"", L"p", L"V"}},
  };
  // The exception has to come before the library is called, so that a mistyped number leaves IIS
  // unchanged.
  for (const TBadIntegerCase& c : cases) {
    EXPECT_THROW(Run(c.statement, c.params), EConvertError) << c.what;
  }
  EXPECT_EQ(Calls(), "");
  // Create IIS Site alone takes a site number that is no integer: the library chooses one.
  Run(L"Create IIS Site", {L"S", L"next", L"", L"", L"80", L"", L"0", L"", L"", L"", L"", L"", L"", L"0", L"0"});
  EXPECT_EQ(Calls(), "CreateIISSiteW|S|next|||80||0|0|0|0|0|0|0|0|0\n");
}

TEST_F(IisStatementTest, WithoutIisTheQueriesAnswerAsForAMachineWithoutIt) {
  // Given a value beforehand to show that the query overwrites it with an empty text instead of
  // leaving it alone.
  SetVariable(L"ANON", L"before", L"Test");
  Run(L"Get IIS Property", {L"TRUE", L"", L"1", L"", L"ServerComment", L"VALUE"});
  Run(L"Get IIS Site Index", {L"Default Web Site", L"INDEX"});
  Run(L"Get IIS Site List", {L"SITES"});
  Run(L"IIS Anonymous User", {L"ANON"});
  Run(L"Create IIS Site", {L"S", L"", L"", L"", L"80", L"", L"0", L"", L"", L"", L"", L"", L"", L"0", L"0"});
  Run(L"Control IIS Site", {L"1", L"0"});
  // Each query has its own answer for a missing IIS: an error mark for a property, 0 for an index
  // and empty text for the list and the user.
  EXPECT_EQ(WideToUtf8(GetVariable(L"VALUE")), "!ERROR!");
  EXPECT_EQ(WideToUtf8(GetVariable(L"INDEX")), "0");
  EXPECT_EQ(GetVariable(L"SITES"), L"");
  EXPECT_EQ(GetVariable(L"ANON"), L"");
  // The wrapper library is not even unpacked into the support folder when there is no IIS to call.
  EXPECT_FALSE(PathExists(SupportFolder + kIisWrapperName));
}

}  // namespace
}  // namespace zov
