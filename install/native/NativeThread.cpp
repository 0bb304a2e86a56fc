// STAND-IN: replaced by the engine thread's own file (entry, spooling, Execute, progress).
#include "install/native/NativeEngine.h"

#include "engine/core/VariableStore.h"
#include "platform/classes/SysUtils.h"

namespace zov {

TStringList NativeSpoolList;
uint64_t NativeTotalWeight = 0;
std::atomic<bool> NativeThreadFinished{false};
std::atomic<int32_t> NativeResultCode{0};
std::wstring NativeErrorText;
std::atomic<bool> NativeRebootNeeded{false};
bool NativeIs64BitWindows = false;

TNativeThread::TNativeThread() = default;
TNativeThread::~TNativeThread() = default;

bool TNativeThread::AddProgress(const std::wstring&, int64_t weight) {
  int64_t total = 0;
  if (!TryStrToInt64(GetVariable(L"NATIVE_PROGRESS"), total)) total = 0;
  SetVariable(L"NATIVE_PROGRESS", std::to_wstring(total + weight), L"");
  return !Terminated();
}
void TNativeThread::SaveProgress() { SetVariable(L"NATIVE_PROGRESS_BACKUP", GetVariable(L"NATIVE_PROGRESS"), L""); }
void TNativeThread::RestoreProgress() { SetVariable(L"NATIVE_PROGRESS", GetVariable(L"NATIVE_PROGRESS_BACKUP"), L""); }
void TNativeThread::BroadcastEnvironmentChange() {
  SendNotifyMessageW(HWND_BROADCAST, WM_WININICHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"));
}
void TNativeThread::Execute() { throw Exception(L"stand-in: TNativeThread::Execute"); }

bool RunNativeEngine(const std::wstring& mode, const TParameterLists*, const THashedStringList*, bool, int) {
  throw Exception(L"stand-in: RunNativeEngine " + mode);
}

DWORD CALLBACK CopyProgressRoutine(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE,
                                   HANDLE, LPVOID data) {
  auto* thread = static_cast<TNativeThread*>(data);
  return thread->AddProgress(L"$IGNORE$", 0) ? PROGRESS_CONTINUE : PROGRESS_CANCEL;
}

}  // namespace zov
