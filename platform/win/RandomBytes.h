// Random bytes from the system's cryptographic generator.
#pragma once

#include <cstddef>

namespace zov {

// Fills Buffer from the system's generator (bound at run time from the system folder); false
// when no generator answered, with Buffer left unspecified.
bool FillRandomBytes(void* buffer, size_t size);

}  // namespace zov
