// The rules of a dialog (".zovf" files): one conditional property assignment per line,
// "????Control.Property = Value)  THEN  Target.Property := Value;", evaluated in line order.
#pragma once

#include <string>
#include <string_view>

namespace zov {

struct TDialogRule {
  bool NotEqual = false;  // the operator is " <> "
  std::wstring ConditionControl, ConditionProperty, ConditionValue;
  std::wstring TargetControl, TargetProperty, TargetValue;
};

// Splits one line by the grammar; missing separators give empty parts, never an error.
TDialogRule ParseDialogRule(std::wstring_view line);

}  // namespace zov
