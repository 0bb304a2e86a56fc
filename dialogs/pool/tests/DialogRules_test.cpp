#include "dialogs/pool/DialogRules.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/classes/SysUtils.h"

using namespace zov;

namespace {

struct RuleCase {
  const wchar_t* Line;
  bool NotEqual;
  const wchar_t *ConditionControl, *ConditionProperty, *ConditionValue;
  const wchar_t *TargetControl, *TargetProperty, *TargetValue;
};

const RuleCase kRules[] = {
    // The authoring tool's plain forms.
    {L"IF (CheckBox1.Checked = True)  THEN  Button1.Enabled := True;", false, L"CheckBox1", L"Checked", L"True",
     L"Button1", L"Enabled", L"True"},
    {L"IF (Memo1.MaxLength <> 2147483647)  THEN  Button1.Enabled := False;", true, L"Memo1", L"MaxLength",
     L"2147483647", L"Button1", L"Enabled", L"False"},
    // The first four characters are skipped whatever they are.
    {L"xyz?A.B = C)  THEN  D.E := F;", false, L"A", L"B", L"C", L"D", L"E", L"F"},
    // Values with dots stay whole: the cut is at the first dot of the control part only.
    {L"IF (Edit1.Text = 1.5)  THEN  Label1.Caption := Edit1.Text;", false, L"Edit1", L"Text", L"1.5", L"Label1",
     L"Caption", L"Edit1.Text"},
    // Anything after the semicolon is ignored; a missing one leaves the target value empty.
    {L"IF (A.B = C)  THEN  D.E := F; G.H := I;", false, L"A", L"B", L"C", L"D", L"E", L"F"},
    {L"IF (A.B = C)  THEN  D.E := F", false, L"A", L"B", L"C", L"D", L"E", L""},
    // " <> " anywhere in the rest makes it the operator; the condition property then runs
    // up to it, and the parts after it find their separators missing.
    {L"IF (Edit1.Text = a)  THEN  Label1.Caption := x <> y;", true, L"Edit1",
     L"Text = a)  THEN  Label1.Caption := x", L"", L"", L"", L""},
    // A missing ")  THEN  " gives an empty value and still takes nine characters.
    {L"IF (A.B = C; D.E := F;", false, L"A", L"B", L"", L"", L"", L""},
    {L"IF (A.B = CCCCCCCCCD.E := F;", false, L"A", L"B", L"", L"D", L"E", L"F"},
    // Short lines and lines without separators give empty parts.
    {L"", false, L"", L"", L"", L"", L"", L""},
    {L"IF ", false, L"", L"", L"", L"", L"", L""},
    {L"IF (", false, L"", L"", L"", L"", L"", L""},
    {L"IF (abc)", false, L"", L"", L"", L"", L"", L""},
    // A missing dot takes one character: the property starts one further on.
    {L"IF (ABC = D)  THEN  EF := G;", false, L"", L"BC", L"D", L"", L"F", L"G"},
};

class RuleGrammar : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleGrammar, SplitsByPositions) {
  const RuleCase& c = GetParam();
  const TDialogRule rule = ParseDialogRule(c.Line);
  const std::string line = WideToUtf8(c.Line);
  EXPECT_EQ(rule.NotEqual, c.NotEqual) << line;
  EXPECT_EQ(rule.ConditionControl, c.ConditionControl) << line;
  EXPECT_EQ(rule.ConditionProperty, c.ConditionProperty) << line;
  EXPECT_EQ(rule.ConditionValue, c.ConditionValue) << line;
  EXPECT_EQ(rule.TargetControl, c.TargetControl) << line;
  EXPECT_EQ(rule.TargetProperty, c.TargetProperty) << line;
  EXPECT_EQ(rule.TargetValue, c.TargetValue) << line;
}

INSTANTIATE_TEST_SUITE_P(Lines, RuleGrammar, ::testing::ValuesIn(kRules));

}  // namespace
