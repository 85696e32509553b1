/*
 * Builds four scenes and measures a drawing function against a brute-force reference of each.
 * QualityFrames slides each scene's float matrix by thirds of a pixel. For each frame, TruthOf
 * averages many samples over every destination pixel's footprint, giving a premultiplied truth and
 * a mask of far-field pixels. MeasureQuality draws every frame through the given QualityDraw and
 * compares. Error and fringe come from the first frame, and flicker from each later frame against
 * the one before. Position adds the source's Centre before dividing by w, and CameraMatrix
 * subtracts the map's Centre to cancel it.
 */
#include "filter_quality.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quenlor_test {
namespace {

// The library's centre of an axis: narrow(single(n) x 0.5 - 0.001).
double Centre(int32_t n) {
  // For n = 320 this is float 160, minus 0.001 in double, then rounded to the float nearest
  // 159.999.
  return double(float(double(float(n) * 0.5f) - 0.001));
}

uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return a << 24 | r << 16 | g << 8 | b;
}

QualityScene Sea() {
  QualityScene s{"tiled sea", 64, 64, {}, 320, 240, true, {}};
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      bool light = ((x / 8) + (y / 8)) % 2 == 0;
      s.source.push_back(light ? Rgba(230, 240, 255, 255) : Rgba(20, 70, 160, 255));
    }
  }
  CameraMatrix(512, 512, 20, 40, 0.2, 64, 64, s.width, s.height, s.matrix);
  return s;
}

// Stripes two pixels wide along the map's y, so that they run away from an eye looking up the
// map, and round holes whose transparent pixels are black.
QualityScene Stripes(double heading) {
  QualityScene s{heading == 0 ? "stripes ahead, holes" : "stripes turned, holes",
                 1024,
                 1024,
                 {},
                 320,
                 240,
                 false,
                 {}};
  for (int32_t y = 0; y < 1024; ++y) {
    for (int32_t x = 0; x < 1024; ++x) {
      // hx and hy are offsets from the middle of each 96-pixel cell, so each hole is a disc of
      // radius 14 at (48 + 96i, 48 + 96j); p = 0 means alpha 0, so a hole adds nothing to a
      // premultiplied average.
      int32_t hx = x % 96 - 48, hy = y % 96 - 48;
      uint32_t p = (x / 2) % 2 == 0 ? Rgba(250, 220, 60, 255) : Rgba(40, 150, 70, 255);
      if (hx * hx + hy * hy < 14 * 14) p = 0;
      s.source.push_back(p);
    }
  }
  // The eye sits near the map's bottom edge at y = 980, facing -y at heading 0, and the stripes
  // vary only with x. With repeat off, the truth beyond the map is transparent.
  CameraMatrix(512, 980, heading, 48, 0.2, 1024, 1024, s.width, s.height, s.matrix);
  return s;
}

// Rings and fine checks with a transparent corner, shrunk to 1/6 and turned 20 degrees.
QualityScene Picture() {
  QualityScene s{"picture at 1/6, turned", 960, 720, {}, 200, 150, false, {}};
  for (int32_t y = 0; y < 720; ++y) {
    for (int32_t x = 0; x < 960; ++x) {
      double r = std::hypot(x - 480.0, y - 360.0);
      uint32_t ring = (int32_t(r / 3) % 2) ? 230 : 30;
      uint32_t check = ((x / 3 + y / 5) % 2) ? 200 : 60;
      uint32_t a = x + y < 200 ? 0 : 255;
      s.source.push_back(a == 0 ? 0 : Rgba(ring, check, (x * 7 + y * 3) % 256, a));
    }
  }
  // Destination offsets become source offsets six times as long, turned 20 degrees, and Position
  // adds the source centre. 200 x 150 scaled by 6 reaches 1200 x 900, past the 960 x 720 source,
  // so the outer pixels sample transparent zero.
  double t = 20 * M_PI / 180, k = 6;
  const float m[9] = {float(k * std::cos(t)),
                      float(-k * std::sin(t)),
                      0,
                      float(k * std::sin(t)),
                      float(k * std::cos(t)),
                      0,
                      0,
                      0,
                      1};
  std::memcpy(s.matrix, m, sizeof m);
  return s;
}

struct Shade {
  double c[4];  // colour x alpha / 255 (blue, green, red), alpha
};

Shade ShadeOf(uint32_t p) {
  double a = p >> 24;
  Shade s;
  // Premultiplies: channel 200 at alpha 128 becomes 200 x 128 / 255, about 100.4, so transparent
  // pixels weigh nothing whatever their colour.
  for (int c = 0; c < 3; ++c) s.c[c] = ((p >> (8 * c)) & 0xFF) * a / 255;
  s.c[3] = a;
  return s;
}

// The source position of destination offset (dx, dy) through m, in double; false behind the eye.
bool Position(const QualityScene& s, const double* m, double dx, double dy, double* sx,
              double* sy) {
  double w = m[6] * dx + m[7] * dy + m[8];
  if (!(w > 0)) return false;
  *sx = (m[0] * dx + m[1] * dy + m[2] + Centre(s.source_width)) / w;
  *sy = (m[3] * dx + m[4] * dy + m[5] + Centre(s.source_height)) / w;
  return true;
}

// The truth of one frame, denser along the side that covers more source pixels.
void TruthOf(const QualityScene& s, const double* m, QualityFrame* t) {
  size_t count = size_t(s.width) * size_t(s.height);
  t->truth.assign(4 * count, 0.0);
  t->far.assign(count, 0);
  double cx = Centre(s.width), cy = Centre(s.height);
  for (int32_t y = 0; y < s.height; ++y) {
    for (int32_t x = 0; x < s.width; ++x) {
      // dx and dy treat the pixel as centred on its offset, and the sample grid below spans dx -
      // 0.5 to dx + 0.5. A pixel skipped by a continue keeps far 0 and truth 0.
      double dx = x - cx, dy = y - cy, sx, sy, ax, ay, bx, by;
      if (!Position(s, m, dx, dy, &sx, &sy) || !Position(s, m, dx + 1, dy, &ax, &ay) ||
          !Position(s, m, dx, dy + 1, &bx, &by)) {
        continue;
      }
      double across = std::hypot(ax - sx, ay - sy), down = std::hypot(bx - sx, by - sy);
      double longest = std::max(across, down);
      if (!(longest <= 64)) continue;
      size_t i = size_t(y) * size_t(s.width) + size_t(x);
      t->far[i] = longest >= 4;
      // Each side gets at least two samples per source pixel, capped at 64: across = 5.3 gives
      // ceil(10.6) = 11, and anything under 1 still gets 2.
      int nx = std::clamp(int(std::ceil(2 * across)), 2, 64);
      int ny = std::clamp(int(std::ceil(2 * down)), 2, 64);
      Shade sum{};
      int n = 0;
      for (int j = 0; j < ny; ++j) {
        for (int k = 0; k < nx; ++k) {
          double px, py;
          // Samples behind the eye are not counted in n, so the average covers only the visible
          // part. If none are visible, the truth stays 0.
          if (!Position(s, m, dx + (k + 0.5) / nx - 0.5, dy + (j + 0.5) / ny - 0.5, &px, &py)) {
            continue;
          }
          double fx = std::floor(px), fy = std::floor(py);
          uint32_t p = 0;
          if (s.repeat) {
            // The floor-based wrap handles negatives: fx = -3 on a 64-wide source becomes 61.
            // Without repeat, off-source samples keep p = 0 and still count in n.
            fx -= std::floor(fx / s.source_width) * s.source_width;
            fy -= std::floor(fy / s.source_height) * s.source_height;
          }
          if (fx >= 0 && fy >= 0 && fx < s.source_width && fy < s.source_height) {
            p = s.source[size_t(fy) * size_t(s.source_width) + size_t(fx)];
          }
          Shade one = ShadeOf(p);
          for (int c = 0; c < 4; ++c) sum.c[c] += one.c[c];
          ++n;
        }
      }
      for (int c = 0; c < 4; ++c) t->truth[4 * i + size_t(c)] = n > 0 ? sum.c[c] / n : 0;
    }
  }
}

Shade TruthAt(const QualityFrame& f, size_t i) {
  Shade s;
  for (int c = 0; c < 4; ++c) s.c[c] = f.truth[4 * i + size_t(c)];
  return s;
}

double Difference(const Shade& a, const Shade& b) {
  double d = 0;
  for (int c = 0; c < 4; ++c) d += std::fabs(a.c[c] - b.c[c]);
  return d / 4;
}

}  // namespace

void CameraMatrix(double x, double y, double heading, double height, double horizon,
                  int32_t map_width, int32_t map_height, int32_t width, int32_t height_px,
                  float m[9]) {
  // Focal = width / 2 makes the half-width span 45 degrees. Tilt puts w = 0 on the horizon row:
  // for 320 x 240 at horizon 0.2, tilt = atan(0.3 x 240 / 160) = atan(0.45). Then w is zero at dy
  // = -160 x 0.45 = -72, about row 48 = 0.2 x 240.
  double focal = 0.5 * width, turn = heading * M_PI / 180;
  double tilt = std::atan((0.5 - horizon) * height_px / focal);
  double ahead_x = std::sin(turn), ahead_y = -std::cos(turn);
  double right_x = std::cos(turn), right_y = std::sin(turn);
  // w is depth over the eye's height, and along is forward distance. The numerator with Position's
  // added centre works out to right x dx + ahead x along + x x w, so the map point is the eye plus
  // that offset over w.
  double w_dy = std::cos(tilt) / height, w_1 = focal * std::sin(tilt) / height;
  double along_dy = -std::sin(tilt), along_1 = focal * std::cos(tilt);
  const double v[9] = {right_x,
                       along_dy * ahead_x + x * w_dy,
                       along_1 * ahead_x + x * w_1 - Centre(map_width),
                       right_y,
                       along_dy * ahead_y + y * w_dy,
                       along_1 * ahead_y + y * w_1 - Centre(map_height),
                       0,
                       w_dy,
                       w_1};
  for (int i = 0; i < 9; ++i) m[i] = float(v[i]);
}

std::vector<QualityScene> QualityScenes() {
  return {Sea(), Stripes(0), Stripes(30), Picture()};
}

std::vector<QualityFrame> QualityFrames(const QualityScene& s) {
  constexpr int kFrames = 4;
  std::vector<QualityFrame> frames(kFrames);
  for (int frame = 0; frame < kFrames; ++frame) {
    // The view slides a third of a pixel: destination offsets move by that much.
    double slide = frame / 3.0, m[9];
    for (int i = 0; i < 9; ++i) m[i] = s.matrix[i];
    // Adding columns 0, 3 and 6 times slide is the same as feeding dx + slide to the matrix, so
    // frame 3 slides a whole pixel.
    m[2] += m[0] * slide, m[5] += m[3] * slide, m[8] += m[6] * slide;
    for (int i = 0; i < 9; ++i) frames[frame].matrix[i] = float(m[i]);
    // Reading the rounded floats back means the truth uses exactly the matrix the drawing gets.
    for (int i = 0; i < 9; ++i) m[i] = frames[frame].matrix[i];
    TruthOf(s, m, &frames[frame]);
  }
  return frames;
}

QualityFigures MeasureQuality(const QualityScene& s, const std::vector<QualityFrame>& frames,
                              const QualityDraw& draw) {
  size_t count = size_t(s.width) * size_t(s.height);
  std::vector<uint32_t> out(count), drawn_before;
  QualityFigures f{};
  double error = 0, change = 0, truth_change = 0, fringe = 0;
  int64_t far = 0, moving = 0, fringed = 0;
  for (size_t frame = 0; frame < frames.size(); ++frame) {
    const QualityFrame& now = frames[frame];
    draw(s, now.matrix, out.data());
    for (size_t i = 0; i < count; ++i) {
      if (!now.far[i]) continue;
      Shade got = ShadeOf(out[i]), truth = TruthAt(now, i);
      // Error, fringe and far_pixels come from the first frame only.
      if (frame == 0) {
        error += Difference(got, truth);
        ++far;
        // Darker than the truth's colour where the drawing is half-transparent and the truth's
        // colour means something.
        uint32_t a = out[i] >> 24;
        if (a > 0 && a < 255 && truth.c[3] > 16) {
          double darker = 0;
          for (int c = 0; c < 3; ++c) {
            // Multiplying the truth colour by 255 / alpha undoes the premultiply, for comparison
            // with the drawing's straight colour. A positive result means the drawing is darker.
            darker += truth.c[c] * 255 / truth.c[3] - double((out[i] >> (8 * c)) & 0xFF);
          }
          fringe += darker / 3;
          ++fringed;
        }
      } else if (frames[frame - 1].far[i]) {
        change += Difference(got, ShadeOf(drawn_before[i]));
        truth_change += Difference(truth, TruthAt(frames[frame - 1], i));
        ++moving;
      }
    }
    drawn_before = out;
  }
  f.far_pixels = far;
  f.error = far > 0 ? error / double(far) : 0;
  // Flicker is not clamped and goes negative when the drawing changes less than the truth; fringe
  // is clamped at 0.
  f.flicker = moving > 0 ? (change - truth_change) / double(moving) : 0;
  f.fringe = fringed > 0 ? std::max(0.0, fringe / double(fringed)) : 0;
  return f;
}

}  // namespace quenlor_test
