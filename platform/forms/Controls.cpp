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
  DropHandle();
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

// Windows of the controls.
namespace zov {

namespace {

constexpr const wchar_t* kControlProp = L"ZovControl";
constexpr const wchar_t* kWindowClass = L"ZovWinControl";
constexpr int64_t kMrCancel = 2;

COLORREF ColorToRGB(int64_t color) {
  uint32_t c = static_cast<uint32_t>(color);
  if (c & 0xFF000000u) return GetSysColor(static_cast<int>(c & 0xFF));
  return c & 0xFFFFFFu;
}

void RegisterWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = ControlWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
}

TControl* ControlOf(HWND wnd) { return static_cast<TControl*>(GetPropW(wnd, kControlProp)); }

HFONT MakeFont(const TFont& f) {
  LOGFONTW lf{};
  lf.lfHeight = static_cast<LONG>(f.Height);
  lf.lfWeight = (f.Style & 1) ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = (f.Style & 2) ? TRUE : FALSE;
  lf.lfUnderline = (f.Style & 4) ? TRUE : FALSE;
  lf.lfStrikeOut = (f.Style & 8) ? TRUE : FALSE;
  lf.lfCharSet = static_cast<BYTE>(f.Charset);
  lf.lfQuality = DEFAULT_QUALITY;
  lstrcpynW(lf.lfFaceName, f.Name.c_str(), LF_FACESIZE);
  return CreateFontIndirectW(&lf);
}

// A bit button of a standard kind shows the kind's caption when it has none of its own.
std::wstring BitBtnCaption(int64_t kind) {
  static const wchar_t* const kCaptions[] = {L"",      L"OK",     L"Cancel", L"&Help",   L"&Yes", L"&No",
                                             L"&Close", L"Abort", L"&Retry", L"&Ignore", L"&All"};
  return kind > 0 && kind < 11 ? kCaptions[kind] : L"";
}

std::wstring WindowText(HWND wnd) {
  int n = GetWindowTextLengthW(wnd);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(wnd, text.data(), n + 1);
  text.resize(static_cast<size_t>(n < 0 ? 0 : n));
  return text;
}

}  // namespace

const TFont& TControl::EffectiveFont() const {
  const TControl* c = this;
  while (c->ParentFont && c->parent_) c = c->parent_;
  return c->Font;
}

void TControl::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  style = WS_CHILD | WS_CLIPSIBLINGS;
  exStyle = 0;
  if (TabStop) style |= WS_TABSTOP;
  if (Is(L"TCustomEdit")) {
    className = L"EDIT";
    style |= ES_AUTOHSCROLL | WS_TABSTOP;
    exStyle |= WS_EX_CLIENTEDGE;
    if (ReadOnly) style |= ES_READONLY;
    if (Alignment == 1) style |= ES_RIGHT;
    if (Alignment == 2) style |= ES_CENTER;
  } else if (Is(L"TCustomCheckBox")) {
    className = L"BUTTON";
    style |= BS_AUTOCHECKBOX | WS_TABSTOP;
  } else if (Is(L"TRadioButton")) {
    className = L"BUTTON";
    style |= BS_RADIOBUTTON | WS_TABSTOP;
  } else if (Is(L"TButton")) {
    className = L"BUTTON";
    style |= (Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP;
  } else if (Is(L"TCustomStaticText")) {
    className = L"STATIC";
    style |= SS_NOTIFY | (Alignment == 1 ? SS_RIGHT : Alignment == 2 ? SS_CENTER : SS_LEFT);
  } else {
    // Panels, group boxes and the other containers are drawn by us.
    className = kWindowClass;
    style |= WS_CLIPCHILDREN;
    if (Is(L"TCustomPanel") && BorderStyle == 1) exStyle |= WS_EX_CLIENTEDGE;
  }
}

void TForm::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  className = kWindowClass;
  exStyle = 0;
  style = WS_CLIPCHILDREN;
  const bool sysMenu = BorderIcons & 1, minimize = BorderIcons & 2, maximize = BorderIcons & 4;
  switch (BorderStyle) {
    case 0: style |= WS_POPUP; break;                                          // bsNone
    case 1: style |= WS_OVERLAPPED | WS_CAPTION | WS_BORDER; break;            // bsSingle
    case 3: style |= WS_POPUP | WS_CAPTION | DS_MODALFRAME; exStyle |= WS_EX_DLGMODALFRAME; break;  // bsDialog
    case 4: style |= WS_POPUP | WS_CAPTION; exStyle |= WS_EX_TOOLWINDOW; break;                      // bsToolWindow
    case 5: style |= WS_POPUP | WS_CAPTION | WS_THICKFRAME; exStyle |= WS_EX_TOOLWINDOW; break;      // bsSizeToolWin
    default: style |= WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME; break;       // bsSizeable
  }
  if (BorderStyle != 0 && sysMenu) style |= WS_SYSMENU;
  if (BorderStyle == 1 || BorderStyle == 2) {
    if (minimize) style |= WS_MINIMIZEBOX;
    if (maximize) style |= WS_MAXIMIZEBOX;
  }
  if (AlphaBlend) exStyle |= WS_EX_LAYERED;
}

void TControl::CreateHandle() {
  if (!IsWindowed()) return;
  if (!handle_) {
    const bool isForm = Is(L"TCustomForm");
    HWND parentWnd = nullptr;
    if (!isForm) {
      if (!parent_ || !parent_->HandleAllocated()) return;
      parentWnd = parent_->Handle();
    }
    RegisterWindowClass();
    DWORD style = 0, exStyle = 0;
    std::wstring className;
    StyleFor(style, exStyle, className);
    if (!Enabled) style |= WS_DISABLED;
    if (Visible && !isForm) style |= WS_VISIBLE;
    int x = static_cast<int>(Left), y = static_cast<int>(Top);
    int w = static_cast<int>(Width), h = static_cast<int>(Height);
    if (isForm) {
      if (ClientWidth > 0 || ClientHeight > 0) {
        RECT r{0, 0, static_cast<LONG>(ClientWidth > 0 ? ClientWidth : Width),
               static_cast<LONG>(ClientHeight > 0 ? ClientHeight : Height)};
        AdjustWindowRectEx(&r, style, FALSE, exStyle);
        w = r.right - r.left;
        h = r.bottom - r.top;
      }
      const auto& form = static_cast<const TForm&>(*this);
      if (form.Position >= 4) {  // centred on the screen, the desktop or the owner
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        x = work.left + (work.right - work.left - w) / 2;
        y = work.top + (work.bottom - work.top - h) / 2;
      }
    }
    std::wstring text = Caption;
    if (text.empty() && Is(L"TBitBtn")) text = BitBtnCaption(Kind);
    HWND wnd = CreateWindowExW(exStyle, className.c_str(), text.c_str(), style, x, y, w, h, parentWnd, nullptr,
                               GetModuleHandleW(nullptr), this);
    if (!wnd) throw EOSError::LastError();
    handle_.reset(wnd);
    SetPropW(wnd, kControlProp, this);
    font_.reset(MakeFont(EffectiveFont()));
    SendMessageW(wnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    if (Is(L"TCustomEdit") && MaxLength > 0) SendMessageW(wnd, EM_LIMITTEXT, static_cast<WPARAM>(MaxLength), 0);
    if (Is(L"TCustomCheckBox"))
      SendMessageW(wnd, BM_SETCHECK, State == 2 ? BST_INDETERMINATE : Checked ? BST_CHECKED : BST_UNCHECKED, 0);
    if (Is(L"TRadioButton")) SendMessageW(wnd, BM_SETCHECK, Checked ? BST_CHECKED : BST_UNCHECKED, 0);
    if (isForm && static_cast<const TForm&>(*this).AlphaBlend)
      SetLayeredWindowAttributes(wnd, 0, static_cast<BYTE>(static_cast<const TForm&>(*this).AlphaBlendValue),
                                 LWA_ALPHA);
    if (isForm) {
      RECT r{};
      GetClientRect(wnd, &r);
      ClientWidth = r.right;
      ClientHeight = r.bottom;
    }
  }
  // Children in tab order, so that the window order is the Tab order.
  std::vector<TControl*> children(controls_);
  std::stable_sort(children.begin(), children.end(), [](const TControl* a, const TControl* b) {
    const int64_t ta = a->TabOrder < 0 ? INT64_MAX : a->TabOrder, tb = b->TabOrder < 0 ? INT64_MAX : b->TabOrder;
    return ta < tb;
  });
  for (TControl* c : children) c->CreateHandle();
}

void TControl::ReadState() {
  if (!handle_) return;
  HWND wnd = handle_.get();
  RECT r{};
  GetWindowRect(wnd, &r);
  if (parent_ && parent_->HandleAllocated()) MapWindowPoints(HWND_DESKTOP, parent_->Handle(), reinterpret_cast<POINT*>(&r), 2);
  if (!IsIconic(wnd) && !IsZoomed(wnd)) {
    Left = r.left;
    Top = r.top;
    Width = r.right - r.left;
    Height = r.bottom - r.top;
  }
  if (Is(L"TCustomForm")) {
    RECT c{};
    GetClientRect(wnd, &c);
    ClientWidth = c.right;
    ClientHeight = c.bottom;
  } else {
    Visible = (GetWindowLongPtrW(wnd, GWL_STYLE) & WS_VISIBLE) != 0;
  }
  Enabled = IsWindowEnabled(wnd) != FALSE;
  std::wstring text = WindowText(wnd);
  if (!(Is(L"TBitBtn") && Caption.empty() && text == BitBtnCaption(Kind))) Caption = text;
  if (Is(L"TCustomCheckBox") || Is(L"TRadioButton")) {
    LRESULT check = SendMessageW(wnd, BM_GETCHECK, 0, 0);
    Checked = check == BST_CHECKED;
    if (Is(L"TCustomCheckBox")) State = check == BST_INDETERMINATE ? 2 : Checked ? 1 : 0;
  }
}

void TControl::ApplyState() {
  if (!handle_) return;
  HWND wnd = handle_.get();
  if (!Is(L"TCustomForm")) {
    MoveWindow(wnd, static_cast<int>(Left), static_cast<int>(Top), static_cast<int>(Width), static_cast<int>(Height),
               TRUE);
    ShowWindow(wnd, Visible ? SW_SHOWNA : SW_HIDE);
  }
  EnableWindow(wnd, Enabled);
  std::wstring text = Caption;
  if (text.empty() && Is(L"TBitBtn")) text = BitBtnCaption(Kind);
  if (WindowText(wnd) != text) SetWindowTextW(wnd, text.c_str());
  if (Is(L"TCustomCheckBox"))
    SendMessageW(wnd, BM_SETCHECK, State == 2 ? BST_INDETERMINATE : Checked ? BST_CHECKED : BST_UNCHECKED, 0);
  if (Is(L"TRadioButton")) SendMessageW(wnd, BM_SETCHECK, Checked ? BST_CHECKED : BST_UNCHECKED, 0);
  font_.reset(MakeFont(EffectiveFont()));
  SendMessageW(wnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
  InvalidateRect(wnd, nullptr, TRUE);
}

void TControl::DestroyHandle() {
  for (TControl* c : controls_) c->DestroyHandle();
  if (!handle_) return;
  ReadState();
  RemovePropW(handle_.get(), kControlProp);
  handle_.reset();
  font_.reset();
}

void TControl::RecreateHandle() {
  if (!handle_) return;
  const bool shown = Is(L"TCustomForm") && IsWindowVisible(handle_.get());
  DestroyHandle();
  CreateHandle();
  if (shown) ShowWindow(handle_.get(), SW_SHOW);
}

void TControl::DropHandle() {
  for (TControl* c : controls_) c->DropHandle();
  if (handle_) RemovePropW(handle_.get(), kControlProp);
  handle_.reset();
  font_.reset();
}

TControl* TControl::ControlAtPos(POINT pt) const {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    TControl* c = *it;
    if (c->IsWindowed() || !c->Visible) continue;
    if (pt.x >= c->Left && pt.x < c->Left + c->Width && pt.y >= c->Top && pt.y < c->Top + c->Height) return c;
  }
  return nullptr;
}

void TControl::PaintOn(HDC dc) {
  if (!Visible) return;
  RECT r{static_cast<LONG>(Left), static_cast<LONG>(Top), static_cast<LONG>(Left + Width),
         static_cast<LONG>(Top + Height)};
  if (Is(L"TBevel")) {
    UINT edge = Style == 2 ? EDGE_RAISED : EDGE_ETCHED;
    static const UINT kSides[] = {BF_RECT, BF_RECT, BF_TOP, BF_BOTTOM, BF_LEFT, BF_RIGHT, 0};
    UINT sides = Shape >= 0 && Shape < 7 ? kSides[Shape] : BF_RECT;
    if (sides) DrawEdge(dc, &r, edge, sides);
    return;
  }
  if (!Is(L"TCustomLabel") && !Is(L"TSpeedButton")) return;
  if (!Transparent) {
    UniqueGdiObject brush(CreateSolidBrush(ColorToRGB(Color)));
    FillRect(dc, &r, static_cast<HBRUSH>(brush.get()));
  }
  UniqueGdiObject font(MakeFont(EffectiveFont()));
  HGDIOBJ old = SelectObject(dc, font.get());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, Enabled ? ColorToRGB(EffectiveFont().Color) : GetSysColor(COLOR_GRAYTEXT));
  UINT flags = Alignment == 1 ? DT_RIGHT : Alignment == 2 ? DT_CENTER : DT_LEFT;
  if (WordWrap) {
    flags |= DT_WORDBREAK;
  } else {
    flags |= DT_SINGLELINE;
    if (Layout == 1) flags |= DT_VCENTER;
    if (Layout == 2) flags |= DT_BOTTOM;
  }
  DrawTextW(dc, Caption.c_str(), static_cast<int>(Caption.size()), &r, flags);
  SelectObject(dc, old);
}

LRESULT TControl::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ERASEBKGND: {
      RECT r{};
      GetClientRect(wnd, &r);
      UniqueGdiObject brush(CreateSolidBrush(ColorToRGB(Color)));
      FillRect(reinterpret_cast<HDC>(wp), &r, static_cast<HBRUSH>(brush.get()));
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(wnd, &ps);
      RECT client{};
      GetClientRect(wnd, &client);
      if (Is(L"TCustomPanel")) {
        if (BevelOuter == 1 || BevelOuter == 2) DrawEdge(dc, &client, BevelOuter == 2 ? BDR_RAISEDOUTER : BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
        if (BevelInner == 1 || BevelInner == 2) DrawEdge(dc, &client, BevelInner == 2 ? BDR_RAISEDINNER : BDR_SUNKENINNER, BF_RECT | BF_ADJUST);
      }
      if (Is(L"TCustomGroupBox") || Is(L"TCustomPanel")) {
        UniqueGdiObject font(MakeFont(EffectiveFont()));
        HGDIOBJ old = SelectObject(dc, font.get());
        SetBkColor(dc, ColorToRGB(Color));
        SetTextColor(dc, ColorToRGB(EffectiveFont().Color));
        if (Is(L"TCustomGroupBox")) {
          TEXTMETRICW tm{};
          GetTextMetricsW(dc, &tm);
          RECT frame = client;
          frame.top += tm.tmHeight / 2;
          DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
          RECT text{8, 0, client.right - 8, tm.tmHeight};
          if (!Caption.empty()) {
            std::wstring padded = L" " + Caption + L" ";
            DrawTextW(dc, padded.c_str(), static_cast<int>(padded.size()), &text, DT_LEFT | DT_SINGLELINE);
          }
        } else if (!Caption.empty()) {
          SetBkMode(dc, TRANSPARENT);
          UINT align = Alignment == 0 ? DT_LEFT : Alignment == 1 ? DT_RIGHT : DT_CENTER;
          DrawTextW(dc, Caption.c_str(), static_cast<int>(Caption.size()), &client, align | DT_VCENTER | DT_SINGLELINE);
        }
        SelectObject(dc, old);
      }
      for (TControl* c : controls_)
        if (!c->IsWindowed()) c->PaintOn(dc);
      EndPaint(wnd, &ps);
      return 0;
    }
    case WM_LBUTTONUP: {
      // A click on a windowless control is a press and a release inside it.
      POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      if (TControl* c = ControlAtPos(pt); c && c->Enabled) c->Fire(L"OnClick");
      return 0;
    }
    case WM_COMMAND: {
      TControl* c = lp ? ControlOf(reinterpret_cast<HWND>(lp)) : nullptr;
      if (!c) break;
      const UINT code = HIWORD(wp);
      if (code == BN_CLICKED) {
        if (c->Is(L"TRadioButton")) {
          // Siblings uncheck as the class library does: within one parent.
          for (TControl* s : c->parent_->controls_)
            if (s->Is(L"TRadioButton") && s->HandleAllocated())
              SendMessageW(s->Handle(), BM_SETCHECK, s == c ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        c->ReadState();
        if (c->Is(L"TButton") && c->ModalResult != 0) {
          TControl* form = c;
          while (form->parent_) form = form->parent_;
          form->ModalResult = c->ModalResult;
        }
        c->Fire(L"OnClick");
        return 0;
      }
      if (code == EN_CHANGE) {
        c->Caption = WindowText(c->Handle());
        c->Fire(L"OnChange");
        return 0;
      }
      break;
    }
    case WM_CLOSE:
      if (Is(L"TCustomForm")) {
        ModalResult = kMrCancel;
        return 0;
      }
      break;
    default: break;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

LRESULT CALLBACK ControlWindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetPropW(wnd, kControlProp, cs->lpCreateParams);
  }
  TControl* c = ControlOf(wnd);
  if (msg == WM_NCDESTROY) RemovePropW(wnd, kControlProp);
  if (!c || msg == WM_NCDESTROY) return DefWindowProcW(wnd, msg, wp, lp);
  return c->HandleMessage(wnd, msg, wp, lp);
}

void TForm::Show() {
  ModalResult = 0;
  CreateHandle();
  ShowWindow(Handle(), SW_SHOW);
  ::UpdateWindow(Handle());
}

void TForm::Hide() {
  if (HandleAllocated()) ShowWindow(Handle(), SW_HIDE);
}

bool TForm::Showing() const { return HandleAllocated() && IsWindowVisible(Handle()); }

}  // namespace zov
