// The library's job done by OpenCV and by pixman, for comparison: snapshot the bitmap into fresh
// memory, then warp the snapshot back into the bitmap, nearest neighbour, outside transparent.
#pragma once

#include <cstdint>

#include "resample/pixel_surface.h"
#include "resample/resample.h"

namespace quenlor_bench {

// Row-major 3x3 taking a destination pixel (x, y, 1) to (X, Y, W); the library picks source pixel
// (floor(X / W), floor(Y / W)), up to its own single-precision rounding.
struct PixelMap {
  double m[9];
};

PixelMap PixelMapOf(const quenlor::SourceMapping& mapping, int32_t width, int32_t height);

// Both return false when no snapshot memory could be had.
bool OpenCvInPlace(const quenlor::PixelSurface& surface, const PixelMap& map);
bool PixmanInPlace(const quenlor::PixelSurface& surface, const PixelMap& map);

// How many threads OpenCV will use; the comparison runs it on one.
int OpenCvThreads();
void MakeOpenCvSingleThreaded();

}  // namespace quenlor_bench
