#include "platform/forms/Forms.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/forms/Application.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/SystemFacts.h"
#include "platform/forms/tests/DefinitionStream.h"
#include "platform/forms/tests/SystemFactsFixture.h"

using namespace zov;
using namespace zov::testdfm;

namespace {

// Puts the facts of a screen of Dpi in effect for one scope.
struct WithFacts {
  explicit WithFacts(int dpi) : scope(Facts(dpi)) {}
  static factstest::FakeFacts Facts(int dpi) {
    factstest::FakeFacts facts;
    facts.dpi = dpi;
    return facts;
  }
  factstest::FactsScope scope;
};

struct Loaded {
  ClassRegistry registry;
  std::unique_ptr<TComponent> owned;
  TForm* form = nullptr;
  Loaded(const Bytes& file, const MethodTable* methods = nullptr) {
    RegisterStandardClasses(registry);
    owned = LoadForm(registry, file, methods);
    form = static_cast<TForm*>(owned.get());
  }
  TControl& C(const wchar_t* name) const {
    auto* c = dynamic_cast<TControl*>(form->FindComponent(name));
    EXPECT_NE(c, nullptr) << WideToUtf8(name);
    return *c;
  }
};

std::wstring Prop(const TComponent& c, const wchar_t* name) {
  std::wstring text;
  EXPECT_TRUE(c.GetPropText(name, text)) << WideToUtf8(name);
  return text;
}

TEST(FormRow, LoadedPropertiesReadBackAsWritten) {
  enum Kind { Int, Str, Ident, True, False, Set };
  struct P {
    const char* name;
    Kind kind;
    std::vector<std::string> value;
    const wchar_t* text;
  } props[] = {
      {"Caption", Str, {"Setup - Welcome"}, L"Setup - Welcome"},
      {"ClientWidth", Int, {"462"}, L"462"},
      {"ClientHeight", Int, {"181"}, L"181"},
      {"Left", Int, {"-20"}, L"-20"},
      {"Top", Int, {"35"}, L"35"},
      {"BorderStyle", Ident, {"bsSizeToolWin"}, L"bsSizeToolWin"},
      {"BorderIcons", Set, {"biSystemMenu", "biHelp"}, L"[biSystemMenu,biHelp]"},
      {"Position", Ident, {"poScreenCenter"}, L"poScreenCenter"},
      {"PixelsPerInch", Int, {"120"}, L"120"},  // not scaled: Scaled is off
      {"Scaled", False, {}, L"False"},
      {"KeyPreview", True, {}, L"True"},
      {"AlphaBlend", True, {}, L"True"},
      {"AlphaBlendValue", Int, {"200"}, L"200"},
      {"ActiveControl", Ident, {"Edit1"}, L"Edit1"},
      {"Color", Ident, {"clWindow"}, L"clWindow"},
      {"Enabled", False, {}, L"False"},
      {"Hint", Str, {"welcome.dfm"}, L"welcome.dfm"},
      {"Tag", Int, {"3"}, L"3"},
      {"OnCreate", Ident, {"FormCreate"}, L"FormCreate"},
      {"OnShow", Ident, {"FormShow"}, L"FormShow"},
      {"OnCloseQuery", Ident, {"FormCloseQuery"}, L"FormCloseQuery"},
      {"OnKeyDown", Ident, {"FormKeyDown"}, L"FormKeyDown"},
      {"OnKeyPress", Ident, {"FormKeyPress"}, L"FormKeyPress"},
      {"OnCanResize", Ident, {"FormCanResize"}, L"FormCanResize"},
      {"OnPaint", Ident, {"FormPaint"}, L"FormPaint"},
      {"OnDestroy", Ident, {"FormDestroy"}, L"FormDestroy"},
  };
  Stream s;
  s.b = {'T', 'P', 'F', '0'};
  s.object("TForm", "Welcome");
  for (const P& p : props) {
    switch (p.kind) {
      case Int: s.num(p.name, std::stoi(p.value[0])); break;
      case Str: s.str(p.name, p.value[0]); break;
      case Ident: s.ident(p.name, p.value[0]); break;
      case True: s.flag(p.name, true); break;
      case False: s.flag(p.name, false); break;
      case Set: s.set(p.name, p.value); break;
    }
  }
  s.flag("GlassFrame.Enabled", true).num("GlassFrame.Top", 40).num("GlassFrame.Left", 2).num("GlassFrame.Right", 3)
      .num("GlassFrame.Bottom", 4).flag("GlassFrame.SheetOfGlass", true).end();
  s.object("TEdit", "Edit1").num("TabOrder", 0).end().end();
  s.end();
  Loaded l(s.File());
  for (const P& p : props) EXPECT_EQ(Prop(*l.form, Utf8ToWide(p.name).c_str()), p.text) << p.name;
  // The glass frame is nested state, not a published property.
  std::wstring text;
  EXPECT_FALSE(l.form->GetPropText(L"GlassFrame.Top", text));
  EXPECT_TRUE(l.form->GlassEnabled);
  EXPECT_TRUE(l.form->GlassSheet);
  EXPECT_EQ(l.form->GlassTop, 40);
  EXPECT_EQ(l.form->GlassLeft, 2);
  EXPECT_EQ(l.form->GlassRight, 3);
  EXPECT_EQ(l.form->GlassBottom, 4);
}

TEST(FormWindow, BorderStyleAndIconsGiveTheWindowStyles) {
  struct Case {
    const char* border;
    std::vector<std::string> icons;
    DWORD styleOn, styleOff, exOn, exOff;
  } cases[] = {
      {"bsDialog", {"biSystemMenu", "biMinimize"}, WS_SYSMENU | WS_CAPTION, WS_MINIMIZEBOX | WS_THICKFRAME,
       WS_EX_DLGMODALFRAME, WS_EX_CONTEXTHELP},
      {"bsDialog", {"biSystemMenu", "biHelp"}, WS_SYSMENU, 0, WS_EX_CONTEXTHELP, 0},
      {"bsSingle", {"biSystemMenu", "biMinimize"}, WS_SYSMENU | WS_MINIMIZEBOX, WS_MAXIMIZEBOX | WS_THICKFRAME, 0,
       WS_EX_DLGMODALFRAME},
      {"bsSingle", {"biSystemMenu", "biMinimize", "biHelp"}, WS_MINIMIZEBOX, 0, 0, WS_EX_CONTEXTHELP},
      {"bsSizeable", {}, WS_THICKFRAME | WS_CAPTION, WS_SYSMENU, 0, 0},
      {"bsToolWindow", {"biSystemMenu"}, WS_SYSMENU, WS_THICKFRAME, WS_EX_TOOLWINDOW, 0},
      {"bsNone", {"biSystemMenu"}, WS_POPUP, WS_CAPTION | WS_SYSMENU, 0, 0},
  };
  for (const Case& c : cases) {
    Stream s;
    s.b = {'T', 'P', 'F', '0'};
    s.object("TForm", "F").ident("BorderStyle", c.border).set("BorderIcons", c.icons).num("ClientWidth", 200)
        .num("ClientHeight", 100).end().end();
    Loaded l(s.File());
    l.form->CreateHandle();  // hidden: no show and hide cycle
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(l.form->Handle(), GWL_STYLE));
    const DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(l.form->Handle(), GWL_EXSTYLE));
    const std::string what = std::string(c.border) + " " + std::to_string(c.icons.size());
    EXPECT_EQ(style & c.styleOn, c.styleOn) << what;
    EXPECT_EQ(style & c.styleOff, 0u) << what;
    EXPECT_EQ(ex & c.exOn, c.exOn) << what;
    EXPECT_EQ(ex & c.exOff, 0u) << what;
    RECT r{};
    GetClientRect(l.form->Handle(), &r);
    EXPECT_EQ(r.right, 200) << what;
    EXPECT_EQ(r.bottom, 100) << what;
  }
}

TEST(FormWindow, PropertiesSetByTextReachTheExistingWindow) {
  Stream s;
  s.b = {'T', 'P', 'F', '0'};
  s.object("TForm", "F").ident("BorderStyle", "bsDialog").num("ClientWidth", 200).num("ClientHeight", 100)
      .str("Caption", "Before").end().end();
  Loaded l(s.File());
  l.form->CreateHandle();
  const HWND wnd = l.form->Handle();
  ASSERT_TRUE(l.form->SetPropText(L"ClientWidth", L"300"));
  ASSERT_TRUE(l.form->SetPropText(L"Caption", L"After"));
  ASSERT_TRUE(l.form->SetPropText(L"AlphaBlendValue", L"128"));
  ASSERT_TRUE(l.form->SetPropText(L"AlphaBlend", L"True"));
  RECT r{};
  GetClientRect(wnd, &r);
  EXPECT_EQ(r.right, 300);
  EXPECT_EQ(r.bottom, 100);
  EXPECT_EQ(WindowText(wnd), L"After");
  EXPECT_TRUE(GetWindowLongPtrW(wnd, GWL_EXSTYLE) & WS_EX_LAYERED);
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(wnd, nullptr, &alpha, &flags));
  EXPECT_EQ(alpha, 128);
  ASSERT_TRUE(l.form->SetPropText(L"AlphaBlend", L"False"));
  EXPECT_FALSE(GetWindowLongPtrW(wnd, GWL_EXSTYLE) & WS_EX_LAYERED);
  // The state survives a re-creation.
  l.form->RecreateHandle();
  GetClientRect(l.form->Handle(), &r);
  EXPECT_EQ(r.right, 300);
  EXPECT_EQ(WindowText(l.form->Handle()), L"After");
}

TEST(FormEvents, OnCanResizeRefusesOrAdjustsEveryChangeOfSize) {
  Stream s;
  s.b = {'T', 'P', 'F', '0'};
  s.object("TForm", "F").ident("BorderStyle", "bsSizeable").num("Width", 300).num("Height", 200).end().end();
  Loaded l(s.File());
  l.form->CreateHandle();
  const HWND wnd = l.form->Handle();
  auto size = [&] {
    RECT r{};
    GetWindowRect(wnd, &r);
    return std::make_pair(r.right - r.left, r.bottom - r.top);
  };
  std::vector<std::pair<int64_t, int64_t>> asked;
  l.form->Events[L"OnCanResize"] = [&](TComponent&) {
    asked.emplace_back(l.form->NewWidth, l.form->NewHeight);
    l.form->CanResize = false;
  };
  SetWindowPos(wnd, nullptr, 0, 0, 350, 250, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(size(), std::make_pair(300L, 200L));
  SetWindowPos(wnd, nullptr, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);  // a move is no resize
  EXPECT_EQ(asked, (std::vector<std::pair<int64_t, int64_t>>{{350, 250}}));
  l.form->Events[L"OnCanResize"] = [&](TComponent&) { l.form->NewWidth = 320; };
  SetWindowPos(wnd, nullptr, 0, 0, 350, 250, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(size(), std::make_pair(320L, 250L));
}

TEST(FormEvents, OnCreateRunsOnceAfterLoadingWithTheControlsInPlace) {
  int created = 0;
  TForm* seen = nullptr;
  MethodTable methods;
  methods[L"FormCreate"] = [&](TComponent& sender) {
    ++created;
    seen = static_cast<TForm*>(&sender);
    EXPECT_NE(sender.FindComponent(L"Edit1"), nullptr);
    EXPECT_EQ(static_cast<TForm&>(sender).ClientWidth, 300);
    // The page control's own Loaded has chosen its first sheet.
    std::wstring active;
    ASSERT_TRUE(sender.FindComponent(L"Pages")->GetPropText(L"ActivePage", active));
    EXPECT_EQ(active, L"Sheet1");
  };
  Stream s;
  s.b = {'T', 'P', 'F', '0'};
  s.object("TForm", "F").num("ClientWidth", 300).ident("OnCreate", "FormCreate").end();
  s.object("TEdit", "Edit1").end().end();
  s.object("TPageControl", "Pages").end();
  s.object("TTabSheet", "Sheet1").end().end();
  s.end();
  s.end();
  Loaded l(s.File(), &methods);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(seen, l.form);
  // A second definition read into the same form creates nothing anew.
  LoadOptions options;
  options.Methods = &methods;
  LoadComponentTree(ReadDfm(s.File()), *l.form, l.registry, options);
  EXPECT_EQ(created, 1);
  EXPECT_NE(l.form->FindComponent(L"Edit2"), nullptr);  // the second one's control, renamed
}

// One shown form for the events of showing and closing.
TEST(FormEvents, OnShowAtShowingAndOnCloseQueryDecidesTheClose) {
  Stream s;
  s.b = {'T', 'P', 'F', '0'};
  s.object("TForm", "F").ident("BorderStyle", "bsDialog").num("ClientWidth", 200).num("ClientHeight", 100).end();
  s.object("TButton", "B").bounds(8, 8, 75, 25).num("TabOrder", 0).end().end();
  s.end();
  Loaded l(s.File());
  int shows = 0;
  bool visibleAtShow = true;
  l.form->Events[L"OnShow"] = [&](TComponent&) {
    ++shows;
    visibleAtShow = IsWindowVisible(l.form->Handle()) != FALSE;
  };
  l.form->Show();
  l.form->Show();  // already showing: no second OnShow
  Application().ProcessMessages();
  EXPECT_EQ(shows, 1);
  EXPECT_FALSE(visibleAtShow);  // the handler runs before the window appears
  EXPECT_EQ(l.form->ActiveControl, L"B");  // the first control in Tab order gets the focus

  bool allow = false;
  int queries = 0;
  l.form->Events[L"OnCloseQuery"] = [&](TComponent&) {
    ++queries;
    l.form->CanClose = allow;
  };
  SendMessageW(l.form->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(l.form->ModalResult, 0);
  allow = true;
  SendMessageW(l.form->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(l.form->ModalResult, 2);
  EXPECT_EQ(queries, 2);
  EXPECT_TRUE(IsWindow(l.form->Handle()));
}

Bytes ScalingDialog(bool scaled, int ppi) {
  Stream s;
  s.b = {'T', 'P', 'F', '0'};
  s.object("TForm", "F").num("ClientWidth", 400).num("ClientHeight", 200).num("PixelsPerInch", ppi)
      .flag("Scaled", scaled).num("Font.Height", -11).num("Left", 50).num("Top", 60).end();
  s.object("TPanel", "Panel1").bounds(10, 10, 101, 50).num("TabOrder", 0).end();
  s.object("TLabel", "Label1").bounds(3, 5, 41, 13).end().end();  // the panel's font
  s.end();
  s.object("TEdit", "Edit1").bounds(111, 10, 75, 21).num("TabOrder", 1).num("Font.Height", -13).end().end();
  s.end();
  return s.File();
}

TEST(FormScaling, BoundsAndFontsFollowTheScreenDpi) {
  struct Case {
    int dpi, ppi;
    bool scaled;
    int64_t clientWidth, fontHeight, panelLeft, panelWidth, editLeft, editWidth, editFont, labelTop, labelHeight;
  } cases[] = {
      {144, 96, true, 600, -17, 15, 152, 167, 112, -20, 8, 19},  // 111*1.5 rounds up: the edges meet
      {120, 96, true, 500, -14, 13, 126, 139, 94, -16, 6, 17},
      {96, 96, true, 400, -11, 10, 101, 111, 75, -13, 5, 13},    // same DPI: unchanged
      {144, 96, false, 400, -11, 10, 101, 111, 75, -13, 5, 13},  // not Scaled: unchanged
      {96, 144, true, 267, -7, 7, 67, 74, 50, -9, 3, 9},         // designed large, shown at 96
  };
  for (const Case& c : cases) {
    WithFacts facts(c.dpi);
    Loaded l(ScalingDialog(c.scaled, c.ppi));
    const std::string what = std::to_string(c.dpi) + "/" + std::to_string(c.ppi);
    EXPECT_EQ(l.form->ClientWidth, c.clientWidth) << what;
    EXPECT_EQ(l.form->Font.Height, c.fontHeight) << what;
    EXPECT_EQ(l.form->Left, 50) << what;  // a form's place is not scaled
    TControl& panel = l.C(L"Panel1");
    TControl& edit = l.C(L"Edit1");
    TControl& label = l.C(L"Label1");
    EXPECT_EQ(panel.Left, c.panelLeft) << what;
    EXPECT_EQ(panel.Width, c.panelWidth) << what;
    EXPECT_EQ(panel.Left + panel.Width, edit.Left) << what;  // touching controls keep touching
    EXPECT_EQ(edit.Left, c.editLeft) << what;
    EXPECT_EQ(edit.Width, c.editWidth) << what;
    EXPECT_EQ(edit.Font.Height, c.editFont) << what;
    EXPECT_EQ(label.Top, c.labelTop) << what;
    EXPECT_EQ(label.Height, c.labelHeight) << what;
    EXPECT_EQ(label.EffectiveFont().Height, c.fontHeight) << what;  // the parent's, scaled once
    EXPECT_EQ(l.form->PixelsPerInch, c.scaled ? c.dpi : c.ppi) << what;
    // Scaling is done once.
    l.form->ScaleForm(c.dpi);
    EXPECT_EQ(l.form->ClientWidth, c.clientWidth) << what;
  }
  // The scaled client size is what the window gets.
  WithFacts facts(144);
  Loaded l(ScalingDialog(true, 96));
  l.form->CreateHandle();
  RECT r{};
  GetClientRect(l.form->Handle(), &r);
  EXPECT_EQ(r.right, 600);
  EXPECT_EQ(r.bottom, 300);
}

}  // namespace
