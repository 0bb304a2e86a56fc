/*
 * Runs the component statements of a script against two components and checks what they leave in
 * the engine's component lists. SetUp builds the shared state by running real statements: Core is
 * selected with size 1000, Core\Help is not selected and has size 500. The tests then change that
 * state through further statements and read it back through a script variable or directly from the
 * lists. A parameterized suite runs one scenario over the two lists that lock and hide components.
 */
#include "engine/statements/installation/ComponentStatements.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/CompiledScript.h"
#include "engine/core/Components.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/statements/tests/StatementRunFixture.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/TempFolderFixture.h"

namespace zov {
namespace {

class ComponentStatementsTest : public testing::StatementRunFixture {
 protected:
  // ComponentSizes is cleared here and again in TearDown, so sizes left by one test can't be
  // counted in another. The components are defined before their sizes are set, because a size for
  // an unknown component is dropped.
  void SetUp() override {
    StatementRunFixture::SetUp();
    ComponentSizes.Clear();
    Run(L"Define Component", {L"Core", L"TRUE", L"The program"});
    Run(L"Define Component", {L"Core\\Help", L"FALSE", L"Manuals"});
    Run(L"Set Component Space", {L"Core", L"1000"});
    Run(L"Set Component Space", {L"Core\\Help", L"500"});
  }
  void TearDown() override {
    ComponentSizes.Clear();
    StatementRunFixture::TearDown();
  }
  // The statement writes its answer into the variable OUT, which is then returned. OUT is not
  // emptied first, so a statement that wrote nothing would show the answer of the call before.
  std::wstring Get(const std::wstring& statement, const std::wstring& name) {
    Run(statement, {name, L"OUT"});
    return GetVariable(L"OUT");
  }
};

TEST_F(ComponentStatementsTest, StateOfKnownUnknownAndDeletedComponents) {
  EXPECT_EQ(Get(L"Get Component State", L"Core"), L"TRUE");
  EXPECT_EQ(Get(L"Get Component State", L"core"), L"TRUE");
  EXPECT_EQ(Get(L"Get Component State", L"Core\\Help"), L"FALSE");
  EXPECT_EQ(Get(L"Get Component State", L"Nothing"), L"FALSE");
  Run(L"Set Component State", {L"Core\\Help", L"TRUE"});
  EXPECT_EQ(Get(L"Get Component State", L"Core\\Help"), L"TRUE");
  // The component was set to TRUE just above, so the later FALSE comes from the deletion. Deleting
  // it twice still leaves one entry, and an unknown name adds none.
  Run(L"Delete Component", {L"Core\\Help"});
  Run(L"Delete Component", {L"Core\\Help"});
  EXPECT_EQ(DeletedComponents.Count(), 1);
  EXPECT_EQ(Get(L"Get Component State", L"Core\\Help"), L"FALSE");
  Run(L"Delete Component", {L"Nothing"});
  EXPECT_EQ(DeletedComponents.Count(), 1);
}

TEST_F(ComponentStatementsTest, SpaceOfOneComponentOrOfTheSelection) {
  EXPECT_EQ(Get(L"Get Component Space", L"Core\\Help"), L"500");
  EXPECT_EQ(Get(L"Get Component Space", L"Nothing"), L"0");
  EXPECT_EQ(Get(L"Get Component Space", L""), L"1000");  // only Core is selected
  // With both components selected the empty name gives the sum, 1000 + 500 = 1500.
  Run(L"Set Component State", {L"Core\\Help", L"TRUE"});
  EXPECT_EQ(Get(L"Get Component Space", L""), L"1500");
}

TEST_F(ComponentStatementsTest, SetComponentSpaceNeedsAnIntegerAndAKnownComponent) {
  // 6000000000 is above 4294967295, the largest unsigned 32-bit number, so sizes have to stay
  // 64-bit all the way from the variable to the answer.
  SetVariable(L"BIG", L"6000000000", L"");
  Run(L"Set Component Space", {L"Core", L"$BIG$"});
  EXPECT_EQ(Get(L"Get Component Space", L"Core"), L"6000000000");
  // Count and value are both compared, since a rejected size could show up as a new entry or as a
  // change to the old one.
  const int entries = ComponentSizes.Count();
  Run(L"Set Component Space", {L"Core", L"lots"});
  Run(L"Set Component Space", {L"Nothing", L"5"});
  EXPECT_EQ(ComponentSizes.Count(), entries);
  EXPECT_EQ(Get(L"Get Component Space", L"Core"), L"6000000000");
}

struct ListCase {
  const char* name;
  const wchar_t* statement;
  THashedStringList* list;
};

class ComponentListTest : public ComponentStatementsTest, public ::testing::WithParamInterface<ListCase> {};

// FALSE puts a component on the list and TRUE takes it off. Names match without regard to case,
// the first spelling stays stored, and an unknown component is not added.
TEST_P(ComponentListTest, FalseAddsOnceTrueRemoves) {
  const ListCase& c = GetParam();
  Run(c.statement, {L"Core", L"FALSE"});
  Run(c.statement, {L"core", L"FALSE"});
  ASSERT_EQ(c.list->Count(), 1);
  EXPECT_EQ((*c.list)[0], L"Core");
  Run(c.statement, {L"Nothing", L"FALSE"});
  EXPECT_EQ(c.list->Count(), 1);
  Run(c.statement, {L"CORE", L"TRUE"});
  EXPECT_EQ(c.list->Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lists, ComponentListTest,
                         ::testing::Values(ListCase{"Choice", L"Set Component Choice", &LockedComponents},
                                           ListCase{"Visibility", L"Set Component Visibility", &InvisibleComponents}),
                         [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

TEST_F(ComponentStatementsTest, DefineKeepsTheSizeOfTheUntranslatedNameForTheTranslatedOne) {
  // The arguments are pairs of original and translation. SetUp gave size 1000 to Core, and
  // defining the component again must make that size available under Kern.
  TranslateStatementTexts(L"Core", L"Kern", L"The program", L"Das Programm");
  Run(L"Define Component", {L"Core", L"TRUE", L"The program"});
  EXPECT_TRUE(ComponentExists(L"Kern"));
  EXPECT_EQ(GetComponentDescription(L"Kern"), L"Das Programm");
  EXPECT_EQ(GetComponentSize(L"Kern"), 1000);
}

TEST_F(ComponentStatementsTest, FeatureSelectionsSavedAndLoadedBack) {
  testfixtures::TTempFolder temp{L"feature_selections"};
  SetVariable(L"FOLDER", temp.Path(), L"");
  const std::wstring file = L"$FOLDER$\\choice.dat";
  // The file is saved while Core is selected, Core\Help is not, and the choice of Core\Help is
  // locked. Those three values are reversed before loading, so each one found again must come from
  // the file.
  Run(L"Set Component Choice", {L"Core\\Help", L"FALSE"});
  Run(L"Save Feature Selections", {file});
  ASSERT_TRUE(FileExistsByAge(temp.Path() + L"\\choice.dat"));

  Run(L"Set Component State", {L"Core", L"FALSE"});
  Run(L"Set Component State", {L"Core\\Help", L"TRUE"});
  Run(L"Set Component Choice", {L"Core\\Help", L"TRUE"});
  Run(L"Define Component", {L"Extra", L"TRUE", L""});
  Run(L"Load Feature Selections", {file});
  EXPECT_TRUE(IsComponentSelected(L"Core"));
  EXPECT_FALSE(IsComponentSelected(L"Core\\Help"));
  EXPECT_TRUE(IsComponentChoiceLocked(L"Core\\Help"));
  EXPECT_TRUE(IsComponentSelected(L"Extra"));  // a component the file does not know keeps its choice

  // A file that is not there changes nothing.
  Run(L"Set Component State", {L"Core", L"FALSE"});
  // Core was just deselected while the saved file has it selected, so the FALSE below shows that
  // no earlier selection was loaded instead.
  Run(L"Load Feature Selections", {L"$FOLDER$\\missing.dat"});
  EXPECT_FALSE(IsComponentSelected(L"Core"));
}

}  // namespace
}  // namespace zov
