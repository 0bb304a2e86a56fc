// The native actions on the registry: "Write Registry" (also the nested writes of the other
// actions through WriteRegistryText/WriteRegistryNumber) and "Create File Type".
#include <windows.h>

#include "engine/system/Registry.h"
#include "engine/system/Wow64.h"
#include "install/native/ActionFields.h"
#include "install/native/KeptFiles.h"
#include "install/native/NativeActionLog.h"
#include "install/native/NativeEngine.h"
#include "install/native/NativeRecords.h"
#include "install/native/PermissionOverride.h"
#include "install/workers/WorkerRedirection.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov {

namespace {

constexpr int64_t kWriteRegistryWeight = 512;
constexpr int64_t kCreateFileTypeWeight = 5120;
// What an "INTEGER" value whose data is no number fails with (the system's text for 1700).
constexpr DWORD kNoIntegerError = 1700;

// The record's root code of a root handle; "2" (the local machine) for one outside the four.
std::wstring RootCodeOf(HKEY root) {
  if (root == HKEY_CLASSES_ROOT) return L"0";
  if (root == HKEY_CURRENT_USER) return L"1";
  if (root == HKEY_USERS) return L"3";
  return L"2";
}

// root\key\value name as progress, messages and the log show a value (no machine). The data
// stays out: a value may hold a password or a key, and these texts are shown and kept.
std::wstring RegistryValueText(HKEY root, const std::wstring& key, const std::wstring& valueName) {
  return WithBackslash(RegistryRootName(root)) + WithBackslash(key) + valueName;
}

bool WriteRecordValue(HKEY root, const std::wstring& key, const std::wstring& valueName, const std::wstring& data,
                      const std::wstring& type, const std::wstring& machine, DWORD& error) {
  int code = 0;
  bool ok = false;
  if (SameText(type, L"STRING")) {
    ok = WriteRegString(root, key, valueName, data, machine, code);
  } else if (SameText(type, L"INTEGER")) {
    int number = 0;
    if (!TryStrToInt(data, number)) {
      error = kNoIntegerError;
      return false;
    }
    ok = WriteRegDWord(root, key, valueName, static_cast<DWORD>(number), machine, code);
  } else if (SameText(type, L"EXPANDSTRING")) {
    ok = WriteRegExpandString(root, key, valueName, data, machine, code);
  } else if (SameText(type, L"APPEND") || SameText(type, L"PREPEND")) {
    std::wstring existing;
    DWORD kind = REG_NONE;
    int readError = 0;
    bool haveExisting = GetRegValueType(root, key, valueName, machine, kind) && kind == REG_MULTI_SZ &&
                        ReadRegMultiString(root, key, valueName, machine, readError, existing);
    if (haveExisting && !existing.empty() && existing.back() == L'\0') existing.pop_back();
    // An empty list has no item to keep: a leading empty item would hide the new one.
    if (existing.empty()) haveExisting = false;
    std::wstring items = data;
    if (haveExisting)
      items = SameText(type, L"APPEND") ? existing + L'\0' + data : data + L'\0' + existing;
    ok = WriteRegMultiString(root, key, valueName, items, machine, code);
  } else if (SameText(type, L"BINARY")) {
    ok = WriteRegBinary(root, key, valueName, HexToBytes(data), machine, code);
  } else {
    code = ERROR_INVALID_PARAMETER;
  }
  error = ok ? 0 : static_cast<DWORD>(code ? code : ERROR_INVALID_PARAMETER);
  return ok;
}

}  // namespace

bool TNativeThread::WriteRegistryAction() {
  const bool noLog = NativeFieldIsTrue(FieldAt(Fields, 0));
  const std::wstring rootAndMachine = FieldAt(Fields, 1);
  const size_t bar = rootAndMachine.find(L'|');
  const HKEY root = RegistryRootFromCode(StrToIntDef(rootAndMachine.substr(0, bar), -1));
  const std::wstring machine =
      bar == std::wstring::npos ? std::wstring() : RemoteMachineForRoot(root, rootAndMachine.substr(bar + 1));
  const std::wstring key = FieldAt(Fields, 2);
  const std::wstring valueName = FieldAt(Fields, 3);
  const std::wstring data = FieldAt(Fields, 4);
  const std::wstring type = FieldAt(Fields, 5);
  TTargetRegistryView view;

  const std::wstring text = RegistryValueText(root, key, valueName);
  if (!AddProgress(text, kWriteRegistryWeight)) return false;

  // What the value held is kept for a rollback, before its inverse.
  if (root) KeepRegistryValueForRollback(root, machine, key, valueName);
  if (!noLog) {
    TStringList inverse;
    inverse.Add(IntToStr(RegistryRootLogValue(root)) + L"|" + machine);
    inverse.Add(key);
    inverse.Add(valueName);
    LogNativeAction(L"Write Registry", NativeRecordText(inverse));
  }

  std::unique_ptr<TSecurityStuff> saved = OverrideRegistryPermissions(root, key, machine);
  const TRetryEnd end = RetryLoop(
      [&](DWORD& error) {
        if (root) return WriteRecordValue(root, key, valueName, data, type, machine, error);
        error = ERROR_INVALID_HANDLE;  // a root code outside the four
        return false;
      },
      nullptr, text);
  // Put the key's own access list back whatever the write came to: a key left with the
  // override's grant would outlive the installation.
  if (saved) RestorePermissions(saved, L"", false);

  if (end == TRetryEnd::Done) {
    WriteNativeDetailLine(text);
    return true;
  }
  if (!noLog) RemoveLastNativeLogEntry();
  return end != TRetryEnd::Cancelled;
}

bool TNativeThread::WriteRegistryText(HKEY root, const std::wstring& key, bool noLog, const std::wstring& valueName,
                                      const std::wstring& data) {
  TStringList record{BoolToText(noLog), RootCodeOf(root) + L"|", key, valueName, data, L"STRING"};
  return PerformNested(L"Write Registry", NativeRecordText(record));
}

bool TNativeThread::WriteRegistryNumber(HKEY root, const std::wstring& key, bool noLog, const std::wstring& valueName,
                                        int64_t number) {
  TStringList record{BoolToText(noLog), RootCodeOf(root) + L"|", key, valueName, IntToStr(number), L"INTEGER"};
  return PerformNested(L"Write Registry", NativeRecordText(record));
}

bool TNativeThread::CreateFileTypeAction() {
  const std::wstring typeName = FieldAt(Fields, 0);
  const std::wstring program = FieldAt(Fields, 1);
  const std::wstring description = FieldAt(Fields, 2);
  const std::wstring iconFile = FieldAt(Fields, 3);
  const std::wstring iconIndex = FieldAt(Fields, 4);
  const TStringList extensions = NativeRecordFields(FieldAt(Fields, 5));
  const TStringList verbs = NativeRecordFields(FieldAt(Fields, 6));
  TWorkerRedirectionOff redirection;
  TTargetRegistryView view;

  const std::wstring text = typeName + L": " + description + L"/" + program;
  if (!AddProgress(text, kCreateFileTypeWeight)) return false;

  auto write = [this](const std::wstring& key, const std::wstring& value) {
    return WriteRegistryText(HKEY_CLASSES_ROOT, key, false, L"", value);
  };
  if (!write(typeName, description)) return false;
  if (!iconFile.empty() && !write(typeName + L"\\DefaultIcon", iconIndex.empty() ? iconFile : iconFile + L"," + iconIndex))
    return false;
  for (const std::wstring& extension : extensions)
    if (!write(extension, typeName)) return false;
  for (const std::wstring& verbRecord : verbs) {
    const TStringList verb = NativeRecordFields(verbRecord);
    const std::wstring shellKey = typeName + L"\\Shell\\" + FieldAt(verb, 0);
    if (!write(shellKey + L"\\Command", L"\"" + program + L"\" " + FieldAt(verb, 1))) return false;
    const std::wstring ddeCommand = FieldAt(verb, 2);
    if (ddeCommand.empty()) continue;
    if (!write(shellKey + L"\\ddeexec", ddeCommand) ||
        !write(shellKey + L"\\ddeexec\\application", FieldAt(verb, 3)) ||
        !write(shellKey + L"\\ddeexec\\topic", FieldAt(verb, 4)))
      return false;
  }
  WriteNativeDetailLine(text);
  return true;
}

}  // namespace zov
