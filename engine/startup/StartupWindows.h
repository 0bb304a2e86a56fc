// The two small windows of an interactive start-up: the splash with the installation's
// "setup.bmp", and the preparation window with the logo, the request to wait and a progress
// bar that advances once per registered dialog. Start-up places, shows, steps and frees them
// through its service table.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/forms/ComCtrls.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/Forms.h"

namespace zov {

class ClassRegistry;

// Borderless; sizes itself to its one image.
class TSetupSplash : public TForm {
 public:
  TSetupSplash();
  static const ClassRegistry& Classes();
  // Loads the picture and sizes the image and the window to it; false when it does not load.
  bool LoadImage(const std::wstring& path);
  TImage* Image = nullptr;
};

class TSetupInit : public TForm {
 public:
  // Made with the support folder, where the built-in logo is written.
  explicit TSetupInit(const std::wstring& supportFolder);
  static const ClassRegistry& Classes();
  void FormCreate(TComponent& sender);
  void FormShow(TComponent& sender);
  // The logo image takes the picture file (one that still lies inside the support folder).
  bool LoadLogo(const std::wstring& path);

  TImage* Image1 = nullptr;
  TImage* Image2 = nullptr;
  TControl* GlowLabel1 = nullptr;
  TControl* Label1 = nullptr;
  TProgressBar* ProgressBar = nullptr;
  TControl* Logo = nullptr;  // "AeroPngImage1", made on Windows XP and later

 private:
  std::wstring supportFolder_;
};

// Copies the engine's built-in logo (RCDATA "ANTIVB") into FileName, created or overwritten;
// false when the engine carries none or the file cannot be written.
bool WriteLogoFile(const std::wstring& fileName);
// Windows 6 or later with visual styles on and desktop composition off.
bool IsThemedWithoutComposition();

// Where the preparation window goes below a splash at Splash (both in screen pixels), pulled
// back inside a screen of ScreenSize.
POINT PreparationWindowPlace(const RECT& splash, SIZE window, SIZE screenSize);

// The start-up service entries.
void ShowStartupWindows(const std::wstring& splashImage);
HWND PreparationWindow();
void SetPreparationProgress(int minimum, int maximum, int position);
void StepPreparationProgress();
void ReloadPreparationLogo(const std::wstring& logoFile);
void CloseStartupWindows();
// The windows while they exist (tests look at them); null otherwise.
TSetupSplash* StartupSplash();
TSetupInit* StartupPreparation();

}  // namespace zov
