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
#include "platform/classes/StringList.h"

namespace zov {

class TScriptRun;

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

// Result of a pre-pass that found nothing wrong, and of a count that does not balance.
inline constexpr int PrecompileSuccess = -1;
inline constexpr int PrecompileUnbalanced = 2147483644;
// Exit code of a script that fails the pre-pass.
inline constexpr int PrecompileFailedExitCode = 314;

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

// The pre-pass: -1 and "Script compiled successfully", or the failing statement's index (or
// PrecompileUnbalanced) and the message. Clears and defines variables and fills LabelTable.
int PrecompileScript(const THashedStringList& names, const THashedStringList& guids, const THashedStringList& flags,
                     std::wstring& message, const TParameterLists& parameterLists);
int RunPrecompile(const THashedStringList& names, const THashedStringList& guids, const THashedStringList& flags,
                  std::wstring& message, const TParameterLists& parameterLists);

// ScriptFile made runnable: the running engine's image up to its overlay, then the script.
bool AttachEngineStub(const std::wstring& scriptFile);

// Clean-up at the end of a run (marker, open text file, dialog engine, run lists, tray icon).
void CleanupScriptRun();
// EXEDIR lies on a drive that is no fixed disk and no longer exists.
bool IsSetupMediaGone();
// Makes folder present, parents first; appends every folder it created (outermost first).
bool ForceDirectoriesTracked(const std::wstring& folder, std::vector<std::wstring>& created);

}  // namespace zov
