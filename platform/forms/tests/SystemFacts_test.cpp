/*
 * Checks the facts read from the running system first, then a set of fakes put in their place.
 * SetSystemFacts takes ownership of what it is given and hands back what was injected before, or
 * null; passing null brings the system's own facts back.
 */
#include "platform/forms/SystemFacts.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "platform/forms/tests/SystemFactsFixture.h"

using namespace zov;

namespace {

// Everything other than what this platform shows.
std::unique_ptr<factstest::FakeFacts> OtherFacts() {
  auto facts = factstest::FactsOfVersion({5, 1, 2600});
  facts->composition = true;
  facts->themes = false;
  facts->dpi = 144;
  return facts;
}

// What this platform shows: composition off, visual styles on, 96 DPI.
TEST(SystemFacts, TheSystemsOwnFacts) {
  const ISystemFacts& facts = SystemFacts();
  EXPECT_FALSE(facts.CompositionEnabled());
  EXPECT_TRUE(facts.ThemesActive());
  EXPECT_EQ(facts.ScreenDpi(), 96);
  // The kernel's version, never below what the manifest-bound call admits to.
  const TWindowsVersion v = facts.WindowsVersion();
  OSVERSIONINFOW told{};
  told.dwOSVersionInfoSize = sizeof told;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ASSERT_TRUE(GetVersionExW(&told));
#pragma GCC diagnostic pop
  EXPECT_GE(v.Major, 6);
  // Folds major and minor into one number for comparison, so 6.1 becomes 601 and 10.0 becomes
  // 1000.
  EXPECT_GE(v.Major * 100 + v.Minor, static_cast<int>(told.dwMajorVersion * 100 + told.dwMinorVersion));
  EXPECT_GT(v.Build, 0);
}

TEST(SystemFacts, InjectedFactsStandInUntilTakenBack) {
  // Null here means that no earlier injection is still in effect.
  EXPECT_EQ(SetSystemFacts(OtherFacts()), nullptr);
  const ISystemFacts& facts = SystemFacts();
  EXPECT_TRUE(facts.CompositionEnabled());
  EXPECT_FALSE(facts.ThemesActive());
  EXPECT_EQ(facts.WindowsVersion().Major, 5);
  EXPECT_EQ(facts.ScreenDpi(), 144);
  // The fakes come back to the caller, still usable, while SystemFacts already answers for the
  // real system.
  std::unique_ptr<ISystemFacts> back = SetSystemFacts(nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->ScreenDpi(), 144);
  EXPECT_FALSE(SystemFacts().CompositionEnabled());
  EXPECT_EQ(SystemFacts().ScreenDpi(), 96);
}

}  // namespace
