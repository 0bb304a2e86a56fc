// The pre-pass rules of the built-in statements whose families have not landed in the engine
// yet. The statement table starts from them; a family that lands takes its rows from here and
// registers them beside its handlers.
#pragma once

#include <span>
#include <string_view>

#include "engine/interpreter/StatementTable.h"

namespace zov {

struct TPendingStatementRule {
  std::wstring_view name;
  TParameterRule rule;
};

std::span<const TPendingStatementRule> PendingStatementRules();

}  // namespace zov
