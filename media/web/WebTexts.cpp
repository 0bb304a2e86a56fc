/*
 * Holds the text and number work of the downloads, without any network or file access of its own.
 * One group takes credentials out of URLs or hides them for display, a second builds the progress
 * texts and percentages, and a third decides from the answer of an HTTP server where a body is
 * written and where a redirect leads. For a resumed download, ResumeOffset gives the position to
 * ask for, ParseContentRange reads what the server sent, and PlanBody compares the two.
 */
#include "media/web/WebTexts.h"

#include <algorithm>

#include "engine/core/EngineMessages.h"
#include "media/archive/ArchiveThreads.h"
#include "media/web/WebDownload.h"
#include "platform/classes/SysUtils.h"

namespace zov {

namespace {

constexpr int kCompleteMessage = 21;
constexpr int kBytesReceivedMessage = 22;
constexpr int kFirstStatusMessage = 54;
constexpr uint32_t kLastStatusCode = 33;
constexpr uint32_t kTransferStatusCode = 5;

// Length of "http://" or "https://" at the front of Url (any case), 0 for other URLs.
size_t SchemeLength(std::wstring_view url) {
  if (StartsText(L"http://", url)) return 7;
  if (StartsText(L"https://", url)) return 8;
  return 0;
}

// Where the credentials of Url end (the first "@") when it carries "user:password@" before
// its first "/", npos otherwise.
size_t CredentialsEnd(std::wstring_view url, size_t scheme) {
  const std::wstring_view rest = url.substr(scheme);
  const size_t colon = rest.find(L':');
  const size_t at = rest.find(L'@');
  const size_t slash = rest.find(L'/');
  if (colon == std::wstring_view::npos || at == std::wstring_view::npos || slash == std::wstring_view::npos) {
    return std::wstring_view::npos;
  }
  if (!(colon < at && at < slash)) return std::wstring_view::npos;
  return scheme + at;
}

bool AllDigits(std::wstring_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// A decimal number of digits only that fits 63 bits; -1 otherwise.
int64_t ParseDigits(std::wstring_view text) {
  // Eighteen digits at most stay below 2^63, so the sum cannot overflow; longer texts give -1 even
  // with leading zeros.
  if (!AllDigits(text) || text.size() > 18) return -1;
  int64_t value = 0;
  for (wchar_t c : text) value = value * 10 + (c - L'0');
  return value;
}

}  // namespace

TWipedText::~TWipedText() { WipeText(Text); }

void SplitUrlCredentials(std::wstring& url, std::wstring& user, std::wstring& password) {
  // Both results are wiped first, so a URL without credentials cannot leave values of an earlier
  // call in them.
  WipeText(user);
  WipeText(password);
  const size_t scheme = SchemeLength(url);
  if (scheme == 0) return;
  const size_t at = CredentialsEnd(url, scheme);
  if (at == std::wstring::npos) return;
  // A view into url, so user and password must be copied out before the fill below overwrites
  // these characters.
  const std::wstring_view credentials = std::wstring_view(url).substr(scheme, at - scheme);
  const size_t colon = credentials.find(L':');
  user.assign(credentials.substr(0, colon));
  // The split is at the first colon, so a password may itself hold colons.
  password.assign(credentials.substr(colon + 1));
  // In place, so that no copy of the password is left behind in freed memory.
  std::fill(url.begin() + static_cast<std::ptrdiff_t>(scheme), url.begin() + static_cast<std::ptrdiff_t>(at + 1),
            L'\0');
  url.erase(scheme, at + 1 - scheme);
}

std::wstring HideUrlCredentials(std::wstring_view text) {
  const size_t scheme = SchemeLength(text);
  if (scheme == 0) return std::wstring(text);
  const size_t at = CredentialsEnd(text, scheme);
  if (at == std::wstring_view::npos) return std::wstring(text);
  std::wstring shown(text.substr(0, scheme));
  shown.append(text.substr(at + 1));
  return shown;
}

std::wstring FormatThousands(int64_t value) {
  // Negating in unsigned arithmetic also gives the right digits for the smallest int64_t, whose
  // positive value does not fit the signed type.
  const std::wstring digits = UIntToStr(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
  std::wstring text;
  text.reserve(digits.size() + digits.size() / 3 + 1);
  if (value < 0) text.push_back(L'-');
  for (size_t i = 0; i < digits.size(); ++i) {
    // For 1234567 the digits left are 6 at i = 1 and 3 at i = 4, so commas go before "2" and "5".
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(L',');
    text.push_back(digits[i]);
  }
  return text;
}

int32_t DownloadPercent(int64_t done, int64_t total, int32_t& lastPercent) {
  if (total <= 0) {
    // Without a known total the percentage only shows movement: it rises by one per call and goes
    // from 100 back to 0. The caller has to keep lastPercent between calls.
    lastPercent = (lastPercent + 1) % 101;
    return lastPercent;
  }
  return ArchiveProgressPercent(static_cast<uint64_t>(std::max<int64_t>(done, 0)), static_cast<uint64_t>(total));
}

std::wstring ReceivedProgressText(int64_t received, bool sizeKnown, int32_t percent) {
  std::wstring text = FormatThousands(received) + L" " + EngineMessage(kBytesReceivedMessage);
  if (sizeKnown) text += L", " + IntToStr(percent) + EngineMessage(kCompleteMessage);
  return text;
}

std::wstring MonikerStatusText(uint32_t statusCode, std::wstring_view statusText) {
  const std::wstring shown = HideUrlCredentials(statusText);
  // Codes 0 to 33 stand for the messages 54 to 87 in the same order; a higher code shows the
  // status text alone.
  const std::wstring name =
      statusCode <= kLastStatusCode ? EngineMessage(kFirstStatusMessage + static_cast<int>(statusCode)) : L"";
  if (name.empty()) return shown;
  if (shown.empty()) return name;
  return name + L" " + shown;
}

bool IsTransferText(std::wstring_view text) {
  const std::wstring& transfer = EngineMessage(kFirstStatusMessage + static_cast<int>(kTransferStatusCode));
  // An empty message would be the start of every text, so it is ruled out first.
  return !transfer.empty() && text.substr(0, transfer.size()) == transfer;
}

int64_t ResumeOffset(int64_t existingSize, bool resume) {
  // With an overlap of 2048 bytes a file of 10000 bytes resumes at 7952; one no longer than the
  // overlap is fetched from 0.
  return resume && existingSize > kResumeOverlap ? existingSize - kResumeOverlap : 0;
}

TBodyPlan PlanBody(uint32_t status, int64_t requestedOffset, int64_t contentLength, int64_t rangeStart,
                   int64_t rangeTotal, int64_t headTotal) {
  TBodyPlan plan;
  // Each early return leaves Usable unset, which tells the caller not to write the body.
  if (status < 200 || status >= 300) return plan;
  if (status == 206) {
    // The part must start where the file still holds good bytes; a later start leaves a gap.
    const int64_t start = rangeStart >= 0 ? rangeStart : requestedOffset;
    if (start > requestedOffset) return plan;
    plan.WriteFrom = start;
    if (rangeTotal >= 0) {
      plan.Total = rangeTotal;
    } else if (contentLength >= 0) {
      // The length of a partial body counts only the part sent: start 7952 and length 42048 give a
      // total of 50000.
      plan.Total = start + contentLength;
    } else {
      plan.Total = headTotal;
    }
  } else {
    // A server that ignores Range sends the whole file: it is written again from its start.
    plan.WriteFrom = 0;
    plan.Total = contentLength >= 0 ? contentLength : headTotal;
  }
  plan.Usable = true;
  return plan;
}

bool ParseContentRange(std::wstring_view text, int64_t& first, int64_t& total) {
  first = total = -1;
  const std::wstring trimmed = Trim(text);
  std::wstring_view rest = trimmed;
  if (!StartsText(L"bytes ", rest)) return false;
  rest = rest.substr(6);
  const size_t dash = rest.find(L'-');
  const size_t slash = rest.find(L'/');
  if (dash == std::wstring_view::npos || slash == std::wstring_view::npos || dash > slash) return false;
  const int64_t start = ParseDigits(rest.substr(0, dash));
  const int64_t last = ParseDigits(rest.substr(dash + 1, slash - dash - 1));
  const std::wstring_view whole = rest.substr(slash + 1);
  const int64_t size = whole == L"*" ? -1 : ParseDigits(whole);
  // "bytes 7952-49999/50000" passes with first 7952 and total 50000. The last position counts from
  // 0, so the size must be greater than it; "*" leaves the total at -1.
  if (start < 0 || last < start || (whole != L"*" && size <= last)) return false;
  first = start;
  total = size;
  return true;
}

int64_t ParseContentLength(std::wstring_view text) { return ParseDigits(Trim(text)); }

std::wstring ResolveRedirect(std::wstring_view base, std::wstring_view location) {
  const std::wstring target = Trim(location);
  if (SchemeLength(target) != 0) return target;
  const size_t scheme = SchemeLength(base);
  if (scheme == 0 || target.empty()) return L"";
  if (target.find(L"://") != std::wstring::npos && target.find(L"://") < target.find(L'/')) return L"";
  // Without its two slashes the scheme is "http:" or "https:", which the target then completes.
  if (target.rfind(L"//", 0) == 0) return std::wstring(base.substr(0, scheme - 2)) + target;
  const size_t pathStart = base.find(L'/', scheme);
  const std::wstring_view authority = base.substr(0, pathStart);
  if (target[0] == L'/') return std::wstring(authority) + target;
  std::wstring_view path = pathStart == std::wstring_view::npos ? std::wstring_view(L"/") : base.substr(pathStart);
  path = path.substr(0, path.find_first_of(L"?#"));
  return std::wstring(authority) + std::wstring(path.substr(0, path.rfind(L'/') + 1)) + target;
}

}  // namespace zov
