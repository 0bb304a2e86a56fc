// Access lists of real folders in tests. Wine keeps an access list only as far as the owner's
// and everyone's file modes go, and reads the owner back as the user: a read-back shows
// whether anybody beyond SYSTEM, Administrators and that owner may change a folder.
#pragma once

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/files/Files.h"
#include "platform/security/FolderSecurity.h"
#include "platform/win/WinHandles.h"

namespace zov::testfixtures {

// A plain user of some domain, for access lists made up by the tests.
inline constexpr wchar_t kUser[] = L"S-1-5-21-1-2-3-1001";

// Nobody but SYSTEM, Administrators and the owner may change Folder, as read back.
inline bool OnlyAdministratorsAndOwnerChange(const std::wstring& folder) {
  const UniqueHandle opened = OpenFolderNoLink(StripTrailingBackslash(folder), READ_CONTROL,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  TFolderAccessFacts facts;
  if (!opened || !ReadFolderAccessFacts(opened.get(), facts)) return false;
  for (TAccessEntry& entry : facts.entries)
    if (entry.sid == facts.ownerSid) entry.sid = L"S-1-5-18";
  facts.ownerSid = L"S-1-5-32-544";
  return OnlyAdministratorsMayChange(facts);
}

// Lets everybody change Folder; false when the access list cannot be set.
inline bool OpenToEveryone(const std::wstring& folder) {
  UniqueLocal everyone;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                            reinterpret_cast<PSECURITY_DESCRIPTOR*>(everyone.put()),
                                                            nullptr))
    return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  return GetSecurityDescriptorDacl(everyone.get(), &present, &dacl, &defaulted) &&
         SetNamedSecurityInfoW(const_cast<wchar_t*>(StripTrailingBackslash(folder).c_str()), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                               nullptr) == ERROR_SUCCESS;
}

}  // namespace zov::testfixtures
