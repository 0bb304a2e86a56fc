#include "platform/win/SystemLibraries.h"

#include <delayimp.h>

namespace zov {

void RestrictDllSearchToSystemFolder() noexcept {
  // Bound by name: Windows before 8 has it only with an update, and the engine must still
  // start there. Runs before the C run-time is set up, so it uses nothing but kernel32.
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  if (auto set = BindProc<SetDefaultDllDirectoriesFn>(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories"))
    set(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

namespace {

// Windows without the search flags rejects them with ERROR_INVALID_PARAMETER.
bool SearchFlagsUnsupported(HMODULE module) noexcept { return !module && GetLastError() == ERROR_INVALID_PARAMETER; }

}  // namespace

HMODULE LoadSystemLibrary(const wchar_t* name) noexcept {
  HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!SearchFlagsUnsupported(module)) return module;
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  const size_t nameLength = wcslen(name);
  if (length == 0 || length + 1 + nameLength >= MAX_PATH) return nullptr;
  path[length] = L'\\';
  wmemcpy(path + length + 1, name, nameLength + 1);
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

bool IsFullPath(const std::wstring& path) noexcept {
  if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/'))
    return (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
  return path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
}

HMODULE LoadLibraryByFullPath(const std::wstring& path, TDependencySearch dependencies) noexcept {
  if (!IsFullPath(path)) {
    SetLastError(ERROR_BAD_PATHNAME);
    return nullptr;
  }
  const DWORD flags = dependencies == TDependencySearch::OwnFolder
                          ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                          : LOAD_LIBRARY_SEARCH_SYSTEM32;
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, flags);
  if (!SearchFlagsUnsupported(module)) return module;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

namespace {

// The delay-load helper asks before it loads a DLL itself; the answer is the system
// folder's copy. (When there is none, the helper's own load runs under the search limits
// the process entry set.)
FARPROC WINAPI LoadDelayedImport(unsigned notification, PDelayLoadInfo info) noexcept {
  if (notification != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
  wchar_t name[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, info->szDll, -1, name, MAX_PATH) == 0) return nullptr;
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(LoadSystemLibrary(name)));
}

}  // namespace

}  // namespace zov

extern "C" {
PfnDliHook __pfnDliNotifyHook2 = zov::LoadDelayedImport;
}
