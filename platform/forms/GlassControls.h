// The engine's own controls for dialogs whose glass frame reaches into the client area: the
// glass switch of a form, a label that glows on glass, an owner-drawn push button, PNG
// pictures and PNG buttons (with the back arrow). Ordinary controls paint an opaque
// background that glass shows wrongly; these draw with the visual style and composited text
// there. Every branch that depends on composition asks SystemFacts, so tests can reach it.
#pragma once

#include <string>
#include <vector>

#include "platform/forms/Controls.h"
#include "platform/forms/Graphics.h"
#include "platform/forms/StdCtrls.h"

namespace zov {

class TForm;

// Visual styles and composition are on, the control sits on a form whose glass frame is
// extended, and that glass covers part of the control.
bool IsOnGlass(const TControl& control);
// Windows of the NT 6 family or later.
bool IsWindowsNt6();

// The picture variants PNG buttons and images draw when they have no image of their own.
Bitmap32 GrayscaleBitmap(const Bitmap32& bitmap);
// Every pixel's HLS luminance (0 to 240) moved by Delta, kept within the range.
Bitmap32 LuminanceShiftedBitmap(const Bitmap32& bitmap, int delta);

// A PNG image as the designs stream it ("PngImage.Data"); a change resizes its control.
class TPngImageData {
 public:
  TPicture Picture;
  std::vector<uint8_t> Data;
  // Data that does not decode leaves an empty image.
  void Load(std::vector<uint8_t> data);
  bool Empty() const { return Picture.Empty(); }
};

// A push button of PNG images for its states, painted by us on a window of our own class.
class TAeroPngButton : public TControl {
 public:
  TAeroPngButton(const ClassInfo& cls, TComponent* owner);
  TPngImageData PngImage, PngImageDisabled, PngImageDown, PngImageHot;
  void SetImageData(TPngImageData& image, std::vector<uint8_t> data);
  // The image changed: the button fits the normal image with 2 pixels around it.
  void ImageChanged();
  bool Pressed() const { return pressed_; }
  bool Hot() const { return hot_; }
  // The picture the button shows in its present state.
  Bitmap32 StateImage() const;
  void Loaded() override;
  void SetParentComponent(TComponent* parent) override;
  void UpdateDoubleBuffered();

 protected:
  bool WindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void PaintWindow(HDC dc, const RECT& client) override;

 private:
  bool EraseBackground(HWND wnd, HDC dc);
  void Redraw();
  // The window messages' own steps; the bool ones say whether the message was handled.
  void EraseMessage(HWND wnd, HDC dc);
  void ButtonDown(HWND wnd);
  void MouseMoveTo(HWND wnd, LPARAM at);
  bool ButtonUp(HWND wnd, LPARAM at);
  bool KeyDown(WPARAM key);
  bool KeyUp();
  bool pressed_ = false, hot_ = false, tracking_ = false;
};

// The back arrow: its images come from the program's own resources whenever its window is
// made, in the size for the screen's DPI and the look of the Windows version.
class TAeroBackButton : public TAeroPngButton {
 public:
  using TAeroPngButton::TAeroPngButton;
  enum ImageState { Normal, Disabled, Down, Hot };
  // The resource name of a state's image ("AEROBUTTONS_BACK_125_DOWN_8").
  static std::wstring ImageResourceName(ImageState state, int dpi, int major, int minor);
  // Loads the four images; false when one of them is missing from the program.
  bool LoadBackImages();

 protected:
  void InitWindow(HWND wnd) override;
};

// A push button the engine draws itself (owner-drawn), with composited text on glass.
class TAeroButton : public TSubclassedControl {
 public:
  using TSubclassedControl::TSubclassedControl;
  bool Hot() const { return hot_; }
  // The default flag the form gives the button; a change repaints it.
  void SetButtonStyle(bool isDefault);
  void Loaded() override;
  void SetParentComponent(TComponent* parent) override;
  void UpdateDoubleBuffered();
  // The caption as drawn: without the prefixes' "&" while the window hides them.
  std::wstring DrawnCaption(HWND wnd) const;
  // A caption without its prefixes: single "&" go, "&&" becomes "&".
  static std::wstring WithoutPrefixes(const std::wstring& caption);
  // Draws the button's face for an owner-draw request.
  void DrawButton(const DRAWITEMSTRUCT& item);
  void DrawGlassButton(const DRAWITEMSTRUCT& item);
  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  void InitWindow(HWND wnd) override;
  bool SubclassMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  bool isDefault_ = false;
  bool defaultSet_ = false;  // SetButtonStyle was called: its flag, not the design's, decides
  bool hot_ = false;
};

// A label whose text glows on glass; its bounds hold a margin for the glow.
class TGlowLabel : public TControl {
 public:
  TGlowLabel(const ClassInfo& cls, TComponent* owner);
  int64_t EllipsisPosition = 0;  // epNone, epPathEllipsis, epEndEllipsis, epWordEllipsis
  bool ShowAccelChar = true;
  // Glow and GlowSize are the control's own fields; these setters refit the bounds.
  void SetGlow(bool glow);
  void SetGlowSize(int64_t size);
  bool GlowActive() const { return Glow && GlowSize > 0; }
  // The margin the glow of a size takes on every side.
  static int GlowMargin(int64_t size);
  // Fits the bounds to the text (AutoSize) and to the glow margin.
  void AdjustBounds();
  void PaintOn(HDC dc) override;
  void Loaded() override;
  void PropertyChanged() override;

 private:
  // Draws (or with DT_CALCRECT measures) the caption into Rect.
  void DoDrawText(HDC dc, RECT& rect, UINT flags);
  void DrawGlowText(HDC dc, const std::wstring& text, RECT rect, UINT flags, bool measuring);
  // What the bounds were last fitted to: a caption or font changed by a plain write (the
  // dialogs' texts, the progress text) is fitted again before it is drawn.
  std::wstring MeasureKey() const;
  std::wstring measured_;
  bool boundsHaveMargin_ = false;
  int64_t marginSize_ = 0;  // the glow size the bounds were last enlarged for
};

// A PNG picture; the control takes the picture's size.
class TAeroPngImage : public TControl {
 public:
  TAeroPngImage(const ClassInfo& cls, TComponent* owner);
  TPngImageData PngImage;
  void SetImageData(std::vector<uint8_t> data);
  void PaintOn(HDC dc) override;
};

// The glass frame switch of its owner form; the form keeps the frame itself.
class TVistaGlass : public TComponent {
 public:
  using TComponent::TComponent;
  TForm* OwnerForm() const;
  bool GlassEnabled() const { return enabled_; }
  void SetGlassEnabled(bool enabled);
  // The frame's margins and sheet flag, read from and written to the owner form (not while
  // this component is read from its file: the form's own values there decide).
  enum Side { Left, Top, Right, Bottom };
  int64_t Margin(Side side) const;
  void SetMargin(Side side, int64_t value);
  bool SheetOfGlass() const;
  void SetSheetOfGlass(bool sheet);

 private:
  bool enabled_ = false;
};

// Registers these classes; the control, standard and button classes must be registered first.
void RegisterGlassControlsClasses(ClassRegistry& registry);

}  // namespace zov
