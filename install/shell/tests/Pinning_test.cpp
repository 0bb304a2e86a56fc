/*
 * Checks pinning from the matching of single verb texts up to the shortcut step of an installer
 * run. A fake shell offers the verbs a test gives it and records each call as text, while a fake
 * set of system facts sets the Windows version that decides which places and texts apply. Most
 * tests set the version, offer verbs for a link or its target, call PinShortcut and compare the
 * recorded calls in order. The lists of pins and queued links are process-wide, so what one test
 * leaves there would reach the next.
 */
#include "install/shell/Pinning.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/service/ServiceForm.h"
#include "engine/core/EngineValues.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/interpreter/Bootstrap.h"
#include "install/shell/ShortcutProperties.h"
#include "install/shell/tests/FakeControlPanelFixture.h"
#include "install/shell/tests/FakeShortcutShellFixture.h"
#include "install/windowsinstaller/InstallerApply.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/forms/tests/SystemFactsFixture.h"

namespace zov {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class PinningTest : public testfixtures::EngineStateFixture {
 protected:
  // Starts each test as Windows 10 with an existing link and program. Tests for other systems call
  // Version again.
  void SetUp() override {
    EngineStateFixture::SetUp();
    Version({10, 0, 19045});
    temp_ = std::make_unique<testfixtures::TTempFolder>(L"pins");
    link_ = temp_->Path() + L"Product.lnk";
    target_ = temp_->Path() + L"product.exe";
    testfixtures::MakeFile(link_, "link");
    testfixtures::MakeFile(target_, "program");
    // A path left here by an earlier test would make a Start menu pin of the same path do nothing.
    PinnedStartMenuPaths().clear();
  }
  // Takes the fakes away before the base class restores the engine state, and empties the
  // process-wide lists that the tests filled.
  void TearDown() override {
    facts_.reset();
    shell_.reset();
    temp_.reset();
    PinnedStartMenuPaths().clear();
    PreviousPinRecords.Clear();
    EngineStateFixture::TearDown();
  }
  void Version(TWindowsVersion version) {
    // The old scope must end before the new one begins. A plain assignment would build the new
    // scope first and then run the old one's destructor after it.
    facts_.reset();
    factstest::FakeFacts facts;
    facts.version = version;
    facts_ = std::make_unique<factstest::FactsScope>(facts);
  }
  // Sets the verbs of one path under its lower-case form. A second call for the same path replaces
  // the list, which tests use to show a changed pin state.
  void Offer(const std::wstring& path, std::vector<std::wstring> verbs) {
    shell_->record.Verbs[AnsiLowerCase(path)] = std::move(verbs);
  }
  std::vector<std::wstring>& Calls() { return shell_->record.Calls; }

  std::unique_ptr<testfixtures::TFakeShellScope> shell_ = std::make_unique<testfixtures::TFakeShellScope>();
  std::unique_ptr<factstest::FactsScope> facts_;
  std::unique_ptr<testfixtures::TTempFolder> temp_;
  std::wstring link_, target_;
};

// For a verb text, what is asked (pin or unpin, taskbar or Start menu) and what must come back.
// When a pin is wanted, opposite means that the text is the unpin verb of the same place, so the
// item is pinned already.
struct VerbCase {
  const char* name;
  std::wstring verb;
  bool pin, taskbar;
  bool match, opposite;
};

class PinVerbMatchTest : public PinningTest, public ::testing::WithParamInterface<VerbCase> {};

TEST_P(PinVerbMatchTest, MatchesTheShellsTexts) {
  const VerbCase& c = GetParam();
  // The Start menu's texts depend on the version; these cases use those of Windows 7.
  Version({6, 1, 7601});
  // Starts as true, so that a case expecting false also proves that the function writes the value,
  // even without a match.
  bool opposite = true;
  EXPECT_EQ(MatchPinVerb(c.verb, c.pin, c.taskbar, opposite), c.match);
  EXPECT_EQ(opposite, c.opposite);
}

// Accelerator marks and case don't count: "&Pin to Taskbar" matches "Pin to Tas&kbar". The
// opposite works one way only: asked for a pin, "Unpin from Tas&kbar" matches as the opposite, but
// asked for an unpin, "Pin to Taskbar" doesn't match at all.
INSTANTIATE_TEST_SUITE_P(
    Verbs, PinVerbMatchTest,
    ::testing::Values(VerbCase{"Exact", L"Pin to Tas&kbar", true, true, true, false},
                      VerbCase{"WithoutAccelerator", L"Pin to Taskbar", true, true, true, false},
                      VerbCase{"OtherCase", L"PIN TO TASKBAR", true, true, true, false},
                      VerbCase{"AcceleratorElsewhere", L"&Pin to Taskbar", true, true, true, false},
                      VerbCase{"OtherLanguage", L"An Taskleiste anheften", true, true, true, false},
                      VerbCase{"PinnedAlready", L"Unpin from Tas&kbar", true, true, true, true},
                      VerbCase{"UnpinIsNoOpposite", L"Unpin from Taskbar", false, true, true, false},
                      VerbCase{"PinIsNoUnpin", L"Pin to Taskbar", false, true, false, false},
                      VerbCase{"StartMenuVerbForTaskbar", L"Pin to Start Menu", true, true, false, false},
                      VerbCase{"StartMenu", L"Pin to Start Menu", true, false, true, false},
                      VerbCase{"OtherVerb", L"&Open", true, true, false, false},
                      VerbCase{"Empty", L"", true, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PinningTest, VerbNamesAreFoundOncePerKind) {
  Version({6, 1, 7601});
  bool opposite = false;
  for (int i = 0; i < 5; ++i) {
    MatchPinVerb(L"Open", true, true, opposite);    // pin and unpin texts of the taskbar
    MatchPinVerb(L"Open", false, false, opposite);  // unpin texts of the Start menu
  }
  // A pin request needs the pin and the unpin texts, an unpin request the unpin texts alone: 2 + 1
  // = 3 lookups. Without remembering them, the five rounds would make 15.
  EXPECT_EQ(shell_->record.StringQueries, 3);
  EXPECT_THAT(PinVerbNames(true, false), ElementsAre(L"An Start&men\u00fc anheften", L"P&in to Start Menu"));
  // Windows 8.1 names the Start menu's verbs otherwise.
  Version({6, 3, 9600});
  // The same question as before with another answer, so names remembered for one version must not
  // serve another.
  EXPECT_THAT(PinVerbNames(true, false), ElementsAre(L"Pin to Start"));
}

struct GateCase {
  const char* name;
  TWindowsVersion version;
  bool pin;
  std::vector<std::wstring> calls;  // the link's name stands for its path
};

class PinVersionGateTest : public PinningTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(PinVersionGateTest, EachPlaceOnlyWhereTheSystemHasIt) {
  const GateCase& c = GetParam();
  Version(c.version);
  // The link offers the verbs of both places and both directions, so the version and the pin flag
  // alone decide which are called.
  Offer(link_, {L"&Open", L"P&in to Start Menu", L"Pin to Tas&kbar", L"Unpin from Start Men&u",
                L"Unpin from Tas&kbar"});
  EXPECT_EQ(PinShortcut(link_, target_, true, true, true, c.pin, {}), L"");
  std::vector<std::wstring> calls;
  // The temporary path is known only at run time, while the table of cases is built earlier; the
  // word LINK makes the two comparable.
  for (const std::wstring& call : Calls()) calls.push_back(ReplaceAll(call, link_, L"LINK"));
  EXPECT_THAT(calls, ElementsAreArray(c.calls));
}

// Vista is offered the taskbar verb as well and must leave it alone. On Windows 8 the link's
// property is written before any verb is called, with 2 for a pin and 0 for an unpin.
INSTANTIATE_TEST_SUITE_P(
    Versions, PinVersionGateTest,
    ::testing::Values(
        GateCase{"VistaPinsTheStartMenuOnly", {6, 0, 6002}, true, {L"verb LINK: P&in to Start Menu"}},
        GateCase{"Windows7AddsTheTaskbar", {6, 1, 7601}, true,
                 {L"verb LINK: P&in to Start Menu", L"verb LINK: Pin to Tas&kbar"}},
        GateCase{"Windows8MarksTheLinkUserPinned", {6, 2, 9200}, true,
                 {L"LINK: 12=2", L"verb LINK: P&in to Start Menu", L"verb LINK: Pin to Tas&kbar"}},
        GateCase{"Windows8UnpinPutsTheDefaultBack", {6, 2, 9200}, false,
                 {L"LINK: 12=0", L"verb LINK: Unpin from Start Men&u", L"verb LINK: Unpin from Tas&kbar"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PinningTest, OnWindows81TheStartScreenGoesToTheAppletAndTheOtherPlacesToTheShell) {
  Version({6, 3, 9600});
  testfixtures::TFakeControlPanel panel;
  Offer(link_, {L"Pin to Tas&kbar", L"Unpin from Tas&kbar"});
  // The three flags are taskbar, Start menu and Start screen. Here the first goes to the shell's
  // verb and the third to the applet.
  EXPECT_EQ(PinShortcut(link_, target_, true, false, true, true, {}), L"");
  EXPECT_EQ(PinShortcut(link_, target_, true, false, true, false, {}), L"");
  ASSERT_EQ(panel.handed.size(), 2u);
  EXPECT_EQ(panel.handed[0].Item, link_);
  EXPECT_EQ(panel.handed[0].Auxiliary, target_);
  EXPECT_THAT(panel.handed[0].Verbs, ElementsAre(L"Pin to Start"));
  EXPECT_THAT(panel.handed[1].Verbs, ElementsAre(L"Unpin from Start"));
  // Only the taskbar verbs reach the shell; unlike on Windows 8, no write of property 12 is
  // expected.
  EXPECT_THAT(Calls(), ElementsAre(L"verb " + link_ + L": Pin to Tas&kbar", L"verb " + link_ + L": Unpin from Tas&kbar"));
  EXPECT_THAT(panel.AppletsInSystemFolder(), IsEmpty());
}

TEST_F(PinningTest, APinnedItemIsLeftAsItIsAndAStartMenuPinIsMadeOncePerProcess) {
  Version({6, 1, 7601});  // the classic Start menu's verbs
  // The taskbar's unpin verb shows that the link is pinned there already, so only the Start menu
  // pin is left to do.
  Offer(link_, {L"Unpin from Tas&kbar", L"P&in to Start Menu"});
  std::vector<std::wstring> progress;
  const TPinProgress record = [&](const std::wstring& text, int position, int minimum, int maximum) {
    progress.push_back(text + L" " + IntToStr(position) + L"/" + IntToStr(minimum) + L".." + IntToStr(maximum));
  };
  EXPECT_EQ(PinShortcut(link_, L"", true, true, false, true, record), L"");
  EXPECT_THAT(Calls(), ElementsAre(L"verb " + link_ + L": P&in to Start Menu"));
  // Progress counts the verbs looked at, not those called: with two on offer, the taskbar's is
  // reported as 1 of 2 although it is skipped.
  EXPECT_THAT(progress, ElementsAre(L"Unpin from Tas&kbar 1/0..2", L"P&in to Start Menu 2/0..2"));
  EXPECT_THAT(PinnedStartMenuPaths(), ElementsAre(AnsiLowerCase(link_)));

  Calls().clear();
  // The verb is still on offer, so only the remembered path can stop this second pin.
  EXPECT_EQ(PinShortcut(link_, L"", false, true, false, true, {}), L"");
  EXPECT_THAT(Calls(), IsEmpty());
  // An unpin forgets it.
  Offer(link_, {L"Unpin from Start Men&u"});
  PinShortcut(link_, L"", false, true, false, false, {});
  EXPECT_THAT(PinnedStartMenuPaths(), IsEmpty());
}

// The link exists but offers no taskbar verb, so the search goes on to the program. The pin then
// belongs to the target's path.
TEST_F(PinningTest, ALinkWithoutTheVerbIsPinnedThroughItsTarget) {
  Offer(link_, {L"&Open"});
  Offer(target_, {L"Pin to Tas&kbar"});
  EXPECT_EQ(PinShortcut(link_, target_, true, false, false, true, {}), L"");
  EXPECT_THAT(Calls(), ElementsAre(L"verb " + target_ + L": Pin to Tas&kbar"));
}

TEST_F(PinningTest, StatusOfMissingFilesAndOfAShellThatCannotBeAsked) {
  // The status is FILE when neither the link nor the target exists. In the next call both exist,
  // and a shell that raises while listing its verbs yields an empty status.
  EXPECT_EQ(PinShortcut(temp_->Path() + L"none.lnk", temp_->Path() + L"none.exe", true, true, true, true, {}), L"FILE");
  shell_->record.VerbsRaise = true;
  // Wine's shell has no pin verbs: nothing is pinned, and nothing fails.
  EXPECT_EQ(PinShortcut(link_, target_, true, true, false, true, {}), L"");
  EXPECT_THAT(Calls(), IsEmpty());
}

// Records have the form path|letters|other path, each letter naming a place. The lists hold the
// previous and the wanted pins, and calls the resulting actions in order.
struct ListCase {
  const char* name;
  bool afterApply;
  std::vector<std::wstring> unpinned, pinned;
  std::vector<std::wstring> calls;
};

class PinListTest : public PinningTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(PinListTest, PinsAndUnpinsTheDifference) {
  const ListCase& c = GetParam();
  std::vector<std::wstring> calls;
  TStringList unpinned, pinned;
  for (const std::wstring& line : c.unpinned) unpinned.Add(line);
  for (const std::wstring& line : c.pinned) pinned.Add(line);
  PinShortcutListsWith(c.afterApply, unpinned, pinned,
                       [&](const TPinRecord& record, bool pin) {
                         calls.push_back((pin ? L"pin " : L"unpin ") + record.Path + L" " + record.Letters + L" " +
                                         record.AltPath);
                       });
  EXPECT_THAT(calls, ElementsAreArray(c.calls));
}

// Before the apply, each old record that has letters is unpinned, even if it is wanted again.
// After it, only the difference counts: 7 before and 78X now pins 8X, while 7X before and 7 now
// unpins X. Paths compare without case, and a record without letters causes no call.
INSTANTIATE_TEST_SUITE_P(
    Lists, PinListTest,
    ::testing::Values(
        ListCase{"BeforeTheApplyTheOldPinsGo", false, {L"a|7X|t", L"b||u", L"c|8|"}, {L"a|7X|t"},
                 {L"unpin a 7X t", L"unpin c 8 "}},
        ListCase{"SamePinsBeforeAndNow", true, {L"A|7X|t"}, {L"a|7X|t"}, {}},
        ListCase{"TheStartMenuPinIsNoLongerWanted", true, {L"a|7X|t"}, {L"a|7|t"}, {L"unpin a X t"}},
        ListCase{"NewPlacesArePinned", true, {L"a|7|t"}, {L"a|78X|t", L"b|X|u"}, {L"pin a 8X t", L"pin b X u"}},
        ListCase{"NothingBefore", true, {}, {L"a|7|t", L"b||u"}, {L"pin a 7 t"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PinningTest, TheQueuedOptionsReachTheLinksOnTheSystemsTheyAreFor) {
  const std::wstring missing = temp_->Path() + L"Missing.lnk";
  // Both links are queued alike, but no expected call names the missing one: it must be passed
  // over without stopping the work on the other.
  for (const std::wstring& link : {link_, missing}) {
    QueueStartPinShortcut(link);
    PreventPinningLinks.Add(link);
    RunAsAdminLinks.Add(link);
    ExcludeFromNewInstallLinks.Add(link);
    // This list holds pairs, the link followed by its identifier, so both entries must be added
    // together.
    AppUserModelIdLinks.Add(link);
    AppUserModelIdLinks.Add(L"Trevasko.Product");
  }
  struct Case {
    TWindowsVersion version;
    std::vector<std::wstring> calls;
  };
  const std::wstring l = link_ + L": ";
  for (const Case& c : {Case{{10, 0, 19045}, {l + L"12=1", l + L"9=true", l + L"flags+8192", l + L"5=Trevasko.Product"}},
                        Case{{6, 1, 7601}, {l + L"9=true", l + L"flags+8192", l + L"8=true", l + L"5=Trevasko.Product"}},
                        Case{{6, 0, 6002}, {l + L"flags+8192", l + L"5=Trevasko.Product"}}}) {
    Version(c.version);
    Calls().clear();
    // The three versions run over the same queued lists, so applying the options must not empty
    // them.
    ApplyShortcutOptions();
    EXPECT_THAT(Calls(), ElementsAreArray(c.calls)) << c.version.Major << "." << c.version.Minor;
  }
}

TEST_F(PinningTest, APreventPinningFailureIsLoggedNotShown) {
  shell_->record.PropertiesFail = true;
  testfixtures::TSetupLogFile log(temp_->Path() + L"setup.log");
  // An exception leaving this call would fail the test; the failure may show only in the log.
  ShortcutSetPreventPinning(link_);
  EXPECT_THAT(log.Text(), HasSubstr(L"the prevent-pinning property could not be set on " + link_));
}

TEST_F(PinningTest, TheInstallerApplysShortcutStepPinsAndUnpinsTheRecords) {
  ASSERT_TRUE(InstallerApplyHooks().ApplyShortcutSettings) << "bound to the shortcut step";
  Offer(link_, {L"Pin to Tas&kbar", L"Unpin from Tas&kbar"});
  PinRecords.Add(link_ + L"|7|" + target_);
  PreviousPinRecords.Add(link_ + L"|7|" + target_);
  RunAsAdminLinks.Add(link_);
  // The flags are afterApply and failedRemoval. Before the apply the previous record is unpinned.
  // The queued link options are applied first, and again in each later call.
  InstallerApplyHooks().ApplyShortcutSettings(false, false);
  EXPECT_THAT(Calls(), ElementsAre(link_ + L": flags+8192", L"verb " + link_ + L": Unpin from Tas&kbar"));
  Calls().clear();
  InstallerApplyHooks().ApplyShortcutSettings(true, false);
  // The same record stands in both lists and is pinned nevertheless, since the call before the
  // apply took its pin away.
  EXPECT_THAT(Calls(), ElementsAre(link_ + L": flags+8192", L"verb " + link_ + L": Pin to Tas&kbar"));
  Calls().clear();
  // With no wanted records left, the pin expected next can only come from those of the previous
  // run.
  PinRecords.Clear();
  InstallerApplyHooks().ApplyShortcutSettings(true, true);
  EXPECT_THAT(Calls(), ElementsAre(link_ + L": flags+8192", L"verb " + link_ + L": Pin to Tas&kbar"))
      << "a failed removal pins the previous run's records again";
}

}  // namespace
}  // namespace zov
