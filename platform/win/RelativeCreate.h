// ntdll's NtCreateFile relative to an open folder: an entry opened (or made) by its name inside
// a folder the caller holds, so that no path is looked up again between a check and a use.
// Header only: zov.lib, which links none of the engine's modules, uses it too.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <string>

namespace zov {

using NtCreateFileFn = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                    ULONG, ULONG, ULONG, PVOID, ULONG);

// Name inside the open folder Parent, compared without case, through Create (ntdll's
// NtCreateFile); the status it gives, and the handle in Opened. Name must fit a counted
// string (at most 32767 characters).
inline LONG CreateInFolder(NtCreateFileFn create, HANDLE parent, const std::wstring& name, ACCESS_MASK access,
                           ULONG fileAttributes, ULONG share, ULONG disposition, ULONG options, HANDLE& opened) {
  std::wstring text = name;
  UNICODE_STRING unicodeName;
  unicodeName.Buffer = text.data();
  unicodeName.Length = unicodeName.MaximumLength = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicodeName, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io{};
  opened = nullptr;
  return create(&opened, access, &attributes, &io, nullptr, fileAttributes, share, disposition, options, nullptr, 0);
}

}  // namespace zov
