// The form class of every wizard dialog: made from the dialog's definition file, it carries the
// engine's behaviour for the designed controls. Its handlers, bound by name (the definition
// file's names and those dialog preparation binds), turn clicks into the dialog's result or
// folder choices, write control values back into script variables, keep the feature labels
// and the rules current, and refresh progress every second while a statement waits.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "engine/core/Components.h"
#include "platform/forms/ClassRegistry.h"
#include "platform/forms/Forms.h"
#include "platform/forms/HtmlViewer.h"

namespace zov {

class TShape;
class TTimer;
class TControl;

// Set while dialog preparation works; every value and click handler returns at once meanwhile.
extern bool DialogPreparing;

// The results of a dialog.
inline constexpr int kDialogRunning = -1;
inline constexpr int kDialogCancel = 2;
inline constexpr int kDialogNext = 6;
inline constexpr int kDialogBack = 7;
inline constexpr int kDialogCustom = 12;

// The system menu's About item.
inline constexpr UINT kAboutCommand = 1025;
// The About box (the system menu's item, the taskbar's thumbnail button): an information box
// owned by Owner, captioned "Quillmont Wizard", whose text begins with "Quillmont Wizard"; the
// taskbar button shows the paused state while it is up.
void ShowAboutBox(HWND owner);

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

  // The HTML viewer's events. True when the link was handled here; links not handled are
  // followed by the viewer.
  bool htmlLite1HotSpotClick(IHtmlViewerPage& viewer, const std::wstring& link);
  void htmlLite1MetaRefresh(IHtmlViewerPage& viewer, int delaySeconds, const std::wstring& url);
  // The same as the viewer fires them (THtmlViewer's OnHotSpotClick and OnMetaRefresh).
  void htmlLite1HotSpotClick(TComponent& sender);
  void htmlLite1MetaRefresh(TComponent& sender);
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

  // --- The handlers' own state and helpers.
  // The point (client coordinates) of the OnMouseDown being fired on the form itself.
  POINT MousePoint{};
  // The device context of the OnPaint being fired; null outside it.
  HDC PaintDc = nullptr;
  // The rectangle inside the glass margins, in client coordinates.
  RECT GlassInnerRect() const;
  // Whether a client point lies on the glass area (outside the inner rectangle, or anywhere
  // on a sheet of glass); false when the glass frame is off.
  bool OnGlassArea(POINT client) const;

 protected:
  // CreateParams: every dialog has its own taskbar button. CreateWnd: transitions off while a
  // dialog is on screen.
  void StyleFor(DWORD& style, DWORD& exStyle, std::wstring& className) const override;
  void InitWindow(HWND wnd) override;
  // The engine's own size changes (the definition's, preparation's) pass OnCanResize.
  void UpdateWindowState(HWND wnd) override;
  // WM_ACTIVATE, WM_NCHITTEST, WM_SYSCOMMAND.
  bool WindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  // Fires OnPaint after the form's own painting.
  void PaintWindow(HDC dc, const RECT& client) override;

 private:
  void BindHandlers();
  MethodTable handlers_;
  bool active_ = false;
  TTimer* progressTimer_ = nullptr;
  TTimer* metaTimer_ = nullptr;
};

// The page that carried the last meta refresh; empty when none happened.
const std::wstring& LastMetaRefreshPage();

// --- What the form's handlers ask of the user, the shell and the controls, in replaceable
// tables (tests answer the questions; the file and shell controls fill theirs).

struct TFormEventServices {
  // A message box; the button pressed (IDYES ...).
  std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type)> MessageBox;
  // The shell's folder browser (no title, no root); false when the user cancelled.
  std::function<bool(HWND owner, std::wstring& folder)> BrowseForFolder;
  // Opens a link or starts a program through the shell (verb "open", normal window).
  std::function<void(const std::wstring& file, const std::wstring& parameters)> ShellOpen;
  // Plays a sound file asynchronously.
  std::function<void(const std::wstring& file)> PlaySound;
};
// The defaults ask the system.
TFormEventServices& FormEventServices();
void ResetFormEventServices();

// The state of the file, directory, drive and shell controls that the bound values and the
// folder handlers read and set; a control of another class raises.
std::wstring SelectedFileOf(TControl& fileList);                   // the selected file's path
void ApplyFilePathTo(TControl& fileList, const std::wstring& path);  // a file, a folder or a mask
std::wstring DirectoryOf(TControl& directoryList);
bool ShowDirectoryIn(TControl& directoryList, const std::wstring& folder);
wchar_t DriveOf(TControl& driveCombo);
bool SelectDriveIn(TControl& driveCombo, wchar_t letter);
std::wstring ShellPathOf(TControl& shellControl);  // shell tree, list or combo: the folder shown
bool ShowShellPathIn(TControl& shellControl, const std::wstring& path);
// The shell list's OnChange: the changed item's path when the change newly selected it;
// empty otherwise.
std::wstring ShellSelectionChangeOf(TControl& shellList);

// The nearest existing folder at or above Path (with a trailing backslash); empty when none.
std::wstring NearestExistingFolder(const std::wstring& path);
// The browse target (the expanded "TARGETDIR", empty when undefined) and the part of it below
// its nearest existing folder, as FormShow computes them.
const std::wstring& BrowseTarget();
const std::wstring& BrowseTail();
void ComputeBrowseTarget();

// Whether a WM_COMMAND reaches the form's handling: one that came from another thread (another
// process through the message filter the taskbar button needs) is honoured only for the
// taskbar button's code. SendState is InSendMessageEx's answer.
inline constexpr WORD kTaskbarButtonCode = 0x1800;
bool HonourWindowCommand(WPARAM wp, DWORD sendState);
// Drops the WM_COMMAND messages posted to a dialog of this thread, except the taskbar
// button's (installed once, by the first dialog shown).
void FilterPostedDialogCommands();

// Whether minimising or activating a dialog may hide a "TApplication" window: only the
// engine's own, never the dialog itself or another program's window.
bool MayHideApplicationWindow(HWND window, HWND form, DWORD windowProcess);

// Folder-name completion for an edit window (once bound; nothing when unavailable).
void EnableFolderAutoComplete(HWND edit);

// The meta-refresh URL as a file name relative to the dialogs folder.
std::wstring DecodeMetaRefreshUrl(std::wstring url);
// Whether a file the HTML viewer names lies inside the dialogs folder.
bool IsInsideDialogsFolder(const std::wstring& path);

}  // namespace zov
