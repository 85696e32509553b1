#include "tools/screen_moves.h"

#include <cfloat>
#include <cmath>

namespace quenlor_tools {
namespace {

constexpr double kPi = 3.141592653589793;

ScreenMove Make(double m0, double m1, double m2, double m3, double m4, double m5, double m6,
                double m7, double m8) {
  return ScreenMove{{m0, m1, m2, m3, m4, m5, m6, m7, m8}};
}

// The library's centre for an extent: the single nearest extent / 2 - 0.001.
double CentreOf(int32_t extent) {
  return double(float(double(extent) * 0.5 - 0.001));
}

// Where a moved picture `moved` pixels across lands against the centre of a destination `dest`
// pixels across: half a pixel back when both are whole and differ by an odd number.
double Placement(double moved, int32_t dest) {
  if (!std::isfinite(moved) || moved != std::floor(moved)) return 0.0;
  return std::fmod(double(dest) - moved, 2.0) == 0.0 ? 0.0 : -0.5;
}

}  // namespace

ScreenMove IdentityMove() {
  return Make(1, 0, 0, 0, 1, 0, 0, 0, 1);
}

ScreenMove Then(const ScreenMove& first, const ScreenMove& next) {
  ScreenMove r;
  const double* a = next.m;
  const double* b = first.m;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r.m[i * 3 + j] = (a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j]) + a[i * 3 + 2] * b[6 + j];
    }
  }
  return r;
}

void SineCosine(double degrees, double* sine, double* cosine) {
  double quarters = degrees / 90.0;
  if (quarters == std::floor(quarters)) {
    static const double kCos[4] = {1, 0, -1, 0};
    static const double kSin[4] = {0, 1, 0, -1};
    double k = std::fmod(quarters, 4.0);
    if (k < 0) k += 4.0;
    *cosine = kCos[int(k)];
    *sine = kSin[int(k)];
  } else {
    double radians = degrees * kPi / 180.0;
    *cosine = std::cos(radians);
    *sine = std::sin(radians);
  }
}

ScreenMove Turn(double degrees) {
  double c;
  double s;
  SineCosine(degrees, &s, &c);
  // With y down, (c, s) points clockwise from the x axis.
  return Make(c, -s, 0, s, c, 0, 0, 0, 1);
}

ScreenMove Stretch(double x, double y) {
  return Make(x, 0, 0, 0, y, 0, 0, 0, 1);
}

ScreenMove Skew(double x, double y) {
  return Make(1, -x, 0, -y, 1, 0, 0, 0, 1);
}

ScreenMove Shift(double x, double y) {
  return Make(1, 0, x, 0, 1, y, 0, 0, 1);
}

ScreenMove Floor(double tilt, double distance) {
  double radians = tilt * kPi / 180.0;
  double c = std::cos(radians);
  double s = std::sin(radians);
  // A point y pixels below the centre tips to depth distance - y * s and height y * c; the
  // eye divides by depth / distance.
  return Make(1, 0, 0, 0, c, 0, 0, -s / distance, 1);
}

std::string FloorProblem(double tilt, double distance) {
  if (!(tilt > -90.0 && tilt < 90.0))
    return "the tilt must lie strictly between -90 and 90 degrees";
  if (!(distance > 0.0) || std::isinf(distance)) return "the distance must be above 0";
  return "";
}

namespace {

// DrawMatrix, or with `exact_middles` SmoothDrawMatrix.
bool MatrixAbout(const ScreenMove& move, int32_t source_width, int32_t source_height,
                 int32_t dest_width, int32_t dest_height, bool exact_middles,
                 quenlor::TransformMatrix* matrix, std::string* error) {
  const double* a = move.m;
  // The inverse, by the adjugate: where in the picture each point of the result comes from.
  double c0 = a[4] * a[8] - a[5] * a[7];
  double c1 = a[5] * a[6] - a[3] * a[8];
  double c2 = a[3] * a[7] - a[4] * a[6];
  double det = (a[0] * c0 + a[1] * c1) + a[2] * c2;
  if (det == 0.0) {
    *error = "the moves squash the picture flat (a zoom or stretch by 0?): nothing can be drawn";
    return false;
  }
  if (!std::isfinite(det)) {
    *error =
        "the moves make the picture larger than the library's numbers reach (a huge zoom or "
        "stretch?): nothing can be drawn";
    return false;
  }
  double b[9] = {c0 / det, (a[2] * a[7] - a[1] * a[8]) / det, (a[1] * a[5] - a[2] * a[4]) / det,
                 c1 / det, (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
                 c2 / det, (a[1] * a[6] - a[0] * a[7]) / det, (a[0] * a[4] - a[1] * a[3]) / det};
  // Stored rows run bottom-up: y offsets change sign on the way in and on the way out.
  b[1] = -b[1];
  b[3] = -b[3];
  b[5] = -b[5];
  b[7] = -b[7];
  // Into a destination of another size, a move that is not a perspective one lands the picture
  // half a pixel left (or up) where it spans a whole number of pixels whose difference from the
  // destination's is odd.
  double tx = 0.0;
  double ty = 0.0;
  if (a[6] == 0.0 && a[7] == 0.0 && a[8] == 1.0 &&
      (source_width != dest_width || source_height != dest_height)) {
    tx = Placement(std::fabs(a[0]) * source_width + std::fabs(a[1]) * source_height, dest_width);
    ty = Placement(std::fabs(a[3]) * source_width + std::fabs(a[4]) * source_height, dest_height);
  }
  // The library measures a pixel's offset from its corner; sample at its centre instead, moved
  // by that placement (up on screen is down in stored rows).
  double ox = 0.5 - tx;
  double oy = 0.5 + ty;
  if (exact_middles) {
    ox += CentreOf(dest_width) - double(dest_width) * 0.5;
    oy += CentreOf(dest_height) - double(dest_height) * 0.5;
  }
  for (int i = 0; i < 3; ++i) b[i * 3 + 2] = (b[i * 3 + 2] + ox * b[i * 3]) + oy * b[i * 3 + 1];
  // The library adds the centre back before dividing by w, so fold cx * w - cx into the
  // first row (and cy into the second) to divide the offsets alone.
  double cx = CentreOf(source_width);
  double cy = CentreOf(source_height);
  double l[9] = {b[0] + cx * b[6],
                 b[1] + cx * b[7],
                 b[2] + cx * (b[8] - 1.0),
                 b[3] + cy * b[6],
                 b[4] + cy * b[7],
                 b[5] + cy * (b[8] - 1.0),
                 b[6],
                 b[7],
                 b[8]};
  if (exact_middles) {
    // Offsets from the source's middle, which the library's centre then replaces.
    double hx = double(source_width) * 0.5;
    double hy = double(source_height) * 0.5;
    l[0] = b[0] + hx * b[6];
    l[1] = b[1] + hx * b[7];
    l[2] = b[2] + (hx * b[8] - cx);
    l[3] = b[3] + hy * b[6];
    l[4] = b[4] + hy * b[7];
    l[5] = b[5] + (hy * b[8] - cy);
  }
  for (int i = 0; i < 9; ++i) {
    if (!(std::fabs(l[i]) <= FLT_MAX)) {
      *error =
          "the moves need numbers beyond the library's range (a zoom near 0 or near infinity?)";
      return false;
    }
    matrix->m[i] = float(l[i]);
  }
  return true;
}

}  // namespace

bool LibraryMatrix(const ScreenMove& move, int32_t width, int32_t height,
                   quenlor::TransformMatrix* matrix, std::string* error) {
  return DrawMatrix(move, width, height, width, height, matrix, error);
}

bool DrawMatrix(const ScreenMove& move, int32_t source_width, int32_t source_height,
                int32_t dest_width, int32_t dest_height, quenlor::TransformMatrix* matrix,
                std::string* error) {
  return MatrixAbout(move, source_width, source_height, dest_width, dest_height, false, matrix,
                     error);
}

bool SmoothDrawMatrix(const ScreenMove& move, int32_t source_width, int32_t source_height,
                      int32_t dest_width, int32_t dest_height, quenlor::TransformMatrix* matrix,
                      std::string* error) {
  return MatrixAbout(move, source_width, source_height, dest_width, dest_height, true, matrix,
                     error);
}

}  // namespace quenlor_tools
