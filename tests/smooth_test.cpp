// Smooth sampling: every kernel variant against an independent oracle of the exact integer rule,
// the rule against the real-number blend it stands for, and straight alpha never darkening an
// edge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "resample/cpu_features.h"
#include "resample/resample.h"
#include "smooth_oracle.h"

namespace quenlor {
namespace {

using quenlor_test::Drawing;

struct Variant {
  const char* name;
  CpuFeatures features;
};

const Variant kVariants[] = {{"Scalar", kCpuScalar},
                             {"SSE2", kCpuSse2},
                             {"AVX2", kCpuSse2 | kCpuAvx2},
                             {"AVX512", kCpuSse2 | kCpuAvx2 | kCpuAvx512}};

std::string VariantName(const testing::TestParamInfo<Variant>& info) {
  return info.param.name;
}

class Smooth : public testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    CpuFeatures want = GetParam().features;
    if ((DetectCpuFeatures() & want) != want) GTEST_SKIP() << "this CPU has no " << GetParam().name;
  }

  // Draws d's source into a fresh destination, prefilled with junk, with this variant.
  std::vector<uint32_t> Draw(const Drawing& d) {
    std::vector<uint32_t> out(size_t(d.dst_width) * size_t(d.dst_height), 0xA5A5A5A5u);
    TransformMatrix m;
    std::memcpy(m.m, d.m, sizeof m.m);
    PixelSurface to{d.dst_width, d.dst_height, out.data()};
    PixelSurface from{d.src_width, d.src_height, const_cast<uint32_t*>(d.src)};
    uint32_t flags = kDrawSmooth | (d.repeat ? kDrawRepeat : 0);
    EXPECT_TRUE(ResampleWith(to, from, MatrixMapping(m), flags, GetParam().features));
    return out;
  }

  // Draws d and checks every pixel against the oracle of the integer rule.
  void DrawsTheIntegerRule(const Drawing& d) {
    std::vector<uint32_t> out = Draw(d);
    for (int32_t y = 0; y < d.dst_height; ++y) {
      for (int32_t x = 0; x < d.dst_width; ++x) {
        float sx, sy;
        quenlor_test::OracleDrawPosition(d, x, y, &sx, &sy);
        ASSERT_EQ(out[size_t(y) * d.dst_width + x], quenlor_test::OracleSmoothPixel(d, sx, sy))
            << "at (" << sx << ", " << sy << ")";
      }
    }
  }
};

// The matrix that draws a src picture into dst turned by `degrees` and zoomed by `zoom` about
// both centres, sampling each destination pixel at its centre.
void TurnAndZoom(double degrees, double zoom, float m[9]) {
  double t = degrees * M_PI / 180, c = std::cos(t) / zoom, s = std::sin(t) / zoom;
  const float values[9] = {
      float(c), float(-s), float(0.5 * (c - s)), float(s), float(c), float(0.5 * (s + c)), 0, 0, 1};
  std::memcpy(m, values, sizeof values);
}

float Bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Pictures: anything, opaque, and alpha only 0 or 255 (a sprite), with the colours of
// transparent pixels random too, as real sprites have them.
std::vector<uint32_t> RandomPicture(std::mt19937& rng, int32_t w, int32_t h, int kind) {
  std::vector<uint32_t> p(size_t(w) * size_t(h));
  for (uint32_t& v : p) {
    v = rng();
    if (kind == 1) v |= 0xFF000000u;
    if (kind == 2) v = (rng() & 1) ? v | 0xFF000000u : v & 0x00FFFFFFu;
  }
  return p;
}

void RandomMatrix(std::mt19937& rng, uint32_t n, float m[9]) {
  std::uniform_real_distribution<float> any(-2, 2);
  switch (n % 8) {
    case 0:
    case 1:
      TurnAndZoom(any(rng) * 180, std::exp(any(rng)), m);
      return;
    case 2:  // a perspective view
      for (int i = 0; i < 6; ++i) m[i] = any(rng);
      m[6] = any(rng) * 0.02f;
      m[7] = any(rng) * 0.02f;
      m[8] = 1 + any(rng) * 0.2f;
      return;
    case 3:  // far shifts: exact large positions, repeat's slow path
      TurnAndZoom(any(rng) * 180, 1, m);
      m[2] = any(rng) * 3e7f;
      m[5] = Bits(0x4E800000u + (rng() & 0xFFFFF));  // 2^30 and beyond
      return;
    case 4: {  // special values
      const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                0.0f,
                                -0.0f,
                                Bits(1),
                                1e30f,
                                -1e-30f};
      TurnAndZoom(any(rng) * 180, 1, m);
      m[rng() % 9] = specials[rng() % 7];
      return;
    }
    case 5:  // tiny steps: many positions between two pixel centres
      TurnAndZoom(any(rng) * 180, 1000, m);
      return;
    default:
      for (int i = 0; i < 9; ++i) m[i] = any(rng);
      return;
  }
}

// Every pixel of many drawings, exactly as the oracle of the integer rule gives them; and every
// such pixel within the accuracy the rule promises of the real-number blend.
TEST_P(Smooth, EqualsTheIntegerRuleAndStaysCloseToTheRealBlend) {
  std::mt19937 rng(20261214);
  double worst_alpha = 0, worst_colour = 0;
  for (uint32_t n = 0; n < 1500; ++n) {
    Drawing d{};
    d.src_width = 1 + int32_t(rng() % (n % 10 == 0 ? 300 : 40));
    d.src_height = 1 + int32_t(rng() % 40);
    d.dst_width = 1 + int32_t(rng() % 50);
    d.dst_height = 1 + int32_t(rng() % 30);
    std::vector<uint32_t> src = RandomPicture(rng, d.src_width, d.src_height, int(n % 3));
    d.src = src.data();
    d.repeat = (n / 3) % 2 == 1;
    RandomMatrix(rng, n, d.m);
    std::vector<uint32_t> out = Draw(d);
    for (int32_t y = 0; y < d.dst_height; ++y) {
      for (int32_t x = 0; x < d.dst_width; ++x) {
        float sx, sy;
        quenlor_test::OracleDrawPosition(d, x, y, &sx, &sy);
        uint32_t got = out[size_t(y) * d.dst_width + x];
        uint32_t want = quenlor_test::OracleSmoothPixel(d, sx, sy);
        ASSERT_EQ(got, want) << "case " << n << ", pixel (" << x << ", " << y << ") at (" << sx
                             << ", " << sy << ")" << std::hex << " got " << got << " want " << want;
        double alpha, premultiplied[3];
        if (!quenlor_test::ExactSmoothBlend(d, sx, sy, &alpha, premultiplied)) continue;
        worst_alpha = std::fmax(worst_alpha, std::fabs(double(got >> 24) - alpha));
        for (int c = 0; c < 3; ++c) {
          double ours = double((got >> (8 * c)) & 0xFF) * double(got >> 24) / 255;
          worst_colour = std::fmax(worst_colour, std::fabs(ours - premultiplied[c]));
        }
      }
    }
  }
  std::printf("smooth: worst alpha error %.3f, worst colour x alpha / 255 error %.3f\n",
              worst_alpha, worst_colour);
  EXPECT_LE(worst_alpha, 1.0);
  EXPECT_LE(worst_colour, 1.5);
}

// Positions in steps of an eighth of a pixel either side of the edges where the arithmetic changes
// its way (2^20, 2^22, 2^30, either sign), every lane of a vector straddling them, repeated.
TEST_P(Smooth, PositionsAcrossTheRangeEdgesEqualTheIntegerRule) {
  std::mt19937 rng(20261215);
  std::vector<uint32_t> src = RandomPicture(rng, 7, 5, 0);
  for (float edge : {0x1p20f, 0x1p22f, 0x1p30f}) {
    for (float sign : {-1.0f, 1.0f}) {
      Drawing d{{0x1p-6f, 0, 0, 0, 0x1p-6f, 0, 0, 0, 1}, 49, 49, 7, 5, src.data(), true};
      d.m[2] = sign * edge - 3.25f;  // the source's centre, 3.499, brings it near the edge
      d.m[5] = sign * edge - 2.25f;
      ASSERT_NO_FATAL_FAILURE(DrawsTheIntegerRule(d));
    }
  }
}

// Positions in steps of 1/64 pixel across the half pixel beyond each edge, where the last
// neighbour leaves the source, in vectors whose other lanes touch nothing.
TEST_P(Smooth, PositionsAroundTheSourceEdgesEqualTheIntegerRule) {
  std::mt19937 rng(20261216);
  std::vector<uint32_t> src = RandomPicture(rng, 7, 5, 0);
  // Shifts of the centres' map bringing an edge (or a corner) into the middle of the drawing.
  const float shifts[][2] = {{-4, 0}, {4, 0}, {0, -3}, {0, 3}, {-4, -3}, {4, 3}};
  for (const auto& shift : shifts) {
    Drawing d{
        {0x1p-6f, 0, shift[0], 0, 0x1p-6f, shift[1], 0, 0, 1}, 64, 64, 7, 5, src.data(), false};
    ASSERT_NO_FATAL_FAILURE(DrawsTheIntegerRule(d));
  }
}

// On an opaque picture, away from its edges, every channel is within 1 of the plain bilinear
// blend and alpha stays 255.
TEST_P(Smooth, OpaquePicturesBlendLikePlainBilinear) {
  std::mt19937 rng(7);
  for (uint32_t n = 0; n < 200; ++n) {
    Drawing d{};
    d.src_width = 24;
    d.src_height = 20;
    d.dst_width = 40;
    d.dst_height = 40;
    std::vector<uint32_t> src = RandomPicture(rng, d.src_width, d.src_height, 1);
    d.src = src.data();
    d.repeat = n % 2 == 1;
    TurnAndZoom(double(n) * 7.3, 0.5 + n % 5, d.m);
    std::vector<uint32_t> out = Draw(d);
    for (int32_t y = 0; y < d.dst_height; ++y) {
      for (int32_t x = 0; x < d.dst_width; ++x) {
        float sx, sy;
        quenlor_test::OracleDrawPosition(d, x, y, &sx, &sy);
        bool interior =
            sx >= 0.5f && sx <= d.src_width - 0.5f && sy >= 0.5f && sy <= d.src_height - 0.5f;
        if (!interior && !d.repeat) continue;
        double alpha, exact[3];
        ASSERT_TRUE(quenlor_test::ExactSmoothBlend(d, sx, sy, &alpha, exact));
        uint32_t got = out[size_t(y) * d.dst_width + x];
        ASSERT_EQ(got >> 24, 255u) << "case " << n << " (" << x << ", " << y << ")";
        for (int c = 0; c < 3; ++c) {
          ASSERT_LE(std::fabs(double((got >> (8 * c)) & 0xFF) - exact[c]), 1.0)
              << "case " << n << " (" << x << ", " << y << ") channel " << c;
        }
      }
    }
  }
}

// An opaque red disc on a transparent background, black or white, turned and zoomed: no pixel
// that shows at all is anything but pure red. A blend that ignored alpha would mix in the
// background's colour along the edge.
TEST_P(Smooth, TransparentNeighboursNeverTintAnEdge) {
  const uint32_t kRed = 0xFFFF0000u;
  for (uint32_t background : {0x00000000u, 0x00FFFFFFu}) {
    const int32_t side = 33;
    std::vector<uint32_t> src(side * side, background);
    for (int32_t y = 0; y < side; ++y) {
      for (int32_t x = 0; x < side; ++x) {
        double dx = x - 16, dy = y - 16;
        if (dx * dx + dy * dy <= 12 * 12) src[size_t(y) * side + x] = kRed;
      }
    }
    for (double degrees : {0.0, 10.0, 30.0, 45.0, 77.0}) {
      for (double zoom : {0.6, 1.0, 1.7, 3.0}) {
        Drawing d{};
        d.src_width = d.src_height = side;
        d.dst_width = d.dst_height = 64;
        d.src = src.data();
        TurnAndZoom(degrees, zoom, d.m);
        int shown = 0;
        for (uint32_t p : Draw(d)) {
          if ((p >> 24) == 0) {
            ASSERT_EQ(p, 0u) << "an empty pixel is four zero bytes";
            continue;
          }
          ++shown;
          ASSERT_EQ(p & 0x00FFFFFFu, 0x00FF0000u)
              << std::hex << "background " << background << ", turn " << degrees << ", zoom "
              << zoom << ": pixel " << p;
        }
        EXPECT_GT(shown, 100);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cpu, Smooth, testing::ValuesIn(kVariants), VariantName);

}  // namespace
}  // namespace quenlor
