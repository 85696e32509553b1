// Smooth sampling: the four source pixels around a position, blended with bilinear weights in
// integers, weighted by alpha. One pixel at a time: the scalar reference, and the vector kernels'
// lanes whose positions are too far out for their registers. Internal linkage, as in wrap.h.
//
// The rule, for a finite position (sx, sy):
//   X = floor(sx x 2048), exactly; i0 = floor((X - 1024) / 2048), fx = (X - 1024) mod 2048, so
//   the pixel centres i0 + 0.5 and i0 + 1.5 lie either side of sx and fx / 2048 is the weight of
//   the right one; rows likewise (j0, fy).
//   A neighbour outside the source is four zero bytes; with repeat its column is taken mod the
//   width and its row mod the height.
//   For each neighbour, q = colour x alpha per channel. Per row j, with wx0 = 2048 - fx, wx1 = fx:
//   A_j = wx0 a0 + wx1 a1 and P_j = (wx0 q0 + wx1 q1 + 64) >> 7. Then A = wy0 A_0 + wy1 A_1,
//   P = wy0 P_0 + wy1 P_1, alpha = (A + 2^21) >> 22; alpha 0 is the empty pixel. Otherwise, in
//   single precision, s = 128 / single(A) and each colour is trunc(min(single(P) x s + 0.5, 255)).
#pragma once

#include <cstdint>

#include "resample/sample_row.h"
#include "resample/wrap.h"

namespace quenlor {
namespace {

constexpr int32_t kSmoothOne = 2048;  // a whole pixel, in weight units
constexpr int32_t kSmoothHalf = 1024;
constexpr int32_t kSmoothShift = 11;

// i0 and fx of the rule, for |s| < 2^30. Within -2^20 + 1/2 .. 2^20, s x 2048 is exact and it,
// less half a pixel, fits 32 bits; beyond, s has at most four fractional bits, s - floor(s) is
// exact, and so is its product with 2048.
inline void SplitPosition(float s, int32_t* i0, int32_t* fraction) {
  constexpr float kSmall = 1048576.0f;        // 2^20
  constexpr float kSmallBelow = -1048575.5f;  // -2^20 + 1/2: s x 2048 - 1024 is -2^31 there
  int32_t x;
  if (s >= kSmallBelow && s < kSmall) {
    float scaled = s * float(kSmoothOne);
    x = int32_t(scaled);
    if (float(x) > scaled) --x;  // single(x) is exact: below 2^24, or scaled is an integer
    x -= kSmoothHalf;
    *i0 = x >> kSmoothShift;  // arithmetic: the floor
    *fraction = x & (kSmoothOne - 1);
    return;
  }
  int32_t i = int32_t(s);
  if (float(i) > s) --i;
  x = int32_t((s - float(i)) * float(kSmoothOne)) - kSmoothHalf;
  *i0 = i + (x >> kSmoothShift);
  *fraction = x & (kSmoothOne - 1);
}

// The two neighbours along one axis of `n` pixels: their positions (or -1 when outside) and the
// weight of the second. False when both are outside.
inline bool SmoothTaps(float s, int32_t n, bool repeat, int32_t tap[2], int32_t* fraction) {
  if (repeat) {
    constexpr float kSplitRange = 1073741824.0f;  // 2^30
    if (s > -kSplitRange && s < kSplitRange) {
      int32_t i0;
      SplitPosition(s, &i0, fraction);
      tap[0] = i0 % n;
      if (tap[0] < 0) tap[0] += n;
    } else {
      // An integer: it lies on the edge between pixels s - 1 and s.
      *fraction = kSmoothHalf;
      tap[0] = WrapCoordinate(s, n) - 1;
      if (tap[0] < 0) tap[0] += n;
    }
    tap[1] = tap[0] + 1 == n ? 0 : tap[0] + 1;
    return true;
  }
  // Beyond these every neighbour is outside; within them i0 + 1 fits 32 bits.
  float far = float(n) + float(n);
  if (!(s >= -1.0f && s <= far)) return false;
  int32_t i0;
  SplitPosition(s, &i0, fraction);
  tap[0] = i0 >= 0 && i0 < n ? i0 : -1;
  tap[1] = i0 + 1 >= 0 && i0 + 1 < n ? i0 + 1 : -1;
  return tap[0] >= 0 || tap[1] >= 0;
}

// The rule's blend of one row: A_j into *alpha, P_j per colour channel into p[0..2].
inline void BlendRow(Pixel left, Pixel right, int32_t fx, int32_t* alpha, int32_t p[3]) {
  int32_t w0 = kSmoothOne - fx, w1 = fx;
  int32_t a0 = int32_t(left >> 24), a1 = int32_t(right >> 24);
  *alpha = w0 * a0 + w1 * a1;
  for (int c = 0; c < 3; ++c) {
    int32_t q0 = int32_t((left >> (8 * c)) & 0xFFu) * a0;
    int32_t q1 = int32_t((right >> (8 * c)) & 0xFFu) * a1;
    p[c] = (w0 * q0 + w1 * q1 + 64) >> 7;
  }
}

// The rule's integer blend at (sx, sy) on `image`: A into *alpha and P per colour into p[0..2],
// all zero when every neighbour is outside. The position must be finite.
inline void SmoothSums(const LevelImage& image, bool repeat, float sx, float sy, int32_t* alpha,
                       int32_t p[3]) {
  int32_t column[2], row[2], fx, fy;
  *alpha = p[0] = p[1] = p[2] = 0;
  if (!SmoothTaps(sx, image.width, repeat, column, &fx)) return;
  if (!SmoothTaps(sy, image.height, repeat, row, &fy)) return;
  Pixel n[2][2];
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      bool present = row[j] >= 0 && column[i] >= 0;
      n[j][i] = present ? image.pixels[row[j] * image.stride + column[i]] : kEmptyPixel;
    }
  }
  int32_t a[2], q[2][3];
  BlendRow(n[0][0], n[0][1], fx, &a[0], q[0]);
  BlendRow(n[1][0], n[1][1], fx, &a[1], q[1]);
  int32_t wy0 = kSmoothOne - fy, wy1 = fy;
  *alpha = wy0 * a[0] + wy1 * a[1];
  for (int c = 0; c < 3; ++c) p[c] = wy0 * q[0][c] + wy1 * q[1][c];
}

// The rule's last step: the pixel of blended alpha `total` and colours p, alpha itself being
// (total + half) >> shift. Alpha 0 is the empty pixel.
inline Pixel FinishBlend(int32_t total, const int32_t p[3], int shift) {
  int32_t alpha = (total + (1 << (shift - 1))) >> shift;
  if (alpha == 0) return kEmptyPixel;
  float scale = 128.0f / float(total);
  Pixel out = Pixel(alpha) << 24;
  for (int c = 0; c < 3; ++c) {
    float t = float(p[c]) * scale + 0.5f;
    out |= Pixel(int32_t(t < 255.0f ? t : 255.0f)) << (8 * c);
  }
  return out;
}

constexpr int kSmoothAlphaShift = 22;

inline Pixel SmoothPixel(const ResampleFrame& f, float sx, float sy) {
  if (!IsFinite(sx) || !IsFinite(sy)) return kEmptyPixel;
  int32_t total, p[3];
  SmoothSums(SourceImage(f), f.repeat, sx, sy, &total, p);
  return FinishBlend(total, p, kSmoothAlphaShift);
}

}  // namespace
}  // namespace quenlor
