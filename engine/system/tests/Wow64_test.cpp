/*
 * Checks how the registry view, file system redirection and system folder follow the target
 * bitness, in a fake 32-bit process on 64-bit Windows and in the real build. TargetBitness,
 * RegistryViewFlags and the installed function table are global, so the fixture resets them around
 * each test. Disable and revert come as a plain pair, called with false, which remembers one old
 * value per thread, and a forced pair, called with true, which leaves that record alone. The fake
 * counts the switches and keeps the values handed back, so both balance and order can be checked.
 */
#include "engine/system/Wow64.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace zov;

namespace {

// A fake 32-bit engine on 64-bit Windows: records every redirection call.
struct FakeWorld {
  static inline BOOL wow64 = TRUE;
  static inline WORD architecture = 9;
  static inline BOOL disableResult = TRUE;
  static inline BOOL revertResult = TRUE;
  static inline int disabled = 0;  // redirection switched off minus switched on
  static inline std::vector<PVOID> reverts;
  // Each successful Disable hands out a new number, so nextOldValue - 1 is the latest one given.
  // SetUp leaves it running; tests must compare with that expression and not with fixed numbers.
  static inline intptr_t nextOldValue = 1;

  static BOOL WINAPI IsWow64Process(HANDLE, PBOOL result) {
    *result = wow64;
    return TRUE;
  }
  static void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info) { info->wProcessorArchitecture = architecture; }
  static BOOL WINAPI Disable(PVOID* oldValue) {
    if (!disableResult) return FALSE;
    *oldValue = reinterpret_cast<PVOID>(nextOldValue++);
    ++disabled;
    return TRUE;
  }
  static BOOL WINAPI Revert(PVOID oldValue) {
    if (!revertResult) return FALSE;
    reverts.push_back(oldValue);
    --disabled;
    return TRUE;
  }
  static UINT WINAPI SystemWow64Directory(LPWSTR buffer, UINT size) {
    const wchar_t folder[] = L"C:\\windows\\syswow64";
    // The array size includes the terminator: the path has 19 characters, so a buffer of 20 is
    // needed and 19 is returned.
    if (size < sizeof(folder) / sizeof(wchar_t)) return 0;
    wcscpy(buffer, folder);
    return static_cast<UINT>(wcslen(folder));
  }

  static Wow64Functions Table() {
    Wow64Functions f{};
    // Lets a 64-bit test program take the path of a 32-bit engine.
    f.processIs64Bit = false;
    f.isWow64Process = IsWow64Process;
    f.getNativeSystemInfo = GetNativeSystemInfo;
    f.disableFsRedirection = Disable;
    f.revertFsRedirection = Revert;
    f.getSystemWow64Directory = SystemWow64Directory;
    return f;
  }
};

class Wow64Test : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeWorld::wow64 = TRUE;
    FakeWorld::architecture = 9;
    FakeWorld::disableResult = TRUE;
    FakeWorld::revertResult = TRUE;
    FakeWorld::disabled = 0;
    FakeWorld::reverts.clear();
    TargetBitness = L"Win32";
    RegistryViewFlags = 0;
  }
  void TearDown() override {
    // Must happen while table_ still exists, since the installed pointer leads into this fixture.
    SetWow64Functions(nullptr);
    TargetBitness = L"Win32";
    RegistryViewFlags = 0;
  }
  // Not part of SetUp, because some tests need the functions of the real build.
  void UseFake() {
    table_ = FakeWorld::Table();
    SetWow64Functions(&table_);
  }
  Wow64Functions table_{};
};

}  // namespace

TEST_F(Wow64Test, RegistryViewFollowsTargetInBothWorlds) {
  // SetRegistryViewForBitness follows the target, while SetRegistryView32 gives the 32-bit view
  // for an x64 target too. On 32-bit Windows there is only one view, so both give 0.
  struct Case {
    bool fake;
    BOOL wow64;
    const wchar_t* target;
    REGSAM forBitness;
    REGSAM view32;
  } cases[] = {
      {true, TRUE, L"Win32", KEY_WOW64_32KEY, KEY_WOW64_32KEY},
      {true, TRUE, L"x64", KEY_WOW64_64KEY, KEY_WOW64_32KEY},
      {true, TRUE, L"ia64", KEY_WOW64_64KEY, KEY_WOW64_32KEY},
      {true, FALSE, L"Win32", 0, 0},  // 32-bit Windows
      {true, FALSE, L"x64", 0, 0},
      // The 64-bit build behaves as the 32-bit engine on 64-bit Windows.
      {false, FALSE, L"Win32", KEY_WOW64_32KEY, KEY_WOW64_32KEY},
      {false, FALSE, L"x64", KEY_WOW64_64KEY, KEY_WOW64_32KEY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fake << " " << c.wow64 << " " << c.target);
    FakeWorld::wow64 = c.wow64;
    if (c.fake) UseFake(); else SetWow64Functions(nullptr);
    TargetBitness = c.target;
    // A value that neither function gives, so one that left the flags untouched would be noticed
    // even where 0 is expected.
    RegistryViewFlags = 0xFFFF;
    SetRegistryViewForBitness();
    EXPECT_EQ(RegistryViewFlags.load(), c.forBitness);
    RegistryViewFlags = 0xFFFF;
    SetRegistryView32();
    EXPECT_EQ(RegistryViewFlags.load(), c.view32);
  }
}

TEST_F(Wow64Test, RealWorldOfThisBuild) {
  if (sizeof(void*) == 8) {
    EXPECT_TRUE(IsWow64());
    EXPECT_EQ(GetNativeArchitecture(), L"AMD64");
  }
  // A 64-bit target in the 64-bit build: the plain pair switches and reverts once.
  TargetBitness = L"x64";
  DisableWow64Redirection(false);
  EXPECT_TRUE(RevertWow64Redirection(false));
  EXPECT_FALSE(RevertWow64Redirection(false));
  // The forced revert does not look at the plain record, so it succeeds although the plain one has
  // just found nothing.
  EXPECT_TRUE(RevertWow64Redirection(true));
}

TEST_F(Wow64Test, NativeArchitectureNames) {
  UseFake();
  struct Case {
    WORD code;
    const wchar_t* name;
  } cases[] = {{0, L"X86"}, {6, L"IA64"}, {9, L"AMD64"}, {5, L"UNKNOWN"}, {12, L"UNKNOWN"}};
  for (const auto& c : cases) {
    FakeWorld::architecture = c.code;
    EXPECT_EQ(GetNativeArchitecture(), c.name);
  }
  // A null entry stands for a Windows without that function: the architecture then falls back to
  // X86, and the process does not count as WOW64.
  table_.getNativeSystemInfo = nullptr;
  EXPECT_EQ(GetNativeArchitecture(), L"X86");
  table_.isWow64Process = nullptr;
  EXPECT_FALSE(IsWow64());
}

TEST_F(Wow64Test, PlainDisableSwitchesOnceAndRevertsOnce) {
  UseFake();
  TargetBitness = L"x64";
  DisableWow64Redirection(false);
  // The record of the first call makes this one do nothing. If it switched again, the single
  // revert below would leave redirection off.
  DisableWow64Redirection(false);
  EXPECT_EQ(FakeWorld::disabled, 1);
  EXPECT_TRUE(RevertWow64Redirection(false));
  EXPECT_EQ(FakeWorld::disabled, 0);
  ASSERT_EQ(FakeWorld::reverts.size(), 1u);
  // Windows needs the very value that the disable call gave out, so the record must hand it back
  // unchanged.
  EXPECT_EQ(FakeWorld::reverts[0], reinterpret_cast<PVOID>(FakeWorld::nextOldValue - 1));
  // Nothing left to revert.
  EXPECT_FALSE(RevertWow64Redirection(false));
  EXPECT_EQ(FakeWorld::reverts.size(), 1u);
}

TEST_F(Wow64Test, Win32TargetAndNoWow64LeaveRedirectionAlone) {
  UseFake();
  DisableWow64Redirection(false);
  DisableWow64Redirection(true);
  EXPECT_EQ(FakeWorld::disabled, 0);
  // For a Win32 target there is nothing to switch, and the plain revert reports success without
  // calling the system. Without WOW64, further below, even the forced revert reports failure.
  EXPECT_TRUE(RevertWow64Redirection(false));
  EXPECT_TRUE(FakeWorld::reverts.empty());

  FakeWorld::wow64 = FALSE;
  TargetBitness = L"x64";
  DisableWow64Redirection(true);
  EXPECT_EQ(FakeWorld::disabled, 0);
  EXPECT_FALSE(RevertWow64Redirection(true));
}

TEST_F(Wow64Test, MissingOrFailingFunctions) {
  UseFake();
  TargetBitness = L"x64";
  FakeWorld::disableResult = FALSE;
  DisableWow64Redirection(false);
  EXPECT_FALSE(RevertWow64Redirection(false));  // the failed disable set no record

  FakeWorld::disableResult = TRUE;
  FakeWorld::revertResult = FALSE;
  // This switch succeeds and sets a record; only the revert fails, so a caller can try again.
  DisableWow64Redirection(false);
  EXPECT_FALSE(RevertWow64Redirection(false));
  FakeWorld::revertResult = TRUE;
  EXPECT_TRUE(RevertWow64Redirection(false));  // the record survived the failed revert

  table_.disableFsRedirection = nullptr;
  DisableWow64Redirection(false);
  EXPECT_FALSE(RevertWow64Redirection(false));
  table_.revertFsRedirection = nullptr;
  EXPECT_FALSE(RevertWow64Redirection(true));
}

TEST_F(Wow64Test, ForcedPairInsidePlainPairKeepsPlainOldValue) {
  UseFake();
  TargetBitness = L"x64";
  DisableWow64Redirection(false);
  PVOID plainOld = reinterpret_cast<PVOID>(FakeWorld::nextOldValue - 1);
  DisableWow64Redirection(true);
  DisableWow64Redirection(false);  // still recorded: no second plain switch
  // If the plain call was given 5, the forced one got 6 and the third call took none, so this is
  // 6. The count of 2 confirms that just two switches were made.
  PVOID forcedOld = reinterpret_cast<PVOID>(FakeWorld::nextOldValue - 1);
  EXPECT_EQ(FakeWorld::disabled, 2);
  EXPECT_TRUE(RevertWow64Redirection(true));
  EXPECT_TRUE(RevertWow64Redirection(false));
  ASSERT_EQ(FakeWorld::reverts.size(), 2u);
  // The inner, forced switch is undone first and with its own value; the plain record still holds
  // the outer one.
  EXPECT_EQ(FakeWorld::reverts[0], forcedOld);
  EXPECT_EQ(FakeWorld::reverts[1], plainOld);
}

TEST_F(Wow64Test, PlainRecordIsPerThread) {
  UseFake();
  TargetBitness = L"x64";
  DisableWow64Redirection(false);
  // Windows keeps the redirection state per thread, so a record seen by another thread would
  // revert something that was not switched there. Starting at true shows that the call really gave
  // false.
  bool otherRevert = true;
  std::thread([&] { otherRevert = RevertWow64Redirection(false); }).join();
  EXPECT_FALSE(otherRevert);
  EXPECT_TRUE(RevertWow64Redirection(false));
}

TEST_F(Wow64Test, SystemFolderFollowsTarget) {
  UseFake();
  EXPECT_EQ(SystemFolderForTarget(), L"C:\\windows\\syswow64\\");
  wchar_t native[MAX_PATH];
  UINT n = GetSystemDirectoryW(native, MAX_PATH);
  std::wstring nativeFolder = std::wstring(native, n) + L"\\";
  TargetBitness = L"x64";
  EXPECT_EQ(SystemFolderForTarget(), nativeFolder);
  // On 32-bit Windows the native folder is already the 32-bit one, so a Win32 target gets it as
  // well.
  FakeWorld::wow64 = FALSE;
  TargetBitness = L"Win32";
  EXPECT_EQ(SystemFolderForTarget(), nativeFolder);

  if (sizeof(void*) == 8) {
    SetWow64Functions(nullptr);
    // The target is still Win32, so the real 64-bit build must give the folder for 32-bit files,
    // which has "64" in its name.
    std::wstring folder = SystemFolderForTarget();
    EXPECT_NE(folder, nativeFolder);
    EXPECT_NE(folder.find(L"64"), std::wstring::npos) << folder;
  }
}
