// The library built for WebAssembly, run under Node on the shared case tables: the behaviour
// table, then the seeded random table, whose CRC must be the golden one every other build gives.
// The page's pixels come from this same code.
#include <cstdio>
#include <string>

#include "boundary/quenlor.h"
#include "cases.h"

namespace quenlor_test {
namespace {

bool CallA(int32_t handle, const void* angle) {
  return QuenlorA(handle, angle);
}
bool CallM(int32_t handle, const void* matrix) {
  return QuenlorM(handle, matrix);
}

}  // namespace
}  // namespace quenlor_test

int main() {
  using namespace quenlor_test;
  EntryPoints entries{CallA, CallM};
  int failures = 0;
  for (size_t i = 0; i < kBehaviourCaseCount; ++i) {
    std::string message = RunBehaviourCase(entries, kBehaviourCases[i]);
    if (!message.empty() && ++failures <= 20) std::printf("FAIL: %s\n", message.c_str());
  }
  std::string failure;
  uint32_t crc = RunRandomTable(entries, &failure);
  if (!failure.empty()) {
    std::printf("FAIL: %s\n", failure.c_str());
    ++failures;
  }
  // Collected by scripts/golden.sh, which names the build.
  std::printf("random table CRC 0x%08X\n", crc);
  if (crc != kRandomTableCrc) {
    std::printf("FAIL: not the golden CRC\n");
    ++failures;
  }
  std::printf("%zu behaviour cases, %u random cases: %s\n", kBehaviourCaseCount, kRandomTableSize,
              failures == 0 ? "all passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}
