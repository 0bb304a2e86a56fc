/*
 * Tests the version and glass questions against made-up system facts, so the results do not depend
 * on the machine running them. Each table row installs its own facts, asks the functions and
 * removes the facts again.
 */
#include "dialogs/pool/SystemVersion.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/forms/ClassRegistry.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/SystemFacts.h"

using namespace zov;

namespace {

// Fixed answers in place of the real system; a test chooses version, composition and themes, and
// the DPI is constant because no test here depends on it.
struct Facts : ISystemFacts {
  Facts(TWindowsVersion version, bool composition, bool themes)
      : version(version), composition(composition), themes(themes) {}
  bool CompositionEnabled() const override { return composition; }
  bool ThemesActive() const override { return themes; }
  TWindowsVersion WindowsVersion() const override { return version; }
  int ScreenDpi() const override { return 96; }
  TWindowsVersion version;
  bool composition, themes;
};

// Installs facts for the length of a scope. The destructor takes them out again even when a test
// leaves early, so they cannot reach the next row or test.
struct WithFacts {
  WithFacts(TWindowsVersion version, bool composition = false, bool themes = false) {
    SetSystemFacts(std::make_unique<Facts>(version, composition, themes));
  }
  ~WithFacts() { SetSystemFacts(nullptr); }
};

struct VersionCase {
  int Major, Minor;
  bool PreVista, Windows7, Windows52, Windows8;
};

TEST(SystemVersion, VersionBoundaries) {
  // The rows sit on both sides of each boundary: 5.1 and 5.2, 5.2 and 6.0, 6.0 and 6.1, 6.1 and
  // 6.2. 10.0 shows that a minor number of 0 does not count against a higher major one.
  const VersionCase cases[] = {
      {5, 0, true, false, false, false},  {5, 1, true, false, false, false}, {5, 2, true, false, true, false},
      {6, 0, false, false, true, false},  {6, 1, false, true, true, false},  {6, 2, false, true, true, true},
      {6, 3, false, true, true, true},    {10, 0, false, true, true, true},
  };
  for (const VersionCase& c : cases) {
    // The object needs a name: an unnamed temporary would be destroyed at the end of this line,
    // before the checks.
    const WithFacts facts({c.Major, c.Minor, 0});
    EXPECT_EQ(IsPreVistaWindows(), c.PreVista) << c.Major << "." << c.Minor;
    EXPECT_EQ(IsWindows7OrLater(), c.Windows7) << c.Major << "." << c.Minor;
    EXPECT_EQ(IsWindows52OrLater(), c.Windows52) << c.Major << "." << c.Minor;
    EXPECT_EQ(IsWindows8OrLater(), c.Windows8) << c.Major << "." << c.Minor;
  }
}

struct GlassCase {
  int Major;
  bool Glass, Composition, Themes, WithStyle, Active;
};

TEST(SystemVersion, GlassNeedsWindows6AndTheFrameThenCompositionOrStyles) {
  ClassRegistry registry;
  RegisterStandardClasses(registry);
  // One form serves all rows, and only its GlassEnabled changes. The registry is declared first,
  // so it outlives the form made from its class.
  TForm form(*registry.Find(L"TForm"), nullptr);
  const GlassCase cases[] = {
      {5, true, true, true, false, false},    // before Windows 6 there is no glass
      {5, true, true, true, true, false},
      {6, false, true, true, false, false},   // the frame is off
      {6, false, true, true, true, false},
      {6, true, true, false, false, true},    // composition decides without the style test
      {6, true, false, true, false, false},
      {6, true, false, true, true, true},     // the styles decide with it, composition does not matter
      {6, true, true, false, true, false},
  };
  for (const GlassCase& c : cases) {
    // The minor version is 1 throughout, so the rows run as 5.1 and 6.1.
    const WithFacts facts({c.Major, 1, 0}, c.Composition, c.Themes);
    form.GlassEnabled = c.Glass;
    EXPECT_EQ(IsGlassActive(form, c.WithStyle), c.Active)
        << c.Major << " glass " << c.Glass << " composition " << c.Composition << " themes " << c.Themes
        << " with style " << c.WithStyle;
  }
}

}  // namespace
