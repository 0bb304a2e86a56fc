// Questions to the management service of this computer (WMI), each bounded in time: the query
// runs on a thread of its own, since connecting alone can hang for as long as the service
// takes to start, and the caller that has waited the limit goes on without it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace zov {

// How long the base-board question may take.
inline constexpr DWORD kBaseBoardTimeLimitMs = 10000;

// The named properties of the first row of a WQL Query in NameSpace ("root\CIMV2"), each as
// text (a null property gives the empty text). False, and Values empty, when the service
// cannot be reached, the query fails or has no row, or TimeLimitMs passes first.
bool QueryFirstManagementRow(const std::wstring& nameSpace, const std::wstring& query,
                             const std::vector<std::wstring>& properties, DWORD timeLimitMs,
                             std::vector<std::wstring>& values);

// The manufacturer and product of the first base board joined by one blank; empty when the
// question has no answer in time.
std::wstring GetBaseBoardText(DWORD timeLimitMs = kBaseBoardTimeLimitMs);

}  // namespace zov
