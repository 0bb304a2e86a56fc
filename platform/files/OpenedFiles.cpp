/*
 * Opens, checks, rewrites, copies and deletes files through handles, so that a path swapped later
 * cannot redirect the work. OpenFileForUpdate yields a handle with the read, write and delete
 * rights that RewriteOpenedFile and DeleteOpenedFile need. It and CopyOpenedFile both rely on
 * IsPlainDiskFile to refuse anything else.
 */
#include "platform/files/OpenedFiles.h"

#include <vector>

#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

bool IsPlainDiskFile(HANDLE file) {
  FILE_BASIC_INFO basic{};
  return GetFileType(file) == FILE_TYPE_DISK &&
         GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic)) &&
         !(basic.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

UniqueHandle OpenFileForUpdate(const std::wstring& path, bool create, DWORD& error, std::wstring& text,
                               bool* created) {
  const auto open = [&] {
    // Sharing only reads keeps others from writing, renaming or deleting the file while the handle
    // is held.
    UniqueHandle opened(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                    create ? OPEN_ALWAYS : OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // OPEN_ALWAYS also succeeds on an existing file and tells so only through the last error,
    // which must be read before another call changes it.
    if (created) *created = opened && create && GetLastError() != ERROR_ALREADY_EXISTS;
    return opened;
  };
  UniqueHandle file = open();
  if (!file && GetLastError() == ERROR_ACCESS_DENIED) {
    // A read-only file: the attribute goes on the file itself (a link is left alone), then
    // the file is opened again as above.
    UniqueHandle attributes(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_BASIC_INFO basic{};
    if (attributes && GetFileInformationByHandleEx(attributes.get(), FileBasicInfo, &basic, sizeof(basic)) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) && !(basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // Zero attributes would mean "leave unchanged", so a file with only the read-only bit gets
      // NORMAL instead.
      basic.FileAttributes = (basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
      SetFileInformationByHandle(attributes.get(), FileBasicInfo, &basic, sizeof(basic));
      attributes.reset();
      file = open();
    } else {
      // The attribute calls may have replaced the last error; the first refusal is what gets
      // reported.
      SetLastError(ERROR_ACCESS_DENIED);
    }
  }
  if (!file) {
    error = GetLastError();
    text = SysErrorMessage(error);
    return {};
  }
  if (!IsPlainDiskFile(file.get())) {
    error = 0;
    text = L"it is no plain file";
    return {};
  }
  error = 0;
  return file;
}

// This only marks the file; it goes once its handles are closed.
bool DeleteOpenedFile(HANDLE file) {
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof(dispose)) != FALSE;
}

// Cutting at the end position matters for shorter content: 4 bytes over 10 would otherwise leave 6
// old ones behind.
bool RewriteOpenedFile(HANDLE file, std::string_view bytes) {
  LARGE_INTEGER start{};
  return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && WriteAllBytes(file, bytes) && SetEndOfFile(file);
}

bool CopyOpenedFile(HANDLE file, const std::wstring& target, TCopyWrite write) {
  if (!IsPlainDiskFile(file)) return false;
  // The sharing must allow the rights the first handle already holds, writing and deleting
  // included, or the reopening fails.
  const UniqueHandle source(ReOpenFile(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       FILE_FLAG_SEQUENTIAL_SCAN));
  if (!source) return false;
  const std::wstring name = LongPathForm(target);
  UniqueHandle copy(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!copy) return false;
  std::vector<char> buffer(1 << 20);
  bool whole = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      whole = false;
      break;
    }
    // A successful read of zero bytes is the end of the file, so an empty file gives an empty
    // copy.
    if (got == 0) break;
    if (!WriteAllBytes(copy.get(), std::string_view(buffer.data(), got))) {
      whole = false;
      break;
    }
  }
  whole = whole && (write == TCopyWrite::Cached || FlushFileBuffers(copy.get()));
  // The copy was opened without sharing, so it must be closed before it can be deleted by name.
  copy.reset();
  if (!whole) DeleteFileW(name.c_str());
  return whole;
}

}  // namespace zov
