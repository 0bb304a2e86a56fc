/*
 * Connects to a machine's WMI service through the scripting objects, either to see whether a
 * connection succeeds or to run Win32_Process.Create there. Both uses go through Connect; below
 * the public functions a failed step travels as an exception, which they turn into false or into
 * an error text. The locator factory is shared by the threads that connect and is read anew for
 * each connection. A check thread whose caller stopped waiting moves into a process-wide list,
 * which later releases sweep.
 */
#include "install/workers/RemoteMachine.h"

#include <oleauto.h>

#include <algorithm>
#include <vector>

#include "platform/classes/SysUtils.h"
#include "platform/win/ComValues.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

constexpr LONG kUseMaxWait = 128;  // wbemConnectFlagUseMaxWait
constexpr wchar_t kNamespace[] = L"root\\CIMV2";

HRESULT CreateSystemLocator(ISWbemLocator** locator) {
  return CoCreateInstance(__uuidof(SWbemLocator), nullptr, CLSCTX_INPROC_SERVER, __uuidof(ISWbemLocator),
                          reinterpret_cast<void**>(locator));
}

std::atomic<TWmiLocatorFactory> locatorFactory{nullptr};

// A failed step: its name, the description the failing object left, and the system's text.
class EWmiError : public Exception {
 public:
  EWmiError(const wchar_t* step, HRESULT hr) : Exception(Describe(step, hr)) {}

 private:
  // GetErrorInfo hands over the calling thread's pending error object and clears it, so this must
  // run before another COM call can replace that object. A missing or empty description falls back
  // to the system's text for hr. The code follows in both cases: E_POINTER ends the text with
  // "(0x80004003)".
  static std::wstring Describe(const wchar_t* step, HRESULT hr) {
    std::wstring text = std::wstring(step) + L": ";
    ComPtr<IErrorInfo> info;
    BSTR description = nullptr;
    if (GetErrorInfo(0, info.put()) == S_OK && info && SUCCEEDED(info->GetDescription(&description)) && description &&
        SysStringLen(description) > 0) {
      text += std::wstring(description, SysStringLen(description));
    } else {
      text += SysErrorMessage(static_cast<DWORD>(hr));
    }
    SysFreeString(description);
    wchar_t code[16];
    swprintf(code, 16, L"%08lX", static_cast<unsigned long>(hr));
    return text + L" (0x" + code + L")";
  }
};

void Check(HRESULT hr, const wchar_t* step) {
  if (FAILED(hr)) throw EWmiError(step, hr);
}

ComPtr<ISWbemLocator> CreateLocator() {
  // Read once into a local, so that the null test and the call see the same factory even if
  // another thread changes it in between.
  const TWmiLocatorFactory factory = locatorFactory;
  ComPtr<ISWbemLocator> locator;
  Check((factory ? factory : &CreateSystemLocator)(locator.put()), L"WMI locator");
  // Success with a null pointer counts as a failure, because Connect calls through the result at
  // once.
  if (!locator) throw EWmiError(L"WMI locator", E_NOINTERFACE);
  return locator;
}

ComPtr<ISWbemServices> Connect(const std::wstring& machine, const std::wstring& user, std::wstring& password) {
  const TBstr server(machine.empty() ? L"." : machine);
  const TBstr space(kNamespace);
  const TBstr account(user);
  TBstr secret(password);
  // The caller's copy goes as soon as the BSTR holds the text, before the connection attempt,
  // which may take long.
  WipeText(password);
  const TBstr none(L"");
  ComPtr<ISWbemServices> services;
  const HRESULT hr = CreateLocator()->ConnectServer(server.get(), space.get(), account.get(), secret.get(),
                                                    none.get(), none.get(), kUseMaxWait, nullptr, services.put());
  // Stands before Check, which throws on a refused connection and would skip it.
  secret.Wipe();
  Check(hr, L"Connecting to the management service");
  if (!services) throw EWmiError(L"Connecting to the management service", E_POINTER);
  return services;
}

template <class T>
void Require(const ComPtr<T>& object, const wchar_t* step) {
  if (!object) throw EWmiError(step, E_POINTER);
}

// Fills in a method call the way WMI scripting wants it: fetch the class, its method Create, the
// class of its input parameters, then spawn an instance of that and set its properties. The order
// is fixed, since each object comes from the one before.
void StartProcess(const std::wstring& commandLine, const std::wstring& machine, const std::wstring& user,
                  std::wstring& password) {
  const ComPtr<ISWbemServices> services = Connect(machine, user, password);
  ComPtr<ISWbemSecurity> security;
  Check(services->get_Security_(security.put()), L"Security of the connection");
  Require(security, L"Security of the connection");
  Check(security->put_ImpersonationLevel(wbemImpersonationLevelImpersonate), L"Impersonation level");

  const TBstr className(L"Win32_Process");
  ComPtr<ISWbemObject> processClass;
  Check(services->Get(className.get(), 0, nullptr, processClass.put()), L"Class Win32_Process");
  Require(processClass, L"Class Win32_Process");
  ComPtr<ISWbemMethodSet> methods;
  Check(processClass->get_Methods_(methods.put()), L"Methods of Win32_Process");
  Require(methods, L"Methods of Win32_Process");
  const TBstr create(L"Create");
  ComPtr<ISWbemMethod> method;
  Check(methods->Item(create.get(), 0, method.put()), L"Method Create");
  Require(method, L"Method Create");
  ComPtr<ISWbemObject> parameterClass;
  Check(method->get_InParameters(parameterClass.put()), L"Input parameters of Create");
  Require(parameterClass, L"Input parameters of Create");
  ComPtr<ISWbemObject> parameters;
  Check(parameterClass->SpawnInstance_(0, parameters.put()), L"Instance of the input parameters");
  Require(parameters, L"Instance of the input parameters");
  ComPtr<ISWbemPropertySet> properties;
  Check(parameters->get_Properties_(properties.put()), L"Properties of the input parameters");
  Require(properties, L"Properties of the input parameters");

  // A null text writes VT_NULL, while an empty string would write an empty BSTR. The property's
  // name doubles as the step name in an error.
  auto set = [&](const wchar_t* name, const std::wstring* text) {
    const TBstr propertyName(name);
    ComPtr<ISWbemProperty> property;
    Check(properties->Item(propertyName.get(), 0, property.put()), name);
    Require(property, name);
    TVariant value;
    if (text) {
      V_VT(&value.get()) = VT_BSTR;
      V_BSTR(&value.get()) = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
      if (!V_BSTR(&value.get())) throw std::bad_alloc();
    } else {
      V_VT(&value.get()) = VT_NULL;
    }
    Check(property->put_Value(&value.get()), name);
  };
  set(L"CommandLine", &commandLine);
  set(L"CurrentDirectory", nullptr);
  set(L"ProcessStartupInformation", nullptr);

  ComPtr<ISWbemObject> output;
  Check(processClass->ExecMethod_(create.get(), parameters.get(), 0, nullptr, output.put()), L"Win32_Process.Create");
}

std::vector<std::unique_ptr<TRDPThread>>& ReleasedRdpThreads() {
  // Never destroyed: a connection that still hangs at the end must not hold the process.
  static auto* threads = new std::vector<std::unique_ptr<TRDPThread>>();
  return *threads;
}

CriticalSection& ReleasedRdpThreadsLock() {
  static auto* lock = new CriticalSection();
  return *lock;
}

}  // namespace

void SetWmiLocatorFactory(TWmiLocatorFactory factory) { locatorFactory = factory; }

// A refused logon gives false just as a silent machine does. The connection is released at once.
bool IsWmiReachable(const std::wstring& machine) {
  try {
    std::wstring noPassword;
    Connect(machine, L"", noPassword);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void WmiCreateProcess(const std::wstring& commandLine, const std::wstring& machine, const std::wstring& user,
                      std::wstring& password, std::wstring& error) {
  error.clear();
  try {
    StartProcess(commandLine, machine, user, password);
  } catch (const std::exception& e) {
    error = ExceptionText(e);
  }
  // Connect has normally wiped it already; this covers an exception thrown before it got that far.
  WipeText(password);
}

// Waits here and not in the base class, because Execute uses Machine and Result, which are gone
// once this destructor has finished. Destroying a hanging thread therefore blocks.
TRDPThread::~TRDPThread() {
  if (Started()) WaitFor();
}

void TRDPThread::Execute() {
  // COM is initialised per thread, so the worker needs its own, alive for the whole check.
  const ComInit com;
  Result = IsWmiReachable(Machine);
}

void ReleaseRdpThreadWhenDone(std::unique_ptr<TRDPThread> thread) {
  CriticalSectionLock hold(ReleasedRdpThreadsLock());
  auto& threads = ReleasedRdpThreads();
  // Frees the threads that have ended or never ran; the zero timeout only polls, so a hanging one
  // stays in the list. The new thread is added after the sweep and is first looked at on the next
  // call. A null thread just sweeps.
  threads.erase(std::remove_if(threads.begin(), threads.end(),
                               [](const std::unique_ptr<TRDPThread>& t) {
                                 return !t->Started() || WaitForSingleObject(t->Handle(), 0) == WAIT_OBJECT_0;
                               }),
                threads.end());
  if (thread) threads.push_back(std::move(thread));
}

}  // namespace zov
