// The data the engine carries in its own image (RCDATA resources).
#pragma once

#include <string>

namespace zov {

// The bytes of the program's RCDATA resource Name; false when it has none (or an empty one).
bool OwnResourceBytes(const wchar_t* name, std::string& bytes);

}  // namespace zov
