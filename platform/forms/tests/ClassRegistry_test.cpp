/*
 * Checks the table of component classes, the reading and writing of their properties as text, and
 * the loader that turns a definition tree into live components. Each test gets its own registry
 * filled with the standard classes, and Make creates a component from a class entry found there.
 * Some tests build the tree by hand, which leaves the stream reader out; others write a binary
 * stream and read it first. The later tests cover what a load must keep to whatever the file
 * holds: distinct names, a memory budget and bounded font heights.
 */
#include "platform/forms/ClassRegistry.h"

#include <gtest/gtest.h>

#include "platform/classes/SysUtils.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StandardClasses.h"
#include "platform/forms/tests/DefinitionStream.h"
#include "platform/imaging/tests/TestImages.h"

using namespace zov;

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { RegisterStandardClasses(reg); }
  // The null stands where a later test passes the owning form, so a component made here stands
  // alone and lives as long as the returned pointer.
  std::unique_ptr<TComponent> Make(const wchar_t* cls) {
    const ClassInfo* c = reg.Find(cls);
    EXPECT_NE(c, nullptr);
    return c->Create(*c, nullptr);
  }
  ClassRegistry reg;
};

TEST_F(Registry, IsAFollowsTheClassHierarchy) {
  // Many pairs are siblings that share a TCustom base: TRichEdit is a TCustomMemo but no TMemo.
  // Names compare without regard to case, and an unknown class descends from nothing, not even
  // TObject.
  struct Case {
    const wchar_t* cls;
    const wchar_t* base;
    bool is;
  } cases[] = {
      {L"TBitBtn", L"TButton", true},          {L"TAeroButton", L"TButton", true},
      {L"TGlowLabel", L"TLabel", false},       {L"TGlowLabel", L"TCustomLabel", true},
      {L"TLabel", L"TCustomLabel", true},      {L"TCheckListBox", L"TListBox", false},
      {L"TCheckListBox", L"TCustomListBox", true}, {L"TRichEdit", L"TMemo", false},
      {L"TRichEdit", L"TCustomMemo", true},    {L"TMaskEdit", L"TEdit", false},
      {L"TMaskEdit", L"TCustomEdit", true},    {L"TFlashFrame", L"TPanel", true},
      {L"TRzFormShape", L"TImage", true},      {L"TAeroBackButton", L"TAeroPngButton", true},
      {L"TAeroPngButton", L"TButton", false},  {L"TRzCheckBox", L"TCheckBox", false},
      {L"TRzBmpButton", L"TButton", false},    {L"TSpeedButton", L"TWinControl", false},
      {L"TLabel", L"TWinControl", false},      {L"TEdit", L"TWinControl", true},
      {L"TForm", L"TWinControl", true},        {L"TVistaGlass", L"TControl", false},
      {L"TTimer", L"TComponent", true},        {L"tbitbtn", L"tbutton", true},
      {L"TNoSuchClass", L"TObject", false},    {L"TPTShellTree", L"TCustomTreeView", true},
      {L"TDriveComboBox", L"TComboBox", false}, {L"TStaticText", L"TLabel", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reg.IsA(c.cls, c.base), c.is) << WideToUtf8(c.cls) << " is " << WideToUtf8(c.base);
}

TEST_F(Registry, PublishedPropertiesRoundTripAsText) {
  // What comes back is the canonical spelling, not the input. Red is the low byte of a colour, so
  // 255 reads back as clRed. -16777201 is $FF00000F, system colour 15, and so clBtnFace; $FF000099
  // has no name and stays hexadecimal.
  struct Case {
    const wchar_t* cls;
    const wchar_t* prop;
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"TButton", L"Enabled", L"False", L"False"},     {L"TButton", L"enabled", L"TRUE", L"True"},
      {L"TEdit", L"MaxLength", L"2147483647", L"2147483647"}, {L"TEdit", L"Text", L"C:\\x y", L"C:\\x y"},
      {L"TLabel", L"Tag", L"-5", L"-5"},                {L"TLabel", L"Tag", L"$10", L"16"},
      {L"TLabel", L"Align", L"alclient", L"alClient"},  {L"TLabel", L"Color", L"clRed", L"clRed"},
      {L"TLabel", L"Color", L"$00D6BFA9", L"$00D6BFA9"}, {L"TLabel", L"Color", L"255", L"clRed"},
      {L"TLabel", L"Color", L"-16777201", L"clBtnFace"}, {L"TLabel", L"Color", L"$FF000099", L"$FF000099"},
      {L"TForm", L"BorderIcons", L"[biSystemMenu, biHelp]", L"[biSystemMenu,biHelp]"},
      {L"TForm", L"BorderIcons", L"[]", L"[]"},         {L"TForm", L"BorderStyle", L"bsSizeable", L"bsSizeable"},
      {L"TRzCheckBox", L"Checked", L"True", L"True"},   {L"TProgressBar", L"State", L"pbsPaused", L"pbsPaused"},
      {L"TTrackBar", L"Position", L"7", L"7"},          {L"TGlowLabel", L"Glow", L"True", L"True"},
  };
  for (const auto& c : cases) {
    // A new component for each case keeps a value set by an earlier one from passing for this
    // one's.
    auto comp = Make(c.cls);
    ASSERT_TRUE(comp->SetPropText(c.prop, c.in)) << WideToUtf8(c.prop);
    std::wstring got;
    ASSERT_TRUE(comp->GetPropText(c.prop, got));
    EXPECT_EQ(got, c.out) << WideToUtf8(c.cls) << "." << WideToUtf8(c.prop) << " = " << WideToUtf8(c.in);
  }
}

TEST_F(Registry, MissingAndNestedPropertiesAreNotPublished) {
  auto label = Make(L"TLabel");
  std::wstring text = L"unchanged";
  // A property the class lacks gives false and leaves the output string as it was.
  EXPECT_FALSE(label->GetPropText(L"Checked", text));
  EXPECT_FALSE(label->GetPropText(L"Font.Height", text));  // nested ones are not found
  EXPECT_FALSE(label->SetPropText(L"NoSuch", L"1"));
  EXPECT_EQ(text, L"unchanged");
  auto edit = Make(L"TEdit");
  // A known property with text it cannot take throws instead of returning false, so a caller can
  // tell a bad value from a missing property. Booleans take True and False in any case, but not
  // Yes.
  EXPECT_THROW(edit->SetPropText(L"MaxLength", L"many"), EConvertError);
  EXPECT_THROW(edit->SetPropText(L"Enabled", L"Yes"), EConvertError);
  EXPECT_THROW(edit->SetPropText(L"Align", L"alNowhere"), EConvertError);
  EXPECT_THROW(edit->SetPropText(L"Color", L"clNoColour"), EConvertError);
}

TEST_F(Registry, LoadsATreeSkippingUnknownsAndRenamingDuplicates) {
  DfmObject tree;
  tree.ClassName = L"TForm";
  tree.Name = L"Welcome";
  // Both the number and the text are filled in whatever the type; the type says which of them
  // counts.
  auto prop = [](const wchar_t* n, DfmValueType t, int64_t i = 0, const wchar_t* s = L"") {
    DfmProperty p;
    p.Name = n;
    p.Value.Type = t;
    p.Value.Int = i;
    p.Value.Text = s;
    return p;
  };
  // ActiveControl names an edit that is created later, among the children, so the form has to take
  // the name before the control exists.
  tree.Properties = {prop(L"Caption", DfmValueType::String, 0, L"Hello"),
                     prop(L"ClientWidth", DfmValueType::Int16, 462),
                     prop(L"OldCreateOrder", DfmValueType::False),  // not a property of ours
                     prop(L"BorderStyle", DfmValueType::Ident, 0, L"bsDialog"),
                     prop(L"ActiveControl", DfmValueType::Ident, 0, L"Edit1"),
                     prop(L"OnShow", DfmValueType::Ident, 0, L"FormShow")};
  DfmObject panel;
  panel.ClassName = L"TPanel";
  panel.Name = L"Panel1";
  DfmObject edit;
  edit.ClassName = L"TEdit";
  edit.Name = L"Edit1";
  edit.Properties = {prop(L"Text", DfmValueType::String, 0, L"abc"), prop(L"Font.Height", DfmValueType::Int8, -13),
                     prop(L"Font.Style", DfmValueType::Set), prop(L"OnChange", DfmValueType::Ident, 0, L"Edit1Change")};
  // A set carries its elements as names, which the helper has no parameter for. Index 2 is
  // Font.Style in the list above.
  edit.Properties[2].Value.Names = {L"fsBold"};
  panel.Children.push_back(edit);
  DfmObject unknown;
  unknown.ClassName = L"TMysteryControl";
  unknown.Name = L"Odd1";
  // The edit inside the unknown object must not use up a name either: the next Edit1 becomes
  // Edit2, not Edit3.
  unknown.Children.push_back(edit);  // dropped with its parent
  DfmObject second = edit;           // a second Edit1
  DfmObject memo;
  memo.ClassName = L"TMemo";
  memo.Name = L"Memo1";
  DfmProperty lines;
  lines.Name = L"Lines.Strings";
  lines.Value.Type = DfmValueType::List;
  lines.Value.Items.resize(2);
  lines.Value.Items[0].Type = lines.Value.Items[1].Type = DfmValueType::String;
  lines.Value.Items[0].Text = L"one";
  lines.Value.Items[1].Text = L"two";
  memo.Properties = {lines};
  tree.Children = {panel, unknown, second, memo};

  auto form = Make(L"TForm");
  int changes = 0;
  // FormShow is left out on purpose, so that OnShow ends up with a name but no handler.
  MethodTable methods = {{L"Edit1Change", [&](TComponent&) { ++changes; }}};
  LoadOptions opts;
  opts.Methods = &methods;
  LoadComponentTree(tree, *form, reg, opts);

  std::wstring text;
  ASSERT_TRUE(form->GetPropText(L"Caption", text));
  EXPECT_EQ(text, L"Hello");
  ASSERT_TRUE(form->GetPropText(L"BorderStyle", text));
  EXPECT_EQ(text, L"bsDialog");
  ASSERT_TRUE(form->GetPropText(L"ActiveControl", text));
  EXPECT_EQ(text, L"Edit1");
  // The form's component list is flat and in file order: the edit inside the panel counts here,
  // and the dropped objects do not. ControlCount further down takes direct children alone and so
  // gives 3.
  ASSERT_EQ(form->ComponentCount(), 4);
  EXPECT_EQ(form->Components()[0]->Name(), L"Panel1");
  EXPECT_EQ(form->Components()[1]->Name(), L"Edit1");
  EXPECT_EQ(form->Components()[2]->Name(), L"Edit2");  // class name less its T, first free number
  EXPECT_EQ(form->Components()[3]->Name(), L"Memo1");
  EXPECT_EQ(form->FindComponent(L"EDIT2"), form->Components()[2]);
  EXPECT_EQ(form->FindComponent(L"Odd1"), nullptr);
  auto* formCtl = static_cast<TControl*>(form.get());
  ASSERT_EQ(formCtl->ControlCount(), 3);  // panel, second edit, memo
  auto* panelCtl = static_cast<TControl*>(form->Components()[0]);
  ASSERT_EQ(panelCtl->ControlCount(), 1);
  auto* edit1 = static_cast<TControl*>(form->FindComponent(L"edit1"));
  EXPECT_EQ(panelCtl->Controls()[0], edit1);
  EXPECT_EQ(edit1->Font.Height, -13);
  // Styles are kept as bits, and fsBold alone gives 1.
  EXPECT_EQ(edit1->Font.Style, 1);
  // A font property in the file detaches the control from its parent's font; otherwise the
  // parent's would override the streamed height and style.
  EXPECT_FALSE(edit1->ParentFont);
  EXPECT_EQ(edit1->EventNames[L"OnChange"], L"Edit1Change");
  edit1->Fire(L"OnChange");
  EXPECT_EQ(changes, 1);
  form->Fire(L"OnShow");  // named, but the table has no such handler
  auto* memo1 = static_cast<TControl*>(form->FindComponent(L"Memo1"));
  EXPECT_EQ(memo1->Lines, (std::vector<std::wstring>{L"one", L"two"}));
}

TEST_F(Registry, ABadValueInTheFileFailsTheLoad) {
  DfmObject tree;
  tree.ClassName = L"TForm";
  DfmProperty p;
  p.Name = L"BorderStyle";
  p.Value.Type = DfmValueType::Ident;
  p.Value.Text = L"bsRound";
  tree.Properties = {p};
  // SetPropText reports an unknown enumeration name as EConvertError, but the loader must turn it
  // into a read error with the general message, so callers handle one kind of failure for a broken
  // file.
  auto form = Make(L"TForm");
  try {
    LoadComponentTree(tree, *form, reg);
    FAIL() << "no error";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), L"Invalid stream format");
  }
}

TEST_F(Registry, ManyObjectsOfOneNameEachGetAFreeNameInLinearTime) {
  // Looking each free name up from the start, over every component, took cubic time: at this
  // size far past the test's time limit.
  constexpr int kCount = 20'000;
  auto object = [](const wchar_t* cls, const wchar_t* name) {
    DfmObject o;
    o.ClassName = cls;
    o.Name = name;
    return o;
  };
  DfmObject tree = object(L"TForm", L"Form1");
  tree.Children.assign(kCount, object(L"TEdit", L"Edit1"));
  // A free name a later object would otherwise take.
  tree.Children.insert(tree.Children.begin() + 1, object(L"TEdit", L"Edit5"));
  auto form = Make(L"TForm");
  LoadComponentTree(tree, *form, reg);
  // The extra Edit5 makes it one more than kCount. It comes second, so it holds its name before
  // the duplicates are numbered: indexes 2 to 4 get Edit2 to Edit4, index 5 skips to Edit6, and
  // from there index k gets Edit(k + 1), ending with Edit20001 at index 20,000.
  ASSERT_EQ(form->ComponentCount(), kCount + 1);
  EXPECT_EQ(form->Components()[0]->Name(), L"Edit1");
  EXPECT_EQ(form->Components()[1]->Name(), L"Edit5");
  EXPECT_EQ(form->Components()[2]->Name(), L"Edit2");
  EXPECT_EQ(form->Components()[4]->Name(), L"Edit4");
  EXPECT_EQ(form->Components()[5]->Name(), L"Edit6");
  EXPECT_EQ(form->Components()[kCount]->Name(), L"Edit" + IntToStr(kCount + 1));
  EXPECT_EQ(form->FindComponent(L"edit" + IntToStr(kCount + 1)), form->Components()[kCount]);
}

TEST_F(Registry, FindingByNameFollowsRenamesAndRemovals) {
  auto form = Make(L"TForm");
  auto make = [&](const wchar_t* name) {
    const ClassInfo* cls = reg.Find(L"TEdit");
    // Insert hands the component to the form and returns a plain pointer. The name is set
    // afterwards, so the form has to learn of it through the rename.
    TComponent* c = form->Insert(cls->Create(*cls, form.get()));
    c->SetName(name);
    return c;
  };
  TComponent* a = make(L"Alpha");
  TComponent* b = make(L"Beta");
  TComponent* twin = make(L"alpha");  // the same name in another case
  EXPECT_EQ(form->FindComponent(L"ALPHA"), a);  // the first inserted of that name
  a->SetName(L"Gamma");
  // Once the first holder gives up the name, the search must fall through to the other component
  // that still bears it, not come back empty.
  EXPECT_EQ(form->FindComponent(L"alpha"), twin);
  EXPECT_EQ(form->FindComponent(L"gamma"), a);
  // The twin moves away first, so that Alpha belongs to one component again when it is taken back.
  twin->SetName(L"Delta");
  a->SetName(L"Alpha");
  EXPECT_EQ(form->FindComponent(L"Alpha"), a);
  form->Remove(b);
  EXPECT_EQ(form->FindComponent(L"Beta"), nullptr);
  // A component without a name cannot be found, not even by searching for the empty string.
  a->SetName(L"");
  EXPECT_EQ(form->FindComponent(L"Alpha"), nullptr);
  EXPECT_EQ(form->FindComponent(L""), nullptr);
}

TEST_F(Registry, WhatTheComponentsTakeCountsAgainstTheLoadsBudget) {
  using namespace zov::testdfm;
  // A 512 x 512 picture (1 MB of data, 1 MB of pixels) and a memo of 20,000 lines (1.5 MB):
  // each loads within 4 MB, not within what its bytes alone would fit.
  const Bytes png = zov::testimages::MakePng(512, 512, zov::testimages::Rgba{1, 2, 3, 255});
  Stream picture;
  picture.b = {'T', 'P', 'F', '0'};
  picture.object("TForm", "Form1").end();
  picture.object("TImage", "Image1")
      .bin("Picture.Data", zov::testimages::Concat({zov::testimages::ShortString("TPngImage"), png}))
      .end()
      .end();
  picture.end();
  Stream memo;
  memo.b = {'T', 'P', 'F', '0'};
  memo.object("TForm", "Form1").end();
  memo.object("TMemo", "Memo1").name("Lines.Strings").u8(1);
  // The 20,000 lines of 21 characters come to 420,000 characters. In the file they would fit the 1
  // MB that the memo fails within below, so that failure comes from what the loaded lines take.
  for (int i = 0; i < 20'000; ++i) memo.u8(6).name("a line of some twenty");
  memo.u8(0).end().end().end();
  struct Case {
    const char* Name;
    Bytes File;
    // 1536 << 10 is 1.5 MB: room for the picture's 1 MB of data, but not for its 1 MB of pixels as
    // well.
    uint64_t TooSmall;
  } cases[] = {{"picture", picture.File(), 1536u << 10}, {"memo", memo.File(), 1u << 20}};
  for (const Case& c : cases) {
    // The tree is read once, with no budget, so the budgets below measure the creation of the
    // components alone.
    const DfmObject tree = ReadDfm(c.File);
    {
      auto form = Make(L"TForm");
      TDefinitionBudget budget(4u << 20);
      LoadOptions options;
      options.Budget = &budget;
      LoadComponentTree(tree, *form, reg, options);
      EXPECT_LT(budget.Left(), 4u << 20) << c.Name;
      // The budget is declared after the form and is destroyed before it. A component that kept
      // its pointer past the load would be left with a dangling one.
      for (TComponent* comp : form->Components()) EXPECT_EQ(comp->LoadBudget, nullptr) << c.Name;
    }
    auto form = Make(L"TForm");
    TDefinitionBudget budget(c.TooSmall);
    LoadOptions options;
    options.Budget = &budget;
    try {
      LoadComponentTree(tree, *form, reg, options);
      ADD_FAILURE() << c.Name << " loaded within " << c.TooSmall;
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), L"Invalid stream format") << c.Name;
    }
    // The pointers must be cleared on the way out of a failed load too, since the components made
    // before the error still belong to the form.
    for (TComponent* comp : form->Components()) EXPECT_EQ(comp->LoadBudget, nullptr) << c.Name;
  }
}

TEST_F(Registry, FontHeightsAreKeptWithinBounds) {
  using namespace zov::testdfm;
  // Such heights sent the rasteriser past 2 GB for the lists and the memo.
  struct Case {
    // A height past the bound is cut to it and keeps its sign; -13 lies within and stays.
    // INT32_MIN has no positive counterpart in 32 bits, so a check by way of its absolute value
    // would overflow.
    const char* Class;
    int32_t Height;
    int64_t Want;
  } cases[] = {
      {"TListBox", -46007, -kMaxFontHeight}, {"TCheckListBox", -46007, -kMaxFontHeight},
      {"TComboBox", -46007, -kMaxFontHeight}, {"TMemo", -46007, -kMaxFontHeight},
      {"TEdit", 46007, kMaxFontHeight},       {"TListBox", INT32_MIN, -kMaxFontHeight},
      {"TMemo", -kMaxFontHeight, -kMaxFontHeight}, {"TComboBox", -13, -13},
  };
  for (const Case& c : cases) {
    Stream s;
    s.b = {'T', 'P', 'F', '0'};
    s.object("TForm", "Form1").end();
    s.object(c.Class, "Control1").num("Font.Height", c.Height).end().end();
    s.end();
    auto form = LoadForm(reg, s.File());
    auto* control = static_cast<TControl*>(form->FindComponent(L"Control1"));
    ASSERT_NE(control, nullptr) << c.Class;
    EXPECT_EQ(control->Font.Height, c.Want) << c.Class << " " << c.Height;
  }
  // Scaling to the screen may take a height past the bound: the font made stays within it.
  TFont font;
  // Setting the field directly bypasses the bound applied while loading, so MakeFont has to apply
  // it itself. The height is read back from the GDI object, which shows what the system was really
  // given.
  font.Height = -kMaxFontHeight * 96;
  UniqueGdiObject made(MakeFont(font));
  ASSERT_TRUE(made);
  LOGFONTW lf{};
  ASSERT_NE(GetObjectW(made.get(), sizeof(lf), &lf), 0);
  EXPECT_EQ(lf.lfHeight, -kMaxFontHeight);
}

}  // namespace
