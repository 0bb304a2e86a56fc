// A Control Panel of the test's own for the Start-screen pin (Wine's Explorer neither loads
// applets nor offers the Start pin): the applet is copied into a folder of the test in place
// of the system folder, and the "start" of the Control Panel reads the pin that the key of
// each applet copy hands over, then answers as the test says: as the applet does (deletes
// the key), by loading the copy itself and calling it as the Control Panel does, not at all,
// by failing or raising, or by keeping the copy open. The clock is the test's: each turn of
// the wait advances it by StepMs.
#pragma once

#include <windows.h>
#include <cpl.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "install/shell/PinApplet.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/pinapplet/PinAppletContract.h"
#include "platform/win/WinHandles.h"

namespace zov::testfixtures {

// What the key of one applet copy held when the Control Panel started.
struct THandedPin {
  std::wstring AppletFile;  // the copy's file name
  std::wstring Item, Auxiliary;
  std::vector<std::wstring> Verbs;
  std::string AppletBytes;
};

enum class TPanelAnswer { LikeTheApplet, LoadTheApplet, Nothing, NotStarted, Raise, HoldTheApplet };

inline std::wstring PinAppletKeyOf(const std::wstring& appletPath) {
  std::vector<wchar_t> key(appletPath.size() + 1);
  pinapplet::AppletKeyName(appletPath.c_str(), key.data(), key.size());
  return key.data();
}

inline std::wstring PinKeyText(HKEY key, const wchar_t* name) {
  wchar_t buffer[1024] = {};
  DWORD bytes = sizeof(buffer) - sizeof(wchar_t), type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS)
    return L"(none)";
  return buffer;
}

class TFakeControlPanel {
 public:
  explicit TFakeControlPanel(TPanelAnswer answer = TPanelAnswer::LikeTheApplet) : answer(answer) {
    ForceDirectoriesEx(systemFolder);
    ForceDirectoriesEx(supportFolder);
    savedSupportFolder_ = SupportFolder;
    savedSupportDir_ = GetVariable(L"SUPPORTDIR");
    SupportFolder = supportFolder;
    SetVariable(L"SUPPORTDIR", supportFolder, L"test");
    TPinAppletHooks& hooks = PinAppletHooks();
    hooks.SystemFolder = systemFolder;
    hooks.Clock = [this] { return now; };
    hooks.WaitStep = [this] {
      ++waitSteps;
      now += stepMs;
    };
    hooks.DeleteAtRestart = [this](const std::wstring& path) {
      deletedAtRestart.push_back(path);
      return true;
    };
    hooks.StartControlPanel = [this](const std::wstring& program, const std::wstring& parameters) {
      started.push_back(ExtractFileName(program) + L" " + parameters);
      return Start();
    };
  }
  ~TFakeControlPanel() {
    held_.reset();
    PinAppletHooks() = {};
    SupportFolder = savedSupportFolder_;
    SetVariable(L"SUPPORTDIR", savedSupportDir_, L"test");
  }
  TFakeControlPanel(const TFakeControlPanel&) = delete;
  TFakeControlPanel& operator=(const TFakeControlPanel&) = delete;

  // The applet copies now in the system folder, by file name.
  std::vector<std::wstring> AppletsInSystemFolder() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    UniqueFindHandle find(FindFirstFileW((systemFolder + L"zova*.cpl").c_str(), &data));
    if (!find) return names;
    do names.emplace_back(data.cFileName);
    while (FindNextFileW(find.get(), &data));
    return names;
  }
  bool KeyExists(const std::wstring& appletFile) const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, PinAppletKeyOf(systemFolder + appletFile).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }

  TTempFolder temp{L"pinapplet"};
  const std::wstring systemFolder = temp.Path() + L"system\\";
  const std::wstring supportFolder = temp.Path() + L"support\\";
  TPanelAnswer answer;
  uint64_t now = 1000000;
  uint64_t stepMs = 1000;
  int waitSteps = 0;
  std::vector<std::wstring> started;
  std::vector<THandedPin> handed;
  std::vector<std::wstring> deletedAtRestart;
  // What the applet's CPlApplet answered to CPL_INIT (LoadTheApplet).
  LONG appletAnswer = -1;

 private:
  bool Start() {
    for (const std::wstring& file : AppletsInSystemFolder()) {
      HKEY opened = nullptr;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, PinAppletKeyOf(systemFolder + file).c_str(), 0, KEY_READ, &opened) !=
          ERROR_SUCCESS)
        continue;
      const UniqueRegKey key(opened);
      THandedPin pin;
      pin.AppletFile = file;
      pin.Item = PinKeyText(key.get(), nullptr);
      pin.Auxiliary = PinKeyText(key.get(), pinapplet::kAuxiliaryValue);
      DWORD count = 0, bytes = sizeof(count);
      RegQueryValueExW(key.get(), pinapplet::kVerbCountValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &bytes);
      for (DWORD i = 1; i <= count; ++i)
        pin.Verbs.push_back(PinKeyText(key.get(), (std::wstring(pinapplet::kVerbValuePrefix) + IntToStr(i)).c_str()));
      ReadFileBytes(systemFolder + file, pin.AppletBytes);
      handed.push_back(pin);
    }
    switch (answer) {
      case TPanelAnswer::LikeTheApplet:
        for (const THandedPin& pin : handed)
          RegDeleteTreeW(HKEY_CURRENT_USER, PinAppletKeyOf(systemFolder + pin.AppletFile).c_str());
        return true;
      case TPanelAnswer::LoadTheApplet:
        for (const THandedPin& pin : handed) {
          const UniqueModule applet(LoadLibraryW((systemFolder + pin.AppletFile).c_str()));
          using TCplApplet = LONG(APIENTRY*)(HWND, UINT, LPARAM, LPARAM);
          const auto entry = reinterpret_cast<TCplApplet>(
              reinterpret_cast<void*>(applet ? GetProcAddress(applet.get(), "CPlApplet") : nullptr));
          if (entry) appletAnswer = entry(nullptr, CPL_INIT, 0, 0);
        }
        return true;
      case TPanelAnswer::Nothing:
        return true;
      case TPanelAnswer::NotStarted:
        return false;
      case TPanelAnswer::Raise:
        throw Exception(L"the Control Panel failed");
      case TPanelAnswer::HoldTheApplet:
        if (!handed.empty())
          held_ = std::make_unique<UniqueHandle>(CreateFileW((systemFolder + handed[0].AppletFile).c_str(),
                                                             GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                             FILE_ATTRIBUTE_NORMAL, nullptr));
        for (const THandedPin& pin : handed)
          RegDeleteTreeW(HKEY_CURRENT_USER, PinAppletKeyOf(systemFolder + pin.AppletFile).c_str());
        return true;
    }
    return false;
  }

  std::wstring savedSupportFolder_, savedSupportDir_;
  std::unique_ptr<UniqueHandle> held_;
};

}  // namespace zov::testfixtures
