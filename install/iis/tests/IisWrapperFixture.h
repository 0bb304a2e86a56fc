// IIS for one test: INetStp with the version it asks for in a registry key of the test's own,
// the wrapper libraries taken from the recording fakes (tests/fixtures/iiswrapper) and written
// into a support folder of the test's own; what each fake was called with is read back from
// the loaded library.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "engine/core/EngineValues.h"
#include "install/iis/IisAdministration.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/win/SystemLibraries.h"

namespace zov::testfixtures {

// Made inside a test whose fixture keeps a clean engine state (EngineStateFixture); undoes
// everything it set when it goes.
class TFakeIis {
 public:
  TFakeIis() : support_(L"iis_support") {
    SupportFolder = support_.Path();
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    versionKey_ = L"Software\\ZovTest\\Iis_" + UIntToStr(GetCurrentProcessId()) + L"_" +
                  Utf8ToWide(test ? test->name() : "") + L"\\INetStp";
    for (wchar_t& c : versionKey_)
      if (c == L'/') c = L'_';
    IisHooks().VersionRoot = HKEY_CURRENT_USER;
    IisHooks().VersionKey = versionKey_;
    UseWrappers(L"zovtest_iiswrapper.dll", L"zovtest_iiswrapper_ex.dll");
  }
  ~TFakeIis() {
    FreeIisAdministration();
    IisHooks() = TIisHooks{};
    RegDeleteTreeW(HKEY_CURRENT_USER, versionKey_.substr(0, versionKey_.rfind(L'\\')).c_str());
  }
  TFakeIis(const TFakeIis&) = delete;
  TFakeIis& operator=(const TFakeIis&) = delete;

  const std::wstring& SupportPath() const { return support_.Path(); }

  // INetStp says Major.Minor.
  void PutIisVersion(DWORD major, DWORD minor) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, versionKey_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"MajorVersion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&major), sizeof(major));
    RegSetValueExW(key, L"MinorVersion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&minor), sizeof(minor));
    RegCloseKey(key);
  }

  // The fakes that stand for resources "DLL" and "DLLEX" (file names in the tests' folder;
  // empty: the resource is missing).
  void UseWrappers(std::wstring main, std::wstring extended) {
    IisHooks().WrapperImage = [main, extended](const wchar_t* name, std::string& bytes) {
      const std::wstring& file = std::wstring(name) == L"DLL" ? main : extended;
      if (file.empty()) return false;
      const std::wstring exe = ModuleFilePath(nullptr);
      return ReadFileBytes(exe.substr(0, exe.find_last_of(L'\\') + 1) + file, bytes) && !bytes.empty();
    };
  }

  // The calls the written library got, one line each; empty when it is not loaded.
  static std::wstring WrapperCalls(bool extended) {
    const std::wstring path = SupportFolder + (extended ? kIisWrapperExName : kIisWrapperName);
    using TRecord = const wchar_t*(WINAPI*)();
    const auto record = BindProc<TRecord>(GetModuleHandleW(path.c_str()), "ZovTestIisRecord");
    return record ? std::wstring(record()) : std::wstring();
  }

 private:
  TTempFolder support_;
  std::wstring versionKey_;
};

}  // namespace zov::testfixtures
