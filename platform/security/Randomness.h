// Names that nobody can guess in advance, from the system's generator.
#pragma once

#include <string>

#include "platform/win/RandomBytes.h"

namespace zov {

// 32 hexadecimal digits of fresh random bytes; raises EInOutError when there is no generator,
// since a guessable name would be unsafe where it is used.
std::wstring RandomNameText();

}  // namespace zov
