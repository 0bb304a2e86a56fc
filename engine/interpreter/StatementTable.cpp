/*
 * Keeps one map from built-in statement name to its entry and answers lookups and registrations
 * from it. The map starts with a blank entry per name in StatementTable; registration overwrites
 * entries but adds none, so the set of known names is fixed. The statement kinds come from a
 * separate constant map, independent of what is registered.
 */
#include "engine/interpreter/StatementTable.h"

#include <string>
#include <unordered_map>

#include "engine/core/SetupLog.h"
#include "platform/classes/SysUtils.h"

namespace zov {

namespace {

struct TViewHash {
  using is_transparent = void;
  size_t operator()(std::wstring_view text) const noexcept { return std::hash<std::wstring_view>{}(text); }
};
using TEntryMap = std::unordered_map<std::wstring_view, TStatementEntry, TViewHash>;

// Constructed on first use, so that families can register from their own static initialisers.
TEntryMap& EntryTable() {
  // The keys are views of the string literals in StatementTable, which live as long as the
  // program, so no name is copied.
  static TEntryMap table = [] {
    TEntryMap t;
    t.reserve(StatementTableSize * 2);
    for (std::wstring_view name : StatementTable) t.emplace(name, TStatementEntry{});
    return t;
  }();
  return table;
}

// The pointer stays good after later registrations, because nothing is inserted or erased once the
// table is filled.
TStatementEntry* FindEntry(std::wstring_view name) {
  const auto it = EntryTable().find(name);
  return it == EntryTable().end() ? nullptr : &it->second;
}

}  // namespace

// What the executor itself needs to know of a name, worked out once per run.
TStatementKind StatementKindOf(std::wstring_view name) {
  using K = TStatementKind;
  static const std::unordered_map<std::wstring_view, K, TViewHash> kinds = {
      {L"If", K::If},         {L"Else If", K::ElseIf},     {L"Else", K::Else},
      {L"End", K::End},       {L"While", K::While},        {L"Wend", K::Wend},
      {L"Repeat", K::Repeat}, {L"Until", K::Until},        {L"For Each", K::ForEach},
      {L"Next", K::Next},     {L"Break", K::Break},        {L"Continue", K::Continue},
      {L"Wizard Loop", K::WizardLoop}, {L"Display Dialog", K::DisplayDialog}, {L"Ignore", K::Ignore}};
  const auto it = kinds.find(name);
  // The match is exact, so "if" gives Other just as "Set Variable" does.
  return it == kinds.end() ? K::Other : it->second;
}

bool IsBuiltInStatement(std::wstring_view name) { return FindEntry(name) != nullptr; }

const TStatementEntry* FindStatementEntry(std::wstring_view name) { return FindEntry(name); }

bool RegisterStatementHandler(std::wstring_view name, TStatementHandler handler) {
  TStatementEntry* entry = FindEntry(name);
  if (!entry) return false;
  entry->handler = handler;
  return true;
}

TStatementHandler FindStatementHandler(std::wstring_view name) {
  const TStatementEntry* entry = FindEntry(name);
  // nullptr has two causes, an unknown name or a known one without a handler; IsBuiltInStatement
  // tells them apart.
  return entry ? entry->handler : nullptr;
}

TStatementRegistration::TStatementRegistration(std::wstring_view name, const TStatementEntry& entry) {
  // Replaces the rule and store flag too, unlike RegisterStatementHandler; an unknown name changes
  // nothing.
  if (TStatementEntry* slot = FindEntry(name)) *slot = entry;
}

void RunNothing(TScriptRun&) {}

void RaiseStatementNotAvailable(std::wstring_view name) {
  std::wstring message = L"Statement not available in this build: " + std::wstring(name);
  WriteSetupLogLine(L"    " + message);
  throw Exception(message);
}

}  // namespace zov
