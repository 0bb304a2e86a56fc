// Random bytes from the system's generator, for names that nobody can guess in advance.
#pragma once

#include <cstddef>
#include <string>

namespace zov {

// Fills Buffer from the system's cryptographic generator (bound at run time); false when no
// generator answered, with Buffer left unspecified.
bool FillRandomBytes(void* buffer, size_t size);
// 32 hexadecimal digits of fresh random bytes; raises EInOutError when there is no generator,
// since a guessable name would be unsafe where it is used.
std::wstring RandomNameText();

}  // namespace zov
