#include "platform/forms/Controls.h"

#include <algorithm>

#include "platform/classes/SysUtils.h"

namespace zov {

void TControl::SetParent(TControl* parent) {
  if (parent_ == parent) return;
  if (parent_) {
    auto& list = parent_->controls_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  parent_ = parent;
  if (parent_) parent_->controls_.push_back(this);
}

void TControl::SetParentComponent(TComponent* parent) {
  auto* p = dynamic_cast<TControl*>(parent);
  if (p && p->IsWindowed()) SetParent(p);
}

TControl::~TControl() {
  SetParent(nullptr);
  for (TControl* c : controls_) c->parent_ = nullptr;
}

namespace {

using Names = std::vector<std::wstring>;

const Names kAlign = {L"alNone", L"alTop", L"alBottom", L"alLeft", L"alRight", L"alClient", L"alCustom"};
const Names kAlignment = {L"taLeftJustify", L"taRightJustify", L"taCenter"};
const Names kLayout = {L"tlTop", L"tlCenter", L"tlBottom"};
const Names kFormBorder = {L"bsNone", L"bsSingle", L"bsSizeable", L"bsDialog", L"bsToolWindow", L"bsSizeToolWin"};
const Names kBorder = {L"bsNone", L"bsSingle"};
const Names kBevel = {L"bvNone", L"bvLowered", L"bvRaised", L"bvSpace"};
const Names kBevelShape = {L"bsBox", L"bsFrame", L"bsTopLine", L"bsBottomLine", L"bsLeftLine", L"bsRightLine",
                           L"bsSpacer"};
const Names kPosition = {L"poDesigned", L"poDefault", L"poDefaultPosOnly", L"poDefaultSizeOnly",
                         L"poScreenCenter", L"poDesktopCenter", L"poMainFormCenter", L"poOwnerFormCenter"};
const Names kBorderIcons = {L"biSystemMenu", L"biMinimize", L"biMaximize", L"biHelp"};
const Names kFontStyle = {L"fsBold", L"fsItalic", L"fsUnderline", L"fsStrikeOut"};
const Names kScrollBars = {L"ssNone", L"ssHorizontal", L"ssVertical", L"ssBoth"};
const Names kShape = {L"stRectangle", L"stSquare", L"stRoundRect", L"stRoundSquare", L"stEllipse", L"stCircle"};
const Names kComboStyle = {L"csDropDown", L"csSimple", L"csDropDownList", L"csOwnerDrawFixed",
                           L"csOwnerDrawVariable"};
const Names kBitBtnKind = {L"bkCustom", L"bkOK", L"bkCancel", L"bkHelp", L"bkYes", L"bkNo", L"bkClose",
                           L"bkAbort", L"bkRetry", L"bkIgnore", L"bkAll"};
const Names kProgressState = {L"pbsNormal", L"pbsError", L"pbsPaused"};
const Names kProgressStyle = {L"pbstNormal", L"pbstMarquee"};
const Names kCheckState = {L"cbUnchecked", L"cbChecked", L"cbGrayed"};

template <class C, class M>
PropInfo Ord(const wchar_t* name, PropKind kind, M C::*m, const Names* names = nullptr) {
  PropInfo p;
  p.Name = name;
  p.Kind = kind;
  p.Names = names;
  p.GetOrd = [m](const TComponent& c) { return static_cast<int64_t>(static_cast<const C&>(c).*m); };
  p.SetOrd = [m](TComponent& c, int64_t v) { static_cast<C&>(c).*m = static_cast<M>(v); };
  return p;
}

template <class C>
PropInfo Str(const wchar_t* name, std::wstring C::*m, PropKind kind = PropKind::String) {
  PropInfo p;
  p.Name = name;
  p.Kind = kind;
  p.GetStr = [m](const TComponent& c) { return static_cast<const C&>(c).*m; };
  p.SetStr = [m](TComponent& c, const std::wstring& v) { static_cast<C&>(c).*m = v; };
  return p;
}

PropInfo FontOrd(const wchar_t* name, PropKind kind, int64_t TFont::*m, const Names* names = nullptr) {
  PropInfo p;
  p.Name = name;
  p.Kind = kind;
  p.Names = names;
  p.GetOrd = [m](const TComponent& c) { return static_cast<const TControl&>(c).Font.*m; };
  p.SetOrd = [m](TComponent& c, int64_t v) {
    auto& ctl = static_cast<TControl&>(c);
    ctl.Font.*m = v;
    if (ctl.Loading) ctl.ParentFont = false;
  };
  return p;
}

PropInfo Event(const wchar_t* name) {
  PropInfo p;
  p.Name = name;
  p.Kind = PropKind::Event;
  p.GetStr = [n = std::wstring(name)](const TComponent& c) {
    auto it = c.EventNames.find(n);
    return it == c.EventNames.end() ? std::wstring() : it->second;
  };
  return p;
}

PropInfo LinesProp(const wchar_t* name) {
  PropInfo p;
  p.Name = name;
  p.Kind = PropKind::Strings;
  p.Load = [](TComponent& c, const DfmValue& v) {
    auto& lines = static_cast<TControl&>(c).Lines;
    lines.clear();
    for (const auto& item : v.Items)
      if (item.IsString()) lines.push_back(item.Text);
  };
  return p;
}

PropInfo PictureProp(const wchar_t* name) {
  PropInfo p;
  p.Name = name;
  p.Kind = PropKind::Binary;
  p.Load = [](TComponent& c, const DfmValue& v) { static_cast<TControl&>(c).PictureData = v.Bytes; };
  return p;
}

// Font.Charset streams as an identifier (DEFAULT_CHARSET) or a number.
PropInfo FontCharset() {
  PropInfo p = FontOrd(L"Font.Charset", PropKind::Integer, &TFont::Charset);
  p.Load = [](TComponent& c, const DfmValue& v) {
    static const std::pair<const wchar_t*, int> kNames[] = {
        {L"ANSI_CHARSET", 0}, {L"DEFAULT_CHARSET", 1}, {L"SYMBOL_CHARSET", 2}, {L"MAC_CHARSET", 77},
        {L"SHIFTJIS_CHARSET", 128}, {L"HANGEUL_CHARSET", 129}, {L"JOHAB_CHARSET", 130}, {L"GB2312_CHARSET", 134},
        {L"CHINESEBIG5_CHARSET", 136}, {L"GREEK_CHARSET", 161}, {L"TURKISH_CHARSET", 162},
        {L"VIETNAMESE_CHARSET", 163}, {L"HEBREW_CHARSET", 177}, {L"ARABIC_CHARSET", 178},
        {L"BALTIC_CHARSET", 186}, {L"RUSSIAN_CHARSET", 204}, {L"THAI_CHARSET", 222},
        {L"EASTEUROPE_CHARSET", 238}, {L"OEM_CHARSET", 255}};
    auto& ctl = static_cast<TControl&>(c);
    if (v.IsInteger()) {
      ctl.Font.Charset = v.Int & 0xFF;
    } else {
      for (const auto& n : kNames)
        if (SameText(n.first, v.Text)) ctl.Font.Charset = n.second;
    }
    ctl.ParentFont = false;
  };
  return p;
}

template <class C>
ComponentFactory Make() {
  return [](const ClassInfo& cls, TComponent* owner) -> std::unique_ptr<TComponent> {
    return std::make_unique<C>(cls, owner);
  };
}

}  // namespace

void RegisterStandardClasses(ClassRegistry& r) {
  using K = PropKind;
  ClassInfo& object = r.Add(L"TObject", nullptr);
  ClassInfo& persistent = r.Add(L"TPersistent", &object);
  ClassInfo& component = r.Add(L"TComponent", &persistent);
  {
    PropInfo tag;
    tag.Name = L"Tag";
    tag.Kind = K::Integer;
    tag.GetOrd = [](const TComponent& c) { return c.Tag; };
    tag.SetOrd = [](TComponent& c, int64_t v) { c.Tag = v; };
    PropInfo name;
    name.Name = L"Name";
    name.Kind = K::String;
    name.GetStr = [](const TComponent& c) { return c.Name(); };
    name.SetStr = [](TComponent& c, const std::wstring& v) { c.SetName(v); };
    component.Props = {name, tag};
  }
  ClassInfo& control = r.Add(L"TControl", &component);
  control.Props = {
      Ord(L"Left", K::Integer, &TControl::Left), Ord(L"Top", K::Integer, &TControl::Top),
      Ord(L"Width", K::Integer, &TControl::Width), Ord(L"Height", K::Integer, &TControl::Height),
      Ord(L"Enabled", K::Boolean, &TControl::Enabled), Ord(L"Visible", K::Boolean, &TControl::Visible),
      Str(L"Hint", &TControl::Hint), Ord(L"ShowHint", K::Boolean, &TControl::ShowHint),
      Ord(L"Align", K::Enum, &TControl::Align, &kAlign), Ord(L"Color", K::Color, &TControl::Color),
      Ord(L"ParentFont", K::Boolean, &TControl::ParentFont), Ord(L"ParentColor", K::Boolean, &TControl::ParentColor),
      Str(L"PopupMenu", &TControl::PopupMenu, K::Component),
      FontOrd(L"Font.Height", K::Integer, &TFont::Height), FontOrd(L"Font.Color", K::Color, &TFont::Color),
      FontOrd(L"Font.Style", K::Set, &TFont::Style, &kFontStyle), FontCharset(),
      Event(L"OnClick"), Event(L"OnMouseDown"), Event(L"OnMouseUp"), Event(L"OnDblClick"),
  };
  {
    PropInfo fontName;
    fontName.Name = L"Font.Name";
    fontName.Kind = K::String;
    fontName.GetStr = [](const TComponent& c) { return static_cast<const TControl&>(c).Font.Name; };
    fontName.SetStr = [](TComponent& c, const std::wstring& v) {
      static_cast<TControl&>(c).Font.Name = v;
      static_cast<TControl&>(c).ParentFont = false;
    };
    control.Props.push_back(fontName);
  }
  const PropInfo caption = Str(L"Caption", &TControl::Caption);
  const PropInfo text = Str(L"Text", &TControl::Caption);
  const PropInfo transparent = Ord(L"Transparent", K::Boolean, &TControl::Transparent);
  const PropInfo autoSize = Ord(L"AutoSize", K::Boolean, &TControl::AutoSize);
  const PropInfo wordWrap = Ord(L"WordWrap", K::Boolean, &TControl::WordWrap);
  const PropInfo alignment = Ord(L"Alignment", K::Enum, &TControl::Alignment, &kAlignment);
  const PropInfo readOnly = Ord(L"ReadOnly", K::Boolean, &TControl::ReadOnly);
  const PropInfo maxLength = Ord(L"MaxLength", K::Integer, &TControl::MaxLength);
  const PropInfo checked = Ord(L"Checked", K::Boolean, &TControl::Checked);
  const PropInfo itemIndex = Ord(L"ItemIndex", K::Integer, &TControl::ItemIndex);
  const PropInfo position = Ord(L"Position", K::Integer, &TControl::Position);
  const PropInfo pmin = Ord(L"Min", K::Integer, &TControl::Min);
  const PropInfo pmax = Ord(L"Max", K::Integer, &TControl::Max);
  const PropInfo scrollBars = Ord(L"ScrollBars", K::Enum, &TControl::ScrollBars, &kScrollBars);
  const PropInfo onChange = Event(L"OnChange");

  ClassInfo& graphic = r.Add(L"TGraphicControl", &control);
  ClassInfo& win = r.Add(L"TWinControl", &control);
  win.Props = {Ord(L"TabOrder", K::Integer, &TControl::TabOrder), Ord(L"TabStop", K::Boolean, &TControl::TabStop),
               Ord(L"DoubleBuffered", K::Boolean, &TControl::DoubleBuffered), Event(L"OnKeyDown"),
               Event(L"OnKeyUp"), Event(L"OnEnter"), Event(L"OnExit")};
  ClassInfo& custom = r.Add(L"TCustomControl", &win);
  ClassInfo& scrolling = r.Add(L"TScrollingWinControl", &win);
  ClassInfo& customForm = r.Add(L"TCustomForm", &scrolling);
  ClassInfo& form = r.Add(L"TForm", &customForm, Make<TForm>());
  form.Props = {
      caption,
      Ord(L"ClientWidth", K::Integer, &TControl::ClientWidth),
      Ord(L"ClientHeight", K::Integer, &TControl::ClientHeight),
      Ord(L"BorderStyle", K::Enum, &TControl::BorderStyle, &kFormBorder),
      Ord(L"BorderIcons", K::Set, &TForm::BorderIcons, &kBorderIcons),
      Ord(L"Position", K::Enum, &TForm::Position, &kPosition),
      Ord(L"PixelsPerInch", K::Integer, &TForm::PixelsPerInch),
      Ord(L"Scaled", K::Boolean, &TForm::Scaled),
      Ord(L"KeyPreview", K::Boolean, &TForm::KeyPreview),
      Ord(L"AlphaBlend", K::Boolean, &TForm::AlphaBlend),
      Ord(L"AlphaBlendValue", K::Integer, &TForm::AlphaBlendValue),
      Ord(L"GlassFrame.Enabled", K::Boolean, &TForm::GlassEnabled),
      Ord(L"GlassFrame.SheetOfGlass", K::Boolean, &TForm::GlassSheet),
      Ord(L"GlassFrame.Left", K::Integer, &TForm::GlassLeft),
      Ord(L"GlassFrame.Top", K::Integer, &TForm::GlassTop),
      Ord(L"GlassFrame.Right", K::Integer, &TForm::GlassRight),
      Ord(L"GlassFrame.Bottom", K::Integer, &TForm::GlassBottom),
      Str(L"ActiveControl", &TForm::ActiveControl, K::Component),
      Event(L"OnCreate"), Event(L"OnShow"), Event(L"OnPaint"), Event(L"OnCanResize"), Event(L"OnCloseQuery"),
      Event(L"OnDestroy"),
  };

  // Labels.
  ClassInfo& customLabel = r.Add(L"TCustomLabel", &graphic);
  customLabel.Props = {caption, transparent, autoSize, wordWrap, alignment,
                       Ord(L"Layout", K::Enum, &TControl::Layout, &kLayout)};
  r.Add(L"TLabel", &customLabel, Make<TControl>());
  ClassInfo& customGlow = r.Add(L"TCustomGlowLabel", &customLabel);
  ClassInfo& glow = r.Add(L"TGlowLabel", &customGlow, Make<TControl>());
  glow.Props = {Ord(L"Glow", K::Boolean, &TControl::Glow), Ord(L"GlowSize", K::Integer, &TControl::GlowSize)};

  // Edits.
  ClassInfo& customEdit = r.Add(L"TCustomEdit", &win);
  customEdit.Props = {text, readOnly, maxLength, onChange};
  r.Add(L"TEdit", &customEdit, Make<TControl>());
  ClassInfo& customMask = r.Add(L"TCustomMaskEdit", &customEdit);
  ClassInfo& mask = r.Add(L"TMaskEdit", &customMask, Make<TControl>());
  mask.Props = {Str(L"EditMask", &TControl::EditMask)};
  ClassInfo& customMemo = r.Add(L"TCustomMemo", &customEdit);
  customMemo.Props = {LinesProp(L"Lines.Strings"), scrollBars, wordWrap, alignment};
  r.Add(L"TMemo", &customMemo, Make<TControl>());
  ClassInfo& customRich = r.Add(L"TCustomRichEdit", &customMemo);
  r.Add(L"TRichEdit", &customRich, Make<TControl>());

  // Buttons.
  ClassInfo& buttonControl = r.Add(L"TButtonControl", &win);
  buttonControl.Props = {caption};
  ClassInfo& button = r.Add(L"TButton", &buttonControl, Make<TControl>());
  button.Props = {Ord(L"Default", K::Boolean, &TControl::Default), Ord(L"Cancel", K::Boolean, &TControl::Cancel),
                  Ord(L"ModalResult", K::Integer, &TControl::ModalResult)};
  ClassInfo& bitBtn = r.Add(L"TBitBtn", &button, Make<TControl>());
  bitBtn.Props = {Ord(L"Kind", K::Enum, &TControl::Kind, &kBitBtnKind), PictureProp(L"Glyph.Data")};
  r.Add(L"TAeroButton", &button, Make<TControl>());
  ClassInfo& customCheck = r.Add(L"TCustomCheckBox", &buttonControl);
  customCheck.Props = {checked, Ord(L"State", K::Enum, &TControl::State, &kCheckState)};
  r.Add(L"TCheckBox", &customCheck, Make<TControl>());
  ClassInfo& radio = r.Add(L"TRadioButton", &buttonControl, Make<TControl>());
  radio.Props = {checked};
  ClassInfo& rzCheck = r.Add(L"TRzCheckBox", &custom, Make<TControl>());
  rzCheck.Props = {caption, checked, transparent, Ord(L"State", K::Enum, &TControl::State, &kCheckState)};
  ClassInfo& rzRadio = r.Add(L"TRzRadioButton", &custom, Make<TControl>());
  rzRadio.Props = {caption, checked, transparent};
  ClassInfo& rzBmp = r.Add(L"TRzBmpButton", &graphic, Make<TControl>());
  rzBmp.Props = {caption, PictureProp(L"Bitmaps.Up.Data")};
  ClassInfo& speed = r.Add(L"TSpeedButton", &graphic, Make<TControl>());
  speed.Props = {caption, Ord(L"Flat", K::Boolean, &TControl::Flat), PictureProp(L"Glyph.Data")};
  ClassInfo& aeroPng = r.Add(L"TAeroPngButton", &custom, Make<TControl>());
  aeroPng.Props = {caption, PictureProp(L"PngImage.Data")};
  r.Add(L"TAeroBackButton", &aeroPng, Make<TControl>());

  // Lists.
  ClassInfo& customList = r.Add(L"TCustomListBox", &win);
  customList.Props = {LinesProp(L"Items.Strings"), itemIndex};
  r.Add(L"TListBox", &customList, Make<TControl>());
  ClassInfo& customCheckList = r.Add(L"TCustomCheckListBox", &customList);
  r.Add(L"TCheckListBox", &customCheckList, Make<TControl>());
  r.Add(L"TFileListBox", &customList, Make<TControl>());
  r.Add(L"TDirectoryListBox", &customList, Make<TControl>());
  ClassInfo& customCombo = r.Add(L"TCustomComboBox", &win);
  customCombo.Props = {text, LinesProp(L"Items.Strings"), itemIndex, onChange,
                       Ord(L"Style", K::Enum, &TControl::Style, &kComboStyle)};
  r.Add(L"TComboBox", &customCombo, Make<TControl>());
  r.Add(L"TDriveComboBox", &customCombo, Make<TControl>());
  r.Add(L"TFilterComboBox", &customCombo, Make<TControl>());
  ClassInfo& customTree = r.Add(L"TCustomTreeView", &win);
  customTree.Props = {readOnly, onChange};
  r.Add(L"TTreeView", &customTree, Make<TControl>());
  r.Add(L"TPTShellTree", &customTree, Make<TControl>());
  ClassInfo& customListView = r.Add(L"TCustomListView", &win);
  r.Add(L"TListView", &customListView, Make<TControl>());
  r.Add(L"TPTShellList", &customListView, Make<TControl>());
  r.Add(L"TPTShellCombo", &customCombo, Make<TControl>());

  // Containers.
  ClassInfo& customGroup = r.Add(L"TCustomGroupBox", &custom);
  customGroup.Props = {caption};
  r.Add(L"TGroupBox", &customGroup, Make<TControl>());
  ClassInfo& customPanel = r.Add(L"TCustomPanel", &custom);
  customPanel.Props = {caption, alignment, Ord(L"BevelOuter", K::Enum, &TControl::BevelOuter, &kBevel),
                       Ord(L"BevelInner", K::Enum, &TControl::BevelInner, &kBevel),
                       Ord(L"BorderStyle", K::Enum, &TControl::BorderStyle, &kBorder)};
  ClassInfo& panel = r.Add(L"TPanel", &customPanel, Make<TControl>());
  r.Add(L"TFlashFrame", &panel, Make<TControl>());
  ClassInfo& customTab = r.Add(L"TCustomTabControl", &win);
  ClassInfo& pages = r.Add(L"TPageControl", &customTab, Make<TControl>());
  pages.Props = {Str(L"ActivePage", &TControl::ActivePage, K::Component), onChange};
  ClassInfo& sheet = r.Add(L"TTabSheet", &win, Make<TControl>());
  sheet.Props = {caption, Ord(L"PageIndex", K::Integer, &TControl::PageIndex),
                 Ord(L"ImageIndex", K::Integer, &TControl::ImageIndex)};
  ClassInfo& customStatic = r.Add(L"TCustomStaticText", &win);
  customStatic.Props = {caption, transparent, autoSize, alignment};
  r.Add(L"TStaticText", &customStatic, Make<TControl>());
  r.Add(L"THtmlViewer", &custom, Make<TControl>());

  // Shapes and pictures.
  ClassInfo& bevel = r.Add(L"TBevel", &graphic, Make<TControl>());
  bevel.Props = {Ord(L"Shape", K::Enum, &TControl::Shape, &kBevelShape),
                 Ord(L"Style", K::Enum, &TControl::Style, &kBevel)};
  ClassInfo& shape = r.Add(L"TShape", &graphic, Make<TControl>());
  shape.Props = {Ord(L"Shape", K::Enum, &TControl::Shape, &kShape), Ord(L"Brush.Color", K::Color, &TControl::Color)};
  ClassInfo& image = r.Add(L"TImage", &graphic, Make<TControl>());
  image.Props = {PictureProp(L"Picture.Data"), transparent, autoSize, Ord(L"Center", K::Boolean, &TControl::Center),
                 Ord(L"Stretch", K::Boolean, &TControl::Stretch)};
  r.Add(L"TRzFormShape", &image, Make<TControl>());
  ClassInfo& aeroImage = r.Add(L"TAeroPngImage", &graphic, Make<TControl>());
  aeroImage.Props = {PictureProp(L"PngImage.Data")};
  ClassInfo& gauge = r.Add(L"TGauge", &graphic, Make<TControl>());
  gauge.Props = {Ord(L"Progress", K::Integer, &TControl::Position), Ord(L"MinValue", K::Integer, &TControl::Min),
                 Ord(L"MaxValue", K::Integer, &TControl::Max)};

  // Ranges.
  ClassInfo& track = r.Add(L"TTrackBar", &win, Make<TControl>());
  track.Props = {position, pmin, pmax, Ord(L"Frequency", K::Integer, &TControl::Frequency), onChange};
  ClassInfo& progress = r.Add(L"TProgressBar", &win, Make<TControl>());
  progress.Props = {position, pmin, pmax, Ord(L"Style", K::Enum, &TControl::Style, &kProgressStyle),
                    Ord(L"State", K::Enum, &TControl::State, &kProgressState)};
  ClassInfo& customUpDown = r.Add(L"TCustomUpDown", &win);
  customUpDown.Props = {position, pmin, pmax};
  r.Add(L"TUpDown", &customUpDown, Make<TControl>());
  r.Add(L"TAnimate", &win, Make<TControl>());

  // Components without a window of their own.
  ClassInfo& vistaGlass = r.Add(L"TVistaGlass", &component, Make<TControl>());
  vistaGlass.Props = {Ord(L"GlassEnabled", K::Boolean, &TControl::Enabled),
                      Ord(L"SheetofGlass", K::Boolean, &TControl::SheetOfGlass),
                      Ord(L"GlassLeft", K::Integer, &TControl::Left), Ord(L"GlassTop", K::Integer, &TControl::Top),
                      Ord(L"GlassRight", K::Integer, &TControl::Width),
                      Ord(L"GlassBottom", K::Integer, &TControl::Height)};
  ClassInfo& timer = r.Add(L"TTimer", &component, Make<TControl>());
  timer.Props = {Ord(L"Enabled", K::Boolean, &TControl::Enabled), Ord(L"Interval", K::Integer, &TControl::Interval),
                 Event(L"OnTimer")};
  ClassInfo& imageList = r.Add(L"TCustomImageList", &component);
  r.Add(L"TImageList", &imageList, Make<TControl>());
  ClassInfo& menu = r.Add(L"TMenu", &component);
  r.Add(L"TPopupMenu", &menu, Make<TControl>());
}

}  // namespace zov
