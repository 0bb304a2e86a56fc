// Statements on the registry ("Read Registry", "Check Registry", "Find All Registry",
// "Delete Registry", the build-time "Write Registry").
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/interpreter/StatementTable.h"
#include "engine/system/Registry.h"
#include "engine/system/Wow64.h"

namespace zov {

// Result words of "Check Registry"; "Read Registry" turns them (and BinaryValueWord) into "".
inline constexpr std::wstring_view NoComputerWord = L"NO$COMPUTER";
inline constexpr std::wstring_view NoKeyWord = L"NO$KEY";
inline constexpr std::wstring_view NoValueWord = L"NO$VALUE";
inline constexpr std::wstring_view UnknownTypeWord = L"UNKNOWN$TYPE";
inline constexpr std::wstring_view ReadErrorWord = L"READ$ERROR";
inline constexpr std::wstring_view BinaryValueWord = L"BINARY$VALUE";

// The remote computer of a statement for this root: only the local machine and the users
// roots are reached remotely; the name is expanded and gets a leading "\\".
std::wstring RemoteComputerForRoot(HKEY root, std::wstring_view computer);

// The bodies of the statements, in the current registry view. Computer empty means this
// computer. Key may start with one backslash.
std::wstring CheckRegistryValue(HKEY root, const std::wstring& computer, const std::wstring& key,
                                const std::wstring& valueName);
std::wstring ReadRegistryValue(HKEY root, const std::wstring& computer, const std::wstring& key,
                               const std::wstring& valueName);
// Names of the subkeys or of the values ("(Default)" for the default value) joined by
// "$NEWLINE$"; empty on any failure.
std::wstring FindAllRegistryNames(HKEY root, const std::wstring& computer, const std::wstring& key, bool subkeys);
// The key with everything below it, or one value of it. Nothing happens when the computer
// cannot be reached; a failed deletion is not reported.
void DeleteRegistryEntry(HKEY root, const std::wstring& computer, const std::wstring& key,
                         const std::wstring& valueName, bool wholeKey);
// A key whose expansion is empty, or one of whose levels expands to nothing ("Software\$EMPTY$",
// "$APPKEY$\$EMPTY$"), names the root or a parent of what the script meant; such deletions
// are refused.
bool KeyLostLevels(std::wstring_view rawKey);

// ---- Seams into modules that come later -----------------------------------------------------

struct TRegistryStatementHooks {
  // Native permission override: the key's access rights taken over before a deletion
  // (nothing when the override is off or fails). The result goes back to
  // RestoreRegistryPermissions after a value deletion; releasing it frees what it holds.
  std::function<std::shared_ptr<void>(HKEY root, const std::wstring& key, const std::wstring& machine)>
      OverrideRegistryPermissions;
  std::function<void(const std::shared_ptr<void>& saved)> RestoreRegistryPermissions;
};
TRegistryStatementHooks& RegistryStatementHooks();

// ---- Handlers -------------------------------------------------------------------------------

void RunReadRegistry(TScriptRun& run);
void RunCheckRegistry(TScriptRun& run);
void RunFindAllRegistry(TScriptRun& run);
void RunDeleteRegistry(TScriptRun& run);

}  // namespace zov
