// Built without vector flags: this runs before anything knows what the CPU has. Each CPUID can
// cost microseconds under a hypervisor, so it asks the two leaves it needs and no more.
#include "resample/cpu_features.h"

#include <cpuid.h>

namespace quenlor {
namespace {

constexpr uint32_t kXcr0Sse = 1u << 1;
constexpr uint32_t kXcr0Ymm = 1u << 2;
constexpr uint32_t kXcr0Zmm = 7u << 5;  // opmask, upper halves of zmm0-15, zmm16-31

uint32_t ReadXcr0() {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return lo;
}

}  // namespace

CpuFeatures DetectCpuFeatures() {
  // Every CPU that runs the library's SSE2 code has CPUID and its leaf 1.
  unsigned a, b, c, d;
  __cpuid(1, a, b, c, d);
  CpuFeatures features = (d & bit_SSE2) ? kCpuSse2 : kCpuScalar;
  // AVX state is usable only when the OS saves it, which XGETBV reports. OSXSAVE implies XSAVE,
  // whose leaf 0xD makes leaf 7 exist too.
  if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return features;
  uint32_t xcr0 = ReadXcr0();
  if ((xcr0 & (kXcr0Sse | kXcr0Ymm)) != (kXcr0Sse | kXcr0Ymm)) return features;
  __cpuid_count(7, 0, a, b, c, d);
  if (!(b & bit_AVX2)) return features;
  features |= kCpuAvx2;
  if ((b & bit_AVX512F) && (xcr0 & kXcr0Zmm) == kXcr0Zmm) features |= kCpuAvx512;
  return features;
}

}  // namespace quenlor
