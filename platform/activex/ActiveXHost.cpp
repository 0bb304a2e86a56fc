#include "platform/activex/ActiveXHost.h"

#include <ole2.h>

#include "platform/win/SystemLibraries.h"

namespace zov {

namespace {

constexpr wchar_t kHostClass[] = L"AtlAxWin";

using TAtlAxWinInit = BOOL(WINAPI*)();
using TAtlAxCreateControlEx = HRESULT(WINAPI*)(LPCOLESTR, HWND, IStream*, IUnknown**, IUnknown**, REFIID, IUnknown*);

struct TAtl {
  TAtlAxWinInit init = nullptr;
  TAtlAxCreateControlEx createControl = nullptr;
  bool ready = false;
};

// atl.dll from the system folder, its host window class registered once.
const TAtl& Atl() {
  static const TAtl atl = [] {
    TAtl a;
    HMODULE module = LoadSystemLibrary(L"atl.dll");
    a.init = BindProc<TAtlAxWinInit>(module, "AtlAxWinInit");
    a.createControl = BindProc<TAtlAxCreateControlEx>(module, "AtlAxCreateControlEx");
    a.ready = a.init && a.createControl && a.init();
    return a;
  }();
  return atl;
}

// The host's controls want OLE on the thread that makes them (the main thread), for the life
// of the process.
void EnsureOle() {
  thread_local OleInit ole;
  (void)ole;
}

HRESULT Invoke(IDispatch* dispatch, DISPID id, WORD flags, DISPPARAMS& params, VARIANT* result) {
  if (!dispatch) return E_POINTER;
  EXCEPINFO error{};
  UINT badArgument = 0;
  const HRESULT hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &error, &badArgument);
  SysFreeString(error.bstrSource);
  SysFreeString(error.bstrDescription);
  SysFreeString(error.bstrHelpFile);
  return hr;
}

}  // namespace

HRESULT TDispatchCaller::PutProperty(DISPID id, const VARIANT& value) const {
  VARIANT argument = value;  // Invoke does not change its arguments
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&argument, &named, 1, 1};
  return Invoke(dispatch_, id, DISPATCH_PROPERTYPUT, params, nullptr);
}

HRESULT TDispatchCaller::GetProperty(DISPID id, VARIANT& result) const {
  VariantClear(&result);
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  return Invoke(dispatch_, id, DISPATCH_PROPERTYGET, params, &result);
}

HRESULT TDispatchCaller::DispIdOf(const wchar_t* name, DISPID& id) const {
  if (!dispatch_) return E_POINTER;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  return dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
}

HRESULT TDispatchCaller::CallMethod(const wchar_t* name, VARIANT* result) const {
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = DispIdOf(name, id);
  if (FAILED(hr)) return hr;
  if (result) VariantClear(result);
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  return Invoke(dispatch_, id, DISPATCH_METHOD, params, result);
}

HRESULT TDispatchCaller::GetPropertyByName(const wchar_t* name, VARIANT& result) const {
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = DispIdOf(name, id);
  if (FAILED(hr)) return hr;
  return GetProperty(id, result);
}

bool IsClassCreationError(HRESULT hr) {
  switch (hr) {
    case CO_E_CLASSSTRING:
    case REGDB_E_CLASSNOTREG:
    case REGDB_E_READREGDB:
    case REGDB_E_KEYMISSING:
    case CLASS_E_CLASSNOTAVAILABLE:
    case CO_E_DLLNOTFOUND:
    case CO_E_ERRORINDLL:
    case CO_E_APPNOTFOUND:
    case E_NOINTERFACE: return true;
    default: return false;
  }
}

bool IsHostMissingError(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

TActiveXHost::~TActiveXHost() {
  dispatch_.reset();
  container_.reset();
}

void TActiveXHost::Detach() {
  window_.release();
  dispatch_.reset();
  container_.reset();
}

HRESULT TActiveXHost::Create(HWND parent, const std::wstring& classId, const RECT& bounds) {
  Detach();
  EnsureOle();
  const TAtl& atl = Atl();
  if (!atl.ready) return HRESULT_FROM_WIN32(atl.init ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND);
  HWND wnd = CreateWindowExW(0, kHostClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                             bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!wnd) return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_PROC_NOT_FOUND);
  window_.reset(wnd);
  ComPtr<IUnknown> control;
  HRESULT hr = atl.createControl(classId.c_str(), wnd, nullptr, container_.put(), control.put(), IID_NULL, nullptr);
  if (SUCCEEDED(hr) && !control) hr = REGDB_E_CLASSNOTREG;
  if (SUCCEEDED(hr)) hr = control.As(dispatch_);
  if (FAILED(hr)) {
    dispatch_.reset();
    container_.reset();
    window_.reset();
  }
  return hr;
}

}  // namespace zov
