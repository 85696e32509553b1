// Filtered sampling: each destination pixel the average of the source over its footprint, from
// the source's levels (levels.h). One pixel at a time: the scalar reference, and the vector
// kernels' lanes that are too far out for their registers. Internal linkage, as in smooth.h.
//
// The rule, for the position (sx, sy) and the zero-fixed denominator w of a destination pixel,
// every step in single precision in the order written, or in integers:
//   A position that is not finite gives the empty pixel.
//   Footprint: with r = 1 / w, the source steps of one destination column and one row are
//   a = ((m0 - sx m6) r, (m3 - sy m6) r) and b = ((m1 - sx m7) r, (m4 - sy m7) r). Their squared
//   lengths: p = ax ax + ay ay, q = bx bx + by by. The long side is a when p >= q, else b (so
//   NaN picks b), with L = its squared length; det = ax by - bx ay; S = (det det) / L.
//   Level: E = L x (1/16); D = S when S > E, else E; D = +inf when NaN; D = 1 when below 1.
//   level = (bits(D) - bits(1.0) + 2^23) >> 24, the log2 of D's side rounded, read off the
//   single's exponent and mantissa; the last level when that lies beyond it.
//   Taps: n = 1 + (L > 4D): two where the long side is more than twice D's side, else one.
//   With n = 1 the long side counts as (0, 0).
//   When n = 1 and level 0 (a footprint's long side at most about one source pixel): the smooth
//   rule's pixel at (sx, sy), exactly.
//   Otherwise, with repeat, the centre (cx, cy) is (sx, sy) brought into the source: cx =
//   single(floor(sx) mod W) + (sx - floor(sx)), the floor taken as a single, cy likewise;
//   without, (sx, sy) itself. Tap i (0 .. n - 1) lies at c + long side x k, k = single(2i + 1 - n)
//   x (0.5 / n), each coordinate one product and one sum. It is read on the level at the tap's
//   position x 2^-level by the smooth rule's integer blend (repeating the level with its own
//   sides), giving A and P; taps that are not finite add nothing. total = the sum of A >> 10,
//   and each colour the sum of P >> 10.
//   Finally, as in the smooth rule with shift 12 + log2 n: alpha = (total + 2^(shift - 1)) >>
//   shift, 0 giving the empty pixel; each colour trunc(min(single(P) x (128 / single(total)) +
//   0.5, 255)).
#pragma once

#include <cstdint>
#include <cstring>

#include "resample/levels.h"
#include "resample/sample_row.h"
#include "resample/smooth.h"
#include "resample/wrap.h"

namespace quenlor {
namespace {

constexpr int kMaxTapsLog2 = 1;       // at most 2 taps along the long side
constexpr float kSpread = 1.0f / 16;  // the level's side is at least a quarter of the long side
constexpr int kLevelShift = 24;       // (bits(D) - bits(1) + 2^23) >> this: the level
constexpr int kTapShift = 10;         // each tap's A and P lose this many bits before they add up
constexpr uint32_t kOneBits = 0x3F800000u;

struct Footprint {
  int32_t level;
  int32_t taps;  // 1 or 2
  float ax, ay;  // the long side, (0, 0) with one tap
};

inline uint32_t BitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

inline float FloatOf(uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// 2^-level, exactly.
inline float LevelScale(int32_t level) {
  return FloatOf(uint32_t(127 - level) << 23);
}

inline Footprint FootprintOf(const float* m, float sx, float sy, float w, int32_t last) {
  float r = 1.0f / w;
  float ax = (m[0] - sx * m[6]) * r, ay = (m[3] - sy * m[6]) * r;
  float bx = (m[1] - sx * m[7]) * r, by = (m[4] - sy * m[7]) * r;
  float p = ax * ax + ay * ay, q = bx * bx + by * by;
  bool across = p >= q;
  float longest = across ? p : q;
  Footprint f{};
  f.ax = across ? ax : bx;
  f.ay = across ? ay : by;
  float det = ax * by - bx * ay;
  float shortest = (det * det) / longest;
  float spread = longest * kSpread;
  float d = shortest > spread ? shortest : spread;
  if (!(d == d)) d = FloatOf(0x7F800000u);
  if (d < 1.0f) d = 1.0f;
  f.taps = 1 + (longest > 4.0f * d);
  if (f.taps == 1) f.ax = f.ay = 0.0f;
  f.level = int32_t((BitsOf(d) - kOneBits + (1u << (kLevelShift - 1))) >> kLevelShift);
  if (f.level > last) f.level = last;
  return f;
}

// (sx - floor(sx)) + floor(sx) mod n, the floor as a single.
inline float IntoSource(float s, int32_t n) {
  float whole = s;  // from 2^23 on, s is an integer
  if (s > -8388608.0f && s < 8388608.0f) {
    int32_t t = int32_t(s);
    if (float(t) > s) --t;
    whole = float(t);
  }
  return float(WrapCoordinate(s, n)) + (s - whole);
}

inline int TapsLog2(int32_t taps) {
  return taps == 2 ? 1 : 0;
}

inline Pixel FilteredPixel(const ResampleFrame& f, float sx, float sy, float w) {
  if (!IsFinite(sx) || !IsFinite(sy)) return kEmptyPixel;
  const LevelChain& chain = *f.levels;
  Footprint fp = FootprintOf(f.m, sx, sy, w, chain.count);
  if (fp.taps == 1 && fp.level == 0) return SmoothPixel(f, sx, sy);
  float cx = sx, cy = sy;
  if (f.repeat) {
    cx = IntoSource(sx, f.source_width);
    cy = IntoSource(sy, f.source_height);
  }
  float half_over_n = 0.5f / float(fp.taps), scale = LevelScale(fp.level);
  int32_t total = 0, colour[3] = {0, 0, 0};
  for (int32_t i = 0; i < fp.taps; ++i) {
    float k = float(2 * i + 1 - fp.taps) * half_over_n;
    float qx = (cx + fp.ax * k) * scale, qy = (cy + fp.ay * k) * scale;
    if (!IsFinite(qx) || !IsFinite(qy)) continue;
    int32_t a, p[3];
    SmoothSums(f.levels->level[fp.level], f.repeat, qx, qy, &a, p);
    total += a >> kTapShift;
    for (int c = 0; c < 3; ++c) colour[c] += p[c] >> kTapShift;
  }
  return FinishBlend(total, colour, kSmoothAlphaShift - kTapShift + TapsLog2(fp.taps));
}

}  // namespace
}  // namespace quenlor
