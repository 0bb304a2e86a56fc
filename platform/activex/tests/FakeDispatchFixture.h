// An automation object that records the calls made on it: names resolved through a table,
// every Invoke kept with its dispatch id, kind and first argument, answers set by the test.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <map>
#include <string>
#include <vector>

namespace zov::testing {

class TFakeDispatch : public IDispatch {
 public:
  struct TCall {
    DISPID id;
    WORD flags;
    VARTYPE argumentType;  // VT_EMPTY without an argument
    std::wstring text;     // a BSTR argument
    bool flag = false;     // a VT_BOOL argument
    bool namedPut = false; // the argument was named DISPID_PROPERTYPUT
  };

  std::map<std::wstring, DISPID> names{{L"PercentLoaded", 0x7C}, {L"Play", 0x70}, {L"Stop", 0x71}};
  std::map<DISPID, LONG> answers{{0x7C, 100}};  // the value a call returns (VT_I4)
  std::map<DISPID, HRESULT> failures;           // calls that fail
  std::vector<TCall> calls;
  ULONG references = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* list, UINT count, LCID, DISPID* ids) override {
    if (count != 1) return E_INVALIDARG;
    auto it = names.find(list[0]);
    if (it == names.end()) return DISP_E_UNKNOWNNAME;
    ids[0] = it->second;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    TCall call{id, flags, VT_EMPTY, {}, false, false};
    if (params && params->cArgs > 0) {
      const VARIANT& a = params->rgvarg[0];
      call.argumentType = a.vt;
      if (a.vt == VT_BSTR && a.bstrVal) call.text = a.bstrVal;
      if (a.vt == VT_BOOL) call.flag = a.boolVal != VARIANT_FALSE;
      call.namedPut = params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
    }
    calls.push_back(call);
    if (auto f = failures.find(id); f != failures.end()) return f->second;
    if (result) {
      VariantInit(result);
      if (auto a = answers.find(id); a != answers.end()) {
        result->vt = VT_I4;
        result->lVal = a->second;
      }
    }
    return S_OK;
  }
  // The calls of one dispatch id.
  std::vector<TCall> CallsOf(DISPID id) const {
    std::vector<TCall> found;
    for (const TCall& c : calls)
      if (c.id == id) found.push_back(c);
    return found;
  }
};

}  // namespace zov::testing
