/*
 * Handles what happens to a wizard dialog: clicks, edits, selections, showing, painting, closing
 * and the window messages behind them. Most value handlers take one path: return while
 * DialogPreparing is set, read the control, write its value to the variable named by its Hint,
 * refresh what depends on it and end with ApplyRules. Code that fills controls itself raises
 * DialogPreparing meanwhile, so the change events it causes are not taken for user input. Button
 * clicks leave their outcome in DialogResult. Message boxes and folder browsing go through the
 * replaceable table of FormEventServices, and the folder handlers share the browse target that
 * FormShow computes.
 */
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <uxtheme.h>

#include <utility>

#include "dialogs/form/PoolTemplate.h"
#include "dialogs/pool/DialogPool.h"
#include "dialogs/preparation/FeatureControls.h"
#include "dialogs/pool/SystemVersion.h"
#include "dialogs/progress/ProgressDisplay.h"
#include "dialogs/service/DialogPeriphery.h"
#include "engine/core/Components.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/TaskbarProgress.h"
#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "engine/system/ShellUtils.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/forms/Application.h"
#include "platform/forms/ComCtrls.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/FileControls.h"
#include "platform/forms/ShellControls.h"
#include "platform/forms/StdCtrls.h"
#include "platform/forms/SystemFacts.h"
#include "platform/win/SystemLibraries.h"

namespace zov {

namespace {

// Engine message line of the cancel question.
constexpr int kCancelQuestionMessage = 40;
constexpr wchar_t kWizardName[] = L"Quillmont Wizard";
constexpr wchar_t kAboutItem[] = L"About Quillmont Wizard...";
constexpr wchar_t kProductNotice[] =
    L"\r\n\r\nThis setup was built with Quillmont Wizard, the installation builder of Quillmont."
    L"\r\nCopyright (C) Quillmont. All rights reserved.";
constexpr int kWin7TimerMs = 314;
// Doubles as a mark: MemoHookMessage stores it in MaxLength once a memo was read to its end, and
// skips a memo that already has it.
constexpr int64_t kReadToEndLength = 2147483647;
constexpr UINT kMoveByCaption = 0xF012;  // SC_MOVE + HTCAPTION

// Restores a value when the scope ends, however it ends.
template <class T>
class TRestore {
 public:
  // One exchange puts the new value in and keeps the old one. Nested scopes unwind in reverse
  // order, so an inner one that ends leaves the outer one's value in place.
  TRestore(T& target, T value) : target_(target), saved_(std::exchange(target, std::move(value))) {}
  ~TRestore() { target_ = std::move(saved_); }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  // A reference, so the restored variable must outlive this object.
  T& target_;
  T saved_;
};

// The taskbar button shows the paused state while the user is asked something.
class TTaskbarPause {
 public:
  TTaskbarPause() { SetTaskbarProgressMode(true, false, false); }
  ~TTaskbarPause() {
    // An exception that left a destructor would end the program.
    try {
      SetTaskbarProgressMode(false, false, false);
    } catch (...) {
      // The question's own outcome matters more than the button's colour.
    }
  }
  TTaskbarPause(const TTaskbarPause&) = delete;
  TTaskbarPause& operator=(const TTaskbarPause&) = delete;
};

// The folder a path lies in, without a trailing backslash.
std::wstring ParentFolder(const std::wstring& path) { return StripTrailingBackslash(ExtractFilePath(path)); }

TControl* AsControl(TComponent& c) { return dynamic_cast<TControl*>(&c); }

// Write V: the variable named by the control's Hint, plain write, the handler's tag.
void WriteBound(const TComponent& sender, const std::wstring& value, const wchar_t* tag) {
  // An empty Hint means that the control is bound to nothing, and nothing is written. The name is
  // upper-cased just as LoadBoundValues does when it reads, so a Hint of UserName means the
  // variable USERNAME both ways.
  const auto* control = dynamic_cast<const TControl*>(&sender);
  if (!control || control->Hint.empty()) return;
  SetVariable(UpperCase(control->Hint), value, tag);
}

// The check of a system button window as it stands now; other controls keep it in Checked.
bool IsCheckedNow(const TControl& c) {
  // The window holds what the user has just chosen, so it is asked first. The third, indeterminate
  // state of a check box counts as not checked.
  if (c.HandleAllocated() && (c.Is(L"TCustomCheckBox") || c.Is(L"TRadioButton")))
    return SendMessageW(c.Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED;
  return c.Checked;
}

// Classes with a Text of their own are tried first. Any other edit is read from its window while
// it has one, and Caption is what remains for the rest. A component that is no control gives an
// empty text.
std::wstring ControlText(TComponent& c) {
  if (auto* memo = dynamic_cast<TCustomMemo*>(&c)) return memo->Text();
  if (auto* mask = dynamic_cast<TMaskEdit*>(&c)) return mask->Text();
  if (auto* combo = dynamic_cast<TCustomComboBox*>(&c)) return combo->Text();
  auto* control = AsControl(c);
  if (!control) return {};
  if (control->HandleAllocated() && control->Is(L"TCustomEdit")) return WindowText(control->Handle());
  return control->Caption;
}

// Setting the text can raise the edit's change event, which is why the callers here set
// DialogPreparing first.
void SetEditText(TControl& edit, const std::wstring& text) {
  if (auto* mask = dynamic_cast<TMaskEdit*>(&edit)) {
    mask->SetText(text);
    return;
  }
  edit.Caption = text;
  edit.ApplyState();
}


}  // namespace

// The caller looks the process up. The 0 that HideApplicationWindows starts with is not the
// current process's id, so a failed lookup leaves the window alone.
bool MayHideApplicationWindow(HWND window, HWND form, DWORD windowProcess) {
  return window && window != form && windowProcess == GetCurrentProcessId();
}

namespace {

// The top-level windows of class "TApplication" captioned with the executable's name: hidden
// when they are the engine's own, never when another program made them.
void HideApplicationWindows(HWND form) {
  // For a program file setup.exe the caption looked for is "setup".
  const std::wstring caption = RemoveLastExtension(ExtractFileName(ModuleFilePath(nullptr)));
  HWND wnd = FindWindowW(L"TApplication", caption.c_str());
  if (wnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    if (MayHideApplicationWindow(wnd, form, pid)) ShowWindow(wnd, SW_HIDE);
  }
  // The application's own window is also hidden when the search by caption did not find it.
  if (HWND own = Application().Handle(); own && own != form && IsWindowVisible(own)) ShowWindow(own, SW_HIDE);
}

// The node that the event is about wins, because the selection may be a different one at that
// moment.
TTreeNode* EventOrSelectedNode(TCustomTreeView& tree) {
  return tree.EventNode ? tree.EventNode : tree.Selected();
}

std::wstring NodePath(const TTreeNode* node) {
  std::wstring path;
  // Climbs to the root and puts each parent in front: for Docs below Tools the path is first
  // "Docs", then "Tools\Docs". A null node gives an empty path.
  for (const TTreeNode* n = node; n; n = n->Parent()) path = path.empty() ? n->Text : n->Text + L"\\" + path;
  return path;
}

// The component a feature-tree node stands for; empty for a node of an ancestor only.
std::wstring NodeComponent(const TTreeNode& node) {
  // Data holds the component's index plus one, so 0 marks a node without a component: 0 becomes -1
  // and is refused, 1 becomes index 0.
  const intptr_t index = node.Data - 1;
  if (index < 0 || index >= ComponentNames.Count()) return {};
  return ComponentNames[static_cast<int>(index)];
}

// The direct child of the form with the next Tab order gets the focus; errors are ignored.
void FocusNextTabOrder(TPoolTemplate& form, const TControl& from) {
  for (TControl* c : form.Controls()) {
    // The number must follow exactly: from TabOrder 3 the search is for 4, and a gap in the
    // numbering leaves the focus where it is.
    if (c->TabOrder != from.TabOrder + 1) continue;
    try {
      form.FocusOn(c);
    } catch (const std::exception&) {
      // A control that cannot take the focus is passed over.
    }
  }
}

// Where browsing leads, computed by every FormShow.
struct TBrowsePlace {
  // Target is the expanded installation folder, Tail the last part of it that does not exist yet.
  std::wstring Target, Tail;
};
// There is one place for all dialogs, so showing any dialog recomputes it for the others too.
TBrowsePlace& Browse() {
  static TBrowsePlace place;
  return place;
}

}  // namespace

// --- Replaceable tables.

namespace {
TFormEventServices DefaultFormEventServices() {
  TFormEventServices s;
  s.MessageBox = [](HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    return MessageBoxW(owner, text.c_str(), caption.c_str(), type);
  };
  s.BrowseForFolder = [](HWND owner, std::wstring& folder) { return zov::BrowseForFolder(L"", L"", owner, folder); };
  s.ShellOpen = [](const std::wstring& file, const std::wstring& parameters) {
    ShellExecuteW(nullptr, L"open", file.c_str(), parameters.empty() ? nullptr : parameters.c_str(), nullptr,
                  SW_SHOWNORMAL);
  };
  s.PlaySound = [](const std::wstring& file) {
    using PlaySoundFn = BOOL(WINAPI*)(LPCWSTR, HMODULE, DWORD);
    // The library and the function are looked up at the first sound and kept. When the function
    // cannot be bound, the sound is left out without an error.
    static const UniqueModule winmm(LoadSystemLibrary(L"winmm.dll"));
    static const auto play = BindProc<PlaySoundFn>(winmm.get(), "PlaySoundW");
    // Asynchronous, so the dialog does not wait for the sound to end; SND_NODEFAULT keeps a
    // missing file silent instead of playing the system's default sound.
    constexpr DWORD kAsyncFile = 0x0001 | 0x00020000 | 0x0002;  // SND_ASYNC | SND_FILENAME | SND_NODEFAULT
    if (play) play(file.c_str(), nullptr, kAsyncFile);
  };
  return s;
}
}  // namespace

// Returns the live table, so a caller can replace single entries; ResetFormEventServices puts the
// whole set back.
TFormEventServices& FormEventServices() {
  static TFormEventServices services = DefaultFormEventServices();
  return services;
}

void ResetFormEventServices() { FormEventServices() = DefaultFormEventServices(); }

namespace {

template <class T>
T& ControlAs(TControl& control) {
  if (auto* typed = dynamic_cast<T*>(&control)) return *typed;
  // A dialog that ties a handler to the wrong kind of control gets an error naming the control and
  // its class.
  throw Exception(L"The control " + control.Name() + L" (" + control.ClassType().Name +
                  L") has no folder, file or drive of its own");
}

// The shell tree, list and combo have no common base of their own.
template <class R, class F>
R OnShellControl(TControl& control, F&& f) {
  // The function is instantiated for each of the three classes, so it may use just what they have
  // in common. A control of another class ends in the exception of ControlAs.
  if (auto* tree = dynamic_cast<TPTShellTree*>(&control)) return f(*tree);
  if (auto* list = dynamic_cast<TPTShellList*>(&control)) return f(*list);
  return f(ControlAs<TPTShellCombo>(control));
}

}  // namespace

std::wstring SelectedFileOf(TControl& c) { return ControlAs<TFileListBox>(c).FileName(); }
void ApplyFilePathTo(TControl& c, const std::wstring& path) { ControlAs<TFileListBox>(c).ApplyFilePath(path); }
std::wstring DirectoryOf(TControl& c) { return ControlAs<TDirectoryListBox>(c).Directory(); }
bool ShowDirectoryIn(TControl& c, const std::wstring& folder) {
  return ControlAs<TDirectoryListBox>(c).SetDirectory(folder);
}
wchar_t DriveOf(TControl& c) { return ControlAs<TDriveComboBox>(c).Drive(); }
bool SelectDriveIn(TControl& c, wchar_t letter) { return ControlAs<TDriveComboBox>(c).SetDrive(letter); }
std::wstring ShellPathOf(TControl& c) {
  return OnShellControl<std::wstring>(c, [](auto& s) { return s.Path(); });
}
bool ShowShellPathIn(TControl& c, const std::wstring& path) {
  return OnShellControl<bool>(c, [&](auto& s) { return s.SetPath(path); });
}
std::wstring ShellSelectionChangeOf(TControl& c) {
  auto& list = ControlAs<TPTShellList>(c);
  // Other changes of the list give an empty path, which PTShellList1Change drops.
  return list.EventIsSelectedStateChange ? list.SelectedPath() : std::wstring();
}

// --- Folders.

std::wstring NearestExistingFolder(const std::wstring& path) {
  // Climbs until a folder exists: for C:\Apps\Demo\Bin, where only C:\Apps is there, it tries Bin,
  // then Demo, and returns "C:\Apps\". The result ends in a backslash, or is empty when nothing on
  // the way up exists.
  std::wstring folder = StripTrailingBackslash(path);
  while (!folder.empty()) {
    if (DirectoryExistsAttr(folder)) return IncludeTrailingBackslash(folder);
    const std::wstring up = ParentFolder(folder);
    // At the top the parent is empty or the folder itself; without this check the loop would not
    // end.
    if (up.empty() || up == folder) break;
    folder = up;
  }
  return {};
}

const std::wstring& BrowseTarget() { return Browse().Target; }
const std::wstring& BrowseTail() { return Browse().Tail; }

void ComputeBrowseTarget() {
  std::wstring& target = Browse().Target;
  std::wstring& tail = Browse().Tail;
  target = IsVariableDefined(L"TARGETDIR") ? ExpandPath(GetVariable(L"TARGETDIR")) : std::wstring();
  tail.clear();
  const std::wstring existing = NearestExistingFolder(target);
  // For C:\Apps\Demo with only C:\Apps there, existing is "C:\Apps\" and the tail becomes "Demo".
  // When the whole target exists, existing is longer than the target by its backslash, the
  // comparison fails and the tail stays empty.
  if (!existing.empty() && LowerCase(target).starts_with(LowerCase(existing))) tail = target.substr(existing.size());
}

void TPoolTemplate::ApplyBrowsedFolder(const std::wstring& folder) {
  // Without a browse target the chosen folder stands in for it, so the second branch below takes
  // it as it is. With the target C:\Apps\Demo and the tail "Demo", choosing C:\Apps gives
  // C:\Apps\Demo again, and choosing D:\Tools gives D:\Tools\Demo. An empty folder clears the
  // text.
  const std::wstring target = BrowseTarget().empty() ? folder : BrowseTarget();
  std::wstring text;
  if (folder.empty())
    text.clear();
  else if (LowerCase(target).starts_with(LowerCase(folder)))
    text = target;
  else
    text = IncludeTrailingBackslash(folder) + BrowseTail();
  for (TComponent* c : Components()) {
    auto* edit = AsControl(*c);
    // Tag 2 marks the edits that show the installation folder.
    if (!edit || !edit->Is(L"TEdit") || edit->Tag != 2) continue;
    {
      // This scope must close before the call of Edit1Change below, which returns at once while
      // DialogPreparing is set. The edit's own change event is silenced, and the handler then runs
      // on purpose.
      TRestore<bool> quiet(DialogPreparing, true);
      SetEditText(*edit, text);
    }
    edit->Caption = text;
    Edit1Change(*edit);
  }
  UpdateFeatureLabels();
  ApplyRules();
}

// The variable is named after the clicked control. It is written first, so that LoadBoundValues
// can bring the new value to the controls whose Hint has that name.
void TPoolTemplate::SetBrowsedVariable(const std::wstring& folder, const std::wstring& controlName) {
  SetVariable(UpperCase(controlName), IncludeTrailingBackslash(folder), L"SetCustomDirectoryEditText");
  UpdateFeatureLabels();
  LoadBoundValues();
  ApplyRules();
}

void TPoolTemplate::UpdateFeatureLabels() {
  for (TComponent* c : Components()) {
    auto* label = AsControl(*c);
    if (!label || !(label->Is(L"TCustomStaticText") || label->Is(L"TCustomGlowLabel"))) continue;
    // Labels use Tags 2 to 6 to say which text they show; with any other Tag their caption is left
    // alone.
    if (label->Tag < 2 || label->Tag > 6) continue;
    std::wstring text;
    try {
      switch (label->Tag) {
        case 2: text = DecodeNewlines(GetComponentDescription(SelectedFeature)); break;
        case 3: text = GetComponentSizeText(SelectedFeature); break;
        case 4: text = GetRequiredSpaceText(); break;
        case 5: text = GetFreeSpaceText(); break;
        default: text = GetRemainingSpaceText(); break;
      }
    } catch (const std::exception&) {
      // A text that cannot be had empties its own label and does not keep the others from being
      // refreshed.
      text.clear();
    }
    // Runs on each keystroke in an edit, so a label whose text did not change is not redrawn.
    if (label->Caption != text) {
      label->Caption = text;
      label->ApplyState();
      // A windowless label has no window that would repaint itself, so its area has to be
      // invalidated.
      if (!label->IsWindowed()) InvalidateControl(*label);
    }
  }
}

void TPoolTemplate::LoadBoundValues() {
  // The handlers call this method themselves. Without the flag, setting an edit here could raise
  // its change event, enter Edit1Change and come back here again.
  TRestore<bool> quiet(DialogPreparing, true);
  for (TComponent* c : Components()) {
    auto* control = AsControl(*c);
    // Tag 100 marks a control that shows the variable named by its Hint; this is the way back from
    // WriteBound.
    if (!control || control->Tag != 100) continue;
    try {
      const std::wstring value = ExpandPath(GetVariable(UpperCase(control->Hint)));
      if (control->Is(L"TEdit") || control->Is(L"TMaskEdit")) {
        SetEditText(*control, value);
      } else if (control->Is(L"TFileListBox")) {
        // A path that does not exist is not applied, here and in the folder branches below, so the
        // control stays where it was.
        if (FileExistsLongPath(value) || DirectoryExistsAttr(value))
          ApplyFilePathTo(*control, value);
      } else if (control->Is(L"TDirectoryListBox")) {
        if (DirectoryExistsAttr(value)) ShowDirectoryIn(*control, value);
      } else if (control->Is(L"TPTShellTree") || control->Is(L"TPTShellList") || control->Is(L"TPTShellCombo")) {
        if (DirectoryExistsAttr(value)) ShowShellPathIn(*control, value);
      } else if (control->Is(L"TDriveComboBox")) {
        if (!value.empty() && DirectoryExistsAttr(std::wstring(1, value[0]) + L":\\"))
          SelectDriveIn(*control, value[0]);
      }
    } catch (const std::exception&) {
      // One control that cannot show its value keeps what it showed.
    }
  }
}

// --- Click handlers.

void TPoolTemplate::ControlClick(TComponent& sender) {
  if (DialogPreparing) return;
  // Starts from "running", so a click without a decision, such as a declined cancel question,
  // keeps the dialog open.
  DialogResult = kDialogRunning;
  TControl* control = AsControl(sender);
  // The sender's Tag says what the click means, whatever kind of control it is. A Tag without a
  // case just applies the rules.
  switch (sender.Tag) {
    case 1: DialogResult = kDialogNext; break;
    case 2: DialogResult = kDialogBack; break;
    case 3: {
      TTaskbarPause pause;
      // The second button, No, is the default, so a stray Enter does not cancel the setup.
      const int answer = FormEventServices().MessageBox(Handle(), EngineMessage(kCancelQuestionMessage), GetWizardCaption(),
                                                        MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
      if (answer == IDYES) {
        // The variable is set and the button disabled before the result is, so the question cannot
        // be asked again while the cancel takes effect.
        SetVariableChecked(L"ZOVA_IsCancelled", L"TRUE", L"ShowDesign");
        if (control) {
          control->Enabled = false;
          control->ApplyState();
        }
        DialogResult = kDialogCancel;
      }
      break;
    }
    case 4: {
      TTaskbarPause pause;
      std::wstring folder;
      // When the browsing is called off nothing changes. An empty folder that was accepted is
      // passed on and clears the edits, whereas Tag 6 below ignores it.
      if (FormEventServices().BrowseForFolder(Handle(), folder)) ApplyBrowsedFolder(folder);
      break;
    }
    case 5:
      DialogResult = kDialogCustom;
      // The result code is the same for all custom buttons, so the name tells which one was
      // clicked.
      DialogResultText = sender.Name();
      break;
    case 6: {
      TTaskbarPause pause;
      std::wstring folder;
      if (FormEventServices().BrowseForFolder(Handle(), folder) && !folder.empty())
        SetBrowsedVariable(folder, sender.Name());
      break;
    }
    default: break;
  }
  ApplyRules();
}

// --- Value handlers.

void TPoolTemplate::Edit1Change(TComponent& sender) {
  if (DialogPreparing) return;
  // Read before LoadBoundValues, which may replace what was typed with the variable's expanded
  // value when the edit itself has Tag 100. The length check below counts what was typed.
  const std::wstring text = ControlText(sender);
  WriteBound(sender, text, L"Edit1Change");
  UpdateFeatureLabels();
  LoadBoundValues();
  ApplyRules();
  // A full edit passes the focus on: with a MaxLength of 5 the fifth character does it. A
  // MaxLength of 0 means no limit and does not move the focus.
  if (auto* edit = AsControl(sender); edit && edit->MaxLength > 0 && static_cast<int64_t>(text.size()) >= edit->MaxLength)
    FocusNextTabOrder(*this, *edit);
}

void TPoolTemplate::MaskEdit1Change(TComponent& sender) {
  if (DialogPreparing) return;
  WriteBound(sender, ControlText(sender), L"MaskEdit1Change");
  UpdateFeatureLabels();
  LoadBoundValues();
  ApplyRules();
}

void TPoolTemplate::MaskEdit1KeyUp(TComponent& sender) {
  auto* edit = AsControl(sender);
  if (!edit || !edit->HandleAllocated()) return;
  DWORD start = 0, end = 0;
  SendMessageW(edit->Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  // Equal ends mean a bare caret with nothing selected; while a character is selected the focus
  // stays.
  if (start == end) FocusNextTabOrder(*this, *edit);
}

void TPoolTemplate::Memo1Change(TComponent& sender) {
  if (DialogPreparing) return;
  // Memo texts are written with their line breaks encoded, unlike the single-line edits, whose
  // text goes in as it is.
  WriteBound(sender, EncodeNewlines(ControlText(sender)), L"Memo1Change");
  UpdateFeatureLabels();
  ApplyRules();
}

void TPoolTemplate::RichEdit1Change(TComponent& sender) {
  if (DialogPreparing) return;
  WriteBound(sender, EncodeNewlines(ControlText(sender)), L"RichEdit1Change");
  UpdateFeatureLabels();
  ApplyRules();
}

void TPoolTemplate::CheckBox1Click(TComponent& sender) {
  if (DialogPreparing) return;
  if (auto* box = AsControl(sender)) WriteBound(sender, IsCheckedNow(*box) ? L"TRUE" : L"FALSE", L"CheckBox1Click");
  ApplyRules();
}

void TPoolTemplate::RadioButton1Click(TComponent&) {
  if (DialogPreparing) return;
  // Choosing one button clears another, whose variable must change too. Writing just the sender
  // would leave the earlier choice at TRUE.
  for (TComponent* c : Components()) {
    auto* radio = AsControl(*c);
    if (!radio || !radio->Is(L"TRzRadioButton") || radio->Hint.empty()) continue;
    WriteBound(*radio, IsCheckedNow(*radio) ? L"TRUE" : L"FALSE", L"RadioButton1Click");
  }
  ApplyRules();
}

void TPoolTemplate::ListBox1Click(TComponent& sender) {
  if (DialogPreparing) return;
  // Each chosen line ends in a line break, even a single one: choosing A and B writes
  // "A\r\nB\r\n". With nothing chosen the variable becomes empty.
  std::wstring value;
  if (auto* list = dynamic_cast<TCustomListBox*>(&sender)) {
    if (list->MultiSelect) {
      for (int i = 0; i < list->Count(); ++i)
        if (list->Selected(i)) value += list->Lines[static_cast<size_t>(i)] + L"\r\n";
    } else if (const int64_t i = list->CurrentItemIndex(); i >= 0 && i < list->Count()) {
      value = list->Lines[static_cast<size_t>(i)] + L"\r\n";
    }
  }
  WriteBound(sender, value, L"ListBox1Click");
  ApplyRules();
}

void TPoolTemplate::ComboBox1Click(TComponent& sender) {
  if (DialogPreparing) return;
  WriteBound(sender, ControlText(sender), L"ComboBox1Click");
  ApplyRules();
}

void TPoolTemplate::ComboBox1Change(TComponent& sender) {
  if (DialogPreparing) return;
  WriteBound(sender, ControlText(sender), L"ComboBox1Change");
  ApplyRules();
}

void TPoolTemplate::TrackBar1Change(TComponent& sender) {
  if (DialogPreparing) return;
  if (auto* bar = AsControl(sender)) WriteBound(sender, IntToStr(bar->Position), L"TrackBar1Change");
  ApplyRules();
}

void TPoolTemplate::CheckListBox1Click(TComponent& sender) {
  if (DialogPreparing) return;
  auto* list = dynamic_cast<TCustomListBox*>(&sender);
  if (!list) return;
  const int64_t index = list->CurrentItemIndex();
  // The current index can be -1 when no row is selected, so it is checked before Lines is read.
  if (index < 0 || index >= list->Count()) return;
  // With Tag 1 the rows are features, and selecting one changes which feature the labels describe.
  // The check marks are the business of CheckListBox1ClickCheck.
  if (sender.Tag == 1) {
    SelectedFeature = list->Lines[static_cast<size_t>(index)];
    UpdateFeatureLabels();
  }
  ApplyRules();
}

void TPoolTemplate::CheckListBox1ClickCheck(TComponent& sender) {
  auto* list = dynamic_cast<TCheckListBox*>(&sender);
  if (!list) return;
  if (sender.Tag == 1) {
    // A feature list hands its check marks to the components through this adapter. Any other list
    // writes its checked lines to its variable, in the same form as ListBox1Click.
    TCheckListFeatures items(*list);
    ReadComponentCheckList(items);
    UpdateFeatureLabels();
  } else {
    std::wstring value;
    for (int i = 0; i < list->Count(); ++i)
      if (list->Checked(i)) value += list->Lines[static_cast<size_t>(i)] + L"\r\n";
    WriteBound(sender, value, L"CheckListBox1ClickCheck");
  }
  ApplyRules();
}

void TPoolTemplate::TreeView1Change(TComponent& sender) {
  if (DialogPreparing) return;
  auto* tree = dynamic_cast<TCustomTreeView*>(&sender);
  TTreeNode* node = tree ? EventOrSelectedNode(*tree) : nullptr;
  if (node) WriteBound(sender, node->Text, L"TreeView1Change");
  if (sender.Tag == 1) {
    // With no node the path is empty, so nothing stays selected as the feature; the variable above
    // keeps its value in that case.
    SelectedFeature = NodePath(node);
    UpdateFeatureLabels();
  }
  ApplyRules();
}

namespace {

// Pops the service form's feature menu up for the tree's selected node when it stands for a
// component whose choice is not locked; true when it was shown.
bool PopupFeatureMenuFor(TPoolTemplate& form, TCustomTreeView& tree, bool atCursor) {
  TTreeNode* node = tree.Selected();
  if (!node) return false;
  const std::wstring component = NodeComponent(*node);
  // A node that merely groups others has no component, and a locked choice must not be changed, so
  // neither gets a menu.
  if (component.empty() || IsComponentChoiceLockedInPath(component)) return false;
  POINT pt{};
  if (atCursor) {
    GetCursorPos(&pt);
  } else {
    // For the keyboard the menu opens at the lower right corner of the node's text. That point is
    // relative to the tree and has to be turned into screen coordinates, which GetCursorPos gives
    // at once.
    const RECT r = node->DisplayRect(true);
    pt = {r.right, r.bottom};
    if (tree.HandleAllocated()) ClientToScreen(tree.Handle(), &pt);
  }
  auto& popup = DialogPeripheryServices().PopupFeatureMenu;
  if (!popup) throw Exception(L"The feature menu is not available");
  popup(form, node, pt);
  return true;
}

}  // namespace

void TPoolTemplate::TreeView1MouseUp(TComponent& sender) {
  if (DialogPreparing) return;
  auto* tree = dynamic_cast<TCustomTreeView*>(&sender);
  if (!tree) return;
  UINT flags = 0;
  TTreeNode* hit = tree->GetNodeAt(tree->MousePoint.x, tree->MousePoint.y, &flags);
  // The menu opens for a click on the icon of the node that is selected. A click on its text, or
  // on a node that did not become the selection, shows none.
  if (hit && hit == tree->Selected() && (flags & TVHT_ONITEMICON)) PopupFeatureMenuFor(*this, *tree, true);
  UpdateFeatureLabels();
  ApplyRules();
}

void TPoolTemplate::TreeView1KeyUp(TComponent& sender) {
  if (DialogPreparing) return;
  auto* tree = dynamic_cast<TCustomTreeView*>(&sender);
  if (!tree) return;
  // VK_APPS is the keyboard's menu key.
  if (Key == VK_APPS) PopupFeatureMenuFor(*this, *tree, false);
  UpdateFeatureLabels();
  ApplyRules();
}

namespace {

// The folder handlers' common end: bound values, the installation folder from a Tag 1
// control, the rules.
void FolderChosen(TPoolTemplate& form, const TComponent& sender, const std::wstring& folder) {
  // The callers have written the variable by now, so this carries the new value to the other
  // controls bound to it.
  form.LoadBoundValues();
  if (sender.Tag == 1) form.ApplyBrowsedFolder(folder);
  form.ApplyRules();
}

}  // namespace

void TPoolTemplate::FileListBox1Change(TComponent& sender) {
  if (DialogPreparing) return;
  auto* list = AsControl(sender);
  if (!list) return;
  const std::wstring file = SelectedFileOf(*list);
  WriteBound(sender, file, L"FileListBox1Change");
  // The installation folder cannot be a file, so the file's folder is passed on: for C:\Data\a.txt
  // that is C:\Data.
  FolderChosen(*this, sender, ParentFolder(file));
}

void TPoolTemplate::DirectoryListBox1Change(TComponent& sender) {
  if (DialogPreparing) return;
  auto* list = AsControl(sender);
  if (!list) return;
  const std::wstring folder = DirectoryOf(*list);
  WriteBound(sender, folder, L"DirectoryListBox1Change");
  FolderChosen(*this, sender, folder);
}

void TPoolTemplate::DriveComboBox1Change(TComponent& sender) {
  if (DialogPreparing) return;
  auto* combo = AsControl(sender);
  if (!combo) return;
  const wchar_t drive = DriveOf(*combo);
  const std::wstring root = std::wstring(1, drive) + L":\\";
  WriteBound(sender, root, L"DriveComboBox1Change");
  FolderChosen(*this, sender, root);
}

namespace {

void ShellFolderShown(TPoolTemplate& form, TComponent& sender, const wchar_t* tag, bool onlyWhenSet) {
  auto* control = dynamic_cast<TControl*>(&sender);
  if (!control) return;
  const std::wstring path = ShellPathOf(*control);
  // With onlyWhenSet an empty path is dropped and the variable keeps its last value; otherwise the
  // empty path is written.
  if (onlyWhenSet && path.empty()) return;
  WriteBound(sender, path, tag);
  FolderChosen(form, sender, path);
}

}  // namespace

void TPoolTemplate::PTShellTree1Change(TComponent& sender) {
  if (DialogPreparing) return;
  ShellFolderShown(*this, sender, L"PTShellTree1Change", false);
}

void TPoolTemplate::PTShellCombo1Change(TComponent& sender) {
  if (DialogPreparing) return;
  ShellFolderShown(*this, sender, L"PTShellCombo1Change", false);
}

void TPoolTemplate::PTShellList1FolderChanged(TComponent& sender) {
  if (DialogPreparing) return;
  ShellFolderShown(*this, sender, L"PTShellList1FolderChanged", true);
}

void TPoolTemplate::PTShellList1Change(TComponent& sender) {
  if (DialogPreparing) return;
  auto* list = AsControl(sender);
  if (!list) return;
  const std::wstring path =
      ShellSelectionChangeOf(*list);
  // Just files count here: a selected folder is left out, and entering one is reported through
  // PTShellList1FolderChanged.
  if (path.empty() || DirectoryExistsAttr(path)) return;
  WriteBound(sender, path, L"PTShellList1Change");
  FolderChosen(*this, sender, path);
}

// --- The memo read-to-end hook.

void TPoolTemplate::MemoHookMessage(TControl& control, UINT msg) {
  // These are the messages by which the user can move through the text; for the others the
  // position need not be looked at.
  if (msg != WM_VSCROLL && msg != WM_KEYDOWN && msg != WM_KEYUP && msg != WM_MOUSEWHEEL) return;
  if (!control.HandleAllocated() || control.MaxLength == kReadToEndLength) return;
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  // A memo without a vertical scroll bar shows its whole text and counts as read. With a range of
  // 0 to 99 and a page of 20, position 80 is the end, as 80 + 20 is above 99, while 79 + 20 is
  // not.
  bool atEnd = true;
  if ((GetWindowLongPtrW(control.Handle(), GWL_STYLE) & WS_VSCROLL) && GetScrollInfo(control.Handle(), SB_VERT, &si))
    atEnd = si.nPage == 0 ? si.nPos >= si.nMax : si.nPos + static_cast<int>(si.nPage) > si.nMax;
  if (!atEnd) return;
  // Marks the memo as read before the rules run, so that they see the new state; scrolling back up
  // does not take the mark away.
  control.MaxLength = kReadToEndLength;
  control.ApplyState();
  ApplyRules();
}

// --- Timers and form events.

void TPoolTemplate::Timer1Timer(TComponent& sender) {
  auto* timer = dynamic_cast<TTimer*>(&sender);
  if (timer) timer->SetEnabled(false);
  // The timer is off while its tick runs, so a long update cannot be entered by the next tick. The
  // destructor turns it on again even when the update throws, and does nothing when the sender was
  // no timer.
  struct TEnableAgain {
    TTimer* timer;
    ~TEnableAgain() {
      if (timer) timer->SetEnabled(true);
    }
  } again{timer};
  if (StatementWaiting) UpdateProgressDialog(L"$ZOVA$", true, 0, 0, 0);
}

void TPoolTemplate::FormDestroy(TComponent&) {}

void TPoolTemplate::FormKeyDown(TComponent&) {
  if (Key != VK_RIGHT && Key != VK_LEFT) return;
  if (DialogPreparing) return;
  static const wchar_t* const kKeepArrows[] = {
      L"TMaskEdit",     L"TEdit",        L"TMemo",          L"TListBox",          L"TComboBox",
      L"TPageControl",  L"TRichEdit",    L"TTrackBar",      L"TUpDown",           L"TCheckListBox",
      L"TTreeView",     L"THtmlViewer",  L"TFlashFrame",    L"TFileListBox",      L"TDirectoryListBox",
      L"TDriveComboBox", L"TFilterComboBox", L"TPTShellTree", L"TPTShellList",    L"TPTShellCombo"};
  // In these controls the arrow keys move a caret, a selection or a position, so they must not
  // turn the page.
  if (const TControl* active = FindActiveControl())
    for (const wchar_t* cls : kKeepArrows)
      if (active->Is(cls)) return;
  static const wchar_t* const kClickable[] = {L"TLabel",      L"TButton",     L"TAeroBackButton", L"TAeroButton",
                                              L"TAeroPngButton", L"TBitBtn", L"TSpeedButton",    L"TImage",
                                              L"TShape",      L"TRzBmpButton"};
  for (TComponent* c : Components()) {
    auto* control = AsControl(*c);
    if (!control) continue;
    bool clickable = false;
    for (const wchar_t* cls : kClickable) clickable = clickable || control->Is(cls);
    if (!clickable) continue;
    // Reset for each candidate, so that an older result is not taken for a match. The key gives
    // the same results as a click on Tag 1 or 2 in ControlClick, and the first enabled control
    // that fits ends the search.
    DialogResult = kDialogRunning;
    if (Key == VK_RIGHT && control->Enabled && control->Tag == 1) DialogResult = kDialogNext;
    if (Key == VK_LEFT && control->Enabled && control->Tag == 2) DialogResult = kDialogBack;
    if (DialogResult != kDialogRunning) return;
  }
}

void ShowAboutBox(HWND owner) {
  TTaskbarPause pause;
  FormEventServices().MessageBox(owner, std::wstring(kWizardName) + kProductNotice, kWizardName,
                                 MB_OK | MB_ICONINFORMATION);
}

void EnableFolderAutoComplete(HWND edit) {
  using AutoCompleteFn = HRESULT(WINAPI*)(HWND, DWORD);
  static const UniqueModule shlwapi(LoadSystemLibrary(L"shlwapi.dll"));
  // Bound once and kept for later calls. Where the function is missing, the edit simply works
  // without completion.
  static const auto complete = BindProc<AutoCompleteFn>(shlwapi.get(), "SHAutoComplete");
  constexpr DWORD kFileSystemDirs = 0x20;  // SHACF_FILESYS_DIRS
  if (complete && edit) complete(edit, kFileSystemDirs);
}

void TPoolTemplate::FormShow(TComponent&) {
  HWND wnd = Handle();
  TDialogPeripheryServices& periphery = DialogPeripheryServices();
  // 1. The taskbar's thumbnail button reaches an elevated dialog only through the filter;
  // no other command may come in that way.
  FilterPostedDialogCommands();
  // The hook above is in place before WM_COMMAND is let through. The function exists from Windows
  // 7 on, so it is looked up at run time instead of being linked.
  if (IsWindows7OrLater() && wnd) {
    using FilterFn = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
    static const auto filter = BindProc<FilterFn>(GetModuleHandleW(L"user32.dll"), "ChangeWindowMessageFilterEx");
    constexpr DWORD kAllow = 1;  // MSGFLT_ALLOW
    if (filter) filter(wnd, WM_COMMAND, kAllow, nullptr);
    if (periphery.EnableWin7Timer) periphery.EnableWin7Timer(kWin7TimerMs);
  }
  // 2. The system menu.
  if (wnd) {
    // TRUE puts the menu back to the system's default. A dialog may be shown again, and without
    // this the separator and the About item would be added once more each time.
    GetSystemMenu(wnd, TRUE);
    if (HMENU menu = GetSystemMenu(wnd, FALSE)) {
      EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(menu, MF_STRING, kAboutCommand, kAboutItem);
      if (HBITMAP bitmap = periphery.AboutBitmap ? periphery.AboutBitmap() : nullptr)
        SetMenuItemBitmaps(menu, kAboutCommand, MF_BYCOMMAND, bitmap, bitmap);
    }
  }
  // 3. Where browsing leads.
  ComputeBrowseTarget();
  // 4. The glass margins follow the screen's DPI once.
  if (!GlassScaled) {
    const int dpi = SystemFacts().ScreenDpi();
    // A margin of 30 becomes 45 at 144 DPI. Without GlassScaled a second showing would scale the
    // 45 again, to 68.
    for (int64_t* margin : {&GlassBottom, &GlassTop, &GlassLeft, &GlassRight})
      *margin = MulDiv(static_cast<int>(*margin), dpi, 96);
    GlassScaled = true;
  }
  // 5. Glass reaching into the caption hides the caption's text and icon.
  if (wnd && GlassEnabled && (GlassTop > 0 || GlassSheet) && SystemFacts().ThemesActive()) {
    using ThemeAttributeFn = HRESULT(WINAPI*)(HWND, int, void*, DWORD);
    static const UniqueModule uxtheme(LoadSystemLibrary(L"uxtheme.dll"));
    static const auto setAttribute = BindProc<ThemeAttributeFn>(uxtheme.get(), "SetWindowThemeAttribute");
    // Mask names the bits that are to change and Flags their new values, so both hold the same two
    // bits to switch both options on.
    struct {
      DWORD Flags, Mask;
    } options{3, 3};  // WTNCA_NODRAWCAPTION | WTNCA_NODRAWICON
    constexpr int kNonClient = 1;  // WTA_NONCLIENT
    if (setAttribute) setAttribute(wnd, kNonClient, &options, sizeof options);
  }
  // 6. Folder-name completion for the installation folder and folder-button edits.
  for (TComponent* c : Components()) {
    auto* edit = AsControl(*c);
    if (!edit || !edit->Is(L"TEdit") || !edit->HandleAllocated()) continue;
    // A Tag 100 edit belongs to a folder button when its Hint is the name of a component on this
    // form, since SetBrowsedVariable names the variable after the button.
    if (edit->Tag == 2 || (edit->Tag == 100 && !edit->Hint.empty() && FindComponent(edit->Hint)))
      EnableFolderAutoComplete(edit->Handle());
  }
  // 7.
  DoubleBuffered = IsGlassActive(*this, false);
}

RECT TPoolTemplate::GlassInnerRect() const {
  // Before the window exists the designed size is used. With a client area of 300 by 200 and a top
  // margin of 30 alone, the inner area is (0, 30, 300, 200).
  RECT client{0, 0, static_cast<LONG>(ClientWidth), static_cast<LONG>(ClientHeight)};
  if (HandleAllocated()) GetClientRect(Handle(), &client);
  return {static_cast<LONG>(GlassLeft), static_cast<LONG>(GlassTop), client.right - static_cast<LONG>(GlassRight),
          client.bottom - static_cast<LONG>(GlassBottom)};
}

bool TPoolTemplate::OnGlassArea(POINT client) const {
  if (!GlassEnabled) return false;
  if (GlassSheet) return true;
  const RECT inner = GlassInnerRect();
  // A point exactly on the right or bottom edge of the inner area still counts as inside it.
  return client.x < inner.left || client.x > inner.right || client.y < inner.top || client.y > inner.bottom;
}

void TPoolTemplate::FormMouseDown(TComponent&) {
  if (DialogPreparing || !GlassEnabled || !HandleAllocated()) return;
  if (!OnGlassArea(MousePoint)) return;
  // The system's move loop needs the mouse for itself, so a capture still held is given up first.
  ReleaseCapture();
  SendMessageW(Handle(), WM_SYSCOMMAND, kMoveByCaption, 0);
}

void TPoolTemplate::FormPaint(TComponent&) {
  if (DialogPreparing) return;
  const ISystemFacts& facts = SystemFacts();
  // With composition on, the system draws the glass itself. The margins are painted here just for
  // themed systems from version 6 on that have it switched off.
  if (facts.CompositionEnabled() || !facts.ThemesActive() || facts.WindowsVersion().Major < 6 || !GlassEnabled) return;
  if (!HandleAllocated()) return;
  // During painting PaintWindow supplies the device context. Outside it the form gets one of its
  // own, which has to be released at the end.
  HDC dc = PaintDc;
  const bool own = !dc;
  if (own) dc = GetDC(Handle());
  if (!dc) return;
  RECT client{};
  GetClientRect(Handle(), &client);
  // The system owns this brush, so it must not be deleted.
  HBRUSH brush = GetSysColorBrush(active_ ? COLOR_GRADIENTACTIVECAPTION : COLOR_GRADIENTINACTIVECAPTION);
  if (GlassSheet) {
    FillRect(dc, &client, brush);
  } else {
    const RECT inner = GlassInnerRect();
    // The top and bottom strips span the full width and the side strips just the height between
    // them, so the corners are painted once. A margin of 0 gives an empty strip, which is skipped.
    const RECT strips[] = {{client.left, client.top, client.right, inner.top},
                           {client.left, inner.bottom, client.right, client.bottom},
                           {client.left, inner.top, inner.left, inner.bottom},
                           {inner.right, inner.top, client.right, inner.bottom}};
    for (const RECT& r : strips)
      if (r.right > r.left && r.bottom > r.top) FillRect(dc, &r, brush);
  }
  if (own) ReleaseDC(Handle(), dc);
}

void TPoolTemplate::PaintWindow(HDC dc, const RECT& client) {
  TForm::PaintWindow(dc, client);
  // The form's own background is painted first and OnPaint draws over it into the same device
  // context. PaintDc gets its old value back even if the handler throws.
  TRestore<HDC> painting(PaintDc, dc);
  Fire(L"OnPaint");
}

void TPoolTemplate::FormCanResize(TComponent&) { CanResize = false; }

void TPoolTemplate::FormCloseQuery(TComponent&) {
  // The dialog closes just when the engine hides it. Any other attempt is refused and brings the
  // wizard back into view, from the tray if its icon is there.
  CanClose = HidingByEngine;
  if (CanClose) return;
  TDialogPeripheryServices& periphery = DialogPeripheryServices();
  if (periphery.TrayIconVisible && periphery.TrayIconVisible()) {
    if (!periphery.RestoreFromTray) throw Exception(L"The wizard cannot be brought back from the tray");
    periphery.RestoreFromTray();
    return;
  }
  HWND wnd = Handle();
  if (!wnd) return;
  ShowWindow(wnd, SW_SHOW);
  BringWindowToTop(wnd);
  SendMessageW(wnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  SetForegroundWindow(wnd);
}

// --- Window messages.

namespace {

struct HookTraits {
  static HHOOK Invalid() noexcept { return nullptr; }
  static bool Valid(HHOOK h) noexcept { return h != nullptr; }
  static void Close(HHOOK h) noexcept { UnhookWindowsHookEx(h); }
};

// A WM_COMMAND posted to a dialog came from outside: the form's own controls send theirs.
LRESULT CALLBACK DropPostedCommands(int code, WPARAM wp, LPARAM lp) noexcept {
  // This kind of hook sees messages as they are taken from the queue, so sent ones do not pass
  // here; HonourWindowCommand deals with those. A hook cannot remove a message, so it is turned
  // into WM_NULL. Commands for windows that are no pool dialog are left as they are.
  if (code == HC_ACTION) {
    auto* msg = reinterpret_cast<MSG*>(lp);
    if (msg && msg->message == WM_COMMAND && HIWORD(msg->wParam) != kTaskbarButtonCode &&
        dynamic_cast<TPoolTemplate*>(ControlOf(msg->hwnd)))
      msg->message = WM_NULL;
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

}  // namespace

// FormShow calls this each time; the static's initialiser runs at the first call alone, so there
// is one hook however many dialogs are shown.
void FilterPostedDialogCommands() {
  // The dialogs live on one thread: the first one shown there installs the filter.
  static const UniqueResource<HHOOK, HookTraits> hook(
      SetWindowsHookExW(WH_GETMESSAGE, &DropPostedCommands, nullptr, GetCurrentThreadId()));
}

bool HonourWindowCommand(WPARAM wp, DWORD sendState) {
  constexpr DWORD kFromAnotherThread = ISMEX_SEND | ISMEX_NOTIFY | ISMEX_CALLBACK;
  // InSendMessageEx gives none of these flags for a message sent within the thread, as the
  // dialog's own controls do. From another thread just the code of the taskbar button passes.
  if (!(sendState & kFromAnotherThread)) return true;
  return HIWORD(wp) == kTaskbarButtonCode;
}

// True means that the message is finished and result is its answer. Cases that break out of the
// switch still reach TForm, so their work here comes on top of the usual handling.
bool TPoolTemplate::WindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_COMMAND:
      if (!HonourWindowCommand(wp, InSendMessageEx(nullptr))) {
        result = 0;
        return true;
      }
      break;
    case WM_SYSCOMMAND: {
      // Windows uses the lowest four bits of a system command itself, so they are masked off
      // before comparing. The About command is the dialog's own number and is compared whole.
      const WPARAM command = wp & 0xFFF0;
      if (wp == kAboutCommand) {
        ShowAboutBox(wnd);
        result = 0;
        return true;
      }
      if (command == SC_MINIMIZE) {
        HideApplicationWindows(wnd);
        // The window is minimised first; when the tray icon is showing, the displayed dialog is
        // then hidden as well and the tray told about it.
        result = DefWindowProcW(wnd, msg, wp, lp);
        TDialogPeripheryServices& periphery = DialogPeripheryServices();
        if (periphery.TrayIconVisible && periphery.TrayIconVisible()) {
          if (HWND shown = ModelessDialogHandle.load()) ShowWindow(shown, SW_HIDE);
          if (!periphery.SetHiddenToTray) throw Exception(L"The wizard cannot be hidden to the tray");
          periphery.SetHiddenToTray(true);
        }
        return true;
      }
      break;
    }
    case WM_ACTIVATE: {
      const bool activating = LOWORD(wp) != WA_INACTIVE;
      if (activating) HideApplicationWindows(wnd);
      // Set before the redraw below, because FormPaint picks the brush for the margins by it.
      active_ = activating;
      if (activating) SetTaskbarOverlayIcon(false, true);
      // The glass area's colour follows the activation; the controls on it paint it too.
      RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | (GlassEnabled ? RDW_ALLCHILDREN : 0));
      break;
    }
    case WM_NCHITTEST: {
      result = DefWindowProcW(wnd, msg, wp, lp);
      if (GlassEnabled) {
        // The position is in screen coordinates and can be negative on a monitor left of or above
        // the main one; the casts to short keep the sign.
        POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        ScreenToClient(wnd, &pt);
        RECT client{};
        GetClientRect(wnd, &client);
        // OnGlassArea also holds for points outside the client area, so PtInRect comes first and
        // the borders and buttons keep their own codes. Calling the glass a caption lets the user
        // drag the window by it.
        if (PtInRect(&client, pt) && OnGlassArea(pt)) result = HTCAPTION;
      }
      return true;
    }
    case WM_LBUTTONDOWN: {
      const POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      // A windowless control at that point gets the click through TForm. On bare form MousePoint
      // is set before the event fires, as FormMouseDown reads it.
      if (!ControlAtPos(pt)) {
        MousePoint = pt;
        Fire(L"OnMouseDown");
      }
      break;
    }
    default: break;
  }
  return TForm::WindowMessage(wnd, msg, wp, lp, result);
}

}  // namespace zov
