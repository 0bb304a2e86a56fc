// The whole content of a small file, written and read back by tests.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov::testfixtures {

// Writes the bytes, making the missing folders of the path first; a failure fails the test.
// Attributes other than FILE_ATTRIBUTE_NORMAL are set on the written file.
inline void MakeFile(const std::wstring& path, std::string_view bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  const size_t slash = path.find_last_of(L'\\');
  if (slash != std::wstring::npos && slash > 0) ForceDirectoriesEx(path.substr(0, slash));
  ASSERT_TRUE(WriteFileBytes(path, bytes)) << WideToUtf8(path);
  if (attributes != FILE_ATTRIBUTE_NORMAL) {
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes)) << WideToUtf8(path);
  }
}

// Empty when the file cannot be read.
inline std::string FileBytes(const std::wstring& path) {
  std::string bytes;
  ReadFileBytes(path, bytes);
  return bytes;
}

}  // namespace zov::testfixtures
