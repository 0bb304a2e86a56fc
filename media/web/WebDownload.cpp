#include "media/web/WebDownload.h"

#include "platform/classes/SysUtils.h"

namespace zov {

std::atomic<bool> LightDownloadAvailable{true};

namespace {

[[noreturn]] void WebDownloadNotBuilt() {
  throw Exception(L"Web download not available in this build");
}

}  // namespace

void CreateWebForm() { WebDownloadNotBuilt(); }
void FreeWebForm() {}
void SetWebWaitWindow(HWND) { WebDownloadNotBuilt(); }

bool DownloadWebFile(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                     const std::wstring&, const std::wstring&, bool, const TWebProgress&) {
  WebDownloadNotBuilt();
}

void SplitUrlCredentials(std::wstring&, std::wstring&, std::wstring&) { WebDownloadNotBuilt(); }
std::wstring FormatThousands(int64_t) { WebDownloadNotBuilt(); }

}  // namespace zov
