// Components, their classes by name and their published properties as text. Every component
// names its class through a ClassInfo; is-a tests follow the ClassInfo parents (the class
// library's hierarchy), not the C++ types, so that one C++ type can serve several classes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/forms/DfmReader.h"

namespace zov {

class TComponent;
struct ClassInfo;

enum class PropKind { Integer, Boolean, Enum, Set, Color, String, Component, Event, Strings, Binary };

// One published (or streamed, when dotted) property. Ordinal kinds go through GetOrd/SetOrd
// (a set as its bit mask), texts through GetStr/SetStr; Load takes stream values that are no
// text (string lists, binary data).
struct PropInfo {
  std::wstring Name;
  PropKind Kind = PropKind::Integer;
  const std::vector<std::wstring>* Names = nullptr;  // enumeration and set element identifiers
  std::function<int64_t(const TComponent&)> GetOrd;
  std::function<void(TComponent&, int64_t)> SetOrd;
  std::function<std::wstring(const TComponent&)> GetStr;
  std::function<void(TComponent&, const std::wstring&)> SetStr;
  std::function<void(TComponent&, const DfmValue&)> Load;
};

using ComponentFactory = std::function<std::unique_ptr<TComponent>(const ClassInfo&, TComponent* owner)>;

struct ClassInfo {
  std::wstring Name;
  const ClassInfo* Parent = nullptr;
  ComponentFactory Create;       // empty for abstract classes
  std::vector<PropInfo> Props;   // this class's own properties

  bool InheritsFrom(const ClassInfo& base) const;
  bool InheritsFrom(std::wstring_view baseName) const;  // case-insensitive
  // This class's and its ancestors' property, the nearest first; null when none.
  const PropInfo* FindProp(std::wstring_view name) const;
  // Published properties in the class library's order: the root class's first.
  std::vector<const PropInfo*> PublishedProps() const;
};

class ClassRegistry {
 public:
  ClassInfo& Add(std::wstring name, const ClassInfo* parent, ComponentFactory create = {});
  const ClassInfo* Find(std::wstring_view name) const;  // case-insensitive
  ClassInfo* FindMutable(std::wstring_view name);
  bool IsA(std::wstring_view className, std::wstring_view baseName) const;

 private:
  std::vector<std::unique_ptr<ClassInfo>> classes_;
};

class TComponent {
 public:
  TComponent(const ClassInfo& cls, TComponent* owner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const ClassInfo& ClassType() const { return *class_; }
  bool Is(std::wstring_view baseName) const { return class_->InheritsFrom(baseName); }

  const std::wstring& Name() const { return name_; }
  void SetName(const std::wstring& name);
  int64_t Tag = 0;

  TComponent* Owner() const { return owner_; }
  // Components owned, in the order they were inserted.
  const std::vector<TComponent*>& Components() const { return components_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  // First owned component of that name, letter case ignored; null when none. Constant time:
  // owned components are indexed by name.
  TComponent* FindComponent(std::wstring_view name) const;
  // Takes ownership of a component created with this owner.
  TComponent* Insert(std::unique_ptr<TComponent> component);
  // Frees an owned component.
  void Remove(TComponent* component);

  // Published property as text in the property notation; false when there is no such
  // published property (dotted, nested properties are not published).
  bool GetPropText(std::wstring_view prop, std::wstring& text) const;
  // Sets it from text; false when there is none; raises EConvertError on a bad value.
  bool SetPropText(std::wstring_view prop, const std::wstring& text);

  // Event handlers named by the definition file, and the ones bound to them.
  std::map<std::wstring, std::wstring> EventNames;
  std::map<std::wstring, std::function<void(TComponent& sender)>> Events;
  void Fire(const std::wstring& event);

  // The reader places a child object inside the object it was written in.
  virtual void SetParentComponent(TComponent* parent) { (void)parent; }

  // After the whole tree is read and its references fixed up.
  virtual void Loaded() {}
  // On the root, after every component of its tree has had Loaded.
  virtual void TreeLoaded() {}
  // After SetPropText changed a property outside loading (a control updates its window).
  virtual void PropertyChanged() {}
  // While the reader fills the component.
  bool Loading = false;
  // While the reader fills the component: what its file may still cost. Memory the component
  // takes for what the file holds is counted here first (ChargeLoad).
  TDefinitionBudget* LoadBudget = nullptr;
  // Counts Bytes against the load's budget; past it the load fails with EReadError ("Invalid
  // stream format"). Nothing is counted outside a load.
  void ChargeLoad(uint64_t bytes);

 private:
  const ClassInfo* class_;
  TComponent* owner_;
  std::wstring name_;
  void IndexName(TComponent* component);
  void UnindexName(TComponent* component);

  std::vector<std::unique_ptr<TComponent>> owned_;
  std::vector<TComponent*> components_;
  // Owned components by upper-case name, each name's in the order they were inserted.
  std::unordered_map<std::wstring, std::vector<TComponent*>> byName_;
  uint64_t inserted_ = 0;  // insertions so far
  uint64_t order_ = 0;     // this one's place among its owner's insertions; 0 while not inserted
};

// The property notation.
std::wstring ColorToText(int64_t color);
bool TextToColor(const std::wstring& text, int64_t& color);
std::wstring PropValueText(const TComponent& c, const PropInfo& p);
void SetPropValueText(TComponent& c, const PropInfo& p, const std::wstring& text);

// The event handlers of a form by name (the form's method table).
using MethodTable = std::map<std::wstring, std::function<void(TComponent& sender)>, std::less<>>;

struct LoadOptions {
  const MethodTable* Methods = nullptr;
  // What the components made from the tree may cost; null for a budget of kDefinitionBudget of
  // the load's own (pass the budget the tree was read with to bound the file as a whole).
  TDefinitionBudget* Budget = nullptr;
};

// Reads a definition tree into root (an existing form) and creates its child components with
// root as owner; unknown properties and classes are skipped. Names already taken get the
// class name without its first letter and the first free number from 2.
void LoadComponentTree(const DfmObject& tree, TComponent& root, const ClassRegistry& registry,
                       const LoadOptions& options = {});

}  // namespace zov
