// The Games Explorer's class and its second interface as the helper library calls them: the
// identifiers and the method order the system's server implements.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace zov {

// {9A5EA990-3034-4D6F-9128-01F3C61022BC}
inline constexpr CLSID kClsidGameExplorer = {0x9A5EA990, 0x3034, 0x4D6F, {0x91, 0x28, 0x01, 0xF3, 0xC6, 0x10, 0x22, 0xBC}};
// {86874AA7-A1ED-450D-A7EB-B89E20B2FFF3}
inline constexpr IID kIidGameExplorer2 = {0x86874AA7, 0xA1ED, 0x450D, {0xA7, 0xEB, 0xB8, 0x9E, 0x20, 0xB2, 0xFF, 0xF3}};

// GIS_CURRENT_USER 2, GIS_ALL_USERS 3.
using TGameInstallScope = int;

struct IGameExplorer2Interface : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE InstallGame(LPCWSTR binaryGdfPath, LPCWSTR installFolder,
                                                TGameInstallScope scope) = 0;
  virtual HRESULT STDMETHODCALLTYPE UninstallGame(LPCWSTR binaryGdfPath) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckAccess(LPCWSTR binaryGdfPath, BOOL* hasAccess) = 0;
};

}  // namespace zov
