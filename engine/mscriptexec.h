// The interpreter: the run of a compiled script on the main thread (pre-pass, prologue,
// main loop, error report, end of run) and the one table of statement handlers that every
// statement family fills from its own file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/ScriptFile.h"
#include "engine/ScriptPrecompile.h"
#include "platform/classes/StringList.h"

namespace zov {

class TScriptRun;

// What the executor itself needs to know about a statement, worked out once per run.
enum class TStatementKind : uint8_t {
  Other,
  If,
  ElseIf,
  Else,
  End,
  While,
  Wend,
  Repeat,
  Until,
  ForEach,
  Next,
  Break,
  Continue,
  WizardLoop,
  DisplayDialog,
  Ignore,
};
TStatementKind StatementKindOf(std::wstring_view name);

// A statement handler runs the current statement of the run and returns to the main loop.
// It raises Exception for an unexpected failure (the run-time error report follows).
using TStatementHandler = void (*)(TScriptRun& run);
// Called before each statement with its index; false ends the run.
using TContinuationCallback = std::function<bool(int statementIndex)>;

// The built-in statement names, compared case-sensitively. "Label" is listed but needs no
// handler (it does nothing when run).
inline constexpr std::wstring_view StatementTable[] = {
    L"Label",
    L"GoTo Label",
    L"Comment",
    L"Ignore",
    L"Terminate Install",
    L"Terminate with Exit Code",
    L"If",
    L"Else If",
    L"Else",
    L"End",
    L"While",
    L"Wend",
    L"Repeat",
    L"Until",
    L"For Each",
    L"Next",
    L"Break",
    L"Continue",
    L"Wizard Loop",
    L"Set Variable",
    L"Localization Variable",
    L"Mathematics",
    L"Parse String",
    L"Replace String",
    L"Convert Case",
    L"Get Environment",
    L"Get Temporary File",
    L"Does File/Folder Exist",
    L"Convert Path",
    L"Extract Path",
    L"Get File Version",
    L"Check File Version",
    L"Delete Files Recursive",
    L"Find All Files",
    L"Read from Text File",
    L"Write to Text File",
    L"Create Folder",
    L"Copy/Move Local Files",
    L"Delete Files",
    L"Get INI File Settings",
    L"Edit INI File",
    L"Get XML File Settings",
    L"Edit XML File",
    L"Evaluate XPath Query",
    L"Set Environment",
    L"Create Shortcut",
    L"Advertised Shortcut",
    L"Create File Type",
    L"Advertised File Type",
    L"Read Registry",
    L"Check Registry",
    L"Find All Registry",
    L"Write Registry",
    L"Delete Registry",
    L"Get OS or SP Level",
    L"Get Folder Location",
    L"Check Disk Space",
    L"Get System Settings",
    L"Display Dialog",
    L"Hide Dialog",
    L"System Tray",
    L"MessageBox",
    L"MessageBalloon",
    L"Define Component",
    L"Delete Component",
    L"Get Component State",
    L"Set Component State",
    L"Get Component Space",
    L"Set Component Space",
    L"Set Component Choice",
    L"Set Component Visibility",
    L"Save Feature Selections",
    L"Load Feature Selections",
    L"Evaluate Expression",
    L"Apply Changes",
    L"Apply Patch",
    L"Is MSI Setup Installed",
    L"Transform Instance",
    L"Set 64 Bit Mode",
    L"Web Media Block",
    L"Install Files",
    L"Install Assembly",
    L"Install Service",
    L"Install ODBC Driver",
    L"Create ODBC DSN",
    L"Control Service",
    L"Register Assembly",
    L"Generate Native Images",
    L"Run .NET Installer Class",
    L"Remove Assemblies",
    L"Register Library",
    L"Schedule Task",
    L"Delete Scheduled Task",
    L"System Restore",
    L"Create Media Center",
    L"Delete Media Center",
    L"Create Games Explorer",
    L"Delete Games Explorer",
    L"Reboot Computer",
    L"Reboot and Resume",
    L"Reboot and Login",
    L"Create User",
    L"Delete User",
    L"Create Group",
    L"Delete Group",
    L"Create Share",
    L"Delete Share",
    L"Set Access Control",
    L"Check Process",
    L"Terminate Process",
    L"Terminate Program",
    L"Check Computer",
    L"Remote Run Program",
    L"Find All Computers",
    L"Check Service",
    L"Run Program",
    L"Run Program As",
    L"Run Light Mode Setup",
    L"Extract 7Zip Archive",
    L"Compress 7Zip Archive",
    L"Delete 7Zip Archive",
    L"Test 7Zip Archive",
    L"List 7Zip Archive",
    L"Create IIS Site",
    L"Delete IIS Site",
    L"Control IIS Site",
    L"Create Virtual Folder",
    L"Delete Virtual Folder",
    L"Get IIS Site List",
    L"Get IIS Site Index",
    L"Get IIS Property",
    L"Set IIS Property",
    L"IIS Anonymous User",
};
inline constexpr int StatementTableSize = static_cast<int>(sizeof(StatementTable) / sizeof(StatementTable[0]));

bool IsBuiltInStatement(std::wstring_view name);
// Binds a handler to a built-in statement name (a later registration replaces an earlier
// one); false, and nothing bound, for a name that is not in StatementTable.
bool RegisterStatementHandler(std::wstring_view name, TStatementHandler handler);
// nullptr when no handler is bound.
TStatementHandler FindStatementHandler(std::wstring_view name);

// Registration from a family's file at static initialisation:
//   static const TStatementRegistration regSetVariable(L"Set Variable", &RunSetVariable);
// The executable links the whole engine library, so such objects are always constructed.
struct TStatementRegistration {
  TStatementRegistration(std::wstring_view name, TStatementHandler handler);
};

// What the run does with a built-in statement this build has no handler for: one line to the
// setup log, then Exception("Statement not available in this build: " + name).
[[noreturn]] void RaiseStatementNotAvailable(std::wstring_view name);

// The state of one run of ExecuteScript. Handlers get it by reference; CurrentScriptRun()
// gives it to code that runs inside a statement but has no handle on the run.
class TScriptRun {
 public:
  TScriptRun(const THashedStringList& names, const THashedStringList& guids, const THashedStringList& flags,
             const THashedStringList& mediaBlocks, const TParameterLists& parameterLists,
             TContinuationCallback continuation, std::wstring scriptFile);
  TScriptRun(const TScriptRun&) = delete;
  TScriptRun& operator=(const TScriptRun&) = delete;

  // The run's arguments.
  const THashedStringList& Names;
  const THashedStringList& Guids;
  const THashedStringList& Flags;
  const THashedStringList& MediaBlocks;
  const TParameterLists& ParameterLists;
  TContinuationCallback Continuation;
  std::wstring ScriptFile;

  // Index of the next statement to fetch; the current statement is ProgramCounter - 1.
  int ProgramCounter = 0;
  std::wstring CurrentStatementName;
  std::wstring CurrentGuid;

  int StatementCount() const { return Names.Count(); }
  int CurrentIndex() const { return ProgramCounter - 1; }
  // Parameter n of the current statement (0: its GUID), as stored.
  std::wstring Param(int n) const;
  // The source tag of the current statement's writes: its name + " Action".
  std::wstring ActionTag() const { return CurrentStatementName + L" Action"; }
  // The name of statement i, and whether it is commented out ("C"); both checked for range.
  const std::wstring& NameAt(int index) const;
  bool IsCommented(int index) const;
  // The kind of statement i (Other out of range).
  TStatementKind KindAt(int index) const;

  // Blocks and the Wizard Loop walk.
  int IfDepth = 0;
  bool SkipToElse = false;
  bool SkipToEnd = false;
  bool SkipReentered = false;
  bool WizardActive = false;
  int WizardDirection = 0;  // +1 Next, -1 Back, 0 Cancel; "Display Dialog" sets it
  bool WizardLeft = false;

  // Dialog pool keys of the last two displays ("Display Dialog").
  std::wstring PreviousDialogKey;
  std::wstring LastDialogKey;

  std::wstring LastProgressText;
  int LastProgressValue = 0;

  // A handler that ends the run (End of run follows once it returns).
  void EndRun() { Ended = true; }
  bool Ended = false;

  std::vector<TStatementKind> Kinds;  // per statement, filled when the run starts

 private:
  // Where each statement's parameter group starts, found once per GUID; dropped when the
  // list of parameter lists changes.
  struct TParamLocation {
    const THashedStringList* list;
    int at;
  };
  mutable std::unordered_map<std::wstring, TParamLocation> paramLocations_;
  mutable TParameterLists paramListsSeen_;
};

// The run in progress; nullptr outside ExecuteScript.
TScriptRun* CurrentScriptRun();

// Engine globals of the run.
extern TStringList LoopStack;     // "While", "Repeat" or "For Each"; innermost last
extern TStringList ForEachState;  // per active For Each: variable name, remaining list, separator
// Upper-cased label name to statement index (-1 while the pre-pass checks names only).
extern std::unordered_map<std::wstring, int> LabelTable;
extern std::wstring LastOverrideCache;  // OVERRIDECACHE value last applied
extern TStringList SavedPropertyList;   // saved installer properties (".par")
extern TStringList WebMediaBlockList;   // web media blocks of the run

// Language: the name last loaded from LANGUAGE (empty: no language in effect), and the four
// parallel translation lists loaded from the support folder when it changes.
extern std::wstring CurrentLanguageName;
extern std::wstring PreviousLanguageName;
extern TStringList TranslationMap;   // "translations.Map": dialog name per line
extern TStringList TranslatedTexts;  // "translations." + LANGUAGE
extern TStringList OriginalTexts;    // "translations.Original"
extern TStringList ProjectMap;       // project name + ".mtx": control name / text key per line

// The revision code of the installed instance a patch run maintains (empty otherwise); the
// layout that takes its sources from the installed copy names folders by it.
extern std::wstring InstalledRevisionCode;

// What the executor calls in modules that are bound to it from outside (engine cache and
// saved state, components, bootstrap, dialog engine, plug-ins ...). Every entry has a default
// that does what is safe and logs nothing; the owning module (or the program) replaces it.
struct TInterpreterServices {
  // Engine cache and saved state.
  std::function<std::wstring(bool allUsers)> GetEngineCacheFolder;  // with trailing backslash
  std::function<bool(const std::wstring& scriptFile)> IsAllUsersEngineCache;
  std::function<bool()> EngineCacheRemoved;
  std::function<void()> ResetEngineCacheRemoved;
  std::function<bool()> HasSavedVariables;  // SavedVariableNames not empty
  std::function<bool()> StateWriteFull;
  std::function<void(const std::wstring& stateFile, bool full)> SaveStateFile;
  std::function<bool(const std::wstring& stateFile)> LoadStateFile;
  // One step of the worker wait without a worker (messages, cancel state, watchdogs).
  std::function<void()> WaitStep;
  // Components.
  std::function<void()> ClearComponents;
  std::function<void(const std::wstring& name, const std::wstring& description, bool selected)> DefineComponent;
  // Sum of the sizes of the selected components that are not deleted.
  std::function<int64_t()> SelectedComponentsSize;
  // Expression evaluator (pre-pass of "Evaluate Expression").
  std::function<bool(const std::wstring& expression)> IsExpressionValid;
  // The maintenance decision.
  std::function<void()> RunBootstrap;
  // Build-time statements: the installer property queue.
  std::function<void(const std::wstring& name, const std::wstring& value)> QueueInstallerProperty;
  // Pin records of the earlier run (".lnk").
  std::function<void()> ClearPreviousPinRecords;
  std::function<void(const std::wstring& file)> LoadPreviousPinRecords;
  // Dialog engine.
  std::function<void()> ClearDialogLists;
  std::function<void(const std::wstring& text, int position, int maximum, int minimum)> ShowProgress;
  std::function<void()> ShutdownDialogEngine;
  std::function<void()> HideTrayIcon;
  // A text file left open by "Read from Text File" / "Write to Text File".
  std::function<void()> CloseScriptTextFile;
  // Per-run values of the statement families that the prologue resets.
  std::function<void()> ResetRunValues;
  // Plug-in statements (names listed in PluginNames).
  std::function<void(TScriptRun& run)> RunPluginStatement;
  // Translation of a statement text when a language is in effect.
  std::function<std::wstring(const std::wstring& text, const std::wstring& key, int index)> LocalizeStatementText;
};
TInterpreterServices& InterpreterServices();

// The run entry from start-up: ExecuteScript, then removal of cached media sources and the
// saved state. The second form runs the global script lists of ScriptFile.h.
void RunScript(const THashedStringList& names, const THashedStringList& guids, const THashedStringList& flags,
               const THashedStringList& mediaBlocks, const TParameterLists& parameterLists,
               const TContinuationCallback& continuation, const std::wstring& scriptFile);
void RunScript(const std::wstring& scriptFile);
// Runs the script; returns at the end of the run unless the run ends the process. Never
// raises for an Exception of a statement (it is reported and ends the run).
void ExecuteScript(const THashedStringList& names, const THashedStringList& guids, const THashedStringList& flags,
                   const THashedStringList& mediaBlocks, const TParameterLists& parameterLists,
                   const TContinuationCallback& continuation, const std::wstring& scriptFile);

// ScriptFile made runnable: the running engine's image up to its overlay, then the script.
bool AttachEngineStub(const std::wstring& scriptFile);

// Handles the messages already waiting in this thread's queue; never waits for one.
void ProcessQueuedMessages();

// Clean-up at the end of a run (marker, open text file, dialog engine, run lists, tray icon).
void CleanupScriptRun();
// EXEDIR lies on a drive that is no fixed disk and no longer exists.
bool IsSetupMediaGone();
// Makes folder present, parents first; appends every folder it created (outermost first).
bool ForceDirectoriesTracked(const std::wstring& folder, std::vector<std::wstring>& created);

}  // namespace zov
