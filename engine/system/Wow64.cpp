/*
 * Answers which registry view, system folder and file-system redirection apply to a run, from the
 * target bitness and a table of WOW64 functions. The queries and switches read that table through
 * CurrentWow64Functions, so replacing it changes their answers together. RegistryViewFlags is a
 * stored result: after TargetBitness changes it stays as it was until one of the view setters runs
 * again. A redirection disable and its revert must run on the same thread, with the same force
 * value and an unchanged target.
 */
#include "engine/system/Wow64.h"

#include "platform/win/WinHandles.h"

namespace zov {

std::wstring TargetBitness = L"Win32";
std::atomic<REGSAM> RegistryViewFlags{0};

namespace {

constexpr bool kBuildIs64Bit = sizeof(void*) == 8;

// A 64-bit process sees the native folders already: its redirection is always "off", so
// switching it succeeds without touching anything. This keeps the plain record working as
// it does in the 32-bit engine.
BOOL WINAPI NativeDisableFsRedirection(PVOID* oldValue) {
  if (oldValue) *oldValue = nullptr;
  return TRUE;
}
BOOL WINAPI NativeRevertFsRedirection(PVOID) { return TRUE; }

Wow64Functions BindSystemWow64Functions() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  Wow64Functions f{};
  f.processIs64Bit = kBuildIs64Bit;
  f.isWow64Process = BindProc<decltype(f.isWow64Process)>(kernel, "IsWow64Process");
  f.getNativeSystemInfo = BindProc<decltype(f.getNativeSystemInfo)>(kernel, "GetNativeSystemInfo");
  f.getSystemWow64Directory =
      BindProc<decltype(f.getSystemWow64Directory)>(kernel, "GetSystemWow64DirectoryW");
  // IsWow64 is true for the 64-bit build, so disable and revert calls do reach these two entries
  // there for a target other than "Win32".
  if (kBuildIs64Bit) {
    f.disableFsRedirection = NativeDisableFsRedirection;
    f.revertFsRedirection = NativeRevertFsRedirection;
  } else {
    f.disableFsRedirection =
        BindProc<decltype(f.disableFsRedirection)>(kernel, "Wow64DisableWow64FsRedirection");
    f.revertFsRedirection =
        BindProc<decltype(f.revertFsRedirection)>(kernel, "Wow64RevertWow64FsRedirection");
  }
  return f;
}

// nullptr stands for the system table, which is therefore bound only when a query finds no
// replacement.
std::atomic<const Wow64Functions*> g_functions{nullptr};

// Redirection is a per-thread setting: each thread keeps its own old values. The plain and
// the forced forms keep separate ones, so that a forced pair inside a plain pair on the
// same thread does not overwrite the value the plain revert needs.
struct RedirectionState {
  bool plainDisabled = false;
  PVOID plainOldValue = nullptr;
  PVOID forcedOldValue = nullptr;
};
thread_local RedirectionState t_redirection;

bool TargetIsWin32() { return TargetBitness == L"Win32"; }

}  // namespace

const Wow64Functions& SystemWow64Functions() {
  static const Wow64Functions functions = BindSystemWow64Functions();
  return functions;
}

void SetWow64Functions(const Wow64Functions* functions) { g_functions = functions; }

const Wow64Functions& CurrentWow64Functions() {
  // Read once into a local, so that a switch to nullptr on another thread cannot fall between the
  // test and the dereference.
  const Wow64Functions* f = g_functions;
  return f ? *f : SystemWow64Functions();
}

bool IsWow64() {
  const Wow64Functions& f = CurrentWow64Functions();
  if (f.processIs64Bit) return true;
  if (!f.isWow64Process) return false;
  BOOL wow64 = FALSE;
  // A failed call counts as not WOW64.
  return f.isWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

std::wstring GetNativeArchitecture() {
  const Wow64Functions& f = CurrentWow64Functions();
  if (!f.getNativeSystemInfo) return L"X86";
  SYSTEM_INFO info{};
  f.getNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case 0: return L"X86";
    case 6: return L"IA64";
    case 9: return L"AMD64";
    default: return L"UNKNOWN";
  }
}

void SetRegistryViewForBitness() {
  if (!IsWow64())
    RegistryViewFlags = 0;
  else
    RegistryViewFlags = TargetIsWin32() ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

void SetRegistryView32() { RegistryViewFlags = IsWow64() ? KEY_WOW64_32KEY : 0; }

void DisableWow64Redirection(bool force) {
  if (!IsWow64() || TargetIsWin32()) return;
  const Wow64Functions& f = CurrentWow64Functions();
  if (!f.disableFsRedirection) return;
  RedirectionState& s = t_redirection;
  if (force) {
    // Forced calls share one slot per thread and do not nest: a second forced disable overwrites
    // the value of the first.
    f.disableFsRedirection(&s.forcedOldValue);
    return;
  }
  // A second disable would store the already disabled state and lose the value that the revert
  // needs.
  if (s.plainDisabled) return;
  if (f.disableFsRedirection(&s.plainOldValue)) s.plainDisabled = true;
}

bool RevertWow64Redirection(bool force) {
  if (!IsWow64()) return false;
  if (TargetIsWin32()) return true;
  const Wow64Functions& f = CurrentWow64Functions();
  if (!f.revertFsRedirection) return false;
  RedirectionState& s = t_redirection;
  if (force) return f.revertFsRedirection(s.forcedOldValue) != FALSE;
  if (!s.plainDisabled) return false;
  // On failure the record stays set, so a later call can try again with the same old value.
  if (!f.revertFsRedirection(s.plainOldValue)) return false;
  s.plainDisabled = false;
  return true;
}

std::wstring SystemFolderForTarget() {
  const Wow64Functions& f = CurrentWow64Functions();
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = 0;
  if (IsWow64() && TargetIsWin32() && f.getSystemWow64Directory)
    n = f.getSystemWow64Directory(buffer, MAX_PATH);
  // Zero means failure, or that the WOW64 folder was not asked for; MAX_PATH or more means the
  // buffer was too small. Both fall back to the native folder.
  if (n == 0 || n >= MAX_PATH) n = GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::wstring();
  std::wstring folder(buffer, n);
  if (folder.back() != L'\\') folder += L'\\';
  return folder;
}

}  // namespace zov
