/*
 * Performs one blocking HTTP exchange over WinHTTP, and HEAD and GET share a single routine that
 * differs only in whether sinks are passed. That routine splits credentials off the URL, opens one
 * session, then loops over hops, each with its own connection and request. Inside a hop a smaller
 * loop resends after a 401 or 407. The answer that ends the hops is parsed and shown to the header
 * sink, and then the body is pumped to the data sink. The helpers above it turn WinHTTP's buffers
 * and URL pieces into owned strings, and the completion flag records whether the last body arrived
 * whole.
 */
#include "media/web/HttpTransfer.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <vector>

#include "media/web/WebDownload.h"
#include "media/web/WebTexts.h"
#include "platform/classes/SysUtils.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

// WinHTTP reports a failed open, connect or request handle as null, not as INVALID_HANDLE_VALUE,
// so null is the invalid value here.
struct InternetTraits {
  static HINTERNET Invalid() noexcept { return nullptr; }
  static bool Valid(HINTERNET h) noexcept { return h != nullptr; }
  static void Close(HINTERNET h) noexcept { WinHttpCloseHandle(h); }
};
using UniqueInternet = UniqueResource<HINTERNET, InternetTraits>;

// Big enough that a fast loopback transfer is not held back by the number of calls.
constexpr DWORD kReadChunk = 256 * 1024;

// Other 3xx codes, such as 304, are not followed and reach the caller as the final status.
bool IsRedirect(uint32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The number flag makes WinHTTP write a DWORD instead of text. A failed query gives 0, which
// matches none of the redirect or credential cases in Request.
uint32_t QueryStatus(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  return status;
}

// A header's text; empty when the answer has none.
std::wstring QueryText(HINTERNET request, DWORD info) {
  // The first call has no buffer and only asks for the size in bytes. For the text "1234" it asks
  // for 10 bytes with the terminator, so 6 characters are allocated; the second call sets the size
  // to 8 bytes without the terminator, and the text is cut to 4 characters.
  DWORD size = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return L"";
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return L"";
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

// The parts of an http or https URL that a connection and a request need.
struct TUrlParts {
  bool Secure = false;
  std::wstring Host;
  INTERNET_PORT Port = 0;
  std::wstring Object;  // path and query
};

bool CrackUrl(const std::wstring& url, TUrlParts& parts) {
  URL_COMPONENTS components{};
  components.dwStructSize = sizeof components;
  // A null pointer with a nonzero length asks WinHTTP to point into the given URL instead of
  // copying. The pieces are therefore not terminated and must be copied by length while the URL is
  // still alive.
  components.dwHostNameLength = static_cast<DWORD>(-1);
  components.dwUrlPathLength = static_cast<DWORD>(-1);
  components.dwExtraInfoLength = static_cast<DWORD>(-1);
  components.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &components)) return false;
  if (components.nScheme != INTERNET_SCHEME_HTTP && components.nScheme != INTERNET_SCHEME_HTTPS) return false;
  if (components.dwHostNameLength == 0) return false;
  parts.Secure = components.nScheme == INTERNET_SCHEME_HTTPS;
  parts.Host.assign(components.lpszHostName, components.dwHostNameLength);
  parts.Port = components.nPort;
  parts.Object.assign(components.lpszUrlPath ? components.lpszUrlPath : L"", components.dwUrlPathLength);
  if (components.lpszExtraInfo) parts.Object.append(components.lpszExtraInfo, components.dwExtraInfoLength);
  // A fragment is the client's own; it never goes to the server.
  parts.Object.erase(std::min(parts.Object.find(L'#'), parts.Object.size()));
  // A URL that ends at the host still needs a path in the request line.
  if (parts.Object.empty()) parts.Object = L"/";
  return true;
}

// The proxy as WinHTTP names it; the port "80" when none or no number is given.
std::wstring ProxyName(const THttpSettings& settings) {
  std::wstring port = Trim(settings.ProxyPort);
  // The number serves only as a check; the trimmed text itself is what goes into the name. "3128"
  // is kept, while "70000" or "abc" becomes "80".
  int number = 0;
  if (!TryStrToInt(port, number) || number <= 0 || number > 65535) port = L"80";
  return Trim(settings.ProxyServer) + L":" + port;
}

}  // namespace

THttpClient::~THttpClient() {
  // This has to happen in the destructor's body, because the string member releases its memory
  // right after it.
  WipeText(settings_.ProxyPassword);
}

// Without sinks, Request returns as soon as the headers are parsed, so BodyComplete stays false
// after a HEAD.
THttpAnswer THttpClient::Head(const std::wstring& url) { return Request(L"HEAD", url, 0, nullptr, nullptr); }

THttpAnswer THttpClient::Get(const std::wstring& url, int64_t rangeFrom, const THeadersSink& headers,
                             const TDataSink& data) {
  // The sinks are passed by address, which is enough because Request finishes before this returns.
  // Both must hold a callable: Request tests only the pointers, and calling an empty std::function
  // throws.
  return Request(L"GET", url, rangeFrom, &headers, &data);
}

THttpAnswer THttpClient::Request(const std::wstring& verb, const std::wstring& givenUrl, int64_t rangeFrom,
                                 const THeadersSink* headers, const TDataSink* data) {
  // Cleared first, so that every early return below leaves the body marked as incomplete.
  bodyComplete_ = false;
  THttpAnswer answer;
  TWipedText url, user, password;
  url.Text = givenUrl;
  // Done before the URL is cracked or used as the base of a redirect, so both work on the text
  // without the credentials.
  SplitUrlCredentials(url.Text, user.Text, password.Text);
  TUrlParts origin;
  if (!CrackUrl(url.Text, origin)) return answer;

  const bool proxied = !Trim(settings_.ProxyServer).empty();
  const std::wstring proxy = proxied ? ProxyName(settings_) : L"";
  UniqueInternet session(WinHttpOpen(settings_.Agent.c_str(),
                                     proxied ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     proxied ? proxy.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return answer;
  const int timeout = settings_.TimeoutMs;
  // The same limit applies separately to resolving, connecting, sending and receiving; it does not
  // bound the transfer as a whole.
  WinHttpSetTimeouts(session.get(), timeout, timeout, timeout, timeout);

  std::wstring extra = L"Accept: " + settings_.Accept + L"\r\n";
  // A start of 1000 gives "bytes=1000-", from there to the end. The extra headers are sent again
  // on each hop, so the range also reaches the redirect's target.
  if (rangeFrom > 0) extra += L"Range: bytes=" + IntToStr(rangeFrom) + L"-\r\n";

  TUrlParts parts = origin;
  std::wstring current = url.Text;
  // Hop counts the redirects followed so far. With MaxRedirects 5, hops 0 to 4 may lead on, and a
  // redirect answered on hop 5 is returned as the final answer.
  for (int hop = 0;; ++hop) {
    UniqueInternet connection(WinHttpConnect(session.get(), parts.Host.c_str(), parts.Port, 0));
    if (!connection) return answer;
    UniqueInternet request(WinHttpOpenRequest(connection.get(), verb.c_str(), parts.Object.c_str(),
                                              settings_.RequestVersion.c_str(), WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, parts.Secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return answer;
    // Redirects are followed here, where their number and the scheme they lead to are checked.
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);

    // The server's credentials go only to the host the URL named them for.
    const bool sameOrigin = SameText(parts.Host, origin.Host) && parts.Port == origin.Port &&
                            parts.Secure == origin.Secure;
    // Each kind of credentials is tried once per hop, so a server that keeps refusing them cannot
    // hold the loop: at most three sends happen on one hop.
    bool proxyAuthSent = false, serverAuthSent = false;
    uint32_t status = 0;
    for (;;) {
      // The length -1 tells WinHTTP that the header text is null-terminated.
      if (!WinHttpSendRequest(request.get(), extra.c_str(), static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0,
                              0) ||
          !WinHttpReceiveResponse(request.get(), nullptr)) {
        return answer;
      }
      status = QueryStatus(request.get());
      if (status == 407 && proxied && !settings_.ProxyUser.empty() && !proxyAuthSent) {
        proxyAuthSent = true;
        if (WinHttpSetCredentials(request.get(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                  settings_.ProxyUser.c_str(), settings_.ProxyPassword.c_str(), nullptr)) {
          continue;
        }
      }
      if (status == 401 && sameOrigin && !user.Text.empty() && !serverAuthSent) {
        serverAuthSent = true;
        if (WinHttpSetCredentials(request.get(), WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC,
                                  user.Text.c_str(), password.Text.c_str(), nullptr)) {
          continue;
        }
      }
      break;
    }
    answer.Status = status;
    if (IsRedirect(status) && hop < settings_.MaxRedirects) {
      // Location may be relative, so it is resolved against the URL of this hop, not the one first
      // given. A target that is empty, unusable or a step down from https falls through, and the
      // 3xx answer itself becomes the result.
      const std::wstring next = ResolveRedirect(current, QueryText(request.get(), WINHTTP_QUERY_LOCATION));
      TUrlParts nextParts;
      // Never from an https server down to plain http, where anybody on the way could answer.
      if (!next.empty() && CrackUrl(next, nextParts) && (nextParts.Secure || !parts.Secure)) {
        current = next;
        parts = nextParts;
        continue;
      }
    }
    answer.ContentLength = ParseContentLength(QueryText(request.get(), WINHTTP_QUERY_CONTENT_LENGTH));
    int64_t first = -1, total = -1;
    if (ParseContentRange(QueryText(request.get(), WINHTTP_QUERY_CONTENT_RANGE), first, total)) {
      answer.RangeStart = first;
      answer.RangeTotal = total;
    }
    // The header sink sees the answer before any body is read; if it declines, the body stays
    // unread and counts as incomplete.
    if (!headers || !(*headers)(answer) || !data) return answer;

    std::vector<BYTE> buffer(kReadChunk);
    int64_t received = 0;
    for (;;) {
      // What has arrived, so that a slow body is reported as it comes (a read of the whole
      // buffer would wait until it is full).
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request.get(), &available)) return answer;
      if (available == 0) break;
      DWORD got = 0;
      // The read is capped at the buffer; if more is available, the rest is fetched on the next
      // rounds.
      if (!WinHttpReadData(request.get(), buffer.data(), std::min(available, kReadChunk), &got)) return answer;
      if (got == 0) break;
      if (!(*data)(buffer.data(), got)) return answer;
      received += got;
    }
    // Reached only when the data ended by itself. With 1000 bytes announced and 700 received this
    // is false; with no announced length the end of the data is the only sign there is.
    bodyComplete_ = answer.ContentLength < 0 || received == answer.ContentLength;
    return answer;
  }
}

}  // namespace zov
