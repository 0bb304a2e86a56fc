// The bootstrap of a run: before the script's first statement it decides whether this is a
// first installation, a maintenance run of the installed instance or an upgrade of an older
// one, publishes the product identity and the engine cache folders, and loads what an earlier
// run saved (component selections, folders, saved variables, installer properties, pins).
#pragma once

#include <functional>
#include <string>

#include "platform/classes/StringList.h"

namespace zov {

// The maintenance decision for the run in progress (its script file names the state files).
// Runs in the interpreter's prologue, again when OVERRIDECACHE moves the engine cache, and from
// "Transform Instance".
void RunBootstrap();
// The same for a given script file (support folder + program name + ".msi").
void RunBootstrap(const std::wstring& scriptFile);

// Set by the bootstrap: the TARGETDIR of a fresh run, and the folder where plug-in libraries
// and media are looked for (both with a trailing backslash).
extern std::wstring DefaultTargetFolder;
extern std::wstring MediaFolder;
// The pin records of the earlier run (its ".lnk" file, one record a line), read when its pins
// are removed.
extern THashedStringList PreviousPinRecords;

// The installed-state questions the bootstrap asks, replaceable as a whole (tests, or the
// installation engines binding their own routines). The defaults ask Windows Installer
// (msi.dll, bound at run time) and look for the native action logs.
struct TInstalledStateQueries {
  // 5 when the product is installed (natively, or as Windows Installer's product state).
  std::function<int(const std::wstring& productCode)> GetProductInstallState;
  // The installed product's package code equals PackageCode (ignoring case).
  std::function<bool(const std::wstring& productCode, const std::wstring& packageCode)> ProductPackageCodeIs;
  // Windows Installer's state of the product; -1 (unknown) when msi.dll is not there.
  std::function<int(const std::wstring& productCode)> QueryProductState;
  // The four native action logs exist at Base.
  std::function<bool(const std::wstring& base)> NativeLogsExist;
};
TInstalledStateQueries& InstalledStateQueries();
// Puts the default queries back.
void ResetInstalledStateQueries();

// The native action log's answers, which live above the interpreter: bound once by the
// installation engine's side, and kept by ResetInstalledStateQueries. The default queries
// raise while they are not bound.
struct TNativeLogQueries {
  // The four native action logs exist at Base.
  std::function<bool(const std::wstring& base)> NativeLogsExist;
  // 5 when the product is installed natively, else Windows Installer's state of it.
  std::function<int(const std::wstring& productCode)> GetProductInstallState;
};
TNativeLogQueries& NativeLogQueries();

}  // namespace zov
