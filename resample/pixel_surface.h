// The picture the resampler works on: width x height 4-byte pixels, row after row, no gap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenlor {

// Four bytes moved as one unit; never interpreted or blended.
using Pixel = uint32_t;
constexpr Pixel kEmptyPixel = 0;

// Pixel (x, y) lives at pixels[y * width + x]; y counts stored rows from the lowest address.
struct PixelSurface {
  int32_t width;
  int32_t height;
  Pixel* pixels;
};

// What a surface allows: nothing to do, a transform, or a refusal (negative sizes, or a pixel
// count of 2^30 or more whose byte size cannot exist in a 32-bit process).
enum class SurfaceShape { kEmpty, kDrawable, kRejected };

constexpr uint64_t kMaxPixelCount = (uint64_t{1} << 30) - 1;

inline SurfaceShape ClassifySurface(const PixelSurface& surface) {
  if (surface.width < 0 || surface.height < 0) return SurfaceShape::kRejected;
  if (surface.width == 0 || surface.height == 0) return SurfaceShape::kEmpty;
  uint64_t count = uint64_t(uint32_t(surface.width)) * uint64_t(uint32_t(surface.height));
  return count > kMaxPixelCount ? SurfaceShape::kRejected : SurfaceShape::kDrawable;
}

// The bytes of a drawable or empty surface.
inline size_t SurfaceBytes(const PixelSurface& surface) {
  return size_t(surface.width) * size_t(surface.height) * sizeof(Pixel);
}

// True when the two byte ranges share a byte.
inline bool Overlap(const void* a, size_t a_bytes, const void* b, size_t b_bytes) {
  uintptr_t a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + b_bytes && b0 < a0 + a_bytes;
}

}  // namespace quenlor
