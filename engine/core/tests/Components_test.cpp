/*
 * Checks the component model, which is a set of parallel global string lists: one index names the
 * same component in the names, selections and descriptions, while sizes sit apart as alternating
 * name and size lines. Tests fill the lists through the model's functions, or directly where they
 * need a state those functions would not leave, and then compare whole lists. Trees and check
 * lists are built into small fakes, and check marks are read back from the fake into the
 * selections. Because the lists are shared by the whole process, each test that touches them runs
 * under the state fixture and counts on finding them empty.
 */
#include "engine/core/Components.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/interpreter/Interpreter.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {
namespace {

using ::testing::ElementsAre;

// The tests compare complete lists, so an entry left by an earlier test would fail them; that is
// why they take a fixture for the engine state instead of plain TEST.
class ComponentsTest : public testfixtures::EngineStateFixture {};

// Keeps the last tree it was given and counts the deliveries, so a test can tell one complete load
// from a tree handed over piece by piece.
class FakeTreeView : public IComponentTreeView {
 public:
  void SetNodes(const TComponentNodes& roots) override {
    nodes = roots;
    ++loads;
  }
  TComponentNodes nodes;
  int loads = 0;
};

// An in-memory check list. The index methods use at(), so a wrong index from the code under test
// throws instead of reading past the end.
class FakeCheckList : public IComponentCheckList {
 public:
  void Clear() override { items.clear(); }
  void AddItem(const std::wstring& text, bool checked) override { items.emplace_back(text, checked); }
  int Count() const override { return static_cast<int>(items.size()); }
  std::wstring ItemText(int index) const override { return items.at(index).first; }
  bool IsChecked(int index) const override { return items.at(index).second; }
  void SetChecked(int index, bool checked) override { items.at(index).second = checked; }
  std::vector<std::pair<std::wstring, bool>> items;
};

// "text[image/data](children)" for a compact comparison of whole trees.
std::wstring Describe(const TComponentNodes& nodes) {
  // Siblings are parted by one space and children are nested by recursion. For example, A with the
  // selected child B reads "A[1/6](B[0/2])".
  std::wstring out;
  for (const auto& n : nodes) {
    if (!out.empty()) out += L" ";
    out += n.Text + L"[" + IntToStr(n.ImageIndex) + L"/" + IntToStr(n.Data) + L"]";
    // The selected image has to equal the normal one. No expected string contains "!sel", so a
    // node where the two differ fails the comparison.
    if (n.ImageIndex != n.SelectedIndex) out += L"!sel";
    if (!n.Children.empty()) out += L"(" + Describe(n.Children) + L")";
  }
  return out;
}

TEST_F(ComponentsTest, DefineAddsParallelEntriesAndASizeOnce) {
  DefineComponent(L"ZOVA-PREDEF-COMPONENT", L"", true);
  DefineComponent(L"App", L"The program", true);
  // Docs gets its size before it is defined. The definition has to find that pair and leave it,
  // while the two names defined earlier had none and were given "0".
  ComponentSizes.Add(L"Docs");
  ComponentSizes.Add(L"2048");
  DefineComponent(L"Docs", L"Manuals", false);

  EXPECT_THAT(ComponentNames.Items(), ElementsAre(L"ZOVA-PREDEF-COMPONENT", L"App", L"Docs"));
  EXPECT_THAT(ComponentSelection.Items(), ElementsAre(L"TRUE", L"TRUE", L"FALSE"));
  EXPECT_THAT(ComponentDescriptions.Items(), ElementsAre(L"", L"The program", L"Manuals"));
  EXPECT_THAT(ComponentSizes.Items(),
              ElementsAre(L"ZOVA-PREDEF-COMPONENT", L"0", L"App", L"0", L"Docs", L"2048"));
  // Names match whatever their letter case, but as a whole: "docs" finds index 2 and "Doc" finds
  // nothing.
  EXPECT_EQ(IndexOfComponent(L"docs"), 2);
  EXPECT_EQ(IndexOfComponent(L"Doc"), -1);
  EXPECT_TRUE(ComponentExists(L"APP"));
  EXPECT_EQ(GetComponentSize(L"docs"), 2048);
}

TEST_F(ComponentsTest, RedefiningADeletedComponentUndeletesItAndKeepsItsSelection) {
  DefineComponent(L"App", L"old", true);
  // The component is now both unselected and deleted. The redefinition below passes true, yet it
  // lifts the deletion and leaves the stored FALSE as it is.
  SetComponentSelected(L"app", false);
  DeletedComponents.Add(L"APP");
  EXPECT_FALSE(IsComponentSelected(L"App"));

  DefineComponent(L"app", L"new", true);
  EXPECT_EQ(ComponentNames.Count(), 1);
  EXPECT_FALSE(IsComponentDeleted(L"App"));
  EXPECT_EQ(GetComponentDescription(L"App"), L"new");
  EXPECT_EQ(ComponentSelection[0], L"FALSE");
  // Two lines are one name and size pair, so the second definition added no further pair.
  EXPECT_EQ(ComponentSizes.Count(), 2);
}

TEST_F(ComponentsTest, RedefiningFillsAMissingSelectionAndPadsDescriptions) {
  // Lists as a saved state may leave them: names without selections or descriptions.
  ComponentNames.Add(L"A");
  ComponentNames.Add(L"B");
  ComponentNames.Add(L"C");
  ComponentSelection.Add(L"TRUE");
  // C has index 2 but there is one selection and no description. Both lists are padded with empty
  // lines up to index 2, because a plain append would give C's values to B or A.
  DefineComponent(L"C", L"third", true);
  EXPECT_THAT(ComponentSelection.Items(), ElementsAre(L"TRUE", L"", L"TRUE"));
  EXPECT_THAT(ComponentDescriptions.Items(), ElementsAre(L"", L"", L"third"));
  EXPECT_EQ(GetComponentDescription(L"B"), L"");
  EXPECT_EQ(GetComponentDescription(L"nothing"), L"");
  // The padding for B is an empty selection, which reads as not selected.
  EXPECT_FALSE(IsComponentSelected(L"B"));
}

TEST_F(ComponentsTest, SettersIgnoreUnknownNamesAndIndices) {
  DefineComponent(L"App", L"", false);
  SetComponentSelected(L"Other", true);
  // With one component 0 is the sole valid index, so these two calls test just below and just
  // above the range.
  SetComponentSelectedAt(-1, true);
  SetComponentSelectedAt(1, true);
  EXPECT_THAT(ComponentNames.Items(), ElementsAre(L"App"));
  EXPECT_THAT(ComponentSelection.Items(), ElementsAre(L"FALSE"));
  SetComponentSelectedAt(0, true);
  EXPECT_TRUE(IsComponentSelected(L"app"));
}

TEST_F(ComponentsTest, SelectionReadsTrueLikeAFlag) {
  ComponentNames.Add(L"A");
  ComponentNames.Add(L"B");
  ComponentNames.Add(L"C");
  ComponentNames.Add(L"D");
  // "true" in either letter case and "-1" read as selected; "1" does not.
  for (const wchar_t* s : {L"true", L"-1", L"1", L"TRUE"}) ComponentSelection.Add(s);
  EXPECT_TRUE(IsComponentSelected(L"A"));
  EXPECT_TRUE(IsComponentSelected(L"B"));
  EXPECT_FALSE(IsComponentSelected(L"C"));
  EXPECT_FALSE(IsComponentSelected(L"Unknown"));
  // D's own selection is TRUE, so the false result below comes from the deletion alone, matched
  // without regard to case.
  DeletedComponents.Add(L"d");
  EXPECT_FALSE(IsComponentSelected(L"D"));
}

TEST_F(ComponentsTest, PathQueriesWalkTheAncestors) {
  // Each list holds exact entries. The plain queries ask for the name itself, the InPath queries
  // also for each ancestor, cut at the backslashes: "App\ToolsX" begins with the same letters as
  // "App\Tools" but is not below it.
  InvisibleComponents.Add(L"App\\Tools");
  LockedComponents.Add(L"docs");
  struct Case {
    const wchar_t* name;
    bool invisible, invisibleInPath, locked, lockedInPath;
  } cases[] = {
      {L"App", false, false, false, false},
      {L"App\\Tools", true, true, false, false},
      {L"app\\tools\\Extra\\More", false, true, false, false},
      {L"App\\ToolsX", false, false, false, false},
      {L"Docs", false, false, true, true},
      {L"Docs\\Api", false, false, false, true},
      {L"", false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsComponentInvisible(c.name), c.invisible) << c.name;
    EXPECT_EQ(IsComponentInvisibleInPath(c.name), c.invisibleInPath) << c.name;
    EXPECT_EQ(IsComponentChoiceLocked(c.name), c.locked) << c.name;
    EXPECT_EQ(IsComponentChoiceLockedInPath(c.name), c.lockedInPath) << c.name;
  }
}

TEST_F(ComponentsTest, SizesAreLookedUpByNameEntriesOnly) {
  // Even positions are names and odd positions are sizes, so the list ends with the name "Last" at
  // position 8 and no size after it. The repeated "100" is first A's size and then a name of its
  // own.
  for (const wchar_t* s : {L"A", L"100", L"100", L"7", L"Big", L"9000000000", L"Bad", L"12x", L"Last"}) ComponentSizes.Add(s);
  EXPECT_EQ(GetComponentSize(L"a"), 100);
  // "100" is A's size line, not a name; its own pair follows.
  EXPECT_EQ(GetComponentSize(L"100"), 7);
  // This size does not fit in 32 bits, so the look-up has to work in 64.
  EXPECT_EQ(GetComponentSize(L"Big"), 9000000000LL);
  EXPECT_EQ(GetComponentSize(L"none"), 0);
  EXPECT_EQ(GetComponentSize(L"Last"), 0);  // a name without its size line
  // A missing name or size line counts as 0, but a size line that is no whole number is an error,
  // not a zero.
  EXPECT_THROW(GetComponentSize(L"Bad"), EConvertError);
}

TEST_F(ComponentsTest, ClearKeepsTheSizes) {
  DefineComponent(L"App", L"d", true);
  DeletedComponents.Add(L"x");
  InvisibleComponents.Add(L"y");
  LockedComponents.Add(L"z");
  ClearComponents();
  EXPECT_TRUE(ComponentNames.Empty());
  EXPECT_TRUE(ComponentSelection.Empty());
  EXPECT_TRUE(ComponentDescriptions.Empty());
  EXPECT_TRUE(DeletedComponents.Empty());
  EXPECT_TRUE(InvisibleComponents.Empty());
  EXPECT_TRUE(LockedComponents.Empty());
  EXPECT_THAT(ComponentSizes.Items(), ElementsAre(L"App", L"0"));
}

TEST_F(ComponentsTest, RequiredSpaceCountsSelectedLiveComponentsLessTheInstalledOnes) {
  // The sizes come first, so that the definitions find them and add no "0" pairs.
  for (const wchar_t* s : {L"A", L"1000", L"B", L"200", L"C", L"30", L"D", L"4"}) ComponentSizes.Add(s);
  DefineComponent(L"A", L"", true);
  DefineComponent(L"B", L"", false);
  DefineComponent(L"C", L"", true);
  DefineComponent(L"D", L"", true);
  DeletedComponents.Add(L"D");
  // A and C count: 1000 + 30 = 1030. B is not selected, and D is selected but deleted. The
  // installed 1000 set below then leaves 30.
  EXPECT_EQ(GetRequiredSpace(), 1030);
  InstalledComponentsSize = 1000;
  EXPECT_EQ(GetRequiredSpace(), 30);
  EXPECT_EQ(GetRequiredSpaceText(), L"30 bytes");
}

TEST_F(ComponentsTest, FreeSpaceNeedsATarget) {
  ComponentSizes.Add(L"A");
  ComponentSizes.Add(L"5000");
  DefineComponent(L"A", L"", true);
  EXPECT_EQ(GetTargetFreeSpace(), -1);
  // Without a target the free space is -1, and that value goes into the subtraction like any
  // other: -1 - 5000 = -5001.
  EXPECT_EQ(GetRemainingSpace(), -5001);
  EXPECT_EQ(GetRemainingSpaceText(), L"-5,001 bytes");
  SetVariable(L"TARGETDIR", L"", L"test");
  EXPECT_EQ(GetTargetFreeSpace(), -1);

  wchar_t windows[MAX_PATH];
  // The path has to be longer than two characters because the drive, such as "C:", is cut from its
  // front.
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 2u);
  const std::wstring drive(windows, 2);
  SetVariable(L"ROOT", drive, L"test");
  // The target names another variable, so the free space can be found only if $ROOT$ is replaced
  // by the drive first.
  SetVariable(L"TARGETDIR", L"$ROOT$\\Program Files\\App", L"test");
  // Other processes write to the same disk while the test runs, so two readings of the
  // free space may differ; a required size far above any disk keeps the check exact in
  // what it tests (free minus required) while allowing for that drift.
  ComponentSizes.Put(1, L"1000000000000000");
  const int64_t free = GetTargetFreeSpace();
  EXPECT_GT(free, 0);
  const int64_t remaining = GetRemainingSpace();
  const int64_t expected = free - 1000000000000000;
  // The difference is taken in whichever direction is positive and may reach 2^30 bytes, the
  // allowance for the disk changing between the two readings.
  EXPECT_LE(remaining > expected ? remaining - expected : expected - remaining, int64_t(1) << 30);
  const std::wstring text = GetFreeSpaceText();
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text[0], L'-');
}

TEST_F(ComponentsTest, TheInterpreterReachesTheModelThroughItsServices) {
  ComponentSizes.Add(L"A");
  ComponentSizes.Add(L"70");
  TInterpreterServices& services = InterpreterServices();
  services.DefineComponent(L"A", L"first", true);
  services.DefineComponent(L"B", L"", false);
  EXPECT_THAT(ComponentNames.Items(), ElementsAre(L"A", L"B"));
  // The service still reports 70 below, not 65: it gives the plain sum of the selected sizes,
  // without the deduction that GetRequiredSpace makes.
  InstalledComponentsSize = 5;
  EXPECT_EQ(services.SelectedComponentsSize(), 70);
  services.ClearComponents();
  EXPECT_TRUE(ComponentNames.Empty());
}

// Below 1,048,576 the number is shown in bytes, below 1,073,741,824 in KB and from there in MB,
// with the remainder cut off: 5,000,000 / 1024 = 4882.8 gives 4,882 KB. Negative numbers stay in
// bytes whatever their size. INT64_MIN has no positive counterpart in 64 bits, so the sign cannot
// be handled by negating the value.
TEST(FormatByteSize, UnitsGroupingAndSigns) {
  struct Case {
    int64_t bytes;
    const wchar_t* text;
  } cases[] = {
      {0, L"0 bytes"},
      {999, L"999 bytes"},
      {1000, L"1,000 bytes"},
      {5000, L"5,000 bytes"},
      {1048575, L"1,048,575 bytes"},
      {1048576, L"1,024 KB"},
      {5000000, L"4,882 KB"},
      {1073741823, L"1,048,575 KB"},
      {1073741824, L"1,024 MB"},
      {INT64_MAX, L"8,796,093,022,207 MB"},
      {-1, L"-1 bytes"},
      {-1234567, L"-1,234,567 bytes"},
      {INT64_MIN, L"-9,223,372,036,854,775,808 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
}

TEST_F(ComponentsTest, ComponentSizeText) {
  ComponentSizes.Add(L"A");
  ComponentSizes.Add(L"5000000");
  EXPECT_EQ(GetComponentSizeText(L"A"), L"4,882 KB");
  EXPECT_EQ(GetComponentSizeText(L"none"), L"0 bytes");
}

// Data is the component's index plus one, so that 0 can mean a node without a component. A has
// index 5 and shows 6; Solo and Deep exist just as path segments and show image -1 and data 0.
// Image 0 stands for selected and 1 for not selected.
TEST_F(ComponentsTest, TreeSkipsHiddenComponentsAndGivesAncestorsDataLater) {
  DefineComponent(L"ZOVA-PREDEF-COMPONENT", L"", true);
  DefineComponent(L"A\\B", L"", true);
  DefineComponent(L"Gone", L"", true);
  DeletedComponents.Add(L"gone");
  DefineComponent(L"H", L"", true);
  DefineComponent(L"H\\Child", L"", true);
  InvisibleComponents.Add(L"h");
  DefineComponent(L"A", L"", false);
  DefineComponent(L"a\\C", L"", true);
  ComponentSelection.Put(6, L"true");  // not exactly "TRUE": shown unselected
  DefineComponent(L"Solo\\Deep\\Leaf", L"", false);

  FakeTreeView tree;
  // A node left from before has to be gone after the fill, since the view is replaced and not
  // added to.
  tree.nodes.push_back(TComponentNode{L"stale"});
  FillComponentTree(tree);
  EXPECT_EQ(tree.loads, 1);
  // "A\B" is defined before "A", yet A gets its data later and keeps its place, and "a\C" joins
  // the same root in spite of its letter case.
  EXPECT_EQ(Describe(tree.nodes), L"A[1/6](B[0/2] C[1/7]) Solo[-1/0](Deep[-1/0](Leaf[1/8]))");
}

// The A below X must not be taken for the first segment of "A\B". That path gets a root of its
// own, so nodes are looked up by their place in the tree and not by their text alone.
TEST_F(ComponentsTest, TreeLooksTheFirstSegmentUpAmongRootsOnly) {
  DefineComponent(L"X\\A", L"", true);
  DefineComponent(L"A\\B", L"", true);
  EXPECT_EQ(Describe(BuildComponentTree()), L"X[-1/0](A[0/1]) A[-1/0](B[0/2])");
}

TEST_F(ComponentsTest, TreeHidesDescendantsOfAnInvisibleAncestorOnly) {
  DefineComponent(L"A", L"", true);
  DefineComponent(L"A\\B", L"", true);
  DefineComponent(L"A\\B\\C", L"", true);
  DefineComponent(L"A\\D", L"", false);
  // Hiding "A\B" also removes "A\B\C", although C itself is not listed. The parent A and its other
  // child D stay.
  InvisibleComponents.Add(L"A\\B");
  EXPECT_EQ(Describe(BuildComponentTree()), L"A[0/1](D[1/4])");
}

TEST_F(ComponentsTest, CheckListShowsVisibleTopLevelComponents) {
  DefineComponent(L"ZOVA-PREDEF-COMPONENT", L"", true);
  DefineComponent(L"App", L"", true);
  DefineComponent(L"App\\Sub", L"", true);
  DefineComponent(L"Docs", L"", false);
  DefineComponent(L"Hidden", L"", true);
  InvisibleComponents.Add(L"HIDDEN");
  DefineComponent(L"Gone", L"", true);
  DeletedComponents.Add(L"Gone");
  DefineComponent(L"Lower", L"", true);
  // Index 6 is Lower. Its "True" is not exactly "TRUE", so the item is shown without a mark, as in
  // the tree.
  ComponentSelection.Put(6, L"True");

  FakeCheckList list;
  list.AddItem(L"stale", true);
  FillComponentCheckList(list);
  using Item = std::pair<std::wstring, bool>;
  EXPECT_THAT(list.items, ElementsAre(Item{L"App", true}, Item{L"Docs", false}, Item{L"Lower", false}));
}

TEST_F(ComponentsTest, ReadingTheCheckListSetsComponentsAndTheirDescendants) {
  DefineComponent(L"App", L"", true);
  DefineComponent(L"App\\Sub", L"", true);
  DefineComponent(L"Application", L"", true);
  DefineComponent(L"Docs", L"", false);
  FakeCheckList list;
  FillComponentCheckList(list);
  ASSERT_EQ(list.Count(), 3);
  // The list shows top-level components only, so a mark stands for the whole branch: clearing App
  // clears "App\Sub" too.
  list.SetChecked(0, false);  // App
  list.SetChecked(2, true);   // Docs
  ReadComponentCheckList(list);
  // "App" is no prefix match for "Application".
  EXPECT_THAT(ComponentSelection.Items(), ElementsAre(L"FALSE", L"FALSE", L"TRUE", L"TRUE"));
  using Item = std::pair<std::wstring, bool>;
  EXPECT_THAT(list.items, ElementsAre(Item{L"App", false}, Item{L"Application", true}, Item{L"Docs", true}));
}

TEST_F(ComponentsTest, ReadingTheCheckListKeepsLockedChoicesAndShowsThem) {
  DefineComponent(L"Core", L"", true);
  DefineComponent(L"Core\\Engine", L"", true);
  DefineComponent(L"Extras", L"", false);
  DefineComponent(L"Extras\\Locked", L"", false);
  LockedComponents.Add(L"core");
  LockedComponents.Add(L"Extras\\Locked");
  FakeCheckList list;
  list.AddItem(L"CORE", false);
  list.AddItem(L"extras", true);
  // Core is locked, and "Core\Engine" is locked through it, so clearing the mark changes neither.
  // Extras takes the new mark, but its locked child keeps FALSE. The list is then marked again
  // from the selections, which brings Core's mark back.
  ReadComponentCheckList(list);
  EXPECT_THAT(ComponentSelection.Items(), ElementsAre(L"TRUE", L"TRUE", L"TRUE", L"FALSE"));
  // Core keeps its mark; Extras shows its own selection, not its locked descendant's.
  using Item = std::pair<std::wstring, bool>;
  EXPECT_THAT(list.items, ElementsAre(Item{L"CORE", true}, Item{L"extras", true}));
}

TEST_F(ComponentsTest, ReadingACheckListItemOfNoComponentChangesNothing) {
  DefineComponent(L"App", L"", true);
  FakeCheckList list;
  // "Ap" is the beginning of a component's name and "" the beginning of all names; neither counts
  // as a match, and their marks are left alone.
  list.AddItem(L"Ap", false);
  list.AddItem(L"", false);
  ReadComponentCheckList(list);
  EXPECT_THAT(ComponentSelection.Items(), ElementsAre(L"TRUE"));
  EXPECT_FALSE(list.items[0].second);
}

TEST_F(ComponentsTest, EveryIndexOfAnEqualNameIsFound) {
  // DefineComponent would merge equal names, so the duplicates are added to the list directly.
  for (const wchar_t* name : {L"A", L"b", L"a", L"C", L"A"}) ComponentNames.Add(name);
  EXPECT_EQ(IndicesOfComponent(L"a"), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(IndicesOfComponent(L"B"), (std::vector<int>{1}));
  EXPECT_TRUE(IndicesOfComponent(L"D").empty());
  EXPECT_EQ(IndexOfComponent(L"c"), 3);
}

// The name entries are indexed beside the size list: whatever changes the list, look-ups
// answer as a search of its name entries would.
TEST_F(ComponentsTest, SizeLookUpsFollowEveryChangeOfTheSizeList) {
  for (const wchar_t* s : {L"A", L"1", L"B", L"2"}) ComponentSizes.Add(s);
  EXPECT_EQ(GetComponentSize(L"b"), 2);
  ComponentSizes.Add(L"C");
  EXPECT_EQ(GetComponentSize(L"c"), 0);  // no size line yet
  ComponentSizes.Add(L"3");
  EXPECT_EQ(GetComponentSize(L"c"), 3);
  // Position 2 held the name B, so its size now belongs to D and B is no longer found.
  ComponentSizes.Put(2, L"D");
  EXPECT_EQ(GetComponentSize(L"B"), 0);
  EXPECT_EQ(GetComponentSize(L"D"), 2);
  ComponentSizes.Insert(0, L"X");  // the pairs shift: "A" is now X's size line
  // After the insertion the list is X, A, 1, D, 2, C, 3. X has the size line "A" and the name "1"
  // has the size line "D", so both throw, while A is not a name at all and gives 0.
  EXPECT_THROW(GetComponentSize(L"X"), EConvertError);
  EXPECT_EQ(GetComponentSize(L"A"), 0);
  EXPECT_THROW(GetComponentSize(L"1"), EConvertError);
  ComponentSizes.Delete(0);
  EXPECT_EQ(GetComponentSize(L"A"), 1);
  TStringList other{L"Z", L"9"};
  ComponentSizes.Assign(other);
  EXPECT_EQ(GetComponentSize(L"A"), 0);
  EXPECT_EQ(GetComponentSize(L"z"), 9);
  ComponentSizes.Clear();
  EXPECT_EQ(GetComponentSize(L"z"), 0);
}

TEST_F(ComponentsTest, StoringASizeReplacesEveryEntryOfTheNameOrAddsOne) {
  for (const wchar_t* s : {L"A", L"1", L"B", L"2", L"a", L"3"}) ComponentSizes.Add(s);
  // Both A and a are replaced, at positions 1 and 5, so a look-up gives 7 whichever entry it
  // finds. New has no entry and gets a pair at the end.
  StoreComponentSize(L"A", L"7");
  StoreComponentSize(L"New", L"9");
  EXPECT_THAT(ComponentSizes.Items(), ElementsAre(L"A", L"7", L"B", L"2", L"a", L"7", L"New", L"9"));
  EXPECT_EQ(GetComponentSize(L"new"), 9);
  EXPECT_EQ(GetComponentSize(L"B"), 2);
  EXPECT_EQ(GetComponentSize(L"a"), 7);
}

// At this size a search of the lists per component (quadratic) would run for hours.
TEST_F(ComponentsTest, TwoHundredThousandComponentsStayLinear) {
  const int n = 200000;
  for (int i = 0; i < n; ++i) DefineComponent(L"Part" + IntToStr(i), L"d", i % 2 == 0);
  for (int i = 0; i < n; i += 10) DeletedComponents.Add(L"PART" + IntToStr(i));
  // Each definition has already added a "0" pair, which this replaces, so the list stays at two
  // lines per component.
  for (int i = 0; i < n; ++i) StoreComponentSize(L"part" + IntToStr(i), L"3");
  EXPECT_EQ(ComponentNames.Count(), n);
  EXPECT_EQ(ComponentSizes.Count(), 2 * n);
  // Selected: the even ones, less every tenth, which is deleted.
  EXPECT_EQ(GetRequiredSpace(), 3 * (n / 2 - n / 10));
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(IsComponentSelected(L"PART" + IntToStr(i)), i % 2 == 0 && i % 10 != 0) << i;
    ASSERT_EQ(IndexOfComponent(L"part" + IntToStr(i)), i);
  }
}

// Many siblings at the top and under one component: at this size a walk over the siblings, or
// over all components for every check-list item (quadratic), would run for hours.
TEST_F(ComponentsTest, TreesAndCheckListsOfManySiblingsStayLinear) {
  const int n = 100000;
  for (int i = 0; i < n; ++i) DefineComponent(L"Top" + IntToStr(i), L"", i % 2 == 0);
  // These come after the n top-level components, so the last leaf has index n + n/2 - 1 and its
  // tree data is one more, n + n/2.
  for (int i = 0; i < n / 2; ++i) DefineComponent(L"Top1\\Leaf" + IntToStr(i), L"", false);
  const TComponentNodes tree = BuildComponentTree();
  ASSERT_EQ(tree.size(), static_cast<size_t>(n));
  ASSERT_EQ(tree[1].Children.size(), static_cast<size_t>(n / 2));
  EXPECT_EQ(tree[1].Children.back().Text, L"Leaf" + IntToStr(n / 2 - 1));
  EXPECT_EQ(tree[1].Children.back().Data, n + n / 2);
  FakeCheckList list;
  FillComponentCheckList(list);
  ASSERT_EQ(list.Count(), n);
  // Top1 was defined unselected. Marking it here has to select its 50,000 leaves as well, which
  // were defined with false.
  for (int i = 0; i < n; ++i) list.SetChecked(i, i == 1 || i % 2 == 0);
  ReadComponentCheckList(list);
  EXPECT_TRUE(IsComponentSelected(L"top1"));
  EXPECT_TRUE(IsComponentSelected(L"TOP1\\leaf" + IntToStr(n / 2 - 1)));
  EXPECT_FALSE(IsComponentSelected(L"Top3"));
  EXPECT_TRUE(IsComponentSelected(L"Top4"));
}

}  // namespace
}  // namespace zov
