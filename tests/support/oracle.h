// The pixel selection written out step by step, independently of the library's kernels: for one
// destination pixel, the index of the source pixel the rounding rules pick, or -1 for empty.
#pragma once

#include <cstdint>

namespace quenlor_test {

int64_t OracleMatrixSource(const float m[9], int32_t width, int32_t height, int32_t x, int32_t y);

// Sizes of a draw from one picture into another.
struct OracleSizes {
  int32_t width;  // the destination's
  int32_t height;
  int32_t source_width;
  int32_t source_height;
};

// Flag bits of a draw, as the library's callers pass them.
constexpr uint32_t kOracleRepeat = 2u;

// A draw of a source of its own size through the matrix into the destination: offsets from the
// destination's centre, positions re-centred on the source's; with kOracleRepeat, a finite
// position outside wraps around. Index into the source, or -1.
int64_t OracleDrawSource(const float m[9], uint32_t flags, const OracleSizes& sizes, int32_t x,
                         int32_t y);
// The position (sx, sy) in the source that destination (x, y) of such a draw samples.
void OracleDrawPosition(const float m[9], const OracleSizes& sizes, int32_t x, int32_t y, float* sx,
                        float* sy);
// v mod extent in 0 .. extent - 1, for an integer-valued v of any magnitude.
int64_t OracleResidue(double integer, int32_t extent);
int64_t OracleRotationSource(float degrees, int32_t width, int32_t height, int32_t x, int32_t y);

// One call's worth of set-up for OracleRotationSource, for callers that loop over many pixels.
// The sine and cosine are the library's own: every C runtime's differ in places, and the library's
// are checked against glibc and a high-precision reference on their own.
struct OracleTurn {
  double sine;
  double cosine;
};
OracleTurn OracleTurnOf(float degrees);
int64_t OracleTurnSource(const OracleTurn& turn, int32_t width, int32_t height, int32_t x,
                         int32_t y);

}  // namespace quenlor_test
