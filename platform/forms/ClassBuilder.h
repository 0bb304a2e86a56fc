// Building blocks of the class rows: published properties bound to members, and factories.
// The modules that register control classes share them, so that every property reads and
// writes the same way.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/forms/ClassRegistry.h"

namespace zov::props {

using Names = std::vector<std::wstring>;

// Enumerations and sets the control classes share.
inline const Names kAlign = {L"alNone", L"alTop", L"alBottom", L"alLeft", L"alRight", L"alClient", L"alCustom"};
inline const Names kAlignment = {L"taLeftJustify", L"taRightJustify", L"taCenter"};
inline const Names kLayout = {L"tlTop", L"tlCenter", L"tlBottom"};
inline const Names kBorder = {L"bsNone", L"bsSingle"};
inline const Names kBevel = {L"bvNone", L"bvLowered", L"bvRaised", L"bvSpace"};
inline const Names kFontStyle = {L"fsBold", L"fsItalic", L"fsUnderline", L"fsStrikeOut"};
inline const Names kScrollBars = {L"ssNone", L"ssHorizontal", L"ssVertical", L"ssBoth"};
inline const Names kCheckState = {L"cbUnchecked", L"cbChecked", L"cbGrayed"};

// An ordinal property (integer, boolean, enumeration, set as bit mask, colour) on a member of C.
template <class C, class M>
PropInfo Ord(const wchar_t* name, PropKind kind, M C::*m, const Names* names = nullptr) {
  PropInfo p;
  p.Name = name;
  p.Kind = kind;
  p.Names = names;
  p.GetOrd = [m](const TComponent& c) { return static_cast<int64_t>(static_cast<const C&>(c).*m); };
  p.SetOrd = [m](TComponent& c, int64_t v) { static_cast<C&>(c).*m = static_cast<M>(v); };
  return p;
}

// An ordinal property read and written through functions of C, for a value whose change does
// more than store it (a setter that repaints or links other controls).
template <class C, class Get, class Set>
PropInfo OrdBy(const wchar_t* name, PropKind kind, Get get, Set set, const Names* names = nullptr) {
  PropInfo p;
  p.Name = name;
  p.Kind = kind;
  p.Names = names;
  p.GetOrd = [get](const TComponent& c) { return static_cast<int64_t>(get(static_cast<const C&>(c))); };
  p.SetOrd = [set](TComponent& c, int64_t v) { set(static_cast<C&>(c), v); };
  return p;
}

// A text property (or a component reference by name) on a member of C.
template <class C>
PropInfo Str(const wchar_t* name, std::wstring C::*m, PropKind kind = PropKind::String) {
  PropInfo p;
  p.Name = name;
  p.Kind = kind;
  p.GetStr = [m](const TComponent& c) { return static_cast<const C&>(c).*m; };
  p.SetStr = [m](TComponent& c, const std::wstring& v) { static_cast<C&>(c).*m = v; };
  return p;
}

// An event property: the handler name the definition file gives.
inline PropInfo Event(const wchar_t* name) {
  PropInfo p;
  p.Name = name;
  p.Kind = PropKind::Event;
  p.GetStr = [n = std::wstring(name)](const TComponent& c) {
    auto it = c.EventNames.find(n);
    return it == c.EventNames.end() ? std::wstring() : it->second;
  };
  return p;
}

// A string list streamed as "Lines.Strings" / "Items.Strings" into a member of C.
template <class C>
PropInfo StringsProp(const wchar_t* name, std::vector<std::wstring> C::*m) {
  PropInfo p;
  p.Name = name;
  p.Kind = PropKind::Strings;
  p.Load = [m](TComponent& c, const DfmValue& v) {
    auto& lines = static_cast<C&>(c).*m;
    lines.clear();
    for (const auto& item : v.Items)
      if (item.IsString()) lines.push_back(item.Text);
  };
  return p;
}

// Binary data as streamed ("Picture.Data", "Glyph.Data") into a member of C, or handed to a
// setter of C that decodes it at once.
template <class C, class M>
PropInfo BinaryProp(const wchar_t* name, M C::*m) {
  PropInfo p;
  p.Name = name;
  p.Kind = PropKind::Binary;
  p.Load = [m](TComponent& c, const DfmValue& v) {
    auto& target = static_cast<C&>(c);
    if constexpr (std::is_member_function_pointer_v<M C::*>)
      (target.*m)(v.Bytes);
    else
      target.*m = v.Bytes;
  };
  return p;
}

template <class C>
ComponentFactory Make() {
  return [](const ClassInfo& cls, TComponent* owner) -> std::unique_ptr<TComponent> {
    return std::make_unique<C>(cls, owner);
  };
}

}  // namespace zov::props
