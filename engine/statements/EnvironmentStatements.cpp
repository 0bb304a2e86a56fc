#include "engine/statements/EnvironmentStatements.h"

#include "engine/statements/BuildTimeStatements.h"
#include "engine/statements/VariableStatements.h"

namespace zov {

void RunSetEnvironment(TScriptRun& run) {
  if (IsNativeEngine()) {
    if (!RunNativeStatement(run)) run.EndRun();
    return;
  }
  TRedirectionOff redirection;
  SetBuildTimeProperties(run);
}

namespace {

const TStatementRegistration environmentStatements[] = {
    {L"Set Environment", {.handler = &RunSetEnvironment}},
};

}  // namespace

}  // namespace zov
