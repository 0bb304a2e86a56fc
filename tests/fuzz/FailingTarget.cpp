// A target that fails on purpose, each way the runner must notice, named by its input:
// "ok", "crash" (a write through a null pointer), "stack" (endless recursion), "abort",
// "hang", "memory" (more memory in use than the limit, 48 MB for this test), "alloc" (an
// allocation that fails), "check" (a failed check of the target) and "error" (an exception
// of a reader: expected, no finding).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzTarget.h"

namespace zov::fuzz {
namespace {

volatile int* g_nowhere = nullptr;

int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return depth == -1 ? 0 : Recurse(depth + 1) + frame[0];
}

uint64_t Run(std::span<const uint8_t> input) {
  const std::string what(reinterpret_cast<const char*>(input.data()), input.size());
  if (what == "crash") *g_nowhere = 1;
  if (what == "stack") return static_cast<uint64_t>(Recurse(0));
  if (what == "abort") std::abort();
  if (what == "hang") {
    for (;;) Sleep(1000);
  }
  if (what == "memory") {
    std::vector<std::vector<char>> blocks;
    for (int i = 0; i < 64; ++i) blocks.emplace_back(16u << 20, static_cast<char>(i + 1));
    return blocks.size();
  }
  if (what == "alloc") {
    std::vector<char> huge;
    huge.reserve(static_cast<size_t>(-1) / 2);
  }
  if (what == "check") ReportFinding("the target's check failed");
  if (what == "error") throw std::runtime_error("malformed");
  return what.size();
}

}  // namespace

ZOV_FUZZ_TARGET(FailingTarget) {
  static const TFuzzTarget target{L"FailingTarget", nullptr, Run, {}};
  return target;
}

}  // namespace zov::fuzz
