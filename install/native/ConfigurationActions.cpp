// The native actions on the environment, INI files and ODBC: "Set Environment", "Edit INI
// File", "Create ODBC DSN" and "Install ODBC Driver".
#include "install/native/ConfigurationActions.h"

#include <vector>

#include "engine/core/EngineValues.h"
#include "engine/system/Registry.h"
#include "engine/system/SettingsChanges.h"
#include "engine/system/Wow64.h"
#include "install/native/ActionFields.h"
#include "install/native/FileActions.h"
#include "install/native/IniFiles.h"
#include "install/native/KeptFiles.h"
#include "install/native/NativeActionLog.h"
#include "install/native/NativeEngine.h"
#include "install/native/NativeRecords.h"
#include "install/workers/WorkerRedirection.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/SystemLibraries.h"

namespace zov {

namespace {

constexpr int64_t kSetEnvironmentWeight = 1024;
constexpr int64_t kEditIniWeight = 10240;
constexpr int64_t kOdbcDsnWeight = 5120;
constexpr DWORD kIniBufferLength = 266240;
constexpr WORD kOdbcAddDsn = 1;
constexpr WORD kOdbcAddSystemDsn = 4;

const wchar_t kMachineEnvironment[] = L"System\\CurrentControlSet\\Control\\Session Manager\\Environment";
const wchar_t kUserEnvironment[] = L"Environment";

// Secrets in DSN attributes (a password) do not stay in freed memory.
void Wipe(std::wstring& text) {
  if (!text.empty()) SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
  text.clear();
}

}  // namespace

bool ConfigOdbcDataSource(HWND window, WORD request, const std::wstring& driver, const std::wstring& attributes) {
  using TConfig = BOOL(WINAPI*)(HWND, WORD, LPCWSTR, LPCWSTR);
  HMODULE library = LoadSystemLibrary(L"odbccp32.dll");
  if (!library) return false;
  const auto config = BindProc<TConfig>(library, "SQLConfigDataSourceW");
  const bool ok = config && config(window, request, driver.c_str(), attributes.c_str());
  FreeLibrary(library);
  return ok;
}

void ParseAttributeLines(const std::wstring& text, TStringList& names, TStringList& values) {
  TStringList lines;
  lines.SetText(ReplaceAll(text, L"$NEWLINE$", L"\r\n", true));
  for (const std::wstring& line : lines) {
    const size_t equals = line.find(L'=');
    if (equals == std::wstring::npos) continue;
    names.Add(line.substr(0, equals));
    values.Add(line.substr(equals + 1));
  }
}

bool TNativeThread::SetEnvironmentAction() {
  const std::wstring name = FieldAt(Fields, 0);
  const std::wstring recordValue = FieldAt(Fields, 1);
  const std::wstring condition = FieldAt(Fields, 2);
  const std::wstring combination = FieldAt(Fields, 3);
  const bool logged = NativeFieldIsTrue(FieldAt(Fields, 4));
  const bool system = NativeFieldIsTrue(FieldAt(Fields, 5));
  TTargetRegistryView view;

  const HKEY root = system ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  const std::wstring key = system ? kMachineEnvironment : kUserEnvironment;
  const bool exists = RegValueExists(root, key, name, L"");
  if (condition == L"1" && exists) return true;

  DWORD type = REG_SZ;
  std::wstring value = recordValue;
  if (combination != L"2" && exists) {
    DWORD existingType = REG_NONE;
    std::wstring existing;
    int error = 0;
    if (GetRegValueType(root, key, name, L"", existingType)) {
      const bool read = existingType == REG_EXPAND_SZ ? ReadRegExpandString(root, key, name, error, existing)
                                                      : ReadRegString(root, key, name, error, existing);
      if (read) {
        value = combination == L"0" ? recordValue + existing : existing + recordValue;
        if (existingType == REG_EXPAND_SZ) type = REG_EXPAND_SZ;
      }
    }
  }

  // A value that is there is kept for a rollback: replacing PATH and rolling back must not
  // leave the machine without it.
  if (logged && exists) KeepRegistryValueForRollback(root, L"", key, name);
  const bool logInverse = logged && condition != L"2";
  if (logInverse) {
    TStringList inverse{IntToStr(RegistryRootLogValue(root)),
                        key,
                        name,
                        recordValue,
                        type == REG_EXPAND_SZ ? L"2" : L"1",
                        BoolToText(combination == L"2")};
    LogNativeAction(L"Set Environment", NativeRecordText(inverse));
  }

  const std::wstring text = name + L"=" + value;
  // Stopped before the change: an inverse left behind would undo what was there before.
  if (!AddProgress(text, kSetEnvironmentWeight)) {
    if (logInverse) RemoveLastNativeLogEntry();
    return false;
  }

  const TRetryEnd end = RetryLoop(
      [&](DWORD& error) {
        int code = 0;
        bool ok;
        if (condition == L"2")
          ok = DeleteRegValue(root, key, name, L"", code);
        else if (type == REG_EXPAND_SZ)
          ok = WriteRegExpandString(root, key, name, value, L"", code);
        else
          ok = WriteRegString(root, key, name, value, L"", code);
        error = static_cast<DWORD>(code);
        return ok;
      },
      // A variable to remove that is not there is gone already.
      [&] { return condition == L"2" && !RegValueExists(root, key, name, L""); }, text);
  if (end == TRetryEnd::Done) {
    WriteNativeDetailLine(text);
    BroadcastEnvironmentChange();
    return true;
  }
  if (logInverse) RemoveLastNativeLogEntry();
  return end != TRetryEnd::Cancelled;
}

bool TNativeThread::EditIniFileAction() {
  const std::wstring file = FieldAt(Fields, 0);
  const std::wstring section = FieldAt(Fields, 1);
  const std::wstring key = FieldAt(Fields, 2);
  const std::wstring value = FieldAt(Fields, 3);
  const std::wstring operation = FieldAt(Fields, 4);
  TWorkerRedirectionOff redirection;

  // Read once, and written back through the handle it was read by.
  TIniFile ini;
  const TRetryEnd opened = OpenIniFileRetrying(*this, ini, file);
  if (opened != TRetryEnd::Done) return opened != TRetryEnd::Cancelled;
  // The file as it was (or its absence) is kept for a rollback: putting entries back one by
  // one would not put them back in their places.
  if (ini.ByPath())
    KeepFileForRollback(ini.Path(), true);
  else
    KeepFileBytesForRollback(ini.Path(), ini.Existed() ? &ini.Bytes() : nullptr);
  const bool logInverse = operation != L"2" && operation != L"4";
  if (logInverse) {
    TStringList inverse{file, section, key, operation == L"3" ? value : L""};
    LogNativeAction(L"Edit INI File", NativeRecordText(inverse));
  }

  std::wstring newValue = value;
  bool deleteKey = operation == L"2";
  if (operation == L"4") {
    // Whole items only: taking "b" out of "ab, c" leaves it as it is.
    if (!IniListWithoutItem(ini.Read(section, key, kIniBufferLength), value, newValue)) return true;
    deleteKey = newValue.empty();
  } else if (operation == L"1" || operation == L"3") {
    const std::wstring current = ini.Read(section, key, kIniBufferLength);
    if (operation == L"1" && !current.empty()) {
      RemoveLastNativeLogEntry();
      return true;
    }
    if (operation == L"3") newValue = IniListWithItemInFront(current, value);
  }

  const std::wstring text = file + L": [" + section + L"] " + key + L"=" + value;
  if (!AddProgress(text, kEditIniWeight)) {
    if (logInverse) RemoveLastNativeLogEntry();
    return false;
  }

  const TRetryEnd end = RetryLoop(
      [&](DWORD& error) { return ini.Write(section, key, deleteKey ? nullptr : newValue.c_str(), error); }, nullptr,
      text);
  if (end == TRetryEnd::Done) {
    WriteNativeDetailLine(text);
    return true;
  }
  if (logInverse) RemoveLastNativeLogEntry();
  return end != TRetryEnd::Cancelled;
}

bool TNativeThread::CreateOdbcDsnAction() {
  const std::wstring name = FieldAt(Fields, 0);
  const std::wstring driver = FieldAt(Fields, 1);
  const std::wstring systemField = FieldAt(Fields, 2);
  std::wstring attributeLines = FieldAt(Fields, 3);
  TWorkerRedirectionOff redirection;
  TTargetRegistryView view;

  // Only the name shows: the attributes may hold a password.
  if (!AddProgress(name, kOdbcDsnWeight)) {
    Wipe(attributeLines);
    return false;
  }
  const WORD request = NativeFieldIsTrue(systemField) ? kOdbcAddSystemDsn : kOdbcAddDsn;
  std::wstring attributes = L"DSN=" + name;
  attributes += L'\0';
  attributes += ReplaceAll(attributeLines, L"\r\n", std::wstring(1, L'\0'), false);
  attributes += L'\0';
  attributes += L'\0';
  const bool created = ConfigOdbcDataSource(nullptr, request, driver, attributes);
  Wipe(attributes);
  Wipe(attributeLines);
  if (created) {
    TStringList inverse{name, driver, systemField};
    LogNativeAction(L"Create ODBC DSN", NativeRecordText(inverse));
    WriteNativeDetailLine(name);
  }
  return true;
}

int64_t NextOdbcUsageCount(const std::wstring& driverName) {
  const std::wstring driverKey = kOdbcInstKey + driverName;
  TTargetRegistryView view;
  int64_t count = 0;
  if (RegKeyExists(HKEY_LOCAL_MACHINE, driverKey, L"")) {
    DWORD usage = 0;
    int error = 0;
    count = ReadRegDWord(HKEY_LOCAL_MACHINE, driverKey, L"UsageCount", error, usage) ? usage : 1;
  }
  return count + 1;
}

bool RegisterOdbcDriver(TNativeThread& thread, const std::wstring& driverName, const std::wstring& targetFolder,
                        const std::wstring& attributes, const std::wstring& driverFile, const std::wstring& setupFile,
                        int64_t count) {
  if (!thread.AddProgress(driverName, 0)) return false;
  const std::wstring driverKey = kOdbcInstKey + driverName;

  // The key itself first: a driver without attributes still gets one.
  if (!thread.WriteRegistryText(HKEY_LOCAL_MACHINE, driverKey, true, L"", L"")) return false;
  {
    TTargetRegistryView view;
    int error = 0;
    DeleteRegValue(HKEY_LOCAL_MACHINE, driverKey, L"", L"", error);
  }
  if (!thread.WriteRegistryNumber(HKEY_LOCAL_MACHINE, driverKey, true, L"UsageCount", count)) return false;
  TStringList names, values;
  ParseAttributeLines(attributes, names, values);
  for (int i = 0; i < names.Count(); ++i)
    if (!thread.WriteRegistryText(HKEY_LOCAL_MACHINE, driverKey, true, names[i], values[i])) return false;
  const std::wstring driverPath = WithBackslash(targetFolder) + driverFile;
  if (!thread.WriteRegistryText(HKEY_LOCAL_MACHINE, driverKey, true, L"Driver", driverPath)) return false;
  const std::wstring setupPath = setupFile.empty() ? std::wstring() : WithBackslash(targetFolder) + setupFile;
  if (!setupPath.empty() && !thread.WriteRegistryText(HKEY_LOCAL_MACHINE, driverKey, true, L"Setup", setupPath))
    return false;
  if (!thread.WriteRegistryText(HKEY_LOCAL_MACHINE, kOdbcDriversKey, true, driverName, L"Installed")) return false;

  WriteNativeDetailLine(driverName);
  return true;
}

bool TNativeThread::InstallOdbcDriverAction() {
  const std::wstring commandId = FieldAt(Fields, 0);
  const std::wstring driverName = FieldAt(Fields, 1);
  const std::wstring targetFolder = FieldAt(Fields, 2);
  const std::wstring attributes = FieldAt(Fields, 3);
  ByteProgress = true;
  TWorkerRedirectionOff redirection;
  TTargetRegistryView view;

  const std::vector<TFileHeaderPair> pairs = FileHeaderGroupPairs(commandId);
  if (pairs.empty()) return true;
  const std::wstring driverFile = ExtractFileName(pairs[0].Source);
  const std::wstring setupFile = pairs[0].Value;

  // The driver's inverse is in the log before its files or its registration reach the
  // machine, so that nothing can stop the action between a change and its inverse. Its
  // folder is made first, so that the replay removes the driver's files before the folder;
  // the files it replaces are kept first, so that the replay puts them back after removing.
  if (!EnsureTargetFolder(*this, targetFolder)) return false;
  for (const TFileHeaderPair& pair : pairs)
    KeepFileForRollback(WithBackslash(targetFolder) + ExtractFileName(pair.Source), true);
  const int64_t count = NextOdbcUsageCount(driverName);
  const std::wstring driverPath = WithBackslash(targetFolder) + driverFile;
  const std::wstring setupPath = setupFile.empty() ? std::wstring() : WithBackslash(targetFolder) + setupFile;
  // The count this installation writes: a replay that finds less knows the count never got it.
  const int inverse =
      LogNativeAction(L"Install ODBC Driver", NativeRecordText(TStringList{driverName, driverPath, setupPath, IntToStr(count)}));

  bool firstPlaced = false;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const std::wstring source = WithBackslash(DataFolder) + pairs[i].Source;
    const std::wstring target = WithBackslash(targetFolder) + ExtractFileName(source);
    TFilePlacement how;
    how.LogInverse = false;
    how.FallbackCopy = false;
    how.KeepExisting = false;
    const TPlacementResult placed = PlaceFile(*this, source, target, how);
    if (placed.End == TPlacementEnd::Stopped) return false;
    if (placed.End != TPlacementEnd::Placed) continue;
    WriteNativeDetailLine(target);
    if (i == 0) firstPlaced = true;
  }
  if (!firstPlaced) {
    // Nothing is registered: the driver's inverse goes; the files kept put back what a
    // rollback finds changed.
    RemoveNativeLogEntry(inverse);
    return true;
  }
  return RegisterOdbcDriver(*this, driverName, targetFolder, attributes, driverFile, setupFile, count);
}

}  // namespace zov
