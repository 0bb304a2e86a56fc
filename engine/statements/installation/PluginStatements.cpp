/*
 * Runs a plug-in library on a worker thread and turns its answer into variables.
 * RunPluginStatement finds the library, places the inputs in the shared Plugin values, starts the
 * thread and waits for it. Those values must be filled and the old result cleared before the
 * thread starts. Afterwards an ended run, a thread error, a failed call and an empty answer are
 * tested in that order, and only an answer that passes them all changes variables. A static
 * initializer binds the handler to the interpreter.
 */
#include "engine/statements/installation/PluginStatements.h"

#include <memory>
#include <optional>
#include <string>

#include "dialogs/pool/SystemVersion.h"
#include "engine/core/CompiledScript.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/SetupLog.h"
#include "engine/core/SourceLocation.h"
#include "engine/core/TaskbarProgress.h"
#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "engine/interpreter/Bootstrap.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/statements/installation/ApplyStatements.h"
#include "engine/statements/script/VariableStatements.h"
#include "engine/system/WindowsHelpers.h"
#include "engine/system/Wow64.h"
#include "install/workers/PluginCall.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/CommandLine.h"

namespace zov {

namespace {

constexpr int kSourcesNotFoundMessage = 18;
constexpr int kGeneralFailureMessage = 19;
constexpr wchar_t kMissingLibraryText[] =
    L"Unable to load plug-in library. Please rebuild your project and make sure all required plug-ins are "
    L"installed.\r\rAction skipped";

// A silent run gets no message, so callers write the log line themselves. The taskbar mode is set
// before the message and cleared after it.
void ShowPluginError(const std::wstring& text) {
  if (SilentRun) return;
  SetTaskbarProgressMode(true, true, false);
  ShowErrorMessage(ModelessDialogHandle.load(), text);
  SetTaskbarProgressMode(false, false, false);
}

// The sources of a layout that takes them from the installed copy, found again: the installed
// program's folder, the "/p=" folder, the data folder when it holds them; the later wins.
std::wstring RederivedMediaFolder() {
  std::wstring folder;
  const HKEY root = TextToBool(GetVariable(L"ALLUSERS")) ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  // The registry entry is a command line, so the program is cut out of it before its folder is
  // taken.
  const std::wstring uninstall = ProgramOfCommandLine(ReadUninstallString(root, GetVariable(L"TITLE")));
  if (!uninstall.empty()) folder = AppendTrailingBackslash(ExtractFilePath(uninstall));
  if (!MediaFolderArgument.empty()) folder = AppendTrailingBackslash(MediaFolderArgument);
  if (HoldsSourceProbe(DataFolder)) folder = DataFolder;
  return folder;
}

}  // namespace

// The parts are joined without separators, so MediaFolder has to end in a backslash already.
// Without a block only the file name counts: "tools\x.dll" is looked for as "x.dll" in the support
// folder.
std::wstring PluginLibraryPathFor(const std::wstring& block, const std::wstring& file) {
  if (block.empty()) return SupportFolder + ExtractFileName(file);
  return MediaFolder + block + file;
}

void RunPluginStatement(TScriptRun& run) {
  const int index = run.CurrentIndex();
  // An index outside the list is treated as a statement without a block, which skips the searches
  // for sources below.
  const std::wstring block = index >= 0 && index < run.MediaBlocks.Count() ? run.MediaBlocks[index] : std::wstring();
  const std::wstring file = run.Param(2);
  if (!block.empty() && ScriptValues.LayoutCode == 2 && !TextToBool(GetVariable(L"ABORTEDONERROR")) &&
      !AcquireStatementWebMedia(run, block))
    return;
  std::wstring path = PluginLibraryPathFor(block, file);
  if (!block.empty() && ScriptValues.LayoutCode == 3 && !FileExistsByAge(path)) {
    // Both folders move together, and the path has to be built again because it was made from the
    // old MediaFolder.
    DataFolder = MediaFolder = RederivedMediaFolder();
    path = PluginLibraryPathFor(block, file);
  }
  if (!block.empty() && !FileExistsByAge(path)) {
    std::wstring located;
    // The last search for sources. When it finds no folder, ABORTONERROR decides: true raises,
    // otherwise the run goes on to the missing library branch, which logs and skips the statement.
    if (LocateSourceFolder(located)) {
      DataFolder = MediaFolder = located;
      path = PluginLibraryPathFor(block, file);
    } else if (TextToBool(GetVariable(L"ABORTONERROR"))) {
      throw Exception(EngineMessage(kSourcesNotFoundMessage));
    }
  }
  // Everything the worker reads is set here, before it starts; the result and both flags are reset
  // so that an earlier plug-in's outcome is not taken for this one's.
  PluginLibraryPath = path;
  PluginVariablesText = GetVariablesAsCommaText();
  PluginParameterText = run.Param(1);
  PluginOwnerWindow = ModelessDialogHandle.load();
  PluginResultText.clear();
  PluginCallFailed = false;
  PluginThreadFinished = false;
  if (!FileExistsByAge(path)) {
    WriteSetupLogLine(L"    Plug-in library missing, " + run.CurrentStatementName + L" skipped: " + path);
    ShowPluginError(kMissingLibraryText);
    return;
  }
  // Declared outside the block because it is read after the guards below have been released.
  TWaitEnd end;
  {
    // Before Windows 7 the installer helper library chooses its own view (on its thread).
    const bool ownView = SameText(ExtractFileName(path), L"mMSIExec.dll") && IsWindows7OrLater();
    // Optional guards can be left unset and still last to the end of the block, so they cover the
    // whole wait. They are released in reverse order, the registry view first.
    std::optional<TRedirectionOff> redirection;
    std::optional<TTargetRegistryView> view;
    if (!ownView) {
      redirection.emplace();
      view.emplace();
    }
    auto thread = std::make_unique<TScriptThread>();
    end = RunWorkerWait(*thread, PluginWait);
    const std::wstring error = thread->FatalError();
    // An ended run takes precedence over a thread error: it raises nothing and returns just after
    // the block.
    if (end != TWaitEnd::RunEnded && !error.empty()) {
      // A silent run shows no report: the log keeps what ended it.
      WriteSetupLogLine(L"    " + run.CurrentStatementName + L": " + error);
      throw Exception(error);
    }
  }
  if (end == TWaitEnd::RunEnded) return;
  // The answer is copied and the shared text emptied first, so the returns and the exception below
  // leave no old answer behind.
  const std::wstring answer = PluginResultText;
  PluginResultText.clear();
  if (PluginCallFailed) {
    WriteSetupLogLine(L"    Plug-in call failed, no variables changed: " + run.CurrentStatementName);
    return;
  }
  if (answer.empty()) {
    // An empty answer is an error only when ABORTONERROR is true; otherwise the variables stay as
    // they are.
    if (TextToBool(GetVariable(L"ABORTONERROR"))) throw Exception(EngineMessage(kGeneralFailureMessage));
    return;
  }
  SetVariablesFromCommaText(answer);
}

namespace {

// The constant exists only to make the binding run during static initialization.
const bool pluginStatementBound = [] {
  InterpreterServices().RunPluginStatement = &RunPluginStatement;
  return true;
}();

}  // namespace

}  // namespace zov
