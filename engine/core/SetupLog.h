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

}  // namespace zov
