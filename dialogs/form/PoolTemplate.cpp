/*
 * Builds a wizard dialog from two property trees loaded into one form: the built-in tree first,
 * then the tree read from the definition file, whose values land on top. The handler table is
 * filled before either load, because both loads are given it to resolve event names. Class names
 * pass a fixed list before the file's objects are read, and the reader and the loader of the file
 * share one budget. Once the form stands, its rules compare and set property text on controls
 * found by name. The window overrides add to the base form's work and keep the form's own size
 * changes away from the resize handler.
 */
#include "dialogs/form/PoolTemplate.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <span>

#include "dialogs/display/DialogDisplay.h"
#include "dialogs/pool/DialogRules.h"
#include "dialogs/service/DialogPeriphery.h"
#include "engine/core/SupportFolder.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/forms/ClassBuilder.h"
#include "platform/forms/DfmReader.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/StandardClasses.h"

namespace zov {

// One flag for the whole program, not one per form: while it is set, the handlers of every form
// are silenced, so whoever sets it must clear it again.
bool DialogPreparing = false;

namespace {

// The classes a definition file may use, in the order the form class registers them. An
// object of any other class is left out of the dialog with everything inside it.
constexpr const wchar_t* kDialogClassNames[] = {
    L"TLabel",         L"TEdit",          L"TMemo",           L"TButton",       L"TRzCheckBox",
    L"TRzRadioButton", L"TListBox",       L"TComboBox",       L"TGroupBox",     L"TPanel",
    L"TBitBtn",        L"TSpeedButton",   L"TMaskEdit",       L"TImage",        L"TShape",
    L"TBevel",         L"TStaticText",    L"TGauge",          L"TPageControl",  L"TTabSheet",
    L"TRichEdit",      L"TTrackBar",      L"TProgressBar",    L"TUpDown",       L"TAnimate",
    L"TCheckListBox",  L"TTreeView",      L"THtmlViewer",     L"TFileListBox",  L"TDirectoryListBox",
    L"TDriveComboBox", L"TFilterComboBox", L"TPTShellTree",   L"TPTShellList",  L"TPTShellCombo",
    L"TFlashFrame",    L"TRzFormShape",   L"TRzBmpButton",    L"TVistaGlass",   L"TGlowLabel",
    L"TAeroButton",    L"TAeroPngImage",  L"TAeroBackButton", L"TAeroPngButton",
};
// The array takes its length from its initialisers, so this line stops the build when a name is
// added or dropped without the number, which the header also states, being changed with it.
static_assert(std::size(kDialogClassNames) == 44);

// Scans the list from the front and ignores letter case, so "tbutton" passes. TTimer and
// TRFDesigner are registered classes but not in the list, so the constructor can create them while
// a definition file cannot.
bool IsDialogClass(const std::wstring& className) {
  return std::any_of(std::begin(kDialogClassNames), std::end(kDialogClassNames),
                     [&](const wchar_t* name) { return SameText(name, className); });
}

// The form's own built-in resource: what every dialog is before its definition file is read.
DfmValue Ident(const wchar_t* name) {
  // An identifier and a string both keep their characters in Text; the Type alone tells them
  // apart, so bsDialog must come from here and a caption from the string helper below.
  DfmValue v;
  v.Type = DfmValueType::Ident;
  v.Text = name;
  return v;
}

DfmValue Text(const wchar_t* text) {
  DfmValue v;
  v.Type = DfmValueType::String;
  v.Text = text;
  return v;
}

DfmValue Number(int64_t n) {
  DfmValue v;
  // The value is tagged as 32 bits although the parameter holds 64, so pass only what fits. The
  // built-in form uses -11 to 462.
  v.Type = DfmValueType::Int32;
  v.Int = n;
  return v;
}

// Built on the first call and then shared by every dialog, so callers get a const reference that
// stays valid between dialogs.
const DfmObject& BuiltInForm() {
  static const DfmObject form = [] {
    DfmObject f;
    f.ClassName = L"TPoolTemplate";
    f.Name = L"PoolTemplate";
    // The handler names on the right must be names that BindHandlers registers, since this tree is
    // loaded with that table. A new event here needs a binding there.
    f.Properties = {
        {L"BorderStyle", Ident(L"bsDialog")},
        {L"Caption", Text(L"PoolTemplate")},
        {L"ClientHeight", Number(181)},
        {L"ClientWidth", Number(462)},
        {L"Font.Height", Number(-11)},
        {L"Font.Name", Text(L"MS Sans Serif")},
        {L"Position", Ident(L"poScreenCenter")},
        {L"OnCanResize", Ident(L"FormCanResize")},
        {L"OnCloseQuery", Ident(L"FormCloseQuery")},
        {L"OnCreate", Ident(L"FormCreate")},
        {L"OnDestroy", Ident(L"FormDestroy")},
        {L"OnKeyDown", Ident(L"FormKeyDown")},
        {L"OnPaint", Ident(L"FormPaint")},
        {L"OnShow", Ident(L"FormShow")},
        {L"PixelsPerInch", Number(96)},
    };
    return f;
  }();
  return form;
}

// Definition files are small; anything larger is no dialog.
constexpr size_t kMaxDefinitionFileSize = 64 * 1024 * 1024;

// The definition file, read only where it still lies inside the support folder.
std::string ReadDefinitionBytes(const std::wstring& path) {
  std::string bytes;
  // Cleared first so that an error left by some earlier call cannot be taken for this one's. Zero
  // after a failed read then means that the system reported nothing and the path itself was
  // refused.
  SetLastError(ERROR_SUCCESS);
  if (!ReadSupportFileBytes(path, bytes)) {
    DWORD code = GetLastError();
    if (code == ERROR_SUCCESS) code = ERROR_ACCESS_DENIED;  // opened, but it leads outside the folder
    throw EOSError(SysErrorMessage(code), code);
  }
  // The limit itself still passes: 67108864 bytes are accepted, one more raises the stream format
  // error.
  if (bytes.size() > kMaxDefinitionFileSize) throw EReadError(kInvalidStreamFormat);
  return bytes;
}

}  // namespace

// One registry serves all forms and is built on first use. The standard classes go in first,
// because the entries added afterwards look up TForm and TComponent as their parents.
const ClassRegistry& TPoolTemplate::DialogClasses() {
  static const ClassRegistry registry = [] {
    ClassRegistry r;
    RegisterStandardClasses(r);
    ClassInfo& form = r.Add(L"TPoolTemplate", r.Find(L"TForm"));
    // Read-only: the glass controls paint the caption colour of the form's state by it.
    PropInfo active;
    active.Name = L"WindowIsActive";
    active.Kind = PropKind::Boolean;
    // The cast holds because this property is listed only on the form's own class, so the
    // component asked is a TPoolTemplate.
    active.GetOrd = [](const TComponent& c) -> int64_t { return static_cast<const TPoolTemplate&>(c).WindowIsActive(); };
    // An assignment that reaches this setter changes nothing; the value follows the window's
    // activation alone.
    active.SetOrd = [](TComponent&, int64_t) {};
    form.Props = {active};
    // The form's own two components; no definition file may make them.
    r.Add(L"TRFDesigner", r.Find(L"TComponent"), props::Make<TComponent>());
    r.Add(L"TShellResources", r.Find(L"TComponent"), props::Make<TComponent>());
    return r;
  }();
  return registry;
}

// The lookup is dereferenced without a test because DialogClasses itself adds this name. The
// constructor passes the result to its base, so the registry exists before any member is used.
const ClassInfo& TPoolTemplate::FormClass() { return *DialogClasses().Find(L"TPoolTemplate"); }

bool TPoolTemplate::IsRegisteredDialogClass(const std::wstring& className) { return IsDialogClass(className); }

TPoolTemplate::TPoolTemplate(const std::wstring& definitionFile) : TForm(FormClass(), nullptr) {
  // The scope object lives until the constructor ends, so the folder stays current through both
  // loads and is given back even when one of them raises.
  const TCurrentFolderScope folder(ExtractFilePath(definitionFile));
  // Must precede both loads and the timers: each of them takes handlers from the table this call
  // fills.
  BindHandlers();
  const ClassRegistry& classes = DialogClasses();
  for (const wchar_t* own : {L"Designer", L"ShellResources"}) {
    // Comparing with a wstring_view compares characters, where two plain pointers would compare
    // addresses. "Designer" gets TRFDesigner and the other name gets TShellResources.
    const ClassInfo& cls = *classes.Find(own == std::wstring_view(L"Designer") ? L"TRFDesigner" : L"TShellResources");
    Insert(cls.Create(cls, this))->SetName(own);
  }
  // The built-in tree is loaded without a budget; only what comes from the file is counted.
  LoadOptions builtIn;
  builtIn.Methods = &handlers_;
  LoadComponentTree(BuiltInForm(), *this, classes, builtIn);

  // The definition is read into the form as it is: the form's name goes, so the file's root
  // names nothing, and its controls join the form's own components.
  SetName(L"");
  // Keeps the file's bytes alive while the reader works, since the span passed to it below only
  // points into them.
  const std::string bytes = ReadDefinitionBytes(definitionFile);
  TDefinitionBudget budget;
  DfmReadOptions read;
  // The reader asks this for class names, which is how the fixed list comes to decide what a file
  // can put on the form.
  read.IsKnownClass = IsDialogClass;
  read.Budget = &budget;
  const DfmObject tree =
      ReadDfm(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), read);
  LoadOptions load;
  load.Methods = &handlers_;
  // The same budget object that the reader used, so reading and loading draw on one allowance
  // instead of each having its own.
  load.Budget = &budget;
  LoadComponentTree(tree, *this, classes, load);

  // The form's timers are made after the file is loaded and get no name here. The lookup needs no
  // test because the standard classes include TTimer.
  const ClassInfo& timerClass = *classes.Find(L"TTimer");
  metaTimer_ = static_cast<TTimer*>(Insert(timerClass.Create(timerClass, this)));
  // Stays off until something enables it, unlike the progress timer, which runs from the start.
  metaTimer_->SetEnabled(false);
  metaTimer_->Events[L"OnTimer"] = Handler(L"MetaTimerTimer");
  progressTimer_ = static_cast<TTimer*>(Insert(timerClass.Create(timerClass, this)));
  progressTimer_->SetInterval(1000);
  progressTimer_->Events[L"OnTimer"] = Handler(L"Timer1Timer");
  // Enabled last, when the interval of 1000 milliseconds and the handler are already in place.
  progressTimer_->SetEnabled(true);

  // Set after the load, so a Hint in the file is replaced. A file "C:\Setup\welcome.dfm" gives
  // "welcome.dfm", which DefinitionName then returns.
  Hint = ExtractFileName(definitionFile);
  HookedMemo = nullptr;
  HookedRichEdit = nullptr;
  SmartShape = nullptr;
  // The bits are 2, 4, 8 and 32, so a value of 0 becomes 46. Bits that are already set stay.
  TabletOptions |= kTabletPenTapFeedback | kTabletPenBarrelFeedback | kTabletFlicks | kTabletFlickFallbackKeys;
  // Lets the form see keys before the focused control does, which FormKeyDown depends on. Being
  // set after the load, it wins over the file.
  KeyPreview = true;
}

TPoolTemplate::~TPoolTemplate() = default;

void TPoolTemplate::FormCreate(TComponent&) {
  GlassScaled = false;
  // No system box for a missing disk or a crash: the setup reports its own errors.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOALIGNMENTFAULTEXCEPT);
  (void)DialogClasses();
}

// Returns a reference into the form's table, so it must not outlive the form. An unknown name
// raises instead of giving an empty function that would fail only when the event fires.
const std::function<void(TComponent&)>& TPoolTemplate::Handler(const std::wstring& name) const {
  const auto it = handlers_.find(name);
  if (it == handlers_.end()) throw Exception(L"The dialog form has no handler " + name);
  return it->second;
}

void TPoolTemplate::BindHandlers() {
  using M = void (TPoolTemplate::*)(TComponent&);
  // Each stored function captures this form, so the table belongs to one object and must not be
  // copied to another form. Binding a name again replaces its handler.
  const auto bind = [this](const wchar_t* name, M method) {
    handlers_[name] = [this, method](TComponent& sender) { (this->*method)(sender); };
  };
  // All eleven names lead to the same method, the shape's mouse-up included; what a click does
  // depends on the control and not on the name bound.
  for (const wchar_t* click : {L"Label1Click", L"GlowLabel1Click", L"Button1Click", L"AeroButton1Click",
                               L"AeroBackButton1Click", L"AeroPngButton1Click", L"BitBtn1Click",
                               L"SpeedButton1Click", L"Image1Click", L"RzBmpButton1Click", L"Shape1MouseUp"})
    bind(click, &TPoolTemplate::ControlClick);
  bind(L"FormCreate", &TPoolTemplate::FormCreate);
  bind(L"FormShow", &TPoolTemplate::FormShow);
  bind(L"FormKeyDown", &TPoolTemplate::FormKeyDown);
  bind(L"FormMouseDown", &TPoolTemplate::FormMouseDown);
  bind(L"FormPaint", &TPoolTemplate::FormPaint);
  bind(L"FormCanResize", &TPoolTemplate::FormCanResize);
  bind(L"FormCloseQuery", &TPoolTemplate::FormCloseQuery);
  bind(L"FormDestroy", &TPoolTemplate::FormDestroy);
  bind(L"Timer1Timer", &TPoolTemplate::Timer1Timer);
  bind(L"MetaTimerTimer", &TPoolTemplate::MetaTimerTimer);
  // This name and the next are overloaded; the parameter type of bind picks the version that takes
  // a TComponent, the only one the table can hold.
  bind(L"htmlLite1HotSpotClick", &TPoolTemplate::htmlLite1HotSpotClick);
  bind(L"htmlLite1MetaRefresh", &TPoolTemplate::htmlLite1MetaRefresh);
  bind(L"Edit1Change", &TPoolTemplate::Edit1Change);
  bind(L"MaskEdit1Change", &TPoolTemplate::MaskEdit1Change);
  bind(L"MaskEdit1KeyUp", &TPoolTemplate::MaskEdit1KeyUp);
  bind(L"Memo1Change", &TPoolTemplate::Memo1Change);
  bind(L"RichEdit1Change", &TPoolTemplate::RichEdit1Change);
  bind(L"CheckBox1Click", &TPoolTemplate::CheckBox1Click);
  bind(L"RadioButton1Click", &TPoolTemplate::RadioButton1Click);
  bind(L"ListBox1Click", &TPoolTemplate::ListBox1Click);
  bind(L"ComboBox1Click", &TPoolTemplate::ComboBox1Click);
  bind(L"ComboBox1Change", &TPoolTemplate::ComboBox1Change);
  bind(L"TrackBar1Change", &TPoolTemplate::TrackBar1Change);
  bind(L"CheckListBox1Click", &TPoolTemplate::CheckListBox1Click);
  bind(L"CheckListBox1ClickCheck", &TPoolTemplate::CheckListBox1ClickCheck);
  bind(L"TreeView1Change", &TPoolTemplate::TreeView1Change);
  bind(L"TreeView1MouseUp", &TPoolTemplate::TreeView1MouseUp);
  bind(L"TreeView1KeyUp", &TPoolTemplate::TreeView1KeyUp);
  bind(L"FileListBox1Change", &TPoolTemplate::FileListBox1Change);
  bind(L"DirectoryListBox1Change", &TPoolTemplate::DirectoryListBox1Change);
  bind(L"DriveComboBox1Change", &TPoolTemplate::DriveComboBox1Change);
  bind(L"PTShellTree1Change", &TPoolTemplate::PTShellTree1Change);
  bind(L"PTShellList1Change", &TPoolTemplate::PTShellList1Change);
  bind(L"PTShellList1FolderChanged", &TPoolTemplate::PTShellList1FolderChanged);
  bind(L"PTShellCombo1Change", &TPoolTemplate::PTShellCombo1Change);
}

// ---- Rules ----------------------------------------------------------------------------------

void TPoolTemplate::ApplyRules() {
  // Rules run in the order of the text, and each reads the controls as the rules before it left
  // them, so reordering them can change the outcome. A value that raises ends the run, and the
  // rules after it are not applied.
  TStringList lines;
  lines.SetCommaText(RulesText);
  for (const std::wstring& line : lines) {
    const TDialogRule rule = ParseDialogRule(line);
    // Works on a copy, as resolving replaces the text in place. "Edit1.Text" becomes what the edit
    // holds; "True" has no dot and stays.
    std::wstring expected = rule.ConditionValue;
    ResolveRuleValue(expected);
    // The comparison is exact, letter case included. A missing control reads as empty text, so it
    // equals an empty expected value.
    const bool equal = GetControlProperty(rule.ConditionControl, rule.ConditionProperty) == expected;
    // Skips the rule when its condition fails. Equal texts with NotEqual false give true against
    // false, so the rule applies; equal texts with NotEqual true skip it.
    if (equal == rule.NotEqual) continue;
    std::wstring value = rule.TargetValue;
    ResolveRuleValue(value);
    SetControlProperty(rule.TargetControl, rule.TargetProperty, value);
  }
}

std::wstring TPoolTemplate::GetControlProperty(const std::wstring& control, const std::wstring& property) const {
  std::wstring text;
  if (const TComponent* c = FindComponent(control)) c->GetPropText(property, text);
  return text;
}

void TPoolTemplate::SetControlProperty(const std::wstring& control, const std::wstring& property,
                                       const std::wstring& text) {
  if (TComponent* c = FindComponent(control)) c->SetPropText(property, text);
}

void TPoolTemplate::ResolveRuleValue(std::wstring& value) const {
  // Splits at the first dot, so "Label1.Font.Height" asks Label1 for "Font.Height". In "C:\v1.0"
  // the part before the dot names no control, and the text stays as written.
  const size_t dot = value.find(L'.');
  if (dot == std::wstring::npos) return;
  const TComponent* c = FindComponent(std::wstring_view(value).substr(0, dot));
  if (!c) return;
  std::wstring text;
  try {
    // The value is replaced only after a successful read, so an unknown property leaves the rule's
    // own text.
    if (c->GetPropText(std::wstring_view(value).substr(dot + 1), text)) value = std::move(text);
  } catch (const std::exception&) {
    // A property that cannot be read leaves the value as the rule wrote it.
  }
}

// ---- Windows --------------------------------------------------------------------------------

void TPoolTemplate::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  TForm::StyleFor(style, exStyle, className);
  // Added after the base has filled the styles, so its bits are kept.
  exStyle |= WS_EX_APPWINDOW;
}

void TPoolTemplate::InitWindow(HWND wnd) {
  TForm::InitWindow(wnd);
  // Once a dialog is on screen, the pages that follow it must not animate in on their own.
  const auto& periphery = DialogPeripheryServices();
  // The first dialog keeps its transition, as no dialog is up yet. The service is an optional
  // function and must be tested before the call.
  if (LastDialogWindow() && periphery.DisableWindowTransitions) periphery.DisableWindowTransitions(wnd);
}

void TPoolTemplate::UpdateWindowState(HWND wnd) {
  // The size the engine gives the dialog (its definition, preparation's enlargement) takes
  // effect; only other size requests go to OnCanResize, which refuses them.
  auto bound = Events.extract(L"OnCanResize");
  // Puts the handler back on every way out, also when the base call raises. Without a bound
  // handler the extracted node is empty and there is nothing to return.
  struct Restore {
    TPoolTemplate& form;
    decltype(bound)& node;
    ~Restore() {
      if (node) form.Events.insert(std::move(node));
    }
  } restore{*this, bound};
  TForm::UpdateWindowState(wnd);
}

}  // namespace zov
