// The native action log: the inverse of every change, its weight and platform, collected in
// four pending lists and appended to four parallel files; and the questions asked of those
// files (where they are, whether they exist, whether the product is installed natively).
#include "install/native/NativeActionLog.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/interpreter/ScriptRun.h"
#include "engine/system/InstallerRegistration.h"
#include "engine/system/Registry.h"
#include "engine/system/Wow64.h"
#include "install/native/NativeRecords.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/msi/WindowsInstaller.h"
#include "platform/security/FolderSecurity.h"
#include "platform/threads/AbandonableLock.h"
#include "platform/win/WinHandles.h"

namespace zov {

TStringList PendingNativeElements;
TStringList PendingNativeData;
TStringList PendingNativeWeights;
TStringList PendingNativeBitness;
std::function<void(int)> NativeLogEntryStepForTest;
std::function<void(const std::wstring&)> NativeLogsCheckedForTest;

namespace {

// What LoadNativeLogs kept for SaveNativeLogs.
struct TLoadedNativeLogs {
  bool Loaded = false;
  std::wstring Base;
  TStringList Lists[4];
};
TLoadedNativeLogs loadedLogs;

TStringList* PendingLists[4] = {&PendingNativeElements, &PendingNativeData, &PendingNativeWeights,
                                &PendingNativeBitness};

bool LoggingSwitchedOff() { return SameText(GetVariable(L"NATIVE_LOGGING"), L"FALSE"); }

// Line breaks inside a logged field, as the engine writes them in stored values; a lone CR or
// LF has a form of its own so that it reads back as it was.
constexpr std::wstring_view kLogNewline = L"$NEWLINE$";
constexpr std::wstring_view kLogCarriageReturn = L"$NEWLINE_CR$";
constexpr std::wstring_view kLogLineFeed = L"$NEWLINE_LF$";

// The inverse of one kind of change and its fixed weight.
struct TInverse {
  std::wstring_view Change;
  std::wstring_view Inverse;
  int64_t Weight;
};
constexpr TInverse kInverses[] = {
    {L"Write Registry", L"Delete Registry", 512},
    {L"Create File", L"Delete File", 1024},
    {L"Register File", L"Unregister File", 102400},
    {L"Share File", L"Unshare File", 512},
    {L"Share Self Registering File", L"Unshare Self Registering File", 102912},
    {L"Install Assembly", L"Remove Assembly", 102400},
    {L"Create Service", L"Delete Service", 5120},
    {L"Install ODBC Driver", L"Delete ODBC Driver", 10240},
    {L"Set Environment", L"Delete Environment", 1024},
    {L"Edit INI File", L"Remove INI Entry", 10240},
    {L"Create ODBC DSN", L"Remove ODBC DSN", 5120},
    {L"Create Folder", L"Delete Folder", 1024},
    // What a change replaces, put back by a rollback only (see NativeActionLog.h).
    {L"Keep File", L"Restore File", 1024},
    {L"Keep Registry Value", L"Restore Registry", 512},
};

std::wstring ParentLevel(const std::wstring& level) {
  const size_t slash = level.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : level.substr(0, slash);
}

// The levels of Path (without trailing backslash) that Exists says are missing, deepest first,
// up to the first one that exists.
template <typename TExists>
std::vector<std::wstring> MissingLevels(std::wstring level, TExists exists) {
  std::vector<std::wstring> missing;
  while (!level.empty() && !exists(level)) {
    missing.push_back(level);
    const std::wstring parent = ParentLevel(level);
    if (parent == level) break;
    level = parent;
  }
  return missing;
}

// Files created in an elevated run get the protected access list, so that nobody but the
// administrators can plant entries that a later elevated replay would carry out.
UniqueHandle OpenLogFile(const std::wstring& path, DWORD access, DWORD disposition) {
  TProtectedFolderDescriptor descriptor;
  SECURITY_ATTRIBUTES* attributes = nullptr;
  if (IsNtElevatedAdmin() && descriptor) attributes = descriptor.Attributes(false);
  return UniqueHandle(DurableFileCalls().Create(path.c_str(), access, FILE_SHARE_READ, attributes, disposition,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

[[noreturn]] void RaiseUntrustedFolder(const std::wstring& folder) {
  throw EInOutError(L"I/O error: the native log folder " + folder +
                        L" is a link or may be changed by others than the administrators",
                    ERROR_ACCESS_DENIED);
}

[[noreturn]] void RaiseLogFileError(const std::wstring& path) {
  const DWORD error = GetLastError();
  throw EInOutError(L"I/O error " + UIntToStr(error) + L": " + path, static_cast<int>(error));
}

// Each flush reaches the disk before the engine goes on: a power loss can tear no more than
// the lines of the flush in progress. The file is opened in the held folder as a plain file of
// its own (a link planted under its name is not followed).
void AppendLines(HANDLE folder, const std::wstring& path, const TStringList& lines) {
  TProtectedFolderDescriptor descriptor;
  SECURITY_ATTRIBUTES* attributes = nullptr;
  if (IsNtElevatedAdmin() && descriptor) attributes = descriptor.Attributes(false);
  const TDurableFileCalls& calls = DurableFileCalls();
  UniqueHandle file =
      OpenFileInFolder(folder, path, FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_ALWAYS, attributes, calls.Create);
  if (!file) RaiseLogFileError(path);
  std::wstring text;
  for (const std::wstring& line : lines) text += line + L"\r\n";
  if (!WriteAllBytes(file.get(), EncodeText(text, TextEncoding::Utf8, false)) || !calls.Flush(file.get()))
    RaiseLogFileError(path);
}

// The file is replaced whole (written beside, flushed, moved over it): a crash leaves the old
// lines or the new ones.
void RewriteLines(const std::wstring& path, const TStringList& lines, bool withPreamble) {
  TProtectedFolderDescriptor descriptor;
  SECURITY_ATTRIBUTES* attributes = nullptr;
  if (IsNtElevatedAdmin() && descriptor) attributes = descriptor.Attributes(false);
  std::wstring text;
  for (const std::wstring& line : lines) text += line + L"\r\n";
  if (!ReplaceFileWith(path, EncodeText(text, TextEncoding::Utf8, withPreamble), attributes)) RaiseLogFileError(path);
}

// The entries are added and withdrawn as one step under the lock: a thread ended in between
// (the watchdog ends a native thread that stopped reporting) leaves it behind, and the next
// holder drops the part of an entry it left.
class TPendingLogLock {
 public:
  TPendingLogLock() {
    if (Lock().Acquire()) DropPartEntry();
  }
  ~TPendingLogLock() { Lock().Release(); }
  TPendingLogLock(const TPendingLogLock&) = delete;
  TPendingLogLock& operator=(const TPendingLogLock&) = delete;

 private:
  static TAbandonableLock& Lock() {
    static TAbandonableLock lock;
    return lock;
  }

  static void DropPartEntry() {
    int whole = PendingLists[0]->Count();
    for (const TStringList* list : PendingLists) whole = std::min(whole, list->Count());
    bool cut = false;
    for (TStringList* list : PendingLists)
      while (list->Count() > whole) {
        list->Delete(list->Count() - 1);
        cut = true;
      }
    if (cut) WriteSetupLogLine(L"        < a native log entry left unfinished by an ended thread was dropped >");
  }
};

// The whole lines of one log file. A line is whole when its line break follows it: a crash
// can leave the last one cut, or zero-filled, which is no entry.
std::vector<std::wstring> WholeLinesOf(std::string bytes, bool& torn) {
  torn = false;
  const size_t zero = bytes.find('\0');
  if (zero != std::string::npos) {
    bytes.resize(zero);
    torn = true;
  }
  const size_t lastBreak = bytes.find_last_of("\r\n");
  const size_t whole = lastBreak == std::string::npos ? 0 : lastBreak + 1;
  if (whole < bytes.size()) {
    // Only a preamble is left of a file that never received a line: that is not torn.
    const bool onlyPreamble = whole == 0 && std::string_view("\xEF\xBB\xBF").starts_with(bytes);
    if (!onlyPreamble) torn = true;
    bytes.resize(whole);
  }
  return SplitLines(DecodeText(bytes, TextEncoding::Utf8));
}

std::vector<std::wstring> ReadWholeLines(const std::wstring& path, bool& torn, std::string* raw = nullptr) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) bytes.clear();
  if (raw) *raw = bytes;
  return WholeLinesOf(std::move(bytes), torn);
}

// A crash can leave the files out of step: an entry in some files and not in others (a process
// ended between the appends of one flush), or a cut last line (a power loss). Appending to them
// as they are would glue a line to a cut one, or pair every later line with another entry's
// lines: the cut lines go, and the lines past the entries all four hold. Pending lists of
// unequal length are a flush of this run that failed part-way: appending them puts the files
// back in step by itself, so only cut lines go then.
void BringLogFilesInStep(const std::wstring& base) {
  bool pendingInStep = true;
  for (const TStringList* list : PendingLists) pendingInStep = pendingInStep && list->Count() == PendingLists[0]->Count();
  std::vector<std::wstring> lines[4];
  std::string bytes[4];
  bool torn[4] = {};
  size_t common = SIZE_MAX;
  for (int i = 0; i < 4; ++i) {
    lines[i] = ReadWholeLines(base + NativeLogExtensions[i], torn[i], &bytes[i]);
    common = std::min(common, lines[i].size());
  }
  for (int i = 0; i < 4; ++i) {
    const bool cutToCommon = pendingInStep && lines[i].size() != common;
    if (!torn[i] && !cutToCommon) continue;
    const size_t keep = cutToCommon ? common : lines[i].size();
    WriteSetupLogLine(L"        < native log " + base + NativeLogExtensions[i] + L" out of step" +
                      (torn[i] ? L", its last line cut" : L"") + L"; kept its first " + UIntToStr(keep) +
                      L" lines >");
    TStringList kept;
    for (size_t j = 0; j < keep; ++j) kept.Add(lines[i][j]);
    RewriteLines(base + NativeLogExtensions[i], kept, bytes[i].starts_with("\xEF\xBB\xBF"));
  }
}

bool AllLogFilesExist(const std::wstring& base) {
  for (const wchar_t* extension : NativeLogExtensions)
    if (!FileExistsByAge(base + extension)) return false;
  return true;
}

// The folder with its missing parents (protected in an elevated run); the outermost level
// created, empty when the folder was there. Raises when it cannot be created.
std::wstring CreateLogFolder(const std::wstring& folder) {
  const std::wstring path = StripTrailingBackslash(folder);
  const std::vector<std::wstring> missing = MissingLevels(path, [](const std::wstring& level) {
    return DirectoryExistsAttr(level) || level.size() <= 2;  // "C:" is no folder to create
  });
  if (!CreateEngineCacheFolder(path)) {
    throw EInOutError(L"I/O error: unable to create the native log folder " + path, ERROR_PATH_NOT_FOUND);
  }
  return missing.empty() ? std::wstring() : AppendTrailingBackslash(missing.back());
}

// The script file of the run decides which engine cache is this setup's.
std::wstring ScriptFileOfRun() {
  const TScriptRun* run = CurrentScriptRun();
  return run ? run->ScriptFile : std::wstring();
}

}  // namespace

const wchar_t* const NativeLogExtensions[4] = {L".native.elements.log", L".native.data.log", L".native.weight.log",
                                               L".native.bitness.log"};

HKEY NativeLogRoot(std::wstring_view handleText) {
  // The 32-bit engine logs the handle as a signed 32-bit number; a 64-bit handle of a root is
  // that number sign-extended.
  int64_t value = 0;
  if (!TryStrToInt64(Trim(handleText), value)) return nullptr;
  if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX)) return nullptr;
  const HKEY root = RegistryRootFromLogValue(static_cast<int32_t>(static_cast<uint32_t>(value)));
  for (HKEY known : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS})
    if (root == known) return root;
  return nullptr;
}

std::vector<std::wstring> ReadNativeLogFile(const std::wstring& path, bool& torn) { return ReadWholeLines(path, torn); }

std::vector<std::wstring> ReadNativeLogFile(const std::wstring& path) {
  bool torn = false;
  std::vector<std::wstring> lines = ReadWholeLines(path, torn);
  if (torn) WriteSetupLogLine(L"        < the last line of " + path + L" is cut; it is no entry >");
  return lines;
}

std::wstring EncodeNativeLogLine(std::wstring_view line) {
  std::wstring out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == L'\r' && i + 1 < line.size() && line[i + 1] == L'\n') {
      out += kLogNewline;
      ++i;
    } else if (line[i] == L'\r') {
      out += kLogCarriageReturn;
    } else if (line[i] == L'\n') {
      out += kLogLineFeed;
    } else {
      out += line[i];
    }
  }
  return out;
}

std::wstring DecodeNativeLogLine(std::wstring_view line) {
  struct TToken {
    std::wstring_view Text;
    std::wstring_view Break;
  };
  static constexpr TToken kTokens[] = {{kLogNewline, L"\r\n"}, {kLogCarriageReturn, L"\r"}, {kLogLineFeed, L"\n"}};
  std::wstring out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size();) {
    bool replaced = false;
    if (line[i] == L'$') {
      for (const TToken& token : kTokens) {
        if (line.size() - i < token.Text.size() || !SameText(line.substr(i, token.Text.size()), token.Text)) continue;
        out += token.Break;
        i += token.Text.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += line[i++];
  }
  return out;
}

namespace {

// The four lines of the inverse of Action; false when the log drops it (a folder whose levels
// all exist).
bool InverseLines(const std::wstring& action, const std::wstring& data, std::wstring (&lines)[4]) {
  const TInverse* inverse = nullptr;
  for (const TInverse& entry : kInverses)
    if (SameText(entry.Change, action)) inverse = &entry;
  if (!inverse) throw Exception(L"No inverse is known for the native change \"" + action + L"\"");

  TStringList fields;
  int64_t weight = inverse->Weight;
  if (inverse->Change == L"Write Registry") {
    const TStringList given = NativeRecordFields(data);
    for (const std::wstring& field : given) fields.Add(field);
    while (fields.Count() < 3) fields.Add(L"");
    const std::wstring& rootAndMachine = fields[0];
    const size_t bar = rootAndMachine.find(L'|');
    const HKEY root = NativeLogRoot(rootAndMachine.substr(0, bar));
    const std::wstring machine =
        RemoteMachineForRoot(root, bar == std::wstring::npos ? std::wstring_view() : std::wstring_view(rootAndMachine).substr(bar + 1));
    if (root) {
      for (const std::wstring& level : MissingLevels(StripTrailingBackslash(fields[1]), [&](const std::wstring& key) {
             return RegKeyExists(root, key, machine);
           })) {
        fields.Add(level);
        weight += 512;
      }
    }
  } else if (inverse->Change == L"Create Folder") {
    const std::vector<std::wstring> levels =
        MissingLevels(StripTrailingBackslash(data), [](const std::wstring& level) { return DirectoryExistsAttr(level); });
    if (levels.empty()) return false;
    for (const std::wstring& level : levels) fields.Add(level);
    weight = 1024 * static_cast<int64_t>(levels.size());
  } else if (inverse->Change.starts_with(L"Keep ")) {
    // Fields of their own, given as a comma text.
    fields = NativeRecordFields(data);
  } else {
    // A path or a name, or one field that holds a comma text of its own.
    fields.Add(data);
  }
  lines[0] = std::wstring(inverse->Inverse);
  lines[1] = EncodeNativeLogLine(NativeRecordText(fields));
  lines[2] = IntToStr(weight);
  lines[3] = TargetBitness;
  return true;
}

}  // namespace

int LogNativeAction(const std::wstring& action, const std::wstring& data) {
  return LogNativeActions({{action, data}}).front();
}

std::vector<int> LogNativeActions(const std::vector<TNativeLogRequest>& requests) {
  std::vector<int> indexes(requests.size(), -1);
  if (LoggingSwitchedOff()) return indexes;
  // The lines are made first and added as one step: several entries under one lock.
  std::vector<std::array<std::wstring, 4>> made(requests.size());
  std::vector<bool> kept(requests.size(), false);
  for (size_t r = 0; r < requests.size(); ++r) {
    std::wstring lines[4];
    kept[r] = InverseLines(requests[r].Action, requests[r].Data, lines);
    for (int i = 0; i < 4; ++i) made[r][i] = std::move(lines[i]);
  }
  if (std::find(kept.begin(), kept.end(), true) == kept.end()) return indexes;
  TPendingLogLock lock;
  for (size_t r = 0; r < requests.size(); ++r) {
    if (!kept[r]) continue;
    for (int i = 0; i < 4; ++i) {
      PendingLists[i]->Add(std::move(made[r][i]));
      if (NativeLogEntryStepForTest) NativeLogEntryStepForTest(i);
    }
    indexes[r] = PendingLists[0]->Count() - 1;
  }
  return indexes;
}

void RemoveLastNativeLogEntry() {
  if (LoggingSwitchedOff()) return;
  TPendingLogLock lock;
  for (TStringList* list : PendingLists)
    if (!list->Empty()) list->Delete(list->Count() - 1);
}

void RemoveNativeLogEntry(int index) {
  if (index < 0) return;
  TPendingLogLock lock;
  for (TStringList* list : PendingLists)
    if (index < list->Count()) list->Delete(index);
}

void FlushNativeLogs(const std::wstring& base, std::wstring& createdFolder) {
  createdFolder.clear();
  TPendingLogLock lock;
  const std::wstring folder = ExtractFilePath(base);
  if (folder.empty() || !DirectoryExistsAttr(folder)) {
    if (!NativeLogLinesPending()) return;
    if (folder.empty()) throw EInOutError(L"I/O error: the native log base has no folder: " + base, ERROR_PATH_NOT_FOUND);
    createdFolder = CreateLogFolder(folder);
  }
  const UniqueHandle held = HoldNativeLogFolder(folder);
  if (!held) RaiseUntrustedFolder(folder);
  if (createdFolder.empty() && NativeLogLinesPending()) BringLogFilesInStep(base);
  for (int i = 0; i < 4; ++i) {
    AppendLines(held.get(), base + NativeLogExtensions[i], *PendingLists[i]);
    PendingLists[i]->Clear();
  }
}

UniqueHandle HoldNativeLogFolder(const std::wstring& folder) {
  const std::wstring path = StripTrailingBackslash(folder);
  // Held without sharing deletion, the folder can be neither renamed nor removed meanwhile.
  UniqueHandle held = IsNtElevatedAdmin()
                          ? OpenFolderNoLinkOnPath(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE)
                          : UniqueHandle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (held && IsNtElevatedAdmin() && !IsTrustedCacheFolder(path)) held.reset();
  return held;
}

bool ReadHeldNativeLogs(HANDLE folder, const std::wstring& base, std::vector<std::wstring> (&lines)[4], bool& torn) {
  torn = false;
  for (int i = 0; i < 4; ++i) {
    lines[i].clear();
    const std::wstring path = base + NativeLogExtensions[i];
    if (!PathExists(path)) continue;
    const UniqueHandle file = OpenFileInFolder(folder, path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    std::string bytes;
    if (!file || !ReadHandleBytes(file.get(), bytes)) return false;
    bool cut = false;
    lines[i] = WholeLinesOf(std::move(bytes), cut);
    if (cut) WriteSetupLogLine(L"        < the last line of " + path + L" is cut; it is no entry >");
    torn = torn || cut;
  }
  return true;
}

bool NativeLogLinesPending() {
  for (const TStringList* list : PendingLists)
    if (!list->Empty()) return true;
  return false;
}

void FlushNativeLogsToCurrentBase() {
  std::wstring created;
  FlushNativeLogs(GetNativeLogBase(), created);
}

std::wstring GetNativeLogBase() {
  const std::wstring logging = GetVariable(L"NATIVE_LOGGING");
  if (!logging.empty() && !SameText(logging, L"FALSE") && DirectoryExistsAttr(ExtractFilePath(logging)) &&
      NativeLogsExist(logging, false))
    return logging;
  return AppendTrailingBackslash(GetEngineCacheFolder(IsAllUsersEngineCache(ScriptFileOfRun())) +
                                 ScriptValues.RevisionCode) +
         ScriptValues.ProductCode;
}

bool NativeLogsExist(const std::wstring& base, bool create) {
  if (ExtractFilePath(base).empty()) return false;
  if (AllLogFilesExist(base)) return true;
  if (!create) return false;
  for (const wchar_t* extension : NativeLogExtensions)
    if (FileExistsByAge(base + extension)) return false;
  for (const wchar_t* extension : NativeLogExtensions) {
    if (OpenLogFile(base + extension, GENERIC_WRITE, CREATE_NEW)) continue;
    // No half set is left behind: it would never count as logs, nor could it be created again.
    for (const wchar_t* made : NativeLogExtensions) {
      if (made == extension) break;
      DeleteFileW((base + made).c_str());
    }
    return false;
  }
  return true;
}

bool NativeLogsInstalled() {
  try {
    const std::wstring base = GetNativeLogBase();
    if (!AllLogFilesExist(base)) return false;
    bool keyExists = false;
    std::wstring folder = ReadIdentCacheFolder(HKEY_LOCAL_MACHINE, ScriptValues.ProductCode, keyExists);
    if (folder.empty() || !DirectoryExistsAttr(folder))
      folder = ReadIdentCacheFolder(HKEY_CURRENT_USER, ScriptValues.ProductCode, keyExists);
    return !folder.empty() && SameText(ExtractFileName(StripTrailingBackslash(folder)), ScriptValues.RevisionCode);
  } catch (const std::exception&) {
    return false;
  }
}

int GetProductInstallState(const std::wstring& productCode) {
  if (SameText(productCode, ScriptValues.ProductCode) && NativeLogsInstalled()) return INSTALLSTATE_DEFAULT;
  return QueryInstallerProductState(productCode);
}

void LoadNativeLogs() {
  loadedLogs = TLoadedNativeLogs{};
  loadedLogs.Base = GetNativeLogBase();
  for (int i = 0; i < 4; ++i)
    for (std::wstring& line : ReadNativeLogFile(loadedLogs.Base + NativeLogExtensions[i]))
      loadedLogs.Lists[i].Add(std::move(line));
  loadedLogs.Loaded = true;
}

void SaveNativeLogs() {
  if (!loadedLogs.Loaded) throw Exception(L"SaveNativeLogs: no native logs were loaded");
  const std::wstring base = loadedLogs.Base;
  const std::wstring folder = ExtractFilePath(base);
  // The folder was removed with the cache: made again here, or, when somebody made it in
  // between, taken only when the run may trust it.
  CreateLogFolder(folder);
  const UniqueHandle held = HoldNativeLogFolder(folder);
  if (!held) RaiseUntrustedFolder(folder);
  for (int i = 0; i < 4; ++i) RewriteLines(base + NativeLogExtensions[i], loadedLogs.Lists[i], true);
  loadedLogs = TLoadedNativeLogs{};
}

}  // namespace zov
