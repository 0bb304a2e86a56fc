// What one apply hands to Windows Installer besides the package: the settings the statement
// chose, the folder forms derived from them, and the command line of the call.
#pragma once

#include <windows.h>

#include <string>

#include "platform/classes/StringList.h"

namespace zov {

// The apply settings, written on the main thread before the apply thread starts.
struct TMsiApplySettings {
  std::wstring PackagePath;  // ".msi", or ".msp" for a patch
  bool Patch = false;
  bool Install = false;      // false: removal (Maintenance forces true)
  bool Maintenance = false;
  std::wstring InstallLocation;
  std::wstring ProductCode;
  std::wstring PropertyPairs;  // comma text: name, value, ...
  std::wstring VariablePairs;  // comma text: name, value, ...
  std::wstring DataFolder;
  std::wstring PatchSourceFolder;
  HWND OwnerWindow = nullptr;
};

// The folders as the command line and the property file name them.
struct TMsiFolders {
  std::wstring MsiFolder;          // folder of the package, short form, trailing backslash
  std::wstring DataFolder;         // short form when it exists
  std::wstring PatchSourceFolder;  // short form when it exists (patch only)
  std::wstring MediaPackagePath;   // parent of the data folder without its drive: "\Setup\"
  bool QuoteMsiFolder = false;     // no short form, or a blank in it
  bool QuoteDataFolder = false;    // likewise for the data folder (and a patch's source folder)
};

// The short form of Folder with a trailing backslash; NeedsQuotes when there is none (the
// folder is kept as given then) or it holds a blank.
std::wstring ShortFolderForm(const std::wstring& folder, bool& needsQuotes);
// The parent of the data folder with a trailing backslash, without its drive or UNC share.
std::wstring MediaPackagePathOf(const std::wstring& dataFolder);
// Forms the folders of Settings; the data folder is created when missing (not for a patch).
TMsiFolders FormMsiFolders(const TMsiApplySettings& settings);

// Name=value with its blank; the value in double quotes (inner ones doubled, as Windows
// Installer reads them) when Quoted, or when it holds a blank or a double quote, so that no
// value can end early and add properties of its own.
std::wstring MsiCommandLineProperty(const std::wstring& name, const std::wstring& value, bool quoted);

// The command line of the call, from the settings, the folders and the variables "ALLUSERS",
// "ZOVA_DISABLE_ROLLBACK" and "ZOVA_DISABLE_VISTA_RESTART_MANAGER". Installed: the product
// is installed; HasAdvertiseFolder: the earlier maintenance run left its mark. The values of
// MsiSecretPairs follow, then Hidden: the value of "MsiHiddenProperties" (nothing added when
// empty).
std::wstring BuildMsiCommandLine(const TMsiApplySettings& settings, const TMsiFolders& folders, bool installed,
                                 bool hasAdvertiseFolder, const std::wstring& hidden);

// The secret variables of the variable pairs and the secret properties of the property pairs
// (reserved names left out), as pairs of name and value: the command line gives them.
TStringList MsiSecretPairs(const std::wstring& propertyPairs, const std::wstring& variablePairs);
// The names whose values Windows Installer's own log must not show: those of MsiSecretPairs,
// ";"-separated.
std::wstring MsiHiddenPropertyNames(const std::wstring& propertyPairs, const std::wstring& variablePairs);
// Pairs comma text with the values of secret names (IsSecret) replaced by MaskedValue, and every
// other value as OutgoingVariableValue shows it (the secrets given on the command line masked).
std::wstring MaskSecretPairs(const std::wstring& pairs, bool (*isSecret)(std::wstring_view name));

}  // namespace zov
