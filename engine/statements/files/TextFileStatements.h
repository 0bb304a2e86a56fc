// "Read from Text File", with the reader it keeps open between statements, and "Write to
// Text File".
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "engine/interpreter/StatementTable.h"
#include "platform/win/WinHandles.h"

namespace zov {

// A UTF-8 text file read line by line. It is opened with read, write and delete sharing, so
// that keeping it open between statements locks nobody out.
class TTextReaderFile {
 public:
  // False when the file cannot be opened. A leading byte-order mark is skipped.
  bool Open(const std::wstring& path);
  void Close();
  bool IsOpen() const { return static_cast<bool>(file_); }
  // No character is left (or the file cannot be read any further).
  bool AtEnd();
  // The next line without its line break (CR LF, LF or CR).
  std::wstring ReadLine();

 private:
  bool Fill();

  UniqueHandle file_;
  std::string buffer_;
  size_t at_ = 0;
  bool ended_ = false;
};

// The reader of "Read from Text File" and the path it was opened with (empty: none open).
extern TTextReaderFile TextReaderFile;
extern std::wstring TextReaderPath;
// Closes the reader and forgets its path; the end of a run calls it.
void CloseTextReader();

// "Write to Text File" of Line into File, as its first line (InsertFirst) or its last. The
// existing bytes are kept as they are and the line is written in the file's encoding (UTF-8,
// or UTF-16 where the file starts with that byte-order mark); a missing file is created
// without a byte-order mark. False, with Error saying why, and the file untouched, when an
// existing file cannot be read or is not valid in its encoding. A failure to save is written to
// the setup log only.
bool WriteTextFileLine(const std::wstring& file, std::wstring_view line, bool insertFirst, std::wstring& error);

void RunReadFromTextFile(TScriptRun& run);
void RunWriteToTextFile(TScriptRun& run);

}  // namespace zov
