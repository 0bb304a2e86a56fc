// Keys crafted to share one stored hash of the engine's hash tables: three CJK code units a, b,
// c (no letter case, so lowering keeps them) whose PJW hash 256a + 16b + c stays below 2^28
// and so never folds. A table that walks a chain per key would be quadratic in their number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zov::testfixtures {

inline std::vector<std::wstring> KeysSharingOneStoredHash(size_t count) {
  const uint32_t target = 256u * 0x5000 + 16u * 0x7000 + 0x7800;
  std::vector<std::wstring> keys;
  for (uint32_t a = 0x4E00; keys.size() < count && a < 0x9FFF; ++a)
    for (uint32_t b = 0x4E00; keys.size() < count && b <= 0x9FFF; ++b) {
      const int64_t c = static_cast<int64_t>(target) - 256 * static_cast<int64_t>(a) - 16 * static_cast<int64_t>(b);
      if (c < 0x4E00 || c > 0x9FFF) continue;
      keys.push_back({static_cast<wchar_t>(a), static_cast<wchar_t>(b), static_cast<wchar_t>(c)});
    }
  return keys;
}

}  // namespace zov::testfixtures
