#include "engine/statements/installation/ProgramStatements.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/core/WorkerWait.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/statements/script/VariableStatements.h"
#include "install/workers/ProgramRun.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/HandleFacts.h"

namespace zov {

namespace {

// The result variable, unless the parameter is empty; a cancelled wait that ended the run
// stores nothing.
void StoreRunResult(const TScriptRun& run, int parameter, int32_t result, TWaitEnd end) {
  if (end == TWaitEnd::RunEnded) return;
  const std::wstring target = run.Param(parameter);
  if (target.empty()) return;
  WriteOutputChecked(target, IntToStr(result), run.ActionTag());
}

TWaitEnd RunAppAndWait(const std::wstring& program, const std::wstring& parameters, bool hidden, bool wait,
                       const TWorkerWaitKind& kind) {
  RunAppProgram = program;
  RunAppParameters = parameters;
  RunAppHidden = hidden;
  RunAppWait = wait;
  RunAppDone = false;
  RunAppResult = -1;
  TRunApp thread;
  return RunWorkerWait(thread, kind, &RunAppResult);
}

// The copy of the engine's zov.lib (as the run took it) beside the light-mode setup, held while
// it runs; nothing to copy when the setup lies beside that library.
struct TLibraryCopy {
  std::wstring Path;
  UniqueHandle Held;
  bool Made = false;
};

bool CopyArchiveLibraryBeside(const std::wstring& setup, TLibraryCopy& copy) {
  const std::wstring folder = AppendTrailingBackslash(ExtractFilePath(setup));
  const std::wstring own = SetupArchiveLibraryFile();
  copy.Path = folder + L"zov.lib";
  if (SameText(FullPathName(copy.Path), FullPathName(own))) return true;
  std::string bytes;
  if (!ReadFileBytes(own, bytes)) return false;
  // The setup's own folder, when the run took copies from it: its zov.lib is the user's original,
  // neither replaced nor deleted, and run only while it holds what the run took.
  if (SameText(FullPathName(folder), FullPathName(ProgramFolder))) {
    copy.Held = HoldFileWithContent(copy.Path, bytes);
    return static_cast<bool>(copy.Held);
  }
  DeleteFileW(copy.Path.c_str());
  if (!WriteFileBytes(copy.Path, bytes)) return false;
  copy.Made = true;
  copy.Held = HoldFileWithContent(copy.Path, bytes);
  return static_cast<bool>(copy.Held);
}

}  // namespace

UniqueHandle HoldFileWithContent(const std::wstring& path, std::string_view expected) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return {};
  THandleFacts facts;
  if (!ReadHandleFacts(file.get(), facts) || (facts.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      (facts.Attributes & FILE_ATTRIBUTE_DIRECTORY))
    return {};
  const uint64_t size = facts.Size;
  if (size != expected.size()) return {};
  std::string read(64 * 1024, '\0');
  size_t at = 0;
  while (at < expected.size()) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(read.size(), expected.size() - at));
    if (!ReadFile(file.get(), read.data(), want, &got, nullptr) || got == 0) return {};
    if (std::string_view(read.data(), got) != expected.substr(at, got)) return {};
    at += got;
  }
  return file;
}

void RunRunProgram(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  const std::wstring program = ParamVP(run, 1);
  const bool hidden = ParamFlag(run, 2);
  const std::wstring parameters = ParamVP(run, 3);
  const bool wait = ParamFlag(run, 4);
  const TWaitEnd end = RunAppAndWait(program, parameters, hidden, wait, RunProgramWait);
  StoreRunResult(run, 5, RunAppResult, end);
}

void RunRunProgramAs(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  RunAsProgram = ParamVP(run, 1);
  RunAsWorkFolder = ParamVP(run, 2);
  RunAsParameters = ParamVP(run, 3);
  RunAsShowMode = ParamInt(run, 4);
  RunAsUserName = ParamVP(run, 5);
  RunAsPassword = ParamVP(run, 6);
  RunAsDomain = ParamVP(run, 7);
  RunAsWait = ParamFlag(run, 9);
  RunAsEnvironment = ParamVP(run, 10);
  RunAsDone = false;
  RunAsResult = RunCreationFailed;
  TWaitEnd end;
  {
    TRunAs thread;
    end = RunWorkerWait(thread, RunProgramAsWait, &RunAsResult);
  }
  WipeText(RunAsPassword);
  StoreRunResult(run, 8, RunAsResult, end);
}

void RunRunLightModeSetup(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  const std::wstring script = ParamVP(run, 1);
  const std::wstring parameters = ParamVP(run, 3);
  const bool wait = ParamFlag(run, 4);
  std::string written;
  if (!AttachEngineStub(script, &written)) {
    WriteSetupLogLine(L"    Run Light Mode Setup: " + script + L" cannot be made runnable");
    StoreRunResult(run, 2, -1, TWaitEnd::Completed);
    return;
  }
  TWaitEnd end = TWaitEnd::Completed;
  int32_t result = -1;
  {
    // Both files are held, unchangeable, from the check of their contents to the end of the run:
    // the folder may be one a user can write.
    const UniqueHandle setup = HoldFileWithContent(script, written);
    TLibraryCopy library;
    if (!setup || !CopyArchiveLibraryBeside(script, library)) {
      WriteSetupLogLine(L"    Run Light Mode Setup: " + script +
                        L" or the archive library beside it changed before it ran; nothing started");
    } else {
      end = RunAppAndWait(script, parameters, false, wait, LightModeSetupWait);
      result = RunAppResult;
    }
    library.Held.reset();
    if (library.Made) DeleteFileW(library.Path.c_str());
  }
  DeleteFileW(script.c_str());
  MoveFileW((script + L".nox").c_str(), script.c_str());
  StoreRunResult(run, 2, result, end);
}

namespace {

const TStatementRegistration programStatements[] = {
    // Parameter 5 holds the result: the design's pre-pass defines parameter 4, the wait flag.
    {L"Run Program", {.handler = &RunRunProgram, .rule = OptionalOutput(5)}},
    {L"Run Program As", {.handler = &RunRunProgramAs, .rule = OptionalOutput(8)}},
    {L"Run Light Mode Setup", {.handler = &RunRunLightModeSetup, .rule = OptionalOutput(2)}},
};

}  // namespace

}  // namespace zov
