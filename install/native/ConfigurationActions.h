// Helpers of the environment, INI and ODBC actions.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/classes/StringList.h"

namespace zov {

class TNativeThread;

// SQLConfigDataSource of odbccp32.dll, loaded from the system folder for the call; false when
// it is missing.
bool ConfigOdbcDataSource(HWND window, WORD request, const std::wstring& driver, const std::wstring& attributes);
// "$NEWLINE$" becomes a line end; every "name=value" line adds its name and value.
void ParseAttributeLines(const std::wstring& text, TStringList& names, TStringList& values);

// The usage count an installation of the driver writes: one more than its key holds (1 when
// the key has none, 0 without a key).
int64_t NextOdbcUsageCount(const std::wstring& driverName);
// The registration of an ODBC driver whose files are in place (Driver the driver library's
// file name, Setup the setup library's or empty): its key with the usage count Count, its
// attributes, its files and its entry among the installed drivers. The driver's inverse is
// the action's, logged before the files are placed. False when a nested write stopped the run.
bool RegisterOdbcDriver(TNativeThread& thread, const std::wstring& driverName, const std::wstring& targetFolder,
                        const std::wstring& attributes, const std::wstring& driverFile, const std::wstring& setupFile,
                        int64_t count);

}  // namespace zov
