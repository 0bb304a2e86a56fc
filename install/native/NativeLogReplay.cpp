// STAND-IN: replaced by the replay's own file.
#include "install/native/NativeActionLog.h"
#include "install/native/NativeEngine.h"
#include "platform/classes/SysUtils.h"

namespace zov {

bool ProcessNativeLogs(TNativeThread&, bool) { throw Exception(L"stand-in: ProcessNativeLogs"); }

}  // namespace zov
