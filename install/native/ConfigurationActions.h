// Helpers of the environment, INI and ODBC actions.
#pragma once

#include <windows.h>

#include <string>

#include "platform/classes/StringList.h"

namespace zov {

// SQLConfigDataSource of odbccp32.dll, loaded for the call; false when it is missing.
bool ConfigOdbcDataSource(HWND window, WORD request, const std::wstring& driver, const std::wstring& attributes);
// "$NEWLINE$" becomes a line end; every "name=value" line adds its name and value.
void ParseAttributeLines(const std::wstring& text, TStringList& names, TStringList& values);

}  // namespace zov
