// Small routines that statements, the error report and the installation engines share:
// COM registration of files, telling 64-bit executables apart, solid-state drives,
// environment expansion, build constants read as flags, statement source entries, and
// GUID texts. No state of their own.
#pragma once

#include <string>
#include <string_view>

#include "platform/classes/StringList.h"

namespace zov {

// Registers (Register true) or unregisters a COM file: ".tlb" as a type library, ".exe"
// as a server program (started with /regserver or /unregserver), anything else as a
// library with DllRegisterServer/DllUnregisterServer. The file is loaded by its full path
// (a relative path gives false); its folder is the current folder during the call. Never
// raises.
bool RegisterComFile(std::wstring_view file, bool registerFile);
// Starts Exe with "/regserver" or "/unregserver" without waiting; true when it started.
// Raises EOSError when the process cannot be started.
bool RegisterComServerExe(std::wstring_view exe, bool registerFile);
// A PE file whose machine is not i386; false for anything else and unreadable files.
bool Is64BitExecutable(std::wstring_view file);
// The volume that holds Path lies on a disk without seek penalty.
bool IsSolidStateDrive(std::wstring_view path);
// %NAME% references replaced through the system's expansion; empty when the result would
// exceed 266,239 characters.
std::wstring ExpandEnvironmentText(std::wstring_view text);
// The build constant Name (names at even positions of the list, each followed by its
// value; the first equal name ignoring case decides) read as a flag; false when absent.
bool IsBuildConstantTrue(const TStringList& buildConstants, std::wstring_view name);
// A statement source entry is "source file*line": the file's name without folder and
// extension (empty without "*"), and the line (0 without "*" or a number).
std::wstring GetSourceEntryFile(std::wstring_view entry);
int GetSourceEntryLine(std::wstring_view entry);
// A new GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::wstring NewGuidText();
std::wstring NewGuidTextUpper();
// The packed form of a GUID text in braces that Windows Installer uses in key names: the
// first three groups reversed, the last two with neighbouring characters swapped.
std::wstring PackGuid(std::wstring_view guidText);

}  // namespace zov
