// A fresh folder under the user's temporary folder for one test, removed with everything in it
// when the test ends. Its name holds the process and the test, so that test programs running
// side by side and the tests of one program never share a folder.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"

namespace zov::testfixtures {

class TTempFolder {
 public:
  explicit TTempFolder(std::wstring_view prefix) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::wstring name = test ? Utf8ToWide(test->name()) : std::wstring();
    // A parameterised test is named "Name/0".
    for (wchar_t& c : name)
      if (c == L'/') c = L'_';
    path_ = GetTempFolder() + std::wstring(prefix) + L"_" + UIntToStr(GetCurrentProcessId()) + L"_" + name + L"\\";
    EXPECT_TRUE(ForceDirectoriesEx(path_)) << WideToUtf8(path_);
  }
  ~TTempFolder() { RemoveFolderTree(path_); }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  // Ends with a backslash.
  const std::wstring& Path() const { return path_; }

 private:
  std::wstring path_;
};

}  // namespace zov::testfixtures
