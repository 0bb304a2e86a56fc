/*
 * Keeps component classes by name, the ownership and name index of components, and the conversion
 * of property values to and from text, and fills a root component from a parsed definition tree.
 * Lookups of inherited properties climb the Parent links of ClassInfo. In a load, TreeLoader makes
 * each object with a known, creatable class into a component owned by the root and passes its
 * values through Apply, which uses the property's own Load or the text conversion. References to
 * other components wait in a list until the whole tree exists; then the Loading flags are cleared
 * and the Loaded calls follow.
 */
#include "platform/forms/ClassRegistry.h"

#include <algorithm>
#include <cstdio>

#include "platform/classes/SysUtils.h"

namespace zov {

bool ClassInfo::InheritsFrom(const ClassInfo& base) const {
  for (const ClassInfo* c = this; c; c = c->Parent)
    if (c == &base) return true;
  return false;
}

bool ClassInfo::InheritsFrom(std::wstring_view baseName) const {
  for (const ClassInfo* c = this; c; c = c->Parent)
    if (SameText(c->Name, baseName)) return true;
  return false;
}

// Sees dotted, string list and binary properties too, which PublishedProps leaves out; the loader
// depends on that to reach streamed data. The result points into a Props vector, so replacing that
// vector makes it dangle.
const PropInfo* ClassInfo::FindProp(std::wstring_view name) const {
  for (const ClassInfo* c = this; c; c = c->Parent)
    for (const auto& p : c->Props)
      if (SameText(p.Name, name)) return &p;
  return nullptr;
}

// The chain is gathered from this class up to the root and then walked backwards. With an ancestor
// that has A and B and a descendant that redeclares A and adds C, the result is the descendant's
// A, then B, then C: a redeclaration keeps the ancestor's place in the order.
std::vector<const PropInfo*> ClassInfo::PublishedProps() const {
  std::vector<const ClassInfo*> chain;
  for (const ClassInfo* c = this; c; c = c->Parent) chain.push_back(c);
  std::vector<const PropInfo*> out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (const auto& p : (*it)->Props)
      if (p.Name.find(L'.') == std::wstring::npos && p.Kind != PropKind::Strings && p.Kind != PropKind::Binary) {
        // A descendant's redeclaration replaces the ancestor's.
        auto same = std::find_if(out.begin(), out.end(), [&](const PropInfo* q) { return SameText(q->Name, p.Name); });
        if (same != out.end())
          *same = &p;
        else
          out.push_back(&p);
      }
  return out;
}

// Each entry has its own heap block, so the returned reference and the Parent pointers of
// descendants stay valid while classes_ grows. Names are not checked for duplicates; the lookups
// return the entry added first.
ClassInfo& ClassRegistry::Add(std::wstring name, const ClassInfo* parent, ComponentFactory create) {
  auto info = std::make_unique<ClassInfo>();
  info->Name = std::move(name);
  info->Parent = parent;
  info->Create = std::move(create);
  classes_.push_back(std::move(info));
  return *classes_.back();
}

const ClassInfo* ClassRegistry::Find(std::wstring_view name) const {
  for (const auto& c : classes_)
    if (SameText(c->Name, name)) return c.get();
  return nullptr;
}

ClassInfo* ClassRegistry::FindMutable(std::wstring_view name) {
  for (auto& c : classes_)
    if (SameText(c->Name, name)) return c.get();
  return nullptr;
}

// An unknown className gives false, even when it equals baseName.
bool ClassRegistry::IsA(std::wstring_view className, std::wstring_view baseName) const {
  const ClassInfo* c = Find(className);
  return c && c->InheritsFrom(baseName);
}

TComponent::TComponent(const ClassInfo& cls, TComponent* owner) : class_(&cls), owner_(owner) {}

// The explicit loop fixes the order of destruction, which a vector's own destructor leaves open.
TComponent::~TComponent() {
  // Owned components go first, the last inserted first.
  while (!owned_.empty()) owned_.pop_back();
}

// The index entry is removed while name_ still holds the old text, because UnindexName finds it by
// that text. A component not yet inserted has order_ 0 and skips both steps; Insert indexes it
// later.
void TComponent::SetName(const std::wstring& name) {
  if (order_ && owner_) owner_->UnindexName(this);
  name_ = name;
  if (order_ && owner_) owner_->IndexName(this);
}

// Keeps each name's list sorted by order_, so that FindComponent can return the front. If
// components 1 and 3 share a name and component 2 is renamed to it, 2 goes between them rather
// than to the end. Empty names are not indexed.
void TComponent::IndexName(TComponent* component) {
  if (component->name_.empty()) return;
  auto& same = byName_[UpperCase(component->name_)];
  auto at = std::upper_bound(same.begin(), same.end(), component,
                             [](const TComponent* a, const TComponent* b) { return a->order_ < b->order_; });
  same.insert(at, component);
}

// Must run before name_ or order_ changes hands. A name whose last component leaves is dropped
// from the map, so renaming many times does not pile up empty lists.
void TComponent::UnindexName(TComponent* component) {
  if (component->name_.empty()) return;
  auto it = byName_.find(UpperCase(component->name_));
  if (it == byName_.end()) return;
  std::erase(it->second, component);
  if (it->second.empty()) byName_.erase(it);
}

TComponent* TComponent::FindComponent(std::wstring_view name) const {
  if (name.empty()) return nullptr;
  auto it = byName_.find(UpperCase(name));
  return it == byName_.end() || it->second.empty() ? nullptr : it->second.front();
}

// The returned pointer stays usable while this component owns the object. Ownership, order number
// and index are set in that sequence because IndexName sorts by order_.
TComponent* TComponent::Insert(std::unique_ptr<TComponent> component) {
  TComponent* c = component.get();
  // A component that was inserted before is still in the former owner's index, which can be
  // reached only until owner_ is overwritten.
  if (c->order_ && c->owner_) c->owner_->UnindexName(c);
  c->owner_ = this;
  // Counting up before the assignment makes the first number 1 and leaves 0 to mean not inserted.
  c->order_ = ++inserted_;
  owned_.push_back(std::move(component));
  components_.push_back(c);
  IndexName(c);
  return c;
}

// The pointer leaves the name index and components_ first, since erasing it from owned_ destroys
// the component and its name with it.
void TComponent::Remove(TComponent* component) {
  if (component->owner_ == this && component->order_) UnindexName(component);
  components_.erase(std::remove(components_.begin(), components_.end(), component), components_.end());
  owned_.erase(std::remove_if(owned_.begin(), owned_.end(), [&](const auto& p) { return p.get() == component; }),
               owned_.end());
}

void TComponent::ChargeLoad(uint64_t bytes) {
  if (LoadBudget && !LoadBudget->Take(bytes)) throw EReadError(kInvalidStreamFormat);
}

// An event without a handler, or with an empty one, does nothing, so callers fire without testing
// first.
void TComponent::Fire(const std::wstring& event) {
  auto it = Events.find(event);
  if (it != Events.end() && it->second) it->second(*this);
}

namespace {

struct ColorName {
  const wchar_t* Name;
  int64_t Value;
};

// System colours are the system colour index with the high byte set.
constexpr int64_t Sys(int index) { return static_cast<int32_t>(0xFF000000u | static_cast<uint32_t>(index)); }

// Plain colours hold blue in the high byte and red in the low one, so clRed is 0x0000FF. System
// colours are negative after the cast in Sys: clWindow, index 5, is 0xFF000005, stored as
// -16777211. A value must be sign-extended in the same way to match here.
const ColorName kColors[] = {
    {L"clBlack", 0x000000}, {L"clMaroon", 0x000080}, {L"clGreen", 0x008000}, {L"clOlive", 0x008080},
    {L"clNavy", 0x800000}, {L"clPurple", 0x800080}, {L"clTeal", 0x808000}, {L"clGray", 0x808080},
    {L"clSilver", 0xC0C0C0}, {L"clRed", 0x0000FF}, {L"clLime", 0x00FF00}, {L"clYellow", 0x00FFFF},
    {L"clBlue", 0xFF0000}, {L"clFuchsia", 0xFF00FF}, {L"clAqua", 0xFFFF00}, {L"clWhite", 0xFFFFFF},
    {L"clMoneyGreen", 0xC0DCC0}, {L"clSkyBlue", 0xF0CAA6}, {L"clCream", 0xF0FBFF}, {L"clMedGray", 0xA4A0A0},
    {L"clActiveBorder", Sys(10)}, {L"clActiveCaption", Sys(2)}, {L"clAppWorkSpace", Sys(12)},
    {L"clBackground", Sys(1)}, {L"clBtnFace", Sys(15)}, {L"clBtnHighlight", Sys(20)}, {L"clBtnShadow", Sys(16)},
    {L"clBtnText", Sys(18)}, {L"clCaptionText", Sys(9)}, {L"clDefault", 0x20000000},
    {L"clGradientActiveCaption", Sys(27)}, {L"clGradientInactiveCaption", Sys(28)}, {L"clGrayText", Sys(17)},
    {L"clHighlight", Sys(13)}, {L"clHighlightText", Sys(14)}, {L"clHotLight", Sys(26)},
    {L"clInactiveBorder", Sys(11)}, {L"clInactiveCaption", Sys(3)}, {L"clInactiveCaptionText", Sys(19)},
    {L"clInfoBk", Sys(24)}, {L"clInfoText", Sys(23)}, {L"clMenu", Sys(4)}, {L"clMenuBar", Sys(30)},
    {L"clMenuHighlight", Sys(29)}, {L"clMenuText", Sys(7)}, {L"clNone", 0x1FFFFFFF}, {L"clScrollBar", Sys(0)},
    {L"cl3DDkShadow", Sys(21)}, {L"cl3DLight", Sys(22)}, {L"clWindow", Sys(5)}, {L"clWindowFrame", Sys(6)},
    {L"clWindowText", Sys(8)},
};

// Callers rely on this not returning: the enumeration and string list cases below end in it
// without a break. During a load, Apply turns the exception into a read error.
[[noreturn]] void BadValue(const std::wstring& text) {
  throw EConvertError(L"Invalid property value: " + text);
}

int64_t ParseInteger(const std::wstring& text) {
  int64_t v = 0;
  if (!TryStrToInt64(text, v)) throw EConvertError(L"'" + text + L"' is not a valid integer value");
  return v;
}

}  // namespace

std::wstring ColorToText(int64_t color) {
  for (const auto& c : kColors)
    if (c.Value == color) return c.Name;
  // A colour without a name is written from its low 32 bits in eight digits: 0x123456 becomes
  // $00123456. The ten characters and the terminator fit the buffer.
  wchar_t buf[16];
  std::swprintf(buf, 16, L"$%.8X", static_cast<unsigned>(static_cast<uint32_t>(color)));
  return buf;
}

bool TextToColor(const std::wstring& text, int64_t& color) {
  for (const auto& c : kColors)
    if (SameText(c.Name, text)) {
      color = c.Value;
      return true;
    }
  int64_t v = 0;
  // Both spellings of a 32-bit value are accepted, signed and unsigned, and the cast below folds
  // them into one: 4278190085 and -16777211 both give -16777211, the value of clWindow. On failure
  // the caller's color is left alone.
  if (!TryStrToInt64(text, v) || v < INT32_MIN || v > UINT32_MAX) return false;
  color = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

std::wstring PropValueText(const TComponent& c, const PropInfo& p) {
  switch (p.Kind) {
    case PropKind::Integer: return IntToStr(p.GetOrd(c));
    case PropKind::Boolean: return p.GetOrd(c) ? L"True" : L"False";
    case PropKind::Enum: {
      int64_t v = p.GetOrd(c);
      // An ordinal outside the name list, or a property without names, falls through to its number
      // instead of indexing past the end.
      if (p.Names && v >= 0 && v < static_cast<int64_t>(p.Names->size())) return (*p.Names)[static_cast<size_t>(v)];
      return IntToStr(v);
    }
    case PropKind::Set: {
      int64_t bits = p.GetOrd(c);
      std::wstring out = L"[";
      // Element i is bit i, so with names a, b, c the mask 5 is written as [a,c]. Bits without a
      // name are left out, and the limit of 64 keeps the shift within the mask's width.
      for (size_t i = 0; p.Names && i < p.Names->size() && i < 64; ++i)
        if (bits & (int64_t(1) << i)) {
          if (out.size() > 1) out += L",";
          out += (*p.Names)[i];
        }
      return out + L"]";
    }
    case PropKind::Color: return ColorToText(p.GetOrd(c));
    case PropKind::String:
    case PropKind::Component:
    case PropKind::Event: return p.GetStr ? p.GetStr(c) : std::wstring();
    case PropKind::Strings:
    case PropKind::Binary: break;
  }
  return {};
}

// Text is parsed completely before the setter runs, so a bad value raises EConvertError and leaves
// the property as it was.
void SetPropValueText(TComponent& c, const PropInfo& p, const std::wstring& text) {
  switch (p.Kind) {
    case PropKind::Integer: p.SetOrd(c, ParseInteger(text)); return;
    case PropKind::Boolean:
    case PropKind::Enum: {
      // A Boolean is read as an enumeration of two names, whose positions 0 and 1 are the stored
      // values.
      static const std::vector<std::wstring> kBool = {L"False", L"True"};
      const auto& names = p.Kind == PropKind::Boolean ? kBool : *p.Names;
      for (size_t i = 0; i < names.size(); ++i)
        if (SameText(names[i], text)) {
          p.SetOrd(c, static_cast<int64_t>(i));
          return;
        }
      BadValue(text);
    }
    case PropKind::Set: {
      std::wstring body = Trim(text);
      if (body.size() >= 2 && body.front() == L'[' && body.back() == L']') body = body.substr(1, body.size() - 2);
      int64_t bits = 0;
      size_t start = 0;
      // The bound includes body.size() so that an empty body and the piece after a last comma get
      // a turn as well. For "[a, c]" with names a, b, c the passes set bits 1 and 4, giving 5. An
      // empty item is accepted only as the last piece: "[]" gives 0 and "[a,]" passes, while
      // "[a,,c]" is refused.
      while (start <= body.size()) {
        size_t comma = body.find(L',', start);
        std::wstring item = Trim(body.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
        if (!item.empty()) {
          size_t i = 0;
          while (i < p.Names->size() && !SameText((*p.Names)[i], item)) ++i;
          if (i == p.Names->size()) BadValue(text);
          bits |= int64_t(1) << i;
        } else if (comma != std::wstring::npos) {
          BadValue(text);
        }
        if (comma == std::wstring::npos) break;
        start = comma + 1;
      }
      p.SetOrd(c, bits);
      return;
    }
    case PropKind::Color: {
      int64_t v = 0;
      if (!TextToColor(text, v)) BadValue(text);
      p.SetOrd(c, v);
      return;
    }
    case PropKind::String:
    case PropKind::Component:
    case PropKind::Event:
      if (p.SetStr) p.SetStr(c, text);
      return;
    case PropKind::Strings:
    case PropKind::Binary: BadValue(text);
  }
}

bool TComponent::GetPropText(std::wstring_view prop, std::wstring& text) const {
  for (const PropInfo* p : class_->PublishedProps())
    if (SameText(p->Name, prop)) {
      text = PropValueText(*this, *p);
      return true;
    }
  return false;
}

// During a load PropertyChanged is held back, because the component is still being filled.
bool TComponent::SetPropText(std::wstring_view prop, const std::wstring& text) {
  for (const PropInfo* p : class_->PublishedProps())
    if (SameText(p->Name, prop)) {
      SetPropValueText(*this, *p, text);
      if (!Loading) PropertyChanged();
      return true;
    }
  return false;
}

namespace {

// Rewrites a stream value in the notation SetPropValueText reads, so both routes share one parser.
// A set of a and c becomes [a,c], and nil becomes the empty text.
std::wstring ValueAsText(const DfmValue& v) {
  if (v.IsInteger()) return IntToStr(v.Int);
  switch (v.Type) {
    case DfmValueType::True: return L"True";
    case DfmValueType::False: return L"False";
    case DfmValueType::Nil: return L"";
    case DfmValueType::Set: {
      std::wstring out = L"[";
      for (size_t i = 0; i < v.Names.size(); ++i) out += (i ? L"," : L"") + v.Names[i];
      return out + L"]";
    }
    default: return v.Text;
  }
}

// A reference read before its target may exist. Prop points into the class's Props, so the class
// table must not change during a load.
struct Fixup {
  TComponent* Target;
  const PropInfo* Prop;
  std::wstring Reference;
};

class TreeLoader {
 public:
  TreeLoader(TComponent& root, const ClassRegistry& registry, const LoadOptions& options)
      : root_(root), registry_(registry), options_(options), budget_(options.Budget ? *options.Budget : ownBudget_) {}

  // The order matters: own properties, children, references, then the notifications. The root is
  // entered first, so it also receives Loaded before its children do.
  void Run(const DfmObject& tree) {
    loaded_.push_back(&root_);
    root_.Loading = true;
    root_.LoadBudget = &budget_;
    // A failed load leaves no component pointing at this loader's budget.
    struct Release {
      std::vector<TComponent*>& loaded;
      ~Release() {
        for (TComponent* c : loaded) c->LoadBudget = nullptr;
      }
    } release{loaded_};
    Properties(root_, tree);
    for (const auto& child : tree.Children) Child(child, root_);
    for (const auto& f : fixups_) {
      // A reference names a component of the form, or the form itself.
      TComponent* found = root_.FindComponent(f.Reference);
      if (!found && SameText(root_.Name(), f.Reference)) found = &root_;
      // A reference that finds nothing is passed over, and the property keeps the value it had.
      if (found) f.Prop->SetStr(*f.Target, found->Name());
    }
    // Every flag is cleared before the first Loaded call, so an override that touches another
    // component of the tree finds it out of loading too.
    for (TComponent* c : loaded_) c->Loading = false;
    for (TComponent* c : loaded_) c->Loaded();
    root_.TreeLoaded();
  }

 private:
  void Child(const DfmObject& obj, TComponent& parent) {
    const ClassInfo* cls = registry_.Find(obj.ClassName);
    if (!cls || !cls->Create) return;  // skipped with its children
    // Charged before the component is made, so a tree past its budget stops without this
    // allocation.
    root_.ChargeLoad(kComponentCost + obj.Name.size() * sizeof(wchar_t));
    std::unique_ptr<TComponent> made = cls->Create(*cls, &root_);
    TComponent* c = root_.Insert(std::move(made));
    c->Loading = true;
    c->LoadBudget = &budget_;
    c->SetName(FreeName(obj.Name, *cls));
    // The parent is set before the properties because setters may depend on it: a tab sheet's
    // PageIndex can move the sheet only once it belongs to a page control.
    c->SetParentComponent(&parent);
    loaded_.push_back(c);
    Properties(*c, obj);
    for (const auto& child : obj.Children) Child(child, *c);
  }

  // Names only come into use while the tree loads, so a number found taken stays taken: each
  // base name's search goes on where its last one stopped, and a form of many objects of one
  // name loads in time linear in their number.
  std::wstring FreeName(const std::wstring& wanted, const ClassInfo& cls) {
    if (wanted.empty() || !root_.FindComponent(wanted)) return wanted;
    std::wstring base = cls.Name.size() > 1 ? cls.Name.substr(1) : cls.Name;
    // The search starts at 2 the first time a base name is met and resumes at the stored number
    // afterwards. If a TButton asks for a taken name, Button2 is tried, then Button3. The number
    // returned is not stepped past; the next search finds it taken and moves on.
    int64_t& next = nextNumber_.try_emplace(UpperCase(base), 2).first->second;
    for (;; ++next) {
      std::wstring name = base + IntToStr(next);
      if (!root_.FindComponent(name)) return name;
    }
  }

  void Properties(TComponent& c, const DfmObject& obj) {
    for (const auto& prop : obj.Properties) {
      if (SameText(prop.Name, L"Name")) continue;  // the object header names it
      const PropInfo* p = c.ClassType().FindProp(prop.Name);
      if (!p) continue;  // a property this class lacks is skipped with its value
      Apply(c, *p, prop.Value);
    }
  }

  // What a component's copy of a value takes: its texts and bytes, a list's items.
  static uint64_t ValueCost(const DfmValue& v) {
    uint64_t cost = v.Text.size() * sizeof(wchar_t) + v.Bytes.size();
    for (const auto& item : v.Items) cost += sizeof(std::wstring) + ValueCost(item);
    return cost;
  }

  void Apply(TComponent& c, const PropInfo& p, const DfmValue& v) {
    c.ChargeLoad(ValueCost(v));
    // A property's own Load takes precedence over its kind. That is how binary data is read, since
    // the switch below drops Strings and Binary.
    if (p.Load) {
      p.Load(c, v);
      return;
    }
    switch (p.Kind) {
      case PropKind::Component:
        if (v.Type == DfmValueType::Ident || v.IsString()) fixups_.push_back({&c, &p, v.Text});
        return;
      case PropKind::Event: {
        if (v.Type != DfmValueType::Ident && !v.IsString()) return;
        // The handler's name is recorded even when the method table lacks it, so EventNames may
        // hold entries that Events does not.
        c.EventNames[p.Name] = v.Text;
        if (options_.Methods) {
          auto it = options_.Methods->find(v.Text);
          if (it != options_.Methods->end()) c.Events[p.Name] = it->second;
        }
        return;
      }
      case PropKind::Strings:
      case PropKind::Binary: return;
      default:
        // Callers of a load see a malformed value as a stream error, the same kind that an
        // exhausted budget raises.
        try {
          SetPropValueText(c, p, ValueAsText(v));
        } catch (const EConvertError&) {
          throw EReadError(kInvalidStreamFormat);
        }
    }
  }

  // A component with the state of its control and window, as counted against the budget.
  static constexpr uint64_t kComponentCost = 2048;

  TComponent& root_;
  const ClassRegistry& registry_;
  const LoadOptions& options_;
  TDefinitionBudget ownBudget_;
  TDefinitionBudget& budget_;
  std::vector<Fixup> fixups_;
  std::vector<TComponent*> loaded_;
  std::unordered_map<std::wstring, int64_t> nextNumber_;  // by upper-case base name
};

}  // namespace

void LoadComponentTree(const DfmObject& tree, TComponent& root, const ClassRegistry& registry,
                       const LoadOptions& options) {
  TreeLoader(root, registry, options).Run(tree);
}

}  // namespace zov
