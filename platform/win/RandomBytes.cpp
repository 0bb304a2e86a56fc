#include "platform/win/RandomBytes.h"

#include <windows.h>

#include "platform/win/WinHandles.h"

namespace zov {

namespace {

using TBCryptGenRandom = LONG(WINAPI*)(void* algorithm, UCHAR* buffer, ULONG size, ULONG flags);
using TRtlGenRandom = BOOLEAN(WINAPI*)(void* buffer, ULONG size);
constexpr ULONG kUseSystemPreferredRng = 0x00000002;

HMODULE BCrypt() {
  static UniqueModule module(LoadSystemLibrary(L"bcrypt.dll"));
  return module.get();
}

HMODULE Advapi32() {
  static UniqueModule module(LoadSystemLibrary(L"advapi32.dll"));
  return module.get();
}

}  // namespace

bool FillRandomBytes(void* buffer, size_t size) {
  if (size == 0) return true;
  if (size > 0x7FFFFFFF) return false;
  // advapi32 is loaded already (a known DLL the engine imports), so this costs no load at
  // start-up, where the keyed hash first asks; bcrypt is the fall-back.
  const auto rtlGenerate = BindProc<TRtlGenRandom>(Advapi32(), "SystemFunction036");
  if (rtlGenerate && rtlGenerate(buffer, static_cast<ULONG>(size))) return true;
  const auto generate = BindProc<TBCryptGenRandom>(BCrypt(), "BCryptGenRandom");
  return generate &&
         generate(nullptr, static_cast<UCHAR*>(buffer), static_cast<ULONG>(size), kUseSystemPreferredRng) >= 0;
}

}  // namespace zov
