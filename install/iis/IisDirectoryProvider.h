// The IIS administration of servers before IIS 7: the directory provider's objects under
// "IISNamespace", reached late bound through IDispatch. Every operation starts from a new
// namespace object (IisHooks().CreateObject, else the registered class) and the web
// service at IisHost + "/w3svc"; any automation error ends it with its failure result.
#pragma once

#include <string>

#include "install/iis/IisAdministration.h"

namespace zov {

bool AdsiCreateSite(const TIisSiteSettings& site);
bool AdsiCreateVirtualFolder(const TIisFolderSettings& folder);
std::wstring AdsiGetSiteList();
int AdsiGetSiteIndex(const std::wstring& description);
// "!ERROR!" in Value on failure.
bool AdsiGetProperty(int site, bool ofSite, const std::wstring& folderPath, const std::wstring& name,
                     std::wstring& value);
bool AdsiSetProperty(int site, bool ofSite, const std::wstring& folderPath, const std::wstring& name,
                     const std::wstring& value);
bool AdsiDeleteSite(int site);
bool AdsiDeleteVirtualFolder(int site, const std::wstring& folderPath);
int AdsiGetSiteState(int site);
bool AdsiControlSite(int site, int action);
std::wstring AdsiGetAnonymousUser();
int AdsiGetUniqueAccountId();

// The directory provider's path of a virtual folder: "Root/" + Name, or "Root" for an empty
// name.
std::wstring IisRootPath(const std::wstring& folderName);

}  // namespace zov
