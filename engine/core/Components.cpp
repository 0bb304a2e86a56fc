#include "engine/core/Components.h"

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/VariableStore.h"
#include "engine/system/ShellUtils.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

TStringList ComponentNames;
TStringList ComponentSelection;
TStringList ComponentDescriptions;
TStringList DeletedComponents;
TStringList InvisibleComponents;
TStringList LockedComponents;
int64_t InstalledComponentsSize = 0;

namespace {

int IndexIn(const TStringList& list, std::wstring_view name) {
  for (int i = 0; i < list.Count(); ++i)
    if (AnsiSameText(list[i], name)) return i;
  return -1;
}

// Position of the name's entry in ComponentSizes. Only the name entries of the pairs are
// searched, so a component named like a size ("100") never finds another one's size line.
int SizeEntryOf(std::wstring_view name) {
  for (int i = 0; i < ComponentSizes.Count(); i += 2)
    if (AnsiSameText(ComponentSizes[i], name)) return i;
  return -1;
}

std::wstring SelectionEntry(int index) {
  return index >= 0 && index < ComponentSelection.Count() ? ComponentSelection[index] : std::wstring();
}

void PadTo(TStringList& list, int index) {
  while (list.Count() <= index) list.Add(std::wstring());
}

// True when the name or one of its ancestors is in the list.
bool InPath(const TStringList& list, std::wstring_view name) {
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

TComponentNode* FindChild(TComponentNodes& nodes, std::wstring_view text) {
  for (auto& node : nodes)
    if (AnsiSameText(node.Text, text)) return &node;
  return nullptr;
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
  TComponentNodes roots;
  for (int i = 0; i < ComponentNames.Count(); ++i) {
    const std::wstring& name = ComponentNames[i];
    if (!IsShownComponent(name) || IsComponentInvisibleInPath(name)) continue;
    // Segments are looked up level by level from the roots, so a first segment that
    // matches a deeper node's text still starts its own root.
    TComponentNodes* level = &roots;
    TComponentNode* node = nullptr;
    std::wstring_view rest = name;
    for (;;) {
      const size_t cut = rest.find(L'\\');
      const std::wstring_view segment = rest.substr(0, cut);
      node = FindChild(*level, segment);
      if (!node) {
        level->push_back(TComponentNode{});
        node = &level->back();
        node->Text = std::wstring(segment);
      }
      if (cut == std::wstring_view::npos) break;
      rest = rest.substr(cut + 1);
      level = &node->Children;
    }
    const int image = SelectionEntry(i) == L"TRUE" ? 0 : 1;
    node->ImageIndex = image;
    node->SelectedIndex = image;
    node->Data = i + 1;
  }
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
  for (int item = 0; item < list.Count(); ++item) {
    const std::wstring text = list.ItemText(item);
    const bool checked = list.IsChecked(item);
    const std::wstring upperText = AnsiUpperCase(text);
    const std::wstring upperBranch = upperText + L"\\";
    int own = -1;
    for (int i = 0; i < ComponentNames.Count(); ++i) {
      const std::wstring upperName = AnsiUpperCase(ComponentNames[i]);
      // The item's own component and its descendants; "App" leaves "Application" alone.
      const bool isOwn = upperName == upperText;
      if (!isOwn && upperName.compare(0, upperBranch.size(), upperBranch) != 0) continue;
      if (isOwn && own < 0) own = i;
      if (!IsComponentChoiceLockedInPath(ComponentNames[i])) SetComponentSelectedAt(i, checked);
    }
    // The mark shows the item's own component, not whichever descendant came last.
    if (own >= 0 && text.find(L'\\') == std::wstring::npos) list.SetChecked(item, SelectionEntry(own) == L"TRUE");
  }
}


void ResetComponentLists() {
  InstalledComponentsSize = 0;
  TStringList* lists[] = {&ComponentNames,    &ComponentSelection, &ComponentDescriptions,
                          &DeletedComponents, &LockedComponents,   &InvisibleComponents};
  for (TStringList* list : lists) list->Clear();
}

}  // namespace zov
