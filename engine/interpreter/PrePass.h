// The pre-pass over a compiled script: block nesting, labels, wizard loops and the parameters
// each statement kind requires, checked before any statement runs.
#pragma once

#include <string>

#include "engine/core/CompiledScript.h"
#include "platform/classes/StringList.h"

namespace zov {

// Result of a pre-pass that found nothing wrong, and of a count that does not balance.
inline constexpr int PrecompileSuccess = -1;
inline constexpr int PrecompileUnbalanced = 2147483644;
// Exit code of a script that fails the pre-pass.
inline constexpr int PrecompileFailedExitCode = 314;

// -1 with "Script compiled successfully", or the failing statement's index (or
// PrecompileUnbalanced) with the message. Clears the variables, defines those the checks need
// and fills LabelTable with the label names.
int PrecompileScript(const THashedStringList& names, const THashedStringList& guids, const THashedStringList& flags,
                     std::wstring& message, const TParameterLists& parameterLists);
int RunPrecompile(const THashedStringList& names, const THashedStringList& guids, const THashedStringList& flags,
                  std::wstring& message, const TParameterLists& parameterLists);

}  // namespace zov
