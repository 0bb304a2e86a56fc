#include "engine/system/ManagementQuery.h"

#include <oleauto.h>
#include <process.h>
#include <wbemcli.h>

#include <memory>
#include <new>

#include "platform/threads/Thread.h"
#include "platform/win/ComValues.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// The locator's class and interface, as the management service documents them; declared
// here so that no import library of identifiers is needed.
constexpr CLSID kWbemLocatorClass = {0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
constexpr IID kWbemLocatorInterface = {0xdc12a687, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};

constexpr LONG kConnectUseMaxWait = 0x80;    // WBEM_FLAG_CONNECT_USE_MAX_WAIT
constexpr LONG kReturnImmediately = 0x10;    // WBEM_FLAG_RETURN_IMMEDIATELY
constexpr LONG kForwardOnly = 0x20;          // WBEM_FLAG_FORWARD_ONLY
constexpr HRESULT kTimedOut = 0x00040004;    // WBEM_S_TIMEDOUT

// One query and its answer. The caller and the query's thread each hold it, so that a caller
// that stops waiting leaves the thread something valid to finish with.
struct TQueryJob {
  std::wstring NameSpace;
  std::wstring Query;
  std::vector<std::wstring> Properties;
  ULONGLONG Deadline = 0;
  bool Answered = false;
  std::vector<std::wstring> Values;
};

DWORD RemainingMs(ULONGLONG deadline) {
  const ULONGLONG now = GetTickCount64();
  return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

// A property of a row as text; null and empty values give the empty text.
std::wstring PropertyText(IWbemClassObject* row, const std::wstring& name) {
  TVariant value;
  if (FAILED(row->Get(name.c_str(), 0, &value.get(), nullptr, nullptr))) return {};
  if (V_VT(&value.get()) != VT_BSTR &&
      FAILED(VariantChangeType(&value.get(), &value.get(), VARIANT_ALPHABOOL, VT_BSTR))) {
    return {};
  }
  const BSTR text = V_BSTR(&value.get());
  return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

// Calls through a proxy impersonate the caller, as the service wants for its queries; an
// object that is no proxy (in-process) refuses and needs nothing.
void ImpersonateThrough(IUnknown* object) {
  CoSetProxyBlanket(object, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

void RunQuery(TQueryJob& job) {
  const ComInit com(COINIT_MULTITHREADED);
  if (!com.ok()) return;
  ComPtr<IWbemLocator> locator;
  if (FAILED(CoCreateInstance(kWbemLocatorClass, nullptr, CLSCTX_INPROC_SERVER, kWbemLocatorInterface,
                              locator.put_void())) ||
      !locator) {
    return;
  }
  const TBstr nameSpace(job.NameSpace);
  ComPtr<IWbemServices> services;
  if (FAILED(locator->ConnectServer(nameSpace.get(), nullptr, nullptr, nullptr, kConnectUseMaxWait, nullptr,
                                    nullptr, services.put())) ||
      !services) {
    return;
  }
  ImpersonateThrough(services.get());
  const TBstr language(L"WQL");
  const TBstr query(job.Query);
  ComPtr<IEnumWbemClassObject> rows;
  if (FAILED(services->ExecQuery(language.get(), query.get(), kReturnImmediately | kForwardOnly, nullptr,
                                 rows.put())) ||
      !rows) {
    return;
  }
  ImpersonateThrough(rows.get());
  ComPtr<IWbemClassObject> row;
  ULONG returned = 0;
  const HRESULT hr = rows->Next(static_cast<LONG>(RemainingMs(job.Deadline)), 1, row.put(), &returned);
  if (hr == kTimedOut || FAILED(hr) || returned != 1 || !row) return;
  std::vector<std::wstring> values;
  values.reserve(job.Properties.size());
  for (const std::wstring& name : job.Properties) values.push_back(PropertyText(row.get(), name));
  job.Values = std::move(values);
  job.Answered = true;
}

unsigned __stdcall QueryThread(void* parameter) noexcept {
  const std::unique_ptr<std::shared_ptr<TQueryJob>> job(static_cast<std::shared_ptr<TQueryJob>*>(parameter));
  try {
    RunQuery(**job);
  } catch (...) {
    (*job)->Answered = false;
  }
  return 0;
}

}  // namespace

bool QueryFirstManagementRow(const std::wstring& nameSpace, const std::wstring& query,
                             const std::vector<std::wstring>& properties, DWORD timeLimitMs,
                             std::vector<std::wstring>& values) {
  values.clear();
  auto job = std::make_shared<TQueryJob>();
  job->NameSpace = nameSpace;
  job->Query = query;
  job->Properties = properties;
  job->Deadline = GetTickCount64() + timeLimitMs;
  auto threadsShare = std::make_unique<std::shared_ptr<TQueryJob>>(job);
  const UniqueHandle thread(
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &QueryThread, threadsShare.get(), 0, nullptr)));
  if (!thread) return false;
  threadsShare.release();  // the thread owns it now
  // Sent messages are served meanwhile, so that windows of this thread stay answerable.
  bool ended = false;
  for (DWORD remaining = timeLimitMs; !ended;) {
    ended = ServeWait(thread.get(), false, remaining);
    remaining = RemainingMs(job->Deadline);
    if (remaining == 0) break;
  }
  if (!ended && WaitForSingleObject(thread.get(), 0) != WAIT_OBJECT_0) return false;
  if (!job->Answered) return false;
  values = job->Values;
  return true;
}

std::wstring GetBaseBoardText(DWORD timeLimitMs) {
  std::vector<std::wstring> row;
  if (!QueryFirstManagementRow(L"root\\CIMV2", L"SELECT Manufacturer, Product FROM Win32_BaseBoard",
                               {L"Manufacturer", L"Product"}, timeLimitMs, row)) {
    return {};
  }
  return row[0] + L" " + row[1];
}

}  // namespace zov
