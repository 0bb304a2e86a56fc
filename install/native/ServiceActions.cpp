// The native actions on services: "Install Service" (its files placed, the service created)
// and "Control Service" (start, stop, stop and delete, start type).
#include "install/native/ServiceActions.h"

#include <windows.h>

#include <vector>

#include "engine/core/EngineValues.h"
#include "engine/system/Wow64.h"
#include "install/native/ActionFields.h"
#include "install/native/FileActions.h"
#include "install/native/NativeActionLog.h"
#include "install/native/NativeEngine.h"
#include "install/native/NativeRecords.h"
#include "install/workers/WorkerRedirection.h"
#include "platform/classes/SysUtils.h"

namespace zov {

// When set, this runs in place of StartServiceW in ControlServiceAction. It has to leave its
// failure code in the thread's last error, as the system call does, because the caller reads
// GetLastError after a FALSE.
std::function<BOOL(SC_HANDLE, DWORD, const wchar_t**)> NativeStartService;

namespace {

constexpr DWORD kPollIntervalMs = 1000;
const wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services\\";

// Sole owner of one service manager or service handle. Copying is off because two owners would
// close the same handle twice.
class TServiceHandle {
 public:
  TServiceHandle() = default;
  ~TServiceHandle() { reset(); }
  TServiceHandle(const TServiceHandle&) = delete;
  TServiceHandle& operator=(const TServiceHandle&) = delete;
  // Closes the held handle before taking the new one, so a retry loop can call it on each attempt
  // without leaking. After a failed open both are null, so no close call comes between the failure
  // and the caller's GetLastError.
  void reset(SC_HANDLE handle = nullptr) {
    if (handle_) CloseServiceHandle(handle_);
    handle_ = handle;
  }
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_ = nullptr;
};

// Null tells CreateServiceW that a parameter is not given: no display name of its own, the
// LocalSystem account, no password. The pointer borrows from text, which must outlive the call.
const wchar_t* TextOrNone(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

// The characters are overwritten before clear(), which by itself only resets the length and leaves
// them in memory. SecureZeroMemory is used because the compiler may not drop it as a dead store.
void Wipe(std::wstring& text) {
  if (!text.empty()) SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
  text.clear();
}

// On a failed query state keeps its old value, so callers look at it only after true.
bool ServiceState(SC_HANDLE service, DWORD& state) {
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service, &status)) return false;
  state = status.dwCurrentState;
  return true;
}

// Waits while the service is in Pending, a heartbeat each second so that the watchdog sees
// the thread alive; false when the thread was asked to stop.
bool WaitWhileState(TNativeThread& thread, SC_HANDLE service, DWORD pending) {
  DWORD state = 0;
  // A failed query ends the wait as well. True therefore means "no longer seen pending", not that
  // the service reached the state it was heading for.
  while (ServiceState(service, state) && state == pending) {
    if (!thread.AddProgress(L"$IGNORE$", 0)) return false;
    Sleep(kPollIntervalMs);
  }
  return true;
}

// The service manager of this computer with full access, in the action's retry loop.
TRetryEnd OpenServiceManager(TNativeThread& thread, TServiceHandle& manager, const std::wstring& object) {
  return thread.RetryLoop(
      [&](DWORD& error) {
        manager.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        error = manager ? 0 : GetLastError();
        return static_cast<bool>(manager);
      },
      nullptr, object);
}

}  // namespace

// Builds the double-null-terminated list CreateServiceW takes, services first, then load-order
// groups with their "+" prefix. "Tcpip[~]+NDIS[~]Afd" gives "Tcpip\0Afd\0+NDIS\0\0".
std::wstring BuildServiceDependencies(const std::wstring& text) {
  // Brings both spellings of the separator to one: "A[$NULL$]B" becomes "A[~]B" and is split
  // below.
  const std::wstring all = ReplaceAll(text, L"$NULL$", L"~", false);
  std::vector<std::wstring> names, groups;
  size_t start = 0;
  for (;;) {
    const size_t separator = all.find(L"[~]", start);
    std::wstring entry = all.substr(start, separator == std::wstring::npos ? std::wstring::npos : separator - start);
    if (!entry.empty() && entry.front() == L'+')
      groups.push_back(entry.substr(1));
    else
      names.push_back(entry);
    if (separator == std::wstring::npos) break;
    // Steps over the three characters of "[~]".
    start = separator + 3;
  }
  // An empty entry would end the list where it stands.
  std::wstring list;
  for (const std::wstring& name : names)
    if (!name.empty()) list += name + L'\0';
  for (const std::wstring& group : groups)
    if (!group.empty()) list += L"+" + group + L'\0';
  // The second null that closes the list. With no entries it is the only character, which is how
  // the caller recognizes an empty list.
  list += L'\0';
  return list;
}

// Returns false when the thread is to stop, the creation was cancelled or the description could
// not be written. A creation that failed without being cancelled returns true, so the installation
// goes on without the service.
bool CreateNativeService(TNativeThread& thread, const TStringList& fields, const std::wstring& programFile) {
  const std::wstring name = FieldAt(fields, 1);
  const std::wstring displayName = FieldAt(fields, 2);
  const std::wstring description = FieldAt(fields, 3);
  const std::wstring dependencyText = FieldAt(fields, 5);
  const std::wstring processKind = FieldAt(fields, 7);
  const bool interactive = NativeFieldIsTrue(FieldAt(fields, 8));
  const std::wstring startField = FieldAt(fields, 9);
  const std::wstring errorField = FieldAt(fields, 10);
  const std::wstring account = FieldAt(fields, 11);
  std::wstring password = FieldAt(fields, 12);
  const std::wstring arguments = FieldAt(fields, 13);

  // Texts name the service only: the account's password never shows.
  const std::wstring text = name + L", " + displayName + L", " + description;
  // This early return has to wipe the password itself, since it never reaches the common wipe
  // after the creation.
  if (!thread.AddProgress(text, 0)) {
    Wipe(password);
    return false;
  }

  DWORD serviceType = processKind == L"0" ? SERVICE_WIN32_OWN_PROCESS : SERVICE_WIN32_SHARE_PROCESS;
  if (interactive) serviceType |= SERVICE_INTERACTIVE_PROCESS;
  // Any field other than "0" or "1", an empty one included, gives a disabled service.
  const DWORD startType = startField == L"0"   ? SERVICE_AUTO_START
                          : startField == L"1" ? SERVICE_DEMAND_START
                                               : SERVICE_DISABLED;
  const DWORD errorControl = errorField == L"0"   ? SERVICE_ERROR_IGNORE
                             : errorField == L"1" ? SERVICE_ERROR_NORMAL
                                                  : SERVICE_ERROR_SEVERE;
  // The quotes keep a path with spaces together as the program: C:\My App\svc.exe with the
  // argument -k becomes "C:\My App\svc.exe" -k.
  std::wstring program = L"\"" + programFile + L"\"";
  if (!arguments.empty()) program += L" " + arguments;
  const std::wstring dependencies = BuildServiceDependencies(dependencyText);
  // Size 1 is the closing null alone; null is passed then instead of an empty list.
  const bool hasDependencies = dependencies.size() > 1;

  TServiceHandle manager;
  TRetryEnd end = OpenServiceManager(thread, manager, text);
  bool created = false;
  // Stays -1 when the manager could not be opened and nothing was logged; RemoveNativeLogEntry
  // receives that value too.
  int inverse = -1;
  if (end == TRetryEnd::Done) {
    // In the log before the service exists: nothing can stop the action between the two.
    inverse = LogNativeAction(L"Create Service", name);
    end = thread.RetryLoop(
        [&](DWORD& error) {
          TServiceHandle service;
          service.reset(CreateServiceW(manager.get(), name.c_str(), TextOrNone(displayName), SERVICE_ALL_ACCESS,
                                       serviceType, startType, errorControl, program.c_str(), nullptr, nullptr,
                                       hasDependencies ? dependencies.c_str() : nullptr, TextOrNone(account),
                                       TextOrNone(password)));
          // Read while the handle is still open: service is closed at the end of each attempt, and
          // that call could change the last error.
          error = service ? 0 : GetLastError();
          return static_cast<bool>(service);
        },
        nullptr, text);
    created = end == TRetryEnd::Done;
  }
  manager.reset();
  // Only now, because each retry of the creation needs the password again; success, failure and
  // cancellation all pass here.
  Wipe(password);
  // Without this, a rollback could delete a service of the same name that this action did not
  // create.
  if (!created) RemoveNativeLogEntry(inverse);
  if (end == TRetryEnd::Cancelled) return false;
  if (!created) return true;

  // CreateServiceW has no parameter for a description, so it is written as a value under the
  // service's key. It goes through the nested registry action with logging on and so gets an
  // inverse of its own.
  if (!description.empty() &&
      !thread.WriteRegistryText(HKEY_LOCAL_MACHINE, kServicesKey + name, false, L"Description", description))
    return false;
  WriteNativeDetailLine(text);
  return true;
}

bool TNativeThread::InstallServiceAction() {
  const std::wstring commandId = FieldAt(Fields, 0);
  const std::wstring targetFolder = FieldAt(Fields, 6);
  // A copy of the record, so that the service is created from the same fields whatever happens to
  // the member while the files are placed.
  const TStringList fields = Fields;
  ByteProgress = true;
  TWorkerRedirectionOff redirection;
  TTargetRegistryView view;

  // Outcome of the last file whose copy was attempted. If the first is placed and the second
  // skipped, it stays true and the service is created on the second file's path; if the second was
  // attempted but not placed, no service is created.
  bool lastCopied = false;
  std::wstring programFile;
  for (const TFileHeaderPair& pair : FileHeaderGroupPairs(commandId)) {
    const std::wstring source = WithBackslash(DataFolder) + pair.Source;
    const std::wstring target = WithBackslash(targetFolder) + ExtractFileName(source);
    TFilePlacement how;
    how.LogInverse = true;
    how.FallbackCopy = false;
    const TPlacementResult placed = PlaceFile(*this, source, target, how);
    if (placed.End == TPlacementEnd::Stopped) return false;
    // The program is the group's last file, whether or not its copy was attempted.
    programFile = target;
    if (placed.End == TPlacementEnd::Skipped) continue;  // no copy was attempted
    lastCopied = placed.End == TPlacementEnd::Placed;
  }
  // Also the way out for a group without files. The action counts as done and the installation
  // continues.
  if (!lastCopied) return true;
  return CreateNativeService(*this, fields, programFile);
}

bool TNativeThread::ControlServiceAction() {
  const std::wstring name = FieldAt(Fields, 0);
  const std::wstring argument = FieldAt(Fields, 1);
  // 0 starts, 1 stops, 2 stops and deletes. Larger numbers wrap, so 3 starts and 5 deletes; text
  // that is no number becomes 0 and starts the service.
  const int operation = StrToIntDef(FieldAt(Fields, 2), 0) % 3;
  const bool wait = NativeFieldIsTrue(FieldAt(Fields, 3));
  const int startType = StrToIntDef(FieldAt(Fields, 4), 0);

  const std::wstring text = name + L", " + argument;
  if (!AddProgress(text, 0)) return false;

  TServiceHandle manager;
  TRetryEnd end = OpenServiceManager(*this, manager, text);
  // Only a cancellation stops the installation; a manager that could not be opened otherwise just
  // ends this action.
  if (end != TRetryEnd::Done) return end != TRetryEnd::Cancelled;
  TServiceHandle service;
  end = RetryLoop(
      [&](DWORD& error) {
        service.reset(OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
        error = service ? 0 : GetLastError();
        return static_cast<bool>(service);
      },
      nullptr, text);
  if (end != TRetryEnd::Done) return end != TRetryEnd::Cancelled;

  auto inState = [&](DWORD wanted) {
    DWORD state = 0;
    return ServiceState(service.get(), state) && state == wanted;
  };
  // Tells the deletion below whether the stop and the start type change both went through. A
  // failed start leaves it true, which has no effect because only operation 2 reads it.
  bool stepDone = true;
  if (operation == 0) {
    end = RetryLoop(
        [&](DWORD& error) {
          // One start argument, the field as it is (an empty one too).
          const wchar_t* args[] = {argument.c_str()};
          const BOOL started = NativeStartService ? NativeStartService(service.get(), 1, args)
                                                  : StartServiceW(service.get(), 1, args);
          if (started) return true;
          error = GetLastError();
          // A service that runs already is what was wanted, so this error counts as success.
          return error == ERROR_SERVICE_ALREADY_RUNNING;
        },
        nullptr, text);
    if (end == TRetryEnd::Cancelled) return false;
    if (end == TRetryEnd::Done && wait && !WaitWhileState(*this, service.get(), SERVICE_START_PENDING)) return false;
  } else {
    end = RetryLoop(
        [&](DWORD& error) {
          SERVICE_STATUS status{};
          if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) return true;
          error = GetLastError();
          return false;
        },
        // A service that is not running has stopped already.
        [&] { return inState(SERVICE_STOPPED); }, text);
    if (end == TRetryEnd::Cancelled) return false;
    stepDone = end == TRetryEnd::Done;
    if (stepDone && wait && !WaitWhileState(*this, service.get(), SERVICE_STOP_PENDING)) return false;
  }

  // 10, 20 and 30 select a start type; values up to 9 skip the step. Another value above 9, such
  // as 15, makes the call with SERVICE_NO_CHANGE and alters nothing.
  if (startType > 9) {
    const DWORD newStart = startType == 10   ? SERVICE_AUTO_START
                           : startType == 20 ? SERVICE_DEMAND_START
                           : startType == 30 ? SERVICE_DISABLED
                                             : SERVICE_NO_CHANGE;
    end = RetryLoop(
        [&](DWORD& error) {
          // SERVICE_NO_CHANGE and the null pointers leave the rest of the configuration as it is.
          if (ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, newStart, SERVICE_NO_CHANGE, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr))
            return true;
          error = GetLastError();
          return false;
        },
        nullptr, text);
    if (end == TRetryEnd::Cancelled) return false;
    stepDone = stepDone && end == TRetryEnd::Done;
  }

  // A service that could not be stopped, or whose requested start type change failed, is not
  // deleted.
  if (operation == 2 && stepDone) {
    end = RetryLoop(
        [&](DWORD& error) {
          if (DeleteService(service.get())) return true;
          error = GetLastError();
          // An earlier deletion is still pending, so the service is already on its way out and the
          // step counts as done.
          return error == ERROR_SERVICE_MARKED_FOR_DELETE;
        },
        nullptr, text);
    if (end == TRetryEnd::Cancelled) return false;
  }
  // Windows removes a service marked for deletion only once it has stopped and the last handle to
  // it is closed, this one included.
  service.reset();
  manager.reset();
  WriteNativeDetailLine(text);
  return true;
}

}  // namespace zov
