// "Set Access Control": grants accounts read or full access to a file or folder, a network
// share, a registry key, a service or a printer, or leaves the object an empty access list or
// none at all.
#pragma once

#include <windows.h>
#include <accctrl.h>

#include <string>
#include <vector>

#include "engine/interpreter/StatementTable.h"
#include "platform/security/ObjectSecurity.h"

namespace zov {

// One allowing entry the statement adds: access mask and inheritance flags.
struct TGrantEntry {
  ACCESS_MASK Mask;
  BYTE Flags;
};
// The entries of a read or a full grant on a printer or on any other object.
std::vector<TGrantEntry> GrantEntries(bool full, bool printer);

// Adds the grants of one account to List: for each grant asked for (read, then full) the
// account's entries are taken out first, so that it ends with the last grant's entries only.
void GrantAccount(TAccessList& list, PSID account, bool read, bool full, bool printer);

// Where the statement reads and writes the access list of an object it names (everything but
// a registry key, which it opens itself). Wine keeps no access lists on files, shares,
// services or printers, so tests put their own in. Both return a Windows status code.
struct TNamedSecurityFunctions {
  DWORD (*read)(const std::wstring& name, SE_OBJECT_TYPE type, TObjectSecurity& security);
  // A null Dacl removes the list altogether.
  DWORD (*write)(const std::wstring& name, SE_OBJECT_TYPE type, PACL dacl);
};
const TNamedSecurityFunctions& SystemNamedSecurityFunctions();
// nullptr puts the system's functions back; the table must outlive its use.
void SetNamedSecurityFunctions(const TNamedSecurityFunctions* functions);

// The root of a key text of the statement ("HKCR\", "HKCU\", "HKLM\", "HKU\", "HKCC\") and the
// key below it; nullptr for any other prefix.
HKEY AccessControlKeyRoot(const std::wstring& text, std::wstring& subKey);

// ---- Handlers -------------------------------------------------------------------------------

void RunSetAccessControl(TScriptRun& run);

}  // namespace zov
