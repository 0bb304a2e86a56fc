/*
 * Opens the real startup windows, a splash picture and a preparation window, and reads their state
 * back through Win32 calls. The fixture puts fixed system facts in place and points SupportFolder
 * at a temporary folder; since these and the windows are shared by the whole process, it undoes
 * them after each test. Placement is checked first as plain arithmetic and then on the windows
 * themselves. Some tests go through StartupServices() and others call the functions directly, and
 * both ways act on the same windows.
 */
#include "engine/startup/StartupWindows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/startup/StartupServices.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/tests/FileContentFixture.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/forms/SystemFacts.h"

using namespace zov;
using namespace zov::testfixtures;

namespace {

// The version is the one fact a test chooses. The others are fixed, so that the settings of the
// machine do not reach code that asks through ISystemFacts.
struct FakeFacts : ISystemFacts {
  explicit FakeFacts(TWindowsVersion v) : version(v) {}
  bool CompositionEnabled() const override { return false; }
  bool ThemesActive() const override { return true; }
  TWindowsVersion WindowsVersion() const override { return version; }
  int ScreenDpi() const override { return 96; }
  TWindowsVersion version;
};

// A 24-bit bottom-up bitmap file of that size.
std::string BitmapFile(int width, int height) {
  // Bitmap rows are padded to a multiple of four bytes: a width of 240 needs 720 bytes and stays
  // at 720, while 241 would need 723 and get 724.
  const int stride = (width * 3 + 3) & ~3;
  const DWORD imageSize = static_cast<DWORD>(stride * height);
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER info{};
  file.bfType = 0x4D42;
  // The pixels follow the two headers directly, as a 24-bit bitmap needs no colour table.
  file.bfOffBits = sizeof(file) + sizeof(info);
  file.bfSize = file.bfOffBits + imageSize;
  info.biSize = sizeof(info);
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biSizeImage = imageSize;
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof(file));
  bytes.append(reinterpret_cast<const char*>(&info), sizeof(info));
  // One value for each byte gives a plain grey and spares separate handling of the row padding.
  bytes.append(imageSize, '\x40');
  return bytes;
}

// Screen coordinates of the whole window, frame included. A failed call leaves the rectangle all
// zero.
RECT WindowRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

class StartupWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default for each test; one that needs another version replaces it before it shows the
    // windows.
    SetSystemFacts(std::make_unique<FakeFacts>(TWindowsVersion{6, 1, 7601}));
    savedSupport_ = SupportFolder;
    SupportFolder = folder_.Path();
  }
  void TearDown() override {
    // The windows go first, while the facts and the folder they were made with are still in place.
    CloseStartupWindows();
    SupportFolder = savedSupport_;
    SetSystemFacts(nullptr);
  }
  // As a member it outlives TearDown, which takes SupportFolder off it beforehand.
  TTempFolder folder_{L"zovsplash"};
  std::wstring savedSupport_;
};

// The wanted place is 50 right of the splash's middle and 25 below its lower edge. The first case
// gives 562, 559, and the window ends at 937, 677, inside the screen. The third would start at
// 750, 725 and end at 1125, 843, so margins of 25 at the right and 45 at the bottom apply instead,
// giving 624, 605.
TEST(PreparationPlaceTest, BelowAndRightOfTheSplashMiddlePulledBackInsideTheScreen) {
  struct Case {
    RECT splash;
    POINT expected;
  };
  const SIZE window{375, 118}, screen{1024, 768};
  const Case cases[] = {
      {{312, 234, 712, 534}, {312 + 200 + 50, 534 + 25}},  // room below the splash
      {{313, 100, 714, 301}, {313 + 200 + 50, 301 + 25}},  // odd width: half rounds toward zero
      {{400, 300, 1000, 700}, {1024 - 375 - 25, 768 - 118 - 45}},  // pulled back to the right and bottom
  };
  for (const Case& c : cases) {
    const POINT at = PreparationWindowPlace(c.splash, window, screen);
    // The splash's left edge differs in all three cases, so it tells which one failed.
    EXPECT_EQ(at.x, c.expected.x) << c.splash.left;
    EXPECT_EQ(at.y, c.expected.y) << c.splash.left;
  }
}

TEST_F(StartupWindowsTest, WithASplashImageBothWindowsShowAndThePreparationWindowStandsBelowIt) {
  const std::wstring image = folder_.Path() + L"setup.bmp";
  MakeFile(image, BitmapFile(240, 160));
  StartupServices().ShowStartupWindows(image);

  TSetupSplash* splash = StartupSplash();
  TSetupInit* init = StartupPreparation();
  // An assertion that stops the test, since the lines below dereference both pointers.
  ASSERT_TRUE(splash && init);
  ASSERT_TRUE(splash->Showing());
  ASSERT_TRUE(init->Showing());
  const RECT s = WindowRect(splash->Handle());
  EXPECT_EQ(s.right - s.left, 240);  // borderless, of the picture's size
  EXPECT_EQ(s.bottom - s.top, 160);
  EXPECT_EQ(s.left, (GetSystemMetrics(SM_CXSCREEN) - 240) / 2);
  EXPECT_EQ(s.top, (GetSystemMetrics(SM_CYSCREEN) - 160) / 2);
  const RECT p = WindowRect(init->Handle());
  // Computed from the measured rectangles, so the check holds for any screen size and frame width.
  const POINT expected = PreparationWindowPlace(s, {p.right - p.left, p.bottom - p.top},
                                                {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
  EXPECT_EQ(p.left, expected.x);
  EXPECT_EQ(p.top, expected.y);
  RECT client{};
  GetClientRect(init->Handle(), &client);
  // The client area is compared because the outer size varies with the frame the system draws.
  EXPECT_EQ(client.right, 369);
  EXPECT_EQ(client.bottom, 89);
  EXPECT_EQ(StartupServices().PreparationWindow(), init->Handle());
  EXPECT_EQ(StartupWindowOwner(), init->Handle());

  // The texts of the messages (line 23 the caption, line 24 the glowing label).
  EXPECT_EQ(WindowText(init->Handle()), L"Quillmont Wizard");
  EXPECT_EQ(init->GlowLabel1->Caption, EngineMessage(24));
  EXPECT_TRUE(init->GlowLabel1->Visible);
  // Label1 and Image2 are the ones shown in place of the glowing label and the logo before XP, as
  // the version test below checks.
  EXPECT_FALSE(init->Label1->Visible);
  EXPECT_FALSE(init->Image1->Visible);
  EXPECT_FALSE(init->Image2->Visible);
  ASSERT_NE(init->Logo, nullptr);
  EXPECT_EQ(init->Logo->Name(), L"AeroPngImage1");
  EXPECT_TRUE(init->Logo->Visible);
  EXPECT_FALSE(init->AlphaBlend);  // Windows 7: opaque

  // One step per registered dialog, on the window's own progress bar.
  StartupServices().SetPreparationProgress(0, 3, 1);
  const HWND bar = init->ProgressBar->Handle();
  // PBM_GETRANGE with FALSE returns the upper limit. From position 1, the two steps below reach 3,
  // the end of the bar.
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 3);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 1);
  StartupServices().StepPreparationProgress();
  StartupServices().StepPreparationProgress();
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 3);

  // Taken before the close, because the two objects must not be touched afterwards, while IsWindow
  // needs just the handle values.
  const HWND splashWindow = splash->Handle(), initWindow = init->Handle();
  StartupServices().CloseStartupWindows();
  EXPECT_EQ(StartupSplash(), nullptr);
  EXPECT_EQ(StartupPreparation(), nullptr);
  EXPECT_FALSE(IsWindow(splashWindow));
  EXPECT_FALSE(IsWindow(initWindow));
  EXPECT_EQ(StartupServices().PreparationWindow(), nullptr);
}

TEST_F(StartupWindowsTest, WithoutAUsableSplashImageOnlyThePreparationWindowShowsCentred) {
  const std::wstring corrupt = folder_.Path() + L"corrupt.bmp";
  // It starts with the two letters of a bitmap but has 16 bytes, fewer than the headers take, so
  // it can be read but not decoded.
  MakeFile(corrupt, "BM not a picture");
  for (const std::wstring& image : {folder_.Path() + L"missing.bmp", corrupt}) {
    ShowStartupWindows(image);
    ASSERT_NE(StartupPreparation(), nullptr);
    // The splash object exists even when it has no picture to show, so the test asks Showing()
    // instead of comparing with null.
    EXPECT_FALSE(StartupSplash()->Showing()) << WideToUtf8(image);
    const RECT p = WindowRect(PreparationWindow());
    EXPECT_EQ(p.left, (GetSystemMetrics(SM_CXSCREEN) - (p.right - p.left)) / 2);
    EXPECT_EQ(p.top, (GetSystemMetrics(SM_CYSCREEN) - (p.bottom - p.top)) / 2);
    // Closing within the loop makes the second image start from new windows, not from those of the
    // first.
    CloseStartupWindows();
  }
}

TEST_F(StartupWindowsTest, TheWindowsVersionChoosesTheLabelTheLogoAndTheTranslucency) {
  struct Case {
    TWindowsVersion version;
    bool glow, alpha;
  };
  const Case cases[] = {
      {{5, 0, 2195}, false, false},  // before XP: the form's own English text, no logo
      {{5, 1, 2600}, true, false},
      {{6, 1, 7601}, true, false},
      {{6, 2, 9200}, true, true},  // Windows 8 and later: alpha 224
      {{10, 0, 19045}, true, true},
  };
  for (const Case& c : cases) {
    // Replaced while no window is open, so that the windows made next are built for this version.
    SetSystemFacts(std::make_unique<FakeFacts>(c.version));
    ShowStartupWindows(L"");
    TSetupInit* init = StartupPreparation();
    ASSERT_NE(init, nullptr);
    const std::string what = std::to_string(c.version.Major) + "." + std::to_string(c.version.Minor);
    EXPECT_EQ(init->GlowLabel1->Visible, c.glow) << what;
    EXPECT_EQ(init->Label1->Visible, !c.glow) << what;
    EXPECT_EQ(init->Image2->Visible, !c.glow) << what;
    // Before XP the logo object is not made at all, rather than made and hidden.
    EXPECT_EQ(init->Logo != nullptr, c.glow) << what;
    if (!c.glow) {
      EXPECT_EQ(init->Label1->Caption,
                L"Quillmont is preparing the Quillmont Wizard which will install this application. Please wait.");
    }
    EXPECT_EQ(init->AlphaBlend, c.alpha) << what;
    // Asked just for the translucent cases, since the call fails for a window whose layered
    // attributes were never set.
    if (c.alpha) {
      BYTE alpha = 0;
      DWORD flags = 0;
      ASSERT_TRUE(GetLayeredWindowAttributes(init->Handle(), nullptr, &alpha, &flags)) << what;
      EXPECT_EQ(alpha, 224) << what;
    }
    CloseStartupWindows();
  }
}

TEST_F(StartupWindowsTest, TheLogoIsReloadedFromTheFileTheMediaPutInItsPlace) {
  ShowStartupWindows(L"");
  TSetupInit* init = StartupPreparation();
  ASSERT_TRUE(init && init->Logo);
  // This test program carries no built-in logo: nothing was written or loaded.
  EXPECT_FALSE(WriteLogoFile(folder_.Path() + L"logo.png"));
  EXPECT_TRUE(init->Logo->PictureData.empty());

  // The eight-byte PNG signature and 40 bytes of filler: enough to compare 48 bytes, though no
  // picture could be decoded from them.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'x');
  MakeFile(folder_.Path() + L"quillmont.png", png);
  StartupServices().ReloadPreparationLogo(folder_.Path() + L"quillmont.png");
  // PictureData holds the bytes of the file as they are, which allows an exact comparison.
  EXPECT_EQ(std::string(init->Logo->PictureData.begin(), init->Logo->PictureData.end()), png);
  // A file that cannot be read keeps the picture it has.
  StartupServices().ReloadPreparationLogo(folder_.Path() + L"none.png");
  EXPECT_EQ(init->Logo->PictureData.size(), png.size());
}

TEST_F(StartupWindowsTest, WithoutWindowsTheEntriesDoNothing) {
  // No window has been shown, so this close, the one below and the one in TearDown must each cope
  // with having nothing to close. The calls between them pass by returning normally.
  CloseStartupWindows();
  StartupServices().SetPreparationProgress(0, 5, 1);
  StartupServices().StepPreparationProgress();
  StartupServices().ReloadPreparationLogo(folder_.Path() + L"quillmont.png");
  StartupServices().CloseStartupWindows();
  EXPECT_EQ(StartupServices().PreparationWindow(), nullptr);
}

}  // namespace
