/*
 * Turns script statements about local users, groups and disk shares into calls to the system
 * helpers. Each handler reads its numbered parameters from the run, localizes and expands
 * descriptive texts, and passes the values on. Failures are not handled here: an exception from a
 * helper leaves the handler.
 */
#include "engine/statements/system/AccountStatements.h"

#include "engine/core/VariableStore.h"
#include "engine/statements/script/VariableStatements.h"
#include "engine/system/WindowsHelpers.h"
#include "platform/classes/SysUtils.h"

namespace zov {

namespace {

// A localized, expanded text parameter.
std::wstring TextParam(const TScriptRun& run, int n, int index) {
  return ExpandVariables(LocalizedParamText(run, n, index));
}

// "A|B" with ExpandPath on each part.
void SplitPathPair(const std::wstring& text, std::wstring& first, std::wstring& second) {
  const size_t bar = text.find(L'|');
  // Without a bar, find returns npos and substr takes the whole text as the first part; the second
  // part is then empty.
  first = ExpandPath(text.substr(0, bar));
  second = bar == std::wstring::npos ? std::wstring() : ExpandPath(text.substr(bar + 1));
}

}  // namespace

TStringList UserGroupNames(const std::wstring& commaText) {
  TStringList entries;
  entries.SetCommaText(commaText);
  TStringList names;
  for (int i = 0; i < entries.Count(); ++i) {
    TStringList fields;
    // An entry is itself comma text of which the first field is the name: "Staff,x",Guests, with
    // the quotes, yields Staff and Guests. Empty entries are skipped.
    fields.SetCommaText(entries[i]);
    if (fields.Count() > 0) names.Add(fields[0]);
  }
  return names;
}

void RunCreateGroup(TScriptRun& run) {
  CreateLocalGroup(ParamV(run, 3), ParamV(run, 1), TextParam(run, 2, 1));
}

void RunCreateUser(TScriptRun& run) {
  // Kept in a named variable so that it can be wiped both after success and before an exception is
  // passed on.
  std::wstring password = ParamV(run, 4);
  const TStringList groups = UserGroupNames(TextParam(run, 9, 3));
  try {
    CreateUserAccount(ParamV(run, 8), ParamV(run, 1), TextParam(run, 2, 1), TextParam(run, 3, 2), password,
                      ParamFlag(run, 5), ParamFlag(run, 6), ParamFlag(run, 7), groups);
  } catch (...) {
    WipeText(password);
    throw;
  }
  WipeText(password);
}

void RunDeleteUser(TScriptRun& run) { DeleteUserAccount(ParamV(run, 2), ParamV(run, 1)); }

void RunDeleteGroup(TScriptRun& run) { DeleteLocalGroup(ParamV(run, 2), ParamV(run, 1)); }

void RunCreateShare(TScriptRun& run) {
  // Declared first so that it stays in effect through both the path expansion and the share call.
  TRedirectionOff redirectionOff;
  std::wstring folder, server;
  SplitPathPair(run.Param(1), folder, server);
  CreateDiskShare(server, folder, TextParam(run, 2, 1), TextParam(run, 3, 2));
}

void RunDeleteShare(TScriptRun& run) {
  TRedirectionOff redirectionOff;
  std::wstring name, server;
  SplitPathPair(LocalizedParamText(run, 1, 1), name, server);
  DeleteDiskShare(server, name);
}

namespace {

const TStatementRegistration accountStatements[] = {
    {L"Create Group", {.handler = &RunCreateGroup}}, {L"Create User", {.handler = &RunCreateUser}},
    {L"Delete User", {.handler = &RunDeleteUser}},   {L"Delete Group", {.handler = &RunDeleteGroup}},
    {L"Create Share", {.handler = &RunCreateShare}}, {L"Delete Share", {.handler = &RunDeleteShare}},
};

}  // namespace

}  // namespace zov
