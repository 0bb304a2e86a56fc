/*
 * Turns five script statements into runs of command-line tools or a COM registration. The handlers
 * for regasm, ngen and installutil build an argument text and hand it to RunNewestToOldest, which
 * walks the paths of FrameworkToolPaths and stops at the first tool that answers 0. Removing
 * assemblies works the other way round: the names and versions come from the tables of the setup
 * package, and one tool is run once for each pair. Each handler creates its redirection guard
 * before it starts a tool, and the guard lives until that work is done.
 */
#include "engine/statements/system/AssemblyStatements.h"

#include <windows.h>

#include <functional>
#include <utility>

#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/statements/script/VariableStatements.h"
#include "engine/system/ComRegistration.h"
#include "engine/system/ShellUtils.h"
#include "engine/system/Wow64.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/msi/WindowsInstaller.h"
#include "platform/win/CommandLine.h"
#include "platform/win/OwnResources.h"

namespace zov {

std::wstring AssemblyToolsWindowsFolder;

namespace {

// The order is a contract. The position is the version number RunNewestToOldest passes to its
// callback, so 2 means v1.1 in RunGenerateNativeImages, and RunRemoveAssemblies takes the last
// entry as the v1.1 tool.
constexpr const wchar_t* kFrameworkVersions[] = {L"v4.0.30319", L"v2.0.50727", L"v1.1.4322"};

std::wstring ToolsWindowsFolder() {
  return AssemblyToolsWindowsFolder.empty() ? WindowsFolder() : IncludeTrailingBackslash(AssemblyToolsWindowsFolder);
}

// Hidden, in the folder given, until it ends (messages served meanwhile); -1 when it could not
// be started.
int RunTool(const std::wstring& tool, const std::wstring& arguments, const std::wstring& folder) {
  // A tool that could not be started gives -1, which is not 0, so RunNewestToOldest goes on to the
  // next framework. That is why nobody checks beforehand whether a framework is installed.
  return ShellExecuteInFolder(tool, arguments, folder, false, true);
}

// Each framework's tool in turn until one answers 0; the last one's answer does not count.
void RunNewestToOldest(const std::wstring& name, const std::wstring& folder,
                       const std::function<std::wstring(int version)>& arguments) {
  const std::vector<std::wstring> tools = FrameworkToolPaths(name);
  // The argument text is asked for anew for each tool, because the verbs can differ between
  // frameworks. With no Windows folder the list is empty and nothing runs.
  for (size_t i = 0; i < tools.size(); ++i)
    if (RunTool(tools[i], arguments(static_cast<int>(i)), folder) == 0) return;
}

std::wstring TextAfter(const std::wstring& text, const std::wstring& marker) {
  const size_t at = text.find(marker);
  return at == std::wstring::npos ? std::wstring() : text.substr(at + marker.size());
}

// The rows of a query's first field; empty when the query cannot be run.
std::vector<std::wstring> QueryColumn(MSIHANDLE database, const wchar_t* sql, MSIHANDLE parameters) {
  std::vector<std::wstring> values;
  TMsiApi& msi = MsiApi();
  // The entry points are tested before use; without them the caller gets the same empty list as
  // for a query that fails.
  if (!msi.DatabaseOpenView || !msi.ViewExecute || !msi.ViewFetch) return values;
  TMsiHandle view;
  if (msi.DatabaseOpenView(database, sql, view.put()) != ERROR_SUCCESS) return values;
  // The parameter record fills the question marks of the query; 0 serves for a query that has
  // none.
  if (msi.ViewExecute(view.get(), parameters) != ERROR_SUCCESS) return values;
  for (;;) {
    TMsiHandle record;
    // Any status but success ends the loop, the normal end of the rows as well as a failure. The
    // rows read until then are kept.
    if (msi.ViewFetch(view.get(), record.put()) != ERROR_SUCCESS) break;
    values.push_back(MsiRecordText(record.get(), 1));
  }
  if (msi.ViewClose) msi.ViewClose(view.get());
  return values;
}

// The values of one property of a component's assembly name, the component bound as a
// parameter: package text never becomes part of the query.
std::vector<std::wstring> AssemblyNameValues(MSIHANDLE database, const std::wstring& component, const wchar_t* sql) {
  TMsiApi& msi = MsiApi();
  if (!msi.CreateRecord || !msi.RecordSetString) return {};
  // One field for the one question mark in the query; record fields count from 1.
  TMsiHandle parameters(msi.CreateRecord(1));
  if (!parameters || msi.RecordSetString(parameters.get(), 1, component.c_str()) != ERROR_SUCCESS) return {};
  return QueryColumn(database, sql, parameters.get());
}

}  // namespace

std::vector<std::wstring> FrameworkToolPaths(const std::wstring& name) {
  const std::wstring windows = ToolsWindowsFolder();
  std::vector<std::wstring> paths;
  if (windows.empty()) return paths;
  for (const wchar_t* version : kFrameworkVersions)
    paths.push_back(windows + L"Microsoft.NET\\Framework\\" + version + L"\\" + name);
  return paths;
}

std::wstring FindAssemblyByDisplayName(const std::wstring& displayName) {
  const std::wstring name = displayName.substr(0, displayName.find(L','));
  const std::wstring token = TextAfter(displayName, L"PublicKeyToken=");
  std::wstring version = TextAfter(displayName, L"Version=");
  version = version.substr(0, version.find(L','));
  const std::wstring windows = ToolsWindowsFolder();
  if (name.empty() || windows.empty()) return displayName;
  constexpr const wchar_t* kCaches[] = {L"GAC_MSIL\\", L"GAC_32\\", L"GAC_64\\", L"GAC\\"};
  std::vector<std::wstring> candidates;
  for (const wchar_t* cache : kCaches)
    candidates.push_back(windows + L"assembly\\" + cache + name + L"\\" + version + L"__" + token + L"\\" + name +
                         L".dll");
  // The 4.0 cache puts v4.0_ before the version in the folder name, so its paths cannot be formed
  // like those above.
  for (const wchar_t* cache : kCaches)
    candidates.push_back(windows + L"Microsoft.NET\\assembly\\" + cache + name + L"\\v4.0_" + version + L"__" + token +
                         L"\\" + name + L".dll");
  for (const std::wstring& candidate : candidates) {
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    // A folder that happens to bear the name of the file does not count as a find.
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
  }
  return displayName;
}

int RemovePackageAssemblies(const std::wstring& package, const std::wstring& utility) {
  TMsiApi& msi = MsiApi();
  if (!msi.OpenDatabase) return 0;
  TMsiHandle database;
  if (msi.OpenDatabase(package.c_str(), MSIDBOPEN_READONLY, database.put()) != ERROR_SUCCESS) return 0;
  std::vector<std::wstring> names, versions;
  // The first column of MsiAssembly is the component, the key under which MsiAssemblyName holds
  // the name and the version.
  for (const std::wstring& component : QueryColumn(database.get(), L"SELECT * FROM `MsiAssembly`", 0)) {
    for (std::wstring& value : AssemblyNameValues(
             database.get(), component, L"SELECT `Value` FROM `MsiAssemblyName` WHERE `Component_`=? AND `Name`='Name'"))
      names.push_back(std::move(value));
    for (std::wstring& value :
         AssemblyNameValues(database.get(), component,
                            L"SELECT `Value` FROM `MsiAssemblyName` WHERE `Component_`=? AND `Name`='Version'"))
      versions.push_back(std::move(value));
  }
  // Names and versions are paired by position. If their counts differ, a name could meet the
  // version of another assembly, so nothing is run.
  if (names.empty() || names.size() != versions.size()) return 0;
  const std::wstring folder = ExtractFilePath(utility);
  int result = 0;
  for (size_t i = 0; i < names.size(); ++i)
    result = RunTool(utility, L"/u " + QuoteCommandLineArgument(names[i] + L",Version=" + versions[i]), folder);
  return result;
}

std::wstring ExtractGacUtil() {
  // Into the support folder this run made, never a folder a script variable names.
  if (SupportFolder.empty()) return {};
  const std::wstring path = IncludeTrailingBackslash(SupportFolder) + L"mgacy.exe";
  return WriteOwnResourceFile(L"MGACY", path) ? path : std::wstring();
}

// ---- Handlers -------------------------------------------------------------------------------

void RunRegisterAssembly(TScriptRun& run) {
  // Parameter 1 holds up to three parts, assembly|register|codebase. A missing second part means
  // register, a missing third part means no codebase.
  std::wstring assembly, flags, registerText, codebaseText;
  SplitAtSeparator(ParamP(run, 1), L"|", assembly, flags);
  SplitAtSeparator(flags, L"|", registerText, codebaseText);
  // Expanded only after the split, so a bar that this expansion brings in is not taken for a
  // separator.
  assembly = ExpandVariables(assembly);
  const bool registerIt = registerText.empty() || TextToBool(registerText);
  const bool codebase = !codebaseText.empty() && TextToBool(codebaseText);
  // A text without a folder is read as a display name and looked up in the caches. If nothing is
  // found it stays as it is and goes to the tool in that form.
  if (ExtractFilePath(assembly).empty()) assembly = FindAssemblyByDisplayName(assembly);
  std::wstring arguments = registerIt ? L"/tlb " : L"/tlb /unregister ";
  arguments += QuoteCommandLineArgument(assembly) + L" /silent";
  if (codebase) arguments += L" /codebase";
  const TRedirectionOff redirection;
  RunNewestToOldest(L"regasm.exe", ExtractFilePath(assembly), [&](int) { return arguments; });
}

// For C:\App\a.exe the newer tools get "install" or "uninstall" before the path, while v1.1 gets
// the path alone or "/delete" before it. A missing second part of the parameter means install.
void RunGenerateNativeImages(TScriptRun& run) {
  std::wstring assembly, installText;
  SplitAtSeparator(ParamP(run, 1), L"|", assembly, installText);
  assembly = ExpandVariables(assembly);
  const bool install = installText.empty() || TextToBool(installText);
  const std::wstring quoted = QuoteCommandLineArgument(assembly);
  const TRedirectionOff redirection;
  RunNewestToOldest(L"ngen.exe", ExtractFilePath(assembly), [&](int version) {
    // Framework 1.1's ngen installs without a verb.
    if (version == 2) return install ? quoted : L"/delete " + quoted;
    return (install ? L"install " : L"uninstall ") + quoted;
  });
}

void RunRunDotNetInstallerClass(TScriptRun& run) {
  const std::wstring assembly = ParamV(run, 1);
  const bool install = TextToBool(ParamP(run, 2));
  const std::wstring arguments = (install ? L"" : L"/u ") + QuoteCommandLineArgument(assembly);
  const TRedirectionOff redirection;
  RunNewestToOldest(L"installutil.exe", ExtractFilePath(assembly), [&](int) { return arguments; });
}

// Tries the engine's own tool first and falls back to the v1.1 gacutil only when that tool could
// not be written or its last run did not answer 0.
void RunRemoveAssemblies(TScriptRun&) {
  // The package is the one start-up copied into the support folder, never one found elsewhere.
  if (SupportFolder.empty()) return;
  const std::wstring package = IncludeTrailingBackslash(SupportFolder) + ProgramName + L".msi";
  const TRedirectionOff redirection;
  const std::wstring tool = ExtractGacUtil();
  // An answer of 0 also covers a package that cannot be read or lists no assemblies; the fallback
  // would find no more in it, so the statement ends here.
  if (!tool.empty() && RemovePackageAssemblies(package, tool) == 0) return;
  if (tool.empty()) WriteSetupLogLine(L"    Assembly tool not written: " + SysErrorMessage(GetLastError()));
  // The engine's one assembly tool serves every framework, so no older copy of it follows:
  // the framework 1.1 tool is the last resort.
  const std::vector<std::wstring> tools = FrameworkToolPaths(L"gacutil.exe");
  // The list is empty when the Windows folder is unknown, and back() on an empty list is
  // undefined, hence the test.
  if (!tools.empty()) RemovePackageAssemblies(package, tools.back());
}

void RunRegisterLibrary(TScriptRun& run) {
  const std::wstring file = ParamP(run, 1);
  const bool registerIt = TextToBool(run.Param(2));
  const std::wstring result = run.Param(3);
  bool done = false;
  {
    // The inner block ends both guards before the result is written, so they cover the
    // registration alone.
    const TRedirectionOff redirection;
    const TTargetRegistryView view;
    done = RegisterComFile(file, registerIt);
  }
  if (!result.empty()) WriteOutputChecked(result, BoolToText(done), run.ActionTag());
}

namespace {

// The rule marks parameter 3 of "Register Library" as an output that may be left out, which is why
// its handler tests the name before writing.
const TStatementRegistration assemblyStatements[] = {
    {L"Register Assembly", {.handler = &RunRegisterAssembly}},
    {L"Generate Native Images", {.handler = &RunGenerateNativeImages}},
    {L"Run .NET Installer Class", {.handler = &RunRunDotNetInstallerClass}},
    {L"Remove Assemblies", {.handler = &RunRemoveAssemblies}},
    {L"Register Library", {.handler = &RunRegisterLibrary, .rule = OptionalOutput(3)}},
};

}  // namespace

}  // namespace zov
