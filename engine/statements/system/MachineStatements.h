// Statements on processes, windows, services and other machines: "Check Process",
// "Terminate Process", "Terminate Program", "Check Service", "Check Computer" (on the
// reachability worker), "Remote Run Program" and "Find All Computers".
#pragma once

#include <string>
#include <vector>

#include "engine/interpreter/StatementTable.h"

namespace zov {

// The result word of "Check Service" for a service state (-1: not installed or not readable).
std::wstring ServiceStateWord(int state);

// "Terminate Program" asks at most this many distinct windows to close.
inline constexpr size_t kTerminateProgramWindows = 10;

// "Check Computer": the machine and the time limit in seconds (0: none) of "Machine|Limit".
void SplitComputerAndLimit(const std::wstring& text, std::wstring& machine, int& limitSeconds);

// "Remote Run Program": whether Machine names this computer (empty, ".", its NetBIOS name or
// that name with the user's DNS domain), where WMI takes no credentials.
bool NamesThisComputer(const std::wstring& machine, const std::wstring& computerName, const std::wstring& dnsDomain);

// "Find All Computers": a record of the directory's answer.
struct TComputerRecord {
  std::wstring DnsHostName;
  std::wstring PrimaryGroupId;
};
// The directory query of "Find All Computers" in one replaceable function: runs the query
// text and gives the records found before any error (Error then says what failed). The system
// one goes through ActiveX Data Objects with the directory provider.
using TDirectoryQuery = void (*)(const std::wstring& query, std::vector<TComputerRecord>& records, std::wstring& error);
// nullptr puts the system's query back.
void SetDirectoryQuery(TDirectoryQuery query);
// The directory base: with UserDomain the logon server and the user's DNS domain as
// "server/DC=a,DC=b", else "server/path". Empty when the base cannot be pasted into the query's
// quoted path (it holds a single quote).
std::wstring DirectoryBase(bool userDomain, const std::wstring& logonServer, const std::wstring& dnsDomain,
                           const std::wstring& server, const std::wstring& path);
// The query text for a base.
std::wstring ComputerQueryText(const std::wstring& base);
// The names of the records joined by "|", domain controllers (primary group 516) left out
// unless asked for.
std::wstring JoinComputerNames(const std::vector<TComputerRecord>& records, bool withDomainControllers);

// ---- Handlers -------------------------------------------------------------------------------

void RunCheckProcess(TScriptRun& run);
void RunTerminateProcess(TScriptRun& run);
void RunTerminateProgram(TScriptRun& run);
void RunCheckService(TScriptRun& run);
void RunCheckComputer(TScriptRun& run);
void RunRemoteRunProgram(TScriptRun& run);
void RunFindAllComputers(TScriptRun& run);

}  // namespace zov
