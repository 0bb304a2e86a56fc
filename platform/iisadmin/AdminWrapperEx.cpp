// "ahadmin_wrapper_ex.dll": properties of the configuration sections at a site's or a
// folder's location ("system.webServer/directoryBrowse/enabled"), as exports of undecorated
// stdcall names.
#include <windows.h>

#include <string>

#include "platform/iisadmin/AdminConfig.h"

using namespace zov::iisadmin;

namespace {

std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

}  // namespace

extern "C" {

BOOL WINAPI GetIISPropertyExW(int id, const wchar_t* folder, const wchar_t* name, wchar_t* buffer, int capacity) {
  Answer(buffer, capacity, L"");
  try {
    const TAdminSession session;
    std::wstring attribute;
    const TElement section = ExtendedElement(session, id, Text(folder), Text(name), attribute);
    Answer(buffer, capacity, TextOf(section.get(), attribute));
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

BOOL WINAPI SetIISPropertyExW(int id, const wchar_t* folder, const wchar_t* name, const wchar_t* value) {
  try {
    const TAdminSession session;
    std::wstring attribute;
    const TElement section = ExtendedElement(session, id, Text(folder), Text(name), attribute);
    SetText(section.get(), attribute, Text(value));
    session.Commit();
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

}  // extern "C"
