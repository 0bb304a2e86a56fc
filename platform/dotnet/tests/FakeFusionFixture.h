// The recording stand-in of the fusion library (tests/fixtures/fakefusion) set up as the newest
// framework of a framework key of this process's own, below a folder of the test's: the
// framework folders and the cache a test sees are its own, whatever runs beside it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/dotnet/AssemblyCache.h"
#include "platform/files/Files.h"
#include "platform/files/tests/TestProgramFolder.h"
#include "platform/win/WinHandles.h"

namespace zov::testfixtures {

class TFakeFramework {
 public:
  // Root: the framework root (made when missing); the fusion library is copied into the
  // folders of Versions ("v2.0", "v4.0") whose policy keys are written.
  explicit TFakeFramework(const std::wstring& root, std::vector<std::wstring> versions = {L"v4.0"},
                          bool withLibrary = true)
      : root_(IncludeTrailingBackslash(root)) {
    PreferNativeFusion();
    key_ = L"SOFTWARE\\ZovTest\\Framework" + UIntToStr(GetCurrentProcessId()) + L"_" + UIntToStr(GetTickCount());
    SetFrameworkKey(key_);
    ForceDirectoriesEx(root_);
    WriteString(key_, L"InstallRoot", root_);
    for (const std::wstring& version : versions) {
      CreateKey(key_ + L"\\Policy\\" + version);
      const std::wstring folder = root_ + FolderOf(version) + L"\\";
      ForceDirectoriesEx(folder);
      if (withLibrary) {
        EXPECT_TRUE(CopyFileW((TestProgramFolder() + L"zovtest_fusion.dll").c_str(), (folder + L"Fusion.dll").c_str(),
                              FALSE));
      }
    }
    store_ = root_ + L"store\\";
    SetEnvironmentVariableW(L"ZOVTEST_FUSION_STORE", store_.c_str());
  }
  ~TFakeFramework() {
    SetEnvironmentVariableW(L"ZOVTEST_FUSION_STORE", nullptr);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
    SetFrameworkKey(L"SOFTWARE\\Microsoft\\.NETFramework");
  }
  TFakeFramework(const TFakeFramework&) = delete;
  TFakeFramework& operator=(const TFakeFramework&) = delete;

  const std::wstring& Key() const { return key_; }
  const std::wstring& Root() const { return root_; }
  void WriteString(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    UniqueRegKey opened;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, opened.put(), nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(opened.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  void CreateKey(const std::wstring& key) {
    UniqueRegKey opened;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, opened.put(), nullptr),
              ERROR_SUCCESS);
  }

  // Wine would load its own fusion library in place of any file of that name: the prefix's
  // override makes it take the stand-in. Left set, since test programs side by side rely on it,
  // and nothing but the stand-ins is ever loaded under that name in a test prefix.
  static void PreferNativeFusion() {
    UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", 0, nullptr, 0, KEY_WRITE, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    const std::wstring order = L"native,builtin";
    RegSetValueExW(key.get(), L"fusion", 0, REG_SZ, reinterpret_cast<const BYTE*>(order.c_str()),
                   static_cast<DWORD>((order.size() + 1) * sizeof(wchar_t)));
  }

  // The lines of the stand-in's calls.log (see tests/fixtures/fakefusion).
  std::vector<std::wstring> Calls() const {
    std::vector<std::wstring> lines;
    TStringList list;
    if (!FileExistsByAge(store_ + L"calls.log")) return lines;
    list.LoadFromFile(store_ + L"calls.log", TextEncoding::Utf8);
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
    return lines;
  }
  // The assembly of this file name without extension is in the stand-in's cache.
  bool InCache(const std::wstring& name) const { return DirectoryExistsAttr(store_ + name); }

  static std::wstring FolderOf(const std::wstring& version) {
    if (version == L"v1.1") return L"v1.1.4322";
    if (version == L"v2.0") return L"v2.0.50727";
    return L"v4.0.30319";
  }

 private:
  std::wstring root_, key_, store_;
};

}  // namespace zov::testfixtures
