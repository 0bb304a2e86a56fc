// STAND-IN: replaced by the files-in-use file.
#include "install/native/FilesInUse.h"

#include "platform/classes/SysUtils.h"

namespace zov {

bool DeleteLockedFile(const std::wstring& path, bool, bool& moved, std::unique_ptr<TSecurityStuff>&) {
  moved = false;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
std::wstring PendingMoveFolder() { throw Exception(L"stand-in: PendingMoveFolder"); }
bool CreatePendingMoveFile(std::wstring&) { throw Exception(L"stand-in: CreatePendingMoveFile"); }
bool MoveFileOnReboot(const std::wstring&, const std::wstring&) { throw Exception(L"stand-in: MoveFileOnReboot"); }

}  // namespace zov
