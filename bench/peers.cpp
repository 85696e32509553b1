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

// OpenCV rounds to the nearest pixel where the library truncates; half a pixel less, and a hair
// more so that whole coordinates are not ties, makes the rounding a truncation.
constexpr double kOpenCvShift = -0.5 + 1.0 / 4096;

// pixman samples at pixel centres (x + 0.5, y + 0.5) and truncates a hair below the result; one
// step of its 16.16 fixed point more puts whole coordinates back on their own pixel.
constexpr double kPixmanShift = 1.0 / 65536;

// pixman works in 16.16 fixed point, homogeneous coordinates included. A projective matrix means
// the same for any multiple of itself: it is scaled so that the largest coordinate it gives on the
// picture is this, which keeps its small terms' digits and its results in range.
constexpr double kPixmanLargestCoordinate = 16384.0;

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

PixelMap PixelMapOf(const quenlor::SourceMapping& mapping, int32_t width, int32_t height) {
  double a[9];
  if (mapping.kind == quenlor::MappingKind::kRotation) {
    double s = mapping.sine, c = mapping.cosine;
    const double turn[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    std::copy(turn, turn + 9, a);
  } else {
    std::copy(mapping.matrix.m, mapping.matrix.m + 9, a);
  }
  // (X, Y, W) = A (x - cx, y - cy, 1) + (cx, cy, 0): the centre is added after the matrix, before
  // the division.
  double cx = quenlor::CentreOf(width), cy = quenlor::CentreOf(height);
  PixelMap map;
  for (int r = 0; r < 3; ++r) {
    const double* row = a + 3 * r;
    double* out = map.m + 3 * r;
    out[0] = row[0];
    out[1] = row[1];
    out[2] = row[2] - row[0] * cx - row[1] * cy + (r == 0 ? cx : r == 1 ? cy : 0.0);
  }
  return map;
}

bool OpenCvInPlace(const PixelSurface& surface, const PixelMap& map) {
  size_t bytes = BytesOf(surface);
  Pixel* snapshot = Snapshot(surface, bytes);
  if (snapshot == nullptr) return false;
  cv::Mat source(surface.height, surface.width, CV_8UC4, snapshot);
  cv::Mat bitmap(surface.height, surface.width, CV_8UC4, surface.pixels);
  PixelMap m = Shifted(map, kOpenCvShift);
  const int flags = cv::INTER_NEAREST | cv::WARP_INVERSE_MAP;
  if (IsAffine(m)) {
    cv::warpAffine(source, bitmap, cv::Mat(2, 3, CV_64F, m.m), bitmap.size(), flags,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
  } else {
    cv::warpPerspective(source, bitmap, cv::Mat(3, 3, CV_64F, m.m), bitmap.size(), flags,
                        cv::BORDER_CONSTANT, cv::Scalar::all(0));
  }
  std::free(snapshot);
  return true;
}

bool PixmanInPlace(const PixelSurface& surface, const PixelMap& map) {
  size_t bytes = BytesOf(surface);
  Pixel* snapshot = Snapshot(surface, bytes);
  if (snapshot == nullptr) return false;
  int stride = surface.width * int(sizeof(Pixel));
  pixman_image_t* source = pixman_image_create_bits_no_clear(PIXMAN_a8r8g8b8, surface.width,
                                                             surface.height, snapshot, stride);
  pixman_image_t* bitmap = pixman_image_create_bits_no_clear(
      PIXMAN_a8r8g8b8, surface.width, surface.height, surface.pixels, stride);

  // Sampled at (x + 0.5, y + 0.5): move back to the library's (x, y) first.
  PixelMap m = Shifted(map, kPixmanShift);
  pixman_f_transform f;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) f.m[r][c] = m.m[3 * r + c];
    f.m[r][2] -= 0.5 * (m.m[3 * r] + m.m[3 * r + 1]);
  }
  if (!IsAffine(m)) {
    // Each coordinate is linear in (x, y): its largest size is at a corner.
    double largest = 0;
    for (double x : {0.0, double(surface.width)}) {
      for (double y : {0.0, double(surface.height)}) {
        for (auto& row : f.m)
          largest = std::max(largest, std::fabs(row[0] * x + row[1] * y + row[2]));
      }
    }
    for (auto& row : f.m) {
      for (double& v : row) v *= kPixmanLargestCoordinate / largest;
    }
  }
  // Rounded to the nearest step: pixman's own conversion truncates.
  pixman_transform_t t;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) t.matrix[r][c] = pixman_fixed_t(std::lround(f.m[r][c] * 65536.0));
  }
  pixman_image_set_transform(source, &t);
  pixman_image_set_filter(source, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_set_repeat(source, PIXMAN_REPEAT_NONE);
  pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, bitmap, 0, 0, 0, 0, 0, 0, surface.width,
                           surface.height);
  pixman_image_unref(source);
  pixman_image_unref(bitmap);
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
