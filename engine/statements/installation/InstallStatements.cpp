/*
 * Turns install, service and ODBC statements into work for one of two engines, chosen by
 * IsNativeEngine. For the native engine most handlers first fill the shared NativeRecordPrefix,
 * then call RunNativeStatement, whose failure ends the run. For Windows Installer they set an
 * activation property and, where the statement has them, parameter properties under the same
 * command id. The install statements also fetch their own web media before the engine or the
 * parameter properties get their turn.
 */
#include "engine/statements/installation/InstallStatements.h"

#include <string>

#include "engine/core/CompiledScript.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/PrePass.h"
#include "engine/interpreter/ScriptRun.h"
#include "engine/statements/installation/ApplyStatements.h"
#include "engine/statements/installation/BuildTimeStatements.h"
#include "engine/statements/script/VariableStatements.h"
#include "install/native/NativeRecords.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

// The service's texts that reach the native engine and the package: name, display name,
// description, the carried parameter 9 and the dependencies, in translation order.
constexpr int kServiceTextParameters[] = {4, 5, 6, 9, 10};

// A service text as the statement reads it: translated, expanded; in the dependencies every
// "~" (their separator) becomes "$NULL$", which the service action turns into NUL characters.
std::wstring ServiceText(const TScriptRun& run, int parameter) {
  // The position in the table gives the translation number: parameter 9 stands at i = 3 and so
  // uses translation 4. Reordering the table would pair texts with the wrong translations.
  for (int i = 0; i < 5; ++i) {
    if (kServiceTextParameters[i] != parameter) continue;
    const std::wstring text = ExpandVariables(LocalizedParamText(run, parameter, i + 1));
    // The replacement comes after expansion, so a "~" that a variable brings in counts too:
    // "Tcpip~Afd" becomes "Tcpip$NULL$Afd".
    return parameter == 10 ? ReplaceAll(text, L"~", L"$NULL$") : text;
  }
  return run.Param(parameter);
}

// Layout 2: the statement's own web media block first. False when the run ends.
bool AcquireOwnWebMedia(TScriptRun& run) {
  if (ScriptValues.LayoutCode != 2 || TextToBool(GetVariable(L"ABORTEDONERROR"))) return true;
  const int index = run.CurrentIndex();
  // A statement without an entry, or with an empty one, has no media of its own; true lets it go
  // on.
  if (index < 0 || index >= run.MediaBlocks.Count()) return true;
  const std::wstring block = run.MediaBlocks[index];
  if (block.empty()) return true;
  return AcquireStatementWebMedia(run, block);
}

void RunNativeOrEnd(TScriptRun& run) {
  if (!RunNativeStatement(run)) run.EndRun();
}

}  // namespace

void RunInstallStatement(TScriptRun& run) {
  const bool service = run.CurrentStatementName == L"Install Service";
  const bool native = IsNativeEngine();
  // Not tolerant: a missing id raises here, before a record field or a property is written.
  const std::wstring id = GetCommandHeaderId(run, run.CurrentIndex(), false);
  if (native) {
    // The prefix is shared between statements, so old fields must go first. A service ends up with
    // six fields, the id and then parameters 4, 5, 6, 9 and 10; the other statements have the id
    // alone.
    NativeRecordPrefix.Clear();
    NativeRecordPrefix.Add(id);
    if (service)
      for (int parameter : kServiceTextParameters) NativeRecordPrefix.Add(ServiceText(run, parameter));
  } else {
    SetSavedMsiProperty(L"A" + id, L"TRUE");
  }
  // A false result leaves before the native engine or the parameter properties are reached; the
  // activation property is already set by then.
  if (!AcquireOwnWebMedia(run)) return;
  if (native) {
    RunNativeOrEnd(run);
    return;
  }
  if (service) {
    SetBuildTimeParameterProperties(run, id, [&run](int parameter) { return ServiceText(run, parameter); });
  } else {
    SetBuildTimeParameterProperties(run, id);
  }
}

void RunControlService(TScriptRun& run) {
  // Translated and expanded once, so that both modes work with the same service name.
  const std::wstring name = ExpandVariables(LocalizedParamText(run, 1, 1));
  if (IsNativeEngine()) {
    NativeRecordPrefix.Clear();
    NativeRecordPrefix.Add(name);
    RunNativeOrEnd(run);
    return;
  }
  const std::wstring id = SetBuildTimeActivation(run);
  // Only parameter 1 is replaced by the prepared name; the others go in as raw text.
  SetBuildTimeParameterProperties(run, id, [&run, &name](int parameter) {
    return parameter == 1 ? name : run.Param(parameter);
  });
}

void RunCreateOdbcDsn(TScriptRun& run) {
  if (IsNativeEngine()) {
    RunNativeOrEnd(run);
    return;
  }
  SetBuildTimeActivation(run);
}

namespace {

// Bound to "Install Files" alone; the other three statements that share its handler have no such
// check.
void CheckInstallFiles(TParameterCheck& check, int i) {
  if (check.Param(i, 3).empty())
    check.Fail(i, L"A target folder must be specified for files that are being installed.\r"
                  L"The value $TARGETDIR$ represents the destination folder chosen by the user.");
}

const TStatementRegistration installStatements[] = {
    {L"Install Files", {.handler = &RunInstallStatement, .rule = CheckedBy(&CheckInstallFiles)}},
    {L"Install Assembly", {.handler = &RunInstallStatement}},
    {L"Install ODBC Driver", {.handler = &RunInstallStatement}},
    {L"Install Service", {.handler = &RunInstallStatement}},
    {L"Control Service", {.handler = &RunControlService}},
    {L"Create ODBC DSN", {.handler = &RunCreateOdbcDsn}},
};

}  // namespace

}  // namespace zov
