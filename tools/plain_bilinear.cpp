/*
 * Resamples a destination surface pixel by pixel. Each pixel's offset from the destination centre
 * goes through the matrix's projective form to a source position. The four source pixels around
 * that position are blended byte by byte with bilinear weights, and Tap decides which neighbours
 * exist or wrap.
 */
#include "tools/plain_bilinear.h"

#include <cmath>
#include <cstdint>

#include "resample/sample_row.h"

namespace quenlor_tools {
namespace {

// The column (or row) of neighbour `first + k` along an axis of `n` pixels, or -1 outside.
int32_t Tap(double first, int k, int32_t n, bool repeat) {
  // With repeat, fmod keeps the sign of i, so a negative remainder is shifted up by n: for n = 64,
  // i = -1 gives r = -1 and then column 63.
  double i = first + k;
  if (repeat) {
    double r = std::fmod(i, double(n));  // exact
    return int32_t(r < 0 ? r + n : r);
  }
  return i >= 0 && i < n ? int32_t(i) : -1;
}

}  // namespace

void PlainBilinear(const quenlor::PixelSurface& destination, const quenlor::PixelSurface& source,
                   const quenlor::TransformMatrix& matrix, bool repeat) {
  const float* m = matrix.m;
  float cx = quenlor::CentreOf(destination.width), cy = quenlor::CentreOf(destination.height);
  float scx = quenlor::CentreOf(source.width), scy = quenlor::CentreOf(source.height);
  for (int32_t y = 0; y < destination.height; ++y) {
    for (int32_t x = 0; x < destination.width; ++x) {
      quenlor::Pixel& out = destination.pixels[size_t(y) * size_t(destination.width) + size_t(x)];
      float dx = float(x) - cx, dy = float(y) - cy;
      float w = (m[7] * dy + m[6] * dx) + m[8];
      // A zero denominator is replaced by a small one so that the two divisions below never divide
      // by zero.
      if (w == 0.0f) w = 0.001f;
      float sx = ((m[1] * dy + m[0] * dx) + m[2] + scx) / w;
      float sy = ((m[4] * dy + m[3] * dx) + m[5] + scy) / w;
      out = quenlor::kEmptyPixel;
      if (!std::isfinite(sx) || !std::isfinite(sy) || source.width == 0 || source.height == 0) {
        continue;
      }
      // Pixel centres lie at i + 0.5: the neighbours are floor(s - 0.5) and the next one.
      double fx = double(sx) - 0.5, fy = double(sy) - 0.5;
      double i0 = std::floor(fx), j0 = std::floor(fy);
      // tx and ty lie in [0, 1) and are the fractions toward the right and lower neighbour: s =
      // 10.75 gives f = 10.25, neighbours 10 and 11, and tx = 0.25.
      double tx = fx - i0, ty = fy - j0;
      double sum[4] = {0, 0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        int32_t i = Tap(i0, k & 1, source.width, repeat);
        int32_t j = Tap(j0, k >> 1, source.height, repeat);
        if (i < 0 || j < 0) continue;
        quenlor::Pixel p = source.pixels[size_t(j) * size_t(source.width) + size_t(i)];
        // The low bit of k picks the right column and the high bit the lower row. A missing
        // neighbour just drops its weight, so near the edges the sum fades toward zero bytes.
        double weight = ((k & 1) ? tx : 1 - tx) * ((k >> 1) ? ty : 1 - ty);
        for (int byte = 0; byte < 4; ++byte) sum[byte] += weight * double((p >> (8 * byte)) & 0xFF);
      }
      for (int byte = 0; byte < 4; ++byte) {
        out |= quenlor::Pixel(std::lround(std::fmin(sum[byte], 255.0))) << (8 * byte);
      }
    }
  }
}

}  // namespace quenlor_tools
