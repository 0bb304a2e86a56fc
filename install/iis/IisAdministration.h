// The local IIS web server's sites and virtual folders for the IIS statements. IIS 7 and later
// are reached through our two wrapper libraries over the administration manager, which the
// engine carries as resources, writes once into its protected support folder and keeps
// loaded for the run; older IIS through its directory provider ("IISNamespace"), late bound.
// Every operation chooses its path anew by the version test.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <functional>
#include <string>

#include "platform/win/WinHandles.h"

namespace zov {

// The host part of the directory provider's paths; the IIS statements set it from IISHOST.
// The IIS 7 path ignores it.
extern std::wstring IisHost;

// The file names of the two wrapper libraries in the support folder.
inline constexpr const wchar_t* kIisWrapperName = L"ahadmin_wrapper.dll";
inline constexpr const wchar_t* kIisWrapperExName = L"ahadmin_wrapper_ex.dll";

// True when INetStp (the 64-bit view on 64-bit Windows) gives MajorVersion × 10 +
// MinorVersion above 69. On the first true answer the wrapper libraries are written into the
// support folder and loaded; when that fails the answer is false, so the older path is tried.
bool IsIis7OrLater();
// Writes resource "DLL" to Folder + "ahadmin_wrapper.dll" and "DLLEX" to Folder +
// "ahadmin_wrapper_ex.dll" (created or overwritten) and loads both by full path, to be kept
// for the run. False when a resource is missing or a file cannot be written or loaded.
bool ExtractIisWrapperDlls(const std::wstring& folder);
// Frees the loaded wrappers and deletes the files that were written (the module's shut-down;
// also before the support folder is removed).
void FreeIisAdministration();

struct TIisSiteSettings {
  std::wstring Description;  // the server comment
  std::wstring Number;       // no integer: the lowest number no site uses
  std::wstring IpAddress;
  std::wstring HostHeader;
  std::wstring Port;        // empty: no plain binding
  std::wstring SecurePort;  // empty: no secure binding
  int ConnectionTimeout = 0;
  bool KeepAlive = false;
  bool Logging = false;
  bool EnableAsp = false;
  bool AllowExecutables = false;  // the "*.exe" extension
  bool UnlimitedConnections = false;
  bool Flag13 = false;  // passed to the IIS 7 library only
  int MaxConnections = 0;
  int ServerSize = 0;
};

struct TIisFolderSettings {
  std::wstring Name;  // relative to the site's root; empty: the root itself
  int Site = 0;
  std::wstring PhysicalPath;
  bool SourceAccess = false, Read = false, Write = false, DirectoryBrowsing = false, LogVisits = false,
       IndexContent = false;
  int ApplicationMode = 0;    // 0 none, 1 low protection, 2 pooled, 3 high protection
  int ExecutePermissions = 0;  // 0 none, 1 scripts, 2 scripts and executables
  bool EnableDefaultDocument = false;
  std::wstring DefaultDocuments;  // comma-separated
  std::wstring DocumentFooter;    // empty: none
  bool AnonymousAccess = false, IntegratedAuthentication = false, BasicAuthentication = false;
  std::wstring MimeMap;  // comma text of "extension=type" items
  std::wstring ApplicationPool;
  int AspNetVersion = 0;  // 0 none, 1, 2, 4; IIS 7 library only
};

bool IisCreateSite(const TIisSiteSettings& site);
bool IisCreateVirtualFolder(const TIisFolderSettings& folder);
// The descriptions of all sites joined with "$NEWLINE$".
std::wstring IisGetSiteList();
// The number of the first site with that description; 0 when none.
int IisGetSiteIndex(const std::wstring& description);
// The older path answers "!ERROR!" in Value on failure.
bool IisGetProperty(int site, bool ofSite, const std::wstring& folderPath, const std::wstring& name,
                    std::wstring& value, bool extended);
bool IisSetProperty(int site, bool ofSite, const std::wstring& folderPath, const std::wstring& name,
                    const std::wstring& value, bool extended);
bool IisDeleteSite(int site);
bool IisDeleteVirtualFolder(int site, const std::wstring& folderPath);
// The server's state code; -1 on failure.
int IisGetSiteState(int site);
// Action 0 start, 1 stop, 2 pause, 3 continue.
bool IisControlSite(int site, int action);
// The web service's anonymous user account; empty on failure.
std::wstring IisGetAnonymousUser();
// The lowest site number from 1 up that no site uses; -1 on failure.
int IisGetUniqueAccountId();

// Where the layer takes what it cannot have under test. Tests replace entries; an empty
// entry falls back to the real one.
struct TIisHooks {
  // The bytes of the engine's resource Name ("DLL", "DLLEX"); false when it has none.
  std::function<bool(const wchar_t* name, std::string& bytes)> WrapperImage;
  // The root and key under which INetStp is read (HKEY_LOCAL_MACHINE, "SOFTWARE\Microsoft\INetStp").
  HKEY VersionRoot = HKEY_LOCAL_MACHINE;
  std::wstring VersionKey = L"SOFTWARE\\Microsoft\\INetStp";
  // The directory provider's automation objects by class name ("IISNamespace", "MimeMap");
  // empty when the class cannot be created.
  std::function<ComPtr<IDispatch>(const std::wstring& progId)> CreateObject;
};
TIisHooks& IisHooks();

}  // namespace zov
