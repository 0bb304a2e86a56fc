// The light-weight transport of the web download: the system's URL moniker service (urlmon,
// bound by name at run time) fetches the URL into the user's download cache, and the binding
// status callback TUrlCallBack turns its reports into the downloader's events. The HTTP status
// is read through IHttpNegotiate::OnResponse, since the moniker answers S_OK for an error page.
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace zov {

class TLiteWeightDownLoader {
 public:
  using TBeginEvent = std::function<void(TLiteWeightDownLoader& sender)>;
  using TDownloadingEvent = std::function<void(TLiteWeightDownLoader& sender, uint32_t progressMax, bool& cancel)>;
  using TProgressEvent =
      std::function<void(TLiteWeightDownLoader& sender, uint32_t progress, uint32_t progressMax, bool& cancel,
                         const std::wstring& statusText, const std::wstring& statusName, uint32_t statusCode)>;
  using TEndEvent = std::function<void(TLiteWeightDownLoader& sender, bool aborted, const std::wstring& errorText,
                                       HRESULT resultCode)>;

  // Url may carry "user:password@": Download takes them out and hands them to the system's
  // options for the transfer. Wiped when replaced or freed.
  std::wstring Url;
  std::wstring DestinationFolder;
  // Where URLDownloadToFileW writes; after a cached download, the cache file's name.
  std::wstring FilePath;
  TBeginEvent OnBegin;
  TDownloadingEvent OnDownloading;
  TProgressEvent OnProgress;
  TEndEvent OnEnd;

  TLiteWeightDownLoader() = default;
  ~TLiteWeightDownLoader();
  TLiteWeightDownLoader(const TLiteWeightDownLoader&) = delete;
  TLiteWeightDownLoader& operator=(const TLiteWeightDownLoader&) = delete;

  // Fetches Url, into the download cache (UseCache) or into FilePath. True exactly when the
  // moniker answered S_OK and the server's status (when it gave one) was below 400. Available
  // becomes false when the system lacks urlmon or its functions (or wininet for a URL with
  // credentials). Raises what an event handler raised, after the transfer; EOSError for
  // E_OUTOFMEMORY.
  bool Download(bool useCache, bool& available);

  // The HTTP status the server answered with in the current or last transfer; 0 when none came
  // (a file served from the cache, or no answer).
  uint32_t HttpStatus() const { return httpStatus_; }

 private:
  friend class TUrlCallBack;
  uint32_t httpStatus_ = 0;
};

// The fixed English name of a binding status code (0 to 33; empty above).
std::wstring BindStatusName(uint32_t statusCode);

}  // namespace zov
