#include "smooth_oracle.h"

#include <cmath>

#include "oracle.h"

namespace quenlor_test {
namespace {

// The two neighbours of s on an axis of n pixels and the weight of the second in 1/2048ths;
// -1 for a neighbour outside.
void Taps(double s, int32_t n, bool repeat, int64_t tap[2], int64_t* weight) {
  // floor(s x 2048) is exact in double for every single s, and so is the integer less 1024.
  double shifted = std::floor(s * 2048.0) - 1024.0;
  double i0 = std::floor(shifted / 2048.0);
  *weight = int64_t(shifted - i0 * 2048.0);
  if (std::fabs(s) >= 8388608.0) {  // an integer: between s - 1 and s, where i0 may round
    *weight = 1024;
    i0 = s - 1;
  }
  for (int k = 0; k < 2; ++k) {
    if (repeat) {
      tap[k] = (OracleResidue(s, n) - 1 + k + 2 * int64_t(n)) % n;
      if (std::fabs(s) < 8388608.0) tap[k] = OracleResidue(i0 + k, n);
    } else {
      double c = i0 + k;
      tap[k] = c >= 0 && c < n ? int64_t(c) : -1;
    }
  }
}

uint32_t PixelAt(const Drawing& d, int64_t column, int64_t row) {
  if (column < 0 || row < 0) return 0;
  return d.src[row * d.src_width + column];
}

}  // namespace

void OracleDrawPosition(const Drawing& d, int32_t x, int32_t y, float* sx, float* sy) {
  OracleDrawPosition(d.m, {d.dst_width, d.dst_height, d.src_width, d.src_height}, x, y, sx, sy);
}

uint32_t OracleSmoothPixel(const Drawing& d, float sx, float sy) {
  if (!std::isfinite(sx) || !std::isfinite(sy)) return 0;
  int64_t columns[2], rows[2], fx, fy;
  Taps(sx, d.src_width, d.repeat, columns, &fx);
  Taps(sy, d.src_height, d.repeat, rows, &fy);
  int64_t wx[2] = {2048 - fx, fx}, wy[2] = {2048 - fy, fy};
  int64_t alpha_rows[2], colour_rows[2][3];
  for (int j = 0; j < 2; ++j) {
    uint32_t left = PixelAt(d, columns[0], rows[j]), right = PixelAt(d, columns[1], rows[j]);
    alpha_rows[j] = wx[0] * (left >> 24) + wx[1] * (right >> 24);
    for (int c = 0; c < 3; ++c) {
      int64_t q0 = ((left >> (8 * c)) & 0xFF) * (left >> 24);
      int64_t q1 = ((right >> (8 * c)) & 0xFF) * (right >> 24);
      colour_rows[j][c] = (wx[0] * q0 + wx[1] * q1 + 64) / 128;
    }
  }
  int64_t total = wy[0] * alpha_rows[0] + wy[1] * alpha_rows[1];
  int64_t alpha = (total + (int64_t(1) << 21)) >> 22;
  if (alpha == 0) return 0;
  float scale = 128.0f / static_cast<float>(total);
  uint32_t out = uint32_t(alpha) << 24;
  for (int c = 0; c < 3; ++c) {
    float p = static_cast<float>(wy[0] * colour_rows[0][c] + wy[1] * colour_rows[1][c]);
    float t = std::fmin(p * scale + 0.5f, 255.0f);
    out |= uint32_t(std::trunc(t)) << (8 * c);
  }
  return out;
}

bool ExactSmoothBlend(const Drawing& d, float sx, float sy, double* alpha,
                      double premultiplied[3]) {
  if (!std::isfinite(sx) || !std::isfinite(sy)) return false;
  // Beyond 2^23 a single is an integer, s - 0.5 lies halfway between s - 1 and s, and in double
  // s - 0.5 would round: keep those residues apart.
  auto split = [&d](float s, int32_t n, double* i0, double* f) {
    if (std::fabs(s) < 8388608.0f || !d.repeat) {
      *i0 = std::floor(double(s) - 0.5);
      *f = double(s) - 0.5 - *i0;
    } else {
      *i0 = double(OracleResidue(s, n) + n - 1);
      *f = 0.5;
    }
  };
  double i0, j0, fx, fy;
  split(sx, d.src_width, &i0, &fx);
  split(sy, d.src_height, &j0, &fy);
  *alpha = 0;
  for (int c = 0; c < 3; ++c) premultiplied[c] = 0;
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      double column = i0 + i, row = j0 + j;
      int64_t ci, ri;
      if (d.repeat) {
        ci = OracleResidue(column, d.src_width);
        ri = OracleResidue(row, d.src_height);
      } else {
        if (column < 0 || column >= d.src_width || row < 0 || row >= d.src_height) continue;
        ci = int64_t(column);
        ri = int64_t(row);
      }
      uint32_t p = d.src[ri * d.src_width + ci];
      double w = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
      double a = p >> 24;
      *alpha += w * a;
      for (int c = 0; c < 3; ++c) premultiplied[c] += w * ((p >> (8 * c)) & 0xFF) * a / 255.0;
    }
  }
  return true;
}

}  // namespace quenlor_test
