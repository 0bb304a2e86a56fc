// STAND-IN: replaced by the prompts' own file. Decides without asking.
#include "install/native/NativePrompts.h"

#include "engine/core/VariableStore.h"
#include "install/native/NativeEngine.h"
#include "platform/classes/SysUtils.h"

namespace zov {

bool TNativeThread::HandleNativeError(const std::wstring&, bool& retry, bool failed) {
  retry = false;
  if (!failed) return false;
  const std::wstring setting = GetVariable(L"NATIVE_ERROR");
  if (SameText(setting, L"RETRY")) retry = true;
  if (SameText(setting, L"ABORT")) {
    SetVariable(L"ZOVA_IsCancelled", L"TRUE", L"Native Error Processor");
    return true;
  }
  return false;
}

bool TNativeThread::DecideOverwrite(const std::wstring&, const std::wstring& target, bool& overwrite) {
  overwrite = GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES ||
              !SameText(GetVariable(L"NATIVE_OVERWRITE"), L"NEVER");
  return false;
}

bool IsSourceFileNewer(const std::wstring&, const std::wstring&, std::wstring&, std::wstring&, std::wstring&,
                       std::wstring&) {
  throw Exception(L"stand-in: IsSourceFileNewer");
}
void FormatFileDateText(const std::wstring&, std::wstring&) { throw Exception(L"stand-in: FormatFileDateText"); }
bool AcquireNativeSource() { throw Exception(L"stand-in: AcquireNativeSource"); }

}  // namespace zov
