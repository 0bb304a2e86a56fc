#include "dialogs/pool/DialogPool.h"

#include <memory>
#include <vector>

#include "dialogs/form/PoolTemplate.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

struct TPoolEntry {
  std::wstring Key;
  std::wstring DefinitionFile;
  std::unique_ptr<TPoolTemplate> Form;
};

std::vector<TPoolEntry>& Pool() {
  static std::vector<TPoolEntry> pool;
  return pool;
}

std::wstring& CurrentKey() {
  static std::wstring key;
  return key;
}

std::wstring& Folder() {
  static std::wstring folder;
  return folder;
}

std::wstring& FolderWithBackslash() {
  static std::wstring folder;
  return folder;
}

bool started = false;

TPoolEntry* FindEntry(const std::wstring& key) {
  const std::wstring upper = UpperCase(key);
  for (auto& e : Pool())
    if (e.Key == upper) return &e;
  return nullptr;
}

}  // namespace

void InitDialogEngine(const std::wstring& dialogsFolder) {
  Folder() = dialogsFolder;
  FolderWithBackslash() = IncludeTrailingBackslash(dialogsFolder);
  Pool().clear();
  CurrentKey().clear();
  started = true;
}

intptr_t RegisterPoolDialog(const std::wstring& key, const std::wstring& definitionFile) {
  TPoolEntry* entry = FindEntry(key);
  if (!entry) entry = &Pool().emplace_back(TPoolEntry{UpperCase(key), definitionFile, nullptr});
  entry->DefinitionFile = definitionFile;
  try {
    entry->Form = std::make_unique<TPoolTemplate>(definitionFile);
  } catch (const Exception&) {
    entry->Form.reset();
    return -1;
  }
  entry->Form->CreateHandle();
  return reinterpret_cast<intptr_t>(entry->Form->Handle());
}

TPoolTemplate* GetPoolDialog(const std::wstring& key, bool) { return FindLoadedPoolDialog(key); }

TPoolTemplate* FindLoadedPoolDialog(const std::wstring& key) {
  TPoolEntry* entry = FindEntry(key);
  return entry ? entry->Form.get() : nullptr;
}

void DoneDialogEngine() {
  Pool().clear();
  started = false;
}

bool DialogEngineStarted() { return started; }

std::wstring GetCurrentDialogName() { return CurrentKey(); }
void SetCurrentDialogName(const std::wstring& key) { CurrentKey() = key; }
const std::wstring& DialogsFolder() { return Folder(); }
const std::wstring& DialogsFolderWithBackslash() { return FolderWithBackslash(); }

int PoolDialogCount() { return static_cast<int>(Pool().size()); }
TPoolTemplate* PoolDialogAt(int index) { return Pool()[static_cast<size_t>(index)].Form.get(); }

}  // namespace zov
