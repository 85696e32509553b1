// The reference kernel: every step written out in the order the rounding rules give.
#include <cstdint>

#include "resample/filter.h"
#include "resample/sample_row.h"
#include "resample/smooth.h"
#include "resample/wrap.h"

namespace quenlor {
namespace {

// A zero denominator (of either sign) becomes this, the single nearest 0.001 (0x3A83126F).
constexpr float kZeroDenominator = 0.001f;

struct Position {
  float sx;
  float sy;
  float w;  // zero replaced
};

// Steps shared by every mapping: re-centre on the source, then divide.
inline Position Place(const ResampleFrame& f, float u, float v, float w) {
  if (w == 0.0f) w = kZeroDenominator;
  return {(u + f.source_cx) / w, (v + f.source_cy) / w, w};
}

// Nearest: test against the edges and truncate; outside, wrap around when repeating.
inline int32_t Pick(const ResampleFrame& f, Position p) {
  // Written so that NaN fails every comparison and lands outside; -0 passes sx >= 0.
  if (p.sx >= 0.0f && p.sx < f.fw && p.sy >= 0.0f && p.sy < f.fh) {
    return int32_t(p.sy) * f.source_width + int32_t(p.sx);
  }
  return f.repeat ? RepeatedIndex(p.sx, p.sy, f.source_width, f.source_height) : -1;
}

inline Position TurnPosition(const ResampleFrame& f, const RowTerms& r, int32_t x) {
  double dx = double(float(x) - f.cx);
  return Place(f, float(dx * f.cosine + r.turn_u), float(dx * f.sine + r.turn_v), 1.0f);
}

inline Position MatrixPosition(const ResampleFrame& f, const RowTerms& r, int32_t x) {
  const float* m = f.m;
  float dx = float(x) - f.cx;
  return Place(f, (r.u + m[0] * dx) + m[2], (r.v + m[3] * dx) + m[5], (r.w + m[6] * dx) + m[8]);
}

inline Position PositionOf(const ResampleFrame& f, const RowTerms& r, int32_t x) {
  return f.kind == RowKind::kTurn ? TurnPosition(f, r, x) : MatrixPosition(f, r, x);
}

}  // namespace

int32_t SourceIndex_Scalar(const ResampleFrame& f, int32_t x, int32_t y) {
  return Pick(f, PositionOf(f, RowTermsOf(f, y), x));
}

// Every matrix kind takes the full formula here: the reference does not lean on the facts the
// vector kernels use.
void SampleRow_Scalar(const ResampleFrame& f, const RowTerms& r, const ColumnTerms& c,
                      int32_t first, int32_t count, Pixel* dst) {
  int32_t x = c.x + first;
  for (int32_t i = 0; i < count; ++i) {
    Position p = PositionOf(f, r, x + i);
    if (f.filter) {
      dst[i] = FilteredPixel(f, p.sx, p.sy, p.w);
    } else if (f.smooth) {
      dst[i] = SmoothPixel(f, p.sx, p.sy);
    } else {
      int32_t s = Pick(f, p);
      dst[i] = s < 0 ? kEmptyPixel : f.source[s];
    }
  }
}

void SampleRows_Scalar(const ResampleFrame& f, int32_t y0, int32_t y1, const ColumnTerms& c,
                       int32_t first, int32_t count, Pixel* dst, size_t stride) {
  for (int32_t y = y0; y < y1; ++y, dst += stride) {
    SampleRow_Scalar(f, RowTermsOf(f, y), c, first, count, dst);
  }
}

}  // namespace quenlor
