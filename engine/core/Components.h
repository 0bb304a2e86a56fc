// The component (feature) model: parallel lists of component names, selections and
// descriptions, the names the script deleted, hid or locked, the sizes and space values the
// dialogs show, and the filling and reading of the tree and check-list controls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/StringList.h"

namespace zov {

// Engine lists of the model; entry i of ComponentSelection and ComponentDescriptions belongs
// to entry i of ComponentNames. Names use "\" between levels and are compared ignoring case
// (the locale's comparison). The sizes are ComponentSizes of ScriptFile.h (pairs: name, size).
// The name lists are hashed: a setup or a saved state may hold tens of thousands of names.
extern THashedStringList ComponentNames;
extern TStringList ComponentSelection;     // "TRUE" or "FALSE"
extern TStringList ComponentDescriptions;  // may be shorter than ComponentNames
extern THashedStringList DeletedComponents;  // removed by the script, still in ComponentNames
extern THashedStringList InvisibleComponents;
extern THashedStringList LockedComponents;   // the user may not change their choice

// Bytes of the components a maintenance run found installed; 0 in a fresh run.
extern int64_t InstalledComponentsSize;

// The first component of every setup; never shown in a tree or check list.
inline constexpr std::wstring_view PredefinedComponentName = L"ZOVA-PREDEF-COMPONENT";

bool ComponentExists(std::wstring_view name);
// Index of the first equal name, -1 when none.
int IndexOfComponent(std::wstring_view name);
// Every index of an equal name, in order.
std::vector<int> IndicesOfComponent(std::wstring_view name);

// Adds a component, or redefines a known one: it is no longer deleted, its description is
// replaced, a size entry "0" is added when it has none, and an earlier selection is kept.
void DefineComponent(std::wstring_view name, std::wstring_view description, bool selected);

// Setters ignore unknown names and indices.
void SetComponentSelected(std::wstring_view name, bool selected);
void SetComponentSelectedAt(int index, bool selected);

// Known, not deleted, and its selection reads true.
bool IsComponentSelected(std::wstring_view name);
bool IsComponentDeleted(std::wstring_view name);
bool IsComponentInvisible(std::wstring_view name);
bool IsComponentChoiceLocked(std::wstring_view name);
// The name or one of its ancestors ("A\B\C", "A\B", "A").
bool IsComponentInvisibleInPath(std::wstring_view name);
bool IsComponentChoiceLockedInPath(std::wstring_view name);

// Empty when the name is unknown or has no description entry.
std::wstring GetComponentDescription(std::wstring_view name);
// The size after the name's entry in ComponentSizes, 0 when it has none. A size that is no
// number raises EConvertError.
int64_t GetComponentSize(std::wstring_view name);
// Gives every size entry of the name (one with a size line) the size, or adds the pair when
// there is none.
void StoreComponentSize(std::wstring_view name, std::wstring_view size);

// Empties every component list except ComponentSizes.
void ClearComponents();
// The module's lists and the installed size at start-up and shut-down (ComponentSizes
// belongs to the script).
void ResetComponentLists();
inline void FreeComponentLists() { ResetComponentLists(); }

// Space values in bytes. Free space on the drive of the expanded "TARGETDIR", -1 when
// "TARGETDIR" is empty or undefined; required space: the selected, not deleted components
// less InstalledComponentsSize; remaining: free less required.
int64_t GetTargetFreeSpace();
int64_t GetRequiredSpace();
int64_t GetRemainingSpace();

// "5,000 bytes", "4,882 KB", "1,024 MB": below 1 MiB in bytes, below 1 GiB in KB, else MB
// (truncated), with the units of the engine messages.
std::wstring FormatByteSize(int64_t bytes);
std::wstring GetFreeSpaceText();
std::wstring GetRequiredSpaceText();
std::wstring GetRemainingSpaceText();
std::wstring GetComponentSizeText(std::wstring_view name);

// The controls' content as plain nodes. ImageIndex and SelectedIndex -1 leave the control's
// defaults; Data is the component's 1-based position in ComponentNames, 0 for a node that
// only stands for an ancestor.
struct TComponentNode {
  std::wstring Text;
  bool Checked = false;
  int ImageIndex = -1;
  int SelectedIndex = -1;
  int Data = 0;
  std::vector<TComponentNode> Children;
};
using TComponentNodes = std::vector<TComponentNode>;

// The tree-view control the dialog engine binds: its nodes are replaced as a whole.
class IComponentTreeView {
 public:
  virtual ~IComponentTreeView() = default;
  virtual void SetNodes(const TComponentNodes& roots) = 0;
};

// The check-list control: a flat list of items with check marks.
class IComponentCheckList {
 public:
  virtual ~IComponentCheckList() = default;
  virtual void Clear() = 0;
  virtual void AddItem(const std::wstring& text, bool checked) = 0;
  virtual int Count() const = 0;
  virtual std::wstring ItemText(int index) const = 0;
  virtual bool IsChecked(int index) const = 0;
  virtual void SetChecked(int index, bool checked) = 0;
};

// The visible components as a tree: image 0 for a selected component, 1 otherwise.
TComponentNodes BuildComponentTree();
void FillComponentTree(IComponentTreeView& tree);
// The visible top-level components as items, checked when selected.
TComponentNodes BuildComponentCheckItems();
void FillComponentCheckList(IComponentCheckList& list);
// Every item's check mark becomes the selection of its component and of the component's
// descendants, unless they are choice-locked (or an ancestor is); the item then shows its
// component's selection.
void ReadComponentCheckList(IComponentCheckList& list);

}  // namespace zov
