// Windows Installer (msi.dll), bound by name at run time from the system folder.
#pragma once

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>

namespace zov {

// The functions the engine calls. A member is null when msi.dll or that export is missing.
// Tests put fakes into the table returned by MsiApi() and restore it afterwards.
struct TMsiApi {
  decltype(&::MsiQueryProductStateW) QueryProductState = nullptr;
  decltype(&::MsiGetProductInfoW) GetProductInfo = nullptr;
  decltype(&::MsiEnableLogW) EnableLog = nullptr;
  decltype(&::MsiSetInternalUI) SetInternalUI = nullptr;
  decltype(&::MsiSetExternalUIW) SetExternalUI = nullptr;
  decltype(&::MsiInstallProductW) InstallProduct = nullptr;
  decltype(&::MsiApplyPatchW) ApplyPatch = nullptr;
  decltype(&::MsiOpenPackageW) OpenPackage = nullptr;
  decltype(&::MsiSetPropertyW) SetProperty = nullptr;
  decltype(&::MsiDoActionW) DoAction = nullptr;
  decltype(&::MsiGetMode) GetMode = nullptr;
  decltype(&::MsiCloseHandle) CloseHandle = nullptr;
  decltype(&::MsiSourceListAddSourceW) SourceListAddSource = nullptr;
  decltype(&::MsiOpenDatabaseW) OpenDatabase = nullptr;
  decltype(&::MsiDatabaseOpenViewW) DatabaseOpenView = nullptr;
  decltype(&::MsiViewExecute) ViewExecute = nullptr;
  decltype(&::MsiViewFetch) ViewFetch = nullptr;
  decltype(&::MsiViewModify) ViewModify = nullptr;
  decltype(&::MsiViewClose) ViewClose = nullptr;
  decltype(&::MsiCreateRecord) CreateRecord = nullptr;
  decltype(&::MsiRecordSetStringW) RecordSetString = nullptr;
  decltype(&::MsiRecordGetStringW) RecordGetString = nullptr;
  decltype(&::MsiRecordGetInteger) RecordGetInteger = nullptr;
  decltype(&::MsiRecordSetInteger) RecordSetInteger = nullptr;
  decltype(&::MsiDatabaseCommit) DatabaseCommit = nullptr;
  decltype(&::MsiGetSummaryInformationW) GetSummaryInformation = nullptr;
  decltype(&::MsiSummaryInfoGetPropertyW) SummaryInfoGetProperty = nullptr;
  decltype(&::MsiSummaryInfoSetPropertyW) SummaryInfoSetProperty = nullptr;
  decltype(&::MsiSummaryInfoPersist) SummaryInfoPersist = nullptr;
};

// The table, bound on first use (msi.dll loaded from the system folder only).
TMsiApi& MsiApi();
// Binds the table again from msi.dll (after a test replaced members).
void RebindMsiApi();

// The function of the table, or an exception "Library not found: msi.dll" when msi.dll could
// not be loaded, or "Function not found: msi.dll.<Name>" when the export is missing.
[[noreturn]] void RaiseMsiFunctionMissing(const char* name);
template <typename Fn>
Fn RequireMsi(Fn fn, const char* name) {
  if (!fn) RaiseMsiFunctionMissing(name);
  return fn;
}

// An installer handle, closed through the table when it goes.
class TMsiHandle {
 public:
  TMsiHandle() = default;
  explicit TMsiHandle(MSIHANDLE h) : handle_(h) {}
  ~TMsiHandle() { reset(); }
  TMsiHandle(const TMsiHandle&) = delete;
  TMsiHandle& operator=(const TMsiHandle&) = delete;
  TMsiHandle(TMsiHandle&& o) noexcept : handle_(o.release()) {}
  TMsiHandle& operator=(TMsiHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  MSIHANDLE get() const { return handle_; }
  MSIHANDLE* put() {
    reset();
    return &handle_;
  }
  MSIHANDLE release() {
    const MSIHANDLE h = handle_;
    handle_ = 0;
    return h;
  }
  void reset(MSIHANDLE h = 0);
  explicit operator bool() const { return handle_ != 0; }

 private:
  MSIHANDLE handle_ = 0;
};

// The text of field Field of a record (empty when it cannot be read).
std::wstring MsiRecordText(MSIHANDLE record, UINT field);

}  // namespace zov
