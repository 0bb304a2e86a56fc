#include "platform/win/OwnResources.h"

#include <windows.h>

#include "platform/win/WinHandles.h"

namespace zov {

bool OwnResourceBytes(const wchar_t* name, std::string& bytes) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, name, MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!resource) return false;
  HGLOBAL loaded = LoadResource(module, resource);
  const DWORD size = SizeofResource(module, resource);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data || size == 0) return false;
  bytes.assign(static_cast<const char*>(data), size);
  return true;
}

bool WriteResourceFile(const std::wstring& path, const std::string& bytes) {
  UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  const bool whole = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                     written == bytes.size();
  file.reset();
  if (!whole) DeleteFileW(path.c_str());
  return whole;
}

bool WriteOwnResourceFile(const wchar_t* name, const std::wstring& path) {
  std::string bytes;
  return OwnResourceBytes(name, bytes) && WriteResourceFile(path, bytes);
}

}  // namespace zov
