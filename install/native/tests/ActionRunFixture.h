// Native actions performed on the test's own thread: a clean engine state with a setup log,
// a silent run that ignores failures unless the test says otherwise (and keeps nothing for a
// rollback), a worker thread object
// that is never started, and registry keys of this test under HKCU\Software\zovtest-nD
// (removed again).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/EngineValues.h"
#include "engine/core/VariableStore.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "engine/core/tests/SetupLogFixture.h"
#include "engine/system/Wow64.h"
#include "install/native/NativeActionLog.h"
#include "install/native/NativeEngine.h"
#include "install/native/NativeRecords.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/tests/TempFolderFixture.h"

namespace zov::testfixtures {

// Performs the record of these fields as action Mode on Thread, as the engine thread does.
inline bool PerformRecord(TNativeThread& thread, const std::wstring& mode, const std::vector<std::wstring>& fields) {
  TStringList list;
  for (const std::wstring& field : fields) list.Add(field);
  thread.Mode = mode;
  thread.Record = NativeRecordText(list);
  return thread.PerformAction(false);
}

class ActionRunFixture : public EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    temp_ = std::make_unique<TTempFolder>(L"zovtest-nD");
    log_ = std::make_unique<TSetupLogFile>(temp_->Path() + L"setup.log");
    SilentRun = true;
    SetVariable(L"SILENT", L"TRUE", L"");
    SetVariable(L"NATIVE_ERROR", L"IGNORE", L"");
    // What the actions keep for a rollback ("Restore" entries and copies) is the rollback
    // tests' own: here the pending log holds the inverses alone.
    SetVariable(L"NATIVE_ROLLBACK", L"FALSE", L"");
    SetVariable(L"ZOVA_IsCancelled", L"FALSE", L"");
    TargetBitness = L"Win32";
    ClearPending();
    std::random_device device;
    unique_ = L"t" + std::to_wstring(device()) + L"_" + std::to_wstring(GetCurrentProcessId());
    key_ = L"Software\\zovtest-nD\\" + unique_;
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\zovtest-nD");  // only when empty
    ClearPending();
    TargetBitness = L"Win32";
    SetRegistryView32();
    log_.reset();
    temp_.reset();
    EngineStateFixture::TearDown();
  }

  bool Perform(const std::wstring& mode, const std::vector<std::wstring>& fields) {
    return PerformRecord(thread_, mode, fields);
  }

  static void ClearPending() {
    PendingNativeElements.Clear();
    PendingNativeData.Clear();
    PendingNativeWeights.Clear();
    PendingNativeBitness.Clear();
  }
  static int PendingCount() { return PendingNativeElements.Count(); }

  // Entry Index of the pending log is the inverse of Change with Data. A data field that is
  // one comma text of its own comes back quoted as a field; a registry inverse carries the key
  // levels the write created after root, key and value name.
  static void ExpectInverse(int index, const std::wstring& change, const std::wstring& inverse,
                            const std::wstring& data) {
    ASSERT_LT(index, PendingNativeElements.Count());
    EXPECT_EQ(PendingNativeElements[index], inverse) << WideToUtf8(change);
    const std::wstring& logged = PendingNativeData[index];
    if (inverse == L"Delete Registry") {
      const TStringList expected = NativeRecordFields(data);
      TStringList head = NativeRecordFields(logged);
      while (head.Count() > expected.Count()) head.Delete(head.Count() - 1);
      EXPECT_EQ(head.CommaText(), expected.CommaText()) << WideToUtf8(logged);
      return;
    }
    EXPECT_TRUE(logged == data || logged == TStringList{data}.CommaText())
        << WideToUtf8(logged) << " / " << WideToUtf8(data);
  }

  std::wstring LogText() const { return log_->Text(); }
  const std::wstring& TempPath() const { return temp_->Path(); }

  TNativeThread thread_;
  std::wstring unique_;
  std::wstring key_;  // below HKEY_CURRENT_USER

 private:
  std::unique_ptr<TTempFolder> temp_;
  std::unique_ptr<TSetupLogFile> log_;
};

// Reads one value of this computer's registry in View (0, KEY_WOW64_32KEY, KEY_WOW64_64KEY).
inline bool ReadRawValue(HKEY root, const std::wstring& key, const std::wstring& name, DWORD& type,
                         std::vector<BYTE>& data, REGSAM view = KEY_WOW64_32KEY) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  LONG rc = RegQueryValueExW(opened, name.c_str(), nullptr, &type, nullptr, &size);
  data.assign(size, 0);
  if (rc == ERROR_SUCCESS) rc = RegQueryValueExW(opened, name.c_str(), nullptr, &type, data.data(), &size);
  RegCloseKey(opened);
  return rc == ERROR_SUCCESS;
}

// Removes Key with everything below it in View.
inline void DeleteTreeInView(HKEY root, const std::wstring& key, REGSAM view = KEY_WOW64_32KEY) {
  HKEY base = nullptr;
  if (RegOpenKeyExW(root, nullptr, 0, KEY_ALL_ACCESS | view, &base) != ERROR_SUCCESS) return;
  RegDeleteTreeW(base, key.c_str());
  RegCloseKey(base);
}

inline std::wstring Comma(std::initializer_list<std::wstring> fields) { return TStringList(fields).CommaText(); }

inline std::wstring TextOfRaw(const std::vector<BYTE>& data) {
  return std::wstring(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
}

}  // namespace zov::testfixtures
