// The build-time statement "Set Environment": in Windows Installer mode it switches its part of
// the package on and hands the value to it; in native mode it goes to the native engine.
#pragma once

#include "engine/interpreter/StatementTable.h"

namespace zov {

void RunSetEnvironment(TScriptRun& run);

}  // namespace zov
