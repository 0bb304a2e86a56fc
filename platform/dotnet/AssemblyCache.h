// The .NET framework folders and the global assembly cache, over the framework's own fusion
// library: the native engine installs assemblies through it and its replay removes them, and
// the engine's assembly tool (platform/assemblytool) removes a package's assemblies.
//
// The framework keys are read in this process's own registry view: the 32-bit build gets the
// 32-bit framework, the 64-bit build the 64-bit one, whose fusion library is the one that
// loads into it. Both install into the one cache.
#pragma once

#include <windows.h>
#include <fusion.h>

#include <string>

#include "platform/win/WinHandles.h"

namespace zov {

// Where the framework keys are read: HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\.NETFramework".
// Tests point it at a key of their own; a change forgets the folders found so far.
void SetFrameworkKey(const std::wstring& key);
const std::wstring& FrameworkKey();

// The value "InstallRoot" with a trailing backslash; empty while it is missing or no plain
// local folder path. Kept for the process once found.
std::wstring GetFrameworkRoot();
// Version 0: the v1.1.4322 folder, 1: v2.0.50727, 2: v4.0.30319, each when its policy key
// exists; 3: the newest of the three. Empty when none applies or the root is unknown.
std::wstring GetFrameworkFolder(int version);

// The install reference of this system's setups: the opaque-string scheme, the reference id
// given as identifier and "Quillmont" as its non-canonical data.
class TAssemblyReference {
 public:
  explicit TAssemblyReference(std::wstring referenceId);
  TAssemblyReference(const TAssemblyReference&) = delete;
  TAssemblyReference& operator=(const TAssemblyReference&) = delete;
  const FUSION_INSTALL_REFERENCE* get() const noexcept { return &reference_; }

 private:
  std::wstring identifier_;
  FUSION_INSTALL_REFERENCE reference_{};
};

class TAssemblyCacheInfo {
 public:
  // Loads "Fusion.dll" from GetFrameworkFolder(3) and asks it for the cache; without .NET
  // (no folder, no library, no entry point, or a failed call) there is no cache.
  TAssemblyCacheInfo();
  ~TAssemblyCacheInfo();  // the cache goes before its library
  TAssemblyCacheInfo(const TAssemblyCacheInfo&) = delete;
  TAssemblyCacheInfo& operator=(const TAssemblyCacheInfo&) = delete;

  bool Available() const noexcept { return static_cast<bool>(cache_); }
  // The fusion library's path, empty when none was loaded.
  const std::wstring& LibraryPath() const noexcept { return libraryPath_; }
  // Installs the assembly whose manifest ManifestPath holds, refreshed (forced when asked)
  // under the reference ReferenceId. False without a cache or on a failure code.
  bool InstallAssembly(const std::wstring& manifestPath, const std::wstring& referenceId, bool forceRefresh);
  // Uninstalls the assembly of the display name AssemblyName, under the reference unless
  // WithoutReference. False without a cache or on a failure code.
  bool UninstallAssembly(const std::wstring& assemblyName, const std::wstring& referenceId, bool withoutReference);
  // The result code of the last call (E_NOINTERFACE without a cache).
  HRESULT LastResult() const noexcept { return lastResult_; }

 private:
  UniqueModule library_;
  ComPtr<IAssemblyCache> cache_;
  std::wstring libraryPath_;
  HRESULT lastResult_ = E_NOINTERFACE;
};

}  // namespace zov
