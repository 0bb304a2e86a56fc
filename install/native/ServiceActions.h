// Helpers of the service actions.
#pragma once

#include <string>

namespace zov {

// The dependency list of CreateServiceW: names (each ended by a NUL), then "+" groups, then a
// NUL. "$NULL$" stands for "~"; entries are separated by "[~]".
std::wstring BuildServiceDependencies(const std::wstring& text);

}  // namespace zov
