// What the web download computes without the network: the credentials of a URL, the
// progress percentage and texts, the status texts of the URL moniker, the position a resumed
// download starts from and what the server's answer makes of it, and the target of a redirect.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zov {

// A copy of a secret (a URL with credentials, a password) that is wiped when it goes.
struct TWipedText {
  std::wstring Text;
  TWipedText() = default;
  TWipedText(const TWipedText&) = delete;
  TWipedText& operator=(const TWipedText&) = delete;
  ~TWipedText();
};

// "scheme://" + the rest without "user:password@" when the URL carries them (as
// SplitUrlCredentials finds them), for texts that are shown.
std::wstring HideUrlCredentials(std::wstring_view text);

// The percentage of Done bytes of Total: Done x 100 div Total + 1, at most 100. With Total 0
// (size unknown), LastPercent + 1 modulo 101, kept in LastPercent: a bar that keeps moving.
int32_t DownloadPercent(int64_t done, int64_t total, int32_t& lastPercent);
// FormatThousands(Received) + " bytes received", and with a known size ", " + Percent +
// "% complete" (engine messages 22 and 21).
std::wstring ReceivedProgressText(int64_t received, bool sizeKnown, int32_t percent);
// The text of a URL moniker status code (engine messages 54 to 87 for codes 0 to 33; none
// above), joined with the status text the moniker gave (its credentials hidden).
std::wstring MonikerStatusText(uint32_t statusCode, std::wstring_view statusText);
// The text of code 5, "Transferring data", which the progress replaces by the bytes received.
bool IsTransferText(std::wstring_view text);

// A resumed download fetches the last 2048 bytes of a partial file again (they may be damaged);
// a partial file of 2048 bytes or less, or no resume, starts at 0.
constexpr int64_t kResumeOverlap = 2048;
int64_t ResumeOffset(int64_t existingSize, bool resume);

// Where the body of an answer goes and what the whole file's size is, from the status of the
// GET, the offset it asked for, its Content-Length and Content-Range (-1 where absent) and
// the size the HEAD gave (0 when unknown).
struct TBodyPlan {
  bool Usable = false;   // false: the answer cannot make the file complete
  int64_t WriteFrom = 0;  // file position of the body's first byte
  int64_t Total = 0;      // size of the whole file, 0 when unknown
};
TBodyPlan PlanBody(uint32_t status, int64_t requestedOffset, int64_t contentLength, int64_t rangeStart,
                   int64_t rangeTotal, int64_t headTotal);
// "bytes <first>-<last>/<total>" (total may be "*": -1): false when the text is not that.
bool ParseContentRange(std::wstring_view text, int64_t& first, int64_t& total);
// A whole non-negative decimal number (blanks around allowed); -1 otherwise.
int64_t ParseContentLength(std::wstring_view text);

// The absolute URL a redirect's Location names, seen from Base ("http(s)://host[:port]/path");
// empty when it is neither absolute http(s) nor a path.
std::wstring ResolveRedirect(std::wstring_view base, std::wstring_view location);

}  // namespace zov
