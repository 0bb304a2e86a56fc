#include "engine/core/SetupLog.h"

#include <exception>
#include <span>
#include <string>

#include "engine/system/SystemInfo.h"
#include "platform/files/HandleFacts.h"
#include "platform/threads/AbandonableLock.h"
#include "platform/win/WinHandles.h"

namespace zov {

std::atomic<bool> SetupLogPending{true};

namespace {

std::wstring logPath;
// A path is set: without one a line costs nothing, not even the lock.
std::atomic<bool> logPathSet{false};
// The log as opened at logPath and checked once: lines are appended through this handle for as
// long as the path stays, instead of opening (and checking) the path again for every line,
// which cost several server round trips a line. Under the lock; closed when the path changes.
HANDLE heldLog = nullptr;

void ReleaseHeldLog() {
  if (heldLog) CloseHandle(heldLog);
  heldLog = nullptr;
}

// Not a critical section: a worker ended inside the log leaves it behind, and the next thread
// takes it over instead of waiting for ever.
TAbandonableLock& LogLock() {
  static TAbandonableLock lock;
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

bool IsPlainLogHandle(HANDLE file) {
  THandleFacts facts;
  return ReadHandleFacts(file, facts) && IsPlainLogFile(facts.Attributes, facts.Links);
}

// Opened on the entry at Path itself, never on what a link there points to.
HANDLE OpenLogEntry(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags = 0) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
}

// Whatever is at Path goes (a link as itself, a hard link only as this name), then a new
// file takes its place; something planted there in between makes the creation fail.
void ReplaceLogFile(const std::wstring& path) {
  {
    UniqueHandle old(OpenLogEntry(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS));
    THandleFacts facts;
    if (old && ReadHandleFacts(old.get(), facts)) {
      const DWORD attributes = facts.Attributes;
      const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
      if (!folder) {
        if (attributes & FILE_ATTRIBUTE_READONLY) {
          FILE_BASIC_INFO basic{};
          basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
          SetFileInformationByHandle(old.get(), FileBasicInfo, &basic, sizeof(basic));
        }
        FILE_DISPOSITION_INFO dispose{};
        dispose.DeleteFile = TRUE;
        SetFileInformationByHandle(old.get(), FileDispositionInfo, &dispose, sizeof(dispose));
      }
    }
  }
  UniqueHandle created(OpenLogEntry(path, GENERIC_WRITE, CREATE_NEW));
}

// OPEN_ALWAYS and an explicit truncation also work on a hidden or system file, where
// CREATE_ALWAYS would be refused.
void TruncateLogFile(const std::wstring& path) {
  UniqueHandle created(OpenLogEntry(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, OPEN_ALWAYS));
  if (created && IsPlainLogHandle(created.get())) SetEndOfFile(created.get());
}

}  // namespace

TSetupLogLock::TSetupLogLock() {
  // A lock taken over is taken as well: a line cut off halfway only ends early.
  LogLock().Acquire();
}

TSetupLogLock::~TSetupLogLock() { LogLock().Release(); }

void SetSetupLogPath(std::wstring_view path) {
  TSetupLogLock guard;
  if (path == logPath) return;
  ReleaseHeldLog();
  logPath.assign(path);
  logPathSet = !logPath.empty();
}

std::wstring SetupLogPath() {
  TSetupLogLock guard;
  return logPath;
}

bool IsPlainLogFile(DWORD attributes, DWORD links) {
  return !(attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) &&
         links == 1;
}

void WriteSetupLogLine(std::wstring_view line) { WriteSetupLogLines({&line, 1}); }

void WriteSetupLogLines(std::span<const std::wstring_view> lines) {
  if (!logPathSet) return;
  const DWORD savedError = GetLastError();
  {
    TSetupLogLock guard;
    const std::wstring& path = logPath;
    if (path.empty()) return;

    if (SetupLogPending.exchange(false)) {
      ReleaseHeldLog();
      if (IsProcessElevated())
        ReplaceLogFile(path);
      else
        TruncateLogFile(path);
    }

    if (!heldLog) {
      // No read access: Windows Installer, handed the same log, opens it sharing writing only.
      UniqueHandle file(OpenLogEntry(path, FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                     OPEN_EXISTING));
      if (file && IsPlainLogHandle(file.get())) heldLog = file.release();
    }
    if (heldLog) {
      std::wstring text;
      for (const std::wstring_view& one : lines) {
        text += one;
        text += L"\r\n";
      }
      // wchar_t is UTF-16 in little-endian order on every Windows target.
      LARGE_INTEGER zero{};
      if (SetFilePointerEx(heldLog, zero, nullptr, FILE_END)) {
        DWORD written = 0;
        WriteFile(heldLog, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
      }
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
