// STAND-IN: replaced by the actions' own file.
#include <windows.h>

#include "install/native/NativeEngine.h"
#include "platform/classes/SysUtils.h"

namespace zov {

bool TNativeThread::WriteRegistryAction() { throw Exception(L"stand-in: WriteRegistryAction"); }
bool TNativeThread::CreateFileTypeAction() { throw Exception(L"stand-in: CreateFileTypeAction"); }
bool TNativeThread::WriteRegistryText(HKEY, const std::wstring&, bool, const std::wstring&, const std::wstring&) {
  throw Exception(L"stand-in: WriteRegistryText");
}
bool TNativeThread::WriteRegistryNumber(HKEY, const std::wstring&, bool, const std::wstring&, int64_t) {
  throw Exception(L"stand-in: WriteRegistryNumber");
}

}  // namespace zov
