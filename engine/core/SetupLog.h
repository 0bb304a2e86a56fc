// The setup log: one UTF-16LE line per call, CR LF, never a byte-order mark.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace zov {

// Path of the setup log; empty means nothing is logged. Set by start-up and, before every
// statement, by the interpreter.
extern std::wstring SetupLogPath;
// True until the first write of the process, which truncates the file. The Windows
// Installer apply reads and clears it (exchange) before it hands the log to Windows Installer.
extern std::atomic<bool> SetupLogPending;

// Appends Line and CR LF to the log. Every call opens and closes the file; a file that
// cannot be opened or written loses the line silently. Safe from several threads.
void WriteSetupLogLine(std::wstring_view line);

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
