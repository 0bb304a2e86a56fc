#include "platform/forms/ClassRegistry.h"

#include <gtest/gtest.h>

#include "platform/classes/SysUtils.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StandardClasses.h"

using namespace zov;

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { RegisterStandardClasses(reg); }
  std::unique_ptr<TComponent> Make(const wchar_t* cls) {
    const ClassInfo* c = reg.Find(cls);
    EXPECT_NE(c, nullptr);
    return c->Create(*c, nullptr);
  }
  ClassRegistry reg;
};

TEST_F(Registry, IsAFollowsTheClassHierarchy) {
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
  EXPECT_FALSE(label->GetPropText(L"Checked", text));
  EXPECT_FALSE(label->GetPropText(L"Font.Height", text));  // nested ones are not found
  EXPECT_FALSE(label->SetPropText(L"NoSuch", L"1"));
  EXPECT_EQ(text, L"unchanged");
  auto edit = Make(L"TEdit");
  EXPECT_THROW(edit->SetPropText(L"MaxLength", L"many"), EConvertError);
  EXPECT_THROW(edit->SetPropText(L"Enabled", L"Yes"), EConvertError);
  EXPECT_THROW(edit->SetPropText(L"Align", L"alNowhere"), EConvertError);
  EXPECT_THROW(edit->SetPropText(L"Color", L"clNoColour"), EConvertError);
}

TEST_F(Registry, LoadsATreeSkippingUnknownsAndRenamingDuplicates) {
  DfmObject tree;
  tree.ClassName = L"TForm";
  tree.Name = L"Welcome";
  auto prop = [](const wchar_t* n, DfmValueType t, int64_t i = 0, const wchar_t* s = L"") {
    DfmProperty p;
    p.Name = n;
    p.Value.Type = t;
    p.Value.Int = i;
    p.Value.Text = s;
    return p;
  };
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
  edit.Properties[2].Value.Names = {L"fsBold"};
  panel.Children.push_back(edit);
  DfmObject unknown;
  unknown.ClassName = L"TMysteryControl";
  unknown.Name = L"Odd1";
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
  EXPECT_EQ(edit1->Font.Style, 1);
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
  auto form = Make(L"TForm");
  try {
    LoadComponentTree(tree, *form, reg);
    FAIL() << "no error";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), L"Invalid stream format");
  }
}

}  // namespace
