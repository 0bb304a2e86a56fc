// "Evaluate Expression": the text of its first parameter, as the pre-pass checks it and as the
// statement evaluates it.
#include <string>

#include "engine/interpreter/Expressions.h"
#include "platform/classes/SysUtils.h"
#include "tests/fuzz/FuzzTarget.h"

namespace zov::fuzz {
namespace {

uint64_t Run(std::span<const uint8_t> input) {
  const std::wstring text = Utf8ToWide(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
  uint64_t outcome = IsExpressionValid(text) ? 1 : 2;
  std::wstring result;
  try {
    EvaluateExpression(text, result);
  } catch (const EConvertError&) {
    result = L"range";
  }
  return MixOutcome(outcome, HashBytes(WideToUtf8(result)));
}

}  // namespace

ZOV_FUZZ_TARGET(Expression) {
  static const TFuzzTarget target{L"Expression", nullptr, Run,
                                  {"\"", "\"\"", "(", ")", " and ", " or ", " AND ", " = ", " <> ", " < ", " > ",
                                   " <= ", " >= ", "\"1\"", "\"-2147483648\"", "\"99999999999\"", "$", " "}};
  return target;
}

}  // namespace zov::fuzz
