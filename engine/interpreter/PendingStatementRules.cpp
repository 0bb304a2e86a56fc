#include "engine/interpreter/PendingStatementRules.h"

#include <string>

#include "engine/interpreter/PrePass.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

void CheckWebMediaBlock(TParameterCheck& check, int i) {
  const std::wstring block = check.Param(i, 1);
  if (!IsValidFileName(block)) check.Fail(i, L"Web Media Block name must be a legal file name");
  if (!block.empty() && check.Param(i, 2).empty())
    check.Fail(i, L"Web Media Block must have at least one download URL");
}

constexpr TPendingStatementRule kPendingRules[] = {
    {L"Is MSI Setup Installed", RequiredOutput(2)},
    {L"Web Media Block", CheckedBy(&CheckWebMediaBlock)},
};

}  // namespace

std::span<const TPendingStatementRule> PendingStatementRules() { return kPendingRules; }

}  // namespace zov
