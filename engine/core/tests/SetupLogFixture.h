// A setup log of one test: the engine logs to an empty file until the test ends, the test
// reads what was logged as text, and the file goes afterwards.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include "engine/core/SetupLog.h"
#include "platform/classes/StringList.h"
#include "platform/files/tests/FileContentFixture.h"

namespace zov::testfixtures {

class TSetupLogFile {
 public:
  explicit TSetupLogFile(std::wstring path) : path_(std::move(path)) {
    // Only the first line of a process creates the file: the tests after the first one need
    // it there already.
    WriteFileBytes(path_, "");
    SetSetupLogPath(path_);
  }
  ~TSetupLogFile() {
    SetSetupLogPath(L"");
    DeleteFileW(path_.c_str());
  }
  TSetupLogFile(const TSetupLogFile&) = delete;
  TSetupLogFile& operator=(const TSetupLogFile&) = delete;

  const std::wstring& Path() const { return path_; }
  // Taken as written, without looking for a byte-order mark: one the log must never have shows.
  std::wstring Text() const {
    const std::string bytes = FileBytes(path_);
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  }

 private:
  std::wstring path_;
};

}  // namespace zov::testfixtures
