// The bootstrap's questions about a native installation, answered by the native action log:
// the interpreter lies below the installation engines and cannot ask them itself.
#include "engine/interpreter/Bootstrap.h"
#include "install/native/NativeActionLog.h"

namespace zov {

namespace {

const bool nativeLogQueriesBound = [] {
  TNativeLogQueries& queries = NativeLogQueries();
  queries.NativeLogsExist = [](const std::wstring& base) { return NativeLogsExist(base, false); };
  queries.GetProductInstallState = [](const std::wstring& productCode) { return GetProductInstallState(productCode); };
  return true;
}();

}  // namespace

}  // namespace zov
