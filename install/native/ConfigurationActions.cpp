// STAND-IN: replaced by the actions' own file.
#include "install/native/ConfigurationActions.h"

#include "install/native/NativeEngine.h"
#include "platform/classes/SysUtils.h"

namespace zov {

bool TNativeThread::SetEnvironmentAction() { throw Exception(L"stand-in: SetEnvironmentAction"); }
bool TNativeThread::EditIniFileAction() { throw Exception(L"stand-in: EditIniFileAction"); }
bool TNativeThread::CreateOdbcDsnAction() { throw Exception(L"stand-in: CreateOdbcDsnAction"); }
bool TNativeThread::InstallOdbcDriverAction() { throw Exception(L"stand-in: InstallOdbcDriverAction"); }
bool ConfigOdbcDataSource(HWND, WORD, const std::wstring&, const std::wstring&) {
  throw Exception(L"stand-in: ConfigOdbcDataSource");
}
void ParseAttributeLines(const std::wstring&, TStringList&, TStringList&) {
  throw Exception(L"stand-in: ParseAttributeLines");
}

}  // namespace zov
