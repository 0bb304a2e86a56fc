// Helpers of the environment, INI and ODBC actions.
#pragma once

#include <windows.h>

#include <string>

#include "platform/classes/StringList.h"

namespace zov {

class TNativeThread;

// SQLConfigDataSource of odbccp32.dll, loaded from the system folder for the call; false when
// it is missing.
bool ConfigOdbcDataSource(HWND window, WORD request, const std::wstring& driver, const std::wstring& attributes);
// "$NEWLINE$" becomes a line end; every "name=value" line adds its name and value.
void ParseAttributeLines(const std::wstring& text, TStringList& names, TStringList& values);

// The registration of an ODBC driver whose files are in place (Driver the driver library's
// file name, Setup the setup library's or empty): its key with the usage count one higher,
// its attributes, its files and its entry among the installed drivers, then the inverse.
// False when a nested write stopped the run.
bool RegisterOdbcDriver(TNativeThread& thread, const std::wstring& driverName, const std::wstring& targetFolder,
                        const std::wstring& attributes, const std::wstring& driverFile, const std::wstring& setupFile);

}  // namespace zov
