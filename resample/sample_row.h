// Row kernels of the resampler. SampleRow_Scalar is the reference every other variant must match
// byte for byte.
#pragma once

#include <cstdint>

#include "resample/pixel_surface.h"
#include "resample/resample.h"

namespace quenlor {

// Per-call facts shared by every row.
struct ResampleFrame {
  const Pixel* snapshot;
  int32_t width;
  int32_t height;
  float cx;  // centre, a hair short of the exact middle
  float cy;
  float fw;  // single(width), single(height): the far edges, themselves outside
  float fh;
};

// The centre of an axis of `extent` pixels: narrow(widen(single(extent) * 0.5) - 0.001).
float CentreOf(int32_t extent);

ResampleFrame MakeFrame(const PixelSurface& surface, const Pixel* snapshot);

// Snapshot index of the source of destination (x, y), or -1 when it lies outside.
int32_t SourceIndex_Scalar(const ResampleFrame& frame, const SourceMapping& mapping, int32_t x,
                           int32_t y);

// Writes destination row y (frame.width pixels) to `row`.
void SampleRow_Scalar(const ResampleFrame& frame, const SourceMapping& mapping, int32_t y,
                      Pixel* row);

}  // namespace quenlor
