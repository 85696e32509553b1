// The pixel selection written out step by step, independently of the library's kernels: for one
// destination pixel, the index of the source pixel the rounding rules pick, or -1 for empty.
#pragma once

#include <cstdint>

namespace quenlor_test {

int64_t OracleMatrixSource(const float m[9], int32_t width, int32_t height, int32_t x, int32_t y);
int64_t OracleRotationSource(float degrees, int32_t width, int32_t height, int32_t x, int32_t y);

// One call's worth of set-up for OracleRotationSource, for callers that loop over many pixels.
struct OracleTurn {
  double sine;
  double cosine;
};
OracleTurn OracleTurnOf(float degrees);
int64_t OracleTurnSource(const OracleTurn& turn, int32_t width, int32_t height, int32_t x,
                         int32_t y);

}  // namespace quenlor_test
