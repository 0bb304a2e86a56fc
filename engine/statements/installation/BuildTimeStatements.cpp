/*
 * Carries out script statements either by setting Windows Installer properties or by handing them
 * to the native engine, as NATIVE_ENGINE decides. On the installer path the current script index
 * is looked up in CommandHeaderIndex for a command id, and that id names an activation property
 * and the numbered parameter properties. On the native path calls go through a shared, replaceable
 * set of hooks, and a statement whose engine run fails is rolled back while rollback is enabled. A
 * static initialiser at the end hands the id look-up and the rollback to the interpreter and the
 * worker wait.
 */
#include "engine/statements/installation/BuildTimeStatements.h"

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "install/native/NativeActionLog.h"
#include "install/native/NativeEngine.h"
#include "install/native/NativePrompts.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

using P = TBuildTimeProperty;

constexpr P kWriteRegistry[] = {{3, false, true}, {4, false, true}, {5, false, true}};
constexpr P kCreateFolder[] = {{1}};
constexpr P kCopyMoveLocalFiles[] = {{1}, {3}};
constexpr P kDeleteFiles[] = {{1}};
// The position in the list, not the parameter number, becomes the property's number: parameter 4
// is second here, so its value goes to P<id>_2. Reordering entries renames the properties.
constexpr P kEditIniFile[] = {{1}, {4}, {5}, {6}};
constexpr P kSetEnvironment[] = {{2}};
constexpr P kCreateFileType[] = {{1}, {2}, {3}, {4}, {5}};
// The folder of the link, the target, the arguments and the working folder.
constexpr P kShortcut[] = {{3, true}, {1, true}, {5}, {6, true}};
constexpr P kControlService[] = {{1}, {2}};
constexpr P kInstallFiles[] = {{3}};
constexpr P kInstallOdbcDriver[] = {{4}};
// Parameter 6 stands last on purpose of numbering: it is the ninth entry and so fills P<id>_9.
constexpr P kInstallService[] = {{2}, {4}, {5}, {9}, {10}, {13}, {14}, {15}, {6}};

// An entry with an empty list still counts as a build-time statement: it gets its activation
// property and no parameter properties.
constexpr TBuildTimeStatement kBuildTimeStatements[] = {
    {L"Write Registry", kWriteRegistry},
    {L"Create Folder", kCreateFolder},
    {L"Copy/Move Local Files", kCopyMoveLocalFiles},
    {L"Delete Files", kDeleteFiles},
    {L"Edit INI File", kEditIniFile},
    {L"Set Environment", kSetEnvironment},
    {L"Create File Type", kCreateFileType},
    {L"Create Shortcut", kShortcut},
    {L"Advertised Shortcut", kShortcut},
    {L"Control Service", kControlService},
    {L"Install Files", kInstallFiles},
    {L"Install Assembly", kInstallFiles},
    {L"Install ODBC Driver", kInstallOdbcDriver},
    {L"Install Service", kInstallService},
    {L"Create ODBC DSN", {}},
    {L"Advertised File Type", {}},
};

constexpr std::wstring_view kNativeInstallStatements[] = {L"Install Files", L"Install Assembly", L"Install Service",
                                                          L"Install ODBC Driver"};

// The id before the index line; the index's last listing wins, as in a scan from the end.
std::wstring CommandIdOfIndex(int index) {
  const std::wstring text = IntToStr(index);
  const int at = CommandHeaderIndex.IndexOf(text);
  if (at < 0) return {};
  if (at % 2 == 1) return CommandHeaderIndex[at - 1];
  // The text matched a command id: only the index lines count.
  for (int i = CommandHeaderIndex.Count() / 2 * 2 - 1; i >= 1; i -= 2)
    if (CommandHeaderIndex[i] == text) return CommandHeaderIndex[i - 1];
  return {};
}

}  // namespace

bool IsNativeEngine() { return TextToBool(GetVariable(L"NATIVE_ENGINE")); }

bool IsNativeInstallStatement(std::wstring_view name) {
  for (std::wstring_view install : kNativeInstallStatements)
    if (name == install) return true;
  return false;
}

// In native mode only the native install statements have their id looked up; others get an empty
// one. An empty id raises unless the caller is tolerant.
std::wstring GetCommandHeaderId(const TScriptRun& run, int index, bool tolerant) {
  std::wstring id;
  if (!IsNativeEngine() || IsNativeInstallStatement(run.NameAt(index))) id = CommandIdOfIndex(index);
  if (id.empty() && !tolerant) throw Exception(std::wstring(MissingCommandHeadersText));
  return id;
}

// Name and value are saved as two consecutive lines, so nothing may be added between the two
// calls.
void SetSavedMsiProperty(std::wstring_view name, std::wstring_view value) {
  SetMsiProperty(name, value);
  AddSavedPropertyLine(name);
  AddSavedPropertyLine(value);
}

std::span<const TBuildTimeStatement> BuildTimeStatements() { return kBuildTimeStatements; }

const TBuildTimeStatement* FindBuildTimeStatement(std::wstring_view name) {
  for (const TBuildTimeStatement& statement : kBuildTimeStatements)
    if (statement.Name == name) return &statement;
  return nullptr;
}

// The id is fetched first, so a missing one raises before any property is set.
std::wstring SetBuildTimeActivation(TScriptRun& run) {
  const std::wstring id = GetCommandHeaderId(run, run.CurrentIndex(), false);
  SetSavedMsiProperty(L"A" + id, L"TRUE");
  return id;
}

void ForEachBuildTimeParameterValue(TScriptRun& run, const TBuildTimeParameterText& text,
                                    const std::function<void(int k, const std::wstring& value)>& use) {
  const TBuildTimeStatement* statement = FindBuildTimeStatement(run.CurrentStatementName);
  if (!statement) throw Exception(L"Not a build-time statement: " + run.CurrentStatementName);
  int k = 0;
  for (const TBuildTimeProperty& property : statement->Properties) {
    // Counted before the skip below, so a skipped property leaves a gap: if the second of three is
    // skipped, the others keep numbers 1 and 3.
    ++k;
    const std::wstring raw = run.Param(property.Parameter);
    // The test looks at the script's own parameter, even when the caller supplies another text for
    // the value.
    if (property.OnlyWithReference && raw.find(L'$') == std::wstring::npos) continue;
    std::wstring value = text ? text(property.Parameter) : raw;
    // Cut before variables are expanded, so a bar that comes from a variable's value stays.
    // Without a bar the whole text is kept.
    if (property.FirstPart) value = value.substr(0, value.find(L'|'));
    use(k, ExpandPath(ExpandVariables(value)));
  }
}

void SetBuildTimeParameterProperties(TScriptRun& run, const std::wstring& id, const TBuildTimeParameterText& text) {
  ForEachBuildTimeParameterValue(run, text, [&id](int k, const std::wstring& value) {
    SetSavedMsiProperty(L"P" + id + L"_" + IntToStr(k), value);
  });
}

void SetBuildTimeProperties(TScriptRun& run, const TBuildTimeParameterText& text) {
  const std::wstring id = SetBuildTimeActivation(run);
  SetBuildTimeParameterProperties(run, id, text);
}

// An unset variable leaves rollback on. Once Apply Changes has completed it is off, as the files
// kept for it are discarded there.
bool IsNativeRollbackEnabled() { return GetVariable(L"NATIVE_ROLLBACK") != L"FALSE" && !ApplyChangesCompleted; }

namespace {

// A mode passes no lists and index 0; a statement its own lists and its index from 1.
bool RunNativeEngineFor(const std::wstring& modeOrStatement, TScriptRun& run, bool delayed) {
  for (const wchar_t* mode : {L"UNINSTALL", L"DELAYEDINSTALL", L"ROLLBACK", L"PIN", L"UNPIN"})
    if (modeOrStatement == mode) return RunNativeEngine(modeOrStatement, nullptr, nullptr, false, 0);
  return RunNativeEngine(modeOrStatement, &run.ParameterLists, &run.Guids, delayed, run.CurrentIndex() + 1);
}

TNativeEngineHooks DefaultNativeEngineHooks() {
  TNativeEngineHooks h;
  h.AcquireNativeSource = [] { return AcquireNativeSource(); };
  h.RunNativeEngine = RunNativeEngineFor;
  h.NativeResultCode = [] { return static_cast<int>(NativeResultCode); };
  h.NativeErrorText = [] { return NativeErrorText; };
  h.NativeRebootNeeded = [] { return static_cast<bool>(NativeRebootNeeded); };
  h.RollbackNativeChanges = [] {
    // Calls the engine directly, so replacing the RunNativeEngine hook does not redirect this
    // rollback.
    if (IsNativeEngine() && IsNativeRollbackEnabled()) RunNativeEngine(L"ROLLBACK", nullptr, nullptr, false, 0);
  };
  h.NativeLogsInstalled = [] { return NativeLogsInstalled(); };
  h.LoadNativeLogs = [] { LoadNativeLogs(); };
  h.SaveNativeLogs = [] { SaveNativeLogs(); };
  h.FlushNativeLogs = [] { FlushNativeLogsToCurrentBase(); };
  return h;
}

}  // namespace

// Built on first use, so static initialisers elsewhere can call it in any order. Callers get the
// shared object itself, and a replaced hook affects later calls.
TNativeEngineHooks& NativeEngineHooks() {
  static TNativeEngineHooks hooks = DefaultNativeEngineHooks();
  return hooks;
}

// Does not return: callers go on to call the hook right after their check and rely on the
// exception.
void NativeEngineNotAvailable(std::wstring_view what) {
  throw Exception(L"Native engine not available in this build: " + std::wstring(what));
}

bool RunNativeEngine(const std::wstring& modeOrStatement, TScriptRun& run, bool delayed) {
  const auto& entry = NativeEngineHooks().RunNativeEngine;
  if (!entry) NativeEngineNotAvailable(modeOrStatement);
  return entry(modeOrStatement, run, delayed);
}

bool RunNativeStatement(TScriptRun& run) {
  const bool delayed = TextToBool(GetVariable(L"DELAYUNTIL_APPLYCHANGES"));
  // A delayed statement needs no source yet; Apply Changes locates the sources before it runs the
  // delayed installation.
  if (!delayed && IsNativeInstallStatement(run.CurrentStatementName)) {
    const auto& acquire = NativeEngineHooks().AcquireNativeSource;
    if (!acquire) NativeEngineNotAvailable(L"the native source of " + run.CurrentStatementName);
    // Nothing has been run for this statement yet, so this failure returns without a rollback.
    if (!acquire()) return false;
  }
  const bool result = RunNativeEngine(run.CurrentStatementName, run, delayed);
  if (!result && IsNativeRollbackEnabled()) RunNativeEngine(L"ROLLBACK", run, false);
  return result;
}

void RunBuildTimeStatement(TScriptRun& run) {
  if (IsNativeEngine()) {
    // A failed native statement ends the whole run, after RunNativeStatement has done its
    // rollback.
    if (!RunNativeStatement(run)) run.EndRun();
    return;
  }
  SetBuildTimeProperties(run);
}

namespace {

// The prologue marks every package part off through the tolerant look-up.
const bool buildTimeMarksBound = [] {
  InterpreterServices().BuildTimeMarkId = [](const TScriptRun& run, int index) {
    return GetCommandHeaderId(run, index, true);
  };
  // A statement worker's wait that ends the run after a cancellation undoes the native
  // changes through the same rollback as a failed native statement.
  SetNativeRollback([] {
    // Looked up when the rollback is needed, so a hook replaced after start-up is the one used.
    const auto& rollback = NativeEngineHooks().RollbackNativeChanges;
    if (!rollback) NativeEngineNotAvailable(L"RollbackNativeChanges");
    rollback();
  });
  return true;
}();

}  // namespace

}  // namespace zov
