#include "dialogs/pool/DialogPool.h"

#include <memory>
#include <set>
#include <vector>

#include "dialogs/display/DialogDisplay.h"
#include "dialogs/form/PoolTemplate.h"
#include "dialogs/pool/LoadTimeTexts.h"
#include "dialogs/service/DialogPeriphery.h"
#include "engine/core/SetupLog.h"
#include "engine/core/SupportFolder.h"
#include "engine/core/TaskbarProgress.h"
#include "engine/core/VariableStore.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/forms/Application.h"

namespace zov {

namespace {

// One registered key (upper-cased) and its form, none while it is not loaded.
struct TPoolEntry {
  std::wstring Key;
  std::unique_ptr<TPoolTemplate> Form;
};

std::vector<TPoolEntry>& PoolDialogs() {
  // The forms' classes are made first, so they outlive the forms at the end of the process.
  static std::vector<TPoolEntry> pool = [] {
    (void)TPoolTemplate::DialogClasses();
    return std::vector<TPoolEntry>();
  }();
  return pool;
}

// Two lines per registration: the entry's position in the pool as decimal text, then the
// definition file's full path. Failed registrations add theirs too, so the form can be made
// when it is first needed.
TStringList& PoolDefinitionFiles() {
  static TStringList files;
  return files;
}

std::wstring& CurrentKey() {
  static std::wstring key;
  return key;
}

std::wstring& Folder() {
  static std::wstring folder;
  return folder;
}

std::wstring& FolderWithBackslash() {
  static std::wstring folder;
  return folder;
}

bool started = false;

TPoolFormFactory& FormFactory() {
  static TPoolFormFactory factory;
  return factory;
}

std::unique_ptr<TPoolTemplate> MakeForm(const std::wstring& definitionFile) {
  if (FormFactory()) return FormFactory()(definitionFile);
  return std::make_unique<TPoolTemplate>(definitionFile);
}

std::set<std::wstring>& Reported() {
  static std::set<std::wstring> reported;
  return reported;
}

// A file that cannot be used is logged once per run, however often its dialog is made again.
void ReportOnce(const std::wstring& what, const std::wstring& path, const std::wstring& reason) {
  if (!Reported().insert(UpperCase(what + L"|" + path)).second) return;
  WriteSetupLogLine(what + L": " + path + (reason.empty() ? L"" : L" (" + reason + L")"));
}

int FindEntry(const std::wstring& key) {
  const std::wstring upper = UpperCase(key);
  const auto& pool = PoolDialogs();
  for (size_t i = 0; i < pool.size(); ++i)
    if (pool[i].Key == upper) return static_cast<int>(i);
  return -1;
}

// The definition file of the entry at Position; the latest registration's when the key was
// registered again.
std::wstring DefinitionFileOf(int position) {
  const TStringList& files = PoolDefinitionFiles();
  const std::wstring text = IntToStr(position);
  for (int i = (files.Count() & ~1) - 2; i >= 0; i -= 2)
    if (files[i] == text) return files[i + 1];
  return {};
}

void FreeForm(TPoolEntry& entry) {
  std::unique_ptr<TPoolTemplate> form = std::move(entry.Form);
  if (!form) return;
  ForgetDisplayedForm(*form);
  form->HidingByEngine = true;
  form->Hide();
  form.reset();
}

// Strict UTF-8 without NUL characters: anything else is no rules file.
bool IsRulesText(std::string_view bytes) {
  if (bytes.find('\0') != std::string_view::npos) return false;
  if (bytes.empty()) return true;
  if (bytes.size() > 0x7FFFFFFF) return false;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                             0) > 0;
}

// Reads the rules file beside the definition file (its path + ".zovf", UTF-8, a byte-order
// mark skipped) into the form. A file that is missing or cannot be read raises "Cannot open
// file" with its path and the system's reason: the dialog would otherwise run without the
// rules that hold it back (a licence's Next before the accept box is ticked). One that is no
// UTF-8 text gives no rules and is logged once.
void LoadDialogRules(TPoolTemplate& form, const std::wstring& definitionFile) {
  const std::wstring path = definitionFile + L".zovf";
  std::string bytes;
  SetLastError(ERROR_SUCCESS);
  if (!ReadSupportFileBytes(path, bytes)) {
    DWORD code = GetLastError();
    if (code == ERROR_SUCCESS) code = ERROR_ACCESS_DENIED;  // opened, but it leads outside the folder
    throw EInOutError(L"Cannot open file \"" + path + L"\". " + SysErrorMessage(code), static_cast<int>(code));
  }
  std::string_view text(bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!IsRulesText(text)) {
    ReportOnce(L"Dialog rules file not read", path, L"not UTF-8 text");
    return;
  }
  TStringList lines;
  lines.SetText(Utf8ToWide(text));
  form.RulesText = lines.CommaText();
}

// Makes the form of the entry at Position from its definition file (with the file's folder
// current meanwhile); null when it cannot be made. The rules file's read error propagates.
TPoolTemplate* CreateEntryForm(int position, const std::wstring& definitionFile) {
  if (definitionFile.empty()) return nullptr;
  std::unique_ptr<TPoolTemplate> form;
  {
    const TCurrentFolderScope folder(ExtractFilePath(definitionFile));
    try {
      form = MakeForm(definitionFile);
    } catch (const std::exception& e) {
      ReportOnce(L"Dialog definition file not loaded", definitionFile, ExceptionText(e));
      return nullptr;
    }
  }
  if (!form) return nullptr;
  TPoolEntry& entry = PoolDialogs()[static_cast<size_t>(position)];
  entry.Form = std::move(form);
  LoadDialogRules(*entry.Form, definitionFile);
  return entry.Form.get();
}

// A loaded form that may go to make room: not Key's own, not on screen, not the display's
// previous page.
bool MayFree(const TPoolEntry& entry, const TPoolEntry& wanted) {
  const TPoolTemplate* form = entry.Form.get();
  if (!form || &entry == &wanted || form == PreviousDisplayedForm() || form->Showing()) return false;
  return !form->HandleAllocated() || form->Handle() != ModelessDialogHandle.load();
}

bool FreeOtherForm(const TPoolEntry& wanted) {
  for (TPoolEntry& entry : PoolDialogs())
    if (MayFree(entry, wanted)) {
      FreeForm(entry);
      Application().ProcessMessages();
      return true;
    }
  return false;
}

void FreePoolForms(bool allowTransitions) {
  const auto& periphery = DialogPeripheryServices();
  for (TPoolEntry& entry : PoolDialogs()) {
    if (!entry.Form) continue;
    if (allowTransitions && entry.Form->HandleAllocated() && periphery.EnableWindowTransitions)
      periphery.EnableWindowTransitions(entry.Form->Handle());
    FreeForm(entry);
  }
}

}  // namespace

TPoolFormFactory SetPoolFormFactory(TPoolFormFactory factory) {
  TPoolFormFactory previous = std::move(FormFactory());
  FormFactory() = std::move(factory);
  return previous;
}

void InitDialogEngine(const std::wstring& dialogsFolder) {
  // A second start begins afresh. (The application object has no main form to keep hidden:
  // the dialogs are the only windows the setup shows.)
  DoneDialogEngine();
  Folder() = dialogsFolder;
  FolderWithBackslash() = IncludeTrailingBackslash(dialogsFolder);
  ResetDialogDisplay();
  const auto& periphery = DialogPeripheryServices();
  if (periphery.StartServiceForm) periphery.StartServiceForm();
  PoolDialogs().clear();
  PoolDefinitionFiles().Clear();
  CurrentKey().clear();
  started = true;
  SetVariableChecked(L"ZOVA_IsCancelled", L"FALSE", L"ShowDesign");
}

intptr_t RegisterPoolDialog(const std::wstring& key, const std::wstring& definitionFile) {
  const TCurrentFolderScope folder(ExtractFilePath(definitionFile));
  int position = FindEntry(key);
  if (position < 0) {
    PoolDialogs().push_back(TPoolEntry{UpperCase(key), nullptr});
    position = static_cast<int>(PoolDialogs().size()) - 1;
  } else if (PoolDialogs()[static_cast<size_t>(position)].Form) {
    FreeForm(PoolDialogs()[static_cast<size_t>(position)]);
    Application().ProcessMessages();
  }
  PoolDefinitionFiles().Add(IntToStr(position));
  PoolDefinitionFiles().Add(definitionFile);
  TPoolTemplate* form = CreateEntryForm(position, definitionFile);
  if (!form) return -1;
  form->CreateHandle();
  return reinterpret_cast<intptr_t>(form->Handle());
}

TPoolTemplate* GetPoolDialog(const std::wstring& key, bool retry) {
  const int position = FindEntry(key);
  if (position < 0) return nullptr;
  if (TPoolTemplate* form = PoolDialogs()[static_cast<size_t>(position)].Form.get()) return form;
  // Room is made one loaded form at a time, and creation tried after each.
  if (!FreeOtherForm(PoolDialogs()[static_cast<size_t>(position)])) {
    // Nothing more can go: one last attempt with what there is.
    return CreateEntryForm(position, DefinitionFileOf(position));
  }
  if (retry)
    if (TPoolTemplate* form = GetPoolDialog(key, false)) return form;
  if (TPoolTemplate* form = CreateEntryForm(position, DefinitionFileOf(position))) return form;
  return GetPoolDialog(key, true);
}

TPoolTemplate* FindLoadedPoolDialog(const std::wstring& key) {
  const int position = FindEntry(key);
  return position < 0 ? nullptr : PoolDialogs()[static_cast<size_t>(position)].Form.get();
}

void DoneDialogEngine() {
  // The taskbar list goes with the dialogs whose buttons it served, while COM is still up.
  ReleaseTaskbarList();
  if (!started) return;
  FreePoolForms(true);
  PoolDefinitionFiles().Clear();
  PoolDialogs().clear();
  const auto& periphery = DialogPeripheryServices();
  if (periphery.FreeServiceForm) periphery.FreeServiceForm();
  ClearLoadTimeTexts();
  Reported().clear();
  started = false;
}

bool DialogEngineStarted() { return started; }

std::wstring GetCurrentDialogName() { return CurrentKey(); }
void SetCurrentDialogName(const std::wstring& key) { CurrentKey() = key; }
const std::wstring& DialogsFolder() { return Folder(); }
const std::wstring& DialogsFolderWithBackslash() { return FolderWithBackslash(); }

int PoolDialogCount() { return static_cast<int>(PoolDialogs().size()); }

TPoolTemplate* PoolDialogAt(int index) {
  if (index < 0 || index >= PoolDialogCount()) return nullptr;
  return PoolDialogs()[static_cast<size_t>(index)].Form.get();
}

}  // namespace zov
