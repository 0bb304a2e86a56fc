// A WMI locator for the tests of the remote-machine functions and their statements: it
// records what it was asked and refuses or accepts the connection, or holds it until released.
#pragma once

#include <windows.h>
#include <wbemdisp.h>

#include <atomic>
#include <string>

namespace zov::testfixtures {

// A locator that records what it was asked and refuses or accepts the connection.
class TFakeLocator final : public ISWbemLocator {
 public:
  static inline std::wstring Server, Namespace, User, Password;
  static inline LONG Flags = 0;
  static inline HRESULT Answer = S_OK;
  static inline std::atomic<int> Connections = 0;
  // When set, every connection waits for this event first.
  static inline HANDLE Hold = nullptr;

  static HRESULT Create(ISWbemLocator** locator) {
    *locator = new TFakeLocator();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(ISWbemLocator)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ConnectServer(BSTR server, BSTR space, BSTR user, BSTR password, BSTR, BSTR, LONG flags,
                                          IDispatch*, ISWbemServices** services) override {
    // A machine that keeps the connection waiting until the test lets it answer.
    if (Hold) WaitForSingleObject(Hold, INFINITE);
    ++Connections;
    Server = server;
    Namespace = space;
    User = user;
    Password = password;
    Flags = flags;
    *services = nullptr;
    return Answer;
  }
  HRESULT STDMETHODCALLTYPE get_Security_(ISWbemSecurity**) override { return E_NOTIMPL; }

 private:
  ULONG references_ = 1;
};

}  // namespace zov::testfixtures
