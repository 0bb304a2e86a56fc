/*
 * Maps the parameters of the IIS statements onto calls of the IIS administration. A handler stores
 * the host in the shared IisHost, reads and converts its parameters, and only then makes its call,
 * so a number that cannot be converted ends the statement before anything is changed. Texts shown
 * to users are translated before they are expanded. Results go back into script variables; on IIS
 * before 7 a new folder may also need a run of the framework's registration tool.
 */
#include "engine/statements/system/IisStatements.h"

#include <windows.h>

#include <string>

#include "engine/core/VariableStore.h"
#include "engine/interpreter/ScriptRun.h"
#include "engine/statements/script/VariableStatements.h"
#include "engine/system/ShellUtils.h"
#include "engine/system/Wow64.h"
#include "install/iis/IisAdministration.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

std::wstring Expanded(const TScriptRun& run, int n) { return ExpandPath(run.Param(n)); }

// Parameter n translated (as text Index of the statement) when a language is in effect, then
// expanded.
std::wstring LocalizedExpanded(const TScriptRun& run, int n, int index) {
  // Translation comes first because the lookup goes by the statement's GUID and text index, and
  // the translated text may itself hold variables to expand. The index counts translatable texts,
  // not parameters: parameter 12 of "Create Virtual Folder" is text 2.
  std::wstring text = run.Param(n);
  if (LanguageInEffect()) text = LocalizeStatementText(text, run.CurrentGuid, index);
  return ExpandPath(text);
}

bool ExpandedFlag(const TScriptRun& run, int n) { return TextToBool(Expanded(run, n)); }
int ExpandedInt(const TScriptRun& run, int n) { return TextToIntOrRaise(Expanded(run, n)); }

void SplitParameter(const std::wstring& text, std::wstring& head, std::wstring& tail) {
  SplitAtSeparator(text, L"|", head, tail);
}

// Read again for every statement, so a script can change IISHOST between two statements and work
// on another host.
void TakeIisHost() { IisHost = GetVariable(L"IISHOST"); }

// IIS before 7 learns of ASP.NET for a new folder from the framework's own tool.
void RegisterAspNet(int code, const std::wstring& site, const std::wstring& folder) {
  // The 64-bit framework is chosen only when this process runs under WOW64 and the target is not
  // Win32.
  const bool framework64 = IsWow64() && TargetBitness != L"Win32";
  const std::wstring windows = WindowsFolder();
  if (windows.empty()) return;
  const std::wstring tool = AspNetRegistrationTool(code, windows, framework64);
  if (tool.empty()) return;
  // For site 1 and folder Shop the tool gets -s "w3svc/1/Root/Shop". The call waits for the tool,
  // and its answer is not used.
  const std::wstring parameters = L"-s \"" + AspNetMetabasePath(site, folder) + L"\"";
  ShellExecuteInFolder(tool, parameters, ExtractFilePath(tool), false, true);
}

}  // namespace

int AspNetVersionCode(const std::wstring& text) {
  if (text == L"1") return 1;
  if (text == L"2") return 2;
  // The third choice of the statement is framework 4, which AspNetRegistrationTool knows as code
  // 4, so the number is not passed through as it stands.
  if (text == L"3") return 4;
  return 0;
}

// Code 2 with C:\Windows and the 64-bit framework gives
// C:\Windows\Microsoft.NET\Framework64\v2.0.50727\aspnet_regiis.exe. Code 0 finds no version and
// gives an empty path, at which RegisterAspNet stops.
std::wstring AspNetRegistrationTool(int code, const std::wstring& windows, bool framework64) {
  const wchar_t* version = code == 1 ? L"v1.1.4322" : code == 2 ? L"v2.0.50727" : code == 4 ? L"v4.0.30319" : nullptr;
  if (!version) return {};
  return AppendTrailingBackslash(windows) + (framework64 ? L"Microsoft.NET\\Framework64\\" : L"Microsoft.NET\\Framework\\") +
         version + L"\\aspnet_regiis.exe";
}

std::wstring AspNetMetabasePath(const std::wstring& site, const std::wstring& folder) {
  return L"w3svc/" + site + L"/" + (folder.empty() ? std::wstring(L"Root") : L"Root/" + folder);
}

void RunCreateIisSite(TScriptRun& run) {
  TakeIisHost();
  TIisSiteSettings s;
  s.Description = LocalizedExpanded(run, 1, 1);
  // The site number, address and ports are passed on as text; the timeout, the connection limit
  // and the server size must convert to numbers.
  s.Number = Expanded(run, 2);
  s.IpAddress = Expanded(run, 3);
  s.HostHeader = Expanded(run, 4);
  s.Port = Expanded(run, 5);
  s.SecurePort = Expanded(run, 6);
  s.ConnectionTimeout = ExpandedInt(run, 7);
  s.KeepAlive = ExpandedFlag(run, 8);
  s.Logging = ExpandedFlag(run, 9);
  s.EnableAsp = ExpandedFlag(run, 10);
  s.AllowExecutables = ExpandedFlag(run, 11);
  s.UnlimitedConnections = ExpandedFlag(run, 12);
  s.Flag13 = ExpandedFlag(run, 13);
  s.MaxConnections = ExpandedInt(run, 14);
  s.ServerSize = ExpandedInt(run, 15);
  IisCreateSite(s);
}

void RunCreateVirtualFolder(TScriptRun& run) {
  TakeIisHost();
  TIisFolderSettings f;
  f.Name = LocalizedExpanded(run, 1, 1);
  f.PhysicalPath = Expanded(run, 2);
  f.SourceAccess = ExpandedFlag(run, 3);
  f.Read = ExpandedFlag(run, 4);
  f.Write = ExpandedFlag(run, 5);
  f.DirectoryBrowsing = ExpandedFlag(run, 6);
  f.LogVisits = ExpandedFlag(run, 7);
  f.IndexContent = ExpandedFlag(run, 8);
  std::wstring mode, version, execute;
  // Two parameters carry two values each. "2|Pool" in parameter 9 gives mode 2 and application
  // pool Pool; "1|3" in parameter 10 gives execute permission 1 and version text "3", which
  // becomes code 4.
  SplitParameter(Expanded(run, 9), mode, f.ApplicationPool);
  SplitParameter(Expanded(run, 10), execute, version);
  f.ApplicationMode = TextToIntOrRaise(mode);
  f.ExecutePermissions = TextToIntOrRaise(execute);
  // A missing version part counts as "0" and so gives code 0, which leaves out the ASP.NET
  // registration below.
  f.AspNetVersion = AspNetVersionCode(version.empty() ? std::wstring(L"0") : version);
  f.EnableDefaultDocument = ExpandedFlag(run, 11);
  f.DefaultDocuments = LocalizedExpanded(run, 12, 2);
  f.DocumentFooter = LocalizedExpanded(run, 13, 3);
  f.AnonymousAccess = ExpandedFlag(run, 14);
  f.IntegratedAuthentication = ExpandedFlag(run, 15);
  f.BasicAuthentication = ExpandedFlag(run, 16);
  f.MimeMap = Expanded(run, 17);
  // Kept as text as well as converted, because RegisterAspNet puts it into the metabase path.
  const std::wstring site = Expanded(run, 18);
  f.Site = TextToIntOrRaise(site);
  const TRedirectionOff redirectionOff;
  // The order matters: the tool is run only for a folder that was really created, with a known
  // version, on IIS before 7.
  if (IisCreateVirtualFolder(f) && f.AspNetVersion != 0 && !IsIis7OrLater())
    RegisterAspNet(f.AspNetVersion, site, f.Name);
}

void RunDeleteIisSite(TScriptRun& run) {
  TakeIisHost();
  IisDeleteSite(ExpandedInt(run, 1));
}

void RunDeleteVirtualFolder(TScriptRun& run) {
  TakeIisHost();
  const int site = ExpandedInt(run, 1);
  const std::wstring folder = Expanded(run, 2);
  const TRedirectionOff redirectionOff;
  IisDeleteVirtualFolder(site, folder);
}

void RunControlIisSite(TScriptRun& run) {
  TakeIisHost();
  const int site = ExpandedInt(run, 1);
  // The action is read as written, without expansion, unlike the site number before it.
  IisControlSite(site, TextToIntOrRaise(run.Param(2)));
}

void RunGetIisSiteList(TScriptRun& run) {
  TakeIisHost();
  WriteOutputPlain(StripOutputName(run.Param(1)), IisGetSiteList(), run.ActionTag());
}

void RunGetIisSiteIndex(TScriptRun& run) {
  TakeIisHost();
  // Translated in the same way as the description in "Create IIS Site", so that a site can be
  // found under its name in the language in effect.
  const std::wstring description = LocalizedExpanded(run, 1, 1);
  WriteOutputPlain(StripOutputName(run.Param(2)), IntToStr(IisGetSiteIndex(description)), run.ActionTag());
}

namespace {

// Parameters 1, 3, 4 and 5 of the property statements; the extended part of parameter 3 is
// expanded only with ExpandAll.
struct TPropertyAddress {
  bool OfSite = false;
  int Site = 0;
  bool Extended = false;
  std::wstring Folder, Name;
};
TPropertyAddress PropertyAddress(const TScriptRun& run, bool expandAll) {
  TPropertyAddress a;
  a.OfSite = ExpandedFlag(run, 1);
  std::wstring site, extended;
  // "1|TRUE" gives site 1 with the extended flag set. With expandAll the whole text is expanded
  // before the split, so a variable may supply the bar; otherwise the split works on the raw text
  // and only the site part is expanded afterwards.
  SplitParameter(expandAll ? Expanded(run, 3) : run.Param(3), site, extended);
  a.Site = TextToIntOrRaise(expandAll ? site : ExpandPath(site));
  a.Extended = TextToBool(extended);
  a.Folder = Expanded(run, 4);
  a.Name = Expanded(run, 5);
  return a;
}

}  // namespace

void RunGetIisProperty(TScriptRun& run) {
  TakeIisHost();
  const TPropertyAddress a = PropertyAddress(run, false);
  // Stays empty unless the call fills it, and is written in either case. The inner block ends the
  // redirection guard before the script variable is touched.
  std::wstring value;
  {
    const TRedirectionOff redirectionOff;
    IisGetProperty(a.Site, a.OfSite, a.Folder, a.Name, value, a.Extended);
  }
  WriteOutputPlain(StripOutputName(run.Param(6)), value, run.ActionTag());
}

void RunSetIisProperty(TScriptRun& run) {
  TakeIisHost();
  const TPropertyAddress a = PropertyAddress(run, true);
  const std::wstring value = Expanded(run, 6);
  const TRedirectionOff redirectionOff;
  IisSetProperty(a.Site, a.OfSite, a.Folder, a.Name, value, a.Extended);
}

void RunIisAnonymousUser(TScriptRun& run) {
  TakeIisHost();
  WriteOutputChecked(run.Param(1), IisGetAnonymousUser(), run.ActionTag());
}

namespace {

// The number in each rule must be the parameter its handler writes to; changing one without the
// other would check the wrong parameter.
const TStatementRegistration iisStatements[] = {
    {L"Create IIS Site", {.handler = &RunCreateIisSite}},
    {L"Create Virtual Folder", {.handler = &RunCreateVirtualFolder}},
    {L"Delete IIS Site", {.handler = &RunDeleteIisSite}},
    {L"Delete Virtual Folder", {.handler = &RunDeleteVirtualFolder}},
    {L"Control IIS Site", {.handler = &RunControlIisSite}},
    {L"Get IIS Site List", {.handler = &RunGetIisSiteList, .rule = RequiredOutput(1)}},
    {L"Get IIS Site Index", {.handler = &RunGetIisSiteIndex, .rule = RequiredOutput(2)}},
    // The result is parameter 6 (parameter 1 is the of-site flag).
    {L"Get IIS Property", {.handler = &RunGetIisProperty, .rule = RequiredOutput(6)}},
    {L"Set IIS Property", {.handler = &RunSetIisProperty}},
    {L"IIS Anonymous User", {.handler = &RunIisAnonymousUser, .rule = RequiredOutput(1)}},
};

}  // namespace

}  // namespace zov
