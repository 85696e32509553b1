// Built without vector flags: this runs before anything knows what the CPU has. Each CPUID can
// cost microseconds under a hypervisor, so it asks the two leaves it needs and no more.
#include "resample/cpu_features.h"

#if QUENLOR_X86_KERNELS
#include <cpuid.h>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__GLIBC__)
// glibc writes this header in C; clang's C++, unlike g++, knows no _Bool.
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif
#endif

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

#if defined(_WIN32)

// From here on a call takes long enough that CPUID's microseconds do not show.
constexpr uint64_t kAskTheCpuFromPixels = 1u << 16;

// Windows answers these from its shared user data page; each AVX answer includes the OS's
// saving of the registers.
CpuFeatures SystemCpuFeatures() {
  CpuFeatures features = kCpuSse2;  // the DLL's own code needs it: it runs, so the CPU has it
  if (IsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE)) {
    features |= kCpuAvx2;
    if (IsProcessorFeaturePresent(PF_AVX512F_INSTRUCTIONS_AVAILABLE)) features |= kCpuAvx512;
  }
  return features;
}

CpuFeatures CallCpuFeatures(uint64_t pixels) {
  CpuFeatures known = SystemCpuFeatures();
  if ((known & kCpuAvx512) || pixels < kAskTheCpuFromPixels) return known;
  return DetectCpuFeatures();
}

#elif defined(__GLIBC__)

// glibc reads CPUID once when a process starts; "active" includes the OS's saving of the
// registers.
CpuFeatures SystemCpuFeatures() {
  CpuFeatures features = CPU_FEATURE_ACTIVE(SSE2) ? kCpuSse2 : kCpuScalar;
  if (CPU_FEATURE_ACTIVE(AVX2)) {
    features |= kCpuAvx2;
    if (CPU_FEATURE_ACTIVE(AVX512F)) features |= kCpuAvx512;
  }
  return features;
}

CpuFeatures CallCpuFeatures(uint64_t /*pixels*/) {
  return SystemCpuFeatures();
}

#else

CpuFeatures SystemCpuFeatures() {
  return DetectCpuFeatures();
}

CpuFeatures CallCpuFeatures(uint64_t /*pixels*/) {
  return DetectCpuFeatures();
}

#endif

}  // namespace quenlor

#else

namespace quenlor {

// Running at all says what the build holds.
constexpr CpuFeatures kBuilt = QUENLOR_SIMD128_KERNELS ? kCpuSimd128 : kCpuScalar;

CpuFeatures DetectCpuFeatures() {
  return kBuilt;
}

CpuFeatures SystemCpuFeatures() {
  return kBuilt;
}

CpuFeatures CallCpuFeatures(uint64_t /*pixels*/) {
  return kBuilt;
}

}  // namespace quenlor

#endif
