// The web download of one URL into one file: the light-weight transport over the system's URL
// moniker service (urlmon, with its download cache) and the fallback, our own HTTP client over
// WinHTTP (a named proxy with Basic credentials, redirects, time-outs, Range). The download
// thread of the web media calls DownloadWebFile once per mirror, between CreateWebForm and
// FreeWebForm, which it runs on the main thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace zov {

// The progress routine of a download: the percentage (0 to 100) and the text to show; true
// means "go on", false cancels the download (its result is then false).
using TWebProgress = std::function<bool(int32_t percent, const std::wstring& text)>;

// True at start-up: downloads use the light-weight transport. Cleared for the rest of the
// process as soon as that transport finds the system lacks what it needs (urlmon or its two
// functions, or wininet for a URL with credentials); every later download goes over HTTP.
extern std::atomic<bool> LightDownloadAvailable;

// The time limit of a light-weight download in seconds (10 at start-up; 0: the system's own),
// written by "Set Variable" of "ZOVA_TIMEOUT". It is the user's "ReceiveTimeout" for the
// duration of the transfer.
extern std::atomic<int32_t> DownloadTimeLimit;

// The hidden web form that holds the transports; made and freed on the main thread by the
// download thread, around its downloads. FreeWebForm without a form does nothing.
void CreateWebForm();
void FreeWebForm();

// The window that waits for the download thread: it gets WM_NULL after every progress step.
// Handed over by the download thread before its first DownloadWebFile.
void SetWebWaitWindow(HWND window);

// Fetches Url into Destination (the folder must exist). Resume keeps a partial Destination
// and asks only for the rest (the last 2048 bytes fetched again); without Resume the file is
// fetched whole. True when the file is complete at Destination; false for every failure
// (no answer, an HTTP status of 400 or more, a cancel through Progress). The proxy values
// are used by the HTTP transport only (ProxyServer empty: no proxy; ProxyPort empty: "80").
// Runs in the calling thread; raises only for unexpected errors (no web form, no memory).
bool DownloadWebFile(const std::wstring& url, const std::wstring& destination, const std::wstring& proxyServer,
                     const std::wstring& proxyPort, const std::wstring& proxyUser,
                     const std::wstring& proxyPassword, bool resume, const TWebProgress& progress);

// Takes "user:password@" out of an "http://" or "https://" URL whose part after "://" holds
// them before its first "/"; User and Password are empty (and Url unchanged) otherwise. The
// password is a secret: wipe it once used (WipeText).
void SplitUrlCredentials(std::wstring& url, std::wstring& user, std::wstring& password);

// The decimal digits of Value with "," before every group of three from the right
// (1234567 gives "1,234,567"; a negative value keeps its sign in front).
std::wstring FormatThousands(int64_t value);

}  // namespace zov
