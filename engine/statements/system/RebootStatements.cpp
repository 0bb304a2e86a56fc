/*
 * Restarts Windows for three script statements and, for two of them, first stores a registry value
 * that starts the setup again. The resume handlers call WriteResumeValue with their autostart key
 * and then Reboot, which ends the run even when the restart is refused. A failed write is logged
 * and does not hold up the restart. The value's name comes from the product code, its command from
 * the program path and the current command line.
 */
#include "engine/statements/system/RebootStatements.h"

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/system/Registry.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

void Reboot(TScriptRun& run) {
  // GetLastError is read right after the refused call, before another API call can replace the
  // code.
  if (!ShutdownWindows(EWX_REBOOT)) WriteSetupLogLine(L"    Reboot refused: " + SysErrorMessage(GetLastError()));
  // The run ends whether or not Windows restarts.
  run.EndRun();
}

// The root follows ALLUSERS: true writes below HKEY_LOCAL_MACHINE, otherwise below
// HKEY_CURRENT_USER, where only this user's logon runs the command.
void WriteResumeValue(const wchar_t* key) {
  const std::wstring name = ResumeValueName(ScriptValues.ProductCode);
  // A path handed over in SfxPathArgument takes precedence over the path of the running module.
  const std::wstring program = SfxPathArgument.empty() ? ModuleFilePath(nullptr) : SfxPathArgument;
  const HKEY root = TextToBool(GetVariable(L"ALLUSERS")) ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  int error = 0;
  // An empty name must not reach the write, because in the registry it stands for the key's
  // default value.
  if (!name.empty() && WriteRegString(root, key, name, ResumeCommand(program, CommandLineTail), L"", error)) {
    WriteSetupLogLine(L"    Resume value " + name + L" written under " + RegistryRootName(root) + L"\\" + key);
  } else {
    WriteSetupLogLine(L"    Resume value not written: " + SysErrorMessage(static_cast<DWORD>(error)));
  }
}

}  // namespace

std::wstring ResumeValueName(const std::wstring& productCode) {
  // Nine characters are the least that hold the brace and eight more: "{1A2B3C4D-..." gives
  // "1A2B3C4D", a shorter code gives an empty name.
  return productCode.size() >= 9 ? productCode.substr(1, 8) : std::wstring();
}

std::wstring ResumeCommand(const std::wstring& program, const std::wstring& commandLineTail) {
  // Quoted: a blank in an unquoted path would start "C:\Program.exe" at every logon.
  std::wstring command = L"\"" + program + L"\"";
  // The tail is appended as it stands, so any quotes its arguments need must already be in it.
  if (!commandLineTail.empty()) command += L" " + commandLineTail;
  return command;
}

void RunRebootComputer(TScriptRun& run) { Reboot(run); }

void RunRebootAndResume(TScriptRun& run) {
  // The value has to be written before Reboot, which ends the run.
  WriteResumeValue(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\");
  Reboot(run);
}

void RunRebootAndLogin(TScriptRun& run) {
  WriteResumeValue(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\");
  Reboot(run);
}

namespace {

const TStatementRegistration rebootStatements[] = {
    {L"Reboot Computer", {.handler = &RunRebootComputer}},
    {L"Reboot and Resume", {.handler = &RunRebootAndResume}},
    {L"Reboot and Login", {.handler = &RunRebootAndLogin}},
};

}  // namespace

}  // namespace zov
