// The owner of a service control manager or service handle.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include "platform/win/WinHandles.h"

namespace zov {

struct ServiceTraits {
  static SC_HANDLE Invalid() noexcept { return nullptr; }
  static bool Valid(SC_HANDLE h) noexcept { return h != nullptr; }
  static void Close(SC_HANDLE h) noexcept { CloseServiceHandle(h); }
};
using UniqueServiceHandle = UniqueResource<SC_HANDLE, ServiceTraits>;

}  // namespace zov
