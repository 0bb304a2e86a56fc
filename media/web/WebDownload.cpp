#include "media/web/WebDownload.h"

#include <memory>
#include <vector>

#include "media/web/HttpTransfer.h"
#include "media/web/LightDownloader.h"
#include "media/web/WebTexts.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/HandleFacts.h"
#include "platform/win/WinHandles.h"

namespace zov {

std::atomic<bool> LightDownloadAvailable{true};
std::atomic<int32_t> DownloadTimeLimit{10};

namespace {

constexpr uint32_t kCacheFileNameStatus = 14;
constexpr uint32_t kEndOfDataStatus = 6;
constexpr DWORD kCopyChunk = 1024 * 1024;

// The values of the web module: the current download's progress routine and wait window, and
// what the transports remember between their events and across downloads.
struct TWebModule {
  TWebProgress Progress;
  std::atomic<HWND> WaitWindow{nullptr};
  std::wstring LightDestination;
  // The file of the user's download cache the moniker named (status 14); kept across calls.
  std::wstring CacheFileName;
  bool CacheFileNamedNow = false;  // named in the current light-weight download
  bool CopyFailed = false;
  // The last report of the moniker: the bytes it had and the size it expected (32 bits).
  uint32_t LightProgress = 0;
  uint32_t LightProgressMax = 0;
  bool Cancelled = false;
  int64_t Received = 0;
  int64_t Total = 0;
  int32_t LastPercent = 0;  // the percentage of a download of unknown size, kept across calls
};

TWebModule& Web() {
  static TWebModule module;
  return module;
}

bool IsPlainFileHandle(HANDLE file) {
  THandleFacts facts;
  return ReadHandleFacts(file, facts) && !(facts.Attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// Deletes the entry at Path itself (a link as the link), never a folder. The user's download
// cache is the user's: only a file the moniker named goes there.
void DeleteEntryItself(const std::wstring& path) {
  if (path.empty()) return;
  UniqueHandle entry(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  THandleFacts facts;
  if (!entry || !ReadHandleFacts(entry.get(), facts)) return;
  if ((facts.Attributes & FILE_ATTRIBUTE_DIRECTORY) && !(facts.Attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return;
  }
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  SetFileInformationByHandle(entry.get(), FileDispositionInfo, &dispose, sizeof dispose);
}

bool WriteAll(HANDLE file, const void* data, DWORD length) {
  const BYTE* p = static_cast<const BYTE*>(data);
  while (length > 0) {
    DWORD written = 0;
    if (!WriteFile(file, p, length, &written, nullptr) || written == 0) return false;
    p += written;
    length -= written;
  }
  return true;
}

// Copies a file of the download cache to Destination, replacing it. The cache file is read
// through one handle that did not follow a link and is a plain file; Destination is made anew.
bool CopyFromCache(const std::wstring& cacheFile, const std::wstring& destination) {
  if (cacheFile.empty()) return false;
  UniqueHandle source(CreateFileW(cacheFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                                  nullptr));
  if (!source || !IsPlainFileHandle(source.get())) return false;
  if (AnsiSameText(FullPathName(cacheFile), FullPathName(destination))) return true;
  ForceDirectoriesEx(ExtractFilePath(destination));
  DeleteEntryItself(destination);
  UniqueHandle target(CreateFileW(destination.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                                  nullptr));
  if (!target) return false;
  std::vector<BYTE> buffer(kCopyChunk);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source.get(), buffer.data(), kCopyChunk, &got, nullptr) || !WriteAll(target.get(), buffer.data(), got)) {
      target.reset();
      DeleteEntryItself(destination);
      return false;
    }
    if (got == 0) return true;
  }
}

// Hands a report to the current progress routine; false: the download is to stop.
bool Report(int32_t percent, const std::wstring& text) {
  TWebModule& web = Web();
  if (web.Progress && !web.Progress(percent, text)) {
    web.Cancelled = true;
    return false;
  }
  if (HWND window = web.WaitWindow.load()) PostMessageW(window, WM_NULL, 0, 0);
  return true;
}

// The hidden web form: the two transports and their event handlers.
class TzovWebForm {
 public:
  TzovWebForm() {
    Light.OnProgress = [](TLiteWeightDownLoader& sender, uint32_t progress, uint32_t progressMax, bool& cancel,
                          const std::wstring& statusText, const std::wstring&, uint32_t statusCode) {
      LightProgress(sender, progress, progressMax, cancel, statusText, statusCode);
    };
  }

  THttpClient Http;
  TLiteWeightDownLoader Light;

  // A piece of the HTTP body of Length bytes was written.
  static bool HttpDocData(uint32_t length) {
    TWebModule& web = Web();
    web.Received += length;
    const int32_t percent = DownloadPercent(web.Received, web.Total, web.LastPercent);
    return Report(percent, ReceivedProgressText(web.Received, web.Total != 0, percent));
  }

  static void LightProgress(TLiteWeightDownLoader& sender, uint32_t progress, uint32_t progressMax, bool& cancel,
                            const std::wstring& statusText, uint32_t statusCode) {
    TWebModule& web = Web();
    if (statusCode == kCacheFileNameStatus) {
      web.CacheFileName = statusText;
      web.CacheFileNamedNow = true;
    }
    web.LightProgress = progress;
    web.LightProgressMax = progressMax;
    std::wstring text = MonikerStatusText(statusCode, statusText);
    const int32_t percent = DownloadPercent(progress, progressMax, web.LastPercent);
    if (IsTransferText(text)) text = ReceivedProgressText(progress, progressMax != 0, percent);
    cancel = !Report(percent, text);
    if (cancel) return;
    // An error page is no download, nor is a body that ended before its announced size: neither
    // is copied.
    if (statusCode == kEndOfDataStatus && web.CacheFileNamedNow && sender.HttpStatus() < 400 &&
        (progressMax == 0 || progress == progressMax)) {
      if (!CopyFromCache(web.CacheFileName, web.LightDestination)) web.CopyFailed = true;
    }
  }
};

std::unique_ptr<TzovWebForm>& WebForm() {
  static std::unique_ptr<TzovWebForm> form;
  return form;
}

// The low 32 bits of a file's size, as the moniker counts bytes; 0 when it cannot be read.
uint32_t LowSizeBits(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ? data.nFileSizeLow : 0;
}

bool LightDownload(TzovWebForm& form, const std::wstring& url, const std::wstring& destination, bool resume,
                   bool& available) {
  TWebModule& web = Web();
  form.Light.Url = url;
  form.Light.FilePath = destination;
  web.LightDestination = destination;
  if (!resume && !web.CacheFileName.empty()) DeleteEntryItself(web.CacheFileName);
  web.CacheFileNamedNow = false;
  web.CopyFailed = false;
  web.LightProgress = web.LightProgressMax = 0;
  bool ok = false;
  try {
    ok = form.Light.Download(true, available);
  } catch (...) {
    WipeText(form.Light.Url);
    throw;
  }
  WipeText(form.Light.Url);
  if (form.Light.HttpStatus() >= 400) {
    // The error page the moniker kept must not be served from the cache as the file later.
    if (web.CacheFileNamedNow) DeleteEntryItself(web.CacheFileName);
    if (!form.Light.FilePath.empty() && !AnsiSameText(form.Light.FilePath, destination)) {
      DeleteEntryItself(form.Light.FilePath);
    }
    return false;
  }
  if (!ok || web.CopyFailed) return false;
  // The moniker answers S_OK for a connection that broke off too.
  if (web.LightProgressMax != 0 && web.LightProgress != web.LightProgressMax) return false;
  // The moniker did not name its cache file while it worked: the file it handed back.
  if (!FileExistsByAge(destination) && !CopyFromCache(form.Light.FilePath, destination)) return false;
  return web.LightProgressMax == 0 || LowSizeBits(destination) == web.LightProgressMax;
}

// Opens Destination for writing, made when missing; never through a link.
UniqueHandle OpenDestination(const std::wstring& destination) {
  UniqueHandle file(CreateFileW(destination.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file && !IsPlainFileHandle(file.get())) file.reset();
  return file;
}

bool CutAt(HANDLE file, int64_t position) {
  LARGE_INTEGER at;
  at.QuadPart = position;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

bool HttpDownload(TzovWebForm& form, const std::wstring& url, const std::wstring& destination,
                  const std::wstring& proxyServer, const std::wstring& proxyPort, const std::wstring& proxyUser,
                  const std::wstring& proxyPassword, bool resume) {
  TWebModule& web = Web();
  THttpSettings& settings = form.Http.Settings();
  settings.ProxyServer = proxyServer;
  settings.ProxyPort = proxyPort.empty() ? L"80" : proxyPort;
  settings.ProxyUser = proxyUser;
  WipeText(settings.ProxyPassword);
  settings.ProxyPassword = proxyPassword;
  struct TPasswordWipe {
    std::wstring& Text;
    ~TPasswordWipe() { WipeText(Text); }
  } wipe{settings.ProxyPassword};

  const THttpAnswer head = form.Http.Head(url);
  if (head.Status >= 400) return false;
  // The size of the whole file (a HEAD names the whole file, never a part of it).
  const int64_t headTotal = head.Status >= 200 && head.Status < 300 && head.ContentLength > 0 ? head.ContentLength : 0;

  UniqueHandle file = OpenDestination(destination);
  if (!file) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return false;
  const int64_t offset = ResumeOffset(size.QuadPart, resume);
  if (!CutAt(file.get(), offset)) return false;
  web.Received = offset;
  web.Total = headTotal;

  TBodyPlan plan;
  bool writeFailed = false;
  const THttpClient::THeadersSink headers = [&](const THttpAnswer& answer) {
    plan = PlanBody(answer.Status, offset, answer.ContentLength, answer.RangeStart, answer.RangeTotal, headTotal);
    if (!plan.Usable) return false;
    if (plan.WriteFrom != offset && !CutAt(file.get(), plan.WriteFrom)) {
      writeFailed = true;
      return false;
    }
    web.Received = plan.WriteFrom;
    web.Total = plan.Total;
    return true;
  };
  const THttpClient::TDataSink data = [&](const void* bytes, uint32_t length) {
    if (!WriteAll(file.get(), bytes, length)) {
      writeFailed = true;
      return false;
    }
    return TzovWebForm::HttpDocData(length);
  };
  const THttpAnswer answer = form.Http.Get(url, offset, headers, data);
  file.reset();
  return plan.Usable && answer.Status < 400 && form.Http.BodyComplete() && !writeFailed && !web.Cancelled &&
         (plan.Total == 0 || web.Received == plan.Total);
}

}  // namespace

void CreateWebForm() { WebForm() = std::make_unique<TzovWebForm>(); }

void FreeWebForm() { WebForm().reset(); }

void SetWebWaitWindow(HWND window) { Web().WaitWindow = window; }

bool DownloadWebFile(const std::wstring& url, const std::wstring& destination, const std::wstring& proxyServer,
                     const std::wstring& proxyPort, const std::wstring& proxyUser,
                     const std::wstring& proxyPassword, bool resume, const TWebProgress& progress) {
  TzovWebForm* form = WebForm().get();
  if (!form) throw Exception(L"DownloadWebFile: the web form is not made");
  TWebModule& web = Web();
  web.Progress = progress;
  web.Cancelled = false;
  struct TProgressReset {
    ~TProgressReset() { Web().Progress = nullptr; }
  } progressReset;
  if (LightDownloadAvailable) {
    bool available = true;
    const bool ok = LightDownload(*form, url, destination, resume, available);
    if (ok) return true;
    if (available) return false;
    // The system lacks what the light-weight transport needs: HTTP from now on.
    LightDownloadAvailable = false;
  }
  return HttpDownload(*form, url, destination, proxyServer, proxyPort, proxyUser, proxyPassword, resume);
}

}  // namespace zov
