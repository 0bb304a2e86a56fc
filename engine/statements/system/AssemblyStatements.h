// Statements that register code with the system at once, outside the installation engines:
// "Register Assembly" (regasm), "Generate Native Images" (ngen) and "Run .NET Installer Class"
// (installutil), each tried from the newest framework to the oldest until one succeeds;
// "Remove Assemblies", which removes the setup package's assemblies from the global assembly
// cache through the engine's own assembly tool; and "Register Library" (a COM library, server
// program or type library). Each waits for what it starts while messages are served.
#pragma once

#include <string>
#include <vector>

#include "engine/interpreter/StatementTable.h"

namespace zov {

// The Windows folder the framework tools are found under, with a trailing backslash; empty
// (the default) means the system's. Tests name a folder of their own.
extern std::wstring AssemblyToolsWindowsFolder;

// The framework tool Name ("regasm.exe") of v4.0, v2.0 and v1.1, in the order they are tried.
std::vector<std::wstring> FrameworkToolPaths(const std::wstring& name);

// The file of an assembly given by its display name ("Name, Version=..., PublicKeyToken=...")
// in the 2.0 cache, else the 4.0 cache; the display name itself when neither holds it.
std::wstring FindAssemblyByDisplayName(const std::wstring& displayName);

// Runs Utility with "/u" and each assembly name and version of the package's MsiAssemblyName
// table, waiting each time; the last exit code, 0 when there is nothing to remove or the
// package cannot be read.
int RemovePackageAssemblies(const std::wstring& package, const std::wstring& utility);

// Writes the engine's assembly tool (its resource "MGACY") into the support folder as
// "mgacy.exe"; its path, or empty when it could not be written.
std::wstring ExtractGacUtil();

// ---- Handlers -------------------------------------------------------------------------------

void RunRegisterAssembly(TScriptRun& run);
void RunGenerateNativeImages(TScriptRun& run);
void RunRunDotNetInstallerClass(TScriptRun& run);
void RunRemoveAssemblies(TScriptRun& run);
void RunRegisterLibrary(TScriptRun& run);

}  // namespace zov
