// The exact residue of a repeated position. Internal linkage, as in sample_row_fetch.h: each
// kernel file is built for its own instruction set.
#pragma once

#include <cstdint>
#include <cstring>

namespace quenlor {
namespace {

// floor(s) mod n, the mathematical residue in 0 .. n - 1, for any finite single s and n >= 1.
// No maths library and no 64-bit division: the 32-bit DLL calls neither.
inline int32_t WrapCoordinate(float s, int32_t n) {
  constexpr float kIntRange = 1073741824.0f;  // 2^30
  if (s > -kIntRange && s < kIntRange) {
    // Truncation is exact here; from 2^24 on s is an integer and single(t) is s itself.
    int32_t t = int32_t(s);
    if (float(t) > s) --t;
    int32_t r = t % n;
    return r < 0 ? r + n : r;
  }
  // Beyond 2^30 a single is an integer, m x 2^e with a 24-bit m and e >= 7: double the
  // residue of m e times.
  uint32_t bits;
  std::memcpy(&bits, &s, sizeof bits);
  uint32_t un = uint32_t(n);
  uint32_t r = ((bits & 0x7FFFFFu) | 0x800000u) % un;
  for (int32_t e = int32_t((bits >> 23) & 0xFFu) - 150; e > 0; --e) {
    r <<= 1;  // r < n <= 2^30, so 2r fits
    if (r >= un) r -= un;
  }
  if ((bits >> 31) != 0 && r != 0) r = un - r;
  return int32_t(r);
}

// True for a single that is neither infinite nor NaN.
inline bool IsFinite(float s) {
  return s - s == 0.0f;
}

// The source index a repeated position takes, (floor(sx) mod width, floor(sy) mod height), or -1
// where either coordinate is NaN or infinite.
inline int32_t RepeatedIndex(float sx, float sy, int32_t width, int32_t height) {
  if (!IsFinite(sx) || !IsFinite(sy)) return -1;
  return WrapCoordinate(sy, height) * width + WrapCoordinate(sx, width);
}

}  // namespace
}  // namespace quenlor
