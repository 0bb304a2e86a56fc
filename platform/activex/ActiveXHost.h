// ActiveX controls in our windows: a host window of atl.dll's "AtlAxWin" class (atl.dll bound
// at run time from the system folder) holding the control, and calls on the control's
// IDispatch by dispatch id or by name.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <memory>
#include <string>

#include "platform/win/WinHandles.h"

namespace zov {

// Property and method calls on an IDispatch (not owned).
class TDispatchCaller {
 public:
  explicit TDispatchCaller(IDispatch* dispatch) : dispatch_(dispatch) {}
  HRESULT PutProperty(DISPID id, const VARIANT& value) const;
  HRESULT GetProperty(DISPID id, VARIANT& result) const;  // result is cleared first
  HRESULT DispIdOf(const wchar_t* name, DISPID& id) const;
  // A method without arguments, by name; Result (when given) receives its value.
  HRESULT CallMethod(const wchar_t* name, VARIANT* result = nullptr) const;
  // A property read by name.
  HRESULT GetPropertyByName(const wchar_t* name, VARIANT& result) const;

 private:
  IDispatch* dispatch_;
};

// A control in a window: the window that holds it and its automation interface.
class IActiveXControl {
 public:
  virtual ~IActiveXControl() = default;
  virtual HWND Window() const = 0;
  virtual IDispatch* Dispatch() const = 0;
};

// The control of a class (a ProgID or "{CLSID}") in an "AtlAxWin" child window of Parent.
class TActiveXHost : public IActiveXControl {
 public:
  TActiveXHost() = default;
  ~TActiveXHost() override;
  TActiveXHost(const TActiveXHost&) = delete;
  TActiveXHost& operator=(const TActiveXHost&) = delete;

  // The class's creation error when it is not registered (CO_E_CLASSSTRING,
  // REGDB_E_CLASSNOTREG ...), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND)
  // when atl.dll or its host is missing, S_OK when the control is in place.
  HRESULT Create(HWND parent, const std::wstring& classId, const RECT& bounds);
  HWND Window() const override { return window_.get(); }
  IDispatch* Dispatch() const override { return dispatch_.get(); }
  // The window is gone already (its parent was destroyed): only the interfaces are released.
  void Detach();

 private:
  UniqueWindow window_;
  ComPtr<IUnknown> container_;
  ComPtr<IDispatch> dispatch_;
};

// The errors by which a control's class shows that it is not registered or cannot be made.
bool IsClassCreationError(HRESULT hr);
// atl.dll or its host window class is not there.
bool IsHostMissingError(HRESULT hr);

}  // namespace zov
