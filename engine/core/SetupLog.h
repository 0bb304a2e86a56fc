// The setup log: one UTF-16LE line per call, CR LF, never a byte-order mark.
#pragma once

#include <windows.h>

#include <atomic>
#include <span>
#include <string>
#include <string_view>

namespace zov {

// Path of the setup log; empty means nothing is logged. Set by start-up and, before every
// statement, by the interpreter; written and read under the log's lock, since workers log.
void SetSetupLogPath(std::wstring_view path);
std::wstring SetupLogPath();
// True until the first write of the process, which truncates the file. The Windows
// Installer apply reads and clears it (exchange) before it hands the log to Windows Installer.
extern std::atomic<bool> SetupLogPending;

// Appends Line and CR LF to the log; a file that cannot be opened or written loses the line
// silently. Safe from several threads. The file is opened as itself, never through a link,
// and only a plain file with one name is written (IsPlainLogFile): checked once when it is
// opened, then held and written through that handle until the path changes. The first write
// of an elevated run replaces what it finds at the path with a new file (the folder may be one
// a non-elevated user can write), other runs truncate it.
void WriteSetupLogLine(std::wstring_view line);
// Several lines in one write, no other thread's line between them.
void WriteSetupLogLines(std::span<const std::wstring_view> lines);
// What a handle opened on the log path must show before anything is written: no reparse
// point (a link planted at the path), no folder, and no other name (a hard link to a file
// elsewhere).
bool IsPlainLogFile(DWORD attributes, DWORD links);

// Holds the log's lock: while it lives no other thread is inside the log. The lock survives
// a thread that dies holding it (a worker ended by the watchdog): the next one takes it over.
class TSetupLogLock {
 public:
  TSetupLogLock();
  ~TSetupLogLock();
  TSetupLogLock(const TSetupLogLock&) = delete;
  TSetupLogLock& operator=(const TSetupLogLock&) = delete;
};

// A step of the start-up and run trace: "<Name>" when it begins, "</Name>" once it has
// completed, indented two blanks per level. A step that fails, by an exception or by ending
// start-up or the process, keeps its tag open: the log then ends with the step that stopped.
// Name is a literal (or outlives every use of the tag).
struct TTraceTag {
  std::wstring_view name;
  int depth;

  void Open() const;
  void Close() const;
};

// A step that is one scope: its tag opened when the scope is made and closed when it is
// left, except when an exception leaves it.
class TTraceScope {
 public:
  TTraceScope(std::wstring_view name, int depth);
  ~TTraceScope();
  TTraceScope(const TTraceScope&) = delete;
  TTraceScope& operator=(const TTraceScope&) = delete;

 private:
  TTraceTag tag_;
  // Exceptions already in flight when the scope was made (it may be made while one unwinds).
  int exceptions_;
};

}  // namespace zov
