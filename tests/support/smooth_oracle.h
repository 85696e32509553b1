// Smooth sampling written out independently of the library: where a destination pixel samples
// the source, the exact integer rule at that position, and the real-number blend the rule
// approximates.
#pragma once

#include <cstdint>

namespace quenlor_test {

// One drawing: a matrix from a destination of dst_width x dst_height to a source picture.
struct Drawing {
  float m[9];
  int32_t dst_width;
  int32_t dst_height;
  int32_t src_width;
  int32_t src_height;
  const uint32_t* src;  // BGRA, byte 3 alpha, straight (colours not multiplied by alpha)
  bool repeat;
};

// The source position of destination (x, y), every single-precision step as the library takes it.
void OracleDrawPosition(const Drawing& d, int32_t x, int32_t y, float* sx, float* sy);

// The smooth pixel by the exact integer rule.
uint32_t OracleSmoothPixel(const Drawing& d, float sx, float sy);

// The exact real-number alpha-weighted bilinear blend: alpha, and colour x alpha / 255 per
// channel (blue, green, red), as doubles. False for a position that is not finite.
bool ExactSmoothBlend(const Drawing& d, float sx, float sy, double* alpha, double premultiplied[3]);

}  // namespace quenlor_test
