#include "dialogs/pool/DialogRules.h"

namespace zov {

namespace {

// The text before the first Separator in what is left of the line, removed with it. A missing
// separator gives an empty part and still takes as many characters as it has, as the
// authoring tool's reader does.
std::wstring TakePart(std::wstring_view& rest, std::wstring_view separator) {
  const size_t at = rest.find(separator);
  if (at == std::wstring_view::npos) {
    rest.remove_prefix(rest.size() < separator.size() ? rest.size() : separator.size());
    return {};
  }
  std::wstring part(rest.substr(0, at));
  rest.remove_prefix(at + separator.size());
  return part;
}

}  // namespace

TDialogRule ParseDialogRule(std::wstring_view line) {
  TDialogRule rule;
  // The first four characters are the authoring tool's own ("IF (" as a rule); what they
  // are does not matter.
  std::wstring_view rest = line.substr(line.size() < 4 ? line.size() : 4);
  rule.ConditionControl = TakePart(rest, L".");
  // The operator is chosen for the whole rest of the line, so a " <> " anywhere (even in the
  // target value) makes it the operator.
  rule.NotEqual = rest.find(L" <> ") != std::wstring_view::npos;
  rule.ConditionProperty = TakePart(rest, rule.NotEqual ? L" <> " : L" = ");
  rule.ConditionValue = TakePart(rest, L")  THEN  ");
  rule.TargetControl = TakePart(rest, L".");
  rule.TargetProperty = TakePart(rest, L" := ");
  rule.TargetValue = TakePart(rest, L";");
  return rule;
}

}  // namespace zov
