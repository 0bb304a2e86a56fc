#include "engine/core/VariableStore.h"

#include <algorithm>
#include <vector>

#include "engine/core/EngineValues.h"
#include "engine/core/ExpansionLimit.h"
#include "platform/classes/SysUtils.h"

namespace zov {

namespace {

class ConditionalLock {
 public:
  ConditionalLock(CriticalSection& section, bool take) : section_(take ? &section : nullptr) {
    if (section_) section_->Enter();
  }
  ~ConditionalLock() {
    if (section_) section_->Leave();
  }
  ConditionalLock(const ConditionalLock&) = delete;
  ConditionalLock& operator=(const ConditionalLock&) = delete;

 private:
  CriticalSection* section_;
};

// The stretches of an expansion's text that came from one variable's value, innermost last.
// A region ends where its inserted value ended and is dropped once scanning passes its end or
// a replacement reaches past it. Meeting a reference to the same variable wholly inside such a
// stretch means the scan would repeat the same steps on a fresh copy of the value for ever:
// that reference is left as written. Every expansion that ends by itself is untouched by this,
// and the stack never holds one variable twice, so the scan always ends.
// A region's end is kept as the number of characters after it: replacements happen only before
// that point, so the count stays right without being moved along.
class ExpansionRegions {
 public:
  struct Region {
    const void* variable;
    size_t after;
  };

  Region& At(size_t i) { return i < kInline ? inline_[i] : more_[i - kInline]; }
  void Push(Region r) {
    if (size_ < kInline)
      inline_[size_] = r;
    else if (size_ - kInline < more_.size())
      more_[size_ - kInline] = r;
    else
      more_.push_back(r);
    ++size_;
  }
  // Drops the innermost regions that end at or before the point with `remaining` characters
  // from there to the end of the text.
  void DropEndingBy(size_t remaining) {
    while (size_ > 0 && At(size_ - 1).after >= remaining) --size_;
  }
  // A region of the variable reaches past the point with `remaining` characters from there on.
  bool Encloses(const void* variable, size_t remaining) {
    for (size_t i = 0; i < size_; ++i)
      if (At(i).variable == variable && At(i).after < remaining) return true;
    return false;
  }

 private:
  static constexpr size_t kInline = 16;
  Region inline_[kInline] = {};
  std::vector<Region> more_;
  size_t size_ = 0;
};

bool IsOwnReference(std::wstring_view name, std::wstring_view value) {
  return value.size() == name.size() + 2 && value.front() == L'$' && value.back() == L'$' &&
         TCustomStringHashTable::EqualsIgnoreCase(value.substr(1, name.size()), name);
}

// "$NAME$" with no other dollar sign; the name may be empty.
bool IsReferenceForm(std::wstring_view text) {
  return text.size() >= 2 && text.front() == L'$' && text.back() == L'$' &&
         text.substr(1, text.size() - 2).find(L'$') == std::wstring_view::npos;
}

bool ProtectedByCommandLine(std::wstring_view name) {
  // Only name lines count: a value that happens to equal the name protects nothing.
  for (int i = 0; i < CommandLineOverrides.Count(); i += 2)
    if (AnsiSameText(CommandLineOverrides[i], name)) return true;
  return false;
}

std::unique_ptr<TVariableManager> Store;

// The mark of an entry with a deferred value, beside the watch bits of Written.
constexpr uint32_t kDeferredMark = 1u << 31;

}  // namespace

// ---- TVariableManager ----

TVariableManager::TVariableManager(bool caseSensitive, bool lockReads)
    : variables_(caseSensitive, 2.0, 0), lockReads_(lockReads) {}

TVariableManager::~TVariableManager() = default;

THashNode* TVariableManager::FindEntry(std::wstring_view name) {
  // Without read locks readers may run side by side: they share nothing then.
  if (!lockReads_) return variables_.Find(name);
  for (const TRecentEntry& recent : recent_) {
    if (!recent.node || recent.name.size() != name.size()) continue;
    // Names are short: compared here rather than through the runtime's wide compare.
    size_t i = 0;
    while (i < name.size() && recent.name[i] == name[i]) ++i;
    if (i == name.size()) return recent.node;
  }
  THashNode* node = variables_.Find(name);
  if (node) {
    TRecentEntry& slot = recent_[recentNext_];
    recentNext_ = (recentNext_ + 1) % kRecentEntries;
    slot.name.assign(name);
    slot.node = node;
  }
  return node;
}

void TVariableManager::Define(std::wstring_view name, std::wstring_view value) {
  CriticalSectionLock guard(lock_);
  THashNode* node = variables_.Put(name, value);
  if (!deferred_.empty()) DropDeferral(node);
  Written(node);
  changes_.fetch_add(1, std::memory_order_release);
}

void TVariableManager::DefineDeferred(std::wstring_view name, TDeferredValue producer) {
  CriticalSectionLock guard(lock_);
  THashNode* node = variables_.Put(name, std::wstring_view());
  if (!deferred_.empty()) DropDeferral(node);
  Written(node);
  changes_.fetch_add(1, std::memory_order_release);
  if (!node || !producer) return;
  node->OwnerMark |= kDeferredMark;
  deferred_.push_back({node, producer});
}

void TVariableManager::Settle(THashNode* node) {
  if (!node || !(node->OwnerMark & kDeferredMark)) return;
  for (auto it = deferred_.begin(); it != deferred_.end(); ++it) {
    if (it->node != node) continue;
    const TDeferredValue producer = it->producer;
    deferred_.erase(it);
    node->OwnerMark &= ~kDeferredMark;
    node->Value = producer();
    Written(node);
    changes_.fetch_add(1, std::memory_order_release);
    return;
  }
  node->OwnerMark &= ~kDeferredMark;
}

void TVariableManager::SettleAll() {
  while (!deferred_.empty()) Settle(deferred_.front().node);
}

void TVariableManager::DropDeferral(THashNode* node) {
  if (!node || !(node->OwnerMark & kDeferredMark)) return;
  node->OwnerMark &= ~kDeferredMark;
  std::erase_if(deferred_, [node](const TDeferred& d) { return d.node == node; });
}

void TVariableManager::Written(THashNode* node) {
  if (!node) return;
  if (((node->OwnerMark & ~kDeferredMark) >> 1) != watchGeneration_) {
    bool watched = false;
    for (const std::wstring& name : watched_) {
      if (variables_.KeysEqual(name, node->Key)) {
        watched = true;
        break;
      }
    }
    node->OwnerMark = (node->OwnerMark & kDeferredMark) | (watchGeneration_ << 1) | (watched ? 1u : 0u);
  }
  if (node->OwnerMark & 1u) watchedChanges_.fetch_add(1, std::memory_order_release);
}

void TVariableManager::WatchNames(std::vector<std::wstring> names) {
  CriticalSectionLock guard(lock_);
  watched_ = std::move(names);
  ++watchGeneration_;
  watchedChanges_.fetch_add(1, std::memory_order_release);
}

bool TVariableManager::Exists(std::wstring_view name) {
  if (name.empty()) return false;
  ConditionalLock guard(lock_, lockReads_);
  return FindEntry(name) != nullptr;
}

int TVariableManager::ListPairs(TStringList& list) {
  list.Clear();
  // Workers write reserved variables while the main thread lists them.
  CriticalSectionLock guard(lock_);
  SettleAll();
  int count = 0;
  for (auto e = variables_.GetEnumerator(); e.MoveNext(); ++count) {
    list.Add(e.Current().Key);
    list.Add(e.Current().Value);
  }
  return count;
}

std::wstring TVariableManager::GetItem(std::wstring_view name) {
  if (name.empty()) return std::wstring();
  ConditionalLock guard(lock_, lockReads_);
  THashNode* node = FindEntry(name);
  if (!node) return std::wstring();
  if (node->OwnerMark & kDeferredMark) {
    CriticalSectionLock settle(lock_);
    Settle(node);
  }
  return node->Value;
}

int TVariableManager::ListNames(TStringList& list) {
  list.Clear();
  CriticalSectionLock guard(lock_);
  int count = 0;
  for (auto e = variables_.GetEnumerator(); e.MoveNext(); ++count) list.Add(e.Current().Key);
  return count;
}

void TVariableManager::Lock(bool force) {
  if (force || lockReads_) lock_.Enter();
}

void TVariableManager::Delete(std::wstring_view name) {
  if (name.empty()) return;
  CriticalSectionLock guard(lock_);
  if (!deferred_.empty()) DropDeferral(variables_.Find(name));
  for (TRecentEntry& recent : recent_) recent.node = nullptr;
  variables_.Delete(name, variables_.HashOf(name));
  changes_.fetch_add(1, std::memory_order_release);
  // Deletions are rare: each one counts, watched or not.
  watchedChanges_.fetch_add(1, std::memory_order_release);
}

void TVariableManager::SetItem(std::wstring_view name, std::wstring_view value) {
  CriticalSectionLock guard(lock_);
  THashNode* node = variables_.Put(name, value);
  if (!deferred_.empty()) DropDeferral(node);
  Written(node);
  changes_.fetch_add(1, std::memory_order_release);
}

std::wstring TVariableManager::ExpandQuoted(std::wstring_view text) { return ExpandText(text, true); }

std::wstring TVariableManager::Expand(std::wstring_view text) { return ExpandText(text, false); }

void TVariableManager::Unlock(bool force) {
  if (force || lockReads_) lock_.Leave();
}

// The text is scanned once from the front: what is done goes to `done`, what is still to scan
// sits in `ahead` in reverse order (its first character last), so putting a value in front of
// it, and taking scanned characters off it, costs only what is put or taken. A reference is
// read again from its value's first character, and may run on into the text that follows.
bool TVariableManager::ExpandSingleReference(std::wstring_view text, bool quoted, std::wstring& result) {
  if (text.size() < 3 || text.front() != L'$' || text.back() != L'$' || text.find(L'$', 1) != text.size() - 1)
    return false;
  ConditionalLock guard(lock_, lockReads_);
  THashNode* node = FindEntry(text.substr(1, text.size() - 2));
  if (node && (node->OwnerMark & kDeferredMark)) {
    CriticalSectionLock settle(lock_);
    Settle(node);
  }
  if (!node) {
    // An unknown name stays as written, and so does its closing dollar sign.
    result.assign(text);
    return true;
  }
  const std::wstring& value = node->Value;
  if (value.find(L'$') != std::wstring::npos) return false;
  if (!quoted) {
    CheckExpansionLength(value.size());
    result = value;
    return true;
  }
  const size_t quotes = static_cast<size_t>(std::count(value.begin(), value.end(), L'"'));
  CheckExpansionLength(value.size() + quotes + 2);
  result.reserve(value.size() + quotes + 2);
  result += L'"';
  for (wchar_t c : value) {
    result += c;
    if (c == L'"') result += L'"';
  }
  result += L'"';
  return true;
}

std::wstring TVariableManager::ExpandText(std::wstring_view text, bool quoted) {
  if (text.find(L'$') == std::wstring_view::npos) return std::wstring(text);
  {
    std::wstring single;
    if (ExpandSingleReference(text, quoted, single)) return single;
  }
  std::wstring done;
  done.reserve(text.size());
  std::wstring ahead(text.rbegin(), text.rend());
  // Moves the next count characters of the text to scan onto the finished text.
  auto pass = [&](size_t count) {
    done.append(ahead.rbegin(), ahead.rbegin() + static_cast<std::ptrdiff_t>(count));
    ahead.resize(ahead.size() - count);
  };
  ExpansionRegions regions;
  std::wstring name;
  for (;;) {
    const size_t open = ahead.rfind(L'$');
    if (open == std::wstring::npos) {
      pass(ahead.size());
      return done;
    }
    pass(ahead.size() - 1 - open);
    regions.DropEndingBy(ahead.size());
    const size_t close = ahead.size() < 2 ? std::wstring::npos : ahead.rfind(L'$', ahead.size() - 2);
    const size_t nameLength = close == std::wstring::npos ? 0 : ahead.size() - 2 - close;
    if (nameLength > 0) {
      // Characters from the closing dollar sign to the end of the text.
      const size_t fromClose = close + 1;
      name.assign(ahead.rbegin() + 1, ahead.rbegin() + 1 + static_cast<std::ptrdiff_t>(nameLength));
      bool replaced = false;
      {
        // Only the look-up and the copy of the value hold the lock.
        ConditionalLock guard(lock_, lockReads_);
        THashNode* node = FindEntry(name);
        if (node && (node->OwnerMark & kDeferredMark)) {
          CriticalSectionLock settle(lock_);
          Settle(node);
        }
        const std::wstring* value = node ? &node->Value : nullptr;
        if (value && !regions.Encloses(value, fromClose)) {
          const size_t quotes =
              quoted ? static_cast<size_t>(std::count(value->begin(), value->end(), L'"')) + 2 : 0;
          const size_t inserted = value->size() + quotes;
          ahead.resize(close);
          CheckExpansionLength(done.size() + ahead.size() + inserted);
          regions.DropEndingBy(fromClose);
          regions.Push({value, ahead.size()});
          if (!quoted) {
            ahead.append(value->rbegin(), value->rend());
          } else {
            ahead += L'"';
            for (auto c = value->rbegin(); c != value->rend(); ++c) {
              ahead += *c;
              if (*c == L'"') ahead += L'"';
            }
            ahead += L'"';
          }
          replaced = true;
        }
      }
      if (replaced) continue;  // rescan from the same place: the value may hold references
    }
    // Unknown (or empty) name: its closing dollar sign may open the next reference.
    pass(nameLength + 1);
  }
}

// ---- the process-wide store ----

void CreateVariableStore() {
  if (!Store) Store = std::make_unique<TVariableManager>(false, true);
}

void FreeVariableStore() { Store.reset(); }

TVariableManager& VariableStore() {
  if (!Store) throw Exception(L"The variable store has not been created");
  return *Store;
}

std::wstring GetVariable(std::wstring_view name) { return VariableStore().GetItem(name); }

// Defining a variable and replacing its value are one write of the table, so each of these
// takes the lock once for the write; only a protected name needs the extra look-up.
void SetVariable(std::wstring_view name, std::wstring_view value, std::wstring_view sourceTag) {
  if (name.empty()) return;
  if (IsOwnReference(name, value)) value = std::wstring_view();
  TVariableManager& store = VariableStore();
  // A variable that does not exist yet is defined whatever protects its name.
  if (SilentRun && sourceTag != InjectOverrideTag && ProtectedByCommandLine(name) && store.Exists(name)) return;
  store.SetItem(name, value);
}

void SetVariableChecked(std::wstring_view name, std::wstring_view value, std::wstring_view sourceTag) {
  if (name.empty()) return;
  if (SilentRun && sourceTag != InjectOverrideTag && ProtectedByCommandLine(name)) return;
  VariableStore().SetItem(name, IsOwnReference(name, value) ? std::wstring_view() : value);
}

void SetVariableDeferred(std::wstring_view name, TVariableManager::TDeferredValue producer,
                         std::wstring_view sourceTag) {
  if (name.empty()) return;
  TVariableManager& store = VariableStore();
  if (SilentRun && sourceTag != InjectOverrideTag && ProtectedByCommandLine(name) && store.Exists(name)) return;
  store.DefineDeferred(name, producer);
}

void DeleteVariable(std::wstring_view name) {
  if (name.empty()) return;
  TVariableManager& store = VariableStore();
  if (store.Exists(name)) store.Delete(name);
}

bool IsVariableDefined(std::wstring_view name) { return VariableStore().Exists(name); }

bool IsVariableRefDefined(std::wstring_view text, bool acceptLiteral) {
  if (IsReferenceForm(text)) return VariableStore().Exists(text.substr(1, text.size() - 2));
  return acceptLiteral || VariableStore().Exists(text);
}

void ClearVariables() {
  TVariableManager& store = VariableStore();
  TStringList names;
  store.ListNames(names);
  for (const std::wstring& name : names) store.Delete(name);
}

std::wstring ExpandVariables(std::wstring_view text) { return VariableStore().Expand(text); }

std::wstring ExpandVariablesQuoted(std::wstring_view text) { return VariableStore().ExpandQuoted(text); }

std::wstring ExpandPath(std::wstring_view text) {
  std::wstring expanded = ExpandVariables(text);
  if (expanded.find(L"\\\\") == std::wstring::npos) return expanded;
  std::wstring out;
  out.reserve(expanded.size() + 1);
  if (expanded.compare(0, 2, L"\\\\") == 0) out += L'\\';
  for (size_t i = 0, n = expanded.size(); i < n;) {
    if (expanded[i] == L'\\' && i + 1 < n && expanded[i + 1] == L'\\') {
      out += L'\\';
      i += 2;
    } else {
      out += expanded[i++];
    }
  }
  return out;
}

std::wstring StripVariableMarkers(std::wstring_view text) {
  if (!IsReferenceForm(text)) return std::wstring();
  return std::wstring(text.substr(1, text.size() - 2));
}

std::wstring ResolveVariableRef(std::wstring_view text) {
  std::wstring stripped = StripVariableMarkers(text);
  std::wstring_view name = stripped.empty() ? text : std::wstring_view(stripped);
  TVariableManager& store = VariableStore();
  if (store.Exists(name)) return ExpandVariables(store.GetItem(name));
  return std::wstring(UnknownVariableValue);
}

std::wstring ResolveVariableRefOrEmpty(std::wstring_view text) {
  std::wstring stripped = StripVariableMarkers(text);
  std::wstring_view name = stripped.empty() ? text : std::wstring_view(stripped);
  TVariableManager& store = VariableStore();
  if (store.Exists(name)) return ExpandVariables(store.GetItem(name));
  return std::wstring();
}

std::wstring GetVariablesAsCommaText() {
  TStringList pairs;
  VariableStore().ListPairs(pairs);
  return pairs.CommaText();
}

void SetVariablesFromCommaText(std::wstring_view text) {
  TStringList items;
  items.SetCommaText(text);
  TVariableManager& store = VariableStore();
  // A name without a value at the end carries nothing to define.
  for (int i = 0; i + 1 < items.Count(); i += 2) store.Define(items[i], items[i + 1]);
}

}  // namespace zov
