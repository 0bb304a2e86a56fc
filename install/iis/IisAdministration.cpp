/*
 * Carries out the IIS statements by choosing, call by call, between exports of two wrapper
 * libraries and the directory provider functions. IsIis7OrLater makes the choice and, as a side
 * effect, extracts and loads the libraries, so an operation must ask it before looking up an
 * export. The loaded modules and their paths live in one shared record, which
 * ExtractIisWrapperDlls fills and FreeIisAdministration empties. Text comes back through large
 * zero-filled buffers, numbers through an int preset to the failure value, so a missing export
 * looks like an ordinary failure.
 */
#include "install/iis/IisAdministration.h"

#include <string>
#include <vector>

#include "engine/core/EngineValues.h"
#include "engine/core/SetupLog.h"
#include "engine/core/SupportFolder.h"
#include "engine/system/Registry.h"
#include "install/iis/IisDirectoryProvider.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/OwnResources.h"
#include "platform/win/SystemLibraries.h"

namespace zov {

// Joined with "/w3svc" to name the web service, so the default asks for "localhost/w3svc".
std::wstring IisHost = L"localhost";

// Returned by reference to one object made on first use, so a replaced entry stays in force for
// later calls of both paths.
TIisHooks& IisHooks() {
  static TIisHooks hooks;
  return hooks;
}

namespace {

// The wrappers' text buffers: 819,200 bytes, of which the libraries are told 102,400
// characters.
constexpr size_t kWrapperBufferChars = 819200 / sizeof(wchar_t);
// With two-byte characters the buffer holds 409,600 of them, four times this figure, so the last
// one, which BufferText overwrites, lies well beyond what the libraries are told they may fill.
constexpr int kWrapperCapacity = 102400;

// A path that is not empty marks a file that may be on disk and must be deleted. Written is true
// only while both modules are loaded; one alone counts as none.
struct TLoadedWrappers {
  UniqueModule Main, Extended;
  std::wstring MainPath, ExtendedPath;
  bool Written = false;
};
TLoadedWrappers& Wrappers() {
  static TLoadedWrappers wrappers;
  return wrappers;
}

// Replaces an existing file. Sharing mode 0 keeps others out during the write, and the handle
// closes on return, which must happen before the file is opened again for loading. A short write
// counts as failure, so a truncated library is not loaded.
bool WriteWrapperFile(const std::wstring& path, const std::string& bytes) {
  UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// Clearing the path makes a second call do nothing. The result of the deletion is not looked at,
// since the file may never have been created.
void DeleteWrapperFile(std::wstring& path) {
  if (!path.empty()) DeleteFileW(path.c_str());
  path.clear();
}

// The export of the main library, or with Extended of the "_ex" one; nullptr when the
// library was never loaded or lacks it.
template <class Fn>
Fn WrapperExport(const char* name, bool extended = false) {
  // The caller's Fn must match the export's real signature, because nothing checks it: under
  // WINAPI on 32-bit Windows the called function removes the arguments, and a wrong list would
  // unbalance the stack.
  const TLoadedWrappers& w = Wrappers();
  return BindProc<Fn>(extended ? w.Extended.get() : w.Main.get(), name);
}

// A text the library wrote into a buffer of ours, up to its terminating zero (the buffer's
// last character is one whatever the library did).
std::wstring BufferText(std::vector<wchar_t>& buffer) {
  buffer.back() = L'\0';
  return std::wstring(buffer.data());
}

// The libraries' booleans are judged by their low byte.
bool LowByte(BOOL result) { return (static_cast<unsigned>(result) & 0xFFu) != 0; }

using TListFn = void(WINAPI*)(wchar_t* buffer, int capacity);
using TGetPropertyFn = BOOL(WINAPI*)(int site, const wchar_t* path, const wchar_t* name, wchar_t* buffer,
                                     int capacity);
using TSetPropertyFn = BOOL(WINAPI*)(int site, const wchar_t* path, const wchar_t* name, const wchar_t* value);
using TCreateSiteFn = BOOL(WINAPI*)(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*,
                                    const wchar_t*, int, BOOL, BOOL, BOOL, BOOL, BOOL, BOOL, int, int);
using TCreateFolderFn = BOOL(WINAPI*)(const wchar_t*, int, const wchar_t*, BOOL, BOOL, BOOL, BOOL, BOOL, BOOL, int,
                                      int, BOOL, const wchar_t*, const wchar_t*, BOOL, BOOL, BOOL, const wchar_t*,
                                      const wchar_t*, int);
using TDeleteFolderFn = BOOL(WINAPI*)(int site, const wchar_t* path);
using TSiteFn = BOOL(WINAPI*)(int site);
using TControlFn = BOOL(WINAPI*)(int site, int action);
using TSiteIndexFn = void(WINAPI*)(const wchar_t* description, int* result);
using TSiteStateFn = void(WINAPI*)(int site, int* result);
using TUniqueIdFn = void(WINAPI*)(int* result);

// These exports return nothing, so failure can only show as empty text: a missing export gives it
// directly, and an export that writes nothing leaves the zero-filled buffer as it was.
std::wstring WrapperList(const char* exportName) {
  const auto fn = WrapperExport<TListFn>(exportName);
  if (!fn) return {};
  std::vector<wchar_t> buffer(kWrapperBufferChars, L'\0');
  fn(buffer.data(), kWrapperCapacity);
  return BufferText(buffer);
}

// Gives the libraries exactly 1 or 0.
BOOL B(bool flag) { return flag ? 1 : 0; }

}  // namespace

bool ExtractIisWrapperDlls(const std::wstring& folder) {
  // Starts from an empty state: libraries of an earlier call are unloaded and their files deleted,
  // even if this call then fails.
  FreeIisAdministration();
  // Only into a folder named in full: a relative one would be completed by the current folder.
  if (!IsFullPath(folder)) return false;
  // Held by reference, so the lambda below tests the hook as it stands: when set it supplies the
  // bytes, otherwise they come from the engine's own resources.
  const auto& image = IisHooks().WrapperImage;
  std::string main, extended;
  const auto bytesOf = [&image](const wchar_t* name, std::string& bytes) {
    return image ? image(name, bytes) : OwnResourceBytes(name, bytes);
  };
  // Both images are fetched before a path is set or a file touched, so a missing resource leaves
  // nothing to undo.
  if (!bytesOf(L"DLL", main) || !bytesOf(L"DLLEX", extended)) return false;
  TLoadedWrappers& w = Wrappers();
  const std::wstring base = AppendTrailingBackslash(folder);
  // The paths are recorded before the writes, so that the cleanup below also finds a file that was
  // only partly written.
  w.MainPath = base + kIisWrapperName;
  w.ExtendedPath = base + kIisWrapperExName;
  // Loaded at once and kept: the process never opens these files again, so a file swapped
  // after this point is never run.
  AddSupportFolderRelease(&FreeIisAdministration);
  // The order matters: each file is complete and closed before it is checked, and neither library
  // is loaded until both files have passed.
  if (WriteWrapperFile(w.MainPath, main) && WriteWrapperFile(w.ExtendedPath, extended) &&
      CanOpenSupportFile(w.MainPath) && CanOpenSupportFile(w.ExtendedPath)) {
    w.Main.reset(LoadLibraryByFullPath(w.MainPath, TDependencySearch::SystemFolder));
    w.Extended.reset(LoadLibraryByFullPath(w.ExtendedPath, TDependencySearch::SystemFolder));
  }
  w.Written = w.Main && w.Extended;
  // If just one library loaded, it is unloaded again and both files go, so callers see either both
  // or none.
  if (!w.Written) FreeIisAdministration();
  return w.Written;
}

void FreeIisAdministration() {
  // The modules must go first, because Windows refuses to delete a library file while it is mapped
  // into a process. A repeated call is harmless: the handles are already empty and the paths
  // cleared.
  TLoadedWrappers& w = Wrappers();
  w.Main.reset();
  w.Extended.reset();
  DeleteWrapperFile(w.MainPath);
  DeleteWrapperFile(w.ExtendedPath);
  w.Written = false;
}

bool IsIis7OrLater() {
  const TIisHooks& hooks = IisHooks();
  // IIS keeps its version in the native view; a 32-bit engine reads it there too.
  DWORD major = 0, minor = 0;
  // Both values are required; if either cannot be read, IIS counts as absent or old and the
  // directory provider is used.
  if (!ReadRegDWordInView(hooks.VersionRoot, hooks.VersionKey, L"MajorVersion", KEY_WOW64_64KEY, major) ||
      !ReadRegDWordInView(hooks.VersionRoot, hooks.VersionKey, L"MinorVersion", KEY_WOW64_64KEY, minor)) {
    return false;
  }
  // Version 7.0 gives 70 and passes, 6.0 gives 60 and does not, 10.0 gives 100. The 64-bit product
  // keeps a huge major number from wrapping round to a small one.
  if (static_cast<uint64_t>(major) * 10 + minor <= 69) return false;
  // Extraction happens once after success. After a failure Written stays false, so the next
  // operation tries the extraction again before it falls back.
  if (Wrappers().Written) return true;
  return ExtractIisWrapperDlls(SupportFolder);
}

bool IisCreateSite(const TIisSiteSettings& s) {
  if (!IsIis7OrLater()) return AdsiCreateSite(s);
  // The arguments are matched by position alone: six texts, the timeout, six flags, two numbers.
  // Neighbours of one type can be swapped without a compiler error, so keep them in the library's
  // order; Flag13 is the thirteenth.
  const auto fn = WrapperExport<TCreateSiteFn>("CreateIISSiteW");
  return fn && LowByte(fn(s.Description.c_str(), s.Number.c_str(), s.IpAddress.c_str(), s.HostHeader.c_str(),
                          s.Port.c_str(), s.SecurePort.c_str(), s.ConnectionTimeout, B(s.KeepAlive), B(s.Logging),
                          B(s.EnableAsp), B(s.AllowExecutables), B(s.UnlimitedConnections), B(s.Flag13),
                          s.MaxConnections, s.ServerSize));
}

bool IisCreateVirtualFolder(const TIisFolderSettings& f) {
  if (!IsIis7OrLater()) return AdsiCreateVirtualFolder(f);
  // Twenty arguments matched by position. The six flags after the path run from SourceAccess to
  // IndexContent, and the three before MimeMap are the authentication flags; keep the order in
  // step with TCreateFolderFn.
  const auto fn = WrapperExport<TCreateFolderFn>("CreateIISSiteFolderW");
  return fn && LowByte(fn(f.Name.c_str(), f.Site, f.PhysicalPath.c_str(), B(f.SourceAccess), B(f.Read), B(f.Write),
                          B(f.DirectoryBrowsing), B(f.LogVisits), B(f.IndexContent), f.ApplicationMode,
                          f.ExecutePermissions, B(f.EnableDefaultDocument), f.DefaultDocuments.c_str(),
                          f.DocumentFooter.c_str(), B(f.AnonymousAccess), B(f.IntegratedAuthentication),
                          B(f.BasicAuthentication), f.MimeMap.c_str(), f.ApplicationPool.c_str(), f.AspNetVersion));
}

std::wstring IisGetSiteList() {
  if (!IsIis7OrLater()) return AdsiGetSiteList();
  return WrapperList("GetIISSiteListW");
}

int IisGetSiteIndex(const std::wstring& description) {
  if (!IsIis7OrLater()) return AdsiGetSiteIndex(description);
  // Preset to the "none" answer, which therefore also stands when the export is missing.
  int result = 0;
  if (const auto fn = WrapperExport<TSiteIndexFn>("GetIISSiteIndexW")) fn(description.c_str(), &result);
  return result;
}

bool IisGetProperty(int site, bool ofSite, const std::wstring& folderPath, const std::wstring& name,
                    std::wstring& value, bool extended) {
  if (!IsIis7OrLater()) return AdsiGetProperty(site, ofSite, folderPath, name, value);
  value.clear();
  // Extended selects both the export's name and the library it is sought in; the two must change
  // together. The wrappers have no parameter for ofSite, and the directory provider path in turn
  // takes no account of extended.
  const auto fn = WrapperExport<TGetPropertyFn>(extended ? "GetIISPropertyExW" : "GetIISPropertyW", extended);
  if (!fn) return false;
  std::vector<wchar_t> buffer(kWrapperBufferChars, L'\0');
  const bool ok = LowByte(fn(site, folderPath.c_str(), name.c_str(), buffer.data(), kWrapperCapacity));
  // Taken over even when the call reports failure, so the caller gets whatever text the library
  // left in the buffer.
  value = BufferText(buffer);
  return ok;
}

bool IisSetProperty(int site, bool ofSite, const std::wstring& folderPath, const std::wstring& name,
                    const std::wstring& value, bool extended) {
  if (!IsIis7OrLater()) return AdsiSetProperty(site, ofSite, folderPath, name, value);
  // As in IisGetProperty, extended chooses name and library together, and ofSite is used on the
  // older path only.
  const auto fn = WrapperExport<TSetPropertyFn>(extended ? "SetIISPropertyExW" : "SetIISPropertyW", extended);
  return fn && LowByte(fn(site, folderPath.c_str(), name.c_str(), value.c_str()));
}

bool IisDeleteSite(int site) {
  if (!IsIis7OrLater()) return AdsiDeleteSite(site);
  const auto fn = WrapperExport<TSiteFn>("DeleteIISSite");
  return fn && LowByte(fn(site));
}

bool IisDeleteVirtualFolder(int site, const std::wstring& folderPath) {
  if (!IsIis7OrLater()) return AdsiDeleteVirtualFolder(site, folderPath);
  const auto fn = WrapperExport<TDeleteFolderFn>("DeleteIISSiteFolderW");
  return fn && LowByte(fn(site, folderPath.c_str()));
}

int IisGetSiteState(int site) {
  if (!IsIis7OrLater()) return AdsiGetSiteState(site);
  // Preset to -1 because the export has no result of its own to report a failure with.
  int result = -1;
  if (const auto fn = WrapperExport<TSiteStateFn>("GetIISSiteState")) fn(site, &result);
  return result;
}

bool IisControlSite(int site, int action) {
  if (!IsIis7OrLater()) return AdsiControlSite(site, action);
  const auto fn = WrapperExport<TControlFn>("ControlIISSite");
  return fn && LowByte(fn(site, action));
}

std::wstring IisGetAnonymousUser() {
  if (!IsIis7OrLater()) return AdsiGetAnonymousUser();
  return WrapperList("GetIISAnonUserW");
}

int IisGetUniqueAccountId() {
  if (!IsIis7OrLater()) return AdsiGetUniqueAccountId();
  // Stays -1 when the export is missing, so that no caller takes it for a free site number.
  int result = -1;
  if (const auto fn = WrapperExport<TUniqueIdFn>("GetIISUniqueAccountID")) fn(&result);
  return result;
}

}  // namespace zov
