#include "engine/core/Components.h"

#include <unordered_map>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/VariableStore.h"
#include "engine/system/ShellUtils.h"
#include "platform/classes/KeyedHash.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

THashedStringList ComponentNames;
TStringList ComponentSelection;
TStringList ComponentDescriptions;
THashedStringList DeletedComponents;
THashedStringList InvisibleComponents;
THashedStringList LockedComponents;
int64_t InstalledComponentsSize = 0;

namespace {

int IndexIn(const THashedStringList& list, std::wstring_view name) { return list.IndexOfFirst(name); }

// Every index of an equal line: equal lines lie between the first and the last one.
std::vector<int> IndicesIn(const THashedStringList& list, std::wstring_view name) {
  std::vector<int> found;
  const int first = list.IndexOfFirst(name);
  if (first < 0) return found;
  const int last = list.IndexOf(name);
  found.push_back(first);
  for (int i = first + 1; i < last; ++i)
    if (AnsiSameText(list[i], name)) found.push_back(i);
  if (last != first) found.push_back(last);
  return found;
}

// The name entries of ComponentSizes (entry k is line 2k), kept beside the list: lines added
// at its end are taken over as they come, any other change of the list builds them anew.
THashedStringList SizeNames;
int sizeLinesSeen = 0;
uint64_t sizeRevisionSeen = 0;

void SynchronizeSizeNames() {
  if (sizeRevisionSeen == ComponentSizes.Revision() && sizeLinesSeen == ComponentSizes.Count()) return;
  if (!ComponentSizes.OnlyAppendedSince(sizeRevisionSeen) || sizeLinesSeen > ComponentSizes.Count()) {
    SizeNames.Clear();
    sizeLinesSeen = 0;
  }
  for (; sizeLinesSeen < ComponentSizes.Count(); ++sizeLinesSeen)
    if (sizeLinesSeen % 2 == 0) SizeNames.Add(ComponentSizes[sizeLinesSeen]);
  sizeRevisionSeen = ComponentSizes.Revision();
}

// Position of the name's entry in ComponentSizes. Only the name entries of the pairs are
// searched, so a component named like a size ("100") never finds another one's size line.
int SizeEntryOf(std::wstring_view name) {
  SynchronizeSizeNames();
  const int k = SizeNames.IndexOfFirst(name);
  return k < 0 ? -1 : 2 * k;
}

std::wstring SelectionEntry(int index) {
  return index >= 0 && index < ComponentSelection.Count() ? ComponentSelection[index] : std::wstring();
}

void PadTo(TStringList& list, int index) {
  while (list.Count() <= index) list.Add(std::wstring());
}

// True when the name or one of its ancestors is in the list.
bool InPath(const THashedStringList& list, std::wstring_view name) {
  for (;;) {
    if (IndexIn(list, name) >= 0) return true;
    const size_t cut = name.rfind(L'\\');
    if (cut == std::wstring_view::npos) return false;
    name = name.substr(0, cut);
  }
}

bool IsShownComponent(const std::wstring& name) {
  return name != PredefinedComponentName && !IsComponentDeleted(name);
}

std::wstring GroupDigits(uint64_t value) {
  std::wstring digits = UIntToStr(value);
  std::wstring out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += L',';
    out += digits[i];
  }
  return out;
}

int64_t SelectedComponentsSize() {
  int64_t sum = 0;
  for (int i = 0; i < ComponentNames.Count(); ++i) {
    const std::wstring& name = ComponentNames[i];
    if (TextToBool(SelectionEntry(i)) && !IsComponentDeleted(name)) sum += GetComponentSize(name);
  }
  return sum;
}

// The interpreter reaches the model through its service table.
const bool servicesBound = [] {
  TInterpreterServices& services = InterpreterServices();
  services.ClearComponents = [] { ClearComponents(); };
  services.DefineComponent = [](const std::wstring& name, const std::wstring& description, bool selected) {
    DefineComponent(name, description, selected);
  };
  services.SelectedComponentsSize = [] { return SelectedComponentsSize(); };
  return true;
}();

}  // namespace

bool ComponentExists(std::wstring_view name) { return IndexOfComponent(name) >= 0; }

int IndexOfComponent(std::wstring_view name) { return IndexIn(ComponentNames, name); }

std::vector<int> IndicesOfComponent(std::wstring_view name) { return IndicesIn(ComponentNames, name); }

void DefineComponent(std::wstring_view name, std::wstring_view description, bool selected) {
  int index = IndexOfComponent(name);
  if (index >= 0) {
    const int deleted = IndexIn(DeletedComponents, name);
    if (deleted >= 0) DeletedComponents.Delete(deleted);
  } else {
    index = ComponentNames.Add(std::wstring(name));
  }
  PadTo(ComponentDescriptions, index);
  ComponentDescriptions.Put(index, std::wstring(description));
  if (SizeEntryOf(name) < 0) {
    ComponentSizes.Add(std::wstring(name));
    ComponentSizes.Add(L"0");
  }
  PadTo(ComponentSelection, index);
  if (ComponentSelection[index].empty()) ComponentSelection.Put(index, BoolToTrueFalse(selected));
}

void SetComponentSelected(std::wstring_view name, bool selected) {
  SetComponentSelectedAt(IndexOfComponent(name), selected);
}

void SetComponentSelectedAt(int index, bool selected) {
  if (index < 0 || index >= ComponentNames.Count()) return;
  PadTo(ComponentSelection, index);
  ComponentSelection.Put(index, BoolToTrueFalse(selected));
}

bool IsComponentSelected(std::wstring_view name) {
  const int index = IndexOfComponent(name);
  return index >= 0 && !IsComponentDeleted(name) && TextToBool(SelectionEntry(index));
}

bool IsComponentDeleted(std::wstring_view name) { return IndexIn(DeletedComponents, name) >= 0; }
bool IsComponentInvisible(std::wstring_view name) { return IndexIn(InvisibleComponents, name) >= 0; }
bool IsComponentChoiceLocked(std::wstring_view name) { return IndexIn(LockedComponents, name) >= 0; }
bool IsComponentInvisibleInPath(std::wstring_view name) { return InPath(InvisibleComponents, name); }
bool IsComponentChoiceLockedInPath(std::wstring_view name) { return InPath(LockedComponents, name); }

std::wstring GetComponentDescription(std::wstring_view name) {
  const int index = IndexOfComponent(name);
  if (index < 0 || index >= ComponentDescriptions.Count()) return {};
  return ComponentDescriptions[index];
}

int64_t GetComponentSize(std::wstring_view name) {
  const int entry = SizeEntryOf(name);
  if (entry < 0 || entry + 1 >= ComponentSizes.Count()) return 0;
  const std::wstring& text = ComponentSizes[entry + 1];
  int64_t size = 0;
  if (!TryStrToInt64(text, size)) throw EConvertError(L"'" + text + L"' is not a valid integer value");
  return size;
}

void StoreComponentSize(std::wstring_view name, std::wstring_view size) {
  SynchronizeSizeNames();
  bool stored = false;
  for (int k : IndicesIn(SizeNames, name)) {
    if (2 * k + 1 >= ComponentSizes.Count()) continue;
    ComponentSizes.Put(2 * k + 1, std::wstring(size));
    stored = true;
  }
  if (stored) {
    // Only size lines changed: the name entries still stand.
    sizeRevisionSeen = ComponentSizes.Revision();
    return;
  }
  ComponentSizes.Add(std::wstring(name));
  ComponentSizes.Add(std::wstring(size));
}

void ClearComponents() {
  ComponentNames.Clear();
  ComponentSelection.Clear();
  ComponentDescriptions.Clear();
  DeletedComponents.Clear();
  InvisibleComponents.Clear();
  LockedComponents.Clear();
}

int64_t GetTargetFreeSpace() {
  if (!IsVariableDefined(L"TARGETDIR")) return -1;
  const std::wstring target = ExpandVariables(GetVariable(L"TARGETDIR"));
  if (target.empty()) return -1;
  return GetDriveFreeBytes(target);
}

int64_t GetRequiredSpace() { return SelectedComponentsSize() - InstalledComponentsSize; }

int64_t GetRemainingSpace() { return GetTargetFreeSpace() - GetRequiredSpace(); }

std::wstring FormatByteSize(int64_t bytes) {
  int unitLine = 6;
  int64_t number = bytes;
  if (bytes >= 1073741824) {
    unitLine = 8;
    number = bytes / 1048576;
  } else if (bytes >= 1048576) {
    unitLine = 7;
    number = bytes / 1024;
  }
  // The magnitude in unsigned arithmetic, so that the smallest 64-bit value has one too.
  const uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
  std::wstring text = number < 0 ? L"-" : L"";
  return text + GroupDigits(magnitude) + L" " + EngineMessage(unitLine);
}

std::wstring GetFreeSpaceText() { return FormatByteSize(GetTargetFreeSpace()); }
std::wstring GetRequiredSpaceText() { return FormatByteSize(GetRequiredSpace()); }
std::wstring GetRemainingSpaceText() { return FormatByteSize(GetRemainingSpace()); }
std::wstring GetComponentSizeText(std::wstring_view name) { return FormatByteSize(GetComponentSize(name)); }

TComponentNodes BuildComponentTree() {
  // The nodes are made in a flat list first, each found by its parent and its upper-cased
  // segment, so a tree of many siblings costs no walk over them per component.
  struct TFlatNode {
    TComponentNode Node;
    int Parent;
  };
  std::vector<TFlatNode> flat;
  std::unordered_map<std::wstring, int, TKeyedTextHash> byParentAndSegment;
  for (int i = 0; i < ComponentNames.Count(); ++i) {
    const std::wstring& name = ComponentNames[i];
    if (!IsShownComponent(name) || IsComponentInvisibleInPath(name)) continue;
    // Segments are looked up level by level from the roots, so a first segment that
    // matches a deeper node's text still starts its own root.
    int parent = -1, node = -1;
    std::wstring_view rest = name;
    for (;;) {
      const size_t cut = rest.find(L'\\');
      const std::wstring_view segment = rest.substr(0, cut);
      // No segment holds a backslash, so the key names one child of one parent.
      auto [at, added] = byParentAndSegment.try_emplace(IntToStr(parent) + L"\\" + AnsiUpperCase(segment),
                                                       static_cast<int>(flat.size()));
      if (added) {
        flat.push_back(TFlatNode{TComponentNode{}, parent});
        flat.back().Node.Text = std::wstring(segment);
      }
      node = at->second;
      if (cut == std::wstring_view::npos) break;
      rest = rest.substr(cut + 1);
      parent = node;
    }
    const int image = SelectionEntry(i) == L"TRUE" ? 0 : 1;
    flat[node].Node.ImageIndex = image;
    flat[node].Node.SelectedIndex = image;
    flat[node].Node.Data = i + 1;
  }
  // A child always comes after its parent: walking backwards completes every child before
  // its parent takes it in.
  std::vector<std::vector<int>> children(flat.size());
  TComponentNodes roots;
  std::vector<int> rootIndices;
  for (size_t k = 0; k < flat.size(); ++k) {
    if (flat[k].Parent < 0)
      rootIndices.push_back(static_cast<int>(k));
    else
      children[static_cast<size_t>(flat[k].Parent)].push_back(static_cast<int>(k));
  }
  for (size_t k = flat.size(); k-- > 0;)
    for (int child : children[k]) flat[k].Node.Children.push_back(std::move(flat[static_cast<size_t>(child)].Node));
  for (int k : rootIndices) roots.push_back(std::move(flat[static_cast<size_t>(k)].Node));
  return roots;
}

void FillComponentTree(IComponentTreeView& tree) { tree.SetNodes(BuildComponentTree()); }

TComponentNodes BuildComponentCheckItems() {
  TComponentNodes items;
  for (int i = 0; i < ComponentNames.Count(); ++i) {
    const std::wstring& name = ComponentNames[i];
    if (!IsShownComponent(name) || IsComponentInvisible(name) || name.find(L'\\') != std::wstring::npos) continue;
    TComponentNode item;
    item.Text = name;
    item.Checked = SelectionEntry(i) == L"TRUE";
    item.Data = i + 1;
    items.push_back(std::move(item));
  }
  return items;
}

void FillComponentCheckList(IComponentCheckList& list) {
  list.Clear();
  for (const auto& item : BuildComponentCheckItems()) list.AddItem(item.Text, item.Checked);
}

void ReadComponentCheckList(IComponentCheckList& list) {
  // Every component is filed under the hash of its upper-cased name and of each ancestor's,
  // so an item finds its own component and the descendants without a walk over all of them.
  struct TEntry {
    int Index;
    size_t Length;  // of the name or of the ancestor's part of it
  };
  std::vector<std::wstring> upperNames;
  upperNames.reserve(static_cast<size_t>(ComponentNames.Count()));
  std::unordered_map<uint64_t, std::vector<TEntry>> entries;
  for (int i = 0; i < ComponentNames.Count(); ++i) {
    upperNames.push_back(AnsiUpperCase(ComponentNames[i]));
    const std::wstring& upper = upperNames.back();
    TKeyedHasher hasher;
    for (size_t k = 0; k < upper.size(); ++k) {
      if (upper[k] == L'\\') entries[TKeyedHasher(hasher).Finish()].push_back(TEntry{i, k});
      hasher.Add(upper[k]);
    }
    entries[hasher.Finish()].push_back(TEntry{i, upper.size()});
  }
  for (int item = 0; item < list.Count(); ++item) {
    const std::wstring text = list.ItemText(item);
    const bool checked = list.IsChecked(item);
    const std::wstring upperText = AnsiUpperCase(text);
    int own = -1;
    const auto found = entries.find(KeyedTextHash(upperText));
    if (found != entries.end()) {
      for (const TEntry& entry : found->second) {
        const std::wstring& upperName = upperNames[static_cast<size_t>(entry.Index)];
        // The item's own component and its descendants; "App" leaves "Application" alone.
        if (entry.Length != upperText.size() || upperName.compare(0, entry.Length, upperText) != 0) continue;
        const bool isOwn = entry.Length == upperName.size();
        if (isOwn && (own < 0 || entry.Index < own)) own = entry.Index;
        if (!IsComponentChoiceLockedInPath(ComponentNames[entry.Index])) SetComponentSelectedAt(entry.Index, checked);
      }
    }
    // The mark shows the item's own component, not whichever descendant came last.
    if (own >= 0 && text.find(L'\\') == std::wstring::npos) list.SetChecked(item, SelectionEntry(own) == L"TRUE");
  }
}

void ResetComponentLists() {
  InstalledComponentsSize = 0;
  TStringList* lists[] = {&ComponentNames,    &ComponentSelection, &ComponentDescriptions,
                          &DeletedComponents, &LockedComponents,   &InvisibleComponents, &SizeNames};
  for (TStringList* list : lists) list->Clear();
  sizeLinesSeen = 0;
  sizeRevisionSeen = 0;
}

}  // namespace zov
