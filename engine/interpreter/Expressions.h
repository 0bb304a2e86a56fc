// The evaluator of "Evaluate Expression": comparisons of double-quoted operands joined by
// "and" and "or" (strictly left to right) and grouped by parentheses.
#pragma once

#include <string>
#include <string_view>

namespace zov {

// Result is "TRUE" or "FALSE" when the whole text parses, "ERROR" when text is left over,
// and empty when the parse fails with nothing left over. Two integer operands outside the
// 32-bit range raise EConvertError.
void EvaluateExpression(std::wstring_view text, std::wstring& result);

// The pre-pass check: every "$" made a double quote, so that variable references become
// operands; valid unless the evaluation gives "ERROR". Integers out of range are a run-time
// matter and do not make the text invalid.
bool IsExpressionValid(std::wstring_view text);

// Statement parameter 1 as the evaluator gets it: each reference to a known variable
// replaced by the variable's expanded value as one operand (quoted, inner quotes doubled).
std::wstring QuoteVariableReferences(std::wstring_view text);

// Groups nested deeper than this fail the parse (the text is then left over).
inline constexpr int kMaxExpressionDepth = 256;

// The parser's pieces. Each consumes what it read from the front of Text; the parse
// routines give 1 true, 0 false, -1 error.
class TExpressionParser {
 public:
  // Without raiseRangeErrors, integer operands out of range compare as equal zeros.
  TExpressionParser(std::wstring_view text, bool raiseRangeErrors);

  int ParseExpression();
  int ParseTerm();
  int ParseComparison();
  std::wstring_view Rest() const { return text_; }

 private:
  std::wstring_view text_;
  bool raiseRangeErrors_;
  int depth_ = 0;
};

// The operand between double quotes at the front of Text, doubled quotes undoubled. Without
// an opening quote the operand is empty; without a closing one the collected characters are
// the operand. In both cases Text is left unchanged.
void ReadQuotedOperand(std::wstring_view& text, std::wstring& operand);
// Not empty; one character must be a digit; longer texts may start with "+" or "-" and
// continue with digits only.
bool IsIntegerText(std::wstring_view text);
// Only the blank (code 32) counts.
void SkipBlanks(std::wstring_view& text);

}  // namespace zov
