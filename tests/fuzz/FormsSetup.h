// What the targets of the form layer share: COM started on the main thread and the registry
// of the standard classes, made once per worker.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "platform/forms/StandardClasses.h"

namespace zov::fuzz {

inline const ClassRegistry& StandardClassRegistry() {
  static const ClassRegistry* registry = [] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    auto* made = new ClassRegistry;  // lives as long as the worker: forms refer to its classes
    RegisterStandardClasses(*made);
    return made;
  }();
  return *registry;
}

}  // namespace zov::fuzz
