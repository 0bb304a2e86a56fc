#include "platform/forms/Buttons.h"

#include "platform/forms/ClassBuilder.h"

namespace zov {

using namespace props;

void RegisterButtonsClasses(ClassRegistry& r) {
  using K = PropKind;
  static const Names kBitBtnKind = {L"bkCustom", L"bkOK", L"bkCancel", L"bkHelp", L"bkYes", L"bkNo", L"bkClose",
                                    L"bkAbort", L"bkRetry", L"bkIgnore", L"bkAll"};
  ClassInfo& bitBtn = r.Add(L"TBitBtn", r.Find(L"TButton"), Make<TControl>());
  bitBtn.Props = {Ord(L"Kind", K::Enum, &TControl::Kind, &kBitBtnKind),
                  BinaryProp(L"Glyph.Data", &TControl::PictureData)};
  ClassInfo& speed = r.Add(L"TSpeedButton", r.Find(L"TGraphicControl"), Make<TControl>());
  speed.Props = {Str(L"Caption", &TControl::Caption), Ord(L"Flat", K::Boolean, &TControl::Flat),
                 BinaryProp(L"Glyph.Data", &TControl::PictureData)};
}

}  // namespace zov
