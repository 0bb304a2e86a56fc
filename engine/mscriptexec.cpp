/*
 * Maps each built-in statement name to the handler that runs it, and carries the state handlers
 * work on. The table starts with a null handler per name; registration fills entries and lookup
 * reads them, so a null result means either an unknown name or a built-in one still unbound, and
 * IsBuiltInStatement tells the two apart. Handlers read the current statement through TScriptRun
 * and share the global lists at the end.
 */
#include "engine/mscriptexec.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "engine/SetupLog.h"
#include "platform/classes/SysUtils.h"

namespace zov {

namespace {

struct TViewHash {
  using is_transparent = void;
  size_t operator()(std::wstring_view text) const noexcept { return std::hash<std::wstring_view>{}(text); }
};

// Constructed on first use: families register from their own static initialisers.
std::unordered_map<std::wstring_view, TStatementHandler, TViewHash>& HandlerTable() {
  // The keys are views of the literals in StatementTable, which outlive the table.
  static std::unordered_map<std::wstring_view, TStatementHandler, TViewHash> table = [] {
    std::unordered_map<std::wstring_view, TStatementHandler, TViewHash> t;
    t.reserve(StatementTableSize * 2);
    for (std::wstring_view name : StatementTable) t.emplace(name, nullptr);
    return t;
  }();
  return table;
}

TScriptRun* currentRun = nullptr;

}  // namespace

bool IsBuiltInStatement(std::wstring_view name) { return HandlerTable().count(name) != 0; }

// Assigns only to entries already present, so the caller's view is never stored and may refer to a
// temporary string.
bool RegisterStatementHandler(std::wstring_view name, TStatementHandler handler) {
  auto it = HandlerTable().find(name);
  if (it == HandlerTable().end()) return false;
  it->second = handler;
  return true;
}

TStatementHandler FindStatementHandler(std::wstring_view name) {
  auto it = HandlerTable().find(name);
  return it == HandlerTable().end() ? nullptr : it->second;
}

TStatementRegistration::TStatementRegistration(std::wstring_view name, TStatementHandler handler) {
  RegisterStatementHandler(name, handler);
}

void RaiseStatementNotAvailable(std::wstring_view name) {
  std::wstring message = L"Statement not available in this build: " + std::wstring(name);
  WriteSetupLogLine(L"    " + message);
  throw Exception(message);
}

// The lists are bound by reference and must outlive the run; the callback and the file name are
// its own.
TScriptRun::TScriptRun(const THashedStringList& names, const THashedStringList& guids,
                       const THashedStringList& flags, const THashedStringList& mediaBlocks,
                       const TParameterLists& parameterLists, TContinuationCallback continuation,
                       std::wstring scriptFile)
    : Names(names),
      Guids(guids),
      Flags(flags),
      MediaBlocks(mediaBlocks),
      ParameterLists(parameterLists),
      Continuation(std::move(continuation)),
      ScriptFile(std::move(scriptFile)) {}

// Looks up by CurrentGuid, not by ProgramCounter, so CurrentGuid must be set for the statement
// first.
std::wstring TScriptRun::Param(int n) const { return GetStatementParam(ParameterLists, CurrentGuid, n); }

const std::wstring& TScriptRun::NameAt(int index) const {
  if (index < 0 || index >= Names.Count())
    throw Exception(L"Statement index out of range: " + std::to_wstring(index));
  return Names[index];
}

// An index past the end of Flags counts as not commented, so Flags may be shorter than Names.
bool TScriptRun::IsCommented(int index) const { return index >= 0 && index < Flags.Count() && Flags[index] == L"C"; }

TScriptRun* CurrentScriptRun() { return currentRun; }

TStringList LoopStack;
TStringList ForEachState;
std::unordered_map<std::wstring, int> LabelTable;
std::wstring LastOverrideCache;
TStringList SavedPropertyList;
TStringList WebMediaBlockList;

std::wstring CurrentLanguageName;
std::wstring PreviousLanguageName;
TStringList TranslationMap;
TStringList TranslatedTexts;
TStringList OriginalTexts;
TStringList ProjectMap;

}  // namespace zov
