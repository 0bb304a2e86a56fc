/*
 * Runs dialog preparation on forms compiled from definition text and checks the controls, their
 * windows and their bound handlers. The fixture starts the dialog engine on a temporary folder,
 * and Load registers a form there under key 0 with handlers that only record their calls. A test
 * then sets variables, writes files or replaces the system facts, calls PrepareDialog or
 * UnprepareDialog, and reads the result. Variables, language and load-time texts are shared state,
 * so they are cleared between tests and, where needed, within one. The last tests call the text,
 * folder and file-name helpers directly.
 */
#include "dialogs/preparation/DialogPreparation.h"
#include "dialogs/preparation/SupportFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/form/PoolTemplate.h"
#include "dialogs/pool/DialogPool.h"
#include "dialogs/pool/LoadTimeTexts.h"
#include "dialogs/service/DialogPeriphery.h"
#include "engine/core/Components.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/forms/Application.h"
#include "platform/forms/ComCtrls.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/ImgList.h"
#include "platform/forms/StdCtrls.h"
#include "platform/forms/SystemFacts.h"
#include "platform/forms/tests/DefinitionText.h"

using namespace zov;

namespace {

// Fixed answers for composition, themes, Windows version and screen DPI, so the glass tests give
// the same result on every machine. An instance is handed over through SetSystemFacts, and
// TearDown removes it with a null pointer.
struct FakeFacts : ISystemFacts {
  FakeFacts(bool composition, bool themes, TWindowsVersion version, int dpi)
      : composition(composition), themes(themes), version(version), dpi(dpi) {}
  bool CompositionEnabled() const override { return composition; }
  bool ThemesActive() const override { return themes; }
  TWindowsVersion WindowsVersion() const override { return version; }
  int ScreenDpi() const override { return dpi; }
  bool composition, themes;
  TWindowsVersion version;
  int dpi;
};

// A dialog made from its definition text in a folder of its own and registered in the pool,
// with every handler of the form replaced by one that notes its name, as the real ones run
// (never while preparation works).
class PreparationTest : public testfixtures::EngineStateFixture {
 protected:
  // The folder has to exist before InitDialogEngine, which takes its path. Language and load-time
  // texts are globals and start empty for each test.
  void SetUp() override {
    EngineStateFixture::SetUp();
    folder_ = std::make_unique<testfixtures::TTempFolder>(L"prep");
    ClearLoadTimeTexts();
    CurrentLanguageName.clear();
    InitDialogEngine(folder_->Path());
  }
  // The engine stops first and the folder goes after it. FeatureImages is reset before images_
  // because the function a test installs there returns the raw handle that images_ owns.
  void TearDown() override {
    DoneDialogEngine();
    DialogPeripheryServices().FeatureImages = nullptr;
    images_.reset();
    ClearLoadTimeTexts();
    ClearComponents();
    CurrentLanguageName.clear();
    SetSystemFacts(nullptr);
    folder_.reset();
    EngineStateFixture::TearDown();
  }

  const std::wstring& Folder() const { return folder_->Path(); }

  // ASSERT_TRUE leaves only this helper when a write fails; the calling test runs on, already
  // marked as failed.
  void WriteFile(const std::wstring& name, std::string_view bytes) const {
    ASSERT_TRUE(WriteFileBytes(Folder() + name, bytes)) << WideToUtf8(name);
  }

  // Loads a dialog whose form holds Children (definition text) under key 0.
  TPoolTemplate& Load(const std::wstring& children, const std::wstring& formProps = L"Caption = 'Setup'") {
    const std::wstring text = L"object Welcome: TForm\n Width = 300\n Height = 200\n " + formProps + L"\n" + children + L"\nend\n";
    const testdfm::Bytes file = testdfm::Compile(testdfm::TextForm(text).Parse());
    WriteFile(L"Welcome.dfm", std::string(file.begin(), file.end()));
    WriteFile(L"Welcome.dfm.zovf", "");
    EXPECT_NE(RegisterPoolDialog(L"0", Folder() + L"Welcome.dfm"), -1);
    TPoolTemplate* form = GetPoolDialog(L"0");
    EXPECT_NE(form, nullptr);
    // Handlers() hands out a const table, so the cast allows each handler to be replaced in place
    // under its own name. Preparation that binds by name then reaches the recorder.
    for (auto& [name, handler] : const_cast<MethodTable&>(form->Handlers())) {
      // The name is copied into the lambda, because the loop's reference ends with the iteration
      // while the handler runs later.
      handler = [this, name = name](TComponent& sender) {
        // Calls made while DialogPreparing is set are dropped, so calls_ shows only what runs
        // outside preparation, for example "TreeView1Change:Tree".
        if (!DialogPreparing) calls_.push_back(name + L":" + sender.Name());
      };
    }
    return *form;
  }

  template <class T = TControl>
  T& Control(TPoolTemplate& form, const wchar_t* name) {
    auto* c = dynamic_cast<T*>(form.FindComponent(name));
    EXPECT_NE(c, nullptr) << WideToUtf8(name);
    return *c;
  }

  // The handler an event of a control reaches: the name the form binds it by.
  std::wstring BoundHandler(TComponent& c, const wchar_t* event) {
    // Finds the binding by running it: the recorder notes "Button1Click:B" and the part before the
    // colon is returned. "(none)" means no handler is bound, "(silent)" one that recorded nothing.
    // It clears calls_, so a test has to check the calls made by preparation before using this.
    const auto it = c.Events.find(event);
    if (it == c.Events.end() || !it->second) return L"(none)";
    calls_.clear();
    it->second(c);
    return calls_.empty() ? L"(silent)" : calls_.back().substr(0, calls_.back().find(L':'));
  }

  // Entries of the form "handler:control", in the order in which the handlers ran.
  std::vector<std::wstring> calls_;
  // Owns the image list that the feature tree only borrows, so it has to live until the dialogs
  // are gone.
  UniqueImageList images_;

 private:
  std::unique_ptr<testfixtures::TTempFolder> folder_;
};

// The cast is to a reference, so a control that is not a memo throws instead of giving an empty
// text. Rich edits pass as well.
std::wstring MemoText(TControl& c) { return dynamic_cast<TCustomMemo&>(c).Text(); }

// The class table: what each class gets from its definition and the variables.
struct ClassCase {
  const char* Title;
  std::wstring Definition;
  std::vector<std::pair<std::wstring, std::wstring>> Variables;
  std::wstring Event, Handler;  // the binding preparation makes
  // Turns the state a row is about (caption, position, ticks, selection) into text, so that all
  // rows compare in the same way.
  std::function<std::wstring(TControl&)> Read;
  std::wstring Expected;
};

std::wstring CaptionOf(TControl& c) { return c.Caption; }

// Whether a list view's window has the double-buffered list style, and the control double
// buffering.
std::wstring ListStyleOf(TControl& c) {
  // Only an existing window is asked for its style; a control without one counts as "no style".
  const bool style = c.HandleAllocated() && (GetListViewExtendedStyle(c.Handle()) & LVS_EX_DOUBLEBUFFER) != 0;
  return std::wstring(style ? L"style" : L"no style") + (c.DoubleBuffered ? L" buffered" : L"");
}

// Each row loads a form with a single control named C, prepares it, and checks both the handler
// bound to one event and the value shown. "(none)" as the handler demands that preparation binds
// nothing to that event.
TEST_F(PreparationTest, ClassTableBindsHandlersAndShowsValues) {
  // The rows for progress show the edge cases: 150 is cut to 100, -5 is raised to 0, and "half",
  // not a number, gives 100. An empty value splits the classes: the progress bar keeps its
  // designed 30, the gauge shows 100. Bound items match without regard to case, so "B" selects
  // item "b" at index 1.
  const std::vector<ClassCase> cases = {
      {"label expands", L"object C: TLabel\n Caption = '$PRODUCT$ setup'\n end", {{L"PRODUCT", L"Widget"}},
       L"OnClick", L"Label1Click", CaptionOf, L"Widget setup"},
      {"undefined stays", L"object C: TLabel\n Caption = 'for $NOSUCH$'\n end", {}, L"OnClick", L"Label1Click",
       CaptionOf, L"for $NOSUCH$"},
      {"button", L"object C: TButton\n Caption = '$NEXT$'\n end", {{L"NEXT", L"Next >"}}, L"OnClick",
       L"Button1Click", CaptionOf, L"Next >"},
      {"bit button after button", L"object C: TBitBtn\n Caption = 'Go'\n end", {}, L"OnClick", L"BitBtn1Click",
       CaptionOf, L"Go"},
      {"aero button after button", L"object C: TAeroButton\n Caption = 'Go'\n end", {}, L"OnClick",
       L"AeroButton1Click", CaptionOf, L"Go"},
      {"aero back button: the png row wins", L"object C: TAeroBackButton\n end", {}, L"OnClick",
       L"AeroPngButton1Click", CaptionOf, L""},
      {"speed button", L"object C: TSpeedButton\n Caption = 'S'\n end", {}, L"OnClick", L"SpeedButton1Click",
       CaptionOf, L"S"},
      {"bitmap button", L"object C: TRzBmpButton\n Caption = 'B'\n end", {}, L"OnClick", L"Button1Click",
       CaptionOf, L"B"},
      {"image", L"object C: TImage\n end", {}, L"OnClick", L"Image1Click", CaptionOf, L""},
      {"shape", L"object C: TShape\n end", {}, L"OnMouseUp", L"Shape1MouseUp", CaptionOf, L""},
      {"check box bound", L"object C: TRzCheckBox\n Hint = 'ACCEPT'\n Caption = 'I accept'\n end",
       {{L"ACCEPT", L"true"}}, L"OnClick", L"CheckBox1Click",
       [](TControl& c) { return c.Checked ? L"checked " + c.Caption : c.Caption; }, L"checked I accept"},
      {"radio button bound as $NAME$", L"object C: TRzRadioButton\n Hint = '$OPT$'\n end", {{L"OPT", L"-1"}},
       L"OnClick", L"RadioButton1Click", [](TControl& c) { return std::wstring(c.Checked ? L"on" : L"off"); },
       L"on"},
      {"edit bound folds backslashes", L"object C: TEdit\n Hint = 'DEST'\n Text = 'design'\n end",
       {{L"DEST", L"C:\\\\Apps\\\\Firm"}}, L"OnChange", L"Edit1Change", CaptionOf, L"C:\\Apps\\Firm"},
      {"edit bound to an undefined variable keeps its design text",
       L"object C: TEdit\n Hint = 'NOSUCH'\n Text = 'design $X$'\n end", {{L"X", L"x"}}, L"OnChange",
       L"Edit1Change", CaptionOf, L"design $X$"},
      {"mask edit keeps backslashes", L"object C: TMaskEdit\n Hint = 'SERIAL'\n end", {{L"SERIAL", L"12\\\\34"}},
       L"OnKeyUp", L"MaskEdit1KeyUp", [](TControl& c) { return dynamic_cast<TMaskEdit&>(c).Text(); },
       L"12\\\\34"},
      {"track bar bound", L"object C: TTrackBar\n Hint = 'LEVEL'\n Max = 10\n end", {{L"LEVEL", L"7"}},
       L"OnChange", L"TrackBar1Change", [](TControl& c) { return IntToStr(c.Position); }, L"7"},
      {"list box selects the bound item", L"object C: TListBox\n Hint = 'PICK'\n Items.Strings = ('a' 'b' 'c')\n end",
       {{L"PICK", L"B"}}, L"OnClick", L"ListBox1Click",
       [](TControl& c) { return IntToStr(dynamic_cast<TCustomListBox&>(c).CurrentItemIndex()); }, L"1"},
      {"drop-down list selects the bound item",
       L"object C: TComboBox\n Style = csDropDownList\n Hint = 'PICK'\n Items.Strings = ('One' 'Two')\n end",
       {{L"PICK", L"two"}}, L"OnClick", L"ComboBox1Click",
       [](TControl& c) { return dynamic_cast<TCustomComboBox&>(c).Text(); }, L"Two"},
      {"drop-down combo takes the bound text",
       L"object C: TComboBox\n Hint = 'PICK'\n Items.Strings = ('One' 'Two')\n end", {{L"PICK", L"Other"}},
       L"OnChange", L"ComboBox1Change", [](TControl& c) { return dynamic_cast<TCustomComboBox&>(c).Text(); },
       L"Other"},
      {"static text shows the progress text", L"object C: TStaticText\n Tag = 1\n Caption = 'x'\n end",
       {{L"PROGRESSTEXT", L"Copying"}}, L"OnClick", L"(none)", CaptionOf, L"Copying"},
      {"glow label shows the progress text", L"object C: TGlowLabel\n Tag = 1\n Caption = 'x'\n end",
       {{L"PROGRESSTEXT", L"Copying"}}, L"OnClick", L"(none)", CaptionOf, L"Copying"},
      {"panel", L"object C: TPanel\n Caption = '$P$'\n end", {{L"P", L"pane"}}, L"OnClick", L"(none)", CaptionOf,
       L"pane"},
      {"progress bar above 100", L"object C: TProgressBar\n Tag = 1\n Position = 30\n end", {{L"PROGRESS", L"150"}},
       L"OnChange", L"(none)", [](TControl& c) { return IntToStr(c.Position); }, L"100"},
      {"progress bar below 0", L"object C: TProgressBar\n Tag = 1\n Position = 30\n end", {{L"PROGRESS", L"-5"}},
       L"OnChange", L"(none)", [](TControl& c) { return IntToStr(c.Position); }, L"0"},
      {"progress bar not a number", L"object C: TProgressBar\n Tag = 1\n Position = 30\n end",
       {{L"PROGRESS", L"half"}}, L"OnChange", L"(none)", [](TControl& c) { return IntToStr(c.Position); }, L"100"},
      {"progress bar with an empty value is left", L"object C: TProgressBar\n Tag = 1\n Position = 30\n end",
       {{L"PROGRESS", L""}}, L"OnChange", L"(none)", [](TControl& c) { return IntToStr(c.Position); }, L"30"},
      {"gauge with an empty value shows 100", L"object C: TGauge\n Tag = 1\n Progress = 30\n end",
       {{L"PROGRESS", L""}}, L"OnChange", L"(none)", [](TControl& c) { return IntToStr(c.Position); }, L"100"},
      {"gauge", L"object C: TGauge\n Tag = 1\n Progress = 30\n end", {{L"PROGRESS", L"42"}}, L"OnChange",
       L"(none)", [](TControl& c) { return IntToStr(c.Position); }, L"42"},
      // The list-view row matches list views only: the shell list is a list view of another
      // family and keeps the list style it has, double buffered as the glass says.
      {"shell list keeps its list style", L"object C: TPTShellList\n end", {}, L"OnChange", L"PTShellList1Change",
       ListStyleOf, L"no style"},
      {"check list ticks the bound lines",
       L"object C: TCheckListBox\n Hint = 'PARTS'\n Items.Strings = ('a' 'b' 'c')\n end",
       {{L"PARTS", L"c\r\nA\r\nz"}}, L"OnClickCheck", L"CheckListBox1ClickCheck",
       [](TControl& c) {
         // One character per item: the value holds c, A and z, so a and c are ticked, b is not,
         // and z matches no item, giving "x-x".
         auto& list = dynamic_cast<TCheckListBox&>(c);
         std::wstring ticks;
         for (int i = 0; i < list.Count(); ++i) ticks += list.Checked(i) ? L'x' : L'-';
         return ticks;
       },
       L"x-x"},
  };
  for (const ClassCase& test : cases) {
    SCOPED_TRACE(test.Title);
    // The rows reuse variable names and the same form and control names. Without clearing,
    // PROGRESS or a load-time text of an earlier row would reach the next one.
    ClearVariables();
    ClearLoadTimeTexts();
    for (const auto& [name, value] : test.Variables) SetVariable(name, value, L"test");
    TPoolTemplate& form = Load(test.Definition);
    PrepareDialog(L"0");
    TControl& c = Control(form, L"C");
    // Running the handler here does not disturb the value read next, since the recorder changes
    // nothing but calls_.
    EXPECT_EQ(BoundHandler(c, test.Event.c_str()), test.Handler);
    EXPECT_EQ(test.Read(c), test.Expected);
    // The flag must be down again after preparation, otherwise the handlers would go on being
    // treated as part of it.
    EXPECT_FALSE(DialogPreparing);
  }
}

// The second preparation has to start from 'Hello $NAME$'. Starting from the caption shown, "Hello
// Ann", it would find no variable left to expand and Bob would not appear.
TEST_F(PreparationTest, EveryPreparationStartsFromTheDesignText) {
  TPoolTemplate& form = Load(L"object L: TLabel\n Caption = 'Hello $NAME$'\n end", L"Caption = '$NAME$ Setup'");
  SetVariable(L"NAME", L"Ann", L"test");
  PrepareDialog(L"0");
  EXPECT_EQ(Control(form, L"L").Caption, L"Hello Ann");
  SetVariable(L"NAME", L"Bob", L"test");
  PrepareDialog(L"0");
  EXPECT_EQ(Control(form, L"L").Caption, L"Hello Bob");
  // The form's own caption is expanded in the same way and then gets the wizard suffix, which the
  // label does not.
  EXPECT_EQ(form.Caption, L"Bob Setup" + GetWizardCaptionSuffix());
  // What progress refreshes use: the design text, expanded again.
  SetVariable(L"NAME", L"Cy", L"test");
  RefreshControlCaption(Control(form, L"L"), form.DefinitionName());
  EXPECT_EQ(Control(form, L"L").Caption, L"Hello Cy");
}

TEST_F(PreparationTest, CaptionSuffixFollowsZovaLogo) {
  const std::wstring suffix = GetWizardCaptionSuffix();
  TPoolTemplate& plain = Load(L"", L"Caption = 'Setup'");
  SetVariable(L"ZOVALOGO", L"false", L"test");
  // Preparing twice must leave one suffix, not two, because the caption is built from the design
  // text again.
  PrepareDialog(L"0");
  PrepareDialog(L"0");
  EXPECT_EQ(plain.Caption, L"Setup" + suffix);

  // The next form has the same name but another caption, so the texts kept for the first must go
  // before it loads.
  ClearLoadTimeTexts();
  // With ZOVALOGO true the suffix is taken out wherever it stands, here from the middle, leaving
  // "Setup (beta)".
  TPoolTemplate& own = Load(L"", L"Caption = 'Setup" + suffix + L" (beta)'");
  SetVariable(L"ZOVALOGO", L"true", L"test");
  PrepareDialog(L"0");
  EXPECT_EQ(own.Caption, L"Setup (beta)");
}

// An edit with a design text keeps it word for word, variables included. An empty one takes
// TARGETDIR when its Tag is 2 and STARTMENU when its Tag is 1, both with double backslashes
// folded.
TEST_F(PreparationTest, EditKeepsItsDesignTextAndAnEmptyTargetEditShowsTheTarget) {
  TPoolTemplate& form = Load(
      L"object Design: TEdit\n Tag = 2\n Text = 'keep $TARGETDIR$'\n end\n"
      L"object Empty: TEdit\n Tag = 2\n end\n"
      L"object Menu: TEdit\n Tag = 1\n end");
  // Four backslashes in the source are two in the value, which the edit shows as one.
  SetVariable(L"TARGETDIR", L"C:\\\\Program Files\\\\Firm\\\\", L"test");
  SetVariable(L"STARTMENU", L"Firm\\\\App", L"test");
  PrepareDialog(L"0");
  EXPECT_EQ(Control(form, L"Design").Caption, L"keep $TARGETDIR$");
  EXPECT_EQ(Control(form, L"Empty").Caption, L"C:\\Program Files\\Firm\\");
  EXPECT_EQ(Control(form, L"Menu").Caption, L"Firm\\App");
  // The caption alone would not prove that the text reached the edit's window, so that is read
  // too.
  EXPECT_EQ(WindowText(Control(form, L"Empty").Handle()), L"C:\\Program Files\\Firm\\");
}

// Of the three memos, the two without a bound variable become read-only, and only the first of
// them is hooked. The one bound through its Hint stays editable and gets Memo1Change instead.
TEST_F(PreparationTest, ReadOnlyMemosAreHookedOnceAndBoundMemosAreEditable) {
  TPoolTemplate& form = Load(
      L"object First: TMemo\n ScrollBars = ssVertical\n Lines.Strings = ('Dear $USER$' 'line$NEWLINE$break')\n end\n"
      L"object Second: TMemo\n Lines.Strings = ('two')\n end\n"
      L"object Bound: TMemo\n Hint = 'NOTES'\n Lines.Strings = ('x')\n end");
  SetVariable(L"USER", L"Ann", L"test");
  SetVariable(L"NOTES", L"a$NEWLINE$C:\\\\b", L"test");
  PrepareDialog(L"0");
  auto& first = Control<TMemo>(form, L"First");
  auto& second = Control<TMemo>(form, L"Second");
  auto& bound = Control<TMemo>(form, L"Bound");
  EXPECT_TRUE(first.ReadOnly);
  EXPECT_TRUE(second.ReadOnly);
  EXPECT_FALSE(bound.ReadOnly);
  EXPECT_EQ(MemoText(first), L"Dear Ann\r\nline\r\nbreak");
  // A bound value is expanded and folded: $NEWLINE$ turns into a line break and the doubled
  // backslash into one.
  EXPECT_EQ(MemoText(bound), L"a\r\nC:\\b");
  // The form remembers the hooked memo by pointer and by name; UnprepareDialog has to clear both.
  EXPECT_EQ(form.HookedMemo, &first);
  EXPECT_EQ(form.HookedMemoName, L"First");
  EXPECT_TRUE(static_cast<bool>(first.Hook));
  EXPECT_FALSE(static_cast<bool>(second.Hook));
  EXPECT_FALSE(static_cast<bool>(bound.Hook));
  EXPECT_EQ(BoundHandler(bound, L"OnChange"), L"Memo1Change");
  EXPECT_EQ(BoundHandler(first, L"OnChange"), L"(none)");
  // The hook passes every message on to the memo's own handling.
  ASSERT_TRUE(first.HandleAllocated());
  // "Dear Ann" is 8 characters, "line" 4 and "break" 5; with two line breaks of 2 each that makes
  // 21.
  EXPECT_EQ(SendMessageW(first.Handle(), WM_GETTEXTLENGTH, 0, 0), 21);
  // With a vertical scroll bar the reader still has to scroll; the second has none but is not hooked.
  EXPECT_NE(first.MaxLength, 2147483647);
  EXPECT_NE(second.MaxLength, 2147483647);
}

// A text that fits needs no scrolling, so its reader counts as done at once. The mark for this is
// a MaxLength of 2147483647.
TEST_F(PreparationTest, AHookedMemoWithoutScrollBarCountsAsRead) {
  TPoolTemplate& form = Load(L"object M: TMemo\n Tag = 2\n Width = 400\n Height = 200\n end");
  // Written after Load but before PrepareDialog: the file is looked for during preparation, and
  // Tag 2 asks for the licence.
  WriteFile(L"license.txt", "Short licence.");
  PrepareDialog(L"0");
  auto& memo = Control<TMemo>(form, L"M");
  EXPECT_EQ(MemoText(memo), L"Short licence.");
  EXPECT_EQ(memo.MaxLength, 2147483647);
  EXPECT_EQ(memo.ScrollBars, 0);
}

// Everything preparation attached to the form has to go: event handlers, the message hooks and the
// form's notes of what was hooked. The form itself stays usable and can be prepared again.
TEST_F(PreparationTest, UnprepareClearsTheBindingsAndTheHook) {
  TPoolTemplate& form = Load(
      L"object B: TButton\n Tag = 1\n end\n"
      L"object M: TMemo\n Lines.Strings = ('read me')\n end\n"
      L"object R: TRichEdit\n Lines.Strings = ('rich')\n end\n"
      L"object T: TTreeView\n end");
  PrepareDialog(L"0");
  auto& memo = Control<TMemo>(form, L"M");
  auto& rich = Control<TRichEdit>(form, L"R");
  // Checked first, since the null pointers below would prove nothing had the rich edit not been
  // hooked at all.
  ASSERT_EQ(form.HookedRichEdit, &rich);
  UnprepareDialog(L"0");
  EXPECT_EQ(BoundHandler(Control(form, L"B"), L"OnClick"), L"(none)");
  EXPECT_EQ(BoundHandler(Control(form, L"T"), L"OnChange"), L"(none)");
  EXPECT_FALSE(static_cast<bool>(memo.Hook));
  EXPECT_FALSE(static_cast<bool>(rich.Hook));
  EXPECT_EQ(form.HookedMemo, nullptr);
  EXPECT_EQ(form.HookedRichEdit, nullptr);
  EXPECT_TRUE(form.HookedMemoName.empty());
  // The window is remembered after the dialog is undone, so that it can still be hidden later.
  EXPECT_EQ(UnpreparedDialogWindow(), form.Handle());
  EXPECT_FALSE(DialogPreparing);
  // Prepared again, the bindings and the hook come back.
  PrepareDialog(L"0");
  // The same memo object is hooked again, which shows that undoing left the controls themselves in
  // place.
  EXPECT_EQ(BoundHandler(Control(form, L"B"), L"OnClick"), L"Button1Click");
  EXPECT_EQ(form.HookedMemo, &memo);
}

// Follows the component model into the tree view: nodes, expansion, selection, images and the one
// change event that is let through after preparation.
TEST_F(PreparationTest, FeatureTreeIsExpandedWithItsFirstNodeSelectedAndItsChangeRunsOnce) {
  DefineComponent(PredefinedComponentName, L"", true);
  DefineComponent(L"Program", L"The program", true);
  // The backslash in the name puts Help below Program.
  DefineComponent(L"Program\\Help", L"Help files", false);
  DefineComponent(L"Samples", L"Samples", false);
  images_.reset(ImageList_Create(16, 16, ILC_COLOR32, 2, 0));
  // The function returns the raw handle, while images_ keeps ownership.
  HIMAGELIST images = images_.get();
  DialogPeripheryServices().FeatureImages = [images] { return images; };
  // The glass fall-back makes the form's windows again: the images must survive it.
  SetSystemFacts(std::make_unique<FakeFacts>(false, true, TWindowsVersion{6, 1, 7601}, 96));
  TPoolTemplate& form = Load(L"object Tree: TTreeView\n Tag = 1\n Hint = 'FEATURE'\n Width = 200\n Height = 150\n end",
                             L"BorderStyle = bsSingle\n GlassFrame.Enabled = True\n GlassFrame.Top = 20");
  PrepareDialog(L"0");
  auto& tree = Control<TTreeView>(form, L"Tree");
  // Two roots, Program and Samples; the predefined component gets no node although it is defined.
  ASSERT_EQ(tree.Count(), 2);
  EXPECT_EQ(tree.Item(0)->Text, L"Program");
  ASSERT_EQ(tree.Item(0)->Count(), 1);
  EXPECT_TRUE(tree.Item(0)->Expanded);
  EXPECT_EQ(tree.Selected(), tree.GetFirstNode());
  EXPECT_TRUE(tree.ReadOnly);
  // Exactly one change is reported, and only once DialogPreparing is off. This check has to come
  // before BoundHandler, which empties calls_.
  EXPECT_THAT(calls_, testing::ElementsAre(L"TreeView1Change:Tree"));
  EXPECT_EQ(tree.EventNode, tree.GetFirstNode());
  EXPECT_EQ(BoundHandler(tree, L"OnMouseUp"), L"TreeView1MouseUp");
  EXPECT_EQ(BoundHandler(tree, L"OnKeyUp"), L"TreeView1KeyUp");
  // The window shows the nodes too.
  ASSERT_TRUE(tree.HandleAllocated());
  // Program, Help and Samples: the window holds three nodes while the tree counts two at the top
  // level.
  EXPECT_EQ(SendMessageW(tree.Handle(), TVM_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(reinterpret_cast<HTREEITEM>(SendMessageW(tree.Handle(), TVM_GETNEXTITEM, TVGN_CARET, 0)),
            tree.GetFirstNode()->ItemId());
  // The border changed from bsSingle to sizeable, so the glass fall-back did run and the image
  // checks below are meaningful.
  EXPECT_EQ(form.BorderStyle, 2);
  // The same list serves as the normal and the state images, and both must be set on the window
  // that exists now.
  EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessageW(tree.Handle(), TVM_GETIMAGELIST, TVSIL_NORMAL, 0)), images);
  EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessageW(tree.Handle(), TVM_GETIMAGELIST, TVSIL_STATE, 0)), images);
}

// Ticks must follow the variable in both directions. With "b" alone, the tick that "a" got from
// the first preparation has to disappear.
TEST_F(PreparationTest, CheckListTicksFollowTheBoundValueAtEveryPreparation) {
  TPoolTemplate& form = Load(L"object List: TCheckListBox\n Hint = 'PARTS'\n Items.Strings = ('a' 'b')\n end");
  // The value names one item per line, separated by CR LF.
  SetVariable(L"PARTS", L"a\r\nb", L"test");
  PrepareDialog(L"0");
  auto& list = Control<TCheckListBox>(form, L"List");
  EXPECT_TRUE(list.Checked(0) && list.Checked(1));
  SetVariable(L"PARTS", L"b", L"test");
  UnprepareDialog(L"0");
  PrepareDialog(L"0");
  EXPECT_FALSE(list.Checked(0));
  EXPECT_TRUE(list.Checked(1));
}

// With Tag 1 the list is filled from the components, so the designed item 'design' is replaced by
// the two features and their default states.
TEST_F(PreparationTest, FeatureCheckListIsFilledAndItsHandlersRunAfterPreparation) {
  DefineComponent(L"Program", L"The program", true);
  DefineComponent(L"Samples", L"Samples", false);
  TPoolTemplate& form = Load(L"object List: TCheckListBox\n Tag = 1\n Items.Strings = ('design')\n end");
  PrepareDialog(L"0");
  auto& list = Control<TCheckListBox>(form, L"List");
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Lines[0], L"Program");
  EXPECT_TRUE(list.Checked(0));
  EXPECT_FALSE(list.Checked(1));
  // Lines alone would only show the control's own copy; the count from the window proves that the
  // items arrived there.
  EXPECT_EQ(SendMessageW(list.Handle(), LB_GETCOUNT, 0, 0), 2);
  // Both handlers run once, the click before the tick change, and after preparation, since calls
  // made during it are not recorded.
  EXPECT_THAT(calls_, testing::ElementsAre(L"CheckListBox1Click:List", L"CheckListBox1ClickCheck:List"));
}

// (The form's handlers here only record their calls; HtmlEvents_test follows a refresh through.)
TEST_F(PreparationTest, TheIndexPageShowsInTheViewerWithItsLinksAndRefreshBound) {
  TPoolTemplate& form = Load(L"object Page: THtmlViewer\n Tag = 1\n Width = 200\n Height = 100\n end\n");
  // Only the German form of the index page exists here, so finding it depends on the language set
  // below, before PrepareDialog.
  WriteFile(L"index.German.htm", "<title>Index</title><meta http-equiv=refresh content=\"1;url=next.htm\">x");
  WriteFile(L"next.htm", "<title>Next</title>y");
  CurrentLanguageName = L"German";
  PrepareDialog(L"0");
  auto& viewer = static_cast<THtmlViewer&>(Control(form, L"Page"));
  EXPECT_EQ(viewer.CurrentFile(), Folder() + L"index.German.htm");
  EXPECT_EQ(viewer.DocumentTitle(), L"Index");
  EXPECT_EQ(BoundHandler(viewer, L"OnMetaRefresh"), L"htmlLite1MetaRefresh");
  EXPECT_EQ(BoundHandler(viewer, L"OnHotSpotClick"), L"htmlLite1HotSpotClick");
  UnprepareDialog(L"0");
  // The entries must be gone from the event table, not just emptied, which is why this counts them
  // and does not use BoundHandler.
  EXPECT_FALSE(viewer.Events.count(L"OnHotSpotClick"));
  EXPECT_FALSE(viewer.Events.count(L"OnMetaRefresh"));
}

// Empty lines are dropped from list and combo boxes while the remaining items keep their order and
// are expanded.
TEST_F(PreparationTest, ListItemsLoseTheirEmptyLinesInOrder) {
  TPoolTemplate& form =
      Load(L"object L: TListBox\n Items.Strings = ('' 'first $X$' '' 'second' '')\n end\n"
           L"object C: TComboBox\n Items.Strings = ('one' '' 'two')\n end");
  SetVariable(L"X", L"x", L"test");
  PrepareDialog(L"0");
  // A second preparation must neither lose nor repeat items: five designed lines come down to the
  // same two.
  PrepareDialog(L"0");
  EXPECT_THAT(Control(form, L"L").Lines, testing::ElementsAre(L"first x", L"second"));
  EXPECT_THAT(Control(form, L"C").Lines, testing::ElementsAre(L"one", L"two"));
  // The window must hold the same two items, with no blank rows left over.
  EXPECT_EQ(SendMessageW(Control(form, L"L").Handle(), LB_GETCOUNT, 0, 0), 2);
}

// Walks one form through three states: no files, plain files without a language, then German and
// RTF files. Each preparation looks for the files afresh.
TEST_F(PreparationTest, SupportFilesTakeTheLanguageFormFirstAndShowPlaceholdersOtherwise) {
  TPoolTemplate& form = Load(
      L"object Readme: TMemo\n Tag = 1\n end\n"
      L"object License: TRichEdit\n Tag = 2\n end\n"
      L"object Page: THtmlViewer\n Tag = 1\n end\n"
      L"object Movie: TFlashFrame\n Tag = 1\n end");
  // No file exists yet and the language is empty, so the placeholders show the specific names with
  // two dots.
  PrepareDialog(L"0");
  EXPECT_EQ(MemoText(Control(form, L"Readme")),
            L"Add a readme..txt or readme.txt file to your project as a support file/creative to display it here.");
  EXPECT_EQ(MemoText(Control(form, L"License")),
            L"Add a license..rtf or license.rtf, or license..txt or license.txt file to your project as a support "
            L"file/creative to display it here.");
  EXPECT_EQ(Control(form, L"Page").Caption,
            L"Add an index.htm file to your project to display it here, along with any other additional "
            L"support/linked files.");
  EXPECT_EQ(Control(form, L"Movie").Caption, L"Add a movie.swf file to your project to display it here.");

  // Without a language the specific name is never looked for.
  WriteFile(L"readme..txt", "double dot");
  // This plain file must win although "readme..txt" exists as well.
  WriteFile(L"readme.txt", "plain");
  WriteFile(L"license.txt", "licence text");
  PrepareDialog(L"0");
  EXPECT_EQ(MemoText(Control(form, L"Readme")), L"plain");
  EXPECT_EQ(MemoText(Control(form, L"License")), L"licence text");

  // The first three bytes are the UTF-8 byte-order mark, so C3 A4 is read as the single character
  // U+00E4 and not as two ANSI characters.
  WriteFile(L"readme.German.txt", "\xEF\xBB\xBFLies mich \xC3\xA4");
  // No German licence exists, so the plain names are left, and RTF is tried before the license.txt
  // written above.
  WriteFile(L"license.rtf", "{\\rtf1\\ansi Licence in RTF\\par}");
  CurrentLanguageName = L"German";
  PrepareDialog(L"0");
  EXPECT_EQ(MemoText(Control(form, L"Readme")), L"Lies mich \u00E4");
  // Compares by substring, because the rich edit may add a line end for the closing paragraph.
  EXPECT_THAT(WideToUtf8(MemoText(Control(form, L"License"))), testing::HasSubstr("Licence in RTF"));
  // The limit must be at least 1,048,576 characters so that long files are not cut off; the larger
  // count-as-read mark also meets this.
  EXPECT_GE(Control(form, L"Readme").MaxLength, 0x100000);
}

// A file that is there but cannot be opened must stop preparation; showing the placeholder would
// hide the problem.
TEST_F(PreparationTest, ASupportFileThatCannotBeReadFailsThePreparation) {
  TPoolTemplate& form = Load(L"object Readme: TMemo\n Tag = 1\n end");
  WriteFile(L"readme.txt", "locked");
  // Share mode 0 refuses every other open for as long as this handle lives, so it has to stay open
  // until PrepareDialog has failed.
  UniqueHandle locked(CreateFileW((Folder() + L"readme.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(locked);
  EXPECT_THROW(PrepareDialog(L"0"), Exception);
  // The flag has to be reset on the way out of an exception too, or later events would be taken
  // for preparation.
  EXPECT_FALSE(DialogPreparing);
  (void)form;
}

// A track bar needs a whole number: "high" raises EConvertError, unlike the progress bar in the
// class table, which shows 100 for "half".
TEST_F(PreparationTest, TrackBarWithoutAnIntegerFailsAndPreparingEnds) {
  Load(L"object T: TTrackBar\n Hint = 'LEVEL'\n end");
  SetVariable(L"LEVEL", L"high", L"test");
  EXPECT_THROW(PrepareDialog(L"0"), EConvertError);
  EXPECT_FALSE(DialogPreparing);
}

// The image is called Logo and the variable LOGO: the name links them, without regard to case. The
// file is built by hand so that its width is known.
TEST_F(PreparationTest, PictureComesFromTheVariableNamedLikeTheImage) {
  // A 2 x 2 bitmap file, 24 bits per pixel.
  std::string bmp(54 + 16, '\0');
  // Writes a number lowest byte first, as the bitmap format wants it: 54 becomes 36 00 00 00 in
  // hex.
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  bmp[0] = 'B', bmp[1] = 'M';
  put32(2, static_cast<uint32_t>(bmp.size()));
  // The pixels start after the 14-byte file header and the 40-byte info header, at 54.
  put32(10, 54);
  put32(14, 40);
  put32(18, 2);
  put32(22, 2);
  // One plane and 24 bits per pixel are 16-bit fields; their high bytes keep the zero they were
  // filled with.
  bmp[26] = 1, bmp[28] = 24;
  // A row is 2 pixels of 3 bytes, padded from 6 to 8, so two rows take 16 bytes.
  put32(34, 16);
  WriteFile(L"logo.bmp", bmp);
  WriteFile(L"broken.bmp", "not a picture");
  TPoolTemplate& form = Load(L"object Logo: TImage\n Width = 2\n Height = 2\n end");
  SetVariable(L"LOGO", Folder() + L"logo.bmp", L"test");
  PrepareDialog(L"0");
  EXPECT_EQ(Control<TImage>(form, L"Logo").Picture().Width(), 2);
  // A value that gives no picture has to raise, not leave the earlier logo standing.
  SetVariable(L"LOGO", L"broken.bmp", L"test");
  EXPECT_THROW(PrepareDialog(L"0"), Exception);
}

// Without composition the glass area is replaced by a sizeable frame and a thin line at its edge.
// Preparing twice must not enlarge the form or add a line a second time.
TEST_F(PreparationTest, GlassWithoutCompositionBecomesASizeableFrameOnce) {
  SetSystemFacts(std::make_unique<FakeFacts>(false, true, TWindowsVersion{6, 1, 7601}, 96));
  TPoolTemplate& form = Load(L"", L"BorderStyle = bsSingle\n GlassFrame.Enabled = True\n GlassFrame.Top = 20\n GlassFrame.Bottom = 4");
  // Loaded at 96 DPI and prepared at 144, so the glass margins are scaled by 1.5 and the form's
  // own loading is left out of it.
  SetSystemFacts(std::make_unique<FakeFacts>(false, true, TWindowsVersion{6, 1, 7601}, 144));
  RECT before{}, after{};
  GetWindowRect(form.Handle(), &before);
  PrepareDialog(L"0");
  PrepareDialog(L"0");
  GetWindowRect(form.Handle(), &after);
  EXPECT_EQ(form.BorderStyle, 2);
  EXPECT_NE(GetWindowLongPtrW(form.Handle(), GWL_STYLE) & WS_THICKFRAME, 0);
  // The window grows by 10 pixels each way in total; growing at both preparations would give 20.
  EXPECT_EQ(after.right - after.left, before.right - before.left + 10);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top + 10);
  // 20 times 1.5 is 30, and for the bottom margin 4 becomes 6; scaling twice would give 45 and 9.
  EXPECT_EQ(form.GlassTop, 30);
  EXPECT_EQ(form.GlassBottom, 6);
  EXPECT_EQ(BoundHandler(form, L"OnCanResize"), L"FormCanResize");
  ASSERT_NE(form.SmartShape, nullptr);
  EXPECT_EQ(form.SmartShape->Name(), L"ZovaSmartShape");
  // The line sits where the scaled top margin ends and runs across the full width of the form.
  EXPECT_EQ(form.SmartShape->Top, 30);
  EXPECT_EQ(form.SmartShape->Height, 1);
  EXPECT_EQ(form.SmartShape->Width, form.Width);
  EXPECT_EQ(form.SmartShape->PenColor, 0xD6BFA9);
  EXPECT_EQ(form.SmartShape->BrushColor, 0xD6BFA9);
  // Counts the shapes on the form: the second preparation has to reuse the existing line.
  int shapes = 0;
  for (TComponent* c : form.Components()) shapes += c->Is(L"TShape");
  EXPECT_EQ(shapes, 1);
}

// Windows version 5.1 takes another path: the single border stays, a white form gets another
// colour, and the line has its own shade. At 96 DPI the margin stays 20.
TEST_F(PreparationTest, GlassOnWindowsXpKeepsTheFrameAndGreysAWhiteForm) {
  SetSystemFacts(std::make_unique<FakeFacts>(false, false, TWindowsVersion{5, 1, 2600}, 96));
  TPoolTemplate& form =
      Load(L"", L"BorderStyle = bsSingle\n Color = clWhite\n GlassFrame.Enabled = True\n GlassFrame.Top = 20");
  PrepareDialog(L"0");
  EXPECT_EQ(form.BorderStyle, 1);
  EXPECT_EQ(form.GlassTop, 20);
  EXPECT_EQ(form.Color, static_cast<int32_t>(0xFF00000Fu));
  ASSERT_NE(form.SmartShape, nullptr);
  EXPECT_EQ(form.SmartShape->PenColor, 0xDFDFDF);
}

// Calls FitMemoScrollBars directly, without preparing the dialog, so the memos hold just the texts
// set here.
TEST_F(PreparationTest, ScrollBarsAppearOnlyWhereTheTextOverflows) {
  TPoolTemplate& form = Load(
      L"object Short: TMemo\n Hint = 'A'\n WordWrap = False\n Width = 200\n Height = 100\n Lines.Strings = ('hi')\n end\n"
      L"object Tall: TMemo\n Hint = 'A'\n WordWrap = False\n Width = 200\n Height = 100\n end\n"
      L"object Wide: TMemo\n Hint = 'A'\n WordWrap = False\n Width = 200\n Height = 100\n end\n"
      L"object Wrapped: TMemo\n Hint = 'A'\n WordWrap = True\n Width = 200\n Height = 100\n end");
  auto& tall = Control<TMemo>(form, L"Tall");
  auto& wide = Control<TMemo>(form, L"Wide");
  auto& wrapped = Control<TMemo>(form, L"Wrapped");
  std::wstring lines;
  for (int i = 0; i < 40; ++i) lines += L"line\r\n";
  tall.SetText(lines);
  // Wide has the 40 lines of Tall plus one of 300 characters. With wrapping off it overflows both
  // ways and gets both bars (3), where Tall needs only the vertical one (2). Wrapped has the same
  // long line and gets none.
  wide.SetText(lines + std::wstring(300, L'w'));
  wrapped.SetText(std::wstring(300, L'w'));
  for (const wchar_t* name : {L"Short", L"Tall", L"Wide", L"Wrapped"}) FitMemoScrollBars(Control(form, name));
  EXPECT_EQ(Control(form, L"Short").ScrollBars, 0);
  EXPECT_EQ(tall.ScrollBars, 2);
  EXPECT_EQ(wide.ScrollBars, 3);
  EXPECT_EQ(wrapped.ScrollBars, 0);
  // The window itself must carry the horizontal bar, not only the control's property.
  EXPECT_NE(GetWindowLongPtrW(wide.Handle(), GWL_STYLE) & WS_HSCROLL, 0);
}

// Names count without regard to case but only in full: "GREEK" lacks its ending and is unknown. In
// the table -1 stands for no override.
TEST_F(PreparationTest, CharsetOverrideNamesAKnownCharacterSet) {
  const std::vector<std::pair<std::wstring, int>> cases = {
      {L"greek_charset", 161}, {L"OEM_CHARSET", 255}, {L"ANSI_CHARSET", 0}, {L"GREEK", -1}, {L"", -1}};
  for (const auto& [name, number] : cases) {
    SCOPED_TRACE(WideToUtf8(name));
    SetVariable(L"CHARSET_OVERRIDE", name, L"test");
    EXPECT_EQ(HasCharsetOverride(), number >= 0);
    // ANSI_CHARSET is 0, and so is the answer without an override; only HasCharsetOverride tells
    // the two apart.
    EXPECT_EQ(GetCharsetOverride(), number >= 0 ? number : 0);
  }
  TPoolTemplate& form = Load(L"object L: TLabel\n Caption = 'x'\n end");
  SetVariable(L"CHARSET_OVERRIDE", L"Russian_Charset", L"test");
  PrepareDialog(L"0");
  // Preparation puts the Russian set, 204, on the form's font, and the label's effective font
  // shows it as well.
  EXPECT_EQ(Control(form, L"L").EffectiveFont().Charset, 204);
  EXPECT_EQ(form.Font.Charset, 204);
}

// In a silent run both calls must leave the form alone: no text expanded, no handler bound.
TEST_F(PreparationTest, SilentRunLeavesTheDialogAsDesigned) {
  TPoolTemplate& form = Load(L"object L: TLabel\n Caption = '$X$'\n end");
  SetVariable(L"X", L"x", L"test");
  SilentRun = true;
  PrepareDialog(L"0");
  UnprepareDialog(L"0");
  // Set back before the checks, as the flag is global and would otherwise carry on after this
  // test.
  SilentRun = false;
  EXPECT_EQ(Control(form, L"L").Caption, L"$X$");
  EXPECT_EQ(BoundHandler(Control(form, L"L"), L"OnClick"), L"(none)");
}

// Climbs from TARGETDIR towards the root until a folder exists. Product and Firm are both missing,
// so two steps up lead to the test's folder.
TEST_F(PreparationTest, ExistingTargetFolderIsTheNearestFolderThatExists) {
  SetVariable(L"TARGETDIR", Folder() + L"Firm\\\\Product\\", L"test");
  EXPECT_EQ(ExistingTargetFolder(), Folder());
  SetVariable(L"TARGETDIR", Folder(), L"test");
  EXPECT_EQ(ExistingTargetFolder(), Folder());
  SetVariable(L"TARGETDIR", L"Q:\\nothing\\here", L"test");
  // The climb ends at the drive root, which is returned even if there is no such drive.
  EXPECT_EQ(ExistingTargetFolder(), L"Q:\\");
  DeleteVariable(L"TARGETDIR");
  // Without TARGETDIR there is nothing to climb from, and the result is empty.
  EXPECT_EQ(ExistingTargetFolder(), L"");
}

// Pairs are folded once, from left to right: three backslashes give two, because the first two
// become one and the third stays. A pair at the very start is kept, even when it is the whole
// text.
TEST(FoldDoubleBackslashes, FoldsPairsAndKeepsAUncStart) {
  const std::vector<std::pair<std::wstring, std::wstring>> cases = {
      {L"C:\\\\a\\\\b", L"C:\\a\\b"},     {L"\\\\server\\\\share", L"\\\\server\\share"},
      {L"C:\\a\\b", L"C:\\a\\b"},         {L"a\\\\\\b", L"a\\\\b"},
      {L"", L""},                         {L"\\\\", L"\\\\"}};
  for (const auto& [text, folded] : cases) EXPECT_EQ(FoldDoubleBackslashes(text), folded) << WideToUtf8(text);
}

// For rich text the plain license.rtf comes before license.German.txt, so the format decides ahead
// of the language. An empty language drops the specific names.
TEST(SupportFileNames, LanguageFormsComeFirstAndRichTextTakesRtfFirst) {
  using testing::ElementsAre;
  EXPECT_THAT(SupportFileNames(TSupportFile::Readme, false, L"German"), ElementsAre(L"readme.German.txt", L"readme.txt"));
  EXPECT_THAT(SupportFileNames(TSupportFile::License, true, L"German"),
              ElementsAre(L"license.German.rtf", L"license.rtf", L"license.German.txt", L"license.txt"));
  EXPECT_THAT(SupportFileNames(TSupportFile::Index, false, L"French"), ElementsAre(L"index.French.htm", L"index.htm"));
  EXPECT_THAT(SupportFileNames(TSupportFile::Movie, false, L""), ElementsAre(L"movie.swf"));
  EXPECT_THAT(SupportFileNames(TSupportFile::Readme, true, L""), ElementsAre(L"readme.rtf", L"readme.txt"));
  EXPECT_EQ(SupportFilePlaceholder(TSupportFile::Readme, false, L"German"),
            L"Add a readme.German.txt or readme.txt file to your project as a support file/creative to display it here.");
}

}  // namespace
