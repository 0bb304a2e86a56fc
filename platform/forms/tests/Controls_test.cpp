/*
 * Builds form definitions in memory, loads them into component trees through a class registry, and
 * compares the resulting components with the real Win32 windows made from them. The usual path is
 * stream, parsed tree, loaded form, shown window, then queries by window message or style bit.
 * Several tests run the other way too: they change a window as a user would and expect the
 * component's fields to follow, also after the window is destroyed and made again. A registry has
 * to be filled with the standard classes before a form is created or loaded from it, and messages
 * are pumped after showing so that pending window work is done before the checks.
 */
#include "platform/forms/Controls.h"

#include "platform/forms/Forms.h"
#include "platform/forms/StandardClasses.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "platform/classes/SysUtils.h"
#include "platform/forms/tests/DefinitionStream.h"

using namespace zov;
using namespace zov::testdfm;

namespace {

// An object is closed in two steps: the first end() finishes its properties, the second its
// children. A leaf such as Label1 therefore ends with end().end(), while Group1 and Panel1 write
// one end(), then their children, then a separate s.end(). A missing or extra end() would shift
// the nesting of whatever follows. Edit1 stands before Check1 here but has TabOrder 1 against 0,
// so tests can tell file order from tab order.
Bytes SampleDefinition() {
  Stream s;
  s.b = {'T', 'P', 'F', '0'};
  s.object("TForm", "Form1").str("Caption", "Setup").ident("BorderStyle", "bsDialog").num("ClientWidth", 360)
      .num("ClientHeight", 200).num("Left", 40).num("Top", 30).str("Font.Name", "Tahoma").num("Font.Height", -11)
      .end();
  s.object("TLabel", "Label1").bounds(8, 8, 200, 13).str("Caption", "Name:").end().end();
  s.object("TEdit", "Edit1").bounds(8, 24, 200, 21).num("TabOrder", 1).str("Text", "abc").end().end();
  s.object("TCheckBox", "Check1").bounds(8, 52, 200, 17).num("TabOrder", 0).str("Caption", "Option").end().end();
  s.object("TGroupBox", "Group1").bounds(8, 76, 200, 70).num("TabOrder", 2).str("Caption", "Mode").end();
  s.object("TRadioButton", "Radio1").bounds(8, 16, 150, 17).num("TabOrder", 0).str("Caption", "First")
      .flag("Checked", true).end().end();
  s.object("TRadioButton", "Radio2").bounds(8, 40, 150, 17).num("TabOrder", 1).str("Caption", "Second").end().end();
  s.end();  // group box
  s.object("TPanel", "Panel1").bounds(220, 8, 130, 60).num("TabOrder", 3).str("Caption", "").end();
  s.object("TStaticText", "Static1").bounds(4, 4, 100, 17).num("TabOrder", 0).str("Caption", "Inside")
      .str("Font.Name", "Courier New").end().end();
  s.end();  // panel
  s.object("TEdit", "Hidden1").bounds(220, 80, 100, 21).num("TabOrder", 4).flag("Visible", false)
      .flag("Enabled", false).flag("ReadOnly", true).end().end();
  s.object("TButton", "OK").bounds(200, 165, 75, 25).num("TabOrder", 5).str("Caption", "OK")
      .flag("Default", true).num("ModalResult", 1).end().end();
  // Has a Kind but no Caption, so the text on its window has to come from the kind while the
  // Caption field stays empty.
  s.object("TBitBtn", "Cancel").bounds(280, 165, 75, 25).num("TabOrder", 6).ident("Kind", "bkCancel")
      .num("ModalResult", 2).end().end();
  s.end();  // form
  return s.File();
}

// Gives each test its own registry and a freshly loaded sample form. Members are destroyed in
// reverse order, so the component tree goes before the registry whose class records it was created
// from; keep reg declared ahead of owned.
class Forms : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterStandardClasses(reg);
    const ClassInfo* cls = reg.Find(L"TForm");
    // A fatal failure in SetUp keeps the test body from running, so tests can use form without
    // checking it for null.
    ASSERT_NE(cls, nullptr);
    owned = cls->Create(*cls, nullptr);
    form = static_cast<TForm*>(owned.get());
    Bytes file = SampleDefinition();
    LoadComponentTree(ReadDfm(file), *form, reg);
  }
  // Looks a control up by name from the form, which also reaches nested ones such as Radio1 inside
  // Group1. The name must exist in the sample definition, because the result is dereferenced. The
  // check is an EXPECT since gtest's ASSERT macros return void and cannot stand in a function with
  // a return value.
  TControl& C(const wchar_t* name) {
    auto* c = dynamic_cast<TControl*>(form->FindComponent(name));
    EXPECT_NE(c, nullptr) << WideToUtf8(name);
    return *c;
  }
  ClassRegistry reg;
  std::unique_ptr<TComponent> owned;
  // Borrowed view of the object that owned holds; never delete it.
  TForm* form = nullptr;
};

// Compares the windows with the definition: class, text, parent, position, styles, order and font.
TEST_F(Forms, WindowsAreMadeFromTheState) {
  form->Show();
  Pump();
  ASSERT_TRUE(form->Showing());
  HWND f = form->Handle();
  EXPECT_EQ(Text(f), L"Setup");
  RECT rc{};
  GetClientRect(f, &rc);
  // A client rectangle starts at 0,0, so right and bottom are its width and height. The
  // definition's 360 by 200 is the area inside the frame, not the outer window size.
  EXPECT_EQ(rc.right, 360);
  EXPECT_EQ(rc.bottom, 200);
  EXPECT_TRUE(GetWindowLongPtrW(f, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);

  EXPECT_FALSE(C(L"Label1").HandleAllocated());  // windowless
  struct Case {
    const wchar_t* name;
    const wchar_t* cls;
    const wchar_t* text;
  } cases[] = {{L"Edit1", L"Edit", L"abc"},        {L"Check1", L"Button", L"Option"},
               {L"Radio1", L"Button", L"First"},   {L"Static1", L"Static", L"Inside"},
               {L"OK", L"Button", L"OK"},          {L"Cancel", L"Button", L"Cancel"}};
  for (const auto& c : cases) {
    HWND w = C(c.name).Handle();
    ASSERT_NE(w, nullptr) << WideToUtf8(c.name);
    EXPECT_TRUE(SameText(ClassOf(w), c.cls)) << WideToUtf8(c.name);
    EXPECT_EQ(Text(w), c.text) << WideToUtf8(c.name);
  }
  EXPECT_EQ(GetParent(C(L"Radio1").Handle()), C(L"Group1").Handle());
  EXPECT_EQ(GetParent(C(L"Static1").Handle()), C(L"Panel1").Handle());
  RECT r{};
  GetWindowRect(C(L"Radio2").Handle(), &r);
  // Treats the RECT as two points and converts them from screen to Group1 client coordinates.
  // Radio2 was written with Left 8 and Top 40 relative to its group box, so those numbers must
  // come back whatever the form's place on the screen.
  MapWindowPoints(HWND_DESKTOP, C(L"Group1").Handle(), reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.left, 8);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.right - r.left, 150);
  EXPECT_EQ(SendMessageW(C(L"Radio1").Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(C(L"Check1").Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // The low four bits of a button's style are one value naming its type, not separate flags, so
  // they are masked out and compared as a whole.
  EXPECT_EQ(GetWindowLongPtrW(C(L"OK").Handle(), GWL_STYLE) & 0xF, BS_DEFPUSHBUTTON);

  HWND hidden = C(L"Hidden1").Handle();
  // Reads the window's own style bit, since IsWindowVisible would also depend on its parents being
  // visible.
  EXPECT_FALSE(GetWindowLongPtrW(hidden, GWL_STYLE) & WS_VISIBLE);
  EXPECT_FALSE(IsWindowEnabled(hidden));
  EXPECT_TRUE(GetWindowLongPtrW(hidden, GWL_STYLE) & ES_READONLY);

  // Window order is the Tab order, not the file's order.
  std::vector<std::wstring> order;
  // Walks the form's direct children from the top of the z-order down, which is the order dialog
  // navigation follows. Label1 is absent because it has no window, and the radio buttons and
  // Static1 are absent because they are children of Group1 and Panel1. The "ZovControl" window
  // property leads from a handle back to its control.
  for (HWND w = GetWindow(f, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
    order.push_back(static_cast<TControl*>(GetPropW(w, L"ZovControl"))->Name());
  EXPECT_EQ(order, (std::vector<std::wstring>{L"Check1", L"Edit1", L"Group1", L"Panel1", L"Hidden1", L"OK",
                                              L"Cancel"}));

  // Fonts: the form's by default, the control's own when the file sets one.
  auto face = [](HWND w) {
    LOGFONTW lf{};
    // WM_GETFONT yields the font handle the window draws with. Were it null, lf would stay zeroed
    // and the face name would come back empty, failing the comparison.
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0)), sizeof lf, &lf);
    return std::wstring(lf.lfFaceName);
  };
  EXPECT_EQ(face(C(L"Edit1").Handle()), L"Tahoma");
  EXPECT_EQ(face(C(L"Static1").Handle()), L"Courier New");
}

// Changes are made directly on the windows, not through the components, so they survive only if
// the components take them over before the old windows are gone.
TEST_F(Forms, RecreatingTheWindowsKeepsWhatTheUserChanged) {
  form->Show();
  Pump();
  SendMessageW(C(L"Edit1").Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"typed text"));
  SendMessageW(C(L"Check1").Handle(), BM_CLICK, 0, 0);
  // Selecting Radio2 also has to clear Radio1, as both belong to the same group. The loop below
  // checks both sides, in the fields and in the windows.
  SendMessageW(C(L"Radio2").Handle(), BM_CLICK, 0, 0);
  MoveWindow(C(L"OK").Handle(), 190, 160, 80, 26, TRUE);
  EnableWindow(C(L"Static1").Handle(), FALSE);
  // SWP_NOSIZE makes the two zero sizes ignored: only the position changes, and the client area
  // must still be 360 by 200 afterwards.
  SetWindowPos(form->Handle(), nullptr, 77, 66, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  Pump();

  // The second round starts from windows that were themselves restored, so it catches state that
  // survives one recreation but is not saved again, or a size that grows or shrinks each time.
  for (int round = 0; round < 2; ++round) {
    form->RecreateHandle();
    Pump();
    ASSERT_TRUE(form->Showing());
    EXPECT_EQ(C(L"Edit1").Caption, L"typed text");
    EXPECT_EQ(Text(C(L"Edit1").Handle()), L"typed text");
    EXPECT_TRUE(C(L"Check1").Checked);
    EXPECT_EQ(SendMessageW(C(L"Check1").Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_FALSE(C(L"Radio1").Checked);
    EXPECT_TRUE(C(L"Radio2").Checked);
    EXPECT_EQ(SendMessageW(C(L"Radio2").Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageW(C(L"Radio1").Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    TControl& ok = C(L"OK");
    EXPECT_EQ(ok.Left, 190);
    EXPECT_EQ(ok.Top, 160);
    EXPECT_EQ(ok.Width, 80);
    EXPECT_EQ(ok.Height, 26);
    RECT r{};
    GetWindowRect(ok.Handle(), &r);
    EXPECT_EQ(r.right - r.left, 80);
    EXPECT_FALSE(C(L"Static1").Enabled);
    EXPECT_FALSE(IsWindowEnabled(C(L"Static1").Handle()));
    // Showing the form again must not reveal a child whose own Visible is false.
    EXPECT_FALSE(C(L"Hidden1").Visible);
    EXPECT_FALSE(GetWindowLongPtrW(C(L"Hidden1").Handle(), GWL_STYLE) & WS_VISIBLE);
    EXPECT_EQ(C(L"Cancel").Caption, L"");  // the kind's caption is not taken as its own
    EXPECT_EQ(Text(C(L"Cancel").Handle()), L"Cancel");
    GetWindowRect(form->Handle(), &r);
    EXPECT_EQ(r.left, 77);
    EXPECT_EQ(r.top, 66);
    GetClientRect(form->Handle(), &r);
    // The client size must be the same in both rounds: if the frame were counted into it, the form
    // would change size with every recreation.
    EXPECT_EQ(r.right, 360);
    EXPECT_EQ(r.bottom, 200);
  }
}

// Loads one check box and two radio buttons, clicks them through messages, and checks that the
// fields, the click event and the windows agree.
TEST(RzChoiceControls, AreTheSystemsCheckBoxesAndRadioButtonsThatTickOnAClick) {
  Stream s;
  s.b = {'T', 'P', 'F', '0'};
  s.object("TForm", "Form1").num("ClientWidth", 300).num("ClientHeight", 120).end();
  s.object("TRzCheckBox", "Accept").bounds(8, 8, 200, 17).str("Caption", "I accept").end().end();
  s.object("TRzRadioButton", "Typical").bounds(8, 40, 200, 17).str("Caption", "Typical").flag("Checked", true)
      .end().end();
  s.object("TRzRadioButton", "Full").bounds(8, 64, 200, 17).str("Caption", "Full").end().end();
  s.end();
  ClassRegistry reg;
  RegisterStandardClasses(reg);
  const ClassInfo* cls = reg.Find(L"TForm");
  auto owned = cls->Create(*cls, nullptr);
  auto& form = static_cast<TForm&>(*owned);
  LoadComponentTree(ReadDfm(s.File()), form, reg);
  auto& accept = static_cast<TControl&>(*form.FindComponent(L"Accept"));
  auto& typical = static_cast<TControl&>(*form.FindComponent(L"Typical"));
  auto& full = static_cast<TControl&>(*form.FindComponent(L"Full"));
  std::vector<bool> seen;
  // Records Checked as the handler sees it, which proves the field is updated before OnClick runs.
  // Two clicks on an unchecked box must give true, then false; with the order reversed the list
  // would be false, true.
  accept.Events[L"OnClick"] = [&](TComponent&) { seen.push_back(accept.Checked); };
  form.Show();
  Pump();
  wchar_t kind[32] = {};
  GetClassNameW(accept.Handle(), kind, 32);
  EXPECT_EQ(std::wstring(kind), L"Button");
  // With the auto style the system's button toggles itself on a click, so the control has to read
  // the new state from the window.
  EXPECT_EQ(GetWindowLongPtrW(accept.Handle(), GWL_STYLE) & BS_TYPEMASK, BS_AUTOCHECKBOX);
  EXPECT_EQ(Text(accept.Handle()), L"I accept");
  EXPECT_EQ(SendMessageW(typical.Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
  SendMessageW(accept.Handle(), BM_CLICK, 0, 0);
  SendMessageW(accept.Handle(), BM_CLICK, 0, 0);
  // Clicks another control, so it adds nothing to seen, but it must move the tick from Typical to
  // Full.
  SendMessageW(full.Handle(), BM_CLICK, 0, 0);
  Pump();
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  EXPECT_TRUE(full.Checked);
  EXPECT_EQ(SendMessageW(typical.Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // The definition had Typical checked, so this also shows that the new windows start from the
  // current state and not from the loaded one.
  form.RecreateHandle();
  Pump();
  EXPECT_FALSE(typical.Checked);
  EXPECT_EQ(SendMessageW(full.Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
}

// Recreates single children while the form's window stays. A new window does not take its
// predecessor's place among the siblings or its focus by itself, so both must be restored.
TEST_F(Forms, ARecreatedChildKeepsItsPlaceInTheTabOrderAndTheFocus) {
  form->Show();
  Pump();
  auto order = [&] {
    std::vector<std::wstring> names;
    for (HWND w = GetWindow(form->Handle(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
      names.push_back(ControlOf(w)->Name());
    return names;
  };
  const auto before = order();
  // These three are the first, a middle and the last window in tab order, so each kind of position
  // is tried; Group1 also has child windows of its own.
  for (const wchar_t* name : {L"Check1", L"Group1", L"Cancel"}) {
    TControl& c = C(name);
    SetFocus(c.Handle());
    // The old handle is kept to prove that a new window was made; otherwise unchanged order and
    // focus would show nothing.
    HWND old = c.Handle();
    c.RecreateHandle();
    EXPECT_NE(c.Handle(), old);
    EXPECT_EQ(order(), before) << WideToUtf8(name);
    EXPECT_EQ(GetFocus(), c.Handle()) << WideToUtf8(name);
  }
}

// Sets properties by name and text after the windows exist, and expects each change to show in the
// window at once, without recreating it or pumping messages.
TEST_F(Forms, StateSetWhileTheWindowExistsReachesIt) {
  form->Show();
  Pump();
  TControl& edit = C(L"Edit1");
  ASSERT_TRUE(edit.SetPropText(L"Text", L"set"));
  ASSERT_TRUE(edit.SetPropText(L"Enabled", L"False"));
  EXPECT_EQ(Text(edit.Handle()), L"set");
  EXPECT_FALSE(IsWindowEnabled(edit.Handle()));
  TControl& check = C(L"Check1");
  ASSERT_TRUE(check.SetPropText(L"Checked", L"True"));
  EXPECT_EQ(SendMessageW(check.Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
  TControl& ok = C(L"OK");
  ASSERT_TRUE(ok.SetPropText(L"Left", L"10"));
  RECT r{};
  GetWindowRect(ok.Handle(), &r);
  // Converts to form client coordinates, the system in which OK's Left is given.
  MapWindowPoints(HWND_DESKTOP, form->Handle(), reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.left, 10);
}

// ModalResult is preset to -1 before each action, a value neither action produces, so a result
// left over from earlier cannot pass. The OK button delivers the 1 from its definition; WM_CLOSE
// gives 2.
TEST_F(Forms, ButtonsAndClosingSetTheFormsResult) {
  form->Show();
  Pump();
  form->ModalResult = -1;
  SendMessageW(C(L"OK").Handle(), BM_CLICK, 0, 0);
  EXPECT_EQ(form->ModalResult, 1);
  form->ModalResult = -1;
  SendMessageW(form->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(form->ModalResult, 2);
  EXPECT_TRUE(IsWindow(form->Handle()));  // closing leaves the windows to their owner
  form->DestroyHandle();
  EXPECT_FALSE(form->HandleAllocated());
  // Destroying a parent window destroys its children, so the child controls must also have let go
  // of their handles.
  EXPECT_FALSE(C(L"Edit1").HandleAllocated());
}

// The label has no window, so the form receives the mouse messages and must work out which control
// was hit. Label1 covers x 8 to 208 and y 8 to 21: the point 20,12 lies in it, while 20,150 is
// below it and also below Group1, which ends at 146.
TEST_F(Forms, AClickOnAWindowlessControlIsAPressAndAReleaseInsideIt) {
  int clicks = 0;
  C(L"Label1").Events[L"OnClick"] = [&](TComponent&) { ++clicks; };
  form->Show();
  Pump();
  const LPARAM inside = MAKELPARAM(20, 12), outside = MAKELPARAM(20, 150);
  struct Case { LPARAM down, up; int clicks; } cases[] = {
      {inside, inside, 1}, {inside, outside, 0}, {outside, inside, 0}, {outside, outside, 0}};
  for (const Case& c : cases) {
    // Reset for each case, so that the count belongs to this one press and release.
    clicks = 0;
    SendMessageW(form->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, c.down);
    SendMessageW(form->Handle(), WM_LBUTTONUP, 0, c.up);
    EXPECT_EQ(clicks, c.clicks) << "down " << c.down << " up " << c.up;
  }
  // A release without a press is no click.
  clicks = 0;
  SendMessageW(form->Handle(), WM_LBUTTONUP, 0, inside);
  EXPECT_EQ(clicks, 0);
}

// Each base class written into a definition file reads back, after loading, the property
// texts the file gave.
TEST(ControlRows, LoadedPropertiesReadBackAsWritten) {
  enum Kind { Int, Str, Ident, True, False, Set };
  // One property to write and the text expected back. True and False need no value, and for a Set
  // the expected text is not used, as that branch checks the font instead.
  struct Prop {
    const char* name;
    Kind kind;
    const char* value;  // a set: items separated by commas
    const wchar_t* text;
  };
  struct Case {
    const char* cls;
    std::vector<Prop> props;
  } cases[] = {
      {"TLabel", {{"Caption", Str, "&Name:", L"&Name:"}, {"Alignment", Ident, "taCenter", L"taCenter"},
                  {"Layout", Ident, "tlBottom", L"tlBottom"}, {"WordWrap", True, "", L"True"},
                  {"Transparent", True, "", L"True"}, {"Color", Ident, "clWindow", L"clWindow"},
                  {"Align", Ident, "alTop", L"alTop"}, {"Hint", Str, "tip", L"tip"}, {"Tag", Int, "7", L"7"}}},
      {"TGlowLabel", {{"Glow", True, "", L"True"}, {"GlowSize", Int, "4", L"4"}, {"Caption", Str, "g", L"g"}}},
      {"TEdit", {{"Text", Str, "C:\\Program Files", L"C:\\Program Files"}, {"ReadOnly", True, "", L"True"},
                 {"MaxLength", Int, "12", L"12"}, {"TabOrder", Int, "3", L"3"}, {"TabStop", False, "", L"False"}}},
      {"TButton", {{"Caption", Str, "&Next >", L"&Next >"}, {"Default", True, "", L"True"},
                   {"Cancel", True, "", L"True"}, {"ModalResult", Int, "6", L"6"}, {"Enabled", False, "", L"False"}}},
      {"TAeroButton", {{"Caption", Str, "Go", L"Go"}, {"ModalResult", Int, "1", L"1"}}},
      {"TCheckBox", {{"Caption", Str, "Opt", L"Opt"}, {"Checked", True, "", L"True"},
                     {"State", Ident, "cbGrayed", L"cbGrayed"}}},
      {"TRadioButton", {{"Caption", Str, "One", L"One"}, {"Checked", True, "", L"True"}}},
      {"TRzCheckBox", {{"Caption", Str, "Rz", L"Rz"}, {"State", Ident, "cbChecked", L"cbChecked"},
                       {"Transparent", True, "", L"True"}}},
      {"TRzRadioButton", {{"Caption", Str, "R", L"R"}, {"Checked", True, "", L"True"}}},
      {"TRzBmpButton", {{"Caption", Str, "B", L"B"}}},
      {"TAeroPngButton", {{"Caption", Str, "P", L"P"}}},
      {"TAeroBackButton", {{"Visible", False, "", L"False"}}},
      {"TAeroPngImage", {{"Width", Int, "32", L"32"}, {"Height", Int, "48", L"48"}}},
      {"TGroupBox", {{"Caption", Str, "Mode", L"Mode"}, {"Font.Style", Set, "fsBold", L""}}},
      {"TPanel", {{"Caption", Str, "", L""}, {"BevelOuter", Ident, "bvNone", L"bvNone"},
                  {"BevelInner", Ident, "bvLowered", L"bvLowered"}, {"BorderStyle", Ident, "bsSingle", L"bsSingle"},
                  {"Alignment", Ident, "taLeftJustify", L"taLeftJustify"}, {"ParentColor", True, "", L"True"}}},
      {"TFlashFrame", {{"Caption", Str, "flash", L"flash"}}},
      {"TStaticText", {{"Caption", Str, "Static", L"Static"}, {"AutoSize", False, "", L"False"},
                       {"Alignment", Ident, "taRightJustify", L"taRightJustify"}}},
      {"THtmlViewer", {{"Left", Int, "-4", L"-4"}, {"Top", Int, "9", L"9"}}},
      {"TBevel", {{"Shape", Ident, "bsTopLine", L"bsTopLine"}, {"Style", Ident, "bvRaised", L"bvRaised"}}},
      // The glass switch's margins are the form's own (GlassControls_test reads them).
      {"TVistaGlass", {{"GlassEnabled", True, "", L"True"}}},
  };
  // Each case gets its own form, holding one component named Probe of the class under test. The
  // form's own properties are the same each time and are checked as well.
  for (const Case& c : cases) {
    Stream s;
    s.b = {'T', 'P', 'F', '0'};
    s.object("TForm", "Form1").str("Caption", "F").set("BorderIcons", {"biSystemMenu", "biHelp"})
        .ident("Position", "poScreenCenter").flag("KeyPreview", true).num("GlassFrame.Top", 20).end();
    s.object(c.cls, "Probe");
    for (const Prop& p : c.props) {
      switch (p.kind) {
        case Int: s.num(p.name, std::stoi(p.value)); break;
        case Str: s.str(p.name, p.value); break;
        case Ident: s.ident(p.name, p.value); break;
        case True: s.flag(p.name, true); break;
        case False: s.flag(p.name, false); break;
        case Set: s.set(p.name, {p.value}); break;
      }
    }
    // Closes, in turn, Probe's properties, Probe's children and the form's children; the form's
    // properties were closed above.
    s.end().end().end();
    ClassRegistry reg;
    RegisterStandardClasses(reg);
    const ClassInfo* formClass = reg.Find(L"TForm");
    auto owned = formClass->Create(*formClass, nullptr);
    Bytes file = s.File();
    LoadComponentTree(ReadDfm(file), *owned, reg);
    std::wstring text;
    ASSERT_TRUE(owned->GetPropText(L"BorderIcons", text));
    EXPECT_EQ(text, L"[biSystemMenu,biHelp]");
    ASSERT_TRUE(owned->GetPropText(L"Position", text));
    EXPECT_EQ(text, L"poScreenCenter");
    ASSERT_TRUE(owned->GetPropText(L"KeyPreview", text));
    EXPECT_EQ(text, L"True");
    TComponent* probe = owned->FindComponent(L"Probe");
    ASSERT_NE(probe, nullptr) << c.cls;
    // Compares the exact class name, so a class that was loaded as one of its base classes would
    // fail here.
    EXPECT_EQ(probe->ClassType().Name, Utf8ToWide(c.cls));
    for (const Prop& p : c.props) {
      if (p.kind == Set) {
        // A nested set is not published; it reaches the font.
        EXPECT_EQ(static_cast<TControl*>(probe)->Font.Style, 1) << c.cls;
        continue;
      }
      ASSERT_TRUE(probe->GetPropText(Utf8ToWide(p.name), text)) << c.cls << "." << p.name;
      EXPECT_EQ(text, p.text) << c.cls << "." << p.name;
    }
  }
}

// The controls the user tabs to by default, and a file's TabStop = False reaching the window.
TEST(ControlRows, TabStopDefaultsFollowTheClassAndTheFileOverridesThem) {
  ClassRegistry reg;
  RegisterStandardClasses(reg);
  struct Case { const wchar_t* cls; const wchar_t* text; } cases[] = {
      {L"TEdit", L"True"},        {L"TButton", L"True"},  {L"TBitBtn", L"True"},      {L"TCheckBox", L"True"},
      {L"TRadioButton", L"False"}, {L"TPanel", L"False"}, {L"TStaticText", L"False"}, {L"TGroupBox", L"False"}};
  for (const Case& c : cases) {
    const ClassInfo* cls = reg.Find(c.cls);
    ASSERT_NE(cls, nullptr);
    // Created without a parent, a definition or a window, so the value read is the one the class
    // itself starts with.
    auto made = cls->Create(*cls, nullptr);
    std::wstring text;
    ASSERT_TRUE(made->GetPropText(L"TabStop", text));
    EXPECT_EQ(text, c.text) << WideToUtf8(c.cls);
  }
  Stream s;
  s.b = {'T', 'P', 'F', '0'};
  s.object("TForm", "Form1").num("ClientWidth", 200).num("ClientHeight", 100).end();
  s.object("TEdit", "NoStop").bounds(8, 8, 100, 21).flag("TabStop", false).end().end();
  s.object("TEdit", "Stop").bounds(8, 40, 100, 21).end().end();
  s.end();
  const ClassInfo* formClass = reg.Find(L"TForm");
  auto owned = formClass->Create(*formClass, nullptr);
  Bytes file = s.File();
  LoadComponentTree(ReadDfm(file), *owned, reg);
  auto& form = static_cast<TForm&>(*owned);
  // Makes the windows without showing the form; the style bits can be read all the same.
  form.CreateHandle();
  auto style = [&](const wchar_t* name) {
    return GetWindowLongPtrW(static_cast<TControl*>(form.FindComponent(name))->Handle(), GWL_STYLE);
  };
  // NoStop differs from Stop in its TabStop line as well as its position, so the pair shows the
  // file's value overriding the default that Stop keeps.
  EXPECT_FALSE(style(L"NoStop") & WS_TABSTOP);
  EXPECT_TRUE(style(L"Stop") & WS_TABSTOP);
}

// Shows a definition file for ZOV_FORMS_SHOW_MS milliseconds, so that it can be looked at.
TEST(FormsSample, ShowsTheSampleDialog) {
  wchar_t path[MAX_PATH], ms[32];
  // GetEnvironmentVariableW returns 0 for an unset variable, so the test is skipped unless both
  // are set.
  if (!GetEnvironmentVariableW(L"ZOV_FORMS_SAMPLE", path, MAX_PATH) ||
      !GetEnvironmentVariableW(L"ZOV_FORMS_SHOW_MS", ms, 32))
    GTEST_SKIP() << "ZOV_FORMS_SAMPLE and ZOV_FORMS_SHOW_MS are not set";
  ClassRegistry reg;
  RegisterStandardClasses(reg);
  const ClassInfo* cls = reg.Find(L"TForm");
  auto owned = cls->Create(*cls, nullptr);
  auto& form = static_cast<TForm&>(*owned);
  const DfmObject tree = ReadDfmFile(path);
  LoadComponentTree(tree, form, reg);
  // Every object of the file is a class we know, and became a component of that class.
  std::function<void(const DfmObject&)> check = [&](const DfmObject& obj) {
    for (const DfmObject& child : obj.Children) {
      TComponent* c = form.FindComponent(child.Name);
      ASSERT_NE(c, nullptr) << WideToUtf8(child.Name) << ": " << WideToUtf8(child.ClassName);
      EXPECT_TRUE(SameText(c->ClassType().Name, child.ClassName)) << WideToUtf8(child.Name);
      check(child);
    }
  };
  check(tree);
  form.Show();
  const DWORD until = GetTickCount() + static_cast<DWORD>(_wtoi(ms));
  // The signed difference stays right when the tick counter wraps to zero. With until at 5 and the
  // counter at 0xFFFFFFFB, the subtraction gives 10, so ten milliseconds remain; a plain
  // comparison of the two would end the loop at once. A text that is not a number becomes 0 and
  // the loop does not run.
  while (static_cast<int32_t>(until - GetTickCount()) > 0) {
    // Messages must be handled while waiting, or the form would neither paint nor respond; the
    // short sleep keeps the loop from using a whole processor.
    Pump();
    Sleep(20);
  }
  // Runs the recreation on the given file's controls as well, and the form must come back shown.
  form.RecreateHandle();
  EXPECT_TRUE(form.Showing());
}

}  // namespace
