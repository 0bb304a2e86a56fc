/*
 * Turns shortcut and file-type statements into queued texts, link lists and records that later
 * stages of an installation use. A shortcut statement first files its link path in the lists its
 * options call for, then splits by engine: Windows Installer mode stores texts and properties
 * under the statement's header id and returns, while native mode fills NativeRecordPrefix and runs
 * the native statement. NativeRecordPrefix is shared state, so both handlers that use it clear it
 * before adding. A static initialiser hooks the clearing of four link lists into the reset of run
 * values.
 */
#include "engine/statements/files/ShortcutStatements.h"

#include "dialogs/service/ServiceForm.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/VariableStore.h"
#include "engine/statements/installation/BuildTimeStatements.h"
#include "engine/statements/script/DialogStatements.h"
#include "install/native/NativeRecords.h"
#include "platform/classes/SysUtils.h"
#include "platform/forms/SystemFacts.h"

namespace zov {

namespace {

// A parameter's two parts, split at its first "|".
struct TSplitParam {
  std::wstring Head;
  std::wstring Tail;
};

// Splits at the first bar, so later bars stay in Tail: "a|b|c" gives "a" and "b|c". Without a bar
// the whole text is Head and Tail is missingTail, which lets the caller choose what an absent
// option means.
TSplitParam SplitParam(const TScriptRun& run, int n, std::wstring_view missingTail) {
  const std::wstring text = run.Param(n);
  const size_t bar = text.find(L'|');
  if (bar == std::wstring::npos) return {text, std::wstring(missingTail)};
  return {text.substr(0, bar), text.substr(bar + 1)};
}

// The application-user-model properties (identifier, exclusion from the newly installed
// programs) exist from Windows 7 on.
bool HasAppUserModel() {
  // Windows 7 reports version 6.1, hence the minor number counts only when the major one is 6.
  const TWindowsVersion v = SystemFacts().WindowsVersion();
  return v.Major > 6 || (v.Major == 6 && v.Minor >= 1);
}

std::wstring ExpandedPath(const std::wstring& text) { return ExpandPath(ExpandVariables(text)); }

// A native statement that fails ends the whole run, not just this statement.
bool RunNative(TScriptRun& run) {
  if (RunNativeStatement(run)) return true;
  run.EndRun();
  return false;
}

// The native engine advertises nothing: an advertised shortcut is made as a plain one.
class TNativeShortcutName {
 public:
  // Holds the run's statement name at "Create Shortcut" for the guard's lifetime and puts the
  // saved name back on every way out of the scope, an exception included.
  explicit TNativeShortcutName(TScriptRun& run) : run_(run), saved_(run.CurrentStatementName) {
    run_.CurrentStatementName = L"Create Shortcut";
  }
  ~TNativeShortcutName() { run_.CurrentStatementName = saved_; }
  TNativeShortcutName(const TNativeShortcutName&) = delete;
  TNativeShortcutName& operator=(const TNativeShortcutName&) = delete;

 private:
  TScriptRun& run_;
  std::wstring saved_;
};

}  // namespace

std::wstring ShortShortcutName(std::wstring_view name) {
  // A name under six characters is taken whole. Trimming matters when the cut falls after a space:
  // "Go to Site" is cut to "Go to " and gives "Go to~1|Go to Site".
  return Trim(name.substr(0, 6)) + L"~1|" + std::wstring(name);
}

void RunShortcutStatement(TScriptRun& run) {
  NativeRecordPrefix.Clear();
  const std::wstring name = LocalizedParam(run, 2, 1);
  const std::wstring description = LocalizedParam(run, 4, 2);
  // The tails of these four are switches, so a missing one reads as FALSE. The tails of parameters
  // 8 and 9 are texts, and there empty means not given.
  const TSplitParam target = SplitParam(run, 1, L"FALSE");
  const TSplitParam folder = SplitParam(run, 3, L"FALSE");
  const TSplitParam workingFolder = SplitParam(run, 6, L"FALSE");
  const TSplitParam icon = SplitParam(run, 7, L"FALSE");
  const TSplitParam iconIndex = SplitParam(run, 8, L"");
  const TSplitParam show = SplitParam(run, 9, L"");

  // The lists below identify the shortcut by this expanded path, so it is built once and used
  // unchanged in all of them.
  const std::wstring link = ExpandedPath(folder.Head + L"\\" + name + L".lnk");
  if (TextToBool(folder.Tail)) QueueStartPinShortcut(link);
  if (TextToBool(target.Tail)) PreventPinningLinks.Add(link);
  if (TextToBool(workingFolder.Tail)) RunAsAdminLinks.Add(link);
  if (!iconIndex.Tail.empty() && HasAppUserModel()) {
    // Two entries per shortcut, the link and then its identifier; a reader has to take this list
    // in pairs.
    AppUserModelIdLinks.Add(link);
    AppUserModelIdLinks.Add(iconIndex.Tail);
  }
  if (TextToBool(icon.Tail) && HasAppUserModel()) ExcludeFromNewInstallLinks.Add(link);
  if (!show.Tail.empty()) PinRecords.Add(link + L"|" + show.Tail + L"|" + ExpandedPath(target.Head));

  // Name and description go in ahead of the parameter values added further down, and this order is
  // part of the record.
  NativeRecordPrefix.Add(name);
  NativeRecordPrefix.Add(description);
  const bool native = IsNativeEngine();
  std::wstring id;
  if (!native) {
    id = GetCommandHeaderId(run, run.CurrentIndex(), false);
    ShortcutTexts.Add(L"P" + id + L"_1");
    ShortcutTexts.Add(ShortShortcutName(name));
    ShortcutTexts.Add(description);
    SetSavedMsiProperty(L"A" + id, L"TRUE");
    SetBuildTimeParameterProperties(run, id);
    return;
  }
  ForEachBuildTimeParameterValue(run, {}, [](int, const std::wstring& value) { NativeRecordPrefix.Add(value); });
  // Has to outlive the RunNative call, which is to see the replaced statement name.
  TNativeShortcutName plain(run);
  RunNative(run);
}

void RunCreateFileType(TScriptRun& run) {
  NativeRecordPrefix.Clear();
  const std::wstring typeName = LocalizedParam(run, 1, 1);
  const std::wstring description = LocalizedParam(run, 3, 2);
  // Puts the localized texts in place of parameters 1 and 3 and passes the others through as
  // written. It captures by reference, so it must not outlive this call.
  const TBuildTimeParameterText text = [&](int parameter) {
    return parameter == 1 ? typeName : parameter == 3 ? description : run.Param(parameter);
  };
  if (!IsNativeEngine()) {
    const std::wstring id = SetBuildTimeActivation(run);
    ForEachBuildTimeParameterValue(run, text, [&id](int k, const std::wstring& value) {
      // Parameter k is stored under P, the id, an underscore and k: id 12 and k 3 give P12_3.
      SetSavedMsiProperty(L"P" + id + L"_" + IntToStr(k), value);
      NativeRecordPrefix.Add(value);
    });
    return;
  }
  ForEachBuildTimeParameterValue(run, text, [](int, const std::wstring& value) { NativeRecordPrefix.Add(value); });
  RunNative(run);
}

void RunAdvertisedFileType(TScriptRun& run) {
  const std::wstring id = GetCommandHeaderId(run, run.CurrentIndex(), false);
  // Three entries per file type, in this order: parameter 1 as written, its localized text, the
  // localized description.
  FileTypeTexts.Add(run.Param(1));
  FileTypeTexts.Add(LocalizedParam(run, 1, 1));
  FileTypeTexts.Add(LocalizedParam(run, 3, 2));
  SetSavedMsiProperty(L"A" + id, L"TRUE");
}

namespace {

const TStatementRegistration shortcutStatements[] = {
    {L"Create Shortcut", {.handler = &RunShortcutStatement}},
    {L"Advertised Shortcut", {.handler = &RunShortcutStatement}},
    {L"Create File Type", {.handler = &RunCreateFileType}},
    {L"Advertised File Type", {.handler = &RunAdvertisedFileType}},
};

// Every run starts with none of the earlier run's shortcut options.
const bool shortcutRunValuesBound = [] {
  TInterpreterServices& s = InterpreterServices();
  // The earlier hook is captured before the assignment replaces it and is called first, so resets
  // bound by other code still run.
  s.ResetRunValues = [previous = s.ResetRunValues] {
    if (previous) previous();
    for (TStringList* list : {&PreventPinningLinks, &RunAsAdminLinks, &ExcludeFromNewInstallLinks, &AppUserModelIdLinks})
      list->Clear();
  };
  return true;
}();

}  // namespace

}  // namespace zov
