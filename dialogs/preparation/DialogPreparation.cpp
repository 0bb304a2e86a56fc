/*
 * Readies a pooled dialog for display from the script's variables and later takes its event
 * bindings and memo hooks off again. PrepareDialog passes the form's components, and last the form
 * itself, through one TPreparation, which picks the rules by class name, binds handlers, and fills
 * in texts, bound values and support files. DialogPreparing is set during that walk, so tree views
 * and check lists are queued and their handlers fired once it is cleared. The hooks put on memos
 * are kept in a map that both PrepareDialog and UnprepareDialog use, so the two calls belong
 * together as a pair for one dialog. The remaining functions supply text, folder and scroll bar
 * helpers.
 */
#include "dialogs/preparation/DialogPreparation.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "dialogs/form/PoolTemplate.h"
#include "dialogs/pool/DialogPool.h"
#include "dialogs/pool/LoadTimeTexts.h"
#include "dialogs/pool/SystemVersion.h"
#include "dialogs/preparation/ControlAccess.h"
#include "dialogs/preparation/FeatureControls.h"
#include "dialogs/preparation/SupportFiles.h"
#include "dialogs/service/DialogPeriphery.h"
#include "engine/core/Components.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/system/ShellUtils.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/forms/Application.h"
#include "platform/forms/Buttons.h"
#include "platform/forms/ComCtrls.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/StdCtrls.h"
#include "platform/forms/SystemFacts.h"

namespace zov {

namespace {

constexpr int64_t kBsSingle = 1, kBsSizeable = 2;
constexpr int64_t kSsNone = 0, kSsHorizontal = 1, kSsVertical = 2, kSsBoth = 3;
constexpr int64_t kFsBold = 1;
// The largest signed 32-bit number. TreatMemo stores it in MaxLength of a hooked memo that has no
// vertical scroll bar.
constexpr int64_t kReadToEndLength = 2147483647;
// A floor of 1,048,576 characters for memos that show a support file; a larger limit set in the
// design is kept.
constexpr int64_t kSupportTextLength = 0x100000;
// The cast to int32_t makes the number negative (-16777201) before it widens to 64 bits, which is
// how a signed 32-bit system color reads. Without it the constant would be the positive
// 4278190095.
constexpr int64_t kClBtnFace = static_cast<int32_t>(0xFF00000Fu);
constexpr int64_t kSmartShapeGlassColor = 0xD6BFA9;
constexpr int64_t kSmartShapePlainColor = 0xDFDFDF;
constexpr DWORD kListViewDoubleBuffer = 0x10000;  // LVS_EX_DOUBLEBUFFER

// The window of the dialog unprepared last, null until the first UnprepareDialog gets that far. It
// is only a remembered handle: nothing here clears it when the window goes away.
HWND unpreparedWindow = nullptr;

// The saved message hooks of the hooked memos and rich-text edits, put back when the dialog is
// unprepared.
std::map<const TControl*, TSubclassedControl::WindowHook>& SavedHooks() {
  // Keyed by the control's address and without ownership of the control. TreatMemo adds an entry
  // when it installs a hook, and RestoreHook removes it.
  static std::map<const TControl*, TSubclassedControl::WindowHook> hooks;
  return hooks;
}

// Sets DialogPreparing for its life, so that no exit path leaves the handlers suppressed.
class TPreparingScope {
 public:
  // The flag is a plain bool, not a counter: if two scopes were nested, the end of the inner one
  // would already clear it for the outer one.
  TPreparingScope() { DialogPreparing = true; }
  ~TPreparingScope() { DialogPreparing = false; }
  TPreparingScope(const TPreparingScope&) = delete;
  TPreparingScope& operator=(const TPreparingScope&) = delete;
};

struct TCharsetName {
  const wchar_t* Name;
  int Number;
};

// The Windows character set names with the numbers a font takes. FindCharsetOverride hands out
// pointers into this table, so it has to stay static.
constexpr TCharsetName kCharsets[] = {
    {L"ANSI_CHARSET", 0},        {L"DEFAULT_CHARSET", 1},      {L"SYMBOL_CHARSET", 2},
    {L"MAC_CHARSET", 77},        {L"SHIFTJIS_CHARSET", 128},   {L"HANGEUL_CHARSET", 129},
    {L"JOHAB_CHARSET", 130},     {L"GB2312_CHARSET", 134},     {L"CHINESEBIG5_CHARSET", 136},
    {L"GREEK_CHARSET", 161},     {L"TURKISH_CHARSET", 162},    {L"VIETNAMESE_CHARSET", 163},
    {L"HEBREW_CHARSET", 177},    {L"ARABIC_CHARSET", 178},     {L"BALTIC_CHARSET", 186},
    {L"RUSSIAN_CHARSET", 204},   {L"THAI_CHARSET", 222},       {L"EASTEUROPE_CHARSET", 238},
    {L"OEM_CHARSET", 255},
};

// Looks the variable up afresh on each call and compares names without regard to case:
// "russian_charset" finds the entry with 204. An undefined variable or an unknown name gives null,
// which callers read as "leave the fonts alone".
const TCharsetName* FindCharsetOverride() {
  const std::wstring name = FoldDoubleBackslashes(ResolveVariableRefOrEmpty(L"CHARSET_OVERRIDE"));
  for (const TCharsetName& c : kCharsets)
    if (SameText(name, c.Name)) return &c;
  return nullptr;
}

// One preparation's view of the form and what it found.
class TPreparation {
 public:
  // The character set and the buffering choice are determined once here, so that every control of
  // one preparation gets the same answer. The form is held by reference and must outlive this
  // object.
  TPreparation(TPoolTemplate& form, std::wstring targetFolder)
      : form_(form), dialog_(form.DefinitionName()), targetFolder_(std::move(targetFolder)) {
    charset_ = FindCharsetOverride();
    buffered_ = IsGlassActive(form, false);
  }

  void Treat(TComponent& component);
  void GiveFeatureImages();
  // The handlers the treatment suppressed, now that preparation is over.
  void RunDeferredHandlers();

 private:
  // Assigns rather than adds: a second Bind for the same event replaces the first handler. The
  // order of the class rules in Treat therefore decides which handler a control ends up with.
  void Bind(TComponent& c, const wchar_t* event, const wchar_t* handler) { c.Events[event] = form_.Handler(handler); }
  void Charset(TControl& c);
  void Buffered(TControl& c) { c.DoubleBuffered = buffered_; }
  std::wstring TreatedText(const std::wstring& name, const std::wstring& current) const;
  void TreatCaption(TControl& c) { c.Caption = TreatedText(c.Name(), c.Caption); }
  void TreatItems(TControl& c);
  void TreatForm();
  void TreatGlass();
  void MakeSmartShape(int64_t color);
  void TreatFolderControl(TControl& c, bool boundShowsFolderPart, bool tagFallsBackToFolderPart);
  void TreatDriveCombo(TControl& c);
  void TreatEdit(TControl& c, bool mask);
  void TreatMemo(TCustomMemo& memo, bool richText);
  void LoadTextSupportFile(TCustomMemo& memo, TSupportFile file, bool richText);
  void TreatTree(TTreeView& tree);
  void TreatCheckList(TCheckListBox& list);
  void TreatComboBox(TComboBox& combo);
  void TreatImage(TImage& image);
  void TreatListAndFolderControls(TControl& c);
  void TreatTextAndProgressControls(TControl& c);
  void TreatClickControls(TControl& c);
  void TreatValueControls(TControl& c);
  void TreatViewerControls(TControl& c);
  void TreatHtmlViewer(TControl& c);
  void TreatFlashFrame(TControl& c);
  void TreatFeatureAndEditControls(TControl& c);

  TPoolTemplate& form_;
  std::wstring dialog_;
  std::wstring targetFolder_;
  const TCharsetName* charset_ = nullptr;
  bool buffered_ = false;
  std::vector<TControl*> deferred_;  // tree views and check list boxes met, in order
  // Trees and the image lists meant for them, noted by TreatTree and handed over by
  // GiveFeatureImages. The lists are only borrowed.
  std::vector<std::pair<TCustomTreeView*, HIMAGELIST>> featureImages_;
};

// The bound value of a control: its Hint names a defined variable (NAME or $NAME$).
bool BoundValue(const TControl& c, std::wstring& value) {
  // On false the output text is left untouched. True says only that the variable is defined: its
  // value may still be empty, so callers that index into it or need a path must test for that.
  if (c.Hint.empty() || !IsVariableRefDefined(c.Hint, false)) return false;
  value = ResolveVariableRef(c.Hint);
  return true;
}

// A progress value in percent: 0 to 100, and 100 for what is no integer.
int64_t ProgressPercent(const std::wstring& text) {
  int64_t position = 0;
  // "42" gives 42, "150" gives 100, "-5" gives 0, and "abc" or an empty text gives 100.
  return TryStrToInt64(text, position) ? std::clamp<int64_t>(position, 0, 100) : 100;
}

// The items as lines of text: each one followed by a line break.
std::wstring ItemsText(const std::vector<std::wstring>& items) {
  // Two items "a" and "b" become "a\r\nb\r\n", the form TextLines splits up again after the text
  // was translated and expanded.
  std::wstring text;
  for (const auto& item : items) text += item + L"\r\n";
  return text;
}

std::vector<std::wstring> TextLines(const std::wstring& text) {
  TStringList list;
  list.SetText(text);
  std::vector<std::wstring> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
  return lines;
}

// The control's own font takes over from the parent's, as a font change does.
TFont& OwnFont(TControl& c) {
  // The effective font has to be copied before ParentFont is cleared; the other way round the
  // control would fall back to whatever its own Font field held. Callers change the returned
  // reference in place.
  if (c.ParentFont) {
    c.Font = c.EffectiveFont();
    c.ParentFont = false;
  }
  return c.Font;
}

void TPreparation::Charset(TControl& c) {
  // Without an override OwnFont is not called, so the control goes on following its parent's font.
  if (charset_) OwnFont(c).Charset = charset_->Number;
}

// Stores the text under the dialog and control name, then reads it back, as a translation if a
// language is set. Variables are expanded only on the way out, so what goes into the store is the
// text as it was passed, with its references still in it.
std::wstring TPreparation::TreatedText(const std::wstring& name, const std::wstring& current) const {
  StoreLoadTimeText(dialog_, name, current);
  if (!CurrentLanguageName.empty()) return ExpandVariables(GetTranslatedText(dialog_, name));
  return ExpandVariables(GetLoadTimeText(dialog_, name));
}

void TPreparation::TreatItems(TControl& c) {
  // The items travel as one text, so a variable whose value holds line breaks turns one item into
  // several, and one that expands to nothing drops its item. Item numbers can thus differ from the
  // design, which is why callers look up bound values only after this step.
  std::vector<std::wstring> items = TextLines(TreatedText(c.Name(), ItemsText(c.Lines)));
  std::erase_if(items, [](const std::wstring& item) { return item.empty(); });
  c.Lines = std::move(items);
  c.ApplyState();
}

// Applies the bound value first and the target folder second, so for a control with Tag 1 the
// target folder wins when it exists. A folder that does not exist leaves the control where it was.
// The two flags cover the difference between file lists and folder lists.
void TPreparation::TreatFolderControl(TControl& c, bool boundShowsFolderPart, bool tagFallsBackToFolderPart) {
  std::wstring value;
  if (BoundValue(c, value)) {
    // A file list is bound to a file, so "C:\Data\a.txt" opens "C:\Data\"; a folder control takes
    // the value as the folder itself.
    const std::wstring folder = boundShowsFolderPart ? ExtractFilePath(value) : value;
    if (!folder.empty() && DirectoryExistsAttr(folder)) ShowFolderInControl(c, folder);
  }
  if (c.Tag == 1) {
    if (!targetFolder_.empty() && DirectoryExistsAttr(targetFolder_)) {
      ShowFolderInControl(c, targetFolder_);
    } else if (tagFallsBackToFolderPart) {
      // Only one level up is tried here; the longer climb to an existing folder was already made
      // by ExistingTargetFolder.
      const std::wstring parent = ExtractFilePath(targetFolder_);
      if (!parent.empty() && DirectoryExistsAttr(parent)) ShowFolderInControl(c, parent);
    }
  }
}

void TPreparation::TreatDriveCombo(TControl& c) {
  std::wstring value;
  // Only the first character counts: "D:\Data" is tested as "D:\", whether or not the folder below
  // it exists. The test for an empty value must come before value[0].
  if (BoundValue(c, value) && !value.empty() && DirectoryExistsAttr(std::wstring(1, value[0]) + L":\\"))
    SelectDriveInControl(c, value[0]);
  // Runs after the bound value, so the drive of the target folder wins for Tag 1.
  if (c.Tag == 1 && !targetFolder_.empty() && DirectoryExistsAttr(targetFolder_))
    SelectDriveInControl(c, targetFolder_[0]);
}

// The text is settled in steps of rising priority: the stored or translated design text, then the
// bound variable. A default chosen by Tag comes in only if both left the edit empty.
void TPreparation::TreatEdit(TControl& c, bool mask) {
  // Stays null for a plain edit. A mask edit's text has to go through its own SetText and Text,
  // while a plain edit keeps it in Caption; the two lambdas hide that from the steps below.
  auto* maskEdit = mask ? dynamic_cast<TMaskEdit*>(&c) : nullptr;
  const auto setText = [&](const std::wstring& text) {
    if (maskEdit) maskEdit->SetText(text);
    else c.Caption = text;
  };
  const auto text = [&] { return maskEdit ? maskEdit->Text() : c.Caption; };
  Charset(c);
  Buffered(c);
  Bind(c, L"OnChange", mask ? L"MaskEdit1Change" : L"Edit1Change");
  if (mask) Bind(c, L"OnKeyUp", L"MaskEdit1KeyUp");
  StoreLoadTimeText(dialog_, c.Name(), text());
  setText(CurrentLanguageName.empty() ? GetLoadTimeText(dialog_, c.Name()) : GetTranslatedText(dialog_, c.Name()));
  std::wstring value;
  // Doubled backslashes are folded for plain edits only; a mask edit receives the value unchanged.
  if (BoundValue(c, value)) setText(mask ? value : FoldDoubleBackslashes(value));
  // The range test also guards the array below, which is indexed by Tag - 1: Tag 2 picks
  // $TARGETDIR$, Tag 4 picks $USERCOMPANY$.
  if (text().empty() && c.Tag >= 1 && c.Tag <= 4) {
    static const wchar_t* const kDefaults[] = {L"$STARTMENU$", L"$TARGETDIR$", L"$USERNAME$", L"$USERCOMPANY$"};
    const std::wstring expanded = ExpandVariables(kDefaults[c.Tag - 1]);
    setText(mask ? expanded : FoldDoubleBackslashes(expanded));
  }
  c.ApplyState();
}

// Replaces the memo's text with the support file that matches the current language, or with a
// placeholder when none is found. It runs after the other text steps in TreatMemo, so the file
// wins over design text and bound value.
void TPreparation::LoadTextSupportFile(TCustomMemo& memo, TSupportFile file, bool richText) {
  const std::wstring& language = CurrentLanguageName;
  const std::wstring path = FindSupportFile(DialogsFolder(), SupportFileNames(file, richText, language));
  if (path.empty()) {
    memo.Lines = {SupportFilePlaceholder(file, richText, language)};
    memo.ApplyState();
  } else {
    memo.SetText(ReadSupportText(path));
  }
}

// An empty Hint makes the memo a read-only display whose text has its variables expanded; a Hint
// makes it an input bound to that variable. Tag 1 or 2 puts the readme or license text in,
// whichever of the two it is. The first read-only memo of each kind also gets the message hook.
void TPreparation::TreatMemo(TCustomMemo& memo, bool richText) {
  Charset(memo);
  if (!richText) Buffered(memo);
  // The design text; memos are not translated.
  StoreLoadTimeText(dialog_, memo.Name(), memo.Text());
  memo.SetText(GetLoadTimeText(dialog_, memo.Name()));
  const bool readOnly = memo.Hint.empty();
  memo.ReadOnly = readOnly;
  if (!readOnly) Bind(memo, L"OnChange", richText ? L"RichEdit1Change" : L"Memo1Change");
  if (richText) memo.ScrollBars = kSsVertical;
  // Raised before the file is loaded, so that a small design limit does not apply to it. A limit
  // of 0 is raised too.
  if ((memo.Tag == 1 || memo.Tag == 2) && memo.MaxLength < kSupportTextLength) memo.MaxLength = kSupportTextLength;
  std::wstring value;
  if (!readOnly) {
    if (BoundValue(memo, value)) memo.SetText(DecodeNewlines(FoldDoubleBackslashes(value)));
  } else {
    memo.SetText(DecodeNewlines(ExpandVariables(memo.Text())));
  }
  if (memo.Tag == 1) LoadTextSupportFile(memo, TSupportFile::Readme, richText);
  if (memo.Tag == 2) LoadTextSupportFile(memo, TSupportFile::License, richText);
  memo.ApplyState();

  // A reference to the form's own field, so the code below serves both kinds. Each form has one
  // hooked memo and one hooked rich edit at most; once the field is set, later read-only ones are
  // left unhooked.
  TControl*& hooked = richText ? form_.HookedRichEdit : form_.HookedMemo;
  if (readOnly && !hooked) {
    hooked = &memo;
    (richText ? form_.HookedRichEditName : form_.HookedMemoName) = memo.Name();
    TSubclassedControl::WindowHook previous = memo.Hook;
    // RestoreHook puts this copy back; the lambda below holds a second copy for chaining.
    SavedHooks()[&memo] = previous;
    TPoolTemplate* form = &form_;
    // The memo handles the message first, through the earlier hook or its default handler, so
    // MemoHookMessage sees the state after a scroll or key has taken effect. The lambda holds
    // plain pointers to the form and memo, so both must live as long as the hook is installed.
    memo.Hook = [form, &memo, previous](UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
      if (!previous || !previous(msg, wp, lp, result)) result = memo.DefaultHandler(msg, wp, lp);
      form->MemoHookMessage(memo, msg);
      return true;
    };
    // A live window is asked for its real style; the ScrollBars field decides only while there is
    // no window.
    const bool vertical = memo.HandleAllocated()
                              ? (GetWindowLongPtrW(memo.Handle(), GWL_STYLE) & WS_VSCROLL) != 0
                              : memo.ScrollBars == kSsVertical || memo.ScrollBars == kSsBoth;
    // Without a scroll bar the whole text is in view: read at once.
    if (!vertical) {
      memo.MaxLength = kReadToEndLength;
      memo.ApplyState();
    }
  }
  // Rich edits are left out because their ScrollBars was fixed to vertical above.
  if (!richText) FitMemoScrollBars(memo);
}

// Expands the node texts of the design, and for Tag 1 fills the tree with the script's components.
// The node texts are expanded before the fill, so this loop does not touch the component nodes.
void TPreparation::TreatTree(TTreeView& tree) {
  Charset(tree);
  Buffered(tree);
  tree.HideSelection = false;
  Bind(tree, L"OnChange", L"TreeView1Change");
  tree.ReadOnly = true;
  for (TTreeNode* node = tree.GetFirstNode(); node; node = node->GetNext()) {
    node->Text = ExpandVariables(node->Text);
    node->Update();
  }
  HIMAGELIST images = nullptr;
  if (tree.Tag == 1) {
    // The design's own images are dropped because the feature tree shows the shared list of the
    // periphery service. If that service is not installed, images stays null and the tree gets
    // none.
    tree.Images.clear();
    tree.StateImages.clear();
    if (DialogPeripheryServices().FeatureImages) images = DialogPeripheryServices().FeatureImages();
    TTreeViewFeatures features(tree);
    FillComponentTree(features);
    tree.FullExpand();
    // The first node is selected now so that RunDeferredHandlers has a node to report to OnChange.
    tree.SetSelected(tree.GetFirstNode());
    Bind(tree, L"OnMouseUp", L"TreeView1MouseUp");
    Bind(tree, L"OnKeyUp", L"TreeView1KeyUp");
  }
  tree.ApplyState();
  // Only noted here; GiveFeatureImages assigns the list after all components and the form have
  // been treated.
  if (images) featureImages_.emplace_back(&tree, images);
  deferred_.push_back(&tree);
}

void TPreparation::GiveFeatureImages() {
  // The service form's list is no component of this form: the tree keeps it as its shared
  // list, so that every window made for it later (the display makes them again) shows it.
  for (const auto& [tree, images] : featureImages_) {
    tree->SharedImages = images;
    tree->SharedStateImages = images;
    tree->ApplyState();
  }
}

void TPreparation::TreatCheckList(TCheckListBox& list) {
  Charset(list);
  Buffered(list);
  TreatItems(list);
  // New items carry no ticks: only the bound value ticks them again.
  for (int i = 0; i < list.Count(); ++i) list.SetChecked(i, false);
  Bind(list, L"OnClick", L"CheckListBox1Click");
  std::wstring value;
  if (BoundValue(list, value)) {
    // The value holds one item text per line: "Docs\r\nSamples" ticks those two items. Lines that
    // match no item are passed over.
    for (const std::wstring& line : TextLines(value)) {
      const int index = list.IndexOf(line);
      if (index >= 0) list.SetChecked(index, true);
    }
  }
  if (list.Tag == 1) {
    Bind(list, L"OnClickCheck", L"CheckListBox1ClickCheck");
    TCheckListFeatures features(list);
    FillComponentCheckList(features);
  } else if (!list.Hint.empty()) {
    Bind(list, L"OnClickCheck", L"CheckListBox1ClickCheck");
  }
  list.ApplyState();
  deferred_.push_back(&list);
}

void TPreparation::TreatComboBox(TComboBox& combo) {
  Charset(combo);
  Buffered(combo);
  TreatItems(combo);
  Bind(combo, L"OnChange", L"ComboBox1Change");
  if (!combo.Hint.empty()) {
    Bind(combo, L"OnClick", L"ComboBox1Click");
    std::wstring value;
    if (BoundValue(combo, value)) {
      // A drop-down list can only show one of its items, so a value that is not among them leaves
      // the selection alone. The other styles accept any text.
      if (combo.Style == 2) {  // csDropDownList
        const int index = combo.IndexOf(value);
        if (index >= 0) combo.SetItemIndex(index);
      } else {
        combo.SetText(value);
      }
    }
  }
  combo.ApplyState();
}

// The picture comes from a variable named like the control: an image called Image1 reads $Image1$.
// If the path comes out empty or its file is missing, the design picture stays; a file that exists
// but cannot be loaded ends the preparation with an exception.
void TPreparation::TreatImage(TImage& image) {
  Bind(image, L"OnClick", L"Image1Click");
  std::wstring path = ExpandVariables(L"$" + image.Name() + L"$");
  if (path.empty()) return;
  // A bare name is a support file; a full path is the script's own choice.
  if (!IsAbsolutePath(path)) path = DialogsFolderWithBackslash() + path;
  if (!FileExistsByAge(path)) return;
  // Applies to paths inside the dialogs folder, including a bare name completed above; a path
  // elsewhere skips this check.
  if (StartsText(DialogsFolderWithBackslash(), path)) CheckSupportFileReadable(path);
  if (!image.LoadPictureFromFile(path)) throw Exception(L"The picture \"" + path + L"\" cannot be read");
}

// Adds a line one pixel high across the form at the lower edge of the top glass margin. At most
// one is made per form, and none when there is no top margin, so the first caller's color stays.
void TPreparation::MakeSmartShape(int64_t color) {
  if (form_.SmartShape || form_.GlassTop == 0) return;
  const ClassInfo* cls = TPoolTemplate::DialogClasses().Find(L"TShape");
  // The form is treated last and PreparedComponents returned a copy, so adding a component here
  // does not disturb the running loop, and the new shape is not treated in this pass.
  auto* shape = static_cast<TShape*>(form_.Insert(cls->Create(*cls, &form_)));
  shape->SetName(L"ZovaSmartShape");
  shape->Top = form_.GlassTop;
  shape->Left = 0;
  shape->Width = form_.Width;
  shape->Height = 1;
  shape->PenColor = color;
  shape->BrushColor = color;
  shape->SetParent(&form_);
  form_.SmartShape = shape;
  InvalidateControl(*shape);
}

// Handles two fallbacks for a form designed with glass: composition is off, or themes are missing
// altogether. Both can apply in one call; the glass-colored line is then made first and the second
// MakeSmartShape does nothing.
void TPreparation::TreatGlass() {
  if (!form_.GlassEnabled) return;
  if (IsGlassActive(form_, true) && !SystemFacts().CompositionEnabled()) {
    // Glass is wanted but nothing draws it: a sizeable frame stands in for it.
    if (form_.BorderStyle == kBsSingle && form_.GlassTop > 0) {
      form_.Events.erase(L"OnCanResize");
      // The window as it is now, 10 pixels wider and higher: the sizeable frame is thicker.
      // Its windows are made again for the new frame, after their state was read back.
      const bool hadWindow = form_.HandleAllocated();
      if (hadWindow) {
        // The size is taken while the window still exists and written to the form after
        // DestroyHandle, so the fields hold what was really on screen.
        RECT now{};
        GetWindowRect(form_.Handle(), &now);
        form_.DestroyHandle();
        form_.Width = now.right - now.left;
        form_.Height = now.bottom - now.top;
      }
      form_.BorderStyle = kBsSizeable;
      form_.ClientWidth = 0;
      form_.ClientHeight = 0;
      form_.Width += 10;
      form_.Height += 10;
      if (hadWindow) form_.CreateHandle();
      // Messages queued while the window was made again are dealt with before OnCanResize is
      // bound, so the handler does not see them.
      Application().ProcessMessages();
      Bind(form_, L"OnCanResize", L"FormCanResize");
    }
    // The flag lives on the form because the margins are scaled in place: at 120 dpi a margin of
    // 40 becomes 40 * 120 / 96 = 50, and a second preparation without the flag would make it 63.
    if (!form_.GlassScaled) {
      const int dpi = SystemFacts().ScreenDpi();
      for (int64_t* margin : {&form_.GlassBottom, &form_.GlassTop, &form_.GlassLeft, &form_.GlassRight})
        *margin = std::lround(static_cast<double>(*margin) * dpi / 96.0);
      form_.GlassScaled = true;
    }
    // Has to follow the scaling, since the line is placed at GlassTop.
    MakeSmartShape(kSmartShapeGlassColor);
  }
  if (IsPreVistaWindows() || !SystemFacts().ThemesActive()) {
    if (form_.Color == 0xFFFFFF) form_.Color = kClBtnFace;
    MakeSmartShape(kSmartShapePlainColor);
  }
}

void TPreparation::TreatForm() {
  Charset(form_);
  std::wstring caption = TreatedText(dialog_, form_.Caption);
  const std::wstring suffix = GetWizardCaptionSuffix();
  // ZOVALOGO set to TRUE takes the suffix out of the caption. Otherwise it is appended only if it
  // is not there yet, because a form prepared again may pass in a caption that already carries it.
  if (SameText(ResolveVariableRefOrEmpty(L"ZOVALOGO"), L"TRUE")) {
    const size_t at = caption.find(suffix);
    if (at != std::wstring::npos) caption.erase(at, suffix.size());
  } else if (caption.find(suffix) == std::wstring::npos) {
    caption += suffix;
  }
  form_.Caption = caption;
  TreatGlass();
  form_.ApplyState();
}

// The form takes its own route. Any other component that is no control is skipped; a control runs
// through all rule groups, and its fields are written to the window once more at the end.
void TPreparation::Treat(TComponent& component) {
  if (&component == &form_) {
    TreatForm();
    return;
  }
  auto* control = dynamic_cast<TControl*>(&component);
  if (!control) return;
  TControl& c = *control;
  // Fields may lag behind a live window, and the ApplyState below writes to it. Reading first
  // keeps that step from putting old values back.
  if (c.HandleAllocated()) c.ReadState();
  // The class rules in their order: a control can meet several, and the later binding wins.
  TreatListAndFolderControls(c);
  TreatTextAndProgressControls(c);
  TreatClickControls(c);
  TreatValueControls(c);
  TreatViewerControls(c);
  TreatFeatureAndEditControls(c);
  // A windowless control has no window to update; it only needs a repaint.
  if (c.IsWindowed()) c.ApplyState();
  else InvalidateControl(c);
}

// The list view and the file, folder and drive controls.
void TPreparation::TreatListAndFolderControls(TControl& c) {
  if (c.Is(L"TListView") && IsWindows52OrLater()) {
    // The style is changed by OR-ing into the present one, because the setter replaces the whole
    // set. DoubleBuffered is set as well, also when no window exists yet.
    if (c.HandleAllocated())
      SetListViewExtendedStyle(c.Handle(), GetListViewExtendedStyle(c.Handle()) | kListViewDoubleBuffer);
    c.DoubleBuffered = true;
  }
  if (c.Is(L"TFileListBox")) {
    Charset(c), Buffered(c);
    Bind(c, L"OnChange", L"FileListBox1Change");
    // The file lists take the folder part of a bound file path and do not fall back to the parent
    // of a missing target folder; the folder lists and trees below do the opposite.
    TreatFolderControl(c, true, false);
  }
  if (c.Is(L"TPTShellList")) {
    Charset(c), Buffered(c);
    if (auto* list = dynamic_cast<TCustomListView*>(&c)) list->HideSelection = false;
    Bind(c, L"OnChange", L"PTShellList1Change");
    Bind(c, L"OnFolderChanged", L"PTShellList1FolderChanged");
    TreatFolderControl(c, true, false);
  }
  if (c.Is(L"TDirectoryListBox")) {
    Charset(c), Buffered(c);
    Bind(c, L"OnChange", L"DirectoryListBox1Change");
    TreatFolderControl(c, false, true);
  }
  if (c.Is(L"TPTShellTree")) {
    Charset(c), Buffered(c);
    if (auto* tree = dynamic_cast<TCustomTreeView*>(&c)) tree->HideSelection = false;
    Bind(c, L"OnChange", L"PTShellTree1Change");
    TreatFolderControl(c, false, true);
  }
  if (c.Is(L"TFilterComboBox")) Charset(c);
  if (c.Is(L"TDriveComboBox")) {
    Charset(c), Buffered(c);
    Bind(c, L"OnChange", L"DriveComboBox1Change");
    TreatDriveCombo(c);
  }
  if (c.Is(L"TPTShellCombo")) {
    Charset(c), Buffered(c);
    Bind(c, L"OnChange", L"PTShellCombo1Change");
    TreatFolderControl(c, false, false);
  }
}

// Labels, panels, static texts and the progress controls.
void TPreparation::TreatTextAndProgressControls(TControl& c) {
  if (c.Is(L"TLabel")) {
    Charset(c);
    Bind(c, L"OnClick", L"Label1Click");
    TreatCaption(c);
  }
  if (c.Is(L"TGlowLabel")) {
    Charset(c);
    TreatCaption(c);
    // Comes after TreatCaption, so the progress text replaces the design caption, even with an
    // empty text.
    if (c.Tag == 1) c.Caption = ResolveVariableRefOrEmpty(L"PROGRESSTEXT");
    // The glow cannot be drawn without themes, so bold type sets the label off instead.
    if ((!SystemFacts().ThemesActive() || IsPreVistaWindows()) && c.Glow) OwnFont(c).Style |= kFsBold;
  }
  if (c.Is(L"TPanel") || c.Is(L"TGroupBox")) {
    Charset(c), Buffered(c);
    TreatCaption(c);
  }
  if (c.Is(L"TStaticText")) {
    Charset(c), Buffered(c);
    TreatCaption(c);
    if (c.Tag == 1) c.Caption = ResolveVariableRefOrEmpty(L"PROGRESSTEXT");
  }
  if (c.Is(L"TProgressBar") && c.Tag == 1) {
    const std::wstring progress = ResolveVariableRefOrEmpty(L"PROGRESS");
    if (!progress.empty()) c.Position = ProgressPercent(progress);
  }
  if (c.Is(L"TPageControl")) Charset(c);
  if (c.Is(L"TGauge")) {
    Charset(c);
    // Tests whether PROGRESS is defined, not whether it is empty: a defined but empty one puts the
    // gauge at 100, while the progress bar above keeps its position.
    if (c.Tag == 1 && IsVariableDefined(L"PROGRESS")) c.Position = ProgressPercent(ResolveVariableRefOrEmpty(L"PROGRESS"));
  }
}

// The track bar, the buttons of every kind, pictures and shapes.
void TPreparation::TreatClickControls(TControl& c) {
  std::wstring value;
  if (c.Is(L"TTrackBar")) {
    Bind(c, L"OnChange", L"TrackBar1Change");
    if (BoundValue(c, value)) {
      int64_t position = 0;
      // Unlike the progress controls, a track bar accepts no text that is not an integer: the
      // exception leaves PrepareDialog. The position is passed on without clamping.
      if (!TryStrToInt64(value, position)) throw EConvertError(L"'" + value + L"' is not a valid integer value");
      c.Position = position;
    }
  }
  if (c.Is(L"TButton")) {
    // A TAeroButton that also counts as a TButton passes both blocks. It is left out of the
    // buffering here, and the next block replaces its OnClick handler.
    if (!c.Is(L"TAeroButton")) Charset(c), Buffered(c);
    Bind(c, L"OnClick", L"Button1Click");
    TreatCaption(c);
  }
  if (c.Is(L"TAeroButton")) {
    Charset(c);
    Bind(c, L"OnClick", L"AeroButton1Click");
    TreatCaption(c);
  }
  if (c.Is(L"TAeroBackButton")) Bind(c, L"OnClick", L"AeroBackButton1Click");
  if (c.Is(L"TAeroPngButton")) Bind(c, L"OnClick", L"AeroPngButton1Click");
  if (c.Is(L"TRzBmpButton")) {
    Charset(c), Buffered(c);
    Bind(c, L"OnClick", L"Button1Click");
    TreatCaption(c);
  }
  if (c.Is(L"TTabSheet")) {
    Buffered(c);
    TreatCaption(c);
  }
  if (c.Is(L"TSpeedButton")) {
    Charset(c);
    Bind(c, L"OnClick", L"SpeedButton1Click");
    TreatCaption(c);
  }
  if (c.Is(L"TBitBtn")) {
    Charset(c), Buffered(c);
    Bind(c, L"OnClick", L"BitBtn1Click");
    TreatCaption(c);
  }
  // Here and in the groups below, the cast gives access to the C++ type while Is tests the class
  // name; both must hold.
  if (auto* image = dynamic_cast<TImage*>(&c); image && c.Is(L"TImage")) TreatImage(*image);
  if (c.Is(L"TShape")) Bind(c, L"OnMouseUp", L"Shape1MouseUp");
}

// Memos, rich edits, check boxes, radio buttons and list boxes.
void TPreparation::TreatValueControls(TControl& c) {
  std::wstring value;
  if (auto* memo = dynamic_cast<TCustomMemo*>(&c); memo && c.Is(L"TMemo")) TreatMemo(*memo, false);
  if (auto* rich = dynamic_cast<TCustomMemo*>(&c); rich && c.Is(L"TRichEdit")) TreatMemo(*rich, true);
  if (c.Is(L"TRzCheckBox") || c.Is(L"TRzRadioButton")) {
    Charset(c);
    // Turned off outright here, whatever Buffered would have chosen from the glass state.
    c.DoubleBuffered = false;
    Bind(c, L"OnClick", c.Is(L"TRzCheckBox") ? L"CheckBox1Click" : L"RadioButton1Click");
    if (BoundValue(c, value)) c.Checked = TextToBool(value);
    TreatCaption(c);
  }
  if (auto* list = dynamic_cast<TCustomListBox*>(&c); list && c.Is(L"TListBox")) {
    Charset(c), Buffered(c);
    TreatItems(c);
    Bind(c, L"OnClick", L"ListBox1Click");
    // Looked up after TreatItems, so the index refers to the translated and expanded items. A
    // value that matches none leaves the selection unchanged.
    if (BoundValue(c, value)) {
      const int index = list->IndexOf(value);
      if (index >= 0) list->SetItemIndex(index);
    }
  }
}

// The HTML viewer, the Flash frame and the animation.
void TPreparation::TreatViewerControls(TControl& c) {
  if (c.Is(L"THtmlViewer")) TreatHtmlViewer(c);
  if (c.Is(L"TFlashFrame")) TreatFlashFrame(c);
  if (auto* animate = dynamic_cast<TAnimate*>(&c); animate && c.Is(L"TAnimate")) {
    Buffered(c);
    try {
      animate->Active = true;
      animate->ApplyState();
    } catch (const std::exception&) {
      // A clip that does not play leaves the control still.
    }
  }
}

// The feature tree and check list, combo boxes and edits.
void TPreparation::TreatFeatureAndEditControls(TControl& c) {
  if (auto* tree = dynamic_cast<TTreeView*>(&c); tree && c.Is(L"TTreeView")) TreatTree(*tree);
  if (auto* list = dynamic_cast<TCheckListBox*>(&c); list && c.Is(L"TCheckListBox")) TreatCheckList(*list);
  if (auto* combo = dynamic_cast<TComboBox*>(&c); combo && c.Is(L"TComboBox")) TreatComboBox(*combo);
  if (c.Is(L"TEdit")) TreatEdit(c, false);
  if (c.Is(L"TMaskEdit")) TreatEdit(c, true);
}

void TPreparation::TreatHtmlViewer(TControl& c) {
  Charset(c), Buffered(c);
  // Bound before the page loads: a page's meta refresh is reported while it loads.
  Bind(c, L"OnMetaRefresh", L"htmlLite1MetaRefresh");
  Bind(c, L"OnHotSpotClick", L"htmlLite1HotSpotClick");
  if (c.Tag == 1) {
    // The page recorded by the last meta refresh has priority as long as its file exists;
    // otherwise the index page for the current language is searched. If that is missing too, the
    // control shows a placeholder text.
    std::wstring page = LastMetaRefreshPage();
    if (page.empty() || !FileExistsByAge(page))
      page = FindSupportFile(DialogsFolder(), SupportFileNames(TSupportFile::Index, false, CurrentLanguageName));
    if (page.empty()) {
      c.Caption = SupportFilePlaceholder(TSupportFile::Index, false, CurrentLanguageName);
    } else {
      CheckSupportFileReadable(page);
      ShowHtmlPage(c, page);
    }
  }
}

void TPreparation::TreatFlashFrame(TControl& c) {
  Charset(c);
  c.DoubleBuffered = false;
  // Set for each Flash frame, with or without Tag 1, and before PlayFlashMovie gets to use the
  // control.
  SetFlashControlPath(c, DialogsFolderWithBackslash() + L"flash.ocx");
  if (c.Tag == 1) {
    const std::wstring movie =
        FindSupportFile(DialogsFolder(), SupportFileNames(TSupportFile::Movie, false, CurrentLanguageName));
    if (movie.empty()) {
      c.Caption = SupportFilePlaceholder(TSupportFile::Movie, false, CurrentLanguageName);
    } else {
      CheckSupportFileReadable(movie);
      PlayFlashMovie(c, movie);
    }
  }
}

// Must run after the TPreparingScope in PrepareDialog has ended. The controls fire in the order
// they were treated, by which time every control has its final text and value.
void TPreparation::RunDeferredHandlers() {
  for (TControl* c : deferred_) {
    if (auto* tree = dynamic_cast<TCustomTreeView*>(c)) {
      // The handler learns from EventNode which node is meant, so it is set before the event
      // fires.
      tree->EventNode = tree->Selected();
      tree->Fire(L"OnChange");
    } else {
      c->Fire(L"OnClick");
      if (c->Tag == 1 || !c->Hint.empty()) c->Fire(L"OnClickCheck");
    }
  }
}

// Every component the form owns, in order, but the designer's, then the form itself.
std::vector<TComponent*> PreparedComponents(TPoolTemplate& form) {
  // A copy, not the live list: treating the form can insert the smart shape, which would upset a
  // loop over Components() itself. The form comes last, so its glass and frame changes follow the
  // treatment of its controls.
  std::vector<TComponent*> list;
  for (TComponent* c : form.Components())
    if (!SameText(c->Name(), L"cmpFormDesigner")) list.push_back(c);
  list.push_back(&form);
  return list;
}

// The classes whose events preparation binds.
bool BindsEvents(const TComponent& c) {
  static const wchar_t* const kClasses[] = {
      L"TFileListBox", L"TPTShellList", L"TDirectoryListBox", L"TPTShellTree", L"TDriveComboBox",
      L"TPTShellCombo", L"TLabel",      L"TTrackBar",         L"TButton",      L"TAeroPngButton",
      L"TRzBmpButton",  L"TSpeedButton", L"TImage",           L"TShape",       L"TMemo",
      L"TRichEdit",     L"TRzCheckBox", L"TRzRadioButton",    L"TListBox",     L"THtmlViewer",
      L"TTreeView",     L"TCheckListBox", L"TComboBox",       L"TEdit",        L"TMaskEdit"};
  for (const wchar_t* name : kClasses)
    if (c.Is(name)) return true;
  return false;
}

void RestoreHook(TPoolTemplate& form, TControl& control, TControl*& hooked, std::wstring& hookedName) {
  // The control must be read-only and carry the name noted when the hook was installed; other
  // memos of the form are passed by, since only one of each kind was hooked.
  if (!hooked || !control.ReadOnly || !SameText(control.Name(), hookedName)) return;
  if (auto* subclassed = dynamic_cast<TSubclassedControl*>(&control)) {
    auto saved = SavedHooks().find(&control);
    // With no saved entry the control gets an empty hook, so the lambda with its pointers to form
    // and memo goes in either case.
    subclassed->Hook = saved != SavedHooks().end() ? saved->second : TSubclassedControl::WindowHook();
    if (saved != SavedHooks().end()) SavedHooks().erase(saved);
  }
  (void)form;
  // Clearing the field and the name lets TreatMemo hook a memo again at the next preparation.
  hooked = nullptr;
  hookedName.clear();
}

}  // namespace

void PrepareDialog(const std::wstring& key) {
  if (SilentRun) return;
  std::wstring target = ExistingTargetFolder();
  TPoolTemplate* form = GetPoolDialog(key);
  if (!form) return;
  TPreparation preparation(*form, std::move(target));
  {
    // The inner block sets how long the flag lasts: labels and rules are still updated with
    // DialogPreparing set, and the deferred handlers run with it cleared. Moving
    // RunDeferredHandlers inside would run them while they are suppressed. An exception from Treat
    // also clears the flag.
    TPreparingScope preparing;
    for (TComponent* c : PreparedComponents(*form)) preparation.Treat(*c);
    preparation.GiveFeatureImages();
    form->UpdateFeatureLabels();
    form->ApplyRules();
  }
  preparation.RunDeferredHandlers();
}

void UnprepareDialog(const std::wstring& key) {
  if (SilentRun) return;
  TPoolTemplate* form = GetPoolDialog(key);
  if (!form) return;
  unpreparedWindow = form->Handle();
  // Lasts to the end of the function, so the label and rule updates at the bottom run with the
  // flag set as well.
  TPreparingScope preparing;
  for (TComponent* component : PreparedComponents(*form)) {
    // The form keeps its own events; only those of its controls are dropped.
    if (component == form) continue;
    auto* c = dynamic_cast<TControl*>(component);
    if (!c) continue;
    if (BindsEvents(*c))
      for (const wchar_t* event : {L"OnChange", L"OnClick", L"OnMouseUp", L"OnKeyUp", L"OnFolderChanged",
                                   L"OnClickCheck", L"OnMetaRefresh", L"OnHotSpotClick"})
        c->Events.erase(event);
    if (c->Is(L"TTreeView")) c->ReadOnly = true;
    if (c->Is(L"TMemo")) RestoreHook(*form, *c, form->HookedMemo, form->HookedMemoName);
    if (c->Is(L"TRichEdit")) RestoreHook(*form, *c, form->HookedRichEdit, form->HookedRichEditName);
    if (c->Is(L"TFlashFrame")) {
      SetFlashControlPath(*c, DialogsFolderWithBackslash() + L"flash.ocx");
      StopFlashMovie(*c);
    }
  }
  form->UpdateFeatureLabels();
  form->ApplyRules();
}

// Expands the stored load-time text again, without a translation lookup. Components without a
// Caption property are skipped, and an unchanged caption is not set again.
void RefreshControlCaption(TComponent& component, const std::wstring& dialogName) {
  const std::wstring text = ExpandVariables(GetLoadTimeText(dialogName, component.Name()));
  std::wstring current;
  if (component.GetPropText(L"Caption", current) && current != text) component.SetPropText(L"Caption", text);
}

// Estimates the room the text needs from an average character width and the line count, then
// compares it with the client area left when both scroll bars show. It only adds bars to the
// present setting and never takes one away. It pumps messages several times, so other handlers can
// run during the call.
void FitMemoScrollBars(TControl& memo) {
  static const wchar_t kSample[] = L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Ten digits and twice 26 letters; the number must match the sample, as it is both the length
  // measured and the divisor for the average.
  constexpr int kSampleChars = 62;
  SIZE extent{};
  {
    HDC dc = GetDC(nullptr);
    UniqueGdiObject font(MakeFont(memo.EffectiveFont()));
    HGDIOBJ old = SelectObject(dc, font.get());
    GetTextExtentPoint32W(dc, kSample, kSampleChars, &extent);
    // The old font is selected back before the block ends, because GDI cannot properly delete a
    // font that is still selected when UniqueGdiObject releases it.
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
  }
  const double averageWidth = static_cast<double>(extent.cx) / kSampleChars;
  const int64_t textHeight = extent.cy;

  std::vector<std::wstring> lines = memo.Lines;
  if (auto* m = dynamic_cast<TCustomMemo*>(&memo)) lines = TextLines(m->Text());
  int64_t neededWidth = 0;
  if (!memo.WordWrap) {
    size_t longest = 0;
    for (const auto& line : lines) longest = std::max(longest, line.size());
    // With a sample 434 pixels wide the average is 7, so a longest line of 50 characters needs
    // 351. The line is chosen by its character count, not by its measured width.
    neededWidth = static_cast<int64_t>(static_cast<double>(longest) * averageWidth) + 1;
  }
  const int64_t neededHeight = static_cast<int64_t>(lines.size()) * textHeight;

  // The client area that is left with both scroll bars shown.
  const int64_t setting = memo.ScrollBars;
  memo.ScrollBars = kSsBoth;
  memo.ApplyState();
  Application().ProcessMessages();
  // Without a window the outer size has to do.
  int64_t clientWidth = memo.Width, clientHeight = memo.Height;
  if (memo.HandleAllocated()) {
    RECT client{};
    GetClientRect(memo.Handle(), &client);
    clientWidth = client.right - client.left;
    clientHeight = client.bottom - client.top;
  }
  // The earlier setting is put back before the decision, so that the comparison with bars further
  // down tells whether the window still needs a change.
  memo.ScrollBars = setting;
  memo.ApplyState();
  Application().ProcessMessages();

  int64_t bars = setting;
  // Width is judged first and height after it, so both bars can be added one after the other: from
  // none, 351 needed against 340 available gives horizontal, and 20 lines of 16 pixels against 300
  // then turn that into both. A memo that wraps its lines gets no horizontal bar.
  if (!memo.WordWrap) {
    if (bars == kSsNone && neededWidth >= clientWidth) bars = kSsHorizontal;
    else if (bars == kSsVertical && neededWidth >= clientWidth) bars = kSsBoth;
  }
  if (bars == kSsNone && neededHeight + 1 >= clientHeight) bars = kSsVertical;
  else if (bars == kSsHorizontal && neededHeight + 1 >= clientHeight) bars = kSsBoth;
  if (bars != setting) {
    memo.ScrollBars = bars;
    memo.ApplyState();
  }
  Application().ProcessMessages();
}

// "C:\\Data" with a doubled backslash comes out with a single one. A text that begins with two
// backslashes keeps that pair and has only the rest folded, so a network path stays valid.
std::wstring FoldDoubleBackslashes(std::wstring_view text) {
  // Pairs are folded left to right, as a plain replace does; a UNC start keeps its pair.
  const bool unc = text.substr(0, 2) == L"\\\\";
  std::wstring out = unc ? L"\\\\" : L"";
  for (size_t i = unc ? 2 : 0; i < text.size(); ++i) {
    out += text[i];
    // Skips the second of a pair, so three backslashes in a row inside the text become two, not
    // one.
    if (text[i] == L'\\' && i + 1 < text.size() && text[i + 1] == L'\\') ++i;
  }
  return out;
}

bool HasCharsetOverride() { return FindCharsetOverride() != nullptr; }

int GetCharsetOverride() {
  const TCharsetName* c = FindCharsetOverride();
  // 0 is also the number of ANSI_CHARSET; HasCharsetOverride tells that override apart from none
  // at all.
  return c ? c->Number : 0;
}

// Climbs from TARGETDIR to the nearest folder that exists: for "C:\Apps\Zov\New" with only
// "C:\Apps" present it tries "C:\Apps\Zov\" and returns "C:\Apps\". The result can be empty or
// still not exist, so its users test it again.
std::wstring ExistingTargetFolder() {
  std::wstring folder = FoldDoubleBackslashes(ResolveVariableRefOrEmpty(L"TARGETDIR"));
  while (!folder.empty() && !DirectoryExistsAttr(folder)) {
    const std::wstring part = ExtractFilePath(StripTrailingBackslash(folder));
    if (part.empty()) break;
    const std::wstring parent = IncludeTrailingBackslash(part);
    // At a root the parent equals the folder itself, as with "Z:\" on a missing drive; without
    // this test the loop would not end.
    if (parent == folder) break;
    folder = parent;
  }
  return folder;
}

HWND UnpreparedDialogWindow() { return unpreparedWindow; }

void SetListViewExtendedStyle(HWND listView, DWORD style) {
  // A mask of 0 makes the list view replace all its extended styles with the given set, so a
  // caller that wants to add one has to OR it into GetListViewExtendedStyle first.
  SendMessageW(listView, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style));
}

DWORD GetListViewExtendedStyle(HWND listView) {
  return static_cast<DWORD>(SendMessageW(listView, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
}

}  // namespace zov
