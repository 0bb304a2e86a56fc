/*
 * Binds the Windows Installer functions of msi.dll at run time and keeps them in one table shared
 * by the process. MsiApi builds the table on first use, and RebindMsiApi fills it afresh. A caller
 * takes a function from the table, tests it for null, and either gives up quietly, as
 * MsiRecordText does, or can report it through RaiseMsiFunctionMissing.
 */
#include "platform/msi/WindowsInstaller.h"

#include <string>

#include "platform/classes/SysUtils.h"
#include "platform/win/SystemLibraries.h"

namespace zov {

namespace {

HMODULE MsiModule() {
  // Loaded once; a failed load is remembered too, so later calls do not try again.
  static const HMODULE module = LoadSystemLibrary(L"msi.dll");
  return module;
}

TMsiApi BoundApi() {
  TMsiApi api;
  const HMODULE m = MsiModule();
  if (!m) return api;
// The pointer type comes from the member itself, so the table's declaration decides each
// signature.
#define ZOV_BIND(member, name) api.member = BindProc<decltype(api.member)>(m, name)
  ZOV_BIND(QueryProductState, "MsiQueryProductStateW");
  ZOV_BIND(GetProductInfo, "MsiGetProductInfoW");
  ZOV_BIND(EnableLog, "MsiEnableLogW");
  ZOV_BIND(SetInternalUI, "MsiSetInternalUI");
  ZOV_BIND(SetExternalUI, "MsiSetExternalUIW");
  ZOV_BIND(InstallProduct, "MsiInstallProductW");
  ZOV_BIND(ApplyPatch, "MsiApplyPatchW");
  ZOV_BIND(OpenPackage, "MsiOpenPackageW");
  ZOV_BIND(SetProperty, "MsiSetPropertyW");
  ZOV_BIND(DoAction, "MsiDoActionW");
  ZOV_BIND(GetMode, "MsiGetMode");
  ZOV_BIND(CloseHandle, "MsiCloseHandle");
  ZOV_BIND(SourceListAddSource, "MsiSourceListAddSourceW");
  ZOV_BIND(OpenDatabase, "MsiOpenDatabaseW");
  ZOV_BIND(DatabaseOpenView, "MsiDatabaseOpenViewW");
  ZOV_BIND(ViewExecute, "MsiViewExecute");
  ZOV_BIND(ViewFetch, "MsiViewFetch");
  ZOV_BIND(ViewModify, "MsiViewModify");
  ZOV_BIND(ViewClose, "MsiViewClose");
  ZOV_BIND(CreateRecord, "MsiCreateRecord");
  ZOV_BIND(RecordSetString, "MsiRecordSetStringW");
  ZOV_BIND(RecordGetString, "MsiRecordGetStringW");
  ZOV_BIND(RecordGetInteger, "MsiRecordGetInteger");
  ZOV_BIND(RecordSetInteger, "MsiRecordSetInteger");
  ZOV_BIND(DatabaseCommit, "MsiDatabaseCommit");
  ZOV_BIND(GetSummaryInformation, "MsiGetSummaryInformationW");
  ZOV_BIND(SummaryInfoGetProperty, "MsiSummaryInfoGetPropertyW");
  ZOV_BIND(SummaryInfoSetProperty, "MsiSummaryInfoSetPropertyW");
  ZOV_BIND(SummaryInfoPersist, "MsiSummaryInfoPersist");
#undef ZOV_BIND
  return api;
}

}  // namespace

TMsiApi& MsiApi() {
  // Returned by reference, so a caller can replace entries; RebindMsiApi undoes that.
  static TMsiApi api = BoundApi();
  return api;
}

void RebindMsiApi() { MsiApi() = BoundApi(); }

void RaiseMsiFunctionMissing(const char* name) {
  // Separates a library that did not load from one that lacks the function.
  if (!MsiModule()) throw Exception(L"Library not found: msi.dll");
  throw Exception(L"Function not found: msi.dll." + std::wstring(name, name + std::char_traits<char>::length(name)));
}

void TMsiHandle::reset(MSIHANDLE h) {
  // Closes the handle held so far before taking over h; reset(0) just closes.
  if (handle_ && MsiApi().CloseHandle) MsiApi().CloseHandle(handle_);
  handle_ = h;
}

std::wstring MsiRecordText(MSIHANDLE record, UINT field) {
  const auto get = MsiApi().RecordGetString;
  if (!get) return {};
  wchar_t empty[1] = {};
  DWORD size = 0;
  // The first call has no room for text and only asks for the length, so ERROR_MORE_DATA is the
  // normal answer.
  if (get(record, field, empty, &size) != ERROR_MORE_DATA && size == 0) return {};
  std::wstring text(size + 1, L'\0');
  // The size passed in counts the terminator, the one returned does not: "abc" asks for 4 and gets
  // back 3.
  DWORD capacity = size + 1;
  if (get(record, field, text.data(), &capacity) != ERROR_SUCCESS) return {};
  text.resize(capacity);
  return text;
}

}  // namespace zov
