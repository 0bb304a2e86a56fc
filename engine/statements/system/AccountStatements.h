// Statements on local users and groups and on network shares: "Create Group", "Create User",
// "Delete User", "Delete Group", "Create Share" and "Delete Share". They report nothing: the
// status of the system's calls is not looked at.
#pragma once

#include <string>

#include "engine/interpreter/StatementTable.h"
#include "platform/classes/StringList.h"

namespace zov {

// The groups of "Create User" parameter 9: of every comma-text entry, itself read as comma
// text, the first field.
TStringList UserGroupNames(const std::wstring& commaText);

// ---- Handlers -------------------------------------------------------------------------------

void RunCreateGroup(TScriptRun& run);
void RunCreateUser(TScriptRun& run);
void RunDeleteUser(TScriptRun& run);
void RunDeleteGroup(TScriptRun& run);
void RunCreateShare(TScriptRun& run);
void RunDeleteShare(TScriptRun& run);

}  // namespace zov
