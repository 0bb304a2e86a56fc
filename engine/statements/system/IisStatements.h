// The IIS statements: sites and virtual folders created, configured, started, stopped and
// deleted, their properties read and written, the site list, a site's number and the
// anonymous user, through the IIS administration (install/iis). Every handler first sets the
// administration's host from IISHOST.
#pragma once

#include <string>

#include "engine/interpreter/StatementTable.h"

namespace zov {

// The ASP.NET version code the IIS 7 library takes for the statement's version text: "1"
// gives 1, "2" gives 2, "3" gives 4, anything else 0.
int AspNetVersionCode(const std::wstring& text);
// The framework tool that registers ASP.NET for a folder on IIS before 7, for version Code
// (1, 2 or 4) under Windows folder Windows; the 64-bit framework's for a 64-bit target under
// WOW64. Empty for another code.
std::wstring AspNetRegistrationTool(int code, const std::wstring& windows, bool framework64);
// The directory provider's path the tool is given: "w3svc/" + site + "/Root" or "/Root/" +
// folder.
std::wstring AspNetMetabasePath(const std::wstring& site, const std::wstring& folder);

void RunCreateIisSite(TScriptRun& run);
void RunCreateVirtualFolder(TScriptRun& run);
void RunDeleteIisSite(TScriptRun& run);
void RunDeleteVirtualFolder(TScriptRun& run);
void RunControlIisSite(TScriptRun& run);
void RunGetIisSiteList(TScriptRun& run);
void RunGetIisSiteIndex(TScriptRun& run);
void RunGetIisProperty(TScriptRun& run);
void RunSetIisProperty(TScriptRun& run);
void RunIisAnonymousUser(TScriptRun& run);

}  // namespace zov
