/*
 * Builds, places, paints and frees the splash and the preparation window, which one function-local
 * state owns. ShowStartupWindows makes the pair; if that raises, both are dropped and the later
 * progress, logo and close calls find null pointers and do nothing. While the windows live, each
 * change to a control is followed by a repaint by hand. The look of the preparation window is
 * chosen once, in FormCreate, from the Windows version.
 */
#include "engine/startup/StartupWindows.h"

#include <algorithm>

#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/core/SupportFolder.h"
#include "platform/classes/SysUtils.h"
#include "platform/forms/ClassRegistry.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/SystemFacts.h"
#include "platform/win/OwnResources.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// The form resource's own text, which older systems show in place of the glowing label.
constexpr const wchar_t* kPreparingText =
    L"Quillmont is preparing the Quillmont Wizard which will install this application. Please wait.";
// A logo is a small picture; anything past this is not one.
constexpr LONGLONG kMaxLogoFileSize = 16 * 1024 * 1024;

// Looks the class up by name, lets its factory make the control and inserts that into the form. A
// class that is unknown, has no factory or is not a T raises, which makes ShowStartupWindows give
// up both windows. The caller gets a plain pointer that it must not delete.
template <class T>
T* MakeControl(TForm& form, const ClassRegistry& classes, const wchar_t* className, const wchar_t* name, int left,
               int top, int width, int height) {
  const ClassInfo* cls = classes.Find(className);
  if (!cls || !cls->Create) throw Exception(std::wstring(L"The start-up window cannot make ") + className);
  auto* control = dynamic_cast<T*>(form.Insert(cls->Create(*cls, &form)));
  if (!control) throw Exception(std::wstring(L"The start-up window cannot make ") + className);
  control->SetName(name);
  control->SetParent(&form);
  control->Left = left;
  control->Top = top;
  control->Width = width;
  control->Height = height;
  return control;
}

// The standard classes must be registered first, because both form names are entered with what
// Find returns for TForm.
const ClassRegistry& StartupClasses() {
  static const ClassRegistry registry = [] {
    ClassRegistry r;
    RegisterStandardClasses(r);
    r.Add(L"TSetupSplash", r.Find(L"TForm"));
    r.Add(L"TSetupInit", r.Find(L"TForm"));
    return r;
  }();
  return registry;
}

// Version 5.0 gives false, 5.1 and 6.0 give true.
bool IsXpOrLater(const TWindowsVersion& v) { return v.Major > 5 || (v.Major == 5 && v.Minor != 0); }
bool IsWindows8OrLater(const TWindowsVersion& v) { return v.Major > 6 || (v.Major == 6 && v.Minor >= 2); }

// The size is checked before the buffer is made, so an empty file or one past the limit costs no
// allocation and the casts below lose nothing. A short read counts as failure, although data has
// been resized by then.
bool ReadLogoBytes(const std::wstring& path, std::vector<uint8_t>& data) {
  UniqueHandle file = OpenSupportFile(path);
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 || size.QuadPart > kMaxLogoFileSize)
    return false;
  data.resize(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  return ReadFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &read, nullptr) && read == data.size();
}

// Start-up runs no message loop: each change is painted at once, and messages other programs
// send (a reader of the window's state) are answered, so that the window is not taken for hung.
void Repaint(TForm& form) {
  if (!form.HandleAllocated()) return;
  InvalidateRect(form.Handle(), nullptr, TRUE);
  // UpdateWindow paints directly instead of waiting for a paint message to be fetched from the
  // queue.
  UpdateWindow(form.Handle());
  MSG msg;
  // Messages sent from other threads are delivered inside this call, so its result does not
  // matter; posted messages stay in the queue.
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

struct TStartupWindowsState {
  std::unique_ptr<TSetupSplash> Splash;
  std::unique_ptr<TSetupInit> Init;
};

TStartupWindowsState& State() {
  static TStartupWindowsState state;
  return state;
}

SIZE ScreenSize() { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

RECT WindowRectOf(const TForm& form) {
  RECT r{};
  if (form.HandleAllocated()) GetWindowRect(form.Handle(), &r);
  return r;
}

// Needs a window handle, so callers create it first. The form's own Left and Top are kept in step
// with the real window.
void MoveFormTo(TForm& form, POINT at) {
  form.Left = at.x;
  form.Top = at.y;
  SetWindowPos(form.Handle(), nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MakeStartupWindows(const std::wstring& splashImage) {
  TStartupWindowsState& state = State();
  state.Splash = std::make_unique<TSetupSplash>();
  state.Init = std::make_unique<TSetupInit>(SupportFolder);
  TSetupSplash& splash = *state.Splash;
  TSetupInit& init = *state.Init;
  // The handle comes before the measuring: the outer size, borders included, can be read only from
  // a real window, and without one WindowRectOf gives an empty rectangle.
  init.CreateHandle();
  const SIZE screen = ScreenSize();
  const RECT initRect = WindowRectOf(init);
  const SIZE initSize{initRect.right - initRect.left, initRect.bottom - initRect.top};

  // A picture that does not load leaves the splash hidden, as a missing one does.
  const DWORD attributes = GetFileAttributesW(splashImage.c_str());
  const bool hasImage = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (hasImage && splash.LoadImage(splashImage)) {
    splash.CreateHandle();
    const RECT r = WindowRectOf(splash);
    const SIZE size{r.right - r.left, r.bottom - r.top};
    // Centres the splash: 400 by 300 on a 1920 by 1080 screen lands at 760, 390. It must stand in
    // its final place before the next window is positioned from its rectangle.
    MoveFormTo(splash, {(screen.cx - size.cx) / 2, (screen.cy - size.cy) / 2});
    splash.Show();
    Repaint(splash);
    MoveFormTo(init, PreparationWindowPlace(WindowRectOf(splash), initSize, screen));
  } else {
    MoveFormTo(init, {(screen.cx - initSize.cx) / 2, (screen.cy - initSize.cy) / 2});
  }
  init.Show();
  Repaint(init);
}

}  // namespace

// Classes() is static, so it can be called before the base class is constructed.
TSetupSplash::TSetupSplash() : TForm(*Classes().Find(L"TSetupSplash"), nullptr) {
  SetName(L"SetupSplash");
  BorderStyle = 0;  // bsNone
  BorderIcons = 0;
  Image = MakeControl<TImage>(*this, Classes(), L"TImage", L"Image", 0, 0, 105, 105);
  Image->AutoSize = true;
  ClientWidth = Image->Width;
  ClientHeight = Image->Height;
}

const ClassRegistry& TSetupSplash::Classes() { return StartupClasses(); }

bool TSetupSplash::LoadImage(const std::wstring& path) {
  if (!Image->LoadPictureFromFile(path)) return false;
  ClientWidth = Image->Width;
  ClientHeight = Image->Height;
  // MakeStartupWindows loads the picture before the handle exists, so there the new size is simply
  // what CreateHandle starts from.
  if (HandleAllocated()) ApplyState();
  return true;
}

// The two images share one spot and the two labels overlap; all four start hidden and FormCreate
// decides which are seen. It is called last because it needs the controls and the stored folder.
TSetupInit::TSetupInit(const std::wstring& supportFolder)
    : TForm(*Classes().Find(L"TSetupInit"), nullptr), supportFolder_(supportFolder) {
  SetName(L"SetupInit");
  BorderStyle = 1;  // bsSingle
  BorderIcons = 0;
  ClientWidth = 369;
  ClientHeight = 89;
  Font.Name = L"Tahoma";
  // A negative height is the character height in pixels: 11 at 96 DPI is about 8 points (11 * 72 /
  // 96 = 8.25).
  Font.Height = -11;
  GlassEnabled = true;
  GlassSheet = true;
  const ClassRegistry& classes = Classes();
  Image1 = MakeControl<TImage>(*this, classes, L"TImage", L"Image1", 16, 16, 32, 32);
  Image2 = MakeControl<TImage>(*this, classes, L"TImage", L"Image2", 16, 16, 32, 32);
  GlowLabel1 = MakeControl<TControl>(*this, classes, L"TGlowLabel", L"GlowLabel1", 50, 10, 309, 45);
  Label1 = MakeControl<TControl>(*this, classes, L"TLabel", L"Label1", 56, 16, 297, 33);
  // Leaves a margin of 16 on the right (369 - 16 - 337) and at the bottom (89 - 56 - 17).
  ProgressBar = MakeControl<TProgressBar>(*this, classes, L"TProgressBar", L"ProgressBar", 16, 56, 337, 17);
  for (TImage* image : {Image1, Image2}) {
    image->AutoSize = true;
    image->Visible = false;
  }
  for (TControl* label : {GlowLabel1, Label1}) {
    label->WordWrap = true;
    label->Transparent = true;
    label->Visible = false;
  }
  GlowLabel1->GlowSize = 10;
  Label1->Caption = kPreparingText;
  Events[L"OnShow"] = [this](TComponent& sender) { FormShow(sender); };
  ScaleForm(SystemFacts().ScreenDpi());
  FormCreate(*this);
}

const ClassRegistry& TSetupInit::Classes() { return StartupClasses(); }

void TSetupInit::FormCreate(TComponent&) {
  Logo = nullptr;
  const TWindowsVersion version = SystemFacts().WindowsVersion();
  const bool xp = IsXpOrLater(version);
  Image1->Visible = xp;
  Image2->Visible = !xp;
  if (xp) {
    GlowLabel1->Visible = true;
    Label1->Visible = false;
    Image1->Visible = false;
    DoubleBuffered = !IsThemedWithoutComposition();
    ProgressBar->DoubleBuffered = false;
    // Takes the spot of Image1, hidden just above. It is made only in this branch, so users of
    // Logo must test it for null.
    Logo = MakeControl<TControl>(*this, Classes(), L"TAeroPngImage", L"AeroPngImage1", 16, 16, 32, 32);
    const std::wstring logoFile = supportFolder_ + L"quillmont.png";
    // A failure here only leaves the image without a picture. Start-up loads the same path again
    // after extracting the archive.
    if (WriteLogoFile(logoFile)) LoadLogo(logoFile);
    Logo->Visible = true;
  } else {
    Label1->Visible = true;
  }
  if (IsWindows8OrLater(version)) {
    AlphaBlend = true;
    // 224 of 255 is about 88 percent opaque.
    AlphaBlendValue = 224;
  }
}

// The texts are set after the handle was created, so the form and the label are applied again.
// Label1 keeps its text from the constructor.
void TSetupInit::FormShow(TComponent&) {
  Caption = EngineMessage(23);
  GlowLabel1->Caption = EngineMessage(24);
  ApplyState();
  GlowLabel1->ApplyState();
}

// The bytes go into a local buffer first, so a failed read leaves the earlier picture in place.
// Painting is left to the caller.
bool TSetupInit::LoadLogo(const std::wstring& path) {
  if (!Logo) return false;
  std::vector<uint8_t> data;
  if (!ReadLogoBytes(path, data)) return false;
  Logo->PictureData = std::move(data);
  Logo->PropertyChanged();
  return true;
}

bool WriteLogoFile(const std::wstring& fileName) { return WriteOwnResourceFile(L"ANTIVB", fileName); }

bool IsThemedWithoutComposition() {
  const ISystemFacts& facts = SystemFacts();
  return facts.WindowsVersion().Major >= 6 && !facts.CompositionEnabled() && facts.ThemesActive();
}

// Aims 50 right of the splash's centre and 25 below it, then keeps 25 free at the right and 45 at
// the bottom. A splash of 800 by 600 at 112, 84 on a 1024 by 768 screen asks for 562, 709; a
// window of 375 by 118 may start no lower than 768 - 118 - 45 = 605, so it goes to 562, 605.
POINT PreparationWindowPlace(const RECT& splash, SIZE window, SIZE screenSize) {
  const LONG width = splash.right - splash.left, height = splash.bottom - splash.top;
  POINT at{splash.left + width / 2 + 50, splash.top + height + 25};
  at.y = std::min(at.y, screenSize.cy - window.cy - 45);
  at.x = std::min(at.x, screenSize.cx - window.cx - 25);
  return at;
}

void ShowStartupWindows(const std::wstring& splashImage) {
  try {
    // This can raise with the splash already made or even on screen, so the handler drops the
    // whole state, not just the window that failed.
    MakeStartupWindows(splashImage);
  } catch (const std::exception& e) {
    // The windows only show that something happens: the setup goes on without them.
    State() = TStartupWindowsState{};
    WriteSetupLogLine(L"    Start-up windows not shown: " + ExceptionText(e));
  }
}

HWND PreparationWindow() {
  TSetupInit* init = State().Init.get();
  return init && init->HandleAllocated() ? init->Handle() : nullptr;
}

void SetPreparationProgress(int minimum, int maximum, int position) {
  TSetupInit* init = State().Init.get();
  if (!init) return;
  init->ProgressBar->Min = minimum;
  init->ProgressBar->Max = maximum;
  init->ProgressBar->Position = position;
  init->ProgressBar->ApplyState();
  Repaint(*init);
}

void StepPreparationProgress() {
  TStartupWindowsState& state = State();
  if (!state.Init) return;
  state.Init->ProgressBar->StepBy(1);
  Repaint(*state.Init);
  // The splash object exists even when no picture loaded, so being non-null does not mean it is on
  // screen.
  if (state.Splash && state.Splash->Showing()) Repaint(*state.Splash);
}

void ReloadPreparationLogo(const std::wstring& logoFile) {
  TSetupInit* init = State().Init.get();
  if (!init || !init->Logo) return;
  // The result is ignored: when the file does not load, the window goes on with the logo it had.
  init->LoadLogo(logoFile);
  Repaint(*init);
}

// A second call finds both pointers null and does nothing. Start-up relies on that: it closes the
// windows before the script runs and again when a step raises.
void CloseStartupWindows() {
  TStartupWindowsState& state = State();
  if (state.Init) state.Init->Hide();
  state.Init.reset();
  if (state.Splash && state.Splash->Showing()) state.Splash->Hide();
  state.Splash.reset();
}

// These pointers do not own the windows and dangle once CloseStartupWindows has run.
TSetupSplash* StartupSplash() { return State().Splash.get(); }
TSetupInit* StartupPreparation() { return State().Init.get(); }

}  // namespace zov
