// Plug-in statements: a statement whose name the compiled script lists as a plug-in runs its
// library (found in the support folder, or for a web media block in the media folder) on
// TScriptThread, handing it every variable and parameter 1; the answer's name/value pairs
// become variables.
#pragma once

#include <string>

#include "engine/interpreter/StatementTable.h"

namespace zov {

// The library of a plug-in statement: without a block the file name part of parameter 2 in the
// support folder, with one the media folder + block + parameter 2.
std::wstring PluginLibraryPathFor(const std::wstring& block, const std::wstring& file);

// Bound to the interpreter's RunPluginStatement.
void RunPluginStatement(TScriptRun& run);

}  // namespace zov
