// The reboot statements: "Reboot Computer", and "Reboot and Resume" and "Reboot and Login",
// which first have the setup started again after the restart (once, through RunOnce, or at
// every logon through Run until a later run removes the value). All three end the run.
#pragma once

#include <string>

#include "engine/interpreter/StatementTable.h"

namespace zov {

// The name of the resume value: the eight characters after the product code's opening brace.
std::wstring ResumeValueName(const std::wstring& productCode);
// The command the value holds: the program, quoted, and the command-line tail after a blank
// when there is one.
std::wstring ResumeCommand(const std::wstring& program, const std::wstring& commandLineTail);

// ---- Handlers -------------------------------------------------------------------------------

void RunRebootComputer(TScriptRun& run);
void RunRebootAndResume(TScriptRun& run);
void RunRebootAndLogin(TScriptRun& run);

}  // namespace zov
