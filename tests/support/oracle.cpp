/*
 * Maps one destination pixel back to the source pixel that nearest sampling picks, with each
 * single-precision step done by its own helper so the rounding follows a fixed order.
 * OracleDrawPosition takes offsets from the destination's centre through the matrix and re-centres
 * them on the source's centre, and Pick turns the position into an index or -1. Turns follow the
 * same road, but their products and sums are taken in double with the library's own sine and
 * cosine, then narrowed once before Place.
 */
#include "oracle.h"

#include <cmath>
#include <cstring>

#include "resample/sine_cosine.h"

namespace quenlor_test {
namespace {

// Each helper is one IEEE operation with its own rounding; nothing is left to the compiler.
float Narrow(double d) {
  return static_cast<float>(d);
}
double Widen(float f) {
  return static_cast<double>(f);
}
float Single(int32_t n) {
  return static_cast<float>(n);
}
float Mul(float a, float b) {
  return a * b;
}
float Add(float a, float b) {
  return a + b;
}
float Sub(float a, float b) {
  return a - b;
}
float Div(float a, float b) {
  return a / b;
}

// Masking off the sign bit makes both +0 and -0 count as zero.
bool IsZero(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return (bits & 0x7FFFFFFFu) == 0;
}

float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The half-extent is taken in single, then 0.001 comes off in double before one narrowing; with
// extent 5 that is 2.5f, then 2.499, then the nearest float to it.
float Centre(int32_t extent) {
  return Narrow(Widen(Mul(Single(extent), 0.5f)) - 0.001);
}

bool InsideAxis(float s, int32_t extent) {
  if (std::isnan(s)) return false;
  return s >= 0.0f && s < Single(extent);  // -0 >= 0 holds
}

// The source a position (sx, sy) selects in a width x height source, or -1.
int64_t Pick(float sx, float sy, int32_t width, int32_t height, bool repeat) {
  // Inside both axes the index truncates toward zero, which equals floor because both coordinates
  // are non-negative here.
  if (InsideAxis(sx, width) && InsideAxis(sy, height)) {
    int64_t ix = static_cast<int64_t>(std::trunc(sx));
    int64_t iy = static_cast<int64_t>(std::trunc(sy));
    return iy * width + ix;
  }
  // NaN and infinity have no residue, so even a repeating draw leaves them empty.
  if (!repeat || !std::isfinite(sx) || !std::isfinite(sy)) return -1;
  // Every finite single is exact in double, and so is its floor.
  return OracleResidue(std::floor(Widen(sy)), height) * width +
         OracleResidue(std::floor(Widen(sx)), width);
}

// The position numerators and a denominator select, re-centred on the source's centre (cx, cy).
void Place(float u, float v, float w, float cx, float cy, float* sx, float* sy) {
  // A denominator of either zero is replaced by the fixed value these bits give, so the division
  // never divides by zero.
  if (IsZero(w)) w = FromBits(0x3A83126Fu);
  *sx = Div(Add(u, cx), w);
  *sy = Div(Add(v, cy), w);
}

}  // namespace

int64_t OracleResidue(double integer, int32_t extent) {
  double r = std::fmod(integer, double(extent));  // exact whatever the magnitude
  // fmod keeps the sign of its dividend: -1 mod 4 gives -1, and adding 4 makes it 3.
  if (r < 0) r += double(extent);
  return static_cast<int64_t>(r);
}

void OracleDrawPosition(const float m[9], const OracleSizes& sizes, int32_t x, int32_t y, float* sx,
                        float* sy) {
  float dx = Sub(Single(x), Centre(sizes.width));
  float dy = Sub(Single(y), Centre(sizes.height));
  // The dy term is added before the dx term, and m[2] comes last; floats are not associative, so
  // this order decides the rounding.
  float u = Add(Add(Mul(m[1], dy), Mul(m[0], dx)), m[2]);
  float v = Add(Add(Mul(m[4], dy), Mul(m[3], dx)), m[5]);
  float w = Add(Add(Mul(m[7], dy), Mul(m[6], dx)), m[8]);
  Place(u, v, w, Centre(sizes.source_width), Centre(sizes.source_height), sx, sy);
}

int64_t OracleDrawSource(const float m[9], uint32_t flags, const OracleSizes& sizes, int32_t x,
                         int32_t y) {
  float sx, sy;
  OracleDrawPosition(m, sizes, x, y, &sx, &sy);
  return Pick(sx, sy, sizes.source_width, sizes.source_height, (flags & kOracleRepeat) != 0);
}

int64_t OracleMatrixSource(const float m[9], int32_t width, int32_t height, int32_t x, int32_t y) {
  // The destination and the source share one size, and no flags are set, so nothing repeats.
  return OracleDrawSource(m, 0, OracleSizes{width, height, width, height}, x, y);
}

OracleTurn OracleTurnOf(float degrees) {
  double theta = (Widen(degrees) * 3.141592653589793) / 180.0;
  OracleTurn turn;
  quenlor::SineCosine(theta, &turn.sine, &turn.cosine);
  return turn;
}

int64_t OracleTurnSource(const OracleTurn& turn, int32_t width, int32_t height, int32_t x,
                         int32_t y) {
  float cx = Centre(width);
  float cy = Centre(height);
  double dx = Widen(Sub(Single(x), cx));
  double dy = Widen(Sub(Single(y), cy));
  double p = dy * -turn.sine;
  double q = dy * turn.cosine;
  double cu = dx * turn.cosine;
  double sv = dx * turn.sine;
  float sx, sy;
  // Each sum is narrowed to single only once, and the denominator is 1, so Place only adds the
  // centre.
  Place(Narrow(cu + p), Narrow(sv + q), 1.0f, cx, cy, &sx, &sy);
  return Pick(sx, sy, width, height, false);
}

int64_t OracleRotationSource(float degrees, int32_t width, int32_t height, int32_t x, int32_t y) {
  return OracleTurnSource(OracleTurnOf(degrees), width, height, x, y);
}

}  // namespace quenlor_test
