/*
 * Hands the statement to the shared build-time handler in both modes; outside native mode it holds
 * a redirection guard until that handler has returned.
 */
#include "engine/statements/system/EnvironmentStatements.h"

#include "engine/statements/installation/BuildTimeStatements.h"
#include "engine/statements/script/VariableStatements.h"

namespace zov {

void RunSetEnvironment(TScriptRun& run) {
  if (IsNativeEngine()) {
    RunBuildTimeStatement(run);
    return;
  }
  TRedirectionOff redirection;
  RunBuildTimeStatement(run);
}

namespace {

const TStatementRegistration environmentStatements[] = {
    {L"Set Environment", {.handler = &RunSetEnvironment}},
};

}  // namespace

}  // namespace zov
