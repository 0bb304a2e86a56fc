// The bound on what an expansion may produce. Variables and build constants both come from
// outside (the command line, the registry, the compiled script), and a few that name each
// other can ask for gigabytes: every expansion stops at this size with one error.
#pragma once

#include <cstddef>

namespace zov {

// 64 MiB of UTF-16 text.
inline constexpr size_t MaxExpansionBytes = size_t{64} * 1024 * 1024;
inline constexpr size_t MaxExpansionChars = MaxExpansionBytes / sizeof(wchar_t);

// Raises Exception (the run-time error report) with the one text every expansion uses.
[[noreturn]] void RaiseExpansionTooLarge();
// Raises as above when a result of Chars characters would be past the bound.
inline void CheckExpansionLength(size_t chars) {
  if (chars > MaxExpansionChars) RaiseExpansionTooLarge();
}

}  // namespace zov
