#include "engine/core/SetupLog.h"

#include <windows.h>

#include <exception>
#include <string>

#include "platform/win/WinHandles.h"

namespace zov {

std::wstring SetupLogPath;
std::atomic<bool> SetupLogPending{true};

namespace {

CriticalSection& LogLock() {
  static CriticalSection lock;
  return lock;
}

void WriteTraceLine(const TTraceTag& tag, std::wstring_view slash) {
  std::wstring line(static_cast<size_t>(tag.depth) * 2, L' ');
  line += L'<';
  line += slash;
  line += tag.name;
  line += L'>';
  WriteSetupLogLine(line);
}

}  // namespace

void WriteSetupLogLine(std::wstring_view line) {
  CriticalSectionLock guard(LogLock());
  if (SetupLogPath.empty()) return;
  const std::wstring path = SetupLogPath;
  const DWORD savedError = GetLastError();

  if (SetupLogPending.exchange(false)) {
    // OPEN_ALWAYS and an explicit truncation also work on a hidden or system file, where
    // CREATE_ALWAYS would be refused.
    UniqueHandle created(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (created) SetEndOfFile(created.get());
  }

  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) {
    std::wstring text(line);
    text += L"\r\n";
    // wchar_t is UTF-16 in little-endian order on every Windows target.
    LARGE_INTEGER zero{};
    if (SetFilePointerEx(file.get(), zero, nullptr, FILE_END)) {
      DWORD written = 0;
      WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
    }
  }
  // Logging must not disturb the error a caller is about to report.
  SetLastError(savedError);
}

void TTraceTag::Open() const { WriteTraceLine(*this, L""); }

void TTraceTag::Close() const { WriteTraceLine(*this, L"/"); }

TTraceScope::TTraceScope(std::wstring_view name, int depth)
    : tag_{name, depth}, exceptions_(std::uncaught_exceptions()) {
  tag_.Open();
}

TTraceScope::~TTraceScope() {
  if (std::uncaught_exceptions() == exceptions_) tag_.Close();
}

}  // namespace zov
