// STAND-IN: replaced by the actions' own file.
#include "install/native/FileActions.h"

#include "install/native/NativeEngine.h"
#include "platform/classes/SysUtils.h"

namespace zov {

bool TNativeThread::CreateFolderAction() { throw Exception(L"stand-in: CreateFolderAction"); }
bool TNativeThread::DeleteFilesAction() { throw Exception(L"stand-in: DeleteFilesAction"); }
bool TNativeThread::CopyMoveLocalFilesAction() { throw Exception(L"stand-in: CopyMoveLocalFilesAction"); }
bool TNativeThread::InstallFilesAction() { throw Exception(L"stand-in: InstallFilesAction"); }
bool TNativeThread::InstallAssemblyAction() { throw Exception(L"stand-in: InstallAssemblyAction"); }
bool TNativeThread::CreateShortcutAction() { throw Exception(L"stand-in: CreateShortcutAction"); }
bool CopyFileReporting(const std::wstring&, const std::wstring&, LPPROGRESS_ROUTINE, DWORD, BOOL*, TNativeThread&) {
  throw Exception(L"stand-in: CopyFileReporting");
}
bool MoveFileReporting(const std::wstring&, const std::wstring&, LPPROGRESS_ROUTINE, TNativeThread&, DWORD) {
  throw Exception(L"stand-in: MoveFileReporting");
}
void ScheduleSelfRegistration(const std::wstring&, const std::wstring&) {
  throw Exception(L"stand-in: ScheduleSelfRegistration");
}
bool CreateShortcutLink(const std::wstring&, const std::wstring&, const std::wstring&, std::wstring&, int, int,
                        const std::wstring&, const std::wstring&, const std::wstring&) {
  throw Exception(L"stand-in: CreateShortcutLink");
}
TPlacementResult PlaceFile(TNativeThread&, const std::wstring&, const std::wstring&, const TFilePlacement&) {
  throw Exception(L"stand-in: PlaceFile");
}

}  // namespace zov
