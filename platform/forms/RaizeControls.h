// The class library's Raize-style controls of dialogs: check boxes and radio buttons that
// draw their own glyph and caption, the bitmap button, and the form shape.
#pragma once

#include "platform/forms/ExtCtrls.h"
#include "platform/forms/Graphics.h"
#include "platform/forms/StdCtrls.h"

namespace zov {

// A check box or radio button: the system's button window keeps the check state, the keys
// and the clicks; the glyph of the visual style and the caption 5 pixels after it are ours.
class TRzChoiceButton : public TSubclassedControl {
 public:
  using TSubclassedControl::TSubclassedControl;
  int64_t AlignmentVertical = 1;  // avTop, avCenter, avBottom
  bool Hot() const { return hot_; }
  // The glyph's place and the caption's rectangle in a client area of that size.
  RECT GlyphRect(const RECT& client) const;
  RECT CaptionRect(const RECT& client) const;
  // Draws the control as it is now into Dc.
  void Draw(HDC dc, const RECT& client);

 protected:
  void InitWindow(HWND wnd) override;
  bool SubclassMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  virtual bool IsRadio() const = 0;

 private:
  struct Look {
    LRESULT Check = 0, Pushed = 0;
    bool Focused = false, Enabled = true, Hot = false;
    bool operator==(const Look&) const = default;
  };
  Look CurrentLook(HWND wnd) const;
  bool hot_ = false;
};

class TRzCheckBox : public TRzChoiceButton {
 public:
  using TRzChoiceButton::TRzChoiceButton;

 protected:
  bool IsRadio() const override { return false; }
};

class TRzRadioButton : public TRzChoiceButton {
 public:
  using TRzChoiceButton::TRzChoiceButton;

 protected:
  bool IsRadio() const override { return true; }
};

// A button drawn from bitmaps for its states (up, down, disabled), with its caption over
// them; without bitmaps it is a plain raised face. It has no window.
class TRzBmpButton : public TControl {
 public:
  TRzBmpButton(const ClassInfo& cls, TComponent* owner);
  enum BitmapState { Up, Down, Disabled };
  TPicture Bitmaps[3];
  void SetBitmapData(BitmapState state, const std::vector<uint8_t>& data);
  bool Pressed() const { return tracking_ && inside_; }
  void PaintOn(HDC dc) override;
  void MouseDown(POINT pt) override;
  void MouseMove(POINT pt) override;
  void MouseUp(POINT pt) override;
  void MouseCancel() override;

 private:
  bool tracking_ = false, inside_ = false;
};

// A picture that gives its borderless form its shape: the form's window keeps only the
// picture's opaque pixels, and a press on the picture drags the form.
class TRzFormShape : public TImage {
 public:
  using TImage::TImage;
  // The region of the picture's opaque pixels where the picture is drawn, in the form's
  // client coordinates; null for an empty picture.
  HRGN PictureRegion() const;
  // Gives the form's window the shape; false when there is no window or picture.
  bool ApplyShape();
  void PaintOn(HDC dc) override;
  void MouseDown(POINT pt) override;

 private:
  HWND shaped_ = nullptr;  // the window last given the shape
};

// Registers these classes; the control, standard and image classes must be registered first.
void RegisterRaizeControlsClasses(ClassRegistry& registry);

}  // namespace zov
