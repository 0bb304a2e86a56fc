// Helpers of the service actions.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "platform/classes/StringList.h"

namespace zov {

class TNativeThread;

// The dependency list of CreateServiceW: names (each ended by a NUL), then "+" groups, then a
// NUL. "$NULL$" stands for "~"; entries are separated by "[~]". Empty entries are left out.
std::wstring BuildServiceDependencies(const std::wstring& text);

// The creation of the service of an "Install Service" record (Fields) whose program file is
// in place at ProgramFile: the service itself, its description, the inverse. False when the
// run must stop (a cancelled prompt, termination, a stopped nested write).
bool CreateNativeService(TNativeThread& thread, const TStringList& fields, const std::wstring& programFile);

// StartServiceW, or what a test puts in its place to see the arguments handed over (Wine's
// service manager drops empty ones before the service sees them).
extern std::function<BOOL(SC_HANDLE service, DWORD count, const wchar_t** arguments)> NativeStartService;

}  // namespace zov
