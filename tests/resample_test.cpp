// The resampler and the host record access, below the exported entry points.
#include "resample/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "boundary/host_bitmap.h"
#include "oracle.h"
#include "resample/pixel_surface.h"
#include "resample/sample_row.h"

namespace quenlor {
namespace {

TEST(HostBitmap, ObjectAddressIsTwiceTheHandleIn32Bits) {
  EXPECT_EQ(HostObjectAddress(8), 16u);
  EXPECT_EQ(HostObjectAddress(0x40000000), 0x80000000u);
  EXPECT_EQ(HostObjectAddress(0x7FFFFFFF), 0xFFFFFFFEu);
  EXPECT_EQ(HostObjectAddress(-1), 0xFFFFFFFEu);
  EXPECT_EQ(HostObjectAddress(INT32_MIN), 0u);
}

TEST(Surface, ClassifiesEverySize) {
  struct {
    int32_t w, h;
    SurfaceShape shape;
  } const cases[] = {
      {1, 1, SurfaceShape::kDrawable},
      {0, 5, SurfaceShape::kEmpty},
      {5, 0, SurfaceShape::kEmpty},
      {0, 0, SurfaceShape::kEmpty},
      {-1, 5, SurfaceShape::kRejected},
      {5, -1, SurfaceShape::kRejected},
      {0, -1, SurfaceShape::kRejected},
      {INT32_MIN, INT32_MIN, SurfaceShape::kRejected},
      {32767, 32767, SurfaceShape::kDrawable},   // 2^30 - 65535 pixels
      {1073741823, 1, SurfaceShape::kDrawable},  // 2^30 - 1
      {1073741824, 1, SurfaceShape::kRejected},  // 2^30
      {32768, 32768, SurfaceShape::kRejected},   // 2^30
      {46341, 46341, SurfaceShape::kRejected},   // past a signed int
      {65536, 65536, SurfaceShape::kRejected},   // 2^32 wraps to 0 in 32 bits
      {65537, 65537, SurfaceShape::kRejected},   // wraps to 131073
      {INT32_MAX, 2, SurfaceShape::kRejected},   // wraps to -2
      {INT32_MAX, INT32_MAX, SurfaceShape::kRejected},
  };
  for (const auto& c : cases) {
    PixelSurface s{c.w, c.h, nullptr};
    EXPECT_EQ(ClassifySurface(s), c.shape) << c.w << "x" << c.h;
  }
}

TEST(Resample, CentreFallsAHairShortOfTheMiddle) {
  EXPECT_EQ(CentreOf(4), 0x1.ffbe76p+0f);
  EXPECT_EQ(CentreOf(1), float(0.5 - 0.001));
  EXPECT_EQ(CentreOf(65536), 0x1.fffffep+14f);  // one step below 32768
  EXPECT_EQ(CentreOf(1 << 26), 0x1p+25f);       // here 0.001 is lost in rounding
}

// Exact quarter and half turns at the largest sizes, checked on the mapping alone so that no
// picture has to exist: every pixel of small pictures, and for large ones the border rows and
// columns, the middle ones and a scatter of others.
using Rule = int64_t (*)(int64_t x, int64_t y, int64_t w, int64_t h);

int64_t HalfTurn(int64_t x, int64_t y, int64_t w, int64_t h) {
  return (h - 1 - y) * w + (w - 1 - x);
}
int64_t QuarterTurn(int64_t x, int64_t y, int64_t n, int64_t) {
  return x * n + (n - 1 - y);
}
int64_t QuarterTurnBack(int64_t x, int64_t y, int64_t n, int64_t) {
  return (n - 1 - x) * n + y;
}

template <typename SourceOf>
void CheckTurn(int32_t w, int32_t h, Rule rule, SourceOf source_of) {
  auto check = [&](int32_t x, int32_t y) {
    ASSERT_EQ(source_of(x, y), rule(x, y, w, h))
        << w << "x" << h << " at (" << x << ", " << y << ")";
  };
  if (int64_t(w) * h <= (int64_t{1} << 22)) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) check(x, y);
    return;
  }
  const int32_t rows[] = {0, 1, h / 2 - 1, h / 2, h - 2, h - 1};
  for (int32_t y : rows)
    for (int32_t x = 0; x < w; ++x)
      if (y >= 0) check(x, y);
  const int32_t cols[] = {0, 1, w / 2 - 1, w / 2, w - 2, w - 1};
  for (int32_t x : cols)
    for (int32_t y = 0; y < h; ++y)
      if (x >= 0) check(x, y);
  uint64_t seed = 12345;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    check(int32_t((seed >> 33) % uint64_t(w)), int32_t((seed >> 13) % uint64_t(h)));
  }
}

struct TurnCase {
  float degrees;
  int32_t w, h;
  Rule rule;
};

const TurnCase kTurns[] = {
    {180, 65536, 1, HalfTurn},
    {180, 1, 65536, HalfTurn},
    {180, 65536, 8, HalfTurn},
    {180, 8, 65536, HalfTurn},
    {180, 65536, 16383, HalfTurn},
    {180, 16383, 65536, HalfTurn},
    {180, 2048, 2048, HalfTurn},
    {180, 32767, 32767, HalfTurn},
    {-180, 1999, 3, HalfTurn},
    {90, 2048, 2048, QuarterTurn},
    {90, 2047, 2047, QuarterTurn},
    {90, 32767, 32767, QuarterTurn},
    {90, 32766, 32766, QuarterTurn},
    {-90, 2048, 2048, QuarterTurnBack},
    {270, 2047, 2047, QuarterTurnBack},
    {270, 32767, 32767, QuarterTurnBack},
    {-90, 32766, 32766, QuarterTurnBack},
};

TEST(Turn, ExactQuarterAndHalfTurnsAtTheExtremes) {
  for (const TurnCase& t : kTurns) {
    PixelSurface surface{t.w, t.h, nullptr};
    ResampleFrame frame = MakeFrame(surface, surface, RotationMapping(t.degrees), 0);
    CheckTurn(t.w, t.h, t.rule,
              [&](int32_t x, int32_t y) { return int64_t(SourceIndex_Scalar(frame, x, y)); });
  }
}

// Squares of 32768 pixels a side and more are refused (their byte size cannot exist in a 32-bit
// process), but the arithmetic itself still gives the exact quarter turn there.
TEST(Turn, TheArithmeticHoldsForSquaresUpTo65536) {
  for (int32_t n : {32768, 65535, 65536}) {
    quenlor_test::OracleTurn quarter = quenlor_test::OracleTurnOf(90.0f);
    quenlor_test::OracleTurn back = quenlor_test::OracleTurnOf(270.0f);
    CheckTurn(n, n, QuarterTurn, [&](int32_t x, int32_t y) {
      return quenlor_test::OracleTurnSource(quarter, n, n, x, y);
    });
    CheckTurn(n, n, QuarterTurnBack, [&](int32_t x, int32_t y) {
      return quenlor_test::OracleTurnSource(back, n, n, x, y);
    });
  }
}

TEST(Resample, RefusedSurfacesAreNotTouched) {
  SourceMapping identity = MatrixMapping(TransformMatrix{{1, 0, 0, 0, 1, 0, 0, 0, 1}});
  EXPECT_TRUE(ResampleInPlace(PixelSurface{0, 7, nullptr}, identity));
  EXPECT_FALSE(ResampleInPlace(PixelSurface{-3, 7, nullptr}, identity));
  EXPECT_FALSE(ResampleInPlace(PixelSurface{65536, 65536, nullptr}, identity));
}

}  // namespace
}  // namespace quenlor
