// Owners of the COM values the engine passes to automation interfaces (WMI, MSXML, type
// libraries): a BSTR and a VARIANT that are freed on every path out of the scope holding them.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <new>
#include <string>
#include <string_view>

namespace zov {

class TBstr {
 public:
  TBstr() noexcept = default;
  explicit TBstr(std::wstring_view text) : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
    if (!value_) throw std::bad_alloc();
  }
  ~TBstr() { SysFreeString(value_); }
  TBstr(const TBstr&) = delete;
  TBstr& operator=(const TBstr&) = delete;
  BSTR get() const noexcept { return value_; }
  // For a call that hands back a new string; any string held before is freed.
  BSTR* put() noexcept {
    SysFreeString(value_);
    value_ = nullptr;
    return &value_;
  }
  std::wstring text() const { return value_ ? std::wstring(value_, SysStringLen(value_)) : std::wstring(); }
  // For a secret: its characters are overwritten before the string is freed.
  void Wipe() noexcept {
    if (value_) SecureZeroMemory(value_, SysStringByteLen(value_));
  }

 private:
  BSTR value_ = nullptr;
};

class TVariant {
 public:
  TVariant() noexcept { VariantInit(&value_); }
  ~TVariant() { VariantClear(&value_); }
  TVariant(const TVariant&) = delete;
  TVariant& operator=(const TVariant&) = delete;
  VARIANT& get() noexcept { return value_; }
  // For a call that fills the value; what it held before is cleared.
  VARIANT* put() noexcept {
    VariantClear(&value_);
    return &value_;
  }
  std::wstring text() const {
    if (value_.vt == VT_BSTR && value_.bstrVal) return std::wstring(value_.bstrVal, SysStringLen(value_.bstrVal));
    return {};
  }

 private:
  VARIANT value_;
};

}  // namespace zov
