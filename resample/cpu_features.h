// Which vector kernels this CPU can run. Read afresh on every call: the library keeps nothing
// between calls. Tests and benchmarks pass their own value to force a variant.
#pragma once

#include <cstdint>

namespace quenlor {

using CpuFeatures = uint32_t;
constexpr CpuFeatures kCpuScalar = 0;  // the reference kernels only
constexpr CpuFeatures kCpuSse2 = 1u << 0;
constexpr CpuFeatures kCpuAvx2 = 1u << 1;    // with FMA-free gathers; needs OS-saved YMM state
constexpr CpuFeatures kCpuAvx512 = 1u << 2;  // needs OS-saved ZMM state

CpuFeatures DetectCpuFeatures();

}  // namespace quenlor
