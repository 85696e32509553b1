// The reference kernel: every step written out in the order the rounding rules give.
#include <cstdint>

#include "resample/sample_row.h"
#include "resample/wrap.h"

namespace quenlor {
namespace {

// A zero denominator (of either sign) becomes this, the single nearest 0.001 (0x3A83126F).
constexpr float kZeroDenominator = 0.001f;

// Steps shared by every mapping: re-centre on the source, divide, test against the edges,
// truncate; outside, wrap around when repeating.
inline int32_t Pick(const ResampleFrame& f, float u, float v, float w) {
  if (w == 0.0f) w = kZeroDenominator;
  float sx = (u + f.source_cx) / w;
  float sy = (v + f.source_cy) / w;
  // Written so that NaN fails every comparison and lands outside; -0 passes sx >= 0.
  if (sx >= 0.0f && sx < f.fw && sy >= 0.0f && sy < f.fh) {
    return int32_t(sy) * f.source_width + int32_t(sx);
  }
  if (!f.repeat || !IsFinite(sx) || !IsFinite(sy)) return -1;
  return WrapCoordinate(sy, f.source_height) * f.source_width + WrapCoordinate(sx, f.source_width);
}

inline int32_t TurnIndex(const ResampleFrame& f, const RowTerms& r, int32_t x) {
  double dx = double(float(x) - f.cx);
  return Pick(f, float(dx * f.cosine + r.turn_u), float(dx * f.sine + r.turn_v), 1.0f);
}

inline int32_t MatrixIndex(const ResampleFrame& f, const RowTerms& r, int32_t x) {
  const float* m = f.m;
  float dx = float(x) - f.cx;
  return Pick(f, (r.u + m[0] * dx) + m[2], (r.v + m[3] * dx) + m[5], (r.w + m[6] * dx) + m[8]);
}

}  // namespace

int32_t SourceIndex_Scalar(const ResampleFrame& f, int32_t x, int32_t y) {
  RowTerms r = RowTermsOf(f, y);
  return f.kind == RowKind::kTurn ? TurnIndex(f, r, x) : MatrixIndex(f, r, x);
}

// Every matrix kind takes the full formula here: the reference does not lean on the facts the
// vector kernels use.
void SampleRow_Scalar(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c,
                      int32_t first, int32_t count, Pixel* dst) {
  int32_t x = c.x + first;
  if (f.kind == RowKind::kTurn) {
    for (int32_t i = 0; i < count; ++i) {
      int32_t s = TurnIndex(f, r, x + i);
      dst[i] = s < 0 ? kEmptyPixel : f.source[s];
    }
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    int32_t s = MatrixIndex(f, r, x + i);
    dst[i] = s < 0 ? kEmptyPixel : f.source[s];
  }
}

}  // namespace quenlor
