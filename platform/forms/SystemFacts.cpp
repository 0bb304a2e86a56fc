/*
 * Answers what the running Windows offers: its version, desktop composition, visual styles and
 * screen DPI. Callers go through SystemFacts(), which picks the injected object while one is set
 * and the real one otherwise. The real one keeps no results, so each call asks the system again.
 */
#include "platform/forms/SystemFacts.h"

#include <windows.h>

#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// Built on first use, so static initialisers elsewhere can already call it.
std::unique_ptr<ISystemFacts>& Injected() {
  static std::unique_ptr<ISystemFacts> facts;
  return facts;
}

}  // namespace

const ISystemFacts& SystemFacts() {
  static const TRealSystemFacts real;
  const auto& injected = Injected();
  return injected ? *injected : static_cast<const ISystemFacts&>(real);
}

// Null brings the real facts back. References got earlier to an injected object last only as long
// as the returned pointer.
std::unique_ptr<ISystemFacts> SetSystemFacts(std::unique_ptr<ISystemFacts> facts) {
  std::unique_ptr<ISystemFacts> previous = std::move(Injected());
  Injected() = std::move(facts);
  return previous;
}

bool TRealSystemFacts::CompositionEnabled() const {
  // Composition came with Vista (6.0); XP, 5.1, stops here.
  if (WindowsVersion().Major < 6) return false;
  UniqueModule dwm(LoadSystemLibrary(L"dwmapi.dll"));
  auto isEnabled = BindProc<HRESULT(WINAPI*)(BOOL*)>(dwm.get(), "DwmIsCompositionEnabled");
  BOOL enabled = FALSE;
  return isEnabled && SUCCEEDED(isEnabled(&enabled)) && enabled;
}

bool TRealSystemFacts::ThemesActive() const {
  // Systems before visual styles have no uxtheme.dll.
  UniqueModule uxtheme(LoadSystemLibrary(L"uxtheme.dll"));
  auto isThemeActive = BindProc<BOOL(WINAPI*)()>(uxtheme.get(), "IsThemeActive");
  auto isAppThemed = BindProc<BOOL(WINAPI*)()>(uxtheme.get(), "IsAppThemed");
  // The first covers the user's desktop, the second this process; both must hold.
  return isThemeActive && isAppThemed && isThemeActive() && isAppThemed();
}

TWindowsVersion TRealSystemFacts::WindowsVersion() const {
  // GetVersionEx answers what the manifest lets it; the kernel's own call does not.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  UniqueModule ntdll(LoadSystemLibrary(L"ntdll.dll"));
  TWindowsVersion v;
  OSVERSIONINFOW info{};
  // RtlGetVersion needs the size filled in beforehand.
  info.dwOSVersionInfoSize = sizeof info;
  if (auto rtlGetVersion = BindProc<RtlGetVersionFn>(ntdll.get(), "RtlGetVersion");
      rtlGetVersion && rtlGetVersion(&info) == 0) {
    v.Major = static_cast<int>(info.dwMajorVersion);
    v.Minor = static_cast<int>(info.dwMinorVersion);
    v.Build = static_cast<int>(info.dwBuildNumber);
  }
  return v;
}

int TRealSystemFacts::ScreenDpi() const {
  struct ScreenDC {
    HDC dc = GetDC(nullptr);
    ~ScreenDC() {
      if (dc) ReleaseDC(nullptr, dc);
    }
  } screen;
  const int dpi = screen.dc ? GetDeviceCaps(screen.dc, LOGPIXELSY) : 0;
  // 96 is Windows' unscaled DPI.
  return dpi > 0 ? dpi : 96;
}

}  // namespace zov
