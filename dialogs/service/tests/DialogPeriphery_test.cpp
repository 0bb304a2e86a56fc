/*
 * Calls the entries of the dialog periphery table against real windows and image lists and reads
 * the outcome back through the same table. The fixture puts the default table in place before each
 * test and frees the service form after it, so the tray icon, the hidden-to-tray flag and the
 * feature images don't carry over between tests. The tray test swaps the shell's call for a
 * recorder before it shows the icon, and the window tests hand their window over through the
 * global ModelessDialogHandle.
 */
#include "dialogs/service/DialogPeriphery.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "dialogs/service/TrayIcon.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/classes/SysUtils.h"
#include "platform/forms/ClassRegistry.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/tests/DefinitionStream.h"

namespace zov {
namespace {

using namespace testdfm;

class DialogPeripheryTest : public ::testing::Test {
 protected:
  // Assigns into the shared table instead of replacing it, so the reference `p`, bound when the
  // fixture was constructed, sees the defaults too.
  void SetUp() override { DialogPeripheryServices() = DefaultDialogPeripheryServices(); }
  void TearDown() override {
    DialogPeripheryServices().FreeServiceForm();
    // The handle is global and would otherwise still name a destroyed window when the next test
    // starts.
    ModelessDialogHandle = nullptr;
  }
  TDialogPeripheryServices& p = DialogPeripheryServices();
};

// The tray entries reach the service form's icon, which goes with the form.
TEST_F(DialogPeripheryTest, TrayIconIsTheServiceFormsAndGoesWithIt) {
  EXPECT_FALSE(p.TrayIconVisible());
  // Hiding an icon that was never shown must pass quietly; this runs before the recorder is in
  // place.
  EXPECT_NO_THROW(p.ShowTrayIcon(false, L"Product"));
  std::vector<DWORD> calls;
  // Answers true for each call, as a willing shell would; a refused add or balloon would raise in
  // the calls below.
  ServiceTray().SetNotifyIconCall([&](DWORD message, NOTIFYICONDATAW&) {
    calls.push_back(message);
    return true;
  });
  p.ShowTrayIcon(true, L"Product");
  EXPECT_TRUE(p.TrayIconVisible());
  EXPECT_EQ(ServiceTray().Tip(), L"Product");
  p.ShowBalloon(L"t", L"x", TBalloonIcon::Information, 10000);
  p.ShowTrayIcon(false, L"");
  EXPECT_FALSE(p.TrayIconVisible());
  EXPECT_EQ(calls, (std::vector<DWORD>{NIM_ADD, NIM_MODIFY, NIM_MODIFY, NIM_DELETE}));
  p.FreeServiceForm();
  EXPECT_FALSE(p.TrayIconVisible());
  EXPECT_EQ(p.AboutBitmap(), nullptr);
}

TEST_F(DialogPeripheryTest, HiddenToTrayFlagIsKeptUntilTheServiceFormGoes) {
  EXPECT_FALSE(p.HiddenToTray());
  p.SetHiddenToTray(true);
  EXPECT_TRUE(p.HiddenToTray());
  p.FreeServiceForm();
  EXPECT_FALSE(p.HiddenToTray());
}

// Ticked box first (a selected component), then the empty one: they must differ, and the list
// is made once until the service form is freed.
TEST_F(DialogPeripheryTest, FeatureImagesAreTwoCheckBoxesMadeOnce) {
  p.StartServiceForm();
  HIMAGELIST images = p.FeatureImages();
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(images), 2);
  EXPECT_EQ(p.FeatureImages(), images);
  int width = 0, height = 0;
  ASSERT_TRUE(ImageList_GetIconSize(images, &width, &height));
  EXPECT_GE(width, 13);

  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Compatible with the screen, not with `dc`: a fresh memory DC holds a monochrome bitmap, and
  // one made to match it would lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width * 2, height);
  HGDIOBJ old = SelectObject(dc, bitmap);
  ImageList_Draw(images, 0, dc, 0, 0, ILD_NORMAL);
  // Drawn one image width to the right, so pixel (x, y) of the first image is compared with (x +
  // width, y).
  ImageList_Draw(images, 1, dc, width, 0, ILD_NORMAL);
  int differing = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) differing += GetPixel(dc, x, y) != GetPixel(dc, x + width, y);
  // A bitmap can't be deleted while it is selected into a DC, so the old one goes back first.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  EXPECT_GT(differing, 4) << "the ticked and the empty box look the same";

  p.FreeServiceForm();
  HIMAGELIST again = p.FeatureImages();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(again), 2);
}

TEST_F(DialogPeripheryTest, RestoreFromTrayShowsTheRememberedWindow) {
  // Made without WS_VISIBLE, so its being visible later is the restore's doing.
  HWND window = CreateWindowExW(0, L"STATIC", L"wizard", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ModelessDialogHandle = window;
  p.SetHiddenToTray(true);
  p.RestoreFromTray();
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_FALSE(p.HiddenToTray());
  DestroyWindow(window);
}

TEST_F(DialogPeripheryTest, FormShownWithoutActivationKeepsTheActiveWindow) {
  HWND active = CreateWindowExW(0, L"STATIC", L"active", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(active, nullptr);
  SetActiveWindow(active);
  Stream s;
  s.b = {'T', 'P', 'F', '0'};
  s.object("TForm", "F").num("ClientWidth", 200).num("ClientHeight", 100).end().end();
  ClassRegistry registry;
  RegisterStandardClasses(registry);
  std::unique_ptr<TComponent> owned = LoadForm(registry, s.File(), nullptr);
  auto* form = static_cast<TForm*>(owned.get());
  // Read just before the show and not taken to be `active`, so the comparison holds even where the
  // activation above had no effect.
  const HWND before = GetActiveWindow();
  p.ShowFormWithoutActivation(*form);
  EXPECT_TRUE(form->Showing());
  EXPECT_EQ(GetActiveWindow(), before);
  owned.reset();
  DestroyWindow(active);
}

}  // namespace
}  // namespace zov
