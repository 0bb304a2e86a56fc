// The engine's own assembly tool, which "Remove Assemblies" writes into the support folder and
// runs once per assembly: "mgacy.exe /u <display name>" removes the assembly from the global
// assembly cache through the framework's fusion library, without an install reference.
// Exit codes: 0 removed (or not in the cache), 1 the cache refused, 2 no cache on this
// computer, 3 a command line it does not know.
#include <windows.h>

#include <string>

#include "platform/dotnet/AssemblyCache.h"
#include "platform/win/SystemLibraries.h"

namespace {

// The command line after the program and the switch, without the quotes around it.
bool ReadArguments(std::wstring& displayName) {
  std::wstring line = GetCommandLineW();
  size_t at = 0;
  if (!line.empty() && line[0] == L'"') {
    at = line.find(L'"', 1);
    at = at == std::wstring::npos ? line.size() : at + 1;
  } else {
    at = line.find_first_of(L" \t");
    if (at == std::wstring::npos) at = line.size();
  }
  std::wstring rest = line.substr(at);
  const size_t start = rest.find_first_not_of(L" \t");
  rest = start == std::wstring::npos ? std::wstring() : rest.substr(start);
  if (rest.size() < 3 || (rest.compare(0, 3, L"/u ") != 0 && rest.compare(0, 3, L"-u ") != 0)) return false;
  displayName = rest.substr(3);
  const size_t first = displayName.find_first_not_of(L" \t");
  const size_t last = displayName.find_last_not_of(L" \t");
  displayName = first == std::wstring::npos ? std::wstring() : displayName.substr(first, last - first + 1);
  if (displayName.size() >= 2 && displayName.front() == L'"' && displayName.back() == L'"')
    displayName = displayName.substr(1, displayName.size() - 2);
  return !displayName.empty() && displayName.find(L'"') == std::wstring::npos;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  zov::RestrictDllSearchToSystemFolder();
  std::wstring displayName;
  if (!ReadArguments(displayName)) return 3;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int code = 2;
  {
    zov::TAssemblyCacheInfo cache;
    if (cache.Available()) code = cache.UninstallAssembly(displayName, L"", true) ? 0 : 1;
  }
  CoUninitialize();
  return code;
}
