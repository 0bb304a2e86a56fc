/*
 * Finds or creates a setup's cache folder, and writes and reads the state kept there: component
 * lists, folder choices and script variables, as lines of UTF-8 text. The base folder comes from
 * OVERRIDECACHE, else from the path registered for the product, else from the shell's folders; an
 * elevated run then checks it and may swap it for a freshly named one. On saving, values are
 * encoded to one line each, secret ones are encrypted, and the finished file replaces the old one
 * in a single move. Secrets are found by scanning the script's statements, so those lists must be
 * loaded when state is saved or a variable is tested. The interpreter reaches this code through
 * its service table, filled during static initialization.
 */
#include "engine/core/EngineCache.h"

#include <windows.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <algorithm>
#include <map>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/Components.h"
#include "engine/core/EngineValues.h"
#include "engine/core/InterpreterServices.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "engine/system/Registry.h"
#include "engine/system/SystemInfo.h"
#include "engine/system/Wow64.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/security/FolderSecurity.h"
#include "platform/security/Randomness.h"
#include "platform/win/CommandLine.h"
#include "platform/win/WinHandles.h"

namespace zov {

// Names only; the values are fetched from the variable store when the state is written. A load
// adds the names it meets, so the next save carries them on.
THashedStringList SavedVariableNames;
// Alternates name and value: even entries are names, odd ones their values. Saving relies on this
// to find the name that belongs to a value.
TStringList SavedPropertyList;
bool EngineCacheRemoved = false;
bool StateWriteFull = false;

namespace {

constexpr std::wstring_view kLoadTag = L"LoadComponents";
// Stands for one line break inside a saved value. The files hold one value per line, so a raw
// break would shift every line after it.
constexpr std::wstring_view kNewline = L"$NEWLINE$";

// Variables marked as secrets by the dialog engine (password fields).
THashedStringList& MarkedSecrets() {
  // Built on the first call, so code that runs before this file's globals are constructed still
  // gets a live list.
  static THashedStringList names;
  return names;
}

// Statement parameters that hold a password; a variable they name is a secret.
struct TPasswordParameter {
  std::wstring_view statement;
  int parameter;
  bool brackets = false;  // names variables as [NAME], not $NAME$
};
// One row per password parameter. The statement text has to match the entry in StatementNames, and
// the number goes to GetStatementParam as it stands.
constexpr TPasswordParameter kPasswordParameters[] = {
    {L"Create User", 4},          {L"Remote Run Program", 4},    {L"Schedule Task", 14},
    {L"Install Service", 14},     {L"Run Program As", 6},        {L"Extract 7Zip Archive", 4},
    {L"Test 7Zip Archive", 2},    {L"Compress 7Zip Archive", 2}, {L"Delete 7Zip Archive", 2},
    {L"List 7Zip Archive", 2},
    // A data source's attributes carry its login ("UID=[USER]", "PWD=[PASSWORD]").
    {L"Create ODBC DSN", 4, true},
};
// "Install Service" hands its password to the package as property 7.
constexpr std::wstring_view kServicePasswordProperty = L"_7";

// Every name between a pair of dollar signs in Text.
void AddReferencedNames(std::wstring_view text, THashedStringList& names) {
  // "$A$ and $B$" yields A and B: after a pair the search resumes behind its closing sign, so the
  // text between two pairs is not taken for a name. "$$" gives an empty name, which is skipped,
  // and an unpaired last sign ends the scan.
  size_t open = text.find(L'$');
  while (open != std::wstring_view::npos) {
    const size_t close = text.find(L'$', open + 1);
    if (close == std::wstring_view::npos) break;
    const std::wstring name(text.substr(open + 1, close - open - 1));
    if (!name.empty() && names.IndexOf(name) < 0) names.Add(name);
    open = text.find(L'$', close + 1);
  }
}

// Builds a new list on each call by comparing every statement with every table row, so a caller
// with many names should call it once and keep the result.
THashedStringList ScriptSecretVariables() {
  THashedStringList names;
  // Both lists are read with the same index, so the shorter one sets the bound.
  const int count = std::min(StatementNames.Count(), StatementGuids.Count());
  for (int i = 0; i < count; ++i) {
    for (const TPasswordParameter& p : kPasswordParameters) {
      if (!StatementNames.Is(i, p.statement)) continue;
      try {
        std::wstring text = GetStatementParam(ParameterLists, StatementGuids[i], p.parameter);
        // Turning both brackets into dollar signs lets the same scan serve here: "PWD=[PASSWORD]"
        // becomes "PWD=$PASSWORD$" and yields PASSWORD.
        if (p.brackets)
          for (wchar_t& c : text)
            if (c == L'[' || c == L']') c = L'$';
        AddReferencedNames(text, names);
      } catch (const Exception&) {
        // A statement with fewer parameters names no password.
      }
    }
  }
  return names;
}

// The revision code that names the per-revision folder.
std::wstring RevisionFolderCode() {
  // The installed revision's code is taken only when the layout code is 3 and such a code is
  // known; otherwise the script's own code names the folder.
  if (ScriptValues.LayoutCode == 3 && !InstalledRevisionCode.empty()) return InstalledRevisionCode;
  return ScriptValues.RevisionCode;
}

// Keeps the separator: "C:\a\b.dat" gives "C:\a\". A path without any separator gives an empty
// string.
std::wstring FolderOfPath(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/:");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

// The trailing backslash has to go first, or "C:\a\b\" would come back unchanged instead of as
// "C:\a\".
std::wstring ParentFolder(const std::wstring& folder) {
  return FolderOfPath(StripTrailingBackslash(folder));
}

bool IsNt() {
  bool isNT = false;
  int major = 0, minor = 0, servicePack = 0;
  GetWindowsVersion(isNT, major, minor, servicePack);
  return isNT;
}

// An empty result means the shell named no folder; callers test for that before building on it.
std::wstring SpecialFolder(int csidl) {
  std::wstring path;
  if (!GetSpecialFolderPath(csidl, path)) return {};
  return path;
}

// Lines of a text, split at CR LF, LF or CR; a last line without a break counts.
std::vector<std::string> SplitByteLines(std::string_view bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(bytes.substr(start));
      break;
    }
    lines.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
    // CR LF is one break. Without this step each CR LF would add an empty line and upset the
    // counting of lines behind the sections.
    if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
  }
  return lines;
}

// With the mark left in place, a first line of "$" would not compare equal and one section end
// would be missed.
std::string_view SkipUtf8Bom(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return bytes;
}

// Encoding here guarantees that one call writes exactly one line, whatever the text holds.
void AppendLine(std::string& out, std::wstring_view line) {
  out += WideToUtf8(EncodeSavedLine(line));
  out += "\r\n";
}

// An empty list still writes its "$" line, because the reader tells the sections apart by position
// alone.
void AppendSection(std::string& out, const TStringList& list) {
  for (const std::wstring& item : list) AppendLine(out, item);
  out += "$\r\n";
}

// Items 11 to 14.
void AppendVariablePairs(std::string& out) {
  THashedStringList secrets = ScriptSecretVariables();
  for (const std::wstring& name : SavedVariableNames) {
    AppendLine(out, name);
    // The order matters: the command line is masked first, then breaks are encoded, and only then
    // is a secret encrypted. The decrypted text therefore already has its break markers, and the
    // second encoding in AppendLine finds nothing left to change.
    const std::wstring value = EncodeSavedLine(OutgoingVariableValue(name, GetVariable(name)));
    // The script's secrets are gathered once above, not again for every name.
    if (secrets.IndexOf(name) >= 0 || MarkedSecrets().IndexOf(name) >= 0)
      AppendLine(out, ProtectSecret(value));
    else
      AppendLine(out, value);
  }
  // This name marks the tail of the file: on reading it, LoadStateFile takes the next two pairs as
  // the fixed ones below. Keep it behind the saved variables and keep exactly two pairs after it.
  AppendLine(out, L"ZOVA64WOW");
  AppendLine(out, TargetBitness);
  AppendLine(out, L"OVERRIDECACHE");
  AppendLine(out, GetVariable(L"OVERRIDECACHE"));
  AppendLine(out, L"NATIVE_ENGINE");
  AppendLine(out, GetVariable(L"NATIVE_ENGINE"));
}

// Text without the prefix passes through unchanged, so plain and encrypted values can stand in the
// same file. An encrypted value that cannot be decrypted loads as empty.
std::wstring LoadedValue(const std::wstring& stored) {
  if (stored.starts_with(ProtectedValuePrefix)) return UnprotectSecret(stored);
  return stored;
}

// One section of a state file: its lines, and whether its "$" line was there.
struct TSection {
  std::vector<std::wstring> lines;
  bool complete = false;
};

// Leaves index just behind the "$" line, so repeated calls read successive sections. When the
// lines run out first, what was gathered is returned with complete still false.
TSection ReadSection(const TStringList& lines, int& index) {
  TSection section;
  while (index < lines.Count()) {
    const std::wstring& line = lines[index++];
    if (line == L"$") {
      section.complete = true;
      break;
    }
    section.lines.push_back(line);
  }
  return section;
}

// Each name is checked after the previous one was added, so a name repeated in the input is added
// once too.
void AddMissingNames(TStringList& list, const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names)
    if (list.IndexOf(name) < 0) list.Add(name);
}

void ReplaceList(TStringList& list, const std::vector<std::wstring>& names) {
  list.Clear();
  for (const std::wstring& name : names) list.Add(name);
}

// Fills any gap with "FALSE" so that Put has an entry to replace. The index is not checked against
// ComponentNames; callers pass one that exists there.
void SetSelection(int index, const std::wstring& selection) {
  while (ComponentSelection.Count() <= index) ComponentSelection.Add(L"FALSE");
  ComponentSelection.Put(index, selection);
}

// The sections of a plain load: known components are updated, the others added, so that a
// state loaded twice neither doubles the components nor their sizes.
void ApplyPlainSections(const TSection (&s)[6], bool skipSizes) {
  // Names and selections belong together by position, so one section without the other is of no
  // use and nothing is applied.
  if (!s[0].complete || !s[1].complete) return;
  const size_t pairs = std::min(s[0].lines.size(), s[1].lines.size());
  for (size_t i = 0; i < pairs; ++i) {
    const std::vector<int> known = IndicesOfComponent(s[0].lines[i]);
    if (known.empty()) {
      // The name goes in first, which makes Count() - 1 its index. No description is added, so
      // ComponentDescriptions can stay shorter than ComponentNames.
      ComponentNames.Add(s[0].lines[i]);
      SetSelection(ComponentNames.Count() - 1, s[1].lines[i]);
    }
    // A name may stand in the list more than once, and every such entry gets the selection. For a
    // name just added, known is empty and the loop does nothing.
    for (int index : known) SetSelection(index, s[1].lines[i]);
  }
  TStringList* lists[] = {&DeletedComponents, &InvisibleComponents, &LockedComponents};
  for (int k = 0; k < 3; ++k) {
    // Reading stops at the first incomplete section, so once one is missing here the later ones
    // are missing as well.
    if (!s[2 + k].complete) return;
    AddMissingNames(*lists[k], s[2 + k].lines);
  }
  if (!s[5].complete || skipSizes) return;
  // Lines go in pairs of name and size; a last name without a size is left out by the i + 1 test.
  for (size_t i = 0; i + 1 < s[5].lines.size(); i += 2) StoreComponentSize(s[5].lines[i], s[5].lines[i + 1]);
}

// Differs from the plain load in three ways: names not yet defined are ignored, the deleted,
// invisible and locked lists are replaced instead of extended, and the sizes are not applied.
void ApplyMergedSections(const TSection (&s)[6]) {
  if (!s[0].complete || !s[1].complete) return;
  const size_t pairs = std::min(s[0].lines.size(), s[1].lines.size());
  for (size_t i = 0; i < pairs; ++i)
    for (int index : IndicesOfComponent(s[0].lines[i])) SetSelection(index, s[1].lines[i]);
  TStringList* lists[] = {&DeletedComponents, &InvisibleComponents, &LockedComponents};
  for (int k = 0; k < 3; ++k) {
    if (!s[2 + k].complete) return;
    ReplaceList(*lists[k], s[2 + k].lines);
  }
}

// Writes the high half of each byte first, so the byte 0x3F becomes "3F"; BytesOfHex reads the
// digits in the same order.
std::string HexOf(const BYTE* data, DWORD size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(size * 2);
  for (DWORD i = 0; i < size; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

// Takes digits of either case. On false, bytes may hold the part read so far and must not be used.
// Empty text succeeds with no bytes, which is why UnprotectSecret also tests for an empty blob.
bool BytesOfHex(std::wstring_view hex, std::vector<BYTE>& bytes) {
  if (hex.size() % 2 != 0) return false;
  auto nibble = [](wchar_t c) -> int {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
  };
  bytes.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<BYTE>(hi * 16 + lo));
  }
  return true;
}

using TCryptProtectData = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, PVOID, DWORD, DATA_BLOB*);
using TCryptUnprotectData = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, PVOID, DWORD, DATA_BLOB*);

// The module handle lives in a static, so functions bound from it stay callable after the call
// that bound them.
HMODULE Crypt32() {
  static UniqueModule module(LoadSystemLibrary(L"crypt32.dll"));
  return module.get();
}

// Folders this run created for the cache, by name (upper case) with the object each one was:
// a folder removed and made again by someone else under the same name is not this run's.
std::map<std::wstring, TObjectIdentity>& FoldersCreatedByRun() {
  static std::map<std::wstring, TObjectIdentity> folders;
  return folders;
}

bool CreatedByRun(const std::wstring& folder) {
  const auto found = FoldersCreatedByRun().find(UpperCase(StripTrailingBackslash(folder)));
  if (found == FoldersCreatedByRun().end()) return false;
  // Asks for attributes only and shares everything, so the check does not get in the way of others
  // who have the folder open.
  const UniqueHandle opened = OpenFolderNoLinkOnPath(StripTrailingBackslash(folder), FILE_READ_ATTRIBUTES,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  TObjectIdentity now;
  return opened && IdentityOfHandle(opened.get(), now) && now == found->second;
}

bool CreateFolderLevel(const std::wstring& folder, bool protect) {
  // Success depends on the creation alone. If the identity cannot be read, the folder is simply
  // not recorded, and later checks judge it by its permissions instead of by CreatedByRun.
  if (!(protect ? CreateProtectedFolder(folder) : CreateDirectoryLong(folder))) return false;
  const UniqueHandle opened =
      OpenFolderNoLink(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  TObjectIdentity identity;
  if (opened && IdentityOfHandle(opened.get(), identity))
    FoldersCreatedByRun()[UpperCase(StripTrailingBackslash(folder))] = identity;
  return true;
}

// The fresh base that replaced an untrusted revision folder in this run, by that folder.
std::map<std::wstring, std::wstring>& ReplacedCacheBases() {
  static std::map<std::wstring, std::wstring> bases;
  return bases;
}

// An elevated all-users run keeps secrets and state in the revision folder below Base: an
// existing one that others may change (anyone can create folders in the all-users application
// data) is never taken over.
std::wstring TrustedAllUsersBase(const std::wstring& base) {
  const std::wstring folder = base + ScriptValues.RevisionCode;
  // A folder that does not exist yet leaves the base as it is; in an elevated run
  // CreateEngineCacheFolder later makes it with protection.
  if (!DirectoryExistsAttr(folder) || CreatedByRun(folder)) return base;
  const std::wstring key = UpperCase(folder);
  // The replacement has a random name, so it must be remembered: without this lookup each call in
  // the run would return a different base.
  const auto known = ReplacedCacheBases().find(key);
  if (known != ReplacedCacheBases().end()) return known->second;
  if (IsAdministratorsOnlyFolder(folder)) return base;

  const std::wstring fresh = AppendTrailingBackslash(SpecialFolder(CSIDL_COMMON_APPDATA)) + L"zov" + RandomNameText() + L"\\";
  // Recorded before anything is created, so a failed attempt is not repeated under another name
  // and the log gets one line per refused folder.
  ReplacedCacheBases()[key] = fresh;
  const std::wstring freshFolder = fresh + ScriptValues.RevisionCode;
  int error = 0;
  // The key is written only once the folder exists. Its default value then leads later runs to the
  // new folder through ReadIdentCacheFolder.
  const bool made = CreateEngineCacheFolder(freshFolder) &&
                    WriteRegString(HKEY_LOCAL_MACHINE, IdentCacheKey(ScriptValues.ProductCode), L"",
                                   AppendTrailingBackslash(freshFolder), L"", error);
  WriteSetupLogLine(L"Engine cache " + folder + L" may be changed by others than the administrators; " +
                    (made ? L"using " + freshFolder + L" instead" : L"unable to create " + freshFolder));
  // Returned even when the creation failed, so the run does not fall back to the folder it
  // refused.
  return fresh;
}

}  // namespace

std::wstring IdentCacheKey(std::wstring_view productCode) {
  return std::wstring(IdentCacheKeyPrefix) + std::wstring(productCode);
}

// "a", CR LF, "b", LF, "c" becomes "a$NEWLINE$b$NEWLINE$c". Encoding a second time changes
// nothing, since no break is left.
std::wstring EncodeSavedLine(std::wstring_view value) {
  std::wstring out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const wchar_t c = value[i];
    if (c == L'\r' || c == L'\n') {
      out += kNewline;
      if (c == L'\r' && i + 1 < value.size() && value[i + 1] == L'\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// An empty result has several causes. keyExists separates a key that is there with an unusable
// value from a key that is missing or was not looked for.
std::wstring ReadIdentCacheFolder(HKEY root, std::wstring_view productCode, bool& keyExists) {
  keyExists = false;
  if (root == HKEY_CURRENT_USER && IsNtElevatedAdmin()) return {};
  // The product code becomes part of a registry path, so it has to be a plain name without levels
  // of its own.
  if (!IsPlainFolderName(productCode)) return {};
  const std::wstring key = IdentCacheKey(productCode);
  keyExists = RegKeyExists(root, key, L"");
  if (!keyExists) return {};
  int error = 0;
  std::wstring value;
  if (!ReadRegString(root, key, L"", error, value) || !IsSafeLocalFolderPath(value)) return {};
  return AppendTrailingBackslash(value);
}

// Returns the base folder, not the revision folder: callers append the revision code themselves.
std::wstring GetEngineCacheFolder(bool allUsers) {
  const bool elevated = IsNtElevatedAdmin();
  // The user's own application data and registry are the user's to change: an elevated run
  // neither reads its state from there nor writes it there, whatever ALLUSERS says.
  if (elevated) allUsers = true;
  const std::wstring overrideCache = GetVariable(L"OVERRIDECACHE");
  if (!overrideCache.empty()) {
    if (!elevated) return overrideCache;
    if (IsSafeLocalFolderPath(overrideCache)) return TrustedAllUsersBase(overrideCache);
    // Holds the value refused last, so repeated calls with the same override write one log line,
    // not one each.
    static std::wstring refused;
    if (!SameText(refused, overrideCache)) {
      refused = overrideCache;
      WriteSetupLogLine(L"OVERRIDECACHE " + overrideCache + L" is no plain local folder path; not used");
    }
  }

  std::wstring result;
  try {
    bool keyExists = false;
    std::wstring value = ReadIdentCacheFolder(HKEY_LOCAL_MACHINE, ScriptValues.ProductCode, keyExists);
    // The user's key is consulted only when the machine's key gives no existing folder and the run
    // is neither for all users nor elevated. If the user's key exists, its answer replaces the
    // machine's even when it is empty.
    if ((value.empty() || !DirectoryExistsAttr(value)) && !allUsers && !elevated) {
      const std::wstring user = ReadIdentCacheFolder(HKEY_CURRENT_USER, ScriptValues.ProductCode, keyExists);
      if (keyExists) value = user;
    }
    value = StripTrailingBackslash(value);
    // The registered path names the revision folder, so its last level is cut off: "C:\Cache\R1"
    // gives "C:\Cache\" when the revision code is "R1". With any other last level the registration
    // belongs to a different revision and the shell's folders are used.
    const size_t cut = value.find_last_of(L'\\');
    if (cut != std::wstring::npos && value.substr(cut + 1) == ScriptValues.RevisionCode)
      result = value.substr(0, cut + 1);
  } catch (const std::exception&) {
    // A failure while reading the registration counts as having none, and the default location
    // below applies.
    result.clear();
  }

  if (result.empty()) {
    if (IsNt()) {
      if (allUsers) {
        // Asked of the shell each time, not kept from the first answer: with the answer kept,
        // Wine's shell faulted in a later link edit of the same run (a native install that
        // sets shortcut options), about every second run under load.
        result = SpecialFolder(CSIDL_COMMON_APPDATA);
      } else {
        result = SpecialFolder(CSIDL_LOCAL_APPDATA);
        if (result.empty()) result = SpecialFolder(CSIDL_APPDATA);
      }
      if (result.empty()) {
        // Last resort when the shell names no application data folder: "C:\Users\me\Desktop" leads
        // to "C:\Users\me\Application Data\".
        const std::wstring desktop = SpecialFolder(CSIDL_DESKTOPDIRECTORY);
        if (!desktop.empty()) result = ParentFolder(desktop) + L"Application Data\\";
      }
    } else {
      result = SpecialFolder(CSIDL_PROGRAM_FILES_COMMON);
    }
    result = AppendTrailingBackslash(result);
  }
  // The length test lets a location that could not be determined pass by the folder check, as
  // there is no base to look below.
  if (elevated && allUsers && result.size() > 1) return TrustedAllUsersBase(result);
  return result;
}

// False only when the run is not elevated, the user's cache holds a state file named after the
// script, and no complete cached instance lies beside the script itself.
bool IsAllUsersEngineCache(const std::wstring& scriptFile) {
  if (IsNtElevatedAdmin()) return true;
  const std::wstring userState = AppendTrailingBackslash(GetEngineCacheFolder(false) + RevisionFolderCode()) +
                                 FileNameWithoutExt(scriptFile) + L".dat";
  const bool userCacheHoldsState = FileExistsByAge(userState);
  return !(userCacheHoldsState && FindCachedInstance(FolderOfPath(scriptFile)).empty());
}

// An instance counts as complete when zov.lib is in the folder and a ".dat" file has an ".exe", a
// ".res" and a ".par" with the same stem. The first complete set in the system's listing order
// wins, and the result is the path of its ".dat" file.
std::wstring FindCachedInstance(const std::wstring& folder) {
  if (folder.empty() || !DirectoryExistsAttr(folder)) return {};
  const std::wstring base = AppendTrailingBackslash(folder);
  if (!FileExistsByAge(base + L"zov.lib")) return {};
  WIN32_FIND_DATAW data{};
  UniqueFindHandle find(FindFirstFileW((base + L"*.dat").c_str(), &data));
  if (!find) return {};
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::wstring name = data.cFileName;
    // The pattern also matches short names; only a real ".dat" counts.
    if (name.size() < 5 || !SameText(std::wstring_view(name).substr(name.size() - 4), L".dat")) continue;
    const std::wstring stem = base + name.substr(0, name.size() - 4);
    if (FileExistsByAge(stem + L".exe") && FileExistsByAge(stem + L".res") && FileExistsByAge(stem + L".par"))
      return base + name;
  } while (FindNextFileW(find.get(), &data));
  return {};
}

bool IsNtElevatedAdmin() { return IsNt() && IsElevatedAdmin(); }

std::wstring GetDefaultTargetRoot() {
  std::wstring folder;
  // Without elevation on NT the programs folder is not used; the parent of the documents folder
  // serves instead, so "C:\Users\me\Documents" gives "C:\Users\me\".
  if (!IsNt() || IsElevatedAdmin()) {
    folder = SpecialFolder(CSIDL_PROGRAM_FILES);
  } else {
    const std::wstring documents = SpecialFolder(CSIDL_PERSONAL);
    if (!documents.empty()) folder = ParentFolder(documents);
  }
  return AppendTrailingBackslash(folder);
}

bool IsTrustedCacheFolder(const std::wstring& folder) {
  const std::wstring path = StripTrailingBackslash(folder);
  if (path.size() < 3 || !DirectoryExistsAttr(path)) return false;
  // In a run that is not elevated an existing folder is enough. An elevated one also wants the
  // folder to be made by this run or changeable by administrators only.
  return !IsNtElevatedAdmin() || CreatedByRun(path) || IsAdministratorsOnlyFolder(path);
}

// Creates missing levels from the top down by calling itself for the parent: with only "C:\A"
// present, asking for "C:\A\B\C" makes "C:\A\B" first. A target that already exists is not
// altered, only judged.
bool CreateEngineCacheFolder(const std::wstring& folder) {
  const std::wstring path = StripTrailingBackslash(folder);
  if (path.size() < 3) return false;
  if (DirectoryExistsAttr(path)) return IsTrustedCacheFolder(path);
  const std::wstring parent = StripTrailingBackslash(ParentFolder(path));
  // Stops the recursion at a path that has no level above it.
  if (parent.empty() || parent == path) return false;
  // Existing parents are the places the cache goes below, not the cache itself.
  if (!DirectoryExistsAttr(parent) && !CreateEngineCacheFolder(parent)) return false;
  return CreateFolderLevel(path, IsNtElevatedAdmin());
}

bool WriteIdentCacheKey(HKEY root, std::wstring_view productCode, const std::wstring& revisionFolder,
                        DWORD versionMajor, DWORD versionMinor) {
  // The folder path is written last, so it is registered only after both version values went in. A
  // failure on the way returns false and leaves the values already written.
  const std::wstring key = IdentCacheKey(productCode);
  int error = 0;
  return WriteRegDWord(root, key, L"VersionMajor", versionMajor, L"", error) &&
         WriteRegDWord(root, key, L"VersionMinor", versionMinor, L"", error) &&
         WriteRegString(root, key, L"", AppendTrailingBackslash(revisionFolder), L"", error);
}

// A full save writes everything from memory. Otherwise the component sections and folder lines are
// kept from the existing file and only the variables after them are renewed, which fails when
// there is no such file.
bool SaveStateFile(const std::wstring& fileName, bool noDataFolder, bool full) {
  if (fileName.empty()) return false;
  std::string out;
  if (full) {
    // Padded with "FALSE" to the length of ComponentNames, since the reader pairs both sections
    // line by line and ignores names beyond the shorter one.
    TStringList selection;
    for (int i = 0; i < ComponentNames.Count(); ++i)
      selection.Add(i < ComponentSelection.Count() ? ComponentSelection[i] : std::wstring(L"FALSE"));
    // The order of the six sections and the four lines after them is the file format:
    // LoadStateFile knows them by position only.
    AppendSection(out, ComponentNames);
    AppendSection(out, selection);
    AppendSection(out, DeletedComponents);
    AppendSection(out, InvisibleComponents);
    AppendSection(out, LockedComponents);
    AppendSection(out, ComponentSizes);
    AppendLine(out, GetVariable(L"TARGETDIR"));
    AppendLine(out, GetVariable(L"ALLUSERS"));
    AppendLine(out, GetVariable(L"STARTMENU"));
    // Written even when empty. The loader skips this line and a refresh counts on four lines here,
    // so leaving it out would shift the variables.
    AppendLine(out, noDataFolder || DataFolder.empty() ? std::wstring() : GetShortPath(DataFolder));
  } else {
    std::string old;
    if (!FileExistsByAge(fileName) || !ReadFileBytes(fileName, old)) return false;
    const std::vector<std::string> lines = SplitByteLines(SkipUtf8Bom(old));
    size_t index = 0;
    int sections = 0;
    while (index < lines.size() && sections < 6)
      if (lines[index++] == "$") ++sections;
    // A file without its component sections and folder lines has nothing a refresh could keep.
    if (sections < 6 || index + 4 > lines.size()) return false;
    // After the counting, index stands just behind the sixth "$", and the four lines that follow
    // are the folder lines. The old lines are copied as bytes, without decoding or encoding them
    // again.
    for (size_t i = 0; i < index + 4; ++i) {
      out += lines[i];
      out += "\r\n";
    }
  }
  AppendVariablePairs(out);
  return ReplaceFileWith(fileName, out);
}

// False means that no file was found or read. A file that ends early still returns true, with
// whatever complete parts it had applied.
bool LoadStateFile(const std::wstring& fileName, bool merge, bool skipSizes) {
  std::wstring file = fileName;
  if (!FileExistsByAge(file)) {
    // A merge insists on the named file, while a plain load may fall back to a complete instance
    // in the same folder.
    if (merge) return false;
    file = FindCachedInstance(FolderOfPath(fileName));
    if (file.empty()) return false;
  }
  std::string bytes;
  if (!ReadFileBytes(file, bytes)) return false;
  TStringList lines;
  lines.SetText(DecodeText(bytes, TextEncoding::Utf8));

  int index = 0;
  TSection sections[6];
  for (TSection& section : sections) {
    section = ReadSection(lines, index);
    // The remaining sections keep complete at false, which is how the apply functions know where
    // to stop.
    if (!section.complete) break;
  }
  if (merge)
    ApplyMergedSections(sections);
  else
    ApplyPlainSections(sections, skipSizes);
  // Without the sixth "$" the lines are used up, so neither folder lines nor variables can follow.
  if (!sections[5].complete) return true;

  const wchar_t* folderVariables[] = {L"TARGETDIR", L"ALLUSERS", L"STARTMENU"};
  for (const wchar_t* name : folderVariables) {
    if (index >= lines.Count()) return true;
    SetVariable(name, lines[index++], kLoadTag);
  }
  if (index >= lines.Count()) return true;
  ++index;  // the data folder line is not used

  // Reads pairs of name and value; a last name without a value is ignored.
  while (index + 1 < lines.Count()) {
    const std::wstring name = lines[index];
    const std::wstring value = LoadedValue(lines[index + 1]);
    index += 2;
    if (name != L"ZOVA64WOW") {
      // Joining the saved names here is what makes a loaded variable survive the next save.
      if (SavedVariableNames.IndexOf(name) < 0) SavedVariableNames.Add(name);
      SetVariable(name, value, kLoadTag);
      continue;
    }
    TargetBitness = value;
    SetRegistryViewForBitness();
    // The two pairs behind the marker are set but not added to SavedVariableNames:
    // AppendVariablePairs writes them itself, and they would otherwise appear twice in the file.
    for (int k = 0; k < 2 && index + 1 < lines.Count(); ++k, index += 2)
      SetVariable(lines[index], LoadedValue(lines[index + 1]), kLoadTag);
  }
  return true;
}

// Takes one line, so a property needs two calls, first its name and then its value.
void AddSavedPropertyLine(std::wstring_view line) { SavedPropertyList.Add(EncodeSavedLine(line)); }

bool SaveSavedPropertyFile(const std::wstring& fileName) {
  std::string out = "\xEF\xBB\xBF";
  for (int i = 0; i < SavedPropertyList.Count(); ++i) {
    // Odd entries are values, and the entry before each is its name. The parity test comes first,
    // so i - 1 is not evaluated for entry 0.
    const bool secretValue = i % 2 == 1 && IsSecretProperty(SavedPropertyList[i - 1]);
    AppendLine(out, secretValue ? ProtectSecret(EncodeSavedLine(SavedPropertyList[i])) : SavedPropertyList[i]);
  }
  return ReplaceFileWith(fileName, out);
}

bool LoadSavedPropertyFile(const std::wstring& fileName) {
  // Cleared before the file is looked for, so a failed load leaves an empty list and not the
  // previous entries.
  SavedPropertyList.Clear();
  std::string bytes;
  if (!FileExistsByAge(fileName) || !ReadFileBytes(fileName, bytes)) return false;
  TStringList lines;
  lines.SetText(DecodeText(bytes, TextEncoding::Utf8));
  // Decrypted on the way in: the list in memory holds plain values, and saving encrypts the secret
  // ones again.
  for (const std::wstring& line : lines) SavedPropertyList.Add(LoadedValue(line));
  return true;
}

void SetMsiProperty(std::wstring_view name, std::wstring_view value) {
  // Only queues the pair through the service table; nothing is set at this point.
  InterpreterServices().QueueInstallerProperty(std::wstring(name), std::wstring(value));
}

bool WriteInstanceFile(const std::wstring& folder) {
  std::string out;
  AppendLine(out, ScriptValues.ProductCode);
  AppendLine(out, ScriptValues.RevisionCode);
  AppendLine(out, GetVariable(L"TITLE"));
  const std::wstring target = AppendTrailingBackslash(folder) + L"instance.dat";
  return ReplaceFileWith(target, out);
}

void MarkSecretVariable(std::wstring_view name) {
  if (!name.empty() && MarkedSecrets().IndexOf(name) < 0) MarkedSecrets().Add(std::wstring(name));
}

bool IsSecretVariable(std::wstring_view name) {
  // The marked names are tried first because the other test walks through all statements again.
  if (MarkedSecrets().IndexOf(name) >= 0) return true;
  return ScriptSecretVariables().IndexOf(name) >= 0;
}

bool IsSecretProperty(std::wstring_view name) {
  // The form is "P", an id, then "_7": "P12_7" has the id "12". Four characters is the shortest
  // name that leaves room for an id.
  if (name.size() < 4 || name[0] != L'P' || !name.ends_with(kServicePasswordProperty)) return false;
  const std::wstring id(name.substr(1, name.size() - 1 - kServicePasswordProperty.size()));
  // The list alternates an id and the number of its statement. The number is text, so it is parsed
  // and checked against the statement list before use; an entry that fails does not end the
  // search.
  for (int i = 0; i + 1 < CommandHeaderIndex.Count(); i += 2) {
    if (CommandHeaderIndex[i] != id) continue;
    int statement = -1;
    if (TryStrToInt(CommandHeaderIndex[i + 1], statement) && statement >= 0 && statement < StatementNames.Count() &&
        StatementNames[statement] == L"Install Service")
      return true;
  }
  return false;
}

// Changes only CMDLINE: an argument that sets a secret variable keeps its name and equals sign,
// and the mask takes the place of the value.
std::wstring OutgoingVariableValue(std::wstring_view name, const std::wstring& value) {
  if (!SameText(name, L"CMDLINE")) return value;
  std::vector<std::wstring> arguments = CommandLineTailArguments(value);
  bool masked = false;
  // The arguments that set variables, as start-up reads them.
  for (std::wstring& argument : arguments) {
    if (argument.empty() || argument[0] == L'/' || argument[0] == L'-') continue;
    const size_t equals = argument.find(L'=');
    if (equals == std::wstring::npos || !IsSecretVariable(argument.substr(0, equals))) continue;
    std::wstring shown = argument.substr(0, equals + 1) + std::wstring(MaskedValue);
    // The old text is wiped before the move, because assigning the new string would release its
    // memory with the value still in it.
    WipeText(argument);
    argument = std::move(shown);
    masked = true;
  }
  // Without a masked argument the original text is returned, so its quoting and spacing stay
  // exactly as they were.
  return masked ? CommandLineTailOfArguments(arguments) : value;
}

// Any failure gives the bare prefix, which reads back as an empty value: a secret that cannot be
// encrypted is dropped instead of being written as plain text.
std::wstring ProtectSecret(std::wstring_view value) {
  const std::wstring prefix(ProtectedValuePrefix);
  if (value.empty()) return prefix;
  const auto protect = BindProc<TCryptProtectData>(Crypt32(), "CryptProtectData");
  if (!protect) return prefix;
  std::string plain = WideToUtf8(value);
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(plain.data())};
  DATA_BLOB out{};
  // No machine flag is passed, so the system ties the result to the current user's account. The UI
  // flag makes the call fail instead of showing a prompt.
  const BOOL ok = protect(&in, L"zovstub", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  // Wiped before the result is looked at, so the failure path clears the plain text too.
  WipeBytes(plain);
  if (!ok) return prefix;
  UniqueLocal owner(out.pbData);
  return prefix + Utf8ToWide(HexOf(out.pbData, out.cbData));
}

std::wstring UnprotectSecret(std::wstring_view stored) {
  if (!stored.starts_with(ProtectedValuePrefix)) return std::wstring(stored);
  std::vector<BYTE> blob;
  // Damaged hex or a bare prefix gives an empty value, the counterpart of what ProtectSecret
  // writes on failure.
  if (!BytesOfHex(stored.substr(ProtectedValuePrefix.size()), blob) || blob.empty()) return {};
  const auto unprotect = BindProc<TCryptUnprotectData>(Crypt32(), "CryptUnprotectData");
  if (!unprotect) return {};
  DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
  DATA_BLOB out{};
  if (!unprotect(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
  UniqueLocal owner(out.pbData);
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The system's buffer is cleared here because owner only frees it.
  SecureZeroMemory(out.pbData, out.cbData);
  std::wstring value = Utf8ToWide(plain);
  WipeBytes(plain);
  return value;
}

// Marked secrets and the record of created folders are not touched; the former are cleared by
// FreeEngineCacheLists.
void ResetEngineCacheLists() {
  SavedVariableNames.Clear();
  SavedPropertyList.Clear();
  EngineCacheRemoved = false;
  StateWriteFull = false;
  ReplacedCacheBases().clear();
}

void FreeEngineCacheLists() {
  SavedVariableNames.Clear();
  SavedPropertyList.Clear();
  MarkedSecrets().Clear();
}

namespace {

// The interpreter reaches the cache and the saved state through its service table.
const bool interpreterServicesBound = [] {
  TInterpreterServices& s = InterpreterServices();
  s.GetEngineCacheFolder = [](bool allUsers) { return GetEngineCacheFolder(allUsers); };
  s.IsAllUsersEngineCache = [](const std::wstring& scriptFile) { return IsAllUsersEngineCache(scriptFile); };
  s.EngineCacheRemoved = [] { return EngineCacheRemoved; };
  s.ResetEngineCacheRemoved = [] { EngineCacheRemoved = false; };
  s.HasSavedVariables = [] { return !SavedVariableNames.Empty(); };
  s.StateWriteFull = [] { return StateWriteFull; };
  // The outcome of the save is dropped, so the interpreter does not learn of a failure through
  // this entry.
  s.SaveStateFile = [](const std::wstring& file, bool full) { SaveStateFile(file, false, full); };
  s.LoadStateFile = [](const std::wstring& file) { return LoadStateFile(file, false, false); };
  return true;
}();

}  // namespace

// Hands out one shared table by reference, and ReplaceFileWith makes its create, flush and move
// calls through it, so a changed entry affects every later write.
TDurableFileCalls& DurableFileCalls() {
  static TDurableFileCalls calls;
  return calls;
}

bool ReplaceFileWith(const std::wstring& target, std::string_view bytes, SECURITY_ATTRIBUTES* attributes) {
  const TDurableFileCalls& calls = DurableFileCalls();
  // A fresh random name beside the target: a reader never sees a half-written file, and
  // nothing planted at a name known in advance is followed or overwritten.
  std::wstring temp;
  UniqueHandle file;
  // Only a name that is already taken leads to another try, three in all; any other error returns
  // at once.
  for (int attempt = 0; attempt < 3 && !file; ++attempt) {
    temp = target + L"." + RandomNameText() + L".tmp";
    file.reset(calls.Create(temp.c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  if (!file) return false;
  // Flushed before the move, so the target's name does not come to stand for content that has not
  // reached the disk.
  const bool ok = WriteAllBytes(file.get(), bytes) && calls.Flush(file.get());
  // The handle was opened without sharing, so the file must be closed before it can be renamed or
  // deleted.
  file.reset();
  if (ok && calls.Move(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  // Kept aside because DeleteFileW may overwrite it. When no code was set, the caller gets a write
  // fault, so a failure does not look like success.
  const DWORD error = GetLastError();
  DeleteFileW(temp.c_str());
  SetLastError(error ? error : ERROR_WRITE_FAULT);
  return false;
}

}  // namespace zov
