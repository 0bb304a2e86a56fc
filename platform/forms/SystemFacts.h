// Facts about the system that the forms and the dialog engine branch on: desktop composition,
// visual styles, the Windows version and the screen DPI. They come through one interface so
// that tests can put in facts the machine at hand cannot show (composition on, Windows XP,
// 144 DPI).
#pragma once

#include <memory>

namespace zov {

struct TWindowsVersion {
  int Major = 0, Minor = 0, Build = 0;
};

class ISystemFacts {
 public:
  virtual ~ISystemFacts() = default;
  // Desktop composition (glass) is on; false before Windows 6.
  virtual bool CompositionEnabled() const = 0;
  // Visual styles are active and this program is themed.
  virtual bool ThemesActive() const = 0;
  // The version the kernel reports, whatever the program's manifest declares.
  virtual TWindowsVersion WindowsVersion() const = 0;
  // Logical pixels per inch of the screen.
  virtual int ScreenDpi() const = 0;
};

// The facts in effect: the system's own unless a test put others in.
const ISystemFacts& SystemFacts();
// Puts Facts in effect and returns the ones it replaces (null for the system's own); null
// puts the system's own back.
std::unique_ptr<ISystemFacts> SetSystemFacts(std::unique_ptr<ISystemFacts> facts);

// The facts as the system gives them.
class TRealSystemFacts : public ISystemFacts {
 public:
  bool CompositionEnabled() const override;
  bool ThemesActive() const override;
  TWindowsVersion WindowsVersion() const override;
  int ScreenDpi() const override;
};

}  // namespace zov
