#include "engine/interpreter/PendingStatementRules.h"

#include <string>

#include "engine/interpreter/PrePass.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

// The result variable is needed only when a restore point is made.
void CheckSystemRestore(TParameterCheck& check, int i) {
  if (TextToBool(check.Param(i, 1))) check.RequiredDefine(i, check.Param(i, 3));
}

constexpr TPendingStatementRule kPendingRules[] = {
    {L"Register Library", OptionalOutput(3)},
    {L"System Restore", CheckedBy(&CheckSystemRestore)},
};

}  // namespace

std::span<const TPendingStatementRule> PendingStatementRules() { return kPendingRules; }

}  // namespace zov
