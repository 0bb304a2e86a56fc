// "ahadmin_wrapper_ex.dll": properties of the configuration sections at a site's or a
// folder's location ("system.webServer/directoryBrowse/enabled"), as exports of undecorated
// stdcall names.
#include <windows.h>

#include "platform/iisadmin/AdminConfig.h"

using namespace zov::iisadmin;

extern "C" {

BOOL WINAPI GetIISPropertyExW(int id, const wchar_t* folder, const wchar_t* name, wchar_t* buffer, int capacity) {
  return GetPropertyOf(&ExtendedElement, id, folder, name, buffer, capacity);
}

BOOL WINAPI SetIISPropertyExW(int id, const wchar_t* folder, const wchar_t* name, const wchar_t* value) {
  return SetPropertyOf(&ExtendedElement, id, folder, name, value);
}

}  // extern "C"
