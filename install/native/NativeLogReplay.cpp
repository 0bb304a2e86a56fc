// The replay of the native action log, from its last entry to its first: the uninstall of a
// native installation, or the rollback of one that failed. Each entry's inverse undoes one
// change; failures go through the thread's retry loop and its prompt.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/CompiledScript.h"
#include "engine/core/EngineCache.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/system/ComRegistration.h"
#include "engine/system/Registry.h"
#include "engine/system/ShellUtils.h"
#include "engine/system/Wow64.h"
#include "install/native/ActionFields.h"
#include "install/native/ConfigurationActions.h"
#include "install/native/FilesInUse.h"
#include "install/native/IniFiles.h"
#include "install/native/KeptFiles.h"
#include "install/native/NativeActionLog.h"
#include "install/native/NativeEngine.h"
#include "install/native/NativeRecords.h"
#include "install/native/PermissionOverride.h"
#include "platform/classes/SysUtils.h"
#include "platform/dotnet/AssemblyCache.h"
#include "platform/files/Files.h"
#include "platform/security/FolderSecurity.h"
#include "platform/win/ServiceHandle.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

constexpr WORD kOdbcRemoveDsn = 3;
constexpr WORD kOdbcRemoveSystemDsn = 6;
constexpr ULONGLONG kServiceStopWaitMs = 60000;
constexpr DWORD kServiceStopPollMs = 250;

// Whether the replay goes on after an entry.
enum class TStep { Next, End };

std::wstring RootName(HKEY root) {
  if (root == HKEY_CLASSES_ROOT) return L"HKEY_CLASSES_ROOT";
  if (root == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER";
  if (root == HKEY_LOCAL_MACHINE) return L"HKEY_LOCAL_MACHINE";
  return L"HKEY_USERS";
}


bool KeyHoldsAnything(HKEY root, const std::wstring& key, const std::wstring& machine) {
  std::wstring names;
  if (EnumRegKeyNames(root, key, machine, names) && !names.empty()) return true;
  names.clear();
  if (EnumRegValueNames(root, key, machine, names) && !names.empty()) return true;
  return RegDefaultValueExists(root, key, machine);
}

// Under the product's reference, which the install gave it. A failure is not reported: the
// replay goes on with the older entries.
bool UninstallAssemblyFromCache(const std::wstring& displayName) {
  TAssemblyCacheInfo cache;
  return cache.UninstallAssembly(displayName, ScriptValues.ProductCode, false);
}

// The regsvr32 of the file's platform, run hidden in the file's folder until it ends.
void UnregisterLibrary(const std::wstring& path) {
  const std::wstring savedBitness = TargetBitness;
  TargetBitness = Is64BitExecutable(path) ? L"x64" : L"Win32";
  DisableWow64Redirection(true);
  ShellExecuteInFolder(SystemFolderForTarget() + L"regsvr32.exe", L"\"" + path + L"\" /u /s", ExtractFilePath(path),
                       false, true);
  RevertWow64Redirection(true);
  TargetBitness = savedBitness;
}

// The replay's own lines of the setup log, written in as few writes as their order allows. An
// entry's opening lines go out together with the closing lines of the entry before it, in one
// write made before the entry changes anything (a log cut short still names the entry that was
// being carried out); the file entries, a thousand of them and more in a rollback, defer that
// write to their first change, so that one that finds nothing to do adds no write of its own.
// Lines that others write meanwhile (a failure's prompt) come after what was noted before them.
class TReplayLines {
 public:
  TReplayLines() = default;
  TReplayLines(const TReplayLines&) = delete;
  TReplayLines& operator=(const TReplayLines&) = delete;
  ~TReplayLines() {
    try {
      Flush();
    } catch (...) {
      // Leaving by an exception: the lines are lost, not the exception.
    }
  }

  void Note(std::wstring line) {
    lines_.push_back(std::move(line));
    if (!deferring_) Flush();
  }
  void Detail(const std::wstring& text) { Note(L"        < " + text + L" >"); }
  void Done(const std::wstring& text) { Note(L"          < " + text + L" >"); }
  // Deferring: lines wait for the next Flush; otherwise each goes out at once.
  void Defer(bool on) {
    deferring_ = on;
    if (!on) Flush();
  }
  void Flush() {
    if (lines_.empty()) return;
    const std::vector<std::wstring_view> views(lines_.begin(), lines_.end());
    WriteSetupLogLines(views);
    lines_.clear();
  }

 private:
  std::vector<std::wstring> lines_;
  bool deferring_ = true;
};

// The folders the replay deletes and moves files in, opened once and held while consecutive
// entries work there: the check a folder gets (itself, not a link) is made when it is opened,
// and its files are opened, deleted and moved through its handle, not looked up by path again.
class THeldFolders {
 public:
  // Folder (with its trailing backslash) opened itself, NoLink: not when it is a link. Null
  // when it cannot be held.
  HANDLE Hold(const std::wstring& folder, bool noLink) {
    ++clock_;
    for (TSlot& slot : slots_) {
      if (slot.Handle && slot.NoLink == noLink && SameText(slot.Path, folder)) {
        slot.Used = clock_;
        return slot.Handle.get();
      }
    }
    // The one used longest ago makes room.
    TSlot& slot = *std::min_element(std::begin(slots_), std::end(slots_),
                                    [](const TSlot& a, const TSlot& b) { return a.Used < b.Used; });
    slot.Used = clock_;
    slot.Path = folder;
    slot.NoLink = noLink;
    // Not shared for deletion: while it is held the folder can be neither renamed nor removed,
    // so no link can take its place (Wine's server renames into a folder by the path it had
    // when it was opened). "Delete Folder" lets them all go first.
    const DWORD access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (noLink)
      slot.Handle = OpenFolderNoLink(folder, access, share);
    else
      slot.Handle.reset(CreateFileW(StripTrailingBackslash(folder).c_str(), access, share, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return slot.Handle.get();
  }
  void Release() {
    for (TSlot& slot : slots_) slot = TSlot{};
  }

 private:
  struct TSlot {
    std::wstring Path;
    bool NoLink = false;
    UniqueHandle Handle;
    uint64_t Used = 0;
  };
  // A move back works in two folders, the deletion after it in one of them.
  TSlot slots_[3];
  uint64_t clock_ = 0;
};

class TReplay {
 public:
  TReplay(TNativeThread& thread, bool uninstall, TReplayLines& lines)
      : thread_(thread), uninstall_(uninstall), elevated_(IsNtElevatedAdmin()), lines_(lines) {}

  // The entries that write their opening lines only when they first change something.
  static bool OpensAtItsChange(const std::wstring& name) {
    return SameText(name, L"Delete File") || SameText(name, L"Restore File");
  }
  // Nothing held stays in the way of what follows the replay.
  void ReleaseFolders() { folders_.Release(); }

  TStep Perform(const std::wstring& name, const TStringList& fields, int64_t weight) {
    weight_ = weight;
    goneBefore_ = std::exchange(movedAway_, std::wstring());
    if (SameText(name, L"Delete Registry")) return DeleteRegistry(fields);
    if (SameText(name, L"Delete File")) return DeleteFileEntry(Field(fields, 0));
    if (SameText(name, L"Unregister File")) return UnregisterFile(Field(fields, 0));
    if (SameText(name, L"Unshare File")) return UnshareFile(Field(fields, 0), false);
    if (SameText(name, L"Unshare Self Registering File")) return UnshareFile(Field(fields, 0), true);
    if (SameText(name, L"Remove Assembly")) return RemoveAssembly(Field(fields, 0));
    if (SameText(name, L"Delete Service")) return DeleteServiceEntry(Field(fields, 0));
    if (SameText(name, L"Delete ODBC Driver")) return DeleteOdbcDriver(fields);
    if (SameText(name, L"Remove ODBC DSN")) return RemoveOdbcDsn(fields);
    if (SameText(name, L"Delete Environment")) return DeleteEnvironment(fields);
    if (SameText(name, L"Remove INI Entry")) return RemoveIniEntry(fields);
    if (SameText(name, L"Delete Folder")) return DeleteFolder(fields);
    // What the changes replaced is put back by a rollback; an uninstall keeps the removal rules.
    if (SameText(name, L"Restore File")) return uninstall_ ? TStep::Next : RestoreFile(fields);
    if (SameText(name, L"Restore Registry")) return uninstall_ ? TStep::Next : RestoreRegistry(fields);
    return TStep::Next;
  }

 private:
  static std::wstring Field(const TStringList& fields, int index) {
    return index < fields.Count() ? fields[index] : std::wstring();
  }

  // A thread asked to terminate ends an uninstall; a rollback goes on to the end.
  TStep Progress(const std::wstring& text, int64_t weight) {
    return thread_.AddProgress(text, weight) || !uninstall_ ? TStep::Next : TStep::End;
  }

  // The value of a registry entry's first three fields: root handle value + "|" + machine,
  // key, value name. Root is null for a root outside the four.
  struct TLoggedValue {
    std::wstring RootText;
    HKEY Root = nullptr;
    std::wstring Machine, Key, ValueName;
  };
  static TLoggedValue LoggedValue(const TStringList& fields) {
    TLoggedValue value;
    const std::wstring rootAndMachine = Field(fields, 0);
    const size_t bar = rootAndMachine.find(L'|');
    value.RootText = rootAndMachine.substr(0, bar);
    value.Root = NativeLogRoot(value.RootText);
    if (value.Root)
      value.Machine =
          RemoteMachineForRoot(value.Root, bar == std::wstring::npos ? std::wstring() : rootAndMachine.substr(bar + 1));
    value.Key = Field(fields, 1);
    value.ValueName = Field(fields, 2);
    return value;
  }

  TStep DeleteRegistry(const TStringList& fields) {
    const TLoggedValue logged = LoggedValue(fields);
    const HKEY root = logged.Root;
    const std::wstring& machine = logged.Machine;
    const std::wstring& key = logged.Key;
    const std::wstring& valueName = logged.ValueName;
    if (!root) {
      WriteDoneLine(L"unknown registry root " + logged.RootText + L", nothing removed");
      return Progress(L"$IGNORE$", weight_);
    }
    const std::wstring valuePath = RootName(root) + L"\\" + key + L"\\" + valueName;

    std::unique_ptr<TSecurityStuff> saved = OverrideRegistryPermissions(root, key, machine);
    const TRetryEnd end = Retry(
        [&](DWORD& error) {
          int code = 0;
          if (DeleteRegValue(root, key, valueName, machine, code)) return true;
          error = static_cast<DWORD>(code);
          return false;
        },
        [&] { return !RegValueExists(root, key, valueName, machine); }, valuePath);
    RestorePermissions(saved, L"", false);
    if (end == TRetryEnd::Cancelled) return TStep::End;
    if (end == TRetryEnd::Done) WriteDoneLine(valuePath);

    for (int i = 3; i < fields.Count(); ++i) {
      const std::wstring& level = fields[i];
      if (KeyHoldsAnything(root, level, machine)) break;
      const std::wstring levelPath = RootName(root) + L"\\" + level;
      std::unique_ptr<TSecurityStuff> levelSaved = OverrideRegistryPermissions(root, level, machine);
      const TRetryEnd levelEnd = Retry(
          [&](DWORD& error) {
            int code = 0;
            if (DeleteRegKey(root, level, machine, code)) return true;
            error = static_cast<DWORD>(code);
            return false;
          },
          [&] { return !RegKeyExists(root, level, machine); }, levelPath);
      RestorePermissions(levelSaved, L"", false);
      if (levelEnd == TRetryEnd::Cancelled) return TStep::End;
      if (levelEnd == TRetryEnd::Done) WriteDoneLine(levelPath);
    }
    return Progress(valuePath, weight_);
  }

  // The file deleted, moved aside when in use, or deleted at the next restart.
  TRetryEnd RemoveFile(const std::wstring& path, bool takeOverPermissions) {
    if (SameText(path, goneBefore_) || !PathExists(path)) {
      // Gone already (a moved file the rollback moved back, by the entry just before this one
      // as a rule): nothing to change.
      WriteDoneLine(path);
      return TRetryEnd::Done;
    }
    lines_.Flush();
    std::unique_ptr<TSecurityStuff> saved;
    if (takeOverPermissions) saved = OverrideFilePermissions(path, false);
    const TRetryEnd end = Retry(
        [&](DWORD& error) {
          if (!PathExists(path)) return true;
          // By handle, in the file's folder opened itself: a link put in the place of the
          // file or of its folder is removed as a link or not entered.
          if (DeleteOneFile(path)) return true;
          error = GetLastError();
          if (!PathExists(path)) return true;
          RestorePermissions(saved, L"", false);
          bool moved = false;
          std::unique_ptr<TSecurityStuff> lockSaved;
          const bool inPlace = DeleteLockedFile(path, true, moved, lockSaved);
          if (moved) return true;
          if (inPlace) {
            if (MoveFileOnReboot(path, L"")) {
              NativeRebootNeeded = true;
              return true;
            }
            error = GetLastError();
            return false;
          }
          return !PathExists(path);
        },
        [&] { return !PathExists(path); }, path);
    RestorePermissions(saved, L"", false);
    if (end == TRetryEnd::Done) WriteDoneLine(path);
    return end;
  }

  TStep DeleteFileEntry(const std::wstring& path) {
    if (RemoveFile(path, true) == TRetryEnd::Cancelled) return TStep::End;
    return Progress(path, weight_);
  }

  void Unregister(const std::wstring& path) {
    // regsvr32 is found in the system folder of the file's own platform.
    RevertWow64Redirection(true);
    if (!SameText(ExtractFileExtNoDot(path), L"EXE")) {
      UnregisterLibrary(path);
    } else {
      try {
        RegisterComServerExe(path, false);
      } catch (const EOSError& e) {
        WriteDoneLine(L"unable to start " + path + L": " + e.Message());
      }
    }
    DisableWow64Redirection(true);
  }

  TStep UnregisterFile(const std::wstring& path) {
    if (Progress(L"unregsvr32 " + path, weight_) == TStep::End) return TStep::End;
    Unregister(path);
    WriteNativeDetailLine(path);
    return TStep::Next;
  }

  TStep UnshareFile(const std::wstring& path, bool selfRegistering) {
    const std::wstring valuePath = L"HKEY_LOCAL_MACHINE\\" + std::wstring(kSharedDllsKey) + L"\\" + path;
    if (Progress(valuePath, weight_) == TStep::End) return TStep::End;
    if (!RegValueExists(HKEY_LOCAL_MACHINE, kSharedDllsKey, path, L"")) return TStep::Next;
    int code = 0;
    DWORD count = 0;
    if (!ReadRegDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, path, code, count)) count = 10000;
    const DWORD left = count == 0 ? 0 : count - 1;
    const TRetryEnd end = Retry(
        [&](DWORD& error) {
          int failure = 0;
          const bool done = left > 0 ? WriteRegDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, path, left, L"", failure)
                                     : DeleteRegValue(HKEY_LOCAL_MACHINE, kSharedDllsKey, path, L"", failure);
          error = static_cast<DWORD>(failure);
          return done;
        },
        nullptr, valuePath);
    if (end == TRetryEnd::Cancelled) return TStep::End;
    if (left == 0) {
      if (selfRegistering) {
        if (Progress(L"unregsvr32 " + path, 0) == TStep::End) return TStep::End;
        Unregister(path);
      }
      if (RemoveFile(path, false) == TRetryEnd::Cancelled) return TStep::End;
    }
    WriteNativeDetailLine(path);
    return TStep::Next;
  }

  TStep RemoveAssembly(const std::wstring& displayName) {
    if (Progress(L"GAC: " + displayName, weight_) == TStep::End) return TStep::End;
    if (UninstallAssemblyFromCache(displayName)) WriteNativeDetailLine(L"GAC: " + displayName);
    return TStep::Next;
  }

  TStep DeleteServiceEntry(const std::wstring& name) {
    UniqueServiceHandle manager;
    UniqueServiceHandle service;
    TRetryEnd end = Retry(
        [&](DWORD& error) {
          manager.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
          error = GetLastError();
          return static_cast<bool>(manager);
        },
        nullptr, name);
    bool missing = false;
    if (end == TRetryEnd::Done) {
      end = Retry(
          [&](DWORD& error) {
            service.reset(OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
            error = GetLastError();
            // Logged before it was created: a service that never came to be is gone already.
            missing = !service && error == ERROR_SERVICE_DOES_NOT_EXIST;
            return static_cast<bool>(service) || missing;
          },
          nullptr, name);
    }
    if (end == TRetryEnd::Done && !missing) {
      StopBeforeDeleting(service.get());
      end = Retry(
          [&](DWORD& error) {
            if (DeleteService(service.get())) return true;
            error = GetLastError();
            // Already marked: it goes as soon as its last handle closes.
            return error == ERROR_SERVICE_MARKED_FOR_DELETE;
          },
          nullptr, name);
    }
    service.reset();
    manager.reset();
    if (end == TRetryEnd::Cancelled) return TStep::End;
    if (end == TRetryEnd::Done) WriteNativeDetailLine(name);
    return Progress(name, weight_);
  }

  // A service deleted while it runs stays running until it stops, its program locked: a
  // rollback of a run that started it would leave both behind. It is asked to stop first, and
  // waited for while it says it is stopping (a bounded time, the heartbeat going on).
  void StopBeforeDeleting(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS process{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process), sizeof(process),
                              &needed) ||
        process.dwCurrentState == SERVICE_STOPPED)
      return;
    // Its process too: the program's file is free only once that has ended.
    UniqueHandle program(process.dwProcessId ? OpenProcess(SYNCHRONIZE, FALSE, process.dwProcessId) : nullptr);
    SERVICE_STATUS status{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) return;
    const ULONGLONG until = GetTickCount64() + kServiceStopWaitMs;
    while (GetTickCount64() < until) {
      const bool stopping = QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED;
      if (!stopping && (!program || WaitForSingleObject(program.get(), 0) != WAIT_TIMEOUT)) return;
      if (!thread_.AddProgress(L"$IGNORE$", 0) && uninstall_) return;
      if (program) {
        WaitForSingleObject(program.get(), kServiceStopPollMs);
      } else {
        Sleep(kServiceStopPollMs);
      }
    }
  }

  TStep DeleteOdbcDriver(const TStringList& fields) {
    const std::wstring name = Field(fields, 0);
    const std::wstring driverPath = Field(fields, 1);
    const std::wstring setupPath = Field(fields, 2);
    if (Progress(name, weight_) == TStep::End) return TStep::End;
    const std::wstring key = kOdbcInstKey + name;
    // A driver whose key is gone counts as used once: its files go, rather than a count of -1
    // being written under a key of its own.
    int64_t count = 1;
    if (RegKeyExists(HKEY_LOCAL_MACHINE, key, L"")) {
      int code = 0;
      DWORD stored = 0;
      if (ReadRegDWord(HKEY_LOCAL_MACHINE, key, L"UsageCount", code, stored)) count = stored;
      // The count the installation wrote (logged before it wrote it): in a rollback, a key
      // holding less never got this run's count, and nothing of it is undone. (An uninstall
      // counts down whatever other products did to the count meanwhile.)
      int64_t written = 0;
      if (!uninstall_ && TryStrToInt64(Field(fields, 3), written) && count < written) {
        WriteDoneLine(key + L"\\UsageCount below " + IntToStr(written) + L", not counted by this installation");
        return TStep::Next;
      }
    }
    --count;
    if (count > 0) {
      const std::wstring text = key + L"\\UsageCount\\" + IntToStr(count);
      const TRetryEnd end = Retry(
          [&](DWORD& error) {
            int code = 0;
            if (WriteRegDWord(HKEY_LOCAL_MACHINE, key, L"UsageCount", static_cast<DWORD>(count), L"", code))
              return true;
            error = static_cast<DWORD>(code);
            return false;
          },
          nullptr, text);
      if (end == TRetryEnd::Cancelled) return TStep::End;
      if (end == TRetryEnd::Done) WriteDoneLine(text);
      return TStep::Next;
    }
    if (!driverPath.empty() && RemoveFile(driverPath, false) == TRetryEnd::Cancelled) return TStep::End;
    if (!setupPath.empty() && RemoveFile(setupPath, false) == TRetryEnd::Cancelled) return TStep::End;
    TRetryEnd end = Retry(
        [&](DWORD& error) {
          int code = 0;
          if (DeleteRegKey(HKEY_LOCAL_MACHINE, key, L"", code)) return true;
          error = static_cast<DWORD>(code);
          return false;
        },
        [&] { return !RegKeyExists(HKEY_LOCAL_MACHINE, key, L""); }, key);
    if (end == TRetryEnd::Cancelled) return TStep::End;
    end = Retry(
        [&](DWORD& error) {
          int code = 0;
          if (DeleteRegValue(HKEY_LOCAL_MACHINE, kOdbcDriversKey, name, L"", code)) return true;
          error = static_cast<DWORD>(code);
          return false;
        },
        [&] { return !RegValueExists(HKEY_LOCAL_MACHINE, kOdbcDriversKey, name, L""); },
        std::wstring(kOdbcDriversKey) + L"\\" + name);
    if (end == TRetryEnd::Cancelled) return TStep::End;
    WriteDoneLine(name);
    return TStep::Next;
  }

  TStep RemoveOdbcDsn(const TStringList& fields) {
    const std::wstring name = Field(fields, 0);
    const std::wstring driver = Field(fields, 1);
    const bool system = NativeFieldIsTrue(Field(fields, 2));
    if (Progress(name, weight_) == TStep::End) return TStep::End;
    std::wstring attributes = L"DSN=" + name;
    attributes += L'\0';
    if (ConfigOdbcDataSource(nullptr, system ? kOdbcRemoveSystemDsn : kOdbcRemoveDsn, driver, attributes))
      WriteNativeDetailLine(name);
    return TStep::Next;
  }

  TStep DeleteEnvironment(const TStringList& fields) {
    const HKEY root = NativeLogRoot(Field(fields, 0));
    const std::wstring key = Field(fields, 1);
    const std::wstring name = Field(fields, 2);
    const std::wstring value = Field(fields, 3);
    const bool expandable = Field(fields, 4) == L"2";
    const bool replaced = NativeFieldIsTrue(Field(fields, 5));
    const std::wstring text = name + L"=" + value;
    if (!root) {
      WriteDoneLine(L"unknown registry root " + Field(fields, 0) + L", nothing removed");
      return Progress(text, weight_);
    }
    std::wstring remaining;
    if (!replaced) {
      std::wstring current;
      int code = 0;
      const bool read = expandable ? ReadRegExpandString(root, key, name, code, current)
                                   : ReadRegString(root, key, name, code, current);
      if (!read) current.clear();
      const size_t at = current.find(value);
      if (current.empty() || at == std::wstring::npos) return Progress(text, weight_);
      remaining = current.substr(0, at) + current.substr(at + value.size());
    }
    const TRetryEnd end = Retry(
        [&](DWORD& error) {
          int code = 0;
          bool done = false;
          if (replaced || remaining.empty())
            done = DeleteRegValue(root, key, name, L"", code);
          else if (expandable)
            done = WriteRegExpandString(root, key, name, remaining, L"", code);
          else
            done = WriteRegString(root, key, name, remaining, L"", code);
          error = static_cast<DWORD>(code);
          return done;
        },
        nullptr, text);
    if (end == TRetryEnd::Cancelled) return TStep::End;
    if (end == TRetryEnd::Done) {
      WriteNativeDetailLine(text);
      thread_.BroadcastEnvironmentChange();
    }
    return Progress(text, weight_);
  }

  TStep RemoveIniEntry(const TStringList& fields) {
    const std::wstring file = Field(fields, 0);
    const std::wstring section = Field(fields, 1);
    const std::wstring key = Field(fields, 2);
    const std::wstring value = Field(fields, 3);
    const std::wstring text = file + L": [" + section + L"] " + key + L"=" + value;
    // Read once, and written back through the handle it was read by.
    TIniFile ini;
    const TRetryEnd opened = OpenIniFileRetrying(thread_, ini, file);
    if (opened == TRetryEnd::Cancelled) return TStep::End;
    if (opened != TRetryEnd::Done) return Progress(text, weight_);
    std::wstring remaining;
    if (!value.empty()) {
      const std::wstring current = ini.Read(section, key);
      if (current.empty() || current.find(value) == std::wstring::npos) return Progress(text, weight_);
      if (!RemoveListItem(current, value, remaining)) return Progress(text, weight_);
    }
    const TRetryEnd end = Retry(
        [&](DWORD& error) { return ini.Write(section, key, remaining.empty() ? nullptr : remaining.c_str(), error); },
        nullptr, text);
    if (end == TRetryEnd::Cancelled) return TStep::End;
    if (end == TRetryEnd::Done) WriteNativeDetailLine(text);
    return Progress(text, weight_);
  }

  // The file (path) as it was before the run: the kept copy (from) moved back over it, or, with
  // no copy, whatever the run left there removed. A file moved away from path is moved back
  // only when nothing took its place (the move did happen).
  TStep RestoreFile(const TStringList& fields) {
    const std::wstring path = Field(fields, 0);
    const std::wstring from = Field(fields, 1);
    const bool replace = NativeFieldIsTrue(Field(fields, 2));
    if (path.empty()) return Progress(L"$IGNORE$", weight_);
    if (from.empty()) {
      if (RemoveFile(path, true) == TRetryEnd::Cancelled) return TStep::End;
      return Progress(path, weight_);
    }
    if (!PathExists(from)) return Progress(path, weight_);
    lines_.Flush();
    // Without Replace, a file at Path stays: the move itself finds it, refused as it is.
    bool present = false;
    const TRetryEnd end = Retry(
        [&](DWORD& error) {
          if (MoveBack(from, path, replace)) return true;
          error = GetLastError();
          if (error == ERROR_NOT_SAME_DEVICE) {
            // The kept copy lies on another volume than the file: the system copies it over.
            if (replace) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            const DWORD flags =
                MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
            if (MoveFileExW(from.c_str(), path.c_str(), flags)) return true;
            error = GetLastError();
          }
          present = !replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS);
          return present;
        },
        nullptr, from + L"\r->\r" + path);
    if (end == TRetryEnd::Cancelled) return TStep::End;
    if (end == TRetryEnd::Done && !present) {
      WriteDoneLine(from + L" -> " + path);
      movedAway_ = from;
    }
    return Progress(path, weight_);
  }

  // From moved to Path through handles on both folders, which are held for the entries after
  // it: the file is taken from the folder that was opened and lands in the other, neither of
  // which can be swapped meanwhile; an elevated rollback opens neither through a link. Replace
  // replaces what is at Path (its read-only attribute cleared through its own handle first).
  bool MoveBack(const std::wstring& from, const std::wstring& path, bool replace) {
    const bool noLink = elevated_;
    const std::wstring fromFolder = ExtractFilePath(from);
    const std::wstring toFolder = ExtractFilePath(path);
    const HANDLE source = folders_.Hold(fromFolder, noLink);
    const HANDLE target = source ? folders_.Hold(toFolder, noLink) : nullptr;
    if (!source || !target) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    const UniqueHandle file = OpenEntryInFolder(source, fromFolder, ExtractFileName(from), DELETE);
    if (!file) return false;
    if (replace) {
      if (const UniqueHandle old = OpenEntryInFolder(target, toFolder, ExtractFileName(path), FILE_WRITE_ATTRIBUTES)) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(old.get(), FileBasicInfo, &basic, sizeof basic);
      }
    }
    return MoveOpenedFileInto(file.get(), target, ExtractFileName(path), replace);
  }

  TStep RestoreRegistry(const TStringList& fields) {
    const TLoggedValue logged = LoggedValue(fields);
    const HKEY root = logged.Root;
    const std::wstring& machine = logged.Machine;
    const std::wstring& key = logged.Key;
    const std::wstring& valueName = logged.ValueName;
    int64_t type = 0;
    if (!root || !TryStrToInt64(Field(fields, 3), type) || type < 0 || type > UINT32_MAX) {
      WriteDoneLine(L"unknown registry value " + Field(fields, 0) + L", nothing put back");
      return Progress(L"$IGNORE$", weight_);
    }
    const std::wstring hex = Field(fields, 4);
    const std::vector<uint8_t> bytes = HexToBytes(hex);
    const std::wstring valuePath = RootName(root) + L"\\" + key + L"\\" + valueName;
    std::unique_ptr<TSecurityStuff> saved = OverrideRegistryPermissions(root, key, machine);
    const TRetryEnd end = Retry(
        [&](DWORD& error) {
          int code = 0;
          if (WriteRegValueRaw(root, key, valueName, static_cast<DWORD>(type), bytes, machine, code)) return true;
          error = static_cast<DWORD>(code);
          return false;
        },
        nullptr, valuePath);
    RestorePermissions(saved, L"", false);
    if (end == TRetryEnd::Cancelled) return TStep::End;
    if (end == TRetryEnd::Done) {
      WriteDoneLine(valuePath);
      if (IsEnvironmentKey(root, key)) thread_.BroadcastEnvironmentChange();
    }
    return Progress(valuePath, weight_);
  }

  static bool IsEnvironmentKey(HKEY root, const std::wstring& key) {
    return (root == HKEY_CURRENT_USER && SameText(key, L"Environment")) ||
           (root == HKEY_LOCAL_MACHINE && SameText(key, L"System\\CurrentControlSet\\Control\\Session Manager\\Environment"));
  }

  // Each level through a handle on the folder itself: a link put in a level's place is removed
  // as the link, never followed (a removal by path removes what a link leads to where the
  // system resolves it, as Wine does for its host links), and its target is never listed.
  TStep DeleteFolder(const TStringList& fields) {
    // A held folder would be in the way of its own removal.
    folders_.Release();
    for (const std::wstring& folder : fields) {
      if (!DirectoryExistsAttr(folder)) break;
      DWORD stopped = ERROR_SUCCESS;
      const TRetryEnd end = Retry(
          [&](DWORD& error) {
            if (RemoveEmptyFolderItself(folder)) return true;
            error = GetLastError();
            // Not empty: the levels above hold it. A link the system hands out only as its
            // target cannot be removed as itself: it stays, and so do the levels above.
            if (error == ERROR_DIR_NOT_EMPTY || error == ERROR_NOT_A_REPARSE_POINT) stopped = error;
            return stopped != ERROR_SUCCESS;
          },
          [&] { return !PathExists(folder); }, folder);
      if (stopped == ERROR_NOT_A_REPARSE_POINT) WriteDoneLine(folder + L" is a link, left as it is");
      if (stopped != ERROR_SUCCESS) break;
      if (end == TRetryEnd::Cancelled) return TStep::End;
      if (end == TRetryEnd::Done) WriteDoneLine(folder);
    }
    return Progress(Field(fields, 0), weight_);
  }

  // The thread's retry loop; what was noted goes out before a failure's lines.
  TRetryEnd Retry(const std::function<bool(DWORD& error)>& attempt, const std::function<bool()>& goalMet,
                  const std::wstring& object) {
    return thread_.RetryLoopWithMessage(attempt, goalMet, [&](DWORD error) {
      lines_.Flush();
      return SysErrorMessage(error) + L"\r\r" + object;
    });
  }
  void WriteDoneLine(const std::wstring& text) { lines_.Done(text); }
  void WriteNativeDetailLine(const std::wstring& text) { lines_.Detail(text); }

  // Path deleted as the delete walk deletes the one entry of its folder that bears its name:
  // through its own handle, opened in the folder, which is opened itself (never through a link)
  // and held for the entries after it in the same folder.
  bool DeleteOneFile(const std::wstring& path) {
    const std::wstring name = ExtractFileName(path);
    const std::wstring folder = ExtractFilePath(path);
    if (name.empty() || name.find_first_of(L"*?") != std::wstring::npos) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    if (!IsAbsolutePath(folder) || StripTrailingBackslash(folder).size() <= 2) {
      SetLastError(ERROR_BAD_PATHNAME);
      return false;
    }
    const HANDLE held = folders_.Hold(folder, true);
    if (held && DeleteEntryInFolder(held, folder, name, false)) return true;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }

  TNativeThread& thread_;
  bool uninstall_;
  // Asked once: it does not change while the run goes on.
  bool elevated_;
  TReplayLines& lines_;
  THeldFolders folders_;
  int64_t weight_ = 0;
  // The file an entry moved away, and what the entry before the current one moved away: an
  // entry after it that removes that file knows it gone without looking for it.
  std::wstring movedAway_;
  std::wstring goneBefore_;
};

// What the replay changes for its time and puts back however it ends.
class TReplayState {
 public:
  TReplayState()
      : bitness_(TargetBitness), maximum_(ScriptValues.TotalSize), progress_(GetVariable(L"NATIVE_PROGRESS")) {}
  ~TReplayState() {
    SetVariable(L"NATIVE_PROGRESS", progress_, L"");
    TargetBitness = bitness_;
    SetRegistryViewForBitness();
    ScriptValues.TotalSize = maximum_;
  }
  TReplayState(const TReplayState&) = delete;
  TReplayState& operator=(const TReplayState&) = delete;

 private:
  std::wstring bitness_;
  int64_t maximum_;
  std::wstring progress_;
};

// The four files and the folders that the replay's own flush created.
void RemoveCreatedLogs(const std::wstring& base, const std::wstring& createdFolder) {
  for (const wchar_t* extension : NativeLogExtensions) DeleteFileW((base + extension).c_str());
  std::wstring folder = StripTrailingBackslash(ExtractFilePath(base));
  const std::wstring outermost = StripTrailingBackslash(createdFolder);
  while (folder.size() >= outermost.size() && RemoveEmptyFolderItself(folder)) {
    if (SameText(folder, outermost)) break;
    folder = StripTrailingBackslash(ExtractFilePath(folder));
  }
}

std::wstring KnownBitness(const std::wstring& text) {
  for (const wchar_t* known : {L"Win32", L"x64", L"ia64"})
    if (SameText(text, known)) return known;
  return L"Win32";
}

}  // namespace

bool RemoveListItem(const std::wstring& current, const std::wstring& item, std::wstring& remaining) {
  // Items are compared whole and trimmed: removing "b" from "ab, c" must leave it alone.
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = current.find(L',', start);
    parts.push_back(current.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  const std::wstring wanted = Trim(item);
  auto found = std::find_if(parts.begin(), parts.end(), [&](const std::wstring& part) { return Trim(part) == wanted; });
  if (found == parts.end() && parts.size() == 1 && AnsiSameText(Trim(current), wanted)) found = parts.begin();
  if (found == parts.end()) return false;
  const bool first = found == parts.begin();
  parts.erase(found);
  if (first && !parts.empty()) parts.front() = TrimLeft(parts.front());
  remaining.clear();
  for (size_t i = 0; i < parts.size(); ++i) remaining += (i ? L"," : L"") + parts[i];
  return true;
}

bool ProcessNativeLogs(TNativeThread& thread, bool uninstall, std::wstring* refusal) {
  if (refusal) refusal->clear();
  const std::wstring base = GetNativeLogBase();
  const std::wstring folder = ExtractFilePath(base);
  // An elevated replay carries out whatever the logs say (it runs programs, deletes services):
  // logs in a folder that others than the administrators could have written, or that a link
  // leads to, are not replayed. The folder is checked before this run writes into it, and held
  // from the check to the reading of the logs, which are read through that folder's handle.
  auto refuse = [&](const std::wstring& why) {
    const std::wstring reason = L"the native logs in " + folder + L" " + why + L"; they are not replayed";
    WriteSetupLogLine(L"        < " + reason + L" >");
    if (refusal) *refusal = reason;
    return false;
  };
  const bool elevated = IsNtElevatedAdmin();
  const wchar_t* const untrusted = L"may be changed by others than the administrators";
  if (elevated && DirectoryExistsAttr(folder) && !IsTrustedCacheFolder(folder)) return refuse(untrusted);
  std::wstring createdFolder;
  FlushNativeLogs(base, createdFolder);

  std::vector<std::wstring> lists[4];
  bool torn = false;
  {
    const UniqueHandle held = HoldNativeLogFolder(folder);
    if (elevated && !held && DirectoryExistsAttr(folder)) return refuse(untrusted);
    if (NativeLogsCheckedForTest) NativeLogsCheckedForTest(folder);
    if (held && !ReadHeldNativeLogs(held.get(), base, lists, torn)) return refuse(L"are no plain files of their folder");
  }
  size_t count = lists[0].size();
  for (const auto& list : lists) count = std::min(count, list.size());
  if (torn || lists[0].size() != count || lists[1].size() != count || lists[2].size() != count ||
      lists[3].size() != count) {
    // A crash between the appends of one flush, or during one, leaves the files out of step or
    // a last line cut: only the entries that all four hold whole are replayed.
    WriteSetupLogLine(L"        < native logs out of step (" + UIntToStr(lists[0].size()) + L", " +
                      UIntToStr(lists[1].size()) + L", " + UIntToStr(lists[2].size()) + L", " +
                      UIntToStr(lists[3].size()) + L" whole lines" + (torn ? L", a last line cut" : L"") +
                      L"); replaying the first " + UIntToStr(count) + L" entries >");
  }
  std::vector<int64_t> weights(count, 0);
  int64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    int weight = 0;
    if (TryStrToInt(Trim(lists[2][i]), weight)) weights[i] = weight;
    total += weights[i];
  }

  bool reachedFirst = true;
  {
    TReplayState state;
    SetVariable(L"NATIVE_PROGRESS", L"0", L"");
    ScriptValues.TotalSize = total;
    TReplayLines lines;
    TReplay replay(thread, uninstall, lines);
    for (size_t i = count; i-- > 0;) {
      const std::wstring& name = lists[0][i];
      lines.Defer(true);
      lines.Note(L"        <" + name + L">");
      TargetBitness = KnownBitness(Trim(lists[3][i]));
      DisableWow64Redirection(true);
      SetRegistryViewForBitness();
      TStringList fields = NativeRecordFields(DecodeNativeLogLine(lists[1][i]));
      lines.Detail(EncodeNativeLogLine(NativeRecordText(fields)));
      if (SameText(name, L"Delete ODBC Driver") || SameText(name, L"Delete Environment") ||
          SameText(name, L"Remove INI Entry") || SameText(name, L"Remove ODBC DSN"))
        fields = NativeRecordFields(fields.Empty() ? std::wstring() : fields[0]);
      // The other entries write their lines as they go, in order with what they call.
      if (!TReplay::OpensAtItsChange(name)) lines.Defer(false);
      TStep step = TStep::Next;
      try {
        step = replay.Perform(name, fields, weights[i]);
      } catch (...) {
        RevertWow64Redirection(true);
        throw;
      }
      RevertWow64Redirection(true);
      lines.Defer(true);
      lines.Note(L"        </" + name + L">");
      if (step == TStep::End) {
        reachedFirst = false;
        break;
      }
    }
    lines.Flush();
    replay.ReleaseFolders();
  }
  if (!createdFolder.empty()) RemoveCreatedLogs(base, createdFolder);
  // The copies kept for this run's rollback have been put back, or are no longer wanted.
  if (!uninstall) DiscardKeptNativeFiles();
  return reachedFirst;
}

}  // namespace zov
