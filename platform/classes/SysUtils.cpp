/*
 * Converts text between encodings, letter cases, numbers and error messages, largely through the
 * Windows API. Case-insensitive functions come in two families: one folds a-z by arithmetic, the
 * other follows the user's locale, where MapCase keeps the length so that positions in a mapped
 * copy also fit the original text. One 64-bit parser underlies the narrower and defaulting number
 * forms. The exceptions build their texts from the number, system-message and UTF-8 helpers.
 */
#include "platform/classes/SysUtils.h"

#include <algorithm>
#include <vector>

namespace zov {

std::wstring Utf8ToWide(std::string_view text) {
  // Empty text returns early because the API treats a zero length as an error.
  if (text.empty()) return {};
  // The first call has no buffer and only reports the length needed. Passing the byte count
  // instead of -1 means the view needs no terminator and n counts none.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring AnsiToWide(std::string_view text, UINT codePage) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string WideToAnsi(std::wstring_view text, UINT codePage) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

namespace {
wchar_t AsciiUpper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }
wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

// The result has exactly as many characters as the input, which AnsiSameText and ReplaceAllWithin
// depend on. The output buffer has the input's size, so a mapping that needs more room returns 0
// and a shorter one returns a smaller n; both take the in-place path below.
std::wstring MapCase(std::wstring_view text, DWORD flag) {
  std::wstring out(text);
  if (!out.empty()) {
    int n = LCMapStringEx(LOCALE_NAME_USER_DEFAULT, flag, text.data(), static_cast<int>(text.size()),
                          out.data(), static_cast<int>(out.size()), nullptr, nullptr, 0);
    if (n != static_cast<int>(out.size())) {
      // Fall back to the per-character form when the mapping changed the length.
      out.assign(text);
      if (flag == LCMAP_UPPERCASE)
        CharUpperBuffW(out.data(), static_cast<DWORD>(out.size()));
      else
        CharLowerBuffW(out.data(), static_cast<DWORD>(out.size()));
    }
  }
  return out;
}
}  // namespace

std::wstring UpperCase(std::wstring_view text) {
  std::wstring out(text);
  std::transform(out.begin(), out.end(), out.begin(), AsciiUpper);
  return out;
}

std::wstring LowerCase(std::wstring_view text) {
  std::wstring out(text);
  std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
  return out;
}

std::wstring AnsiUpperCase(std::wstring_view text) { return MapCase(text, LCMAP_UPPERCASE); }
std::wstring AnsiLowerCase(std::wstring_view text) { return MapCase(text, LCMAP_LOWERCASE); }

// Orders by UTF-16 code unit after folding a-z to capitals. When one text is the start of the
// other, the shorter comes first: "ab" against "ABC" gives -1.
int CompareText(std::wstring_view a, std::wstring_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    wchar_t x = AsciiUpper(a[i]), y = AsciiUpper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

int AnsiCompareText(std::wstring_view a, std::wstring_view b) {
  int r = CompareStringEx(LOCALE_NAME_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                          b.data(), static_cast<int>(b.size()), nullptr, nullptr, 0);
  // CompareStringEx answers 1, 2 or 3 for less, equal and greater, so subtracting 2 gives -1, 0 or
  // 1. An answer of 0 means failure, and the a-z comparison stands in.
  return r == 0 ? CompareText(a, b) : r - 2;
}

bool AnsiSameText(std::wstring_view a, std::wstring_view b) {
  // Case mapping keeps the length, so texts of different sizes cannot match and need no mapped
  // copies.
  if (a.size() != b.size()) return false;
  return AnsiUpperCase(a) == AnsiUpperCase(b);
}

bool StartsText(std::wstring_view prefix, std::wstring_view text) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

bool EndsText(std::wstring_view suffix, std::wstring_view text) {
  // The size test must come first: for a longer suffix the subtraction would wrap round and substr
  // would throw.
  return text.size() >= suffix.size() && SameText(text.substr(text.size() - suffix.size()), suffix);
}

size_t AnsiPosText(std::wstring_view needle, std::wstring_view text, size_t from) {
  // An empty needle counts as absent, whereas find would report it at from.
  if (needle.empty()) return std::wstring_view::npos;
  std::wstring n = AnsiUpperCase(needle), t = AnsiUpperCase(text);
  return t.find(n, from);
}

namespace {
bool IsBlank(wchar_t c) { return c <= L' '; }
}  // namespace

std::wstring Trim(std::wstring_view text) { return TrimRight(TrimLeft(text)); }

std::wstring TrimLeft(std::wstring_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return std::wstring(text.substr(i));
}

std::wstring TrimRight(std::wstring_view text) {
  size_t n = text.size();
  while (n > 0 && IsBlank(text[n - 1])) --n;
  return std::wstring(text.substr(0, n));
}

// Written here instead of through the runtime's formatted printing, which takes the runtime's
// locks: a worker thread its watchdog ends must not end inside one of them, or every later
// call would wait for it forever.
std::wstring UIntToStr(uint64_t value) {
  // UINT64_MAX, 18446744073709551615, has 20 digits, so every value fits. Digits come out lowest
  // first and are reversed below; testing after the first pass makes 0 give "0".
  wchar_t digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::wstring text(count, L'0');
  for (size_t i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  return text;
}

std::wstring IntToStr(int64_t value) {
  if (value >= 0) return UIntToStr(static_cast<uint64_t>(value));
  // Negating as unsigned covers INT64_MIN, whose positive counterpart does not fit int64_t: 0 -
  // 2^63 wraps to 2^63 and prints as 9223372036854775808.
  return L"-" + UIntToStr(0 - static_cast<uint64_t>(value));
}

bool TryStrToInt64(std::wstring_view text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && text[i] == L'$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X')) {
    hex = true;
    i += 2;
  }
  // A bare sign or prefix, such as "-" or "$", holds no digits and is refused. As with every
  // failure here, value stays untouched.
  if (i >= text.size()) return false;
  uint64_t acc = 0;
  // Negative texts may reach 2^63, one more than INT64_MAX. Hexadecimal without a minus may fill
  // all 64 bits, so "$FFFFFFFFFFFFFFFF" yields -1.
  const uint64_t limit = negative ? (uint64_t(1) << 63) : (hex ? UINT64_MAX : uint64_t(INT64_MAX));
  const unsigned base = hex ? 16 : 10;
  // acc * base + digit stays within limit while acc is below limit / base, or equal to it with
  // a digit no greater than the rest: one division for the text, not one a digit.
  const uint64_t cutoff = limit / base;
  // For a positive decimal, cutoff is 922337203685477580 and lastDigit 7, so 9223372036854775807
  // passes and the same text ending in 8 fails; with a minus sign lastDigit is 8.
  const unsigned lastDigit = static_cast<unsigned>(limit % base);
  for (; i < text.size(); ++i) {
    wchar_t c = text[i];
    unsigned digit;
    if (c >= L'0' && c <= L'9')
      digit = static_cast<unsigned>(c - L'0');
    else if (hex && c >= L'a' && c <= L'f')
      digit = static_cast<unsigned>(c - L'a' + 10);
    else if (hex && c >= L'A' && c <= L'F')
      digit = static_cast<unsigned>(c - L'A' + 10);
    else
      return false;
    if (acc > cutoff || (acc == cutoff && digit > lastDigit)) return false;
    acc = acc * base + digit;
  }
  value = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  return true;
}

bool TryStrToInt(std::wstring_view text, int& value) {
  int64_t v;
  if (!TryStrToInt64(text, v)) return false;
  // Hexadecimal texts denote the 32-bit pattern, as the class library reads them.
  if (v < INT32_MIN || v > UINT32_MAX) return false;
  if (v > INT32_MAX) {
    // Values from 2^31 to 2^32 - 1 pass only in hexadecimal: "$FFFFFFFF" becomes -1, while
    // "4294967295" is refused. The text has already parsed, so a $ or x in it can only be the
    // prefix.
    bool hex = text.find_first_of(L"$xX") != std::wstring_view::npos;
    if (!hex) return false;
  }
  value = static_cast<int>(static_cast<uint32_t>(v));
  return true;
}

int64_t StrToInt64Def(std::wstring_view text, int64_t def) {
  int64_t v;
  return TryStrToInt64(text, v) ? v : def;
}

int StrToIntDef(std::wstring_view text, int def) {
  int v;
  return TryStrToInt(text, v) ? v : def;
}

std::wstring ReplaceAll(std::wstring_view text, std::wstring_view from, std::wstring_view to, bool ignoreCase) {
  std::wstring out;
  ReplaceAllWithin(text, from, to, ignoreCase, out.max_size(), out);
  return out;
}

void WipeText(std::wstring& text) noexcept {
  // Zeroing precedes clear(), which sets the size to 0. A plain memset could be dropped by the
  // compiler as a write nobody reads; SecureZeroMemory is not.
  if (!text.empty()) SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
  text.clear();
}

void WipeBytes(std::string& bytes) noexcept {
  if (!bytes.empty()) SecureZeroMemory(bytes.data(), bytes.size());
  bytes.clear();
}

bool ReplaceAllWithin(std::wstring_view text, std::wstring_view from, std::wstring_view to, bool ignoreCase,
                      size_t maxLength, std::wstring& out) {
  // Emptied before the inputs are read, so text, from and to must not be views into out.
  out.clear();
  if (from.empty()) {
    if (text.size() > maxLength) return false;
    out.assign(text);
    return true;
  }
  out.reserve(std::min(text.size(), maxLength));
  std::wstring upperText, upperFrom;
  std::wstring_view hay = text, needle = from;
  if (ignoreCase) {
    upperText = AnsiUpperCase(text);
    upperFrom = AnsiUpperCase(from);
    // Only the search uses the mapped copies; kept pieces are cut from text by the same positions
    // and retain their letter case.
    hay = upperText;
    needle = upperFrom;
  }
  size_t pos = 0;
  for (;;) {
    size_t hit = hay.find(needle, pos);
    if (hit == std::wstring_view::npos) break;
    // Checked before appending, so out never exceeds maxLength. With "aXbX", X to "YZ" and a limit
    // of 5, the first match gives 3 characters, the second would give 6 and returns false.
    if (out.size() + (hit - pos) + to.size() > maxLength) return false;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // The search goes on behind the match in the source, so inserted text is not searched again
    // and replacing "a" by "aa" ends.
    pos = hit + from.size();
  }
  if (out.size() + (text.size() - pos) > maxLength) return false;
  out.append(text.substr(pos));
  return true;
}

std::wstring ExtractFilePath(std::wstring_view path) {
  // The colon counts as a delimiter, so "C:a.txt" gives "C:" here and "a.txt" in ExtractFileName.
  const size_t cut = path.find_last_of(L"\\/:");
  return cut == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, cut + 1));
}

std::wstring ExtractFileName(std::wstring_view path) {
  const size_t cut = path.find_last_of(L"\\/:");
  return std::wstring(cut == std::wstring_view::npos ? path : path.substr(cut + 1));
}

std::wstring RemoveLastExtension(std::wstring_view name) {
  const size_t dot = name.find_last_of(L'.');
  return std::wstring(dot == std::wstring_view::npos ? name : name.substr(0, dot));
}

std::wstring ModuleFilePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (got == 0) return {};
    // A truncated path returns the full buffer size, so only a smaller count proves the path
    // complete; otherwise the buffer doubles and the call repeats.
    if (got < path.size()) {
      path.resize(got);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring SysErrorMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own memory in buffer, hence the cast
  // and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 as they are, since no
  // arguments are passed.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring out;
  if (n && buffer) out.assign(buffer, n);
  if (buffer) LocalFree(buffer);
  return TrimRight(out);
}

// message_ is declared before utf8_ and so is initialised first; utf8_ must convert the member,
// because the parameter has already been moved from.
Exception::Exception(std::wstring message) : message_(std::move(message)), utf8_(WideToUtf8(message_)) {}

EListError EListError::IndexOutOfBounds(int64_t index) {
  return EListError(L"List index out of bounds (" + IntToStr(index) + L")");
}

EOSError EOSError::LastError() {
  // Read before anything else, as later system calls may overwrite the thread's last error.
  DWORD code = GetLastError();
  std::wstring text = SysErrorMessage(code);
  if (text.empty()) text = L"System error. Code: " + UIntToStr(code);
  return EOSError(text, code);
}

std::wstring ExceptionText(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
  return Utf8ToWide(e.what());
}

}  // namespace zov
