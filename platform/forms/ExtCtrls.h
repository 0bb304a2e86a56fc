// Shapes, images, gauges and timers.
#pragma once

#include "platform/forms/Controls.h"
#include "platform/forms/Graphics.h"

namespace zov {

// Shapes, images and gauges have no window: their parent paints them through PaintOn.
class TShape : public TControl {
 public:
  TShape(const ClassInfo& cls, TComponent* owner);
  // Shape (TControl::Shape): stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle.
  int64_t BrushColor = 0xFFFFFF, BrushStyle = 0;  // bsSolid, bsClear, hatches
  int64_t PenColor = 0, PenWidth = 1, PenStyle = 0;  // psSolid ... psInsideFrame
  void PaintOn(HDC dc) override;
  void MouseUp(POINT pt) override;
  void PropertyChanged() override;
};

class TImage : public TControl {
 public:
  using TControl::TControl;
  bool Proportional = false;
  // PictureData (the data as streamed or read) is the state; the picture is decoded from it.
  const TPicture& Picture() const { return picture_; }
  // Takes new picture data; data that does not decode leaves an empty picture.
  void SetPictureData(std::vector<uint8_t> data);
  // A picture file (what dialogs show from support files); false when it cannot be read.
  bool LoadPictureFromFile(const std::wstring& path);
  // Where the picture goes, in the parent's client coordinates.
  RECT DestRect() const;
  void PaintOn(HDC dc) override;
  void Loaded() override;
  void PropertyChanged() override;

 private:
  void PictureChanged();
  TPicture picture_;
  Bitmap32 keyed_;  // the picture with its transparent colour left out (Transparent on an opaque picture)
};

class TGauge : public TControl {
 public:
  TGauge(const ClassInfo& cls, TComponent* owner);
  // Progress, MinValue, MaxValue are Position, Min, Max; Kind: gkText, gkHorizontalBar,
  // gkVerticalBar, gkPie, gkNeedle; BorderStyle: bsNone, bsSingle.
  int64_t ForeColor = 0, BackColor = 0xFFFFFF;
  bool ShowText = true;
  // The progress in percent of the range, 0 to 100; 0 for an empty range.
  int PercentDone() const;
  void PaintOn(HDC dc) override;
  void PropertyChanged() override;
};

// A timer has no control: its own hidden message-only window receives the ticks on the thread
// that made it.
class TTimer : public TComponent {
 public:
  TTimer(const ClassInfo& cls, TComponent* owner);
  ~TTimer() override;
  bool Enabled() const { return enabled_; }
  int64_t Interval() const { return interval_; }
  // Each restarts the timer: it runs while enabled with an interval above 0.
  void SetEnabled(bool enabled);
  void SetInterval(int64_t interval);
  // Whether the system timer runs now.
  bool Running() const { return running_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;
  void UpdateTimer();
  bool enabled_ = true;
  int64_t interval_ = 1000;
  bool running_ = false;
  UniqueWindow wnd_;
};

// Repaints a windowless control's area of its parent window.
void InvalidateControl(const TControl& control);

// Registers these classes; the control classes must be registered first.
void RegisterExtCtrlsClasses(ClassRegistry& registry);

}  // namespace zov
