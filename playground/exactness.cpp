// The library built for WebAssembly, run under Node on the shared case tables: the behaviour and
// draw tables, then the seeded random tables, whose CRCs must be the golden ones every other build
// gives. The page's pixels come from this same code, scalar or with 128-bit SIMD as built.
#include <cstdio>
#include <string>

#include "boundary/quenlor.h"
#include "cases.h"
#include "resample/cpu_features.h"

namespace quenlor_test {
namespace {

bool CallA(int32_t handle, const void* angle) {
  return QuenlorA(handle, angle);
}
bool CallM(int32_t handle, const void* matrix) {
  return QuenlorM(handle, matrix);
}
bool CallD(int32_t destination, int32_t source, const void* matrix, uint32_t flags) {
  return QuenlorD(destination, source, matrix, flags);
}

bool CallL(int32_t levels, int32_t source) {
  return QuenlorL(levels, source);
}
bool CallF(int32_t destination, int32_t source, int32_t levels, const void* matrix,
           uint32_t flags) {
  return QuenlorF(destination, source, levels, matrix, flags);
}

int failures = 0;

void Fail(const std::string& message) {
  if (++failures <= 20) std::printf("FAIL: %s\n", message.c_str());
}

}  // namespace
}  // namespace quenlor_test

int main() {
  using namespace quenlor_test;
  EntryPoints entries{CallA, CallM, CallD, CallL, CallF};
  // scripts/golden.sh names the build by its kernels.
  if (quenlor::CallCpuFeatures(0) & quenlor::kCpuSimd128) std::printf("vector kernels: SIMD128\n");
  for (size_t i = 0; i < kBehaviourCaseCount; ++i) {
    std::string message = RunBehaviourCase(entries, kBehaviourCases[i]);
    if (!message.empty()) Fail(message);
  }
  for (size_t i = 0; i < kDrawCaseCount; ++i) {
    std::string message = RunDrawCase(entries, kDrawCases[i]);
    if (!message.empty()) Fail(message);
  }
  std::string failure;
  uint32_t crc = RunRandomTable(entries, &failure);
  if (!failure.empty()) Fail(failure);
  // Collected by scripts/golden.sh, which names the build.
  std::printf("random table CRC 0x%08X\n", crc);
  if (crc != kRandomTableCrc) Fail("not the random table's golden CRC");
  failure.clear();
  uint32_t draw_crc = RunDrawTable(entries, &failure);
  if (!failure.empty()) Fail(failure);
  std::printf("draw table CRC 0x%08X\n", draw_crc);
  if (draw_crc != kDrawTableCrc) Fail("not the draw table's golden CRC");
  failure.clear();
  uint32_t filter_crc = RunFilterTable(entries, &failure);
  if (!failure.empty()) Fail(failure);
  std::printf("filter table CRC 0x%08X\n", filter_crc);
  if (filter_crc != kFilterTableCrc) Fail("not the filter table's golden CRC");
  failure = CheckFilterBehaviour(entries);
  if (!failure.empty()) Fail(failure);
  failure = CompareSameBitmapDrawWithMatrix(entries);
  if (!failure.empty()) Fail(failure);
  failure = CheckTurnSineCosine();
  if (!failure.empty()) Fail(failure);
  std::printf("%zu behaviour cases, %zu draw cases, %u random cases, %u random draws: %s\n",
              kBehaviourCaseCount, kDrawCaseCount, kRandomTableSize, kDrawTableSize,
              failures == 0 ? "all passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}
