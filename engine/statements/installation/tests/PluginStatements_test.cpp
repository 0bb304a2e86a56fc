/*
 * Runs plug-in statements with a real test library and checks where the library is taken from and
 * what happens when it can't be used. Each run goes through RunPlugin, which builds a script of
 * one statement and passes it to RunPluginStatement; the plug-in's answers come back as script
 * variables. The tests copy the library into the support folder or a media block's folder
 * beforehand, or let a replaced fetch hook do it. SupportFolder, MediaFolder, the layout code and
 * the apply hooks are shared state that decides which path is used.
 */
#include "engine/statements/installation/PluginStatements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/Bootstrap.h"
#include "engine/statements/installation/ApplyStatements.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/files/tests/TestProgramFolder.h"

namespace zov {
namespace {

class PluginStatementTest : public testing::StatementRunFixture {
 protected:
  // Both error variables start as FALSE, so a failure is tolerated unless a test asks for an
  // abort.
  void SetUp() override {
    StatementRunFixture::SetUp();
    support_ = std::make_unique<testfixtures::TTempFolder>(L"plugin_statements");
    SupportFolder = support_->Path();
    SilentRun = true;
    SetVariable(L"ABORTONERROR", L"FALSE", L"");
    SetVariable(L"ABORTEDONERROR", L"FALSE", L"");
  }
  // The layout code and media folder are cleared so that the next test doesn't look for its
  // library in a block.
  void TearDown() override {
    ScriptValues.LayoutCode = 0;
    MediaFolder.clear();
    support_.reset();
    StatementRunFixture::TearDown();
  }
  // Runs plug-in statement "Test Plugin" with the parameters, its web media block Block.
  void RunPlugin(const std::wstring& parameter, const std::wstring& library, const std::wstring& block = L"") {
    // The lists are emptied on each call, so the script holds exactly one statement and
    // ProgramCounter 1 refers to it. The statement's lines are its GUID, the parameter and the
    // library, in that order.
    names_.Clear();
    guids_.Clear();
    lines_.Clear();
    media_.Clear();
    names_.Add(L"Test Plugin");
    guids_.Add(kGuid);
    media_.Add(block);
    lines_.Add(kGuid);
    lines_.Add(parameter);
    lines_.Add(library);
    TScriptRun run(names_, guids_, flags_, media_, lists_, nullptr, L"");
    run.ProgramCounter = 1;
    run.CurrentStatementName = L"Test Plugin";
    run.CurrentGuid = kGuid;
    RunPluginStatement(run);
  }
  std::unique_ptr<testfixtures::TTempFolder> support_;
};

TEST_F(PluginStatementTest, LibraryIsTakenFromTheSupportFolderByItsFileName) {
  ASSERT_TRUE(CopyFileW((testfixtures::TestProgramFolder() + L"zovtest_plugin.dll").c_str(),
                        (SupportFolder + L"zovtest_plugin.dll").c_str(), FALSE));
  // B starts with another value, so finding "two" shows that the plug-in's answer replaced it. The
  // folder in the library's path plays no part; its file name is looked up in the support folder.
  SetVariable(L"B", L"before", L"");
  RunPlugin(L"answer", L"C:\\anywhere\\zovtest_plugin.dll");
  EXPECT_EQ(GetVariable(L"A"), L"1");
  EXPECT_EQ(GetVariable(L"B"), L"two");
  EXPECT_EQ(PluginLibraryPathFor(L"", L"C:\\x\\lib.dll"), SupportFolder + L"lib.dll");
}

TEST_F(PluginStatementTest, EmptyAnswerFailsOnlyWithAbortOnError) {
  ASSERT_TRUE(CopyFileW((testfixtures::TestProgramFolder() + L"zovtest_plugin.dll").c_str(),
                        (SupportFolder + L"zovtest_plugin.dll").c_str(), FALSE));
  EXPECT_NO_THROW(RunPlugin(L"empty", L"zovtest_plugin.dll"));
  // The call is the same as before; this variable alone turns the empty answer from a tolerated
  // result into an exception.
  SetVariable(L"ABORTONERROR", L"TRUE", L"");
  EXPECT_THROW(RunPlugin(L"empty", L"zovtest_plugin.dll"), Exception);
}

TEST_F(PluginStatementTest, MissingLibraryIsSkipped) {
  // No library was copied into the support folder. The statement neither throws nor touches A,
  // although ABORTONERROR is FALSE and no error is reported here.
  SetVariable(L"A", L"before", L"");
  EXPECT_NO_THROW(RunPlugin(L"answer", L"zovtest_plugin.dll"));
  EXPECT_EQ(GetVariable(L"A"), L"before");
}

TEST_F(PluginStatementTest, ALibraryOfAWebMediaBlockIsFetchedFirst) {
  ScriptValues.LayoutCode = 2;
  ApplyStatementHooks().AcquireWebMediaBlock = nullptr;
  EXPECT_THROW(RunPlugin(L"answer", L"\\zovtest_plugin.dll", L"BLOCK1"), Exception) << "not bound: fails loudly";

  // The block is fetched, then its library runs from the block's folder.
  MediaFolder = support_->Path() + L"media\\";
  std::vector<std::wstring> fetched;
  // The fake fetch creates the block's folder and copies the library there, as a successful
  // download would. The library can then run because the media folder lies inside the support
  // folder.
  ApplyStatementHooks().AcquireWebMediaBlock = [&](const std::wstring& block) {
    fetched.push_back(block);
    ASSERT_TRUE(ForceDirectoriesEx(MediaFolder + block));
    ASSERT_TRUE(CopyFileW((testfixtures::TestProgramFolder() + L"zovtest_plugin.dll").c_str(),
                          (MediaFolder + block + L"\\zovtest_plugin.dll").c_str(), FALSE));
  };
  RunPlugin(L"answer", L"\\zovtest_plugin.dll", L"BLOCK1");
  EXPECT_EQ(fetched, std::vector<std::wstring>{L"BLOCK1"});
  EXPECT_EQ(GetVariable(L"A"), L"1");

  // A failed fetch marks the run aborted; the statement goes on, and later ones fetch nothing.
  ApplyStatementHooks().AcquireWebMediaBlock = [&](const std::wstring& block) {
    fetched.push_back(block);
    throw Exception(L"offline");
  };
  // The folder is removed so that the copy from the successful fetch can't be used. The failing
  // fetch is the second entry in fetched, and the third run adds none because the run is already
  // marked aborted.
  RemoveFolderTree(MediaFolder);
  RunPlugin(L"answer", L"\\zovtest_plugin.dll", L"BLOCK1");
  EXPECT_EQ(GetVariable(L"ABORTEDONERROR"), L"TRUE");
  RunPlugin(L"answer", L"\\zovtest_plugin.dll", L"BLOCK1");
  EXPECT_EQ(fetched.size(), 2u);
  // The current hook refers to the local fetched, so it is replaced before the test returns.
  ApplyStatementHooks() = DefaultApplyStatementHooks();
  // Without web media the block is a folder of the media folder; a library outside the
  // support folder and the engine cache is refused.
  ScriptValues.LayoutCode = 0;
  MediaFolder = support_->Path() + L"media\\";
  // This only works out the path; the file doesn't exist yet.
  EXPECT_EQ(PluginLibraryPathFor(L"BLOCK1", L"\\lib.dll"), MediaFolder + L"BLOCK1\\lib.dll");
  ASSERT_TRUE(ForceDirectoriesEx(MediaFolder + L"BLOCK1"));
  ASSERT_TRUE(CopyFileW((testfixtures::TestProgramFolder() + L"zovtest_plugin.dll").c_str(),
                        (MediaFolder + L"BLOCK1\\zovtest_plugin.dll").c_str(), FALSE));
  // The support folder moves beside the media folder, which is then no longer inside it. The
  // library is present, yet the statement throws even with ABORTONERROR set to FALSE.
  SupportFolder = support_->Path() + L"other\\";
  EXPECT_THROW(RunPlugin(L"answer", L"\\zovtest_plugin.dll", L"BLOCK1"), Exception);
}

}  // namespace
}  // namespace zov
