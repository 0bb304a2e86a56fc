/*
 * Answers version and glass questions by asking SystemFacts() anew on each call. Nothing is
 * cached, so replaced facts take effect at once.
 */
#include "dialogs/pool/SystemVersion.h"

#include "platform/forms/Forms.h"
#include "platform/forms/SystemFacts.h"

namespace zov {

bool IsPreVistaWindows() { return SystemFacts().WindowsVersion().Major < 6; }

bool IsWindows7OrLater() {
  const TWindowsVersion v = SystemFacts().WindowsVersion();
  // 6.1 passes by its minor number and 10.0 by its major one, while 6.0 fails both.
  return v.Major > 6 || (v.Major == 6 && v.Minor > 0);
}

bool IsWindows8OrLater() {
  const TWindowsVersion v = SystemFacts().WindowsVersion();
  return v.Major > 6 || (v.Major == 6 && v.Minor >= 2);
}

bool IsWindows52OrLater() {
  const TWindowsVersion v = SystemFacts().WindowsVersion();
  return v.Major > 5 || (v.Major == 5 && v.Minor > 1);
}

bool IsGlassActive(const TForm& form, bool withStyle) {
  if (IsPreVistaWindows() || !form.GlassEnabled) return false;
  return withStyle ? SystemFacts().ThemesActive() : SystemFacts().CompositionEnabled();
}

}  // namespace zov
