// STAND-IN: replaced by the actions' own file.
#include "install/native/ServiceActions.h"

#include "install/native/NativeEngine.h"
#include "platform/classes/SysUtils.h"

namespace zov {

bool TNativeThread::InstallServiceAction() { throw Exception(L"stand-in: InstallServiceAction"); }
bool TNativeThread::ControlServiceAction() { throw Exception(L"stand-in: ControlServiceAction"); }
std::wstring BuildServiceDependencies(const std::wstring&) { throw Exception(L"stand-in: BuildServiceDependencies"); }

}  // namespace zov
