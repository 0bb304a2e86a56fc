// The fallback transport of the web download: a small HTTP client over WinHTTP for one request
// at a time in the calling thread. HEAD and GET (with a Range start), a named proxy with Basic
// credentials, the server's Basic credentials from the URL, redirects followed by ourselves (at
// most five, never from https down to http), time-outs, and the body handed over as it comes.
// TLS certificate checks stay on: a server whose certificate does not verify is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zov {

// What the client is set to (the settings of the web form's HTTP component).
struct THttpSettings {
  std::wstring Agent = L"Mozilla/3.0 (compatible)";
  std::wstring Accept = L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
  std::wstring RequestVersion = L"HTTP/1.0";
  int MaxRedirects = 5;
  int TimeoutMs = 30000;
  std::wstring ProxyServer;  // empty: no proxy
  std::wstring ProxyPort = L"80";
  std::wstring ProxyUser;
  std::wstring ProxyPassword;  // a secret: wiped when the settings are replaced or freed
};

// The answer to the last request, after its redirects.
struct THttpAnswer {
  uint32_t Status = 0;  // 0: no answer (refused, time-out, TLS refused, cancelled)
  int64_t ContentLength = -1;
  int64_t RangeStart = -1;
  int64_t RangeTotal = -1;
};

class THttpClient {
 public:
  THttpClient() = default;
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  THttpSettings& Settings() { return settings_; }

  // Called once the final answer's headers are in; false: the body is not wanted.
  using THeadersSink = std::function<bool(const THttpAnswer& answer)>;
  // Called for each piece of the body; false stops the transfer.
  using TDataSink = std::function<bool(const void* data, uint32_t length)>;

  // Url may carry "user:password@" (the server's Basic credentials); they are never sent in the
  // request line. RangeFrom > 0 asks for the file from there. Returns the answer; a transfer
  // that broke off (or was stopped) reads as Status 0 and BodyComplete false.
  THttpAnswer Head(const std::wstring& url);
  THttpAnswer Get(const std::wstring& url, int64_t rangeFrom, const THeadersSink& headers, const TDataSink& data);
  // The last Get's body ended at the end the server announced (or at the close of a body of
  // no announced length) and was not stopped.
  bool BodyComplete() const { return bodyComplete_; }

 private:
  THttpAnswer Request(const std::wstring& verb, const std::wstring& url, int64_t rangeFrom, const THeadersSink* headers,
                      const TDataSink* data);

  THttpSettings settings_;
  bool bodyComplete_ = false;
};

}  // namespace zov
