/*
 * Hands Set Environment to the shared build-time handler, directly in a native engine and
 * otherwise with redirection off until that handler returns.
 */
#include "engine/statements/EnvironmentStatements.h"

#include "engine/statements/BuildTimeStatements.h"
#include "engine/statements/VariableStatements.h"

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
