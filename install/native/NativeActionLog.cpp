// STAND-IN: replaced by the action log's own file. Records the inverse's name and the data as
// given, without key or folder levels.
#include "install/native/NativeActionLog.h"

#include "engine/core/VariableStore.h"
#include "engine/system/Wow64.h"
#include "platform/classes/SysUtils.h"

namespace zov {

TStringList PendingNativeElements;
TStringList PendingNativeData;
TStringList PendingNativeWeights;
TStringList PendingNativeBitness;

void LogNativeAction(const std::wstring& action, const std::wstring& data) {
  if (SameText(GetVariable(L"NATIVE_LOGGING"), L"FALSE")) return;
  PendingNativeElements.Add(L"inverse of " + action);
  PendingNativeData.Add(data);
  PendingNativeWeights.Add(L"0");
  PendingNativeBitness.Add(TargetBitness);
}
void RemoveLastNativeLogEntry() {
  if (SameText(GetVariable(L"NATIVE_LOGGING"), L"FALSE")) return;
  for (TStringList* list : {&PendingNativeElements, &PendingNativeData, &PendingNativeWeights, &PendingNativeBitness})
    if (!list->Empty()) list->Delete(list->Count() - 1);
}
void FlushNativeLogs(const std::wstring&, std::wstring&) { throw Exception(L"stand-in: FlushNativeLogs"); }
bool NativeLogLinesPending() { return !PendingNativeElements.Empty(); }
void FlushNativeLogsToCurrentBase() { throw Exception(L"stand-in: FlushNativeLogsToCurrentBase"); }
std::wstring GetNativeLogBase() { throw Exception(L"stand-in: GetNativeLogBase"); }
bool NativeLogsExist(const std::wstring&, bool) { throw Exception(L"stand-in: NativeLogsExist"); }
bool NativeLogsInstalled() { throw Exception(L"stand-in: NativeLogsInstalled"); }
int GetProductInstallState(const std::wstring&) { throw Exception(L"stand-in: GetProductInstallState"); }
void LoadNativeLogs() { throw Exception(L"stand-in: LoadNativeLogs"); }
void SaveNativeLogs() { throw Exception(L"stand-in: SaveNativeLogs"); }

}  // namespace zov
