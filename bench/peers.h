// The library's jobs done by OpenCV and by pixman, for comparison: a source warped into a
// destination of its own size, or a bitmap into itself through a freshly allocated snapshot.
#pragma once

#include <cstdint>

#include "resample/pixel_surface.h"
#include "resample/resample.h"

namespace quenlor_bench {

// Row-major 3x3 taking a destination pixel (x, y, 1) to (X, Y, W); the library samples the source
// at (X / W, Y / W), up to its own single-precision rounding.
struct PixelMap {
  double m[9];
};

// The mapping as the library applies it between a destination and a source of these sizes.
PixelMap PixelMapOf(const quenlor::SourceMapping& mapping, int32_t width, int32_t height,
                    int32_t source_width, int32_t source_height);

// Nearest: the pixel the position falls in. Smooth: a bilinear blend of the four pixels whose
// centres surround it (each peer its own way; neither weights by alpha).
enum class Sampling { kNearest, kSmooth };
// Outside the source: the empty pixel, or the source repeated like tiles.
enum class Edges { kEmpty, kRepeat };

void OpenCvDraw(const quenlor::PixelSurface& destination, const quenlor::PixelSurface& source,
                const PixelMap& map, Sampling sampling, Edges edges);
// pixman's 16.16 matrix for a map on a destination of this size, made once before timing: for a
// projective map, the multiple of it that pixman's fixed point rounds least.
struct PixmanMatrix {
  int32_t m[9];
};
PixmanMatrix PixmanMatrixOf(const PixelMap& map, int32_t width, int32_t height, Sampling sampling);

void PixmanDraw(const quenlor::PixelSurface& destination, const quenlor::PixelSurface& source,
                const PixmanMatrix& matrix, Sampling sampling, Edges edges);

// Nearest, outside empty. Both return false when no snapshot memory could be had.
bool OpenCvInPlace(const quenlor::PixelSurface& surface, const PixelMap& map);
bool PixmanInPlace(const quenlor::PixelSurface& surface, const PixmanMatrix& matrix);

// How many threads OpenCV will use; the comparison runs it on one.
int OpenCvThreads();
void MakeOpenCvSingleThreaded();

}  // namespace quenlor_bench
