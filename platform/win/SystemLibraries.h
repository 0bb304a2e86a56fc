// Where the engine takes the DLLs it runs: system DLLs from the system folder only, its own
// DLLs and the ones a script names by full path only. Nothing is ever searched for in the
// program folder (the user's Downloads, say) or the current folder.
#pragma once

#include <windows.h>

#include <string>

namespace zov {

// Limits the process's own searches to the system folder. The process entry calls it before
// anything else runs (no static initialiser, no delay-loaded import).
void RestrictDllSearchToSystemFolder() noexcept;

// A system DLL by file name, from the system folder only; nullptr (and the last error) when
// it is absent. Windows that lack the search flags get the system folder's full path.
HMODULE LoadSystemLibrary(const wchar_t* name) noexcept;

// Where the libraries a DLL itself needs are searched.
enum class TDependencySearch {
  SystemFolder,  // system DLLs only
  OwnFolder,     // the DLL's folder first (a COM server with its own helpers beside it)
};
// A DLL by its full path ("C:\..." or "\\server\..."); nullptr with ERROR_BAD_PATHNAME for a
// relative path, which the current folder or PATH would otherwise complete.
HMODULE LoadLibraryByFullPath(const std::wstring& path, TDependencySearch dependencies) noexcept;
// True for "X:\..." and "\\..." paths.
bool IsFullPath(const std::wstring& path) noexcept;

// A function of a module bound by name; nullptr when the module or the function is absent.
template <class Fn>
Fn BindProc(HMODULE module, const char* name) noexcept {
  if (!module) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The system DLLs outside the loader's known list (comctl32, uxtheme, version, msimg32) are
// imported late (the build links them as delay imports): the first call of one of their
// functions loads the DLL through LoadSystemLibrary. Loading comctl32 by name keeps the
// manifest's side-by-side binding, so it is still version 6.

}  // namespace zov
