/*
 * Checks how a dialog form is built from a definition file and how rule lines then change its
 * controls. The loading tests write a definition into a temporary folder, construct the form from
 * that path and read the result back through fields, property text and owned components. Two tests
 * go on to create the real window, because taskbar style and resizing can only be seen there. The
 * rule tests put lines straight into RulesText, which the pool otherwise fills from the file
 * beside the definition, then call ApplyRules and look at the controls again.
 */
#include "dialogs/form/PoolTemplate.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "dialogs/form/tests/DialogFiles.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/SystemFacts.h"

using namespace zov;
using namespace zov::testdialogs;

namespace {

// Fixed answers about the system, so that the sizes, font heights and PixelsPerInch expected below
// do not depend on the DPI or Windows version of the machine running the tests.
struct Facts96 : ISystemFacts {
  bool CompositionEnabled() const override { return false; }
  bool ThemesActive() const override { return true; }
  TWindowsVersion WindowsVersion() const override { return {6, 1, 7601}; }
  int ScreenDpi() const override { return 96; }
};

class PoolTemplateTest : public ::testing::Test {
 protected:
  // Runs before each test body, so the facts are in place when a form is constructed. A form local
  // to a test body is destroyed before TearDown runs, and folder_ goes last, with the fixture
  // object.
  void SetUp() override { SetSystemFacts(std::make_unique<Facts96>()); }
  void TearDown() override { SetSystemFacts(nullptr); }
  // Definitions that are meant to load go through here. Text written to disk as it stands is
  // refused with EReadError, as a later test shows.
  std::wstring Write(const std::wstring& name, const std::wstring& text) {
    return WriteDefinition(folder_.Path(), name, text);
  }
  std::unique_ptr<TPoolTemplate> Licence() {
    auto form = std::make_unique<TPoolTemplate>(Write(L"Licence.dfm", kLicenceDialog));
    return form;
  }
  // Uses EXPECT because ASSERT needs a function returning void. A property that cannot be read is
  // therefore reported by name, and the test goes on with whatever the text holds.
  static std::wstring Prop(const TComponent& c, const wchar_t* name) {
    std::wstring text;
    EXPECT_TRUE(c.GetPropText(name, text)) << WideToUtf8(name);
    return text;
  }
  // Packs one rule per list item into CommaText, the same form in which LoadDialogRules hands a
  // rules file to RulesText. The list does the quoting, so rules may contain spaces.
  static std::wstring Rules(std::initializer_list<std::wstring> lines) {
    TStringList list;
    for (const auto& l : lines) list.Add(l);
    return list.CommaText();
  }
  testfixtures::TTempFolder folder_{L"pooltemplate"};
};

TEST_F(PoolTemplateTest, AnEmptyDefinitionLeavesTheBuiltInForm) {
  TPoolTemplate form(Write(L"Empty.dfm", L"object Empty: TEmpty\nend\n"));
  EXPECT_EQ(form.Caption, L"PoolTemplate");
  EXPECT_EQ(Prop(form, L"BorderStyle"), L"bsDialog");
  EXPECT_EQ(Prop(form, L"Position"), L"poScreenCenter");
  EXPECT_EQ(form.ClientWidth, 462);
  EXPECT_EQ(form.ClientHeight, 181);
  EXPECT_EQ(form.Font.Name, L"MS Sans Serif");
  EXPECT_EQ(form.Font.Height, -11);
  EXPECT_EQ(form.PixelsPerInch, 96);
  // The definition calls its object Empty, but the form does not take that name. What identifies
  // it is the file name without its folder, in Hint and DefinitionName().
  EXPECT_EQ(form.Name(), L"");
  EXPECT_EQ(form.Hint, L"Empty.dfm");
  EXPECT_EQ(form.DefinitionName(), L"Empty.dfm");
  EXPECT_TRUE(form.KeyPreview);
  const std::pair<const wchar_t*, const wchar_t*> events[] = {
      {L"OnCanResize", L"FormCanResize"}, {L"OnCloseQuery", L"FormCloseQuery"}, {L"OnCreate", L"FormCreate"},
      {L"OnDestroy", L"FormDestroy"},     {L"OnKeyDown", L"FormKeyDown"},       {L"OnPaint", L"FormPaint"},
      {L"OnShow", L"FormShow"}};
  for (const auto& [event, handler] : events) {
    // The handler's name and the callable are separate entries, so both are checked: a name alone
    // would not make the event run.
    EXPECT_EQ(form.EventNames[event], handler) << WideToUtf8(event);
    EXPECT_TRUE(form.Events[event]) << WideToUtf8(event);
  }
  // The form's own components come first and keep their names.
  ASSERT_GE(form.ComponentCount(), 2);
  EXPECT_EQ(form.Components()[0]->Name(), L"Designer");
  EXPECT_EQ(form.Components()[1]->Name(), L"ShellResources");
  const int64_t touch = TPoolTemplate::kTabletPenTapFeedback | TPoolTemplate::kTabletPenBarrelFeedback |
                        TPoolTemplate::kTabletFlicks | TPoolTemplate::kTabletFlickFallbackKeys;
  // Comparing with the whole mask demands all four bits; a plain non-zero test would pass with
  // just one. Other options may be set as well.
  EXPECT_EQ(form.TabletOptions & touch, touch);
}

TEST_F(PoolTemplateTest, TheTimersRunAsTheFormNeedsThem) {
  TPoolTemplate form(Write(L"Empty.dfm", L"object Empty: TEmpty\nend\n"));
  ASSERT_NE(form.ProgressTimer(), nullptr);
  ASSERT_NE(form.MetaTimer(), nullptr);
  EXPECT_TRUE(form.ProgressTimer()->Enabled());
  EXPECT_TRUE(form.ProgressTimer()->Running());
  EXPECT_EQ(form.ProgressTimer()->Interval(), 1000);
  EXPECT_TRUE(form.ProgressTimer()->Events[L"OnTimer"]);
  // The handler is already attached while this timer is off, so enabling it is all that is left to
  // do.
  EXPECT_FALSE(form.MetaTimer()->Enabled());
  EXPECT_FALSE(form.MetaTimer()->Running());
  EXPECT_TRUE(form.MetaTimer()->Events[L"OnTimer"]);
}

TEST_F(PoolTemplateTest, CreationTurnsTheSystemErrorBoxesOff) {
  // The error mode belongs to the process, so it is cleared first. Bits found afterwards must have
  // been set while the form was being constructed.
  SetErrorMode(0);
  TPoolTemplate form(Write(L"Empty.dfm", L"object Empty: TEmpty\nend\n"));
  EXPECT_EQ(GetErrorMode() & 7u, 7u);
  EXPECT_FALSE(form.GlassScaled);
}

TEST_F(PoolTemplateTest, TheDefinitionOverridesTheBuiltInValues) {
  auto form = Licence();
  EXPECT_EQ(form->Caption, L"Licence");
  EXPECT_EQ(form->ClientWidth, 400);
  EXPECT_EQ(form->ClientHeight, 200);
  EXPECT_EQ(form->Hint, L"Licence.dfm");
  // The cast gives null both when no such component exists and when it is not a control, so the
  // one assertion covers both.
  auto* edit = dynamic_cast<TControl*>(form->FindComponent(L"Edit1"));
  ASSERT_NE(edit, nullptr);
  // The expected path is the edit's text: for an edit, Caption and the Text property give the same
  // string.
  EXPECT_EQ(edit->Caption, L"C:\\Apps");
  EXPECT_EQ(edit->Parent(), form.get());
}

TEST_F(PoolTemplateTest, OnlyTheDialogClassesAreTakenAndUnknownPropertiesAreSkipped) {
  TPoolTemplate form(Write(L"Mixed.dfm", LR"(object Mixed: TMixed
  Caption = 'Mixed'
  NoSuchFormProperty = 5
  object Panel1: TPanel
    NoSuchProperty = 'x'
    Caption = 'Panel'
    object Edit1: TEdit
      Text = 'inside'
    end
  end
  object CheckBox1: TCheckBox
    Caption = 'not a dialog class'
  end
  object Frame1: TNoSuchFrame
    object Button1: TButton
      Caption = 'inside an unknown class'
    end
  end
  object Timer1: TTimer
  end
  object Designer2: TRFDesigner
  end
  object RzCheckBox1: TRzCheckBox
    Caption = 'taken'
  end
end
)"));
  EXPECT_EQ(form.Caption, L"Mixed");
  // Edit1 sits inside Panel1 in the definition, yet the form finds it directly, so nested controls
  // must be reachable from the form as well.
  EXPECT_NE(form.FindComponent(L"Panel1"), nullptr);
  EXPECT_NE(form.FindComponent(L"Edit1"), nullptr);
  // This control follows all the skipped objects. Finding it shows that the reader passes over a
  // whole unknown block, nested children included, and picks up again at the right place.
  EXPECT_NE(form.FindComponent(L"RzCheckBox1"), nullptr);
  for (const wchar_t* skipped : {L"CheckBox1", L"Frame1", L"Button1", L"Timer1", L"Designer2"})
    EXPECT_EQ(form.FindComponent(skipped), nullptr) << WideToUtf8(skipped);
}

TEST_F(PoolTemplateTest, TheClassSetIsTheFortyFour) {
  // The second name is in lower case on purpose: the lookup must ignore letter case.
  for (const wchar_t* name : {L"TLabel", L"trzcheckbox", L"THtmlViewer", L"TPTShellCombo", L"TAeroPngButton"})
    EXPECT_TRUE(TPoolTemplate::IsRegisteredDialogClass(name)) << WideToUtf8(name);
  for (const wchar_t* name : {L"TCheckBox", L"TRadioButton", L"TListView", L"TTimer", L"TForm", L"TPoolTemplate",
                              L"TRFDesigner", L"TShellResources", L"TPopupMenu", L"TImageList"})
    EXPECT_FALSE(TPoolTemplate::IsRegisteredDialogClass(name)) << WideToUtf8(name);
}

TEST_F(PoolTemplateTest, ANameTheFormUsesGoesToTheClassNameWithANumber) {
  TPoolTemplate form(Write(L"Names.dfm", LR"(object Names: TNames
  object Designer: TEdit
    Text = 'renamed'
  end
end
)"));
  EXPECT_EQ(form.Components()[0]->Name(), L"Designer");
  // Designer is already taken by the form's own first component, so the TEdit comes out as Edit2:
  // its class name without the T, followed by a number.
  auto* edit = dynamic_cast<TControl*>(form.FindComponent(L"Edit2"));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->Caption, L"renamed");
}

TEST_F(PoolTemplateTest, ATextFormDefinitionOrAMissingFileDoesNotLoad) {
  const std::wstring text = folder_.Path() + L"Text.dfm";
  WriteFileBytes(text, "object Text: TText\r\n  Caption = 'as text'\r\nend\r\n");
  // The braces matter. With parentheses, TPoolTemplate(text); would declare a new variable called
  // text instead of constructing a form from the path.
  EXPECT_THROW(TPoolTemplate{text}, EReadError);
  EXPECT_THROW(TPoolTemplate{folder_.Path() + L"Missing.dfm"}, EOSError);
  // A definition cut short.
  const testdfm::Bytes whole = testdfm::Compile(testdfm::TextForm(kLicenceDialog).Parse());
  const std::wstring cut = folder_.Path() + L"Cut.dfm";
  // The bytes kept are unchanged, so the only thing wrong with this file is that its data ends too
  // early.
  WriteFileBytes(cut, std::string_view(reinterpret_cast<const char*>(whole.data()), whole.size() / 2));
  EXPECT_THROW(TPoolTemplate{cut}, EReadError);
}

TEST_F(PoolTemplateTest, TheDefinitionFolderIsCurrentOnlyWhileItLoads) {
  const std::wstring before = GetCurrentFolder();
  auto form = Licence();
  EXPECT_EQ(GetCurrentFolder(), before);
  // A constructor that throws must put the folder back too. The current folder is shared by the
  // whole process, so a leftover change would affect relative paths elsewhere.
  EXPECT_THROW(TPoolTemplate{folder_.Path() + L"Missing.dfm"}, EOSError);
  EXPECT_EQ(GetCurrentFolder(), before);
}

TEST_F(PoolTemplateTest, EveryDialogHasItsOwnTaskbarButton) {
  auto form = Licence();
  // Creating the handle must not show the window. RegisterPoolDialog depends on this, as it
  // creates the handle of each form it makes at registration.
  form->CreateHandle();
  ASSERT_TRUE(form->HandleAllocated());
  EXPECT_TRUE(GetWindowLongPtrW(form->Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  EXPECT_FALSE(IsWindowVisible(form->Handle()));
}

TEST_F(PoolTemplateTest, TheEngineSizesTheDialogWhileOtherResizesAreRefused) {
  auto form = Licence();
  // The refusal the form's resize handler gives.
  form->Events[L"OnCanResize"] = [&](TComponent&) { form->CanResize = false; };
  form->CreateHandle();
  RECT client{};
  GetClientRect(form->Handle(), &client);
  EXPECT_EQ(client.right, 400);
  EXPECT_EQ(client.bottom, 200);
  // A size set through the property must get past the refusing handler: the client width goes from
  // 400 to 480 although CanResize is answered with false.
  ASSERT_TRUE(form->SetPropText(L"ClientWidth", L"480"));
  GetClientRect(form->Handle(), &client);
  EXPECT_EQ(client.right, 480);
  RECT window{};
  GetWindowRect(form->Handle(), &window);
  // Asks for 50 pixels more each way from outside. The client area would become 530 by 250 if this
  // were let through, but it must stay 480 by 200. SWP_NOMOVE makes the zero position irrelevant.
  SetWindowPos(form->Handle(), nullptr, 0, 0, window.right - window.left + 50, window.bottom - window.top + 50,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  GetClientRect(form->Handle(), &client);
  EXPECT_EQ(client.right, 480);
  EXPECT_EQ(client.bottom, 200);
  // The handler must still be registered after the property change, or later outside resizes would
  // no longer be refused.
  EXPECT_TRUE(form->Events.count(L"OnCanResize"));
}

// ---- Rules ----------------------------------------------------------------------------------

TEST_F(PoolTemplateTest, ATickedCheckBoxEnablesTheButton) {
  auto form = Licence();
  // Two opposite rules are needed because a rule whose condition fails changes nothing. With only
  // the first, unticking the box would leave the button enabled.
  form->RulesText = Rules({L"IF (CheckBox1.Checked = True)  THEN  Button1.Enabled := True;",
                           L"IF (CheckBox1.Checked <> True)  THEN  Button1.Enabled := False;"});
  auto* button = dynamic_cast<TControl*>(form->FindComponent(L"Button1"));
  ASSERT_NE(button, nullptr);
  form->ApplyRules();
  EXPECT_FALSE(button->Enabled);
  // The names differ in case from the definition's, so this also checks that controls and
  // properties are matched without regard to case.
  form->SetControlProperty(L"checkbox1", L"CHECKED", L"True");
  form->ApplyRules();
  EXPECT_TRUE(button->Enabled);
  form->SetControlProperty(L"CheckBox1", L"Checked", L"False");
  form->ApplyRules();
  EXPECT_FALSE(button->Enabled);
}

TEST_F(PoolTemplateTest, LaterRulesSeeEarlierOnesAndValuesNameProperties) {
  auto form = Licence();
  // The rules run in order on live values. The first turns the caption from Label1 into C:\Apps,
  // and only then can the second match and set Done. The third compares Done with done, fails, and
  // leaves Edit1 alone.
  form->RulesText = Rules({L"IF (Label1.Caption = Label1)  THEN  Label1.Caption := Edit1.Text;",
                           L"IF (Label1.Caption = C:\\Apps)  THEN  Button1.Caption := Done;",
                           // The comparison is exact: letter case counts.
                           L"IF (Button1.Caption = done)  THEN  Edit1.Text := lower;"});
  form->ApplyRules();
  EXPECT_EQ(form->GetControlProperty(L"Label1", L"Caption"), L"C:\\Apps");
  EXPECT_EQ(form->GetControlProperty(L"Button1", L"Caption"), L"Done");
  EXPECT_EQ(form->GetControlProperty(L"Edit1", L"Text"), L"C:\\Apps");
}

TEST_F(PoolTemplateTest, AValueWithADotStaysUnlessItNamesAControlProperty) {
  auto form = Licence();
  struct Case {
    const wchar_t* Written;
    const wchar_t* Resolved;
  } cases[] = {
      {L"1.5", L"1.5"},                 // no control "1"
      {L"Edit1.Text", L"C:\\Apps"},
      {L"EDIT1.text", L"C:\\Apps"},
      {L"Edit1.NoSuch", L"Edit1.NoSuch"},
      {L"Edit1.Font.Height", L"Edit1.Font.Height"},  // nested properties are not published
      {L"Edit1", L"Edit1"},
      {L".Text", L".Text"},
  };
  for (const Case& c : cases) {
    // ResolveRuleValue rewrites its argument in place, so each case works on a copy. Text that
    // names no control property comes back unchanged and serves as a literal.
    std::wstring value = c.Written;
    form->ResolveRuleValue(value);
    EXPECT_EQ(value, c.Resolved) << WideToUtf8(c.Written);
  }
}

TEST_F(PoolTemplateTest, PropertiesByTextFindOnlyPublishedPropertiesOfOwnedComponents) {
  auto form = Licence();
  EXPECT_EQ(form->GetControlProperty(L"button1", L"enabled"), L"False");
  EXPECT_EQ(form->GetControlProperty(L"Button1", L"Font.Height"), L"");
  EXPECT_EQ(form->GetControlProperty(L"NoSuch", L"Caption"), L"");
  EXPECT_EQ(form->GetControlProperty(L"", L""), L"");
  // Setting an unknown component or property is ignored without an exception, and the getter
  // answers an empty string. A caller cannot tell a missing property from an empty one.
  form->SetControlProperty(L"NoSuch", L"Caption", L"x");
  form->SetControlProperty(L"Button1", L"NoSuch", L"x");
  form->SetControlProperty(L"", L"", L"");
  EXPECT_EQ(form->GetControlProperty(L"Button1", L"Caption"), L"Next");
  // A value the property cannot take reaches the caller of the rules.
  form->RulesText = Rules({L"IF (Button1.Caption = Next)  THEN  Button1.Enabled := Maybe;"});
  EXPECT_THROW(form->ApplyRules(), EConvertError);
}

TEST_F(PoolTemplateTest, LinesWithoutTheGrammarChangeNothing) {
  auto form = Licence();
  // The last line names a condition that is true, since Button1 starts disabled, but it breaks off
  // before THEN. It must be passed over quietly like the empty and garbage lines.
  form->RulesText = Rules({L"", L"IF", L"garbage without separators", L"IF (Button1.Enabled = False"});
  form->ApplyRules();
  EXPECT_EQ(form->GetControlProperty(L"Button1", L"Enabled"), L"False");
  EXPECT_EQ(form->GetControlProperty(L"Button1", L"Caption"), L"Next");
}

}  // namespace
