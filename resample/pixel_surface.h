// The picture the resampler works on: width x height 4-byte pixels, row after row, no gap.
#pragma once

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

}  // namespace quenlor
