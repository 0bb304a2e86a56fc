// The store of script variables (name to text, names compared without regard to case) that
// the interpreter, the dialog engine and the worker threads share, and the operations every
// statement uses on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/HashTables.h"
#include "platform/classes/StringList.h"
#include "platform/win/WinHandles.h"

namespace zov {

// The only source tag that may write a variable which a command-line argument protects.
inline constexpr std::wstring_view InjectOverrideTag = L"Inject Override Command Line";
// What ResolveVariableRef gives for a name that is no variable.
inline constexpr std::wstring_view UnknownVariableValue = L"$ZOVANX$";

class TVariableManager {
 public:
  // With lockReads, reads take the lock as well as writes.
  TVariableManager(bool caseSensitive, bool lockReads);
  ~TVariableManager();
  TVariableManager(const TVariableManager&) = delete;
  TVariableManager& operator=(const TVariableManager&) = delete;

  void Define(std::wstring_view name, std::wstring_view value);
  // What works out a deferred value; it must not use the store.
  using TDeferredValue = std::wstring (*)();
  // Defines the variable with a value that Producer gives when the value is first read (by
  // GetItem, an expansion or a listing of the values), not now: a reserved value whose answer
  // costs a library the run may never need. A write or deletion before that replaces it, and
  // Producer never runs; otherwise it runs once.
  void DefineDeferred(std::wstring_view name, TDeferredValue producer);
  bool Exists(std::wstring_view name);
  // Clears the list and adds name, value, name, value ...; returns the number of variables.
  int ListPairs(TStringList& list);
  // Empty for an empty or unknown name.
  std::wstring GetItem(std::wstring_view name);
  // Clears the list and adds the names; returns their number.
  int ListNames(TStringList& list);
  // Enter or leave the store's lock, when force is set or reads are locked. The section is
  // re-entrant, so the store's own operations work while it is held.
  void Lock(bool force);
  void Delete(std::wstring_view name);
  void SetItem(std::wstring_view name, std::wstring_view value);
  // References to variables ("$NAME$") replaced by their values, enclosed in double quotes
  // with inner double quotes doubled, as the expression evaluator reads operands. Command
  // lines quote by other rules (QuoteCommandLineArgument).
  std::wstring ExpandQuoted(std::wstring_view text);
  // References to variables replaced by their values; references inside inserted values are
  // expanded too. A reference met again inside its own expansion stays as written. Both raise
  // Exception once the result would pass MaxExpansionChars.
  std::wstring Expand(std::wstring_view text);
  void Unlock(bool force);
  // Grows with every write and deletion, whichever thread made it: a reader that saw the same
  // count before knows that no value changed in between.
  uint32_t ChangeCount() const { return changes_.load(std::memory_order_acquire); }
  // The variables that WatchedChangeCount follows (names compared as the store compares them);
  // replaces the names watched before.
  void WatchNames(std::vector<std::wstring> names);
  // Grows with every write of a watched variable and with every deletion, whichever thread
  // made it: a reader of only those variables that saw the same count before can keep what it
  // read, however often other variables changed.
  uint32_t WatchedChangeCount() const { return watchedChanges_.load(std::memory_order_acquire); }

 private:
  std::wstring ExpandText(std::wstring_view text, bool quoted);
  // A whole text that is one reference, when its value holds no further reference: the value
  // as the full scan would give it. False when the full scan is needed.
  bool ExpandSingleReference(std::wstring_view text, bool quoted, std::wstring& result);
  // Counts a write of the entry; under the lock.
  void Written(THashNode* node);
  // Under the lock: a deferred value of the entry is worked out now; a write or deletion of it
  // drops the deferral instead.
  void Settle(THashNode* node);
  void SettleAll();
  void DropDeferral(THashNode* node);

  // The entry of a name, under the lock: the names read last are kept with their entries, so a
  // loop that reads the same few variables again and again compares the text instead of
  // hashing it. Entries keep their place until a deletion, which forgets them all.
  THashNode* FindEntry(std::wstring_view name);
  struct TRecentEntry {
    std::wstring name;
    THashNode* node = nullptr;
  };
  static constexpr size_t kRecentEntries = 4;
  TRecentEntry recent_[kRecentEntries];
  size_t recentNext_ = 0;

  CriticalSection lock_;
  TStringHashTable variables_;
  bool lockReads_;
  std::atomic<uint32_t> changes_{0};
  std::atomic<uint32_t> watchedChanges_{0};
  std::vector<std::wstring> watched_;
  // An entry's OwnerMark is its watch generation (shifted by one) and whether it is watched;
  // a new list of names makes every earlier mark stale.
  uint32_t watchGeneration_ = 0;
  // Entries whose value is still to be worked out; marked with kDeferredMark in OwnerMark.
  struct TDeferred {
    THashNode* node;
    TDeferredValue producer;
  };
  std::vector<TDeferred> deferred_;
};

// Holds the store's lock across a read and a write.
class VariableStoreLock {
 public:
  explicit VariableStoreLock(TVariableManager& store) : store_(store) { store_.Lock(true); }
  ~VariableStoreLock() { store_.Unlock(true); }
  VariableStoreLock(const VariableStoreLock&) = delete;
  VariableStoreLock& operator=(const VariableStoreLock&) = delete;

 private:
  TVariableManager& store_;
};

// The process-wide store: created by start-up before any statement or worker runs, freed after
// the last one ended. VariableStore() raises Exception while there is none.
void CreateVariableStore();
void FreeVariableStore();
TVariableManager& VariableStore();

std::wstring GetVariable(std::wstring_view name);
// Source tags only matter to the command-line override rule. A value that is the variable's
// own reference ("$NAME$", any case) is stored empty.
void SetVariable(std::wstring_view name, std::wstring_view value, std::wstring_view sourceTag);
// In a silent run a variable named by a name=value argument keeps its value against every
// write not tagged InjectOverrideTag.
void SetVariableChecked(std::wstring_view name, std::wstring_view value, std::wstring_view sourceTag);
// SetVariable with a value worked out when first read (TVariableManager::DefineDeferred).
void SetVariableDeferred(std::wstring_view name, TVariableManager::TDeferredValue producer,
                         std::wstring_view sourceTag);
void DeleteVariable(std::wstring_view name);
bool IsVariableDefined(std::wstring_view name);
// For "$NAME$", whether NAME is defined; otherwise acceptLiteral, or whether text names one.
bool IsVariableRefDefined(std::wstring_view text, bool acceptLiteral);
void ClearVariables();
std::wstring ExpandVariables(std::wstring_view text);
std::wstring ExpandVariablesQuoted(std::wstring_view text);
// Expanded, doubled backslashes made single; a leading pair (a UNC prefix) survives.
std::wstring ExpandPath(std::wstring_view text);
// "$NAME$" with no other dollar sign gives NAME, anything else the empty text.
std::wstring StripVariableMarkers(std::wstring_view text);
// The expanded value of the variable named NAME or $NAME$, UnknownVariableValue when undefined.
std::wstring ResolveVariableRef(std::wstring_view text);
std::wstring ResolveVariableRefOrEmpty(std::wstring_view text);
// Every name and value as comma text, and back (each pair defined, no source tag).
std::wstring GetVariablesAsCommaText();
void SetVariablesFromCommaText(std::wstring_view text);

}  // namespace zov
