#include "dialogs/form/PoolTemplate.h"

#include "platform/classes/SysUtils.h"
#include "platform/forms/DfmReader.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/StandardClasses.h"

namespace zov {

bool DialogPreparing = false;

const ClassRegistry& TPoolTemplate::DialogClasses() {
  static const ClassRegistry registry = [] {
    ClassRegistry r;
    RegisterStandardClasses(r);
    r.Add(L"TPoolTemplate", r.Find(L"TForm"));
    return r;
  }();
  return registry;
}

const ClassInfo& TPoolTemplate::FormClass() { return *DialogClasses().Find(L"TPoolTemplate"); }

TPoolTemplate::TPoolTemplate(const std::wstring& definitionFile) : TForm(FormClass(), nullptr) {
  BindHandlers();
  Caption = L"PoolTemplate";
  BorderStyle = 3;  // bsDialog
  Position = 4;     // poScreenCenter
  ClientWidth = 462;
  ClientHeight = 181;
  Font.Name = L"MS Sans Serif";
  Font.Height = -11;
  const DfmObject tree = ReadDfmFile(definitionFile);
  LoadOptions options;
  options.Methods = &handlers_;
  LoadComponentTree(tree, *this, DialogClasses(), options);
  Hint = ExtractFileName(definitionFile);
}

TPoolTemplate::~TPoolTemplate() = default;

const std::function<void(TComponent&)>& TPoolTemplate::Handler(const std::wstring& name) const {
  const auto it = handlers_.find(name);
  if (it == handlers_.end()) throw Exception(L"The dialog form has no handler " + name);
  return it->second;
}

void TPoolTemplate::BindHandlers() {
  using M = void (TPoolTemplate::*)(TComponent&);
  const auto bind = [this](const wchar_t* name, M method) {
    handlers_[name] = [this, method](TComponent& sender) { (this->*method)(sender); };
  };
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

void TPoolTemplate::ApplyRules() {}

std::wstring TPoolTemplate::GetControlProperty(const std::wstring&, const std::wstring&) const { return {}; }

void TPoolTemplate::SetControlProperty(const std::wstring&, const std::wstring&, const std::wstring&) {}

void TPoolTemplate::ResolveRuleValue(std::wstring&) const {}

void TPoolTemplate::StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const {
  TForm::StyleFor(style, exStyle, className);
  exStyle |= WS_EX_APPWINDOW;
}

void TPoolTemplate::InitWindow(HWND wnd) { TForm::InitWindow(wnd); }

}  // namespace zov
