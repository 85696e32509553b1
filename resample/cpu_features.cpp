// Built without vector flags: this runs before anything knows what the CPU has.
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
  unsigned a, b, c, d;
  if (__get_cpuid_max(0, nullptr) < 1) return kCpuScalar;
  __cpuid(1, a, b, c, d);
  CpuFeatures features = kCpuScalar;
  if (d & bit_SSE2) features |= kCpuSse2;
  // AVX state is usable only when the OS saves it, which XGETBV reports.
  bool avx = (c & bit_OSXSAVE) && (c & bit_AVX);
  if (!avx || __get_cpuid_max(0, nullptr) < 7) return features;
  uint32_t xcr0 = ReadXcr0();
  if ((xcr0 & (kXcr0Sse | kXcr0Ymm)) != (kXcr0Sse | kXcr0Ymm)) return features;
  __cpuid_count(7, 0, a, b, c, d);
  if (!(b & bit_AVX2)) return features;
  features |= kCpuAvx2;
  if ((b & bit_AVX512F) && (xcr0 & kXcr0Zmm) == kXcr0Zmm) features |= kCpuAvx512;
  return features;
}

}  // namespace quenlor
