/*
 * Reads, lists and deletes registry keys and values for script statements, on this computer or a
 * remote one. A handler splits its first parameter at "|" to find the computer, switches to the
 * target registry view, and passes the work to a body function that reports problems as a result
 * word, an empty text or not at all. Queries end by storing their text in the script's output
 * variable. Deletion first passes KeyLostLevels, which compares the key as written with its
 * expansion, and then works from the deepest subkeys upwards.
 */
#include "engine/statements/system/RegistryStatements.h"

#include <cstdint>
#include <vector>

#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/PrePass.h"
#include "engine/statements/installation/BuildTimeStatements.h"
#include "engine/statements/script/VariableStatements.h"
#include "engine/system/Registry.h"
#include "engine/system/Wow64.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// Queries ask for read access only, so they also work on keys the user may not change.
constexpr REGSAM kKeyRead = KEY_READ;  // 131097

// A key path as the registry object opens it: one leading backslash means "from the root".
std::wstring RelativeKey(std::wstring_view key) {
  // RegOpenKeyExW does not accept a leading backslash. "\Software\A" becomes "Software\A"; a
  // second leading backslash would stay.
  if (!key.empty() && key.front() == L'\\') key.remove_prefix(1);
  return std::wstring(key);
}

// The root a statement works below: the root itself, or that root of a remote computer.
class TStatementRoot {
 public:
  // False when the remote computer cannot be reached.
  bool Connect(HKEY root, const std::wstring& computer) {
    // Without a computer name the predefined root is used directly. A null root counts as failure
    // here too, so callers tell the two failures apart by testing root themselves.
    if (computer.empty()) {
      root_ = root;
      return root != nullptr;
    }
    if (!root || RegConnectRegistryW(computer.c_str(), root, remote_.put()) != ERROR_SUCCESS) return false;
    root_ = remote_.get();
    return true;
  }
  HKEY get() const { return root_; }

 private:
  // Borrowed: either a predefined root or the handle remote_ holds. Use get() only after Connect
  // returned true and while this object exists.
  HKEY root_ = nullptr;
  UniqueRegKey remote_;
};

// Two upper-case digits a byte, high half first, without separators: the bytes 1F 0A give "1F0A".
std::wstring HexOfData(const std::vector<BYTE>& data) {
  static const wchar_t digits[] = L"0123456789ABCDEF";
  std::wstring hex;
  hex.reserve(data.size() * 2);
  for (BYTE b : data) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 15]);
  }
  return hex;
}

// The strings of a multi-string value up to the first empty one, joined by "$NEWLINE$".
std::wstring MultiStringOfData(const std::vector<BYTE>& data) {
  // The division drops an odd last byte, so the copy below stays within both buffers.
  std::wstring all(data.size() / sizeof(wchar_t), L'\0');
  if (!all.empty()) memcpy(all.data(), data.data(), all.size() * sizeof(wchar_t));
  std::wstring out;
  size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    size_t end = all.find(L'\0', start);
    if (end == std::wstring::npos) end = all.size();
    // An empty string ends the list, as in the registry's double-null ending. "A\0B\0\0" gives
    // "A$NEWLINE$B": the third search starts on a null and stops. Data without the final nulls is
    // still taken up to its end.
    if (end == start) break;
    if (!first) out += L"$NEWLINE$";
    out.append(all, start, end - start);
    first = false;
    start = end + 1;
  }
  return out;
}

// The names of an enumeration's CR LF list. Only CR LF separates them: a name may hold a
// lone CR or LF.
std::vector<std::wstring> SplitNames(const std::wstring& text) {
  std::vector<std::wstring> names;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    names.push_back(text.substr(start, end - start));
    // Steps over both separator characters. After a last name without CR LF this lands beyond the
    // text and ends the loop, and a CR LF at the very end adds no empty name.
    start = end + 2;
  }
  return names;
}

// Subkeys first, deepest first, then the key itself. The registry nests at most 512 levels.
void DeleteKeyTree(HKEY root, const std::wstring& key, const std::wstring& machine, int depth) {
  // Bounds the recursion; the first call passes 0.
  if (depth > 512) return;
  std::wstring names;
  // The complete list of names is fetched before the first deletion, because removing subkeys
  // during an enumeration by index would shift the rest and skip some.
  if (EnumRegKeyNames(root, key, machine, names))
    for (const std::wstring& name : SplitNames(names)) DeleteKeyTree(root, key + L"\\" + name, machine, depth + 1);
  int error = 0;
  // Comes last because Windows does not delete a key that still has subkeys. The error is dropped:
  // if a subkey could not be removed, its parents stay as well and the other branches are still
  // processed.
  DeleteRegKey(root, key, machine, error);
}

// Counts runs of characters between backslashes, so leading, trailing and doubled backslashes add
// nothing: "\A\\B\" has 2 levels.
size_t KeyLevels(std::wstring_view key) {
  size_t levels = 0;
  bool inLevel = false;
  for (wchar_t c : key) {
    if (c == L'\\') {
      inLevel = false;
    } else if (!inLevel) {
      inLevel = true;
      ++levels;
    }
  }
  return levels;
}

}  // namespace

std::wstring RemoteComputerForRoot(HKEY root, std::wstring_view computer) {
  // For other roots the computer name is dropped, and the empty result makes the callers work on
  // this computer.
  if (root != HKEY_LOCAL_MACHINE && root != HKEY_USERS) return {};
  return RemoteMachineForRoot(root, ExpandVariables(computer));
}

std::wstring CheckRegistryValue(HKEY root, const std::wstring& computer, const std::wstring& key,
                                const std::wstring& valueName) {
  try {
    TStatementRoot base;
    // A null root means the statement's root code was not recognised, which is reported as a
    // missing key and not as an unreachable computer.
    if (!base.Connect(root, computer)) return std::wstring(root ? NoComputerWord : NoKeyWord);
    UniqueRegKey opened;
    if (RegOpenKeyExW(base.get(), RelativeKey(key).c_str(), 0, kKeyRead | RegistryViewFlags.load(), opened.put()) !=
        ERROR_SUCCESS)
      return std::wstring(NoKeyWord);
    DWORD type = 0, size = 0;
    // Asks for type and size without fetching data, so that a missing value is told apart from one
    // that exists but cannot be read.
    if (RegQueryValueExW(opened.get(), valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      return std::wstring(NoValueWord);
    std::vector<BYTE> data;
    if (QueryValue(opened.get(), valueName, type, data) != ERROR_SUCCESS) return std::wstring(ReadErrorWord);
    switch (type) {
      case REG_SZ:
      case REG_EXPAND_SZ: return TextOfData(data);
      case REG_DWORD: {
        // A DWORD value can be stored with fewer than four bytes; copying four would then read
        // past the buffer.
        if (data.size() < sizeof(int32_t)) return std::wstring(ReadErrorWord);
        // Signed on purpose of the result text: the stored bytes FF FF FF FF read as "-1", not
        // "4294967295".
        int32_t value = 0;
        memcpy(&value, data.data(), sizeof value);
        return IntToStr(value);
      }
      case REG_BINARY: return HexOfData(data);
      case REG_MULTI_SZ: return MultiStringOfData(data);
      default: return std::wstring(UnknownTypeWord);
    }
  } catch (const std::exception&) {
    // An exception, such as a failed allocation for the data, becomes a result word too, so the
    // handler still gets to set its output variable.
    return std::wstring(ReadErrorWord);
  }
}

std::wstring ReadRegistryValue(HKEY root, const std::wstring& computer, const std::wstring& key,
                               const std::wstring& valueName) {
  // Shares the lookup of "Check Registry" and blanks its result words afterwards. A script
  // therefore cannot tell a missing value from an empty one here and needs "Check Registry" for
  // that.
  std::wstring value = CheckRegistryValue(root, computer, key, valueName);
  for (std::wstring_view word :
       {NoComputerWord, NoKeyWord, NoValueWord, UnknownTypeWord, ReadErrorWord, BinaryValueWord})
    if (value == word) return {};
  return value;
}

std::wstring FindAllRegistryNames(HKEY root, const std::wstring& computer, const std::wstring& key, bool subkeys) {
  try {
    TStatementRoot base;
    if (!base.Connect(root, computer)) return {};
    UniqueRegKey opened;
    if (RegOpenKeyExW(base.get(), RelativeKey(key).c_str(), 0, kKeyRead | RegistryViewFlags.load(), opened.put()) !=
        ERROR_SUCCESS)
      return {};
    DWORD count = 0, longest = 0;
    LONG rc = subkeys ? RegQueryInfoKeyW(opened.get(), nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr)
                      : RegQueryInfoKeyW(opened.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                         &longest, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return {};
    // The reported longest name does not count the terminating null, hence the extra element.
    std::vector<wchar_t> buffer(static_cast<size_t>(longest) + 1);
    std::wstring out;
    for (DWORD i = 0;; ++i) {
      DWORD length = static_cast<DWORD>(buffer.size());
      rc = subkeys ? RegEnumKeyExW(opened.get(), i, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr)
                   : RegEnumValueW(opened.get(), i, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
      // A longer name may have been added since the sizes were queried. The buffer then grows once
      // to 32768 characters, above the registry's limit for value names; if that is still too
      // small, the next pass returns empty.
      if (rc == ERROR_MORE_DATA && buffer.size() < 32768) {
        buffer.resize(32768);
        // Repeats the same index after the loop's ++i. At index 0 the unsigned counter wraps to
        // its maximum and back to 0, which is well defined.
        --i;
        continue;
      }
      if (rc == ERROR_NO_MORE_ITEMS) break;
      // A failure halfway discards the names collected so far, so a script does not take a partial
      // list for a complete one.
      if (rc != ERROR_SUCCESS) return {};
      if (i > 0) out += L"$NEWLINE$";
      // The default value has an empty name, which would otherwise show up as a blank entry in the
      // list.
      if (length == 0 && !subkeys)
        out += L"(Default)";
      else
        out.append(buffer.data(), length);
    }
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

bool KeyLostLevels(std::wstring_view rawKey) {
  // The levels are those the script wrote: its own backslashes, read as the expansion reads
  // the text, so that a backslash inside a reference ("$A\B$") separates nothing. Each written
  // level must expand to levels that are all there; the expanded key as a whole must keep as
  // many levels as were written.
  auto levelLost = [](std::wstring_view written) {
    // A variable may supply several levels, such as "Software\App", but none of them may be empty.
    // A backslash at either end or a doubled one shows that a part inside the value was blank.
    const std::wstring value = ExpandPath(written);
    return value.empty() || value.front() == L'\\' || value.back() == L'\\' ||
           value.find(L"\\\\") != std::wstring::npos;
  };
  size_t levels = 0;
  size_t start = 0;
  // Runs one position past the end so that the last level is closed like the others; the size test
  // comes first and keeps rawKey[i] in range.
  for (size_t i = 0; i <= rawKey.size();) {
    if (i == rawKey.size() || rawKey[i] == L'\\') {
      // Empty stretches between written backslashes are skipped, so a leading or doubled backslash
      // in the script is no lost level.
      if (i > start) {
        if (levelLost(rawKey.substr(start, i - start))) return true;
        ++levels;
      }
      start = ++i;
      continue;
    }
    if (rawKey[i] == L'$') {
      const size_t close = rawKey.find(L'$', i + 1);
      // Only a defined variable is jumped over as a whole. With "$A\B$" undefined, the scan moves
      // on by one character and the backslash inside separates two levels.
      if (close != std::wstring_view::npos && close > i + 1 && IsVariableDefined(rawKey.substr(i + 1, close - i - 1))) {
        i = close + 1;
        continue;
      }
    }
    ++i;
  }
  // No written level at all means the root itself. The count then covers the expansion as a whole:
  // "$APPKEY$\Settings" has 2 written levels and passes with "Software\App\Settings", which has 3,
  // while a result of 1 level would be refused.
  return levels == 0 || KeyLevels(ExpandPath(rawKey)) < levels;
}

void DeleteRegistryEntry(HKEY root, const std::wstring& computer, const std::wstring& key,
                         const std::wstring& valueName, bool wholeKey) {
  // The connection only tests whether the computer answers and is closed at once; the calls below
  // take the computer's name instead.
  if (!computer.empty()) {
    TStatementRoot probe;
    if (!probe.Connect(root, computer)) return;
  }
  // Backslashes at the end are cut as well, so that a key written as "\" comes out empty and is
  // caught by the next test.
  std::wstring path = RelativeKey(key);
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  // An empty path would address the root, so neither its subkeys nor its own values are deleted.
  if (path.empty()) return;
  TRegistryStatementHooks& hooks = RegistryStatementHooks();
  std::shared_ptr<void> saved;
  // Must precede the deletion, which may depend on the rights taken over. The hook is optional,
  // and saved stays null without it.
  if (hooks.OverrideRegistryPermissions) saved = hooks.OverrideRegistryPermissions(root, path, computer);
  if (wholeKey) {
    // The key is about to go, so its earlier rights are released without being restored.
    saved.reset();
    DeleteKeyTree(root, path, computer, 0);
    return;
  }
  int error = 0;
  DeleteRegValue(root, path, valueName, computer, error);
  // The key outlives the deletion of one value and gets its earlier rights back, whether or not
  // the deletion worked.
  if (saved && hooks.RestoreRegistryPermissions) hooks.RestoreRegistryPermissions(saved);
}

TRegistryStatementHooks& RegistryStatementHooks() {
  // Created on the first call, so a module can install its hooks during start-up regardless of
  // initialization order.
  static TRegistryStatementHooks hooks;
  return hooks;
}

// ---- Handlers -------------------------------------------------------------------------------

namespace {

const std::wstring kReadRegistryTag = L"Read Registry Action";
const std::wstring kCheckRegistryTag = L"Check Registry Action";
const std::wstring kFindAllRegistryTag = L"Find All Registry Action";

void RunRegistryQuery(TScriptRun& run, bool read) {
  std::wstring target, computer;
  // "RESULT|PC1" gives the variable RESULT and the computer PC1. The computer part is still
  // unexpanded; RemoteComputerForRoot expands it.
  SplitAtSeparator(run.Param(1), L"|", target, computer);
  const HKEY root = RegistryRootFromCode(ParamInt(run, 2));
  const std::wstring key = ParamP(run, 3);
  const std::wstring valueName = ParamP(run, 4);
  const std::wstring& tag = read ? kReadRegistryTag : kCheckRegistryTag;
  DefineOutputVariable(target, tag);
  std::wstring result;
  {
    // The view applies to this block only and has ended before the variable is set.
    TTargetRegistryView view;
    const std::wstring remote = RemoteComputerForRoot(root, computer);
    result = read ? ReadRegistryValue(root, remote, key, valueName) : CheckRegistryValue(root, remote, key, valueName);
  }
  SetVariableChecked(target, result, tag);
}

}  // namespace

void RunReadRegistry(TScriptRun& run) { RunRegistryQuery(run, true); }
void RunCheckRegistry(TScriptRun& run) { RunRegistryQuery(run, false); }

void RunFindAllRegistry(TScriptRun& run) {
  std::wstring target, computer;
  SplitAtSeparator(run.Param(1), L"|", target, computer);
  const HKEY root = RegistryRootFromCode(ParamInt(run, 2));
  const std::wstring key = ParamP(run, 3);
  const bool subkeys = ParamFlag(run, 4);
  DefineOutputVariable(target, kFindAllRegistryTag);
  std::wstring names;
  {
    TTargetRegistryView view;
    names = FindAllRegistryNames(root, RemoteComputerForRoot(root, computer), key, subkeys);
  }
  SetVariableChecked(target, names, kFindAllRegistryTag);
}

void RunDeleteRegistry(TScriptRun& run) {
  std::wstring codeText, computer;
  SplitAtSeparator(run.Param(1), L"|", codeText, computer);
  HKEY root = RegistryRootFromCode(TextToIntOrRaise(codeText));
  // A code that names no root means the current user here, unlike in the queries, where it yields
  // a result word or an empty list.
  if (!root) root = HKEY_CURRENT_USER;
  const std::wstring rawKey = run.Param(2);
  const std::wstring key = ExpandPath(rawKey);
  const std::wstring valueName = ParamP(run, 3);
  const bool wholeKey = ParamFlag(run, 4);
  // The check needs the key as written, because the expanded text no longer shows that a level is
  // gone: "Software\$EMPTY$" would otherwise delete below "Software".
  if (KeyLostLevels(rawKey)) {
    WriteSetupLogLine(L"    Delete Registry: the key \"" + rawKey + L"\" expands to \"" + key +
                      L"\", which loses or empties a level of the key as written; nothing deleted");
    return;
  }
  TTargetRegistryView view;
  DeleteRegistryEntry(root, RemoteComputerForRoot(root, computer), key, valueName, wholeKey);
}

namespace {

// The result variable is the part before the computer name.
void CheckRegistryQuery(TParameterCheck& check, int i) {
  const std::wstring p1 = check.Param(i, 1);
  // Without a "|" find returns npos and substr keeps the whole parameter as the variable name.
  check.RequiredDefine(i, p1.substr(0, p1.find(L'|')));
}

const TStatementRegistration registryStatements[] = {
    {L"Read Registry", {.handler = &RunReadRegistry, .rule = CheckedBy(&CheckRegistryQuery)}},
    {L"Check Registry", {.handler = &RunCheckRegistry, .rule = CheckedBy(&CheckRegistryQuery)}},
    {L"Find All Registry", {.handler = &RunFindAllRegistry, .rule = RequiredOutput(1)}},
    {L"Delete Registry", {.handler = &RunDeleteRegistry}},
    {L"Write Registry", {.handler = &RunBuildTimeStatement}},
};

}  // namespace

}  // namespace zov
