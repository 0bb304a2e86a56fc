/*
 * Throws the one exception that ends an expansion whose result would pass the size bound.
 */
#include "engine/core/ExpansionLimit.h"

#include "platform/classes/SysUtils.h"

namespace zov {

void RaiseExpansionTooLarge() {
  throw Exception(L"The expanded text would be larger than 64 MiB: variables or build constants refer to each other "
                  L"too often");
}

}  // namespace zov
