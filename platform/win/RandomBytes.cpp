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
  const auto generate = BindProc<TBCryptGenRandom>(BCrypt(), "BCryptGenRandom");
  if (generate && generate(nullptr, static_cast<UCHAR*>(buffer), static_cast<ULONG>(size), kUseSystemPreferredRng) >= 0)
    return true;
  // Before Windows 7 the preferred generator has no algorithm-free form.
  const auto rtlGenerate = BindProc<TRtlGenRandom>(Advapi32(), "SystemFunction036");
  return rtlGenerate && rtlGenerate(buffer, static_cast<ULONG>(size));
}

}  // namespace zov
