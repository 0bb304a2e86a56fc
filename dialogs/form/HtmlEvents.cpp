#include <windows.h>

#include <cwctype>

#include "dialogs/form/PoolTemplate.h"
#include "dialogs/pool/DialogPool.h"
#include "engine/core/SetupLog.h"
#include "engine/core/SupportFolder.h"
#include "engine/system/ShellUtils.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/forms/ExtCtrls.h"

namespace zov {

namespace {

// The meta refresh waiting for its tick: the page to load, the page that asked for it and the
// viewer that showed that page.
struct TMetaRefresh {
  std::wstring Target;
  std::wstring Page;
  IHtmlViewerPage* Viewer = nullptr;
};

TMetaRefresh& PendingRefresh() {
  static TMetaRefresh refresh;
  return refresh;
}

// Pages and their pictures are read as the other support files are: inside the support folder
// the run holds, never through a link that leads out of it.
const bool kViewerReadsSupportFiles = [] {
  HtmlViewerServices().ReadFile = [](const std::wstring& path, size_t limit, std::string& bytes) {
    return ReadSupportFileBytes(path, bytes, limit);
  };
  return true;
}();

// Removes the first occurrence of Part, letter case ignored; false when there is none.
bool RemoveFirstIgnoringCase(std::wstring& text, std::wstring_view part) {
  const size_t at = LowerCase(text).find(LowerCase(part));
  if (at == std::wstring::npos) return false;
  text.erase(at, part.size());
  return true;
}

bool ContainsUpper(const std::wstring& upperText, const wchar_t* part) {
  return upperText.find(part) != std::wstring::npos;
}

}  // namespace

std::wstring DecodeMetaRefreshUrl(std::wstring url) {
  for (size_t at = url.find(L'%'); at != std::wstring::npos && at > 0 && at + 2 < url.size(); at = url.find(L'%')) {
    const int high = HexDigitValue(url[at + 1]), low = HexDigitValue(url[at + 2]);
    if (high < 0 || low < 0) break;
    url[at] = static_cast<wchar_t>(high * 16 + low);
    url.erase(at + 1, 2);
  }
  if (url.find(L'/') != std::wstring::npos) {
    if (!RemoveFirstIgnoringCase(url, L"file:///")) RemoveFirstIgnoringCase(url, L"file://");
    for (wchar_t& c : url) {
      if (c == L'|') c = L':';
      else if (c == L'/') c = L'\\';
    }
  }
  return url;
}

bool IsInsideDialogsFolder(const std::wstring& path) {
  const std::wstring& folder = DialogsFolderWithBackslash();
  if (folder.size() < 2 || path.empty()) return false;
  // The full form resolves "." and ".." before the comparison.
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return false;
  full.resize(written);
  // Never a file of another machine, whatever folder the setup runs from.
  if (full.starts_with(L"\\\\") || full.starts_with(L"//")) return false;
  // No alternate data streams: a colon only after the drive letter.
  if (full.find(L':', 2) != std::wstring::npos) return false;
  const std::wstring lowerFull = LowerCase(full), lowerFolder = LowerCase(folder);
  return lowerFull.size() > lowerFolder.size() && lowerFull.starts_with(lowerFolder);
}

bool TPoolTemplate::htmlLite1HotSpotClick(IHtmlViewerPage& viewer, const std::wstring& link) {
  const std::wstring upper = UpperCase(link);
  const size_t colon = link.find(L':');
  if (colon == std::wstring::npos || colon < 2 || ContainsUpper(upper, L"FILE:")) {
    std::wstring name = link.substr(0, 255), parameters;
    size_t split = name.find(L' ');
    if (split == std::wstring::npos) split = name.find(L'?');
    if (split != std::wstring::npos) {
      parameters = name.substr(split + 1);
      name.resize(split);
    }
    const std::wstring file = viewer.ExpandFileName(name);
    const size_t dot = file.find_last_of(L".\\/");
    const std::wstring extension = dot != std::wstring::npos && file[dot] == L'.' ? UpperCase(file.substr(dot)) : L"";
    if (extension != L".WAV" && extension != L".EXE") return false;
    // A page may start or play only what the setup brought along.
    if (!IsInsideDialogsFolder(file)) return true;
    if (extension == L".WAV")
      FormEventServices().PlaySound(file);
    else
      FormEventServices().ShellOpen(file, parameters);
    return true;
  }
  if (IsShellLinkScheme(link)) {
    FormEventServices().ShellOpen(link, L"");
    return true;
  }
  // A web or mail scheme named only somewhere inside (a UNC path, another protocol's handler)
  // would have the elevated shell connect to another machine or start that handler.
  if (ContainsUpper(upper, L"MAILTO:") || ContainsUpper(upper, L"HTTP:") || ContainsUpper(upper, L"HTTPS:")) {
    WriteSetupLogLine(L"    Link refused, it is no web or mail link: " + link);
    return true;
  }
  return false;
}

void TPoolTemplate::htmlLite1MetaRefresh(IHtmlViewerPage& viewer, int delaySeconds, const std::wstring& url) {
  const std::wstring target = DialogsFolderWithBackslash() + DecodeMetaRefreshUrl(url);
  if (!FileExistsLongPath(target)) return;
  TMetaRefresh& refresh = PendingRefresh();
  refresh.Target = target;
  refresh.Page = viewer.CurrentFile();
  refresh.Viewer = &viewer;
  TTimer* timer = MetaTimer();
  if (!timer) throw Exception(L"The dialog has no timer for the page's refresh");
  timer->SetInterval(static_cast<int64_t>(delaySeconds) * 1000);
  timer->SetEnabled(true);
}

void TPoolTemplate::MetaTimerTimer(TComponent&) {
  // One refresh per meta tag: the timer is this form's own, whoever fired the handler.
  if (TTimer* timer = MetaTimer()) timer->SetEnabled(false);
  TMetaRefresh& refresh = PendingRefresh();
  if (!refresh.Viewer || refresh.Viewer->CurrentFile() != refresh.Page) return;
  if (!refresh.Viewer->LoadFromFile(refresh.Target)) return;
  Caption = refresh.Viewer->DocumentTitle();
  ApplyState();
}

void TPoolTemplate::htmlLite1HotSpotClick(TComponent& sender) {
  auto* viewer = dynamic_cast<THtmlViewer*>(&sender);
  if (!viewer) return;
  viewer->EventHandled = htmlLite1HotSpotClick(*viewer, viewer->EventLink);
}

void TPoolTemplate::htmlLite1MetaRefresh(TComponent& sender) {
  if (auto* viewer = dynamic_cast<THtmlViewer*>(&sender))
    htmlLite1MetaRefresh(*viewer, viewer->EventDelay, viewer->EventUrl);
}

const std::wstring& LastMetaRefreshPage() { return PendingRefresh().Page; }

}  // namespace zov
