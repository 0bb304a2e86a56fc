// The platform that statements target, the registry view that follows it, and WOW64
// file-system redirection.
//
// The engine behaves as the 32-bit engine does in every build: the 64-bit build counts as
// a 32-bit program on 64-bit Windows, so a "Win32" target reads the 32-bit registry view
// and the 32-bit system folder there too.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

namespace zov {

// "Win32" (set at the start of every run), "x64" or "ia64".
extern std::wstring TargetBitness;
// Added to the access mask of every registry call: 0, KEY_WOW64_64KEY or KEY_WOW64_32KEY.
extern std::atomic<REGSAM> RegistryViewFlags;

// The WOW64 facts of this process and system, as one replaceable table so that tests can
// stand in a 32-bit-on-64 world. A null function is a function the system lacks.
struct Wow64Functions {
  bool processIs64Bit;  // the engine itself is a 64-bit image
  BOOL(WINAPI* isWow64Process)(HANDLE process, PBOOL wow64);
  void(WINAPI* getNativeSystemInfo)(LPSYSTEM_INFO info);
  BOOL(WINAPI* disableFsRedirection)(PVOID* oldValue);
  BOOL(WINAPI* revertFsRedirection)(PVOID oldValue);
  UINT(WINAPI* getSystemWow64Directory)(LPWSTR buffer, UINT size);
};

// The table bound to this system (bound once, on first use).
const Wow64Functions& SystemWow64Functions();
// Replaces the table in use; nullptr returns to SystemWow64Functions. The table must
// outlive its use.
void SetWow64Functions(const Wow64Functions* functions);
const Wow64Functions& CurrentWow64Functions();

// The engine runs as a 32-bit program on 64-bit Windows (always so for the 64-bit build).
bool IsWow64();
// "X86", "IA64", "AMD64" or "UNKNOWN"; "X86" when the native system information is missing.
std::wstring GetNativeArchitecture();

// RegistryViewFlags := 0 off WOW64, else the 32-bit view for "Win32" and the 64-bit view
// for any other target.
void SetRegistryViewForBitness();
// RegistryViewFlags := the 32-bit view under WOW64, else 0.
void SetRegistryView32();

// The registry view of the target bitness while it lives; the 32-bit view again afterwards,
// also when the work in between fails.
class TTargetRegistryView {
 public:
  TTargetRegistryView() { SetRegistryViewForBitness(); }
  ~TTargetRegistryView() { SetRegistryView32(); }
  TTargetRegistryView(const TTargetRegistryView&) = delete;
  TTargetRegistryView& operator=(const TTargetRegistryView&) = delete;
};

// Switches file-system redirection off for the calling thread when the target is not
// "Win32". The plain form switches it once and remembers that (a second plain call does
// nothing until the plain revert); the forced form always switches and keeps no record.
void DisableWow64Redirection(bool force);
// Switches redirection back on with the value kept by the matching disable. True for a
// "Win32" target (nothing was switched) and when the revert succeeded.
bool RevertWow64Redirection(bool force);

// The system folder that the target platform's programs see, with a trailing backslash:
// the 32-bit system folder for "Win32" on 64-bit Windows, the native one otherwise.
std::wstring SystemFolderForTarget();

}  // namespace zov
