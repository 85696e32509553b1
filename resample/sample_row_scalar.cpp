#include <cstdint>

#include "resample/sample_row.h"

namespace quenlor {
namespace {

// A zero denominator (of either sign) becomes this, the single nearest 0.001 (0x3A83126F).
constexpr float kZeroDenominator = 0.001f;

// Steps shared by every mapping: re-centre, divide, test against the edges, truncate.
inline int32_t Pick(const ResampleFrame& f, float u, float v, float w) {
  if (w == 0.0f) w = kZeroDenominator;
  float sx = (u + f.cx) / w;
  float sy = (v + f.cy) / w;
  // Written so that NaN fails every comparison and lands outside; -0 passes sx >= 0.
  if (!(sx >= 0.0f && sx < f.fw && sy >= 0.0f && sy < f.fh)) return -1;
  return int32_t(sy) * f.width + int32_t(sx);
}

inline float OffsetOf(int32_t i, float centre) { return float(i) - centre; }

}  // namespace

float CentreOf(int32_t extent) { return float(double(float(extent) * 0.5f) - 0.001); }

ResampleFrame MakeFrame(const PixelSurface& surface, const Pixel* snapshot) {
  ResampleFrame f;
  f.snapshot = snapshot;
  f.width = surface.width;
  f.height = surface.height;
  f.cx = CentreOf(surface.width);
  f.cy = CentreOf(surface.height);
  f.fw = float(surface.width);
  f.fh = float(surface.height);
  return f;
}

int32_t SourceIndex_Scalar(const ResampleFrame& f, const SourceMapping& mapping, int32_t x,
                           int32_t y) {
  float dx = OffsetOf(x, f.cx);
  float dy = OffsetOf(y, f.cy);
  if (mapping.kind == MappingKind::kRotation) {
    double p = double(dy) * -mapping.sine;
    double q = double(dy) * mapping.cosine;
    float u = float(double(dx) * mapping.cosine + p);
    float v = float(double(dx) * mapping.sine + q);
    return Pick(f, u, v, 1.0f);
  }
  const float* m = mapping.matrix.m;
  float u = (m[1] * dy + m[0] * dx) + m[2];
  float v = (m[4] * dy + m[3] * dx) + m[5];
  float w = (m[7] * dy + m[6] * dx) + m[8];
  return Pick(f, u, v, w);
}

void SampleRow_Scalar(const ResampleFrame& f, const SourceMapping& mapping, int32_t y,
                      Pixel* row) {
  float dy = OffsetOf(y, f.cy);
  if (mapping.kind == MappingKind::kRotation) {
    double s = mapping.sine;
    double c = mapping.cosine;
    double p = double(dy) * -s;
    double q = double(dy) * c;
    for (int32_t x = 0; x < f.width; ++x) {
      double dx = double(OffsetOf(x, f.cx));
      int32_t i = Pick(f, float(dx * c + p), float(dx * s + q), 1.0f);
      row[x] = i < 0 ? kEmptyPixel : f.snapshot[i];
    }
    return;
  }
  const float* m = mapping.matrix.m;
  for (int32_t x = 0; x < f.width; ++x) {
    float dx = OffsetOf(x, f.cx);
    float u = (m[1] * dy + m[0] * dx) + m[2];
    float v = (m[4] * dy + m[3] * dx) + m[5];
    float w = (m[7] * dy + m[6] * dx) + m[8];
    int32_t i = Pick(f, u, v, w);
    row[x] = i < 0 ? kEmptyPixel : f.snapshot[i];
  }
}

}  // namespace quenlor
