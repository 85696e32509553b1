// Which vector kernels this CPU can run. Read afresh on every call: the library keeps nothing
// between calls. Tests and benchmarks pass their own value to force a variant.
#pragma once

#include <cstdint>

// The x86 vector kernels, asked for per call. WebAssembly has no way to ask: a module that holds
// a single SIMD instruction does not load where the engine lacks them, so its 128-bit kernels come
// with the build (-msimd128), and without it the scalar reference alone is built.
#if defined(__i386__) || defined(__x86_64__)
#define QUENLOR_X86_KERNELS 1
#else
#define QUENLOR_X86_KERNELS 0
#endif
#if defined(__wasm_simd128__)
#define QUENLOR_SIMD128_KERNELS 1
#else
#define QUENLOR_SIMD128_KERNELS 0
#endif

namespace quenlor {

using CpuFeatures = uint32_t;
constexpr CpuFeatures kCpuScalar = 0;  // the reference kernels only
constexpr CpuFeatures kCpuSse2 = 1u << 0;
constexpr CpuFeatures kCpuAvx2 = 1u << 1;     // with FMA-free gathers; needs OS-saved YMM state
constexpr CpuFeatures kCpuAvx512 = 1u << 2;   // needs OS-saved ZMM state
constexpr CpuFeatures kCpuSimd128 = 1u << 3;  // WebAssembly's 128-bit SIMD: the module's build

// Asks the CPU itself (CPUID, XGETBV): always right, but each CPUID can cost microseconds where
// it traps to a hypervisor.
CpuFeatures DetectCpuFeatures();

// What the system already knows, read from memory it keeps for every process: glibc's CPU data,
// or Windows' IsProcessorFeaturePresent. Windows before 10 answers no for AVX2 and AVX-512, so
// this may fall short; it never claims too much.
CpuFeatures SystemCpuFeatures();

// The kernels for one call writing `pixels` pixels: the system's answer, unless it may fall short
// and the call is large enough for asking the CPU not to show.
CpuFeatures CallCpuFeatures(uint64_t pixels);

}  // namespace quenlor
