// The retry dialogs of the web media acquisition: TzovProxyEx (a failed download: resume or
// a new copy, OK by itself after a minute), TzovProxy (a failed download over the HTTP client:
// the proxy settings, Yes or No) and TzovExtract (a failed extraction: a fresh download or
// extracting again, a fresh download by itself after a minute). Modal, owned by the dialog on
// screen, texts from the engine messages; the taskbar button is paused while one is shown.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

namespace zov {

// The automatic choice of TzovProxyEx and TzovExtract comes after this many milliseconds
// (60000; tests shorten it).
extern std::atomic<UINT> RetryDialogTimerMs;

// Modal results.
inline constexpr int RetryModalOk = 1;
inline constexpr int RetryModalCancel = 2;
inline constexpr int RetryModalYes = 6;
inline constexpr int RetryModalNo = 7;

// TzovProxyEx: Resume in, the checked choice out (true: "Resume"). RetryModalOk or
// RetryModalCancel.
int ShowRetryDownloadEx(HWND owner, bool& resume);

// TzovProxy: the four proxy values are shown and, after Yes, read back. RetryModalYes or
// RetryModalNo. The password's edit shows it masked.
struct TProxyFields {
  std::wstring Server;
  std::wstring Port;
  std::wstring User;
  std::wstring Password;
};
int ShowRetryDownload(HWND owner, TProxyFields& fields);

// TzovExtract: Download out (true: "Download" checked, the default). RetryModalOk or
// RetryModalCancel.
int ShowRetryExtract(HWND owner, bool& download);

}  // namespace zov
