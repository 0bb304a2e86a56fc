/*
 * Evaluates comparisons of quoted operands to a text result and registers the statement that
 * stores this result in a variable. At run time QuoteVariableReferences first turns known
 * references into quoted operands, then EvaluateExpression parses the text by recursive descent.
 * The pre-pass sends the unexpanded text through the same parser with range errors off. The parser
 * and its helpers work on one view of the remaining text, each cutting what it has read off the
 * front, so the order of calls is the grammar.
 */
#include "engine/interpreter/Expressions.h"

#include "engine/core/VariableStore.h"
#include "engine/interpreter/Interpreter.h"
#include "platform/classes/SysUtils.h"

namespace zov {

namespace {

// The run of characters up to the next double quote or blank, consumed.
std::wstring_view ReadWord(std::wstring_view& text) {
  // Without a quote or blank, find_first_of gives npos and the word is all that remains. A quote
  // at the front gives an empty word and consumes nothing.
  const size_t end = text.find_first_of(L"\" ");
  const std::wstring_view word = text.substr(0, end);
  text.remove_prefix(word.size());
  return word;
}

int ToInt32(const std::wstring& text, bool raise, bool& inRange) {
  int value = 0;
  inRange = TryStrToInt(text, value);
  if (!inRange && raise) throw EConvertError(L"'" + text + L"' is not a valid integer value");
  return inRange ? value : 0;
}

template <typename T>
int Compare(std::wstring_view op, const T& a, const T& b) {
  if (op == L"=") return a == b ? 1 : 0;
  if (op == L"<>") return a != b ? 1 : 0;
  if (op == L"<=") return a <= b ? 1 : 0;
  if (op == L"<") return a < b ? 1 : 0;
  if (op == L">=") return a >= b ? 1 : 0;
  if (op == L">") return a > b ? 1 : 0;
  return -1;
}

void RunEvaluateExpression(TScriptRun& run) {
  const std::wstring expression = QuoteVariableReferences(run.Param(1));
  const std::wstring name = run.Param(2);
  const std::wstring tag = run.ActionTag();
  // Comes after the parameter is expanded, so a reference to a still undefined result variable
  // stays unquoted. If the evaluation raises, the variable already exists.
  if (!IsVariableDefined(name)) SetVariable(AnsiUpperCase(name), L"", tag);
  std::wstring result;
  EvaluateExpression(expression, result);
  SetVariableChecked(name, result, tag);
}

void CheckEvaluateExpression(TParameterCheck& check, int i) {
  check.RequiredDefine(i, check.Param(i, 2));
  if (!InterpreterServices().IsExpressionValid(check.Param(i, 1)))
    check.Fail(i,
               L"Syntax error in expression. Please review the help topic \"Evaluate Expression\" for the correct "
               L"syntax.");
}

// storeOnly lets the main loop skip its refresh before the next statement. That holds only while
// the handler changes nothing but variables.
const TStatementRegistration regEvaluateExpression(
    L"Evaluate Expression",
    {.handler = &RunEvaluateExpression, .rule = CheckedBy(&CheckEvaluateExpression), .storeOnly = true});

// The constant exists to run the lambda during static initialization, which fills the service that
// CheckEvaluateExpression calls.
const bool servicesBound = [] {
  InterpreterServices().IsExpressionValid = [](const std::wstring& expression) { return IsExpressionValid(expression); };
  return true;
}();

}  // namespace

void SkipBlanks(std::wstring_view& text) {
  const size_t n = text.find_first_not_of(L' ');
  // Text of blanks alone is consumed whole; remove_prefix must not be given npos.
  text.remove_prefix(n == std::wstring_view::npos ? text.size() : n);
}

bool IsIntegerText(std::wstring_view text) {
  if (text.empty()) return false;
  auto digit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
  // A lone sign counts as text; as an integer it would fail conversion in ToInt32 and raise at run
  // time.
  if (text.size() == 1) return digit(text[0]);
  if (!digit(text[0]) && text[0] != L'+' && text[0] != L'-') return false;
  for (size_t i = 1; i < text.size(); ++i)
    if (!digit(text[i])) return false;
  return true;
}

void ReadQuotedOperand(std::wstring_view& text, std::wstring& operand) {
  operand.clear();
  if (text.empty() || text[0] != L'"') return;
  size_t i = 1;
  while (i < text.size()) {
    if (text[i] == L'"') {
      // For "a""b" the quote at index 2 is followed by another, so one quote is added and reading
      // goes on at 4; the quote at 5 closes the operand.
      if (i + 1 < text.size() && text[i + 1] == L'"') {
        operand += L'"';
        i += 2;
        continue;
      }
      text.remove_prefix(i + 1);
      return;
    }
    operand += text[i++];
  }
  // No closing quote: the text stays, and the comparison that follows fails on it.
}

TExpressionParser::TExpressionParser(std::wstring_view text, bool raiseRangeErrors)
    : text_(text), raiseRangeErrors_(raiseRangeErrors) {}

int TExpressionParser::ParseExpression() {
  int a = ParseTerm();
  if (a == -1) return -1;
  while (!text_.empty()) {
    SkipBlanks(text_);
    if (text_.empty() || text_[0] == L')') break;
    // The word ends only at a quote or blank, so "and" needs a blank before a parenthesis: "and("
    // is read as one word and fails.
    const std::wstring_view junction = ReadWord(text_);
    const int b = ParseTerm();
    if (b == -1) return -1;
    // Both sides are already parsed, with no short cut. True or true and false gives 1, then 0,
    // where the usual precedence would give true.
    if (junction == L"and")
      a = a == 1 && b == 1 ? 1 : 0;
    else if (junction == L"or")
      a = a == 1 || b == 1 ? 1 : 0;
    else
      return -1;
  }
  return a;
}

int TExpressionParser::ParseTerm() {
  SkipBlanks(text_);
  if (text_.empty()) return -1;
  if (text_[0] == L'(') {
    // Hostile nesting stops here; the unread group is left over and the result is "ERROR".
    if (depth_ >= kMaxExpressionDepth) return -1;
    text_.remove_prefix(1);
    // Counts open groups only, so groups side by side do not add up.
    ++depth_;
    const int r = ParseExpression();
    --depth_;
    SkipBlanks(text_);
    if (!text_.empty() && text_[0] == L')') {
      text_.remove_prefix(1);
      return r;
    }
    return -1;
  }
  if (text_[0] == L'"') return ParseComparison();
  return -1;
}

int TExpressionParser::ParseComparison() {
  SkipBlanks(text_);
  if (text_.empty() || text_[0] != L'"') return -1;
  std::wstring left, right;
  ReadQuotedOperand(text_, left);
  SkipBlanks(text_);
  const std::wstring_view op = ReadWord(text_);
  SkipBlanks(text_);
  if (text_.empty() || text_[0] != L'"') return -1;
  ReadQuotedOperand(text_, right);
  SkipBlanks(text_);
  // "10" > "9" compares numbers and is true; "10" > "9a" compares text and is false, as 1 sorts
  // before 9.
  if (IsIntegerText(left) && IsIntegerText(right)) {
    bool leftInRange = false, rightInRange = false;
    const int a = ToInt32(left, raiseRangeErrors_, leftInRange);
    const int b = ToInt32(right, raiseRangeErrors_, rightInRange);
    return Compare(op, a, b);
  }
  // Ordinal comparison of the UTF-16 code units, letter case included.
  return Compare(op, left, right);
}

namespace {

void Evaluate(std::wstring_view text, std::wstring& result, bool raiseRangeErrors) {
  // The parser keeps a view of this string, which must outlive it. The added pair uses one nesting
  // level, leaving 255 for the text itself.
  const std::wstring grouped = L"(" + std::wstring(text) + L")";
  TExpressionParser parser(grouped, raiseRangeErrors);
  const int r = parser.ParseExpression();
  result.clear();
  if (r == 1) result = L"TRUE";
  if (r == 0) result = L"FALSE";
  // Checked last so that leftover text overrides a truth value: a surplus closing parenthesis
  // after a true comparison gives ERROR.
  if (!parser.Rest().empty()) result = L"ERROR";
}

}  // namespace

void EvaluateExpression(std::wstring_view text, std::wstring& result) { Evaluate(text, result, true); }

bool IsExpressionValid(std::wstring_view text) {
  std::wstring quoted(text);
  // $A$ = "5" becomes "A" = "5": the name stands in for the value, so only the syntax matters, not
  // the truth value.
  for (auto& c : quoted)
    if (c == L'$') c = L'"';
  std::wstring result;
  Evaluate(quoted, result, false);
  return result != L"ERROR";
}

std::wstring QuoteVariableReferences(std::wstring_view text) {
  // Each reference becomes exactly one operand: the value is expanded in full before it is
  // quoted, so neither its quotes nor references inside it can reach the expression's syntax.
  std::wstring out;
  size_t p = 0;
  for (;;) {
    const size_t open = text.find(L'$', p);
    if (open == std::wstring_view::npos) break;
    const size_t close = text.find(L'$', open + 1);
    if (close == std::wstring_view::npos) break;
    const std::wstring_view name = text.substr(open + 1, close - open - 1);
    if (name.empty() || !IsVariableDefined(name)) {
      // The closing dollar sign may open the next reference.
      out.append(text.substr(p, close - p));
      // With only B defined, $A$B$ copies "$A", then resumes at the second dollar sign and finds
      // $B$.
      p = close;
      continue;
    }
    out.append(text.substr(p, open - p));
    out += L'"';
    for (wchar_t c : ExpandVariables(text.substr(open, close - open + 1))) {
      out += c;
      if (c == L'"') out += L'"';
    }
    out += L'"';
    p = close + 1;
  }
  out.append(text.substr(p));
  return out;
}

}  // namespace zov
