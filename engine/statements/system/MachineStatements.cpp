/*
 * Serves the statements on processes, windows, services and other computers, and writes most
 * answers into script variables. The computer search drives ActiveX Data Objects by member name:
 * the small helpers turn failed calls into EDirectoryError, and SystemDirectoryQuery catches it
 * and hands it on as text. The reachability check runs on a worker thread while this thread waits,
 * watches for cancellation and, in interactive runs, serves messages. The remaining handlers call
 * system helpers directly.
 */
#include "engine/statements/system/MachineStatements.h"

#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/core/VariableStore.h"
#include "engine/core/WorkerWait.h"
#include "engine/statements/script/VariableStatements.h"
#include "engine/system/ShellUtils.h"
#include "engine/system/SystemInfo.h"
#include "engine/system/WindowsHelpers.h"
#include "install/workers/RemoteMachine.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/threads/Thread.h"
#include "platform/win/ComValues.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// The text after the first "\\", as the machine statements take computer names.
std::wstring WithoutFirstDoubleBackslash(std::wstring text) {
  // Only the first pair goes, wherever it stands: "\\SRV" becomes "SRV", and a text without a pair
  // is returned unchanged.
  const size_t at = text.find(L"\\\\");
  if (at != std::wstring::npos) text.erase(at, 2);
  return text;
}

// ---- The directory query through ActiveX Data Objects ----------------------------------------

// A call on an automation object by member name; arguments in the order written.
HRESULT Invoke(IDispatch* object, const wchar_t* name, WORD kind, std::vector<VARIANT> args, VARIANT* result) {
  // The arguments come by value, so reversing them leaves the caller's list alone. A result must
  // be an initialised VARIANT, since its old content is cleared before the call.
  if (!object) return E_POINTER;
  DISPID id = 0;
  LPOLESTR member = const_cast<LPOLESTR>(name);
  HRESULT hr = object->GetIDsOfNames(IID_NULL, &member, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  std::reverse(args.begin(), args.end());  // IDispatch takes them last first
  DISPPARAMS params{};
  params.cArgs = static_cast<UINT>(args.size());
  params.rgvarg = args.empty() ? nullptr : args.data();
  DISPID named = DISPID_PROPERTYPUT;
  // Automation requires the new value of a property to be passed as the named argument
  // DISPID_PROPERTYPUT; without it a property put is refused.
  if (kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    params.cNamedArgs = 1;
    params.rgdispidNamedArgs = &named;
  }
  if (result) VariantClear(result);
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result, nullptr, nullptr);
}

// The VARIANT only borrows the string. The TBstr must outlive the call, and the VARIANT must never
// be cleared, or the string would be freed twice.
VARIANT TextArgument(const TBstr& text) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = text.get();
  return v;
}

// Borrowed in the same way: no reference is added, so the caller's pointer has to stay alive
// during the call and the VARIANT is not to be cleared.
VARIANT DispatchArgument(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_DISPATCH;
  V_DISPATCH(&v) = object;
  return v;
}

// The text names the step that failed and then the system's message for the HRESULT, so one log
// line tells where the query stopped.
class EDirectoryError : public Exception {
 public:
  EDirectoryError(const wchar_t* step, HRESULT hr)
      : Exception(std::wstring(step) + L": " + SysErrorMessage(static_cast<DWORD>(hr))) {}
};

// Success codes other than S_OK pass as well; only failures throw.
void Check(HRESULT hr, const wchar_t* step) {
  if (FAILED(hr)) throw EDirectoryError(step, hr);
}

ComPtr<IDispatch> CreateObject(const wchar_t* progId) {
  CLSID clsid{};
  Check(CLSIDFromProgID(progId, &clsid), progId);
  ComPtr<IDispatch> object;
  Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(object.put())),
        progId);
  return object;
}

ComPtr<IDispatch> DispatchResult(TVariant& value, const wchar_t* step) {
  // An answer that is no object, or a null one, is treated as a failure of the step, so callers
  // can use the result without testing it.
  if (V_VT(&value.get()) != VT_DISPATCH || !V_DISPATCH(&value.get())) throw EDirectoryError(step, E_NOINTERFACE);
  return ComPtr<IDispatch>(V_DISPATCH(&value.get()), true);
}

// Item Name of the collection that property Collection of Object holds.
ComPtr<IDispatch> CollectionItem(IDispatch* object, const wchar_t* collection, const wchar_t* name) {
  TVariant items;
  Check(Invoke(object, collection, DISPATCH_PROPERTYGET, {}, items.put()), collection);
  const TBstr key(name);
  TVariant item;
  // Item may be exposed as a method or as a property with an argument, so both kinds are asked for
  // in one call.
  Check(Invoke(DispatchResult(items, collection).get(), L"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET,
               {TextArgument(key)}, item.put()),
        name);
  return DispatchResult(item, name);
}

void SetCommandProperty(IDispatch* command, const wchar_t* name, VARIANT value) {
  Check(Invoke(CollectionItem(command, L"Properties", name).get(), L"Value", DISPATCH_PROPERTYPUT, {value}, nullptr),
        name);
}

std::wstring FieldText(IDispatch* recordSet, const wchar_t* name) {
  TVariant value;
  Check(Invoke(CollectionItem(recordSet, L"Fields", name).get(), L"Value", DISPATCH_PROPERTYGET, {}, value.put()),
        name);
  TVariant text;
  // A field without a value cannot be converted and gives an empty text. A numeric field becomes
  // its digits, so group 516 arrives as "516", the form JoinComputerNames compares with.
  if (FAILED(VariantChangeType(&text.get(), &value.get(), 0, VT_BSTR)) || !V_BSTR(&text.get())) return {};
  return std::wstring(V_BSTR(&text.get()), SysStringLen(V_BSTR(&text.get())));
}

bool AtEnd(IDispatch* recordSet) {
  TVariant value;
  Check(Invoke(recordSet, L"EOF", DISPATCH_PROPERTYGET, {}, value.put()), L"EOF");
  // An answer of another type counts as the end, so a loop over the records cannot run on because
  // of it.
  return V_VT(&value.get()) != VT_BOOL || V_BOOL(&value.get()) != VARIANT_FALSE;
}

// Appends to records as it reads. After a failure the records read so far stay in the list and
// error holds the reason.
void SystemDirectoryQuery(const std::wstring& query, std::vector<TComputerRecord>& records, std::wstring& error) {
  // Declared before the COM pointers so that it is destroyed after them: they must be released
  // while COM is still initialised.
  const ComInit com;
  // Outside the try block, so that the connection can still be closed after a step has failed.
  ComPtr<IDispatch> connection;
  try {
    connection = CreateObject(L"ADODB.Connection");
    const TBstr provider(L"ADsDSOObject");
    // The provider has to be set while the connection is still closed, so this comes before Open.
    Check(Invoke(connection.get(), L"Provider", DISPATCH_PROPERTYPUT, {TextArgument(provider)}, nullptr), L"Provider");
    Check(Invoke(connection.get(), L"Open", DISPATCH_METHOD, {}, nullptr), L"Opening the directory");
    const ComPtr<IDispatch> command = CreateObject(L"ADODB.Command");
    // The command is to use this very connection object, hence the put by reference.
    Check(Invoke(command.get(), L"ActiveConnection", DISPATCH_PROPERTYPUTREF, {DispatchArgument(connection.get())},
                 nullptr),
          L"Connection of the command");
    const TBstr text(query);
    Check(Invoke(command.get(), L"CommandText", DISPATCH_PROPERTYPUT, {TextArgument(text)}, nullptr), L"Query");
    VARIANT number;
    VariantInit(&number);
    V_VT(&number) = VT_I4;
    // Setting a page size makes the directory answer in pages; without it the server's limit on a
    // single answer could cut the list short.
    V_I4(&number) = 100000;
    SetCommandProperty(command.get(), L"Page Size", number);
    V_I4(&number) = 2;  // the whole subtree
    SetCommandProperty(command.get(), L"Searchscope", number);
    VARIANT flag;
    VariantInit(&flag);
    V_VT(&flag) = VT_BOOL;
    V_BOOL(&flag) = VARIANT_TRUE;
    SetCommandProperty(command.get(), L"Cache Results", flag);
    TVariant result;
    Check(Invoke(command.get(), L"Execute", DISPATCH_METHOD, {}, result.put()), L"Directory query");
    const ComPtr<IDispatch> recordSet = DispatchResult(result, L"Directory query");
    // MoveFirst fails on an empty record set, so the end is tested before it.
    if (!AtEnd(recordSet.get())) {
      Check(Invoke(recordSet.get(), L"MoveFirst", DISPATCH_METHOD, {}, nullptr), L"First record");
      while (!AtEnd(recordSet.get())) {
        records.push_back({FieldText(recordSet.get(), L"DNSHostname"), FieldText(recordSet.get(), L"primaryGroupID")});
        // Checked so that a failed move ends the loop through the exception instead of reading the
        // same record again and again.
        Check(Invoke(recordSet.get(), L"MoveNext", DISPATCH_METHOD, {}, nullptr), L"Next record");
      }
    }
  } catch (const std::exception& e) {
    error = ExceptionText(e);
  }
  // The result is not looked at: after an early failure the connection may never have been opened.
  if (connection) Invoke(connection.get(), L"Close", DISPATCH_METHOD, {}, nullptr);
}

// Null stands for SystemDirectoryQuery; SetDirectoryQuery puts another function in its place.
std::atomic<TDirectoryQuery> directoryQuery{nullptr};

// ---- Check Computer's wait -------------------------------------------------------------------

bool IsCancelled() { return TextToBool(GetVariable(L"ZOVA_IsCancelled")); }

// Waits for the worker until it ends, the run is cancelled, or LimitMs passes (0: no limit).
// Interactive runs handle their messages meanwhile.
bool WaitForReachability(TRDPThread& thread, int limitSeconds) {
  const ULONGLONG start = GetTickCount64();
  // Widened before the multiplication, so a large number of seconds cannot overflow an int. Zero
  // or less means no limit.
  const ULONGLONG limitMs = limitSeconds > 0 ? static_cast<ULONGLONG>(limitSeconds) * 1000 : 0;
  while (!thread.Finished()) {
    if (IsCancelled()) return false;
    DWORD step = WaitStepTimeoutMs;
    if (limitMs) {
      const ULONGLONG spent = GetTickCount64() - start;
      if (spent >= limitMs) return false;
      // The last wait is shortened to what is left: with a limit of 5 seconds and 4900 ms spent it
      // lasts at most 100 ms. The test above ensures that the subtraction cannot go below zero.
      step = static_cast<DWORD>(std::min<ULONGLONG>(step, limitMs - spent));
    }
    // A silent run goes straight to the wait. An interactive one waits only when there was no
    // message to handle, so a full queue is worked off first.
    if (SilentRun || !HandleOneMessage()) ServeWait(thread.Handle(), !SilentRun, step);
  }
  return true;
}

}  // namespace

std::wstring ServiceStateWord(int state) {
  static const wchar_t* const words[] = {L"STOPPED",          L"STARTING",      L"STOPPING", L"RUNNING",
                                         L"CONTINUE_PENDING", L"PAUSE_PENDING", L"PAUSED"};
  // The states of the service manager run from 1 to 7, so 4 gives words[3], RUNNING. Every other
  // number, 0 included, reads as not installed.
  if (state < 1 || state > 7) return L"NOTINSTALLED";
  return words[state - 1];
}

// "SRV|30" gives SRV and 30 seconds. Without a bar, or with a negative or unreadable number, the
// limit is 0, which WaitForReachability takes as no limit.
void SplitComputerAndLimit(const std::wstring& text, std::wstring& machine, int& limitSeconds) {
  const size_t bar = text.find(L'|');
  machine = text.substr(0, bar);
  limitSeconds = bar == std::wstring::npos ? 0 : std::max(0, StrToIntDef(text.substr(bar + 1), 0));
}

// For a computer SRV in the domain a.b, the names "", ".", "srv" and "SRV.a.b" all mean this
// computer. Without a domain only the short forms can match.
bool NamesThisComputer(const std::wstring& machine, const std::wstring& computerName, const std::wstring& dnsDomain) {
  const std::wstring name = WithoutFirstDoubleBackslash(computerName);
  if (machine.empty() || machine == L"." || SameText(machine, name)) return true;
  return !dnsDomain.empty() && SameText(machine, name + L"." + dnsDomain);
}

void SetDirectoryQuery(TDirectoryQuery query) { directoryQuery = query; }

// In the user's domain, "\\DC1" and "CORP.LOCAL" give "DC1/DC=corp,DC=local"; otherwise the base
// is the given server, a slash and the given path. An empty result tells the caller that the base
// was refused.
std::wstring DirectoryBase(bool userDomain, const std::wstring& logonServer, const std::wstring& dnsDomain,
                           const std::wstring& server, const std::wstring& path) {
  std::wstring base = userDomain ? WithoutFirstDoubleBackslash(logonServer) + L"/DC=" +
                                       ReplaceAll(LowerCase(dnsDomain), L".", L",DC=")
                                 : WithoutFirstDoubleBackslash(server) + L"/" + path;
  // The base goes between single quotes of the query: a quote in it would end the path.
  if (base.find(L'\'') != std::wstring::npos) return {};
  return base;
}

// Puts the base between the quotes unchanged, so it must come from DirectoryBase, which turns away
// a base with a quote.
std::wstring ComputerQueryText(const std::wstring& base) {
  return L"SELECT DNSHostname,primaryGroupID FROM 'LDAP://" + base + L"' WHERE objectClass='computer'";
}

std::wstring JoinComputerNames(const std::vector<TComputerRecord>& records, bool withDomainControllers) {
  std::wstring names;
  for (const TComputerRecord& record : records) {
    // 516 is the fixed number of the Domain Controllers group, the primary group of such
    // computers.
    if (!withDomainControllers && record.PrimaryGroupId == L"516") continue;
    if (!names.empty()) names += L'|';
    names += record.DnsHostName;
  }
  return names;
}

// ---- Handlers -------------------------------------------------------------------------------

void RunCheckProcess(TScriptRun& run) {
  const std::wstring tag = run.ActionTag();
  const std::wstring target = run.Param(2);
  DefineOutputVariable(target, tag);
  SetVariableChecked(target, IsProcessRunning(ParamV(run, 1)) ? L"TRUE" : L"FALSE", tag);
}

void RunTerminateProcess(TScriptRun& run) {
  const std::wstring tag = run.ActionTag();
  const std::wstring exeName = ParamV(run, 1);
  const std::wstring target = run.Param(2);
  // A process that is not running counts as gone, so the answer is TRUE when there was nothing to
  // end.
  bool gone = true;
  if (const DWORD id = FindProcessId(exeName)) {
    // Needed to open processes of other accounts, so it is switched on before the attempt to end
    // the process.
    SetTokenPrivilege(L"SeDebugPrivilege", true);
    // One process is ended, but the answer is about the name: if a second one of that name is
    // still running, the result is FALSE.
    gone = TerminateProcessSafely(id, 0) && !IsProcessRunning(exeName);
  }
  if (target.empty()) return;
  DefineOutputVariable(target, tag);
  SetVariableChecked(target, gone ? L"TRUE" : L"FALSE", tag);
}

void RunTerminateProgram(TScriptRun& run) {
  // Posting is asynchronous: the windows are collected first, so that ten requests reach ten
  // windows rather than the first one ten times.
  for (HWND window : FindMatchingWindows(ParamP(run, 2), ParamP(run, 1), kTerminateProgramWindows))
    PostCloseRequest(window);
}

void RunCheckService(TScriptRun& run) {
  const std::wstring tag = run.ActionTag();
  const std::wstring target = run.Param(3);
  DefineOutputVariable(target, tag);
  SetVariableChecked(target, ServiceStateWord(GetServiceState(ParamV(run, 2), ParamV(run, 1))), tag);
}

void RunCheckComputer(TScriptRun& run) {
  const std::wstring tag = run.ActionTag();
  std::wstring machine;
  int limitSeconds = 0;
  SplitComputerAndLimit(ParamV(run, 1), machine, limitSeconds);
  const std::wstring target = run.Param(2);

  // On the heap so that ownership can pass to ReleaseRdpThreadWhenDone if the worker outlasts the
  // wait.
  auto thread = std::make_unique<TRDPThread>();
  thread->Machine = machine;
  StatementWaiting = true;
  bool done = false;
  try {
    thread->Start();
    done = WaitForReachability(*thread, limitSeconds);
  } catch (...) {
    // The shared flag has to drop on this way out too, or the engine would go on taking the
    // statement for waiting.
    StatementWaiting = false;
    throw;
  }
  StatementWaiting = false;
  // The worker's Result is read only once it has finished; before that the worker may still be
  // writing it.
  const bool reachable = done && thread->Result;
  if (!done) {
    WriteSetupLogLine(L"    Check Computer: no answer from " + machine + L" within the wait");
    // The thread object is given away here while its worker may still run, so it must not be used
    // afterwards. The statement goes on with FALSE as its answer.
    ReleaseRdpThreadWhenDone(std::move(thread));
  }
  DefineOutputVariable(target, tag);
  SetVariableChecked(target, reachable ? L"TRUE" : L"FALSE", tag);
}

void RunRemoteRunProgram(TScriptRun& run) {
  const std::wstring tag = run.ActionTag();
  const std::wstring program = ParamP(run, 1);
  const std::wstring parameters = ParamP(run, 2);
  std::wstring user = ParamP(run, 3);
  std::wstring password = ParamP(run, 4);
  const std::wstring computer = WithoutFirstDoubleBackslash(ParamP(run, 5));
  // WMI refuses credentials for a connection to this computer: the current ones serve.
  if (NamesThisComputer(computer, GetComputerNameText(), EnvironmentValue(L"USERDNSDOMAIN"))) {
    user.clear();
    WipeText(password);
  }
  std::wstring error;
  {
    const ComInit com;
    // The program is quoted so that a path with spaces stays one piece; the parameters follow as
    // written.
    WmiCreateProcess(L"\"" + program + L"\" " + parameters, computer, user, password, error);
  }
  // Done before the log and the result are written, so the password is not kept longer than the
  // call needs it.
  WipeText(password);
  if (!error.empty()) WriteSetupLogLine(L"    Remote Run Program: " + error);
  const std::wstring target = run.Param(6);
  // The variable receives the error text itself, so an empty value means that no error was
  // reported.
  if (!target.empty()) WriteOutputPlain(StripOutputName(target), error, tag);
}

void RunFindAllComputers(TScriptRun& run) {
  const std::wstring tag = run.ActionTag();
  const bool withDomainControllers = ParamFlag(run, 2);
  const bool userDomain = ParamFlag(run, 3);
  const std::wstring base = DirectoryBase(userDomain, EnvironmentValue(L"LOGONSERVER"),
                                          EnvironmentValue(L"USERDNSDOMAIN"), ParamP(run, 6), ParamP(run, 5));
  std::vector<TComputerRecord> records;
  std::wstring error;
  if (base.empty()) {
    error = L"the directory path holds a single quote";
  } else {
    // Read once into a local, so that the test and the call see the same function even if another
    // thread replaces it in between.
    const TDirectoryQuery query = directoryQuery;
    (query ? query : &SystemDirectoryQuery)(ComputerQueryText(base), records, error);
  }
  if (!error.empty()) WriteSetupLogLine(L"    Find All Computers: " + error);
  // Written after a failure too, with the names collected until then, or empty when there are
  // none.
  WriteOutputPlain(StripOutputName(run.Param(1)), JoinComputerNames(records, withDomainControllers), tag);
}

namespace {

// Handlers with an optional output test the parameter for empty before writing; those with a
// required one rely on this rule and write without a test.
const TStatementRegistration machineStatements[] = {
    {L"Check Process", {.handler = &RunCheckProcess, .rule = RequiredOutput(2)}},
    {L"Terminate Process", {.handler = &RunTerminateProcess, .rule = OptionalOutput(2)}},
    {L"Terminate Program", {.handler = &RunTerminateProgram}},
    {L"Check Service", {.handler = &RunCheckService, .rule = RequiredOutput(3)}},
    {L"Check Computer", {.handler = &RunCheckComputer, .rule = RequiredOutput(2)}},
    {L"Remote Run Program", {.handler = &RunRemoteRunProgram, .rule = OptionalOutput(6)}},
    {L"Find All Computers", {.handler = &RunFindAllComputers, .rule = RequiredOutput(1)}},
};

}  // namespace

}  // namespace zov
