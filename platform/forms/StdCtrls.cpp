#include "platform/forms/StdCtrls.h"

#include "platform/forms/ClassBuilder.h"

namespace zov {

using namespace props;

void RegisterStdCtrlsClasses(ClassRegistry& r) {
  using K = PropKind;
  ClassInfo& win = *r.FindMutable(L"TWinControl");
  ClassInfo& customEdit = *r.FindMutable(L"TCustomEdit");
  const PropInfo itemIndex = Ord(L"ItemIndex", K::Integer, &TControl::ItemIndex);
  ClassInfo& customMask = r.Add(L"TCustomMaskEdit", &customEdit);
  ClassInfo& mask = r.Add(L"TMaskEdit", &customMask, Make<TControl>());
  mask.Props = {Str(L"EditMask", &TControl::EditMask)};
  ClassInfo& customMemo = r.Add(L"TCustomMemo", &customEdit);
  customMemo.Props = {StringsProp(L"Lines.Strings", &TControl::Lines),
                      Ord(L"ScrollBars", K::Enum, &TControl::ScrollBars, &kScrollBars),
                      Ord(L"WordWrap", K::Boolean, &TControl::WordWrap),
                      Ord(L"Alignment", K::Enum, &TControl::Alignment, &kAlignment)};
  r.Add(L"TMemo", &customMemo, Make<TControl>());
  ClassInfo& customRich = r.Add(L"TCustomRichEdit", &customMemo);
  r.Add(L"TRichEdit", &customRich, Make<TControl>());

  ClassInfo& customList = r.Add(L"TCustomListBox", &win);
  customList.Props = {StringsProp(L"Items.Strings", &TControl::Lines), itemIndex};
  r.Add(L"TListBox", &customList, Make<TControl>());
  ClassInfo& customCheckList = r.Add(L"TCustomCheckListBox", &customList);
  r.Add(L"TCheckListBox", &customCheckList, Make<TControl>());
  r.Add(L"TFileListBox", &customList, Make<TControl>());
  r.Add(L"TDirectoryListBox", &customList, Make<TControl>());
  static const Names kComboStyle = {L"csDropDown", L"csSimple", L"csDropDownList", L"csOwnerDrawFixed",
                                    L"csOwnerDrawVariable"};
  ClassInfo& customCombo = r.Add(L"TCustomComboBox", &win);
  customCombo.Props = {Str(L"Text", &TControl::Caption), StringsProp(L"Items.Strings", &TControl::Lines), itemIndex,
                       Event(L"OnChange"), Ord(L"Style", K::Enum, &TControl::Style, &kComboStyle)};
  r.Add(L"TComboBox", &customCombo, Make<TControl>());
  r.Add(L"TDriveComboBox", &customCombo, Make<TControl>());
  r.Add(L"TFilterComboBox", &customCombo, Make<TControl>());
  r.Add(L"TPTShellCombo", &customCombo, Make<TControl>());
}

}  // namespace zov
