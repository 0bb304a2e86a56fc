/*
 * Looks up an RCDATA resource in the running executable and copies its bytes into the caller's
 * string, which stays unchanged when the result is false.
 */
#include "platform/win/OwnResources.h"

#include <windows.h>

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

}  // namespace zov
