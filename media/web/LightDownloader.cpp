/*
 * Downloads a URL through the system's urlmon library, either to a given file or into the system
 * cache, and reports progress through the owner's event handlers. Download sets up scope objects
 * for the receive time-out, the error mode and the credentials, then makes one blocking call with
 * a callback object. That object forwards the system's notifications to the handlers, holds back
 * what they raise, and stores the HTTP status in the owner. After the call Download judges success
 * from the result code and that status together. The scopes change state wider than this object,
 * so each one restores or clears it as it ends.
 */
#include "media/web/LightDownloader.h"

#include <urlmon.h>

#include <atomic>
#include <memory>
#include <vector>

#include "media/web/WebDownload.h"
#include "media/web/WebTexts.h"
#include "platform/classes/Callbacks.h"
#include "platform/classes/SysUtils.h"
#include "platform/win/SystemLibraries.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

using URLDownloadToFileWFn = HRESULT(WINAPI*)(IUnknown*, LPCWSTR, LPCWSTR, DWORD, IBindStatusCallback*);
using URLDownloadToCacheFileWFn = HRESULT(WINAPI*)(IUnknown*, LPCWSTR, LPWSTR, DWORD, DWORD, IBindStatusCallback*);
using InternetSetOptionWFn = BOOL(WINAPI*)(void*, DWORD, void*, DWORD);

constexpr DWORD kUserNameOption = 28;
constexpr DWORD kPasswordOption = 29;
// The table in BindStatusName calls this status DownloadingData; its first arrival triggers
// OnDownloading.
constexpr uint32_t kBeginDataStatus = 5;
// Must stay the last index of the table in BindStatusName.
constexpr uint32_t kLastStatus = 33;
// Counted in characters, with room for the terminator.
constexpr DWORD kCacheNameChars = 260;
const wchar_t kInternetSettingsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// "ReceiveTimeout" of the user's Internet settings set to the download's time limit for one
// transfer and put back as it was (or deleted, when it was absent) on every way out.
class TReceiveTimeoutScope {
 public:
  // An open key_ is what tells the destructor that there is something to undo. Zero seconds leaves
  // it closed, so the setting is not touched at all. While the scope lives, other programs of the
  // same user can see the changed value too.
  explicit TReceiveTimeoutScope(int32_t seconds) {
    if (seconds == 0) return;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, key_.put(), nullptr) != ERROR_SUCCESS) {
      key_.reset();
      return;
    }
    DWORD size = 0;
    // The first query gets the size, the second the bytes. The type is saved as well, so that a
    // value that was not a DWORD goes back exactly as it was.
    if (RegQueryValueExW(key_.get(), L"ReceiveTimeout", nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
      saved_.resize(size);
      if (RegQueryValueExW(key_.get(), L"ReceiveTimeout", nullptr, &type_, saved_.data(), &size) != ERROR_SUCCESS) {
        // A value that exists but cannot be read could not be put back, so the key is dropped
        // before anything is written.
        key_.reset();
        return;
      }
      saved_.resize(size);
      existed_ = true;
    }
    // The setting is in milliseconds: 30 seconds are stored as 30000.
    const DWORD value = static_cast<DWORD>(seconds) * 1000;
    if (RegSetValueExW(key_.get(), L"ReceiveTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value) != ERROR_SUCCESS) {
      // Nothing was changed, so the destructor must neither write nor delete.
      key_.reset();
    }
  }
  ~TReceiveTimeoutScope() {
    if (!key_) return;
    if (existed_) {
      RegSetValueExW(key_.get(), L"ReceiveTimeout", 0, type_, saved_.data(), static_cast<DWORD>(saved_.size()));
    } else {
      RegDeleteValueW(key_.get(), L"ReceiveTimeout");
    }
  }
  TReceiveTimeoutScope(const TReceiveTimeoutScope&) = delete;
  TReceiveTimeoutScope& operator=(const TReceiveTimeoutScope&) = delete;

 private:
  UniqueRegKey key_;
  bool existed_ = false;
  DWORD type_ = REG_DWORD;
  std::vector<BYTE> saved_;
};

// Keeps Windows from showing critical-error boxes during a transfer; such errors go back to the
// failing call instead. The mode belongs to the whole process. SetErrorMode replaces all flags and
// returns the old ones, so the first call learns them and the second adds the new flag to them.
class TErrorModeScope {
 public:
  TErrorModeScope() : old_(SetErrorMode(SEM_FAILCRITICALERRORS)) { SetErrorMode(old_ | SEM_FAILCRITICALERRORS); }
  ~TErrorModeScope() { SetErrorMode(old_); }
  TErrorModeScope(const TErrorModeScope&) = delete;
  TErrorModeScope& operator=(const TErrorModeScope&) = delete;

 private:
  UINT old_;
};

// The process-wide user name and password of the system's Internet options for one transfer,
// set back to empty on every way out.
class TInternetCredentialsScope {
 public:
  // The null handle makes the options apply to the process rather than to one session. The
  // function pointer is called again in the destructor, so its library must stay loaded longer
  // than this object.
  TInternetCredentialsScope(InternetSetOptionWFn setOption, std::wstring& user, std::wstring& password)
      : setOption_(setOption) {
    setOption_(nullptr, kUserNameOption, user.data(), static_cast<DWORD>(user.size()));
    setOption_(nullptr, kPasswordOption, password.data(), static_cast<DWORD>(password.size()));
  }
  ~TInternetCredentialsScope() {
    wchar_t empty[1] = {L'\0'};
    setOption_(nullptr, kUserNameOption, empty, 0);
    setOption_(nullptr, kPasswordOption, empty, 0);
  }
  TInternetCredentialsScope(const TInternetCredentialsScope&) = delete;
  TInternetCredentialsScope& operator=(const TInternetCredentialsScope&) = delete;

 private:
  InternetSetOptionWFn setOption_;
};

}  // namespace

// The binding status callback of one transfer. It is a COM object whose life the moniker
// shares, so it frees itself at its last release.
class TUrlCallBack final : public IBindStatusCallback, public IHttpNegotiate {
 public:
  // Only a reference is kept, so the owner must outlive every notification.
  explicit TUrlCallBack(TLiteWeightDownLoader& owner) : owner_(owner) {}

  // What an event handler raised inside a callback, raised again by Download.
  std::exception_ptr Captured;
  // The result the system gave when the binding stopped.
  HRESULT LastResult = S_OK;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // Both bases derive from IUnknown, so a request for IUnknown always takes the same one; COM
    // requires one stable identity pointer per object.
    if (iid == IID_IUnknown || iid == __uuidof(IBindStatusCallback)) {
      *object = static_cast<IBindStatusCallback*>(this);
    } else if (iid == __uuidof(IHttpNegotiate)) {
      *object = static_cast<IHttpNegotiate*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first because the object, with its members, may be gone by the time of
    // the return.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // A handler that raises turns into a failure code here, and the exception itself waits in
  // Captured.
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override {
    return Run([&] {
      if (owner_.OnBegin) owner_.OnBegin(owner_);
    }) ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode,
                                       LPCWSTR statusText) override {
    bool cancel = false;
    const bool ran = Run([&] {
      // The status repeats as data comes in; the flag lets OnDownloading run only once per
      // transfer. A cancel there skips OnProgress for this notification.
      if (statusCode == kBeginDataStatus && !dataBegun_) {
        dataBegun_ = true;
        if (owner_.OnDownloading) owner_.OnDownloading(owner_, progressMax, cancel);
        if (cancel) return;
      }
      if (owner_.OnProgress) {
        // A code beyond the table is given the empty name, but the handler still receives the raw
        // code.
        owner_.OnProgress(owner_, progress, progressMax, cancel, statusText ? statusText : L"",
                          BindStatusName(statusCode > kLastStatus ? 0 : statusCode), statusCode);
      }
    });
    // Cancelling and raising both end as E_ABORT, which tells the system to stop the transfer.
    return !ran || cancel ? E_ABORT : S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR) override {
    LastResult = result;
    Run([&] {
      // The second argument says whether the transfer was cancelled, which is told by the E_ABORT
      // that OnProgress returns.
      if (owner_.OnEnd) owner_.OnEnd(owner_, result == E_ABORT, SysErrorMessage(static_cast<DWORD>(result)), result);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD*, BINDINFO*) override { return E_NOTIMPL; }
  // Urlmon writes the file itself, so no data is taken here.
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* additionalHeaders) override {
    // An out parameter must be set even when there is nothing to add; null means no extra headers.
    if (additionalHeaders) *additionalHeaders = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnResponse(DWORD responseCode, LPCWSTR, LPCWSTR, LPWSTR* additionalHeaders) override {
    if (additionalHeaders) *additionalHeaders = nullptr;
    // Later responses overwrite earlier ones, so Download judges by the last one. S_OK lets the
    // transfer go on even for an error status.
    owner_.httpStatus_ = responseCode;
    return S_OK;
  }

 private:
  // Private, so that the object can be neither put on the stack nor deleted from outside; Release
  // is the only way to free it.
  ~TUrlCallBack() = default;

  // Runs an event handler; what it raises is kept (the first one) and never crosses the
  // system's call.
  template <class Body>
  bool Run(Body&& body) noexcept {
    // Handlers run inside COM calls, where an exception must not unwind through the system's
    // frames. The false result lets the calling method choose the failure code.
    std::exception_ptr raised = CatchAll(body);
    if (!raised) return true;
    if (!Captured) Captured = raised;
    return false;
  }

  TLiteWeightDownLoader& owner_;
  // Starts at one, so the object counts as held from its construction; atomic because references
  // may be taken and released on different threads.
  std::atomic<ULONG> references_{1};
  bool dataBegun_ = false;
};

// The URL may contain a user name and password.
TLiteWeightDownLoader::~TLiteWeightDownLoader() { WipeText(Url); }

// Blocks until the transfer is over, with the handlers called during it. Available false means
// that a needed system function could not be found, so nothing was tried; a false return with
// available true means that the transfer itself failed. With useCache, FilePath is an output and
// receives the cached file's name; otherwise it names the file to write.
bool TLiteWeightDownLoader::Download(bool useCache, bool& available) {
  TReceiveTimeoutScope timeout(DownloadTimeLimit.load());
  available = true;
  // Stays 0 when no HTTP response is reported, and then the result code alone decides.
  httpStatus_ = 0;
  // Declared first, freed last: COM ends for the thread before the libraries go.
  UniqueModule urlmon, wininet;
  ComInit com;
  TErrorModeScope errorMode;

  urlmon.reset(LoadSystemLibrary(L"urlmon.dll"));
  const auto toFile = BindProc<URLDownloadToFileWFn>(urlmon.get(), "URLDownloadToFileW");
  const auto toCache = BindProc<URLDownloadToCacheFileWFn>(urlmon.get(), "URLDownloadToCacheFileW");
  if (!toFile || !toCache) {
    available = false;
    return false;
  }
  ComPtr<TUrlCallBack> callback(new TUrlCallBack(*this));

  TWipedText url, user, password;
  url.Text = Url;
  SplitUrlCredentials(url.Text, user.Text, password.Text);
  // Declared after wininet, so that on an early exit the options are cleared while the library is
  // still loaded.
  std::unique_ptr<TInternetCredentialsScope> credentials;
  if (!user.Text.empty()) {
    wininet.reset(LoadSystemLibrary(L"wininet.dll"));
    const auto setOption = BindProc<InternetSetOptionWFn>(wininet.get(), "InternetSetOptionW");
    if (!setOption) {
      available = false;
      return false;
    }
    credentials = std::make_unique<TInternetCredentialsScope>(setOption, user.Text, password.Text);
  }

  HRESULT result;
  std::wstring cacheName(kCacheNameChars, L'\0');
  if (useCache) {
    result = toCache(nullptr, url.Text.c_str(), cacheName.data(), kCacheNameChars, 0, callback.get());
  } else {
    result = toFile(nullptr, url.Text.c_str(), FilePath.c_str(), 0, callback.get());
  }
  // The credentials hold for the whole process, so they are cleared as soon as the transfer
  // returns, before any of the exits below.
  credentials.reset();

  if (result == E_OUTOFMEMORY) throw EOSError(SysErrorMessage(static_cast<DWORD>(result)), static_cast<DWORD>(result));
  if (result == E_FAIL) return false;
  if (useCache && result == S_OK) {
    // The buffer always has 260 characters; this cuts it to the name that was written, so that no
    // trailing nulls get into FilePath.
    cacheName.resize(wcsnlen(cacheName.c_str(), kCacheNameChars));
    FilePath = cacheName;
  }
  // Raised again only here, outside the system's call and with the credentials already cleared.
  if (callback->Captured) std::rethrow_exception(callback->Captured);
  // The moniker answers S_OK for an error page too, which it keeps as the file.
  return result == S_OK && httpStatus_ < 400;
}

// The position in the table is the status code, so the order must not change: 0 is the empty name,
// 4 is BeginDownloadData and 33 is AcceptRanges.
std::wstring BindStatusName(uint32_t statusCode) {
  static const wchar_t* const kNames[] = {
      L"",
      L"FindingResource",
      L"Connecting",
      L"Redirecting",
      L"BeginDownloadData",
      L"DownloadingData",
      L"EndDownloadData",
      L"BeginDownloadComponents",
      L"InstallingComponents",
      L"EndDownloadComponents",
      L"UsingCachedCopy",
      L"SendingRequest",
      L"ClassIDAvailable",
      L"MIMETypeAvailable",
      L"CacheFileNameAvailable",
      L"BeginSyncOperation",
      L"EndSyncOperation",
      L"BeginUploadData",
      L"UploadingData",
      L"EndUploadData",
      L"ProtocolClassID",
      L"Encoding",
      L"VerifiedMIMETypeAvailable",
      L"ClassInstallLocation",
      L"Decoding",
      L"LoadingMIMEHandler",
      L"ContentDispositionAttach",
      L"FilterReportMIMEType",
      L"CLSIDCanInstantiate",
      L"IUnKnownAvailable",
      L"DirectBind",
      L"RawMIMEType",
      L"ProxyDetecting",
      L"AcceptRanges",
  };
  // Codes from 34 up are outside the table and give an empty name.
  return statusCode < std::size(kNames) ? kNames[statusCode] : L"";
}

}  // namespace zov
