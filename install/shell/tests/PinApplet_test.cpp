/*
 * Checks how PinThroughApplet hands a pin to a control panel applet and what it leaves behind. A
 * call copies one of two applet files from the support folder into the system folder under a free
 * numbered name, describes the pin in a registry key that belongs to that name, and starts the
 * Control Panel. TFakeControlPanel takes the place of that panel: the answer it is built with
 * decides how it reacts, and it records the pins handed over, the commands started and the wait
 * steps. The tests build the fake first, then pin, then compare its records with the files and
 * keys that remain.
 */
#include "install/shell/PinApplet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/EngineValues.h"
#include "engine/core/SupportFolder.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/system/Wow64.h"
#include "install/shell/tests/FakeControlPanelFixture.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/security/FolderSecurity.h"
#include "platform/win/OwnResources.h"

namespace zov {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::vector<std::wstring> kStartPinVerbs = {L"Pin to Start", L"An \"Start\" anheften"};

class PinAppletTest : public testfixtures::EngineStateFixture {
 protected:
  // A fatal assertion in SetUp keeps the test body from running, so the byte comparisons are never
  // made against applets that could not be read.
  void SetUp() override {
    EngineStateFixture::SetUp();
    ASSERT_TRUE(OwnResourceBytes(L"PPIN32", applet32_) && OwnResourceBytes(L"PPIN64", applet64_))
        << "the test program carries the engine's applets";
  }
  void TearDown() override {
    // The engine state is process-wide; the value the tests expect after a pin is put back even if
    // a test left another one.
    TargetBitness = L"Win32";
    EngineStateFixture::TearDown();
  }
  // Passes both applet paths and leaves the choice to PinThroughApplet. It creates neither the
  // link nor the program, so a test that needs one of these files makes it itself.
  void Pin(testfixtures::TFakeControlPanel& panel, const std::vector<std::wstring>& verbs = kStartPinVerbs) {
    PinThroughApplet(panel.temp.Path() + L"Product.lnk", panel.temp.Path() + L"product.exe",
                     panel.supportFolder + kPinApplet32Name, panel.supportFolder + kPinApplet64Name, verbs);
  }

  std::string applet32_, applet64_;
};

TEST_F(PinAppletTest, TheAppletTakesTheFirstFreeNumberAndItsKeyNamesThePin) {
  testfixtures::TFakeControlPanel panel;
  // Number 0 is taken, so the search must go on to zova1.cpl. The file's content also matters
  // later: it belongs to somebody else and must survive the clean-up.
  testfixtures::MakeFile(panel.systemFolder + L"zova0.cpl", "another setup's applet");
  Pin(panel);
  ASSERT_EQ(panel.handed.size(), 1u);
  const testfixtures::THandedPin& pin = panel.handed[0];
  EXPECT_EQ(pin.AppletFile, L"zova1.cpl");
  EXPECT_EQ(pin.Item, panel.temp.Path() + L"Product.lnk");
  EXPECT_EQ(pin.Auxiliary, panel.temp.Path() + L"product.exe");
  EXPECT_EQ(pin.Verbs, kStartPinVerbs);
  // The engine's own 64-bit applet, for the 64-bit Explorer of a 64-bit Windows.
  EXPECT_TRUE(pin.AppletBytes == applet64_) << "the 64-bit applet";
  EXPECT_THAT(panel.started, ElementsAre(L"explorer.exe /separate /root,::{21ec2020-3aea-1069-a2dd-08002b30309d}"));
  // Done at once: the applet deleted the key, the engine its copy; the other applet stays.
  EXPECT_EQ(panel.waitSteps, 0);
  EXPECT_THAT(panel.AppletsInSystemFolder(), ElementsAre(L"zova0.cpl"));
  EXPECT_FALSE(panel.KeyExists(L"zova1.cpl"));
  EXPECT_EQ(TargetBitness, L"Win32");
}

TEST_F(PinAppletTest, ThirtyTwoBitWindowsGetsTheThirtyTwoBitApplet) {
  Wow64Functions world{};  // a 32-bit engine on 32-bit Windows
  // Answers "not a WOW64 process" with success. For a 32-bit engine this means that Windows itself
  // is 32-bit, so the 64-bit applet would be of no use.
  world.isWow64Process = [](HANDLE, PBOOL wow64) -> BOOL {
    *wow64 = FALSE;
    return TRUE;
  };
  SetWow64Functions(&world);
  testfixtures::TFakeControlPanel panel;
  Pin(panel);
  // The table is a local variable, so it is taken out before the first assertion that can leave
  // the test early.
  SetWow64Functions(nullptr);
  ASSERT_EQ(panel.handed.size(), 1u);
  EXPECT_EQ(panel.handed[0].AppletFile, L"zova0.cpl");
  EXPECT_TRUE(panel.handed[0].AppletBytes == applet32_) << "the 32-bit applet";
}

TEST_F(PinAppletTest, OurAppletTakesItsOwnPinAndDeletesItsKey) {
  testfixtures::TFakeControlPanel panel(testfixtures::TPanelAnswer::LoadTheApplet);
  // Another applet's pin is not this one's to take.
  testfixtures::MakeFile(panel.systemFolder + L"zova0.cpl", "another setup's applet");
  const std::wstring otherKey = testfixtures::PinAppletKeyOf(panel.systemFolder + L"zova0.cpl");
  HKEY other = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, otherKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr),
            ERROR_SUCCESS);
  // Only the handle is closed; the key stays, as the stand-alone evidence that the applet touches
  // no key but its own.
  RegCloseKey(other);
  testfixtures::MakeFile(panel.temp.Path() + L"Product.lnk", "link");
  // Wine's shell offers no Start pin: the applet finds no listed verb and still lets go.
  Pin(panel);
  EXPECT_EQ(panel.appletAnswer, 0) << "declined at its initialisation, so that the Control Panel unloads it";
  EXPECT_EQ(panel.waitSteps, 0);
  EXPECT_FALSE(panel.KeyExists(L"zova1.cpl"));
  EXPECT_TRUE(panel.KeyExists(L"zova0.cpl"));
  EXPECT_THAT(panel.AppletsInSystemFolder(), ElementsAre(L"zova0.cpl"));
  // Windows does not delete the file of a loaded module, so an empty list here also shows that the
  // applet had been unloaded by then.
  EXPECT_THAT(panel.deletedAtRestart, IsEmpty());
  // The test made this key and expects it to outlive the pin, so the test has to remove it.
  RegDeleteTreeW(HKEY_CURRENT_USER, otherKey.c_str());
}

TEST_F(PinAppletTest, TheWaitEndsOnlyAfterItsTimeLimitAndThenTheKeyGoesToo) {
  testfixtures::TFakeControlPanel panel(testfixtures::TPanelAnswer::Nothing);
  testfixtures::TSetupLogFile log(panel.temp.Path() + L"setup.log");
  // Turns at 0 and at half the limit; exactly at the limit it still waits; past it, it ends.
  panel.stepMs = kPinAppletWaitMs / 2;
  Pin(panel);
  // Elapsed times of 0, one half and the whole limit each cost a step, and one and a half ends the
  // wait. Ending at the limit itself would give 2.
  EXPECT_EQ(panel.waitSteps, 3);
  EXPECT_THAT(panel.AppletsInSystemFolder(), IsEmpty());
  EXPECT_FALSE(panel.KeyExists(L"zova0.cpl"));
  EXPECT_THAT(log.Text(), HasSubstr(L"the pin applet did not answer for " + panel.temp.Path() + L"Product.lnk"));
}

// One way for the Control Panel to end. With raises, the exception must reach the caller; with
// atRestart, the copy cannot be deleted now and must be listed for the next restart. The registry
// key has to go in every case.
struct WayOutCase {
  const char* name;
  testfixtures::TPanelAnswer answer;
  bool raises;
  bool atRestart;
};

class PinAppletWayOutTest : public PinAppletTest, public ::testing::WithParamInterface<WayOutCase> {};

TEST_P(PinAppletWayOutTest, TheCopyAndItsKeyGo) {
  const WayOutCase& c = GetParam();
  testfixtures::TFakeControlPanel panel(c.answer);
  if (c.raises)
    EXPECT_THROW(Pin(panel), Exception);
  else
    EXPECT_NO_THROW(Pin(panel));
  // The pin counts as handed over even when the panel does not start or raises, so the clean-up
  // really has something to remove.
  EXPECT_EQ(panel.handed.size(), 1u);
  EXPECT_FALSE(panel.KeyExists(L"zova0.cpl"));
  EXPECT_EQ(TargetBitness, L"Win32");
  if (c.atRestart) {
    // Still loaded: deleted at the next restart.
    EXPECT_THAT(panel.deletedAtRestart, ElementsAre(panel.systemFolder + L"zova0.cpl"));
  } else {
    EXPECT_THAT(panel.AppletsInSystemFolder(), IsEmpty());
    EXPECT_THAT(panel.deletedAtRestart, IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, PinAppletWayOutTest,
    ::testing::Values(WayOutCase{"Done", testfixtures::TPanelAnswer::LikeTheApplet, false, false},
                      WayOutCase{"ControlPanelNotStarted", testfixtures::TPanelAnswer::NotStarted, false, false},
                      WayOutCase{"ControlPanelRaised", testfixtures::TPanelAnswer::Raise, true, false},
                      WayOutCase{"StillLoaded", testfixtures::TPanelAnswer::HoldTheApplet, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PinAppletTest, AWaitThatRaisesStillTakesTheCopyAndTheKeyAway) {
  testfixtures::TFakeControlPanel panel(testfixtures::TPanelAnswer::Nothing);
  // With no answer from the panel, Pin reaches its wait, and the first step throws. The clean-up
  // must therefore hang on leaving the function, not on the wait ending normally.
  PinAppletHooks().WaitStep = [] { throw Exception(L"a message handler failed"); };
  EXPECT_THROW(Pin(panel), Exception);
  EXPECT_THAT(panel.AppletsInSystemFolder(), IsEmpty());
  EXPECT_FALSE(panel.KeyExists(L"zova0.cpl"));
}

TEST_F(PinAppletTest, AnAppletOutsideTheHeldSupportFolderIsNeverCopied) {
  testfixtures::TFakeControlPanel panel;
  testfixtures::TSetupLogFile log(panel.temp.Path() + L"setup.log");
  // From here on the support folder is held by an open handle. Without delete sharing it can't be
  // renamed or removed while the test runs.
  HoldSupportFolder(OpenFolderNoLink(StripTrailingBackslash(panel.supportFolder), FILE_LIST_DIRECTORY,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE));
  // A planted applet in a folder the user can write.
  const std::wstring planted = panel.temp.Path() + L"downloads\\pPin64.cpl";
  ForceDirectoriesEx(ExtractFilePath(planted));
  testfixtures::MakeFile(planted, "planted");
  // The same path is given for both applets, so the refusal is tested whichever bitness is chosen.
  PinThroughApplet(panel.temp.Path() + L"Product.lnk", L"", planted, planted, kStartPinVerbs);
  ReleaseSupportFolder();
  EXPECT_THAT(panel.started, IsEmpty());
  EXPECT_THAT(panel.AppletsInSystemFolder(), IsEmpty());
  EXPECT_THAT(log.Text(), HasSubstr(L"no pin applet in the support folder at " + planted));
}

TEST_F(PinAppletTest, WithoutVerbsNothingIsHandedOver) {
  testfixtures::TFakeControlPanel panel;
  // The empty list replaces the default verbs. It must end the call before anything is copied or
  // started.
  Pin(panel, {});
  EXPECT_THAT(panel.started, IsEmpty());
  EXPECT_THAT(panel.AppletsInSystemFolder(), IsEmpty());
}

}  // namespace
}  // namespace zov
