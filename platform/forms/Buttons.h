// Buttons with glyphs: bit buttons and speed buttons.
#pragma once

#include "platform/forms/Controls.h"
#include "platform/forms/Graphics.h"

namespace zov {

// The glyph of a button: NumGlyphs images side by side (up, disabled, clicked, down), decoded
// from "Glyph.Data" (kept in PictureData), and where it and the caption go on the face.
struct ButtonGlyph {
  TPicture Picture;
  int64_t NumGlyphs = 1;
  int64_t Layout = 0;  // blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom
  int64_t Spacing = 4, Margin = -1;  // -1: centred

  enum State { Up = 0, Disabled = 1, Clicked = 2, Down = 3 };
  // The image of a state; a glyph without a disabled image greys its up image.
  Bitmap32 Image(State state) const;
  // Draws the glyph and the caption (in the selected font and text colour) inside Client.
  void Draw(HDC dc, const RECT& client, const std::wstring& caption, State state) const;
};

// A button of the class library's kinds (OK, Cancel, ...) with a glyph. Without a glyph it is
// the plain push button; with one it draws its face itself.
class TBitBtn : public TControl {
 public:
  using TControl::TControl;
  ButtonGlyph Glyph;
  // Kind (TControl::Kind): bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort,
  // bkRetry, bkIgnore, bkAll. A standard kind sets ModalResult, Default and Cancel.
  void SetKind(int64_t kind);
  void SetGlyphData(std::vector<uint8_t> data);
  bool ControlNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 protected:
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  std::wstring WindowCaption() const override;
  void UpdateWindowState(HWND wnd) override;
};

// A windowless button; speed buttons of one parent with the same GroupIndex act as radio
// buttons.
class TSpeedButton : public TControl {
 public:
  TSpeedButton(const ClassInfo& cls, TComponent* owner);
  ButtonGlyph Glyph;
  int64_t GroupIndex = 0;
  bool Down = false, AllowAllUp = false;
  // As the class library: without a group a button never stays down, and the down button of
  // a group without AllowAllUp stays down until another one goes down.
  void SetDown(bool down);
  void SetAllowAllUp(bool allow);
  void SetGlyphData(std::vector<uint8_t> data);
  // Painted pressed while the mouse is held down over it.
  bool Pressed() const { return tracking_ && inside_; }

  void PaintOn(HDC dc) override;
  void Click() override;
  void MouseDown(POINT pt) override;
  void MouseMove(POINT pt) override;
  void MouseUp(POINT pt) override;
  void MouseCancel() override;
  void Loaded() override;
  void PropertyChanged() override;

 private:
  std::vector<TSpeedButton*> Group() const;
  bool tracking_ = false, inside_ = false;
};

// Registers these classes; the control classes must be registered first.
void RegisterButtonsClasses(ClassRegistry& registry);

}  // namespace zov
