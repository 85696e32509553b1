// Scalar steps the vector kernels share. Internal linkage on purpose: each kernel file is built
// for its own instruction set, and one out-of-line copy shared between files could carry one
// file's instructions into another's callers.
#pragma once

#include <cstdint>
#include <cstring>

#include "resample/pixel_surface.h"

namespace quenlor {
namespace {

// Copies the snapshot pixels at `count` indices (an even number) to dst, two at a time. On the
// CPUs measured, plain loads outrun the vector gathers.
template <int count>
inline void FetchPixels(const Pixel* snapshot, const uint32_t* index, Pixel* dst) {
#pragma GCC unroll 16
  for (int j = 0; j < count; j += 2) {
    uint64_t pair;
    std::memcpy(&pair, index + j, sizeof pair);
    dst[j] = snapshot[uint32_t(pair)];
    dst[j + 1] = snapshot[pair >> 32];
  }
}

// Asks for the source lines `ahead` pixels on from every `step`th index. Any address will do, as
// a prefetch never faults; the arithmetic wraps rather than overflows.
template <int count>
inline void PrefetchAhead(const Pixel* snapshot, int32_t ahead_pixels, int32_t step,
                          const uint32_t* index) {
  uintptr_t base = reinterpret_cast<uintptr_t>(snapshot);
  uintptr_t ahead = uintptr_t(intptr_t(ahead_pixels));
  for (int j = 0; j < count; j += step) {
    __builtin_prefetch(reinterpret_cast<const void*>(base + (index[j] + ahead) * sizeof(Pixel)));
  }
}

// Empties the pixels whose bits are set in `outside`.
inline void ClearPixels(uint32_t outside, Pixel* dst) {
  for (; outside != 0; outside &= outside - 1) dst[__builtin_ctz(outside)] = kEmptyPixel;
}

}  // namespace
}  // namespace quenlor
