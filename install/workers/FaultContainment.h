// Calls into code the engine did not build (plug-in libraries) so that a fault or an
// exception escaping that code ends the call, not the process: the frame of the call holds
// a structured exception handler that takes whatever reaches it, unwinds the foreign frames
// and returns to the caller with the fault's code and address.
#pragma once

#include <windows.h>

#include <string>

namespace zov {

struct TContainedFault {
  DWORD Code = 0;
  const void* Address = nullptr;
};

// Runs Body(Context). False when a fault or exception left it; Fault then says which. Body
// must not let a C++ exception of the engine's own out: that counts as a fault as well.
bool RunContained(void (*body)(void* context), void* context, TContainedFault& fault) noexcept;

// The same for a callable object.
template <class Body>
bool RunContained(Body& body, TContainedFault& fault) noexcept {
  return RunContained([](void* context) { (*static_cast<Body*>(context))(); }, &body, fault);
}

// "exception C0000005 at 00007FF6..." for reports.
std::wstring ContainedFaultText(const TContainedFault& fault);

}  // namespace zov
