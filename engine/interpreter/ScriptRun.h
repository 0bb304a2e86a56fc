// The state of one run of a compiled script as the interpreter and the statement handlers see
// it: the statement lists, the program counter, the current statement and its parameters,
// the block and Wizard Loop state, and the run's own lists.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "platform/classes/KeyedHash.h"
#include "platform/classes/StringList.h"

namespace zov {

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

// Called before each statement with its index; false ends the run.
using TContinuationCallback = std::function<bool(int statementIndex)>;

// The state of one run of ExecuteScript. Handlers get it by reference; CurrentScriptRun()
// gives it to code that runs inside a statement but has no handle on the run.
class TScriptRun {
 public:
  TScriptRun(const TPackedStringList& names, const TPackedStringList& guids, const TPackedStringList& flags,
             const TPackedStringList& mediaBlocks, const TParameterLists& parameterLists,
             TContinuationCallback continuation, std::wstring scriptFile);
  TScriptRun(const TScriptRun&) = delete;
  TScriptRun& operator=(const TScriptRun&) = delete;

  // The run's arguments.
  const TPackedStringList& Names;
  const TPackedStringList& Guids;
  const TPackedStringList& Flags;
  const TPackedStringList& MediaBlocks;
  const TParameterLists& ParameterLists;
  TContinuationCallback Continuation;
  std::wstring ScriptFile;

  // Index of the next statement to fetch; the current statement is ProgramCounter - 1.
  int ProgramCounter = 0;
  std::wstring CurrentStatementName;
  std::wstring CurrentGuid;
  // Makes statement index the current one: its name and GUID, and where its parameters are.
  void SetCurrentStatement(int index);

  int StatementCount() const { return Names.Count(); }
  int CurrentIndex() const { return ProgramCounter - 1; }
  // Parameter n of the current statement (0: its GUID), as stored.
  std::wstring Param(int n) const;
  // The source tag of the current statement's writes: its name + " Action".
  std::wstring ActionTag() const { return CurrentStatementName + L" Action"; }
  // The name of statement i, and whether it is commented out ("C"); both checked for range.
  std::wstring NameAt(int index) const;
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
  // Where a statement's parameter group starts (list nullptr: no list holds its GUID). Found
  // once per statement and per GUID; every location is dropped when the list of parameter
  // lists or any line of its lists changes.
  struct TParamLocation {
    const TPackedStringList* list;
    int at;
  };
  const TParamLocation& LocateParams() const;
  [[gnu::noinline]] const TParamLocation& FindParams(uint64_t revisions) const;
  TParamLocation ResolveParams(std::wstring_view guid) const;
  mutable std::unordered_map<std::wstring, TParamLocation, TKeyedTextHash> paramLocations_;
  // By statement index, for the statement SetCurrentStatement made current (at -2: not found
  // yet).
  mutable std::vector<TParamLocation> statementParams_;
  int currentIndex_ = -1;
  // CurrentGuid as SetCurrentStatement set it, and the revision of Guids it was read at: while
  // both still hold, the statement's own location serves without reading its GUID line again.
  std::wstring statementGuid_;
  uint64_t statementGuidRevision_ = 0;
  // Per statement whether it is commented out, for the revision of Flags it was read at.
  mutable std::vector<uint8_t> commented_;
  mutable uint64_t commentedRevision_ = UINT64_MAX;
  mutable TParameterLists paramListsSeen_;
  mutable uint64_t paramRevisions_ = 0;
};

// The run in progress; nullptr outside ExecuteScript.
TScriptRun* CurrentScriptRun();

// The run's loop state and labels.
extern TStringList LoopStack;     // "While", "Repeat" or "For Each"; innermost last
extern TStringList ForEachState;  // per active For Each: variable name, remaining list, separator
// Upper-cased label name to statement index (-1 while the pre-pass checks names only).
extern std::unordered_map<std::wstring, int, TKeyedTextHash> LabelTable;
extern std::wstring LastOverrideCache;  // OVERRIDECACHE value last applied
// The loop lists at start-up and shut-down.
void ResetRunLists();
inline void FreeRunLists() { ResetRunLists(); }

}  // namespace zov
