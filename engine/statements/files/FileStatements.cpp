/*
 * Answers script questions about paths, files and file versions, and deletes or searches for files
 * by mask. The functions in the upper half take plain values and return their result; the handlers
 * below them fetch the parameters, call those functions and store the answer in a script variable
 * as text. The file search is the one job here that runs on a worker thread: its input and its
 * result pass through globals, which have to be set before the thread starts and read after the
 * wait. The table at the end ties the script names to the handlers.
 */
#include "engine/statements/files/FileStatements.h"

#include <windows.h>

#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "engine/interpreter/PrePass.h"
#include "engine/interpreter/ScriptBlocks.h"
#include "engine/statements/installation/BuildTimeStatements.h"
#include "engine/statements/script/VariableStatements.h"
#include "engine/system/ComRegistration.h"
#include "engine/system/SystemInfo.h"
#include "install/workers/FileSearch.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/security/Randomness.h"
#include "platform/win/WinHandles.h"

namespace zov {

// ---- Path and version rules -----------------------------------------------------------------

std::wstring FileDrivePart(std::wstring_view path) {
  if (path.size() >= 2 && path[1] == L':') return std::wstring(path.substr(0, 2));
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
    // "\\server\share": the server, one backslash and the share up to the next backslash.
    const size_t server = path.find(L'\\', 2);
    // A network path lacking its server or share has no drive part: "\\server", "\\server\" and
    // "\\\share" give the empty text, while "\\srv\data\a.txt" gives "\\srv\data". Without a
    // further backslash the share runs to the end of the path.
    if (server == std::wstring_view::npos || server == 2 || server + 1 >= path.size()) return {};
    const size_t share = path.find(L'\\', server + 1);
    if (share == server + 1) return {};
    return std::wstring(path.substr(0, share));
  }
  return {};
}

// Works on the text alone and does not look at the disk. Code 4 needs the strip between its two
// cuts: "C:\a\b\f.txt" becomes "C:\a\b\", then "C:\a\b", then "C:\a\"; with the backslash left on,
// the second cut would give the same folder again.
std::wstring ExtractPathPart(std::wstring_view value, int code) {
  switch (code) {
    case 0: return ExtractFileName(value);
    case 1: return FileNameWithoutExt(value);
    case 2: return ExtractFileExtNoDot(value);
    case 3: return AppendTrailingBackslash(ExtractFilePath(value));
    case 4: return AppendTrailingBackslash(ExtractFilePath(StripTrailingBackslash(ExtractFilePath(value))));
    case 5: return AppendTrailingBackslash(FileDrivePart(value));
    case 6: return ReplaceAll(value, L"\\\\", L"\\");
    default: return std::wstring(value);
  }
}

TDottedVersion ParseDottedVersion(std::wstring_view text) {
  std::wstring rest(text);
  TDottedVersion version{};
  // The call cuts the part it returns off the front of rest, so four turns read left to right and
  // "1.2" ends as 1, 2, 0, 0.
  for (uint32_t& part : version) part = static_cast<uint32_t>(ExtractVersionPart(rest));
  return version;
}

TDottedVersion FileDottedVersion(const std::wstring& file) {
  int major = 0, minor = 0, third = 0, fourth = 0;
  DWORD ms = 0, ls = 0;
  if (!GetFileVersionNumbers(file, major, minor, third, fourth, ms, ls)) return {};
  return {static_cast<uint32_t>(major), static_cast<uint32_t>(minor), static_cast<uint32_t>(third),
          static_cast<uint32_t>(fourth)};
}

std::wstring DottedVersionText(const TDottedVersion& version) {
  return UIntToStr(version[0]) + L"." + UIntToStr(version[1]) + L"." + UIntToStr(version[2]) + L"." +
         UIntToStr(version[3]);
}

bool IsDottedVersionGreater(const TDottedVersion& a, const TDottedVersion& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return a[i] > b[i];
  return false;
}

std::wstring FoundFilesText(const TStringList& found) { return found.DelimitedText(FindAllFilesDelimiter); }

// ---- Bodies ---------------------------------------------------------------------------------

std::wstring CreateTemporaryFileIn(const std::wstring& folder) {
  if (folder.empty()) return {};
  const std::wstring base = AppendTrailingBackslash(folder);
  // A random name and CREATE_NEW: nothing planted under a name known in advance is taken over.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::wstring path = base + L"zov" + RandomNameText() + L".tmp";
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return path;
    // Only a name collision is worth another random name. Other errors, such as a missing folder
    // or denied access, would come back on each attempt, so they end the search at once.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

std::wstring ConvertPathValue(const std::wstring& value, const std::wstring& setupPath, bool shortForm) {
  std::wstring path = ExpandPath(value);
  // Environment names are expanded before the drive test, since "%TEMP%\x" shows its drive only
  // afterwards. An empty expansion keeps the path as it was.
  const std::wstring environment = ExpandEnvironmentText(path);
  if (!environment.empty()) path = environment;
  // A path without a drive is taken below the setup folder: "data\..\a.txt" with "D:\Pkg" becomes
  // "D:\Pkg\data\..\a.txt", and the full path step then reduces it to "D:\Pkg\a.txt".
  if (FileDrivePart(path).empty()) path = AppendTrailingBackslash(ExpandPath(setupPath)) + path;
  const std::wstring full = FullPathName(path);
  if (!full.empty()) path = full;
  if (!FileExistsByAge(path) && !DirectoryExistsAttr(path)) return {};
  return shortForm ? GetShortPath(path) : ExpandLongPath(path);
}

bool DeleteFilesRecursive(const std::wstring& mask) {
  const bool forceAccess = TextToBool(GetVariable(L"NATIVE_OVERRIDE_PERMISSIONS"));
  // Each pass is one walk; another follows while a pass changed what is left, as a file that
  // was in use may have gone meanwhile. The bound keeps a tree that keeps growing from holding
  // the run.
  int before = -1;
  for (int pass = 0; pass < 100; ++pass) {
    if (!DeleteMatchingBelow(mask, forceAccess)) {
      WriteSetupLogLine(L"    Delete Files Recursive: the mask \"" + mask +
                        L"\" is empty, relative or names a root folder; nothing deleted");
      return false;
    }
    // The count starts at -1, so the first pass never looks like a standstill. With 5, 3 and 3
    // entries left, the third pass ends the loop; entries that cannot be deleted therefore remain
    // and the result is still true.
    const int left = FindFiles(mask, true, true).Count();
    if (left == 0 || left == before) break;
    before = left;
  }
  return true;
}

// ---- Handlers -------------------------------------------------------------------------------

void RunGetTemporaryFile(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  const std::wstring target = StripOutputName(run.Param(1));
  // The engine's own temporary folder is preferred; the general one serves while that is not set.
  const std::wstring folder = TempFolder.empty() ? GetTempFolder() : TempFolder;
  WriteOutputPlain(target, CreateTemporaryFileIn(folder), run.ActionTag());
}

void RunDoesFileFolderExist(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  const std::wstring target = run.Param(1);
  DefineOutputVariable(target, run.ActionTag());
  const std::wstring path = ParamVP(run, 2);
  const bool exists = ParamFlag(run, 3) ? FileExistsByAge(path) : DirectoryExistsAttr(path);
  SetVariableChecked(target, BoolToText(exists), run.ActionTag());
}

void RunConvertPath(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  const std::wstring name = run.Param(1);
  const bool shortForm = ParamFlag(run, 2);
  // The variable is both input and output, so a path that names nothing on disk leaves it empty.
  SetVariableChecked(name, ConvertPathValue(GetVariable(name), GetVariable(L"SETUPPATH"), shortForm),
                     run.ActionTag());
}

void RunExtractPath(TScriptRun& run) {
  const std::wstring name = run.Param(1);
  const std::wstring value = ExpandPath(GetVariable(name));
  const int code = ParamInt(run, 2);
  SetVariableChecked(name, ExtractPathPart(value, code), run.ActionTag());
}

void RunGetFileVersion(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  const std::wstring file = ParamVP(run, 1);
  const std::wstring target = StripOutputName(run.Param(2));
  WriteOutputPlain(target, DottedVersionText(FileDottedVersion(file)), run.ActionTag());
}

void RunCheckFileVersion(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  const std::wstring target = run.Param(1);
  DefineOutputVariable(target, run.ActionTag());
  const TDottedVersion a = FileDottedVersion(ParamVP(run, 2));
  // Parameter 3 picks the second operand: another file's version or a typed version. Only the
  // chosen parameter is read, so a malformed version text raises its error only when it is in use.
  const TDottedVersion b = ParamFlag(run, 3) ? FileDottedVersion(ParamVP(run, 4)) : ParseDottedVersion(ParamV(run, 5));
  SetVariableChecked(target, BoolToText(IsDottedVersionGreater(a, b)), run.ActionTag());
}

void RunDeleteFilesRecursive(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  // The result is dropped: the script gets no answer, and a refused mask shows in the setup log
  // alone.
  DeleteFilesRecursive(ParamP(run, 1));
}

void RunFindAllFiles(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  // These globals are the input of the worker, so they are filled, and the old result and the
  // finished mark reset, before the thread object is made.
  FindAllFilesMask = ParamVP(run, 1);
  FindAllFilesRecursive = ParamFlag(run, 2);
  FindAllFilesIncludeFolders = ParamFlag(run, 3);
  const std::wstring target = StripOutputName(run.Param(4));
  DefineOutputVariable(target, run.ActionTag());
  FindAllFilesFinished = false;
  FindAllFilesResult.Clear();
  TWaitEnd end;
  {
    TFindAllFilesThread thread;
    end = RunWorkerWait(thread, FindFilesWait);
  }
  const std::wstring text = FoundFilesText(FindAllFilesResult);
  FindAllFilesResult.Clear();
  // When the run ended during the wait, the partial list is discarded and the search text is not
  // stored.
  if (end == TWaitEnd::RunEnded) return;
  SetVariableChecked(UpperCase(target), text, run.ActionTag());
}

namespace {

// At least one of the two delete modes.
void CheckDeleteFiles(TParameterCheck& check, int i) {
  if (!TextToBool(check.Param(i, 3)) && !TextToBool(check.Param(i, 4)))
    check.Fail(i, L"At least one delete mode must be selected");
}

// The number in each rule has to match the parameter the handler uses as its variable: "Find All
// Files" stores through parameter 4 and is registered with RequiredOutput(4). Moving a parameter
// means changing both places.
const TStatementRegistration fileStatements[] = {
    {L"Get Temporary File", {.handler = &RunGetTemporaryFile, .rule = RequiredOutput(1)}},
    {L"Does File/Folder Exist", {.handler = &RunDoesFileFolderExist, .rule = RequiredOutput(1)}},
    {L"Convert Path", {.handler = &RunConvertPath, .rule = DefinedInput(1)}},
    {L"Extract Path", {.handler = &RunExtractPath, .rule = DefinedInput(1), .storeOnly = true}},
    {L"Get File Version", {.handler = &RunGetFileVersion, .rule = RequiredOutput(2)}},
    {L"Check File Version", {.handler = &RunCheckFileVersion, .rule = RequiredOutput(1)}},
    {L"Delete Files Recursive", {.handler = &RunDeleteFilesRecursive}},
    {L"Find All Files", {.handler = &RunFindAllFiles, .rule = RequiredOutput(4)}},
    {L"Create Folder", {.handler = &RunBuildTimeStatement}},
    {L"Copy/Move Local Files", {.handler = &RunBuildTimeStatement}},
    {L"Delete Files", {.handler = &RunBuildTimeStatement, .rule = CheckedBy(&CheckDeleteFiles)}},
};

}  // namespace

}  // namespace zov
