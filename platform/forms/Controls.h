// Controls of dialogs with the state they keep, so that their windows can be made again at
// any time from it. The class library's classes are ClassInfo entries over these C++ types.
#pragma once

#include <string>
#include <vector>

#include "platform/forms/ClassRegistry.h"

namespace zov {

struct TFont {
  std::wstring Name = L"Tahoma";
  int64_t Height = -11;
  int64_t Charset = 1;  // DEFAULT_CHARSET
  int64_t Color = static_cast<int32_t>(0xFF000008u);  // clWindowText
  int64_t Style = 0;    // set of fsBold, fsItalic, fsUnderline, fsStrikeOut
};

class TControl : public TComponent {
 public:
  using TComponent::TComponent;

  // The parent control; only windowed controls hold children.
  TControl* Parent() const { return parent_; }
  void SetParent(TControl* parent);
  const std::vector<TControl*>& Controls() const { return controls_; }
  int ControlCount() const { return static_cast<int>(controls_.size()); }
  bool IsWindowed() const { return Is(L"TWinControl"); }

  void SetParentComponent(TComponent* parent) override;
  ~TControl() override;

  int64_t Left = 0, Top = 0, Width = 0, Height = 0;
  int64_t ClientWidth = 0, ClientHeight = 0;
  std::wstring Caption;  // also the text of edits and combo boxes
  std::wstring Hint;
  bool Enabled = true, Visible = true, ShowHint = false, ParentFont = true, ParentColor = false;
  bool TabStop = false, DoubleBuffered = false, AutoSize = false, WordWrap = false, Transparent = false;
  bool ReadOnly = false, Checked = false, Default = false, Cancel = false, Flat = false;
  int64_t Color = static_cast<int32_t>(0xFF00000Fu);  // clBtnFace
  int64_t TabOrder = -1;
  int64_t Align = 0, Alignment = 0, Layout = 0, BorderStyle = 0, BevelOuter = 0, BevelInner = 0;
  int64_t ModalResult = 0, Kind = 0, Shape = 0, Style = 0, ScrollBars = 0, State = 0;
  int64_t MaxLength = 0, ItemIndex = -1, Position = 0, Min = 0, Max = 100, Frequency = 1;
  int64_t PageIndex = -1, ImageIndex = -1;
  bool Glow = false, Center = false, Stretch = false, SheetOfGlass = false;
  int64_t GlowSize = 10, Interval = 1000;  // glow labels; timers
  TFont Font;
  std::vector<std::wstring> Lines;  // Lines, Items
  std::vector<uint8_t> PictureData;  // Picture.Data / Glyph.Data as streamed
  std::wstring PopupMenu, ActivePage, EditMask;

 private:
  TControl* parent_ = nullptr;
  std::vector<TControl*> controls_;
};

// The form: the definition file's root object.
class TForm : public TControl {
 public:
  using TControl::TControl;
  int64_t Position = 0;        // poDesigned ...
  int64_t BorderIcons = 7;     // [biSystemMenu,biMinimize,biMaximize]
  int64_t PixelsPerInch = 96;
  bool Scaled = true, KeyPreview = false, AlphaBlend = false;
  int64_t AlphaBlendValue = 255;
  bool GlassEnabled = false, GlassSheet = false;
  int64_t GlassLeft = 0, GlassTop = 0, GlassRight = 0, GlassBottom = 0;
  std::wstring ActiveControl;
};

// Registers the form and control classes of dialogs with their ancestors.
void RegisterStandardClasses(ClassRegistry& registry);

}  // namespace zov
