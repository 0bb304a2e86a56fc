// The engine's Games Explorer helper: registers and removes a game definition binary through
// the Games Explorer's second interface. Its two exports take ANSI texts, as the engine hands
// them; each call runs in the calling thread's own COM apartment.
#include <windows.h>

#include <string>

#include "platform/gameexplorer/GameExplorerInterface.h"

namespace {

using zov::IGameExplorer2Interface;

std::wstring Wide(const char* text) {
  if (!text || !*text) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring wide(static_cast<size_t>(n - 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  return wide;
}

template <class Call>
HRESULT WithGameExplorer(Call call) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IGameExplorer2Interface* explorer = nullptr;
  HRESULT hr = CoCreateInstance(zov::kClsidGameExplorer, nullptr, CLSCTX_INPROC_SERVER, zov::kIidGameExplorer2,
                                reinterpret_cast<void**>(&explorer));
  if (SUCCEEDED(hr) && explorer) {
    hr = call(*explorer);
    explorer->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}

}  // namespace

extern "C" HRESULT WINAPI GameExplorerInstallA(const char* gdfFile, const char* installFolder,
                                                                      int scope) {
  const std::wstring gdf = Wide(gdfFile), folder = Wide(installFolder);
  if (gdf.empty()) return E_INVALIDARG;
  return WithGameExplorer([&](IGameExplorer2Interface& e) { return e.InstallGame(gdf.c_str(), folder.c_str(), scope); });
}

extern "C" HRESULT WINAPI GameExplorerUninstallA(const char* gdfFile) {
  const std::wstring gdf = Wide(gdfFile);
  if (gdf.empty()) return E_INVALIDARG;
  return WithGameExplorer([&](IGameExplorer2Interface& e) { return e.UninstallGame(gdf.c_str()); });
}
