// Text, number and error helpers of the engine: the small part of a class library's
// system utilities that the engine's modules share.
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace zov {

// UTF-8 only at file and process boundaries; invalid sequences decode as U+FFFD.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
// The system's ANSI code page (or another one) at the boundaries that still want it.
std::wstring AnsiToWide(std::string_view text, UINT codePage = CP_ACP);
std::string WideToAnsi(std::wstring_view text, UINT codePage = CP_ACP);

// Letter case. UpperCase/LowerCase touch only a-z and A-Z; the Ansi forms follow the
// user's locale (every letter of every script).
std::wstring UpperCase(std::wstring_view text);
std::wstring LowerCase(std::wstring_view text);
std::wstring AnsiUpperCase(std::wstring_view text);
std::wstring AnsiLowerCase(std::wstring_view text);
bool SameText(std::wstring_view a, std::wstring_view b);      // a-z only
bool AnsiSameText(std::wstring_view a, std::wstring_view b);  // locale, ignoring case
int CompareText(std::wstring_view a, std::wstring_view b);    // a-z only; <0, 0, >0
int AnsiCompareText(std::wstring_view a, std::wstring_view b);
bool StartsText(std::wstring_view prefix, std::wstring_view text);  // a-z only
bool EndsText(std::wstring_view suffix, std::wstring_view text);
// Position of needle in text ignoring case (locale), npos when absent.
size_t AnsiPosText(std::wstring_view needle, std::wstring_view text, size_t from = 0);

// Blanks and control characters (<= U+0020) at the ends.
std::wstring Trim(std::wstring_view text);
std::wstring TrimLeft(std::wstring_view text);
std::wstring TrimRight(std::wstring_view text);

std::wstring IntToStr(int64_t value);
std::wstring UIntToStr(uint64_t value);
// Decimal (optional sign) or "$"/"0x" hexadecimal, surrounding blanks not allowed, as the
// class library's conversions read numbers.
bool TryStrToInt64(std::wstring_view text, int64_t& value);
bool TryStrToInt(std::wstring_view text, int& value);
int64_t StrToInt64Def(std::wstring_view text, int64_t def);
int StrToIntDef(std::wstring_view text, int def);

// Every occurrence of from replaced by to; with ignoreCase the match ignores letter case
// (locale). An empty from leaves the text unchanged.
std::wstring ReplaceAll(std::wstring_view text, std::wstring_view from, std::wstring_view to,
                        bool ignoreCase = false);
// The same into Out, false (Out incomplete) as soon as the result would pass MaxLength characters.
bool ReplaceAllWithin(std::wstring_view text, std::wstring_view from, std::wstring_view to, bool ignoreCase,
                      size_t maxLength, std::wstring& out);
// Overwrites the text's characters (a secret: a password, a key) before it is emptied, so that
// it does not stay in freed memory.
void WipeText(std::wstring& text) noexcept;
void WipeBytes(std::string& bytes) noexcept;

// Parts of a path: the folder with its trailing delimiter (empty when there is none), the
// file name, and a name without its last extension.
std::wstring ExtractFilePath(std::wstring_view path);
std::wstring ExtractFileName(std::wstring_view path);
std::wstring RemoveLastExtension(std::wstring_view name);

// Full path of a loaded module's file (nullptr: the program itself); empty on failure.
std::wstring ModuleFilePath(HMODULE module);

// The system's text for a Windows error code, without a trailing line break.
std::wstring SysErrorMessage(DWORD code);

// The engine's exceptions. They carry unexpected errors to the interpreter's error report
// and the program block; expected failures are results, not exceptions.
class Exception : public std::exception {
 public:
  explicit Exception(std::wstring message);
  const std::wstring& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  std::wstring message_;
  std::string utf8_;
};

// Index out of range in a list: "List index out of bounds (N)".
class EListError : public Exception {
 public:
  using Exception::Exception;
  static EListError IndexOutOfBounds(int64_t index);
};

// File and device errors with the system's code.
class EInOutError : public Exception {
 public:
  EInOutError(std::wstring message, int errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
  int ErrorCode;
};

class EOSError : public Exception {
 public:
  EOSError(std::wstring message, DWORD errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
  static EOSError LastError();
  DWORD ErrorCode;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EArgumentOutOfRangeException : public Exception {
 public:
  using Exception::Exception;
};

class ENotSupportedException : public Exception {
 public:
  using Exception::Exception;
};

// A stream that ends early or holds malformed records, and a stream that takes no more bytes.
class EReadError : public Exception {
 public:
  using Exception::Exception;
};

class EWriteError : public Exception {
 public:
  using Exception::Exception;
};

// The text of any exception that reaches a report: our own message, else the C++ text.
std::wstring ExceptionText(const std::exception& e);

}  // namespace zov
