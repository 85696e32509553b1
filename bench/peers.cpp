#include "peers.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "resample/sample_row.h"

namespace quenlor_bench {
namespace {

using quenlor::Pixel;
using quenlor::PixelSurface;

// Where each peer's sampling position lies against the library's, in source pixels. OpenCV
// rounds to the nearest pixel where the library truncates: half a pixel less, and a hair more so
// that whole coordinates are not ties, makes the rounding a truncation. pixman samples at pixel
// centres (x + 0.5, y + 0.5) and truncates a hair below the result: one step of its 16.16 fixed
// point more puts whole coordinates back on their own pixel. Blending, OpenCV puts a pixel's
// centre on its whole coordinate, pixman and the library half a pixel on.
double ShiftOf(bool opencv, Sampling sampling) {
  if (sampling == Sampling::kSmooth) return opencv ? -0.5 : 0.0;
  return opencv ? -0.5 + 1.0 / 4096 : 1.0 / 65536;
}

// pixman works in 16.16 fixed point, homogeneous coordinates included, and every coordinate it
// computes on the picture must stay below 2^15. A projective matrix means the same for any
// multiple of itself: of the multiples whose largest coordinate on the picture lies between
// these, the one whose rounded entries come nearest the exact positions is taken.
constexpr double kPixmanLargestCoordinate = 32000.0;
constexpr double kPixmanSmallestCoordinate = 4096.0;
constexpr double kPixmanScaleStep = 0.998;
constexpr int kPixmanProbes = 32;  // per side: positions compared at (probes + 1)^2 points

bool IsAffine(const PixelMap& map) {
  return map.m[6] == 0.0 && map.m[7] == 0.0 && map.m[8] == 1.0;
}

// Adds `shift` x W to X and to Y: moves every source coordinate by `shift` pixels.
PixelMap Shifted(const PixelMap& map, double shift) {
  PixelMap s = map;
  for (int i = 0; i < 3; ++i) {
    s.m[i] += shift * map.m[6 + i];
    s.m[3 + i] += shift * map.m[6 + i];
  }
  return s;
}

Pixel* Snapshot(const PixelSurface& surface, size_t bytes) {
  Pixel* snapshot = static_cast<Pixel*>(std::malloc(bytes));
  if (snapshot != nullptr) std::memcpy(snapshot, surface.pixels, bytes);
  return snapshot;
}

size_t BytesOf(const PixelSurface& surface) {
  return size_t(surface.width) * size_t(surface.height) * sizeof(Pixel);
}

}  // namespace

PixelMap PixelMapOf(const quenlor::SourceMapping& mapping, int32_t width, int32_t height,
                    int32_t source_width, int32_t source_height) {
  double a[9];
  if (mapping.kind == quenlor::MappingKind::kRotation) {
    double s = mapping.sine, c = mapping.cosine;
    const double turn[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    std::copy(turn, turn + 9, a);
  } else {
    std::copy(mapping.matrix.m, mapping.matrix.m + 9, a);
  }
  // (X, Y, W) = A (x - cx, y - cy, 1) + (source cx, source cy, 0): offsets from the destination's
  // centre, the source's centre added after the matrix, before the division.
  double cx = quenlor::CentreOf(width), cy = quenlor::CentreOf(height);
  double source_cx = quenlor::CentreOf(source_width), source_cy = quenlor::CentreOf(source_height);
  PixelMap map;
  for (int r = 0; r < 3; ++r) {
    const double* row = a + 3 * r;
    double* out = map.m + 3 * r;
    out[0] = row[0];
    out[1] = row[1];
    out[2] = row[2] - row[0] * cx - row[1] * cy + (r == 0 ? source_cx : r == 1 ? source_cy : 0.0);
  }
  return map;
}

void OpenCvDraw(const PixelSurface& destination, const PixelSurface& source, const PixelMap& map,
                Sampling sampling, Edges edges) {
  cv::Mat from(source.height, source.width, CV_8UC4, source.pixels);
  cv::Mat to(destination.height, destination.width, CV_8UC4, destination.pixels);
  PixelMap m = Shifted(map, ShiftOf(true, sampling));
  int flags =
      (sampling == Sampling::kSmooth ? cv::INTER_LINEAR : cv::INTER_NEAREST) | cv::WARP_INVERSE_MAP;
  int border = edges == Edges::kRepeat ? cv::BORDER_WRAP : cv::BORDER_CONSTANT;
  if (IsAffine(m)) {
    cv::warpAffine(from, to, cv::Mat(2, 3, CV_64F, m.m), to.size(), flags, border,
                   cv::Scalar::all(0));
  } else {
    cv::warpPerspective(from, to, cv::Mat(3, 3, CV_64F, m.m), to.size(), flags, border,
                        cv::Scalar::all(0));
  }
}

PixmanMatrix PixmanMatrixOf(const PixelMap& map, int32_t width, int32_t height, Sampling sampling) {
  // Sampled at (x + 0.5, y + 0.5): move back to the library's (x, y) first.
  PixelMap m = Shifted(map, ShiftOf(false, sampling));
  double f[9];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) f[3 * r + c] = m.m[3 * r + c];
    f[3 * r + 2] -= 0.5 * (m.m[3 * r] + m.m[3 * r + 1]);
  }
  // Rounded to the nearest step: pixman's own conversion truncates.
  auto rounded = [&f](double scale) {
    PixmanMatrix t;
    for (int i = 0; i < 9; ++i) t.m[i] = int32_t(std::lround(f[i] * scale * 65536.0));
    return t;
  };
  if (IsAffine(m)) return rounded(1.0);

  // Each coordinate is linear in (x, y): its largest size is at a corner.
  double largest = 0;
  for (double x : {0.0, double(width)}) {
    for (double y : {0.0, double(height)}) {
      for (int r = 0; r < 3; ++r)
        largest = std::max(largest, std::fabs(f[3 * r] * x + f[3 * r + 1] * y + f[3 * r + 2]));
    }
  }
  // How far the rounded matrix moves a position, against the distance between neighbouring
  // pixels' positions there (or one source pixel, where they lie closer): the worst of a grid of
  // destination pixels ahead of the eye. Near a horizon neighbours lie far apart, and an error of
  // a few source pixels picks a pixel as good as the exact one.
  auto exact = [&f](double x, double y, double* px, double* py) {
    double w = f[6] * x + f[7] * y + f[8];
    *px = (f[0] * x + f[1] * y + f[2]) / w;
    *py = (f[3] * x + f[4] * y + f[5]) / w;
    return w;
  };
  auto error = [&](const PixmanMatrix& t) {
    double worst = 0;
    for (int i = 0; i <= kPixmanProbes; ++i) {
      for (int j = 0; j <= kPixmanProbes; ++j) {
        double x = width * double(i) / kPixmanProbes + 0.5,
               y = height * double(j) / kPixmanProbes + 0.5;
        double ex, ey, ax, ay, dx, dy;
        if (!(exact(x, y, &ex, &ey) > 0)) continue;
        exact(x + 1, y, &ax, &ay);
        exact(x, y + 1, &dx, &dy);
        double step = std::max(
            {1.0, std::fabs(ax - ex), std::fabs(ay - ey), std::fabs(dx - ex), std::fabs(dy - ey)});
        double q[3];
        for (int r = 0; r < 3; ++r) q[r] = t.m[3 * r] * x + t.m[3 * r + 1] * y + t.m[3 * r + 2];
        if (!(q[2] > 0)) return HUGE_VAL;
        worst = std::max(
            {worst, std::fabs(q[0] / q[2] - ex) / step, std::fabs(q[1] / q[2] - ey) / step});
      }
    }
    return worst;
  };
  PixmanMatrix best = rounded(kPixmanLargestCoordinate / largest);
  double best_error = error(best);
  for (double target = kPixmanLargestCoordinate; target > kPixmanSmallestCoordinate;
       target *= kPixmanScaleStep) {
    PixmanMatrix t = rounded(target / largest);
    double e = error(t);
    if (e < best_error) {
      best = t;
      best_error = e;
    }
  }
  return best;
}

void PixmanDraw(const PixelSurface& destination, const PixelSurface& source,
                const PixmanMatrix& matrix, Sampling sampling, Edges edges) {
  pixman_image_t* from =
      pixman_image_create_bits_no_clear(PIXMAN_a8r8g8b8, source.width, source.height, source.pixels,
                                        source.width * int(sizeof(Pixel)));
  pixman_image_t* to =
      pixman_image_create_bits_no_clear(PIXMAN_a8r8g8b8, destination.width, destination.height,
                                        destination.pixels, destination.width * int(sizeof(Pixel)));
  pixman_transform_t t;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) t.matrix[r][c] = matrix.m[3 * r + c];
  }
  pixman_image_set_transform(from, &t);
  pixman_image_set_filter(
      from, sampling == Sampling::kSmooth ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr,
      0);
  pixman_image_set_repeat(from,
                          edges == Edges::kRepeat ? PIXMAN_REPEAT_NORMAL : PIXMAN_REPEAT_NONE);
  pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, destination.width,
                           destination.height);
  pixman_image_unref(from);
  pixman_image_unref(to);
}

// In place, as the library works: the bitmap into fresh memory, then warped back from there.
bool OpenCvInPlace(const PixelSurface& surface, const PixelMap& map) {
  Pixel* snapshot = Snapshot(surface, BytesOf(surface));
  if (snapshot == nullptr) return false;
  OpenCvDraw(surface, {surface.width, surface.height, snapshot}, map, Sampling::kNearest,
             Edges::kEmpty);
  std::free(snapshot);
  return true;
}

bool PixmanInPlace(const PixelSurface& surface, const PixmanMatrix& matrix) {
  Pixel* snapshot = Snapshot(surface, BytesOf(surface));
  if (snapshot == nullptr) return false;
  PixmanDraw(surface, {surface.width, surface.height, snapshot}, matrix, Sampling::kNearest,
             Edges::kEmpty);
  std::free(snapshot);
  return true;
}

int OpenCvThreads() {
  return cv::getNumThreads();
}

void MakeOpenCvSingleThreaded() {
  cv::setNumThreads(1);
}

}  // namespace quenlor_bench
