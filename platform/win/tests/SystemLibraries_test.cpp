// Where the engine's DLLs come from: system DLLs from the system folder only, others by
// full path only, and the delay imports through the same system-folder load.
#include "platform/win/SystemLibraries.h"

#include <windows.h>
#include <winver.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/classes/SysUtils.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

std::wstring SystemFolderFile(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, n) + L"\\" + name;
}

std::wstring ExeFolder() {
  const std::wstring exe = ModuleFilePath(nullptr);
  return exe.substr(0, exe.find_last_of(L'\\') + 1);
}

// A DLL that lies beside the program (as a planted one would) and not in the system
// folder: the plain search finds it, the system-folder load does not.
TEST(SystemLibraries, SystemLoadIgnoresTheProgramFolder) {
  const wchar_t* beside = L"zovtest_comdll.dll";
  ASSERT_NE(GetFileAttributesW((ExeFolder() + beside).c_str()), INVALID_FILE_ATTRIBUTES) << "fixture missing";
  EXPECT_EQ(LoadSystemLibrary(beside), nullptr);
  UniqueModule version(LoadSystemLibrary(L"version.dll"));
  ASSERT_TRUE(version);
  EXPECT_TRUE(SameText(ModuleFilePath(version.get()), SystemFolderFile(L"version.dll")));
}

TEST(SystemLibraries, FullPathsOnly) {
  struct Case {
    std::wstring path;
    bool full;
  } cases[] = {
      {L"C:\\windows\\system32\\version.dll", true}, {L"c:/x.dll", true},      {L"\\\\server\\share\\x.dll", true},
      {L"\\\\?\\C:\\x.dll", true},                    {L"x.dll", false},        {L".\\x.dll", false},
      {L"\\x.dll", false},                            {L"C:x.dll", false},      {L"", false},
      {L"1:\\x.dll", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFullPath(c.path), c.full) << c.path;

  SetLastError(0);
  EXPECT_EQ(LoadLibraryByFullPath(L"zovtest_comdll.dll", TDependencySearch::OwnFolder), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
  for (TDependencySearch search : {TDependencySearch::SystemFolder, TDependencySearch::OwnFolder}) {
    UniqueModule library(LoadLibraryByFullPath(ExeFolder() + L"zovtest_comdll.dll", search));
    EXPECT_TRUE(library);
  }
}

// The first call of a delay-imported function loads its DLL, from the system folder.
TEST(SystemLibraries, DelayImportsLoadFromTheSystemFolder) {
  DWORD handle = 0;
  EXPECT_GT(GetFileVersionInfoSizeW(SystemFolderFile(L"kernel32.dll").c_str(), &handle), 0u);
  const HMODULE version = GetModuleHandleW(L"version.dll");
  ASSERT_NE(version, nullptr);
  EXPECT_TRUE(SameText(ModuleFilePath(version), SystemFolderFile(L"version.dll")));
}

// The engine's manifest binds comctl32 version 6 side by side; a load by name from the
// system folder still goes through that binding.
TEST(SystemLibraries, SideBySideBindingStillApplies) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring manifest = std::wstring(temp) + L"zov_comctl_" + std::to_wstring(GetCurrentProcessId()) + L".manifest";
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"><dependency><dependentAssembly>"
      "<assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" "
      "processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>"
      "</dependentAssembly></dependency></assembly>";
  {
    UniqueHandle file(CreateFileW(manifest.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &put, nullptr));
  }
  ACTCTXW context{};
  context.cbSize = sizeof(context);
  context.lpSource = manifest.c_str();
  const HANDLE activation = CreateActCtxW(&context);
  DeleteFileW(manifest.c_str());
  ASSERT_NE(activation, INVALID_HANDLE_VALUE);
  ULONG_PTR cookie = 0;
  ASSERT_TRUE(ActivateActCtx(activation, &cookie));
  UniqueModule comctl(LoadSystemLibrary(L"comctl32.dll"));
  DeactivateActCtx(0, cookie);
  ReleaseActCtx(activation);
  ASSERT_TRUE(comctl);
  // Version 6 is the side-by-side assembly's copy, not the system folder's (Wine's reports
  // 5.x through DllGetVersion even there, so the file tells).
  const std::wstring path = AnsiLowerCase(ModuleFilePath(comctl.get()));
  EXPECT_NE(path.find(L"\\winsxs\\"), std::wstring::npos) << path;
  EXPECT_NE(path.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.0."), std::wstring::npos) << path;
}

}  // namespace
}  // namespace zov
