// The form class of every wizard dialog: made from the dialog's definition file, it carries the
// engine's behaviour for the designed controls. Its handlers, bound by name (the definition
// file's names and those dialog preparation binds), turn clicks into the dialog's result or
// folder choices, write control values back into script variables, keep the feature labels
// and the rules current, and refresh progress every second while a statement waits.
#pragma once

#include <windows.h>

#include <string>

#include "platform/forms/ClassRegistry.h"
#include "platform/forms/Forms.h"

namespace zov {

class TShape;
class TTimer;
class TControl;

// Set while dialog preparation works; every value and click handler returns at once meanwhile.
extern bool DialogPreparing;

// What the HTML viewer offers the form's hot-spot and meta-refresh handlers.
class IHtmlViewerPage {
 public:
  virtual std::wstring CurrentFile() const = 0;          // the page shown; empty when none
  virtual bool LoadFromFile(const std::wstring& path) = 0;
  virtual std::wstring DocumentTitle() const = 0;
  virtual std::wstring ExpandFileName(const std::wstring& name) const = 0;  // relative to the page

 protected:
  ~IHtmlViewerPage() = default;
};

// The results of a dialog.
inline constexpr int kDialogRunning = -1;
inline constexpr int kDialogCancel = 2;
inline constexpr int kDialogNext = 6;
inline constexpr int kDialogBack = 7;
inline constexpr int kDialogCustom = 12;

// The system menu's About item.
inline constexpr UINT kAboutCommand = 1025;

class TPoolTemplate : public TForm {
 public:
  // Loads the definition file at DefinitionFile into a new form (with the file's folder
  // current meanwhile). Raises EReadError ("Invalid stream format") or EOSError when it cannot.
  explicit TPoolTemplate(const std::wstring& definitionFile);
  ~TPoolTemplate() override;

  // The class of the form and the classes its definition files may use.
  static const ClassRegistry& DialogClasses();
  static const ClassInfo& FormClass();
  // One of the 44 classes a definition file may use (letter case ignored); the form's own
  // components and every other class are not.
  static bool IsRegisteredDialogClass(const std::wstring& className);

  // The definition file's name without folder (also the form's Hint).
  const std::wstring& DefinitionName() const { return Hint; }

  // The dialog's rules as comma text, set once after creation.
  std::wstring RulesText;
  void ApplyRules();
  // A published property of an owned component (first name match, letter case ignored) as
  // text; empty when there is no such component or property.
  std::wstring GetControlProperty(const std::wstring& control, const std::wstring& property) const;
  // Nothing when there is no such component or property; a bad value raises.
  void SetControlProperty(const std::wstring& control, const std::wstring& property, const std::wstring& text);
  // "Control.Property" becomes that property's current text; anything else stays.
  void ResolveRuleValue(std::wstring& value) const;

  // The form's handlers by name, bound to this form.
  const MethodTable& Handlers() const { return handlers_; }
  // The handler of that name; raises when there is none (a binding names a handler we lack).
  const std::function<void(TComponent&)>& Handler(const std::wstring& name) const;

  void UpdateFeatureLabels();
  void LoadBoundValues();
  void ApplyBrowsedFolder(const std::wstring& folder);
  void SetBrowsedVariable(const std::wstring& folder, const std::wstring& controlName);

  // The HTML viewer's events (wired by the viewer when it lands). True when the link was
  // handled here; links not handled are followed by the viewer.
  bool htmlLite1HotSpotClick(IHtmlViewerPage& viewer, const std::wstring& link);
  void htmlLite1MetaRefresh(IHtmlViewerPage& viewer, int delaySeconds, const std::wstring& url);
  void MetaTimerTimer(TComponent& sender);

  // State of the display (the dialog display and the handlers).
  int DialogResult = kDialogRunning;
  std::wstring DialogResultText;  // the name of the control that ended the dialog with 12
  bool HidingByEngine = false;
  bool WindowIsActive() const { return active_; }

  // The touch manager's tablet options: kept as the form's state (nothing here reads pens).
  enum : int64_t {
    kTabletPenTapFeedback = 1 << 1,
    kTabletPenBarrelFeedback = 1 << 2,
    kTabletFlicks = 1 << 3,
    kTabletFlickFallbackKeys = 1 << 5,
  };
  int64_t TabletOptions = 0;

  // Preparation's per-form state.
  TShape* SmartShape = nullptr;
  bool GlassScaled = false;
  std::wstring SelectedFeature;
  // The read-to-end hooks of the first read-only memo and rich-text edit.
  TControl* HookedMemo = nullptr;
  std::wstring HookedMemoName;
  TControl* HookedRichEdit = nullptr;
  std::wstring HookedRichEditName;

  TTimer* ProgressTimer() const { return progressTimer_; }
  TTimer* MetaTimer() const { return metaTimer_; }

  // Event handlers (the names definition files and preparation bind).
  void FormCreate(TComponent& sender);
  void FormShow(TComponent& sender);
  void FormKeyDown(TComponent& sender);
  void FormMouseDown(TComponent& sender);
  void FormPaint(TComponent& sender);
  void FormCanResize(TComponent& sender);
  void FormCloseQuery(TComponent& sender);
  void FormDestroy(TComponent& sender);
  void Timer1Timer(TComponent& sender);
  // Click handlers, all alike (the control's Tag decides).
  void ControlClick(TComponent& sender);
  // Value handlers.
  void Edit1Change(TComponent& sender);
  void MaskEdit1Change(TComponent& sender);
  void MaskEdit1KeyUp(TComponent& sender);
  void Memo1Change(TComponent& sender);
  void RichEdit1Change(TComponent& sender);
  void CheckBox1Click(TComponent& sender);
  void RadioButton1Click(TComponent& sender);
  void ListBox1Click(TComponent& sender);
  void ComboBox1Click(TComponent& sender);
  void ComboBox1Change(TComponent& sender);
  void TrackBar1Change(TComponent& sender);
  void CheckListBox1Click(TComponent& sender);
  void CheckListBox1ClickCheck(TComponent& sender);
  void TreeView1Change(TComponent& sender);
  void TreeView1MouseUp(TComponent& sender);
  void TreeView1KeyUp(TComponent& sender);
  void FileListBox1Change(TComponent& sender);
  void DirectoryListBox1Change(TComponent& sender);
  void DriveComboBox1Change(TComponent& sender);
  void PTShellTree1Change(TComponent& sender);
  void PTShellList1Change(TComponent& sender);
  void PTShellList1FolderChanged(TComponent& sender);
  void PTShellCombo1Change(TComponent& sender);

  // The read-to-end hook: runs after the control's own handling of a message.
  void MemoHookMessage(TControl& control, UINT msg);

 protected:
  // CreateParams: every dialog has its own taskbar button. CreateWnd: transitions off while a
  // dialog is on screen.
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  void InitWindow(HWND wnd) override;
  // The engine's own size changes (the definition's, preparation's) pass OnCanResize.
  void UpdateWindowState(HWND wnd) override;
  // WM_ACTIVATE, WM_NCHITTEST, WM_SYSCOMMAND.
  bool WindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  void BindHandlers();
  MethodTable handlers_;
  bool active_ = false;
  TTimer* progressTimer_ = nullptr;
  TTimer* metaTimer_ = nullptr;
};

// The page that carried the last meta refresh; empty when none happened.
const std::wstring& LastMetaRefreshPage();

}  // namespace zov
