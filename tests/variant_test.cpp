// Every vector kernel this CPU has, against the scalar reference, byte for byte; and the
// shortcuts the kernels and the pass take, against the arithmetic they stand in for. Built
// natively, and for WebAssembly with SIMD (playground/CMakeLists.txt), run under Node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "boundary/host_bitmap.h"
#include "cases.h"
#include "resample/cpu_features.h"
#include "resample/levels.h"
#include "resample/resample.h"
#include "resample/sample_row.h"

namespace quenlor {
namespace {

using quenlor_test::RandomCase;
using quenlor_test::SourcePixel;

float Bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

const float kNaN = Bits(0x7FA12345u);  // signalling, with a payload
const float kNegNaN = Bits(0xFFC00001u);
const float kInf = std::numeric_limits<float>::infinity();
const float kDenormal = Bits(0x00000001u);
const float kNegDenormal = Bits(0x80400000u);

struct Variant {
  const char* name;
  CpuFeatures features;
};

// The reference first, then every vector variant the build has.
const Variant kVariants[] = {
    {"Scalar", kCpuScalar},
#if QUENLOR_X86_KERNELS
    {"SSE2", kCpuSse2},
    {"AVX2", kCpuSse2 | kCpuAvx2},
    {"AVX512", kCpuSse2 | kCpuAvx2 | kCpuAvx512},
#elif QUENLOR_SIMD128_KERNELS
    {"SIMD128", kCpuSimd128},
#endif
};
const auto kVectorVariants = testing::ValuesIn(std::begin(kVariants) + 1, std::end(kVariants));

void PrintTo(const Variant& v, std::ostream* os) {
  *os << v.name;
}

std::string VariantName(const testing::TestParamInfo<Variant>& info) {
  return info.param.name;
}

bool CpuHas(CpuFeatures features) {
  return (DetectCpuFeatures() & features) == features;
}

// Runs the reference and the variant from one source into two outputs prefilled with different
// junk, so a pixel that a kernel skips shows. Empty when the outputs match.
std::string CompareWithScalar(const quenlor_test::DrawSizes& sizes, uint32_t flags,
                              const SourceMapping& mapping, const Pixel* source,
                              CpuFeatures features) {
  size_t count = size_t(sizes.width) * size_t(sizes.height);
  std::vector<Pixel> want(count, 0xA5A5A5A5u), got(count, 0x5A5A5A5Au);
  PixelSurface destination{sizes.width, sizes.height, nullptr};
  PixelSurface from{sizes.source_width, sizes.source_height, const_cast<Pixel*>(source)};
  ResampleFrame frame = MakeFrame(destination, from, mapping, flags);
  ResamplePass(frame, kCpuScalar, want.data());
  ResamplePass(frame, features, got.data());
  for (size_t i = 0; i < count; ++i) {
    if (want[i] != got[i]) {
      char message[160];
      std::snprintf(message, sizeof message,
                    "%dx%d from %dx%d, flags %u: pixel (%d, %d) is %08x, scalar gives %08x",
                    sizes.width, sizes.height, sizes.source_width, sizes.source_height, flags,
                    int(i % size_t(sizes.width)), int(i / size_t(sizes.width)), got[i], want[i]);
      return message;
    }
  }
  return "";
}

std::vector<Pixel> SourceOf(int32_t width, int32_t height, uint32_t seed) {
  std::vector<Pixel> source(size_t(width) * size_t(height));
  for (size_t i = 0; i < source.size(); ++i) source[i] = SourcePixel(seed + uint32_t(i));
  return source;
}

std::string CompareWithScalar(const quenlor_test::DrawSizes& sizes, uint32_t flags,
                              const SourceMapping& mapping, uint32_t seed, CpuFeatures features) {
  std::vector<Pixel> source = SourceOf(sizes.source_width, sizes.source_height, seed);
  return CompareWithScalar(sizes, flags, mapping, source.data(), features);
}

// In place: the source is the destination's own size.
std::string CompareWithScalar(int32_t width, int32_t height, const SourceMapping& mapping,
                              uint32_t seed, CpuFeatures features) {
  return CompareWithScalar({width, height, width, height}, 0, mapping, seed, features);
}

SourceMapping Matrix(const float (&m)[9]) {
  TransformMatrix t;
  std::memcpy(t.m, m, sizeof t.m);
  return MatrixMapping(t);
}

SourceMapping MappingOf(const RandomCase& c) {
  if (c.entry == quenlor_test::Entry::kAngle) return RotationMapping(c.args[0]);
  return Matrix(c.args);
}

class Kernels : public testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    if (!CpuHas(GetParam().features)) GTEST_SKIP() << "this CPU has no " << GetParam().name;
  }
};

TEST_P(Kernels, MatchTheScalarOnTheRandomTable) {
  for (uint32_t n = 0; n < quenlor_test::kRandomTableSize; ++n) {
    RandomCase c = quenlor_test::RandomTableCase(n);
    std::string failure = CompareWithScalar(c.width, c.height, MappingOf(c), uint32_t(c.pixel_seed),
                                            GetParam().features);
    ASSERT_EQ(failure, "") << "random case " << n;
  }
}

struct SpecialCase {
  const char* name;
  bool turn;
  float m[9];  // the matrix, or the angle in m[0]
};

// Each runs at every width from 1 to three AVX-512 vectors plus one, so every kernel meets whole
// vectors and a tail of every length.
const SpecialCase kSpecialCases[] = {
    {"turn 30", true, {30}},
    {"turn -45.5", true, {-45.5f}},
    {"turn 90", true, {90}},
    {"turn tiny", true, {1e-30f}},
    {"turn huge", true, {3e38f}},
    {"turn denormal", true, {kNegDenormal}},
    {"turn NaN", true, {kNaN}},
    {"turn inf", true, {-kInf}},
    {"identity", false, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    {"identity, signed zeros", false, {1, -0.0f, -0.0f, -0.0f, 1, 0, -0.0f, -0.0f, 1}},
    {"shift", false, {1, 0, 3, 0, 1, -2, 0, 0, 1}},
    {"scale and skew", false, {1.25f, 0.3f, 2, -0.2f, 0.8f, -1, 0, 0, 1}},
    {"mirror", false, {-1, 0, 0, 0, -1, 0, 0, 0, 1}},
    {"w constant 2", false, {1, 0, 0, 0, 1, 0, 0, 0, 2}},
    {"w constant -1", false, {1, 0.5f, 0, 0, 1, 0, 0, 0, -1}},
    {"w constant +0", false, {1, 0, 0, 0, 1, 0, 0, 0, 0}},
    {"w constant -0", false, {1, 0, 0, 0, 1, 0, -0.0f, 0, -0.0f}},
    {"w constant NaN", false, {1, 0, 0, 0, 1, 0, 0, 0, kNaN}},
    {"w constant inf", false, {1, 0, 0, 0, 1, 0, 0, 0, kInf}},
    {"w constant denormal", false, {1, 0, 0, 0, 1, 0, 0, 0, kDenormal}},
    {"w constant huge: denormal coordinates", false, {1, 0, 0, 0, 1, 0, 0, 0, 3e38f}},
    {"w constant -huge", false, {1, 0, 0, 0, 1, 0, 0, 0, -3e38f}},
    {"perspective", false, {1.1f, 0.2f, 0.5f, -0.1f, 0.9f, 0, 0.01f, 0.02f, 1}},
    {"w zero on the diagonal", false, {1, 0, 0, 0, 1, 0, -1, 1, 0}},
    {"w negative", false, {1, 0, 0, 0, 1, 0, 0.01f, 0.02f, -1}},
    {"w through zero", false, {1.5f, -0.5f, 0, 0.5f, 1.5f, 0, 0.1f, -0.07f, 0.3f}},
    {"w signed zeros from underflow", false, {1, 0, 0, 0, 1, 0, kDenormal, kNegDenormal, -0.0f}},
    {"denormal matrix", false, {kDenormal, 1e-40f, 0, 1e-39f, kDenormal, 0, 0, 0, 1}},
    {"huge scale", false, {1e30f, 0, 0, 0, 1e30f, 0, 0, 0, 1}},
    {"tiny scale", false, {1e-30f, 0, 0, 0, 1e-30f, 0, 0, 0, 1}},
    {"overflow to inf", false, {3e38f, 3e38f, 3e38f, -3e38f, -3e38f, 0, 0, 0, 1}},
    {"NaN in m0", false, {kNaN, 0, 0, 0, 1, 0, 0, 0, 1}},
    {"NaN in m4", false, {1, 0, 0, 0, kNegNaN, 0, 0, 0, 1}},
    {"NaN in m6", false, {1, 0, 0, 0, 1, 0, kNaN, 0, 1}},
    {"inf in m2 and m5", false, {1, 0, kInf, 0, 1, -kInf, 0, 0, 1}},
    {"inf in m7", false, {1, 0, 0, 0, 1, 0, 0, kInf, 1}},
};

SourceMapping MappingOf(const SpecialCase& c) {
  return c.turn ? RotationMapping(c.m[0]) : Matrix(c.m);
}

TEST_P(Kernels, MatchTheScalarOnSpecialValuesAtEveryWidth) {
  for (const SpecialCase& c : kSpecialCases) {
    for (int32_t width = 1; width <= 3 * kLanes_AVX512 + 1; ++width) {
      for (int32_t height : {1, width, 5}) {
        std::string failure =
            CompareWithScalar(width, height, MappingOf(c), uint32_t(width), GetParam().features);
        ASSERT_EQ(failure, "") << c.name;
      }
    }
  }
}

TEST_P(Kernels, MatchTheScalarOnTheDrawTable) {
  for (uint32_t n = 0; n < quenlor_test::kDrawTableSize; ++n) {
    quenlor_test::RandomDrawCase c = quenlor_test::DrawTableCase(n);
    std::string failure =
        CompareWithScalar({c.width, c.height, c.source_width, c.source_height}, c.flags,
                          Matrix(c.matrix), uint32_t(c.pixel_seed), GetParam().features);
    ASSERT_EQ(failure, "") << "draw case " << n;
  }
}

// Sources smaller, larger and of other shapes than the destination, nearest and smooth, with and
// without repeat.
TEST_P(Kernels, MatchTheScalarDrawingSpecialValuesAtEveryWidth) {
  for (const SpecialCase& c : kSpecialCases) {
    for (int32_t width = 1; width <= 3 * kLanes_AVX512 + 1; ++width) {
      for (int32_t height : {1, 5}) {
        for (quenlor_test::DrawSizes sizes : {quenlor_test::DrawSizes{width, height, 1, 1},
                                              {width, height, 7, 3},
                                              {width, height, 1, 37},
                                              {width, height, width + 29, 2 * height + 1}}) {
          for (uint32_t flags : {0u, kDrawRepeat, kDrawSmooth, kDrawSmooth | kDrawRepeat}) {
            std::string failure =
                CompareWithScalar(sizes, flags, MappingOf(c), uint32_t(width), GetParam().features);
            ASSERT_EQ(failure, "") << c.name;
          }
        }
      }
    }
  }
}

// Repeated positions on both sides of 2^20 and 2^22, where the vector kernels hand over to the
// scalar rule, and of 2^30, 2^31 and beyond, where the scalar wrap works on the bits: lanes of one
// vector straddle the boundaries, and the sources include sides beyond 2^22 and 2^24. Nearest and
// smooth.
TEST_P(Kernels, MatchTheScalarRepeatingFarPositions) {
  const float k22 = 0x1p22f, k30 = 0x1p30f, k31 = 0x1p31f;
  const float cases[][9] = {
      {1, 0, 0x1p20f - 24, 0, 1, -0x1p20f + 3, 0, 0, 1},
      {1, 0, k22 - 24, 0, 1, -k22 + 3, 0, 0, 1},
      {-1, 0, -k22 + 20, 0, -1, k22 - 2, 0, 0, 1},
      {0x1p17f, 0, -k22 - 0x1p20f, 0, 0x1p16f, k22, 0, 0, 1},
      {64, 0, k30 - 1000, 0, 1, -k30 + 7, 0, 0, 1},
      {256, 3, -k31 + 5000, 1, -256, k31 - 3000, 0, 0, 1},
      {1e28f, 0, 1e30f, 0, -1e28f, -3e38f, 0, 0, 1},
      {3e38f, 0, 0, 0, 1, 3e38f, 0, 0, 1},
      {1, 0, 0, 0, 1, 0, 0, 0, 0x1p-20f},
      {1, 0, 0, 0, -1, 0, 0, 0, -0x1p-30f},
      {1, 0, 0, 0, 1, 0, 1e-3f, 0, 1e-6f},
      {1, 0.5f, 0, -0.5f, 1, 0, 1e-4f, -2e-3f, 0},
  };
  const int32_t sources[][2] = {
      {1, 1}, {3, 5}, {7, 1}, {1, 9}, {640, 480}, {(1 << 22) + 3, 1}, {1, (1 << 24) + 1}};
  for (const auto& size : sources) {
    std::vector<Pixel> source = SourceOf(size[0], size[1], 9);
    for (const auto& m : cases) {
      for (int32_t width = 1; width <= 3 * kLanes_AVX512 + 1; ++width) {
        for (int32_t height : {1, 3}) {
          for (uint32_t flags : {kDrawRepeat, kDrawSmooth | kDrawRepeat}) {
            std::string failure = CompareWithScalar({width, height, size[0], size[1]}, flags,
                                                    Matrix(m), source.data(), GetParam().features);
            ASSERT_EQ(failure, "") << "matrix " << (&m - cases) << ", flags " << flags;
          }
        }
      }
    }
  }
}

// Repeated rows that cross the source's edges again and again: forwards and backwards, by
// less than a pixel a step and by more than a side a vector, and through a zero denominator,
// where positions run off to infinity and NaN between near ones. Sides that are not powers of
// two, and one that is. Smooth too: vectors within one period, across a seam, and with a pair of
// neighbours parted by it.
TEST_P(Kernels, MatchTheScalarRepeatingAcrossManyPeriods) {
  const float cases[][9] = {
      {0.3f, 0, 0, 0, 0.3f, 0, 0, 0, 1},
      {-1, 0.1f, 5, 0.05f, 1, 0, 0, 0, 1},
      {2.5f, 0.5f, 0, -0.7f, 1.5f, 0, 0, 0, 1},
      {-7.25f, 0, 0, 3.5f, 1, 0, 0, 0, 1},
      {0.866f, -0.5f, 0, 0.5f, 0.866f, 0, 0, 0, 1},
      {1, 0.2f, 0, 0.1f, 1, 0, 0.02f, 0.001f, 0.5f},
      {1, 0, -1e6f, 0, 1, 3e6f, 0, 0, 1},
  };
  const int32_t sources[][2] = {{3, 5}, {13, 11}, {7, 1}, {1, 9}, {192, 192}, {16, 8}};
  for (const auto& size : sources) {
    std::vector<Pixel> source = SourceOf(size[0], size[1], 5);
    for (const auto& m : cases) {
      for (int32_t width : {37, 300, 1100}) {
        for (uint32_t flags : {kDrawRepeat, kDrawSmooth | kDrawRepeat}) {
          std::string failure = CompareWithScalar({width, 7, size[0], size[1]}, flags, Matrix(m),
                                                  source.data(), GetParam().features);
          ASSERT_EQ(failure, "") << "matrix " << (&m - cases) << " flags " << flags;
        }
      }
    }
  }
}

// Large pictures: indices far from 0, rows split into strips and bands, and from a million
// pixels on, prefetching.
TEST_P(Kernels, MatchTheScalarOnLargePictures) {
  for (const SpecialCase& c : kSpecialCases) {
    for (int32_t width : {1031, 2053}) {
      ASSERT_EQ(CompareWithScalar(width, 67, MappingOf(c), 7, GetParam().features), "") << c.name;
    }
  }
  const float scale_skew[9] = {0.8f, 0.3f, 0, 0.2f, 1.25f, 0, 0, 0, 1};
  const float tilt[9] = {1, 0.1f, 0, 0, 1, 0, 1e-4f, 4e-4f, 1};
  for (const SourceMapping& mapping :
       {RotationMapping(30), RotationMapping(-100), Matrix(scale_skew), Matrix(tilt)}) {
    ASSERT_EQ(CompareWithScalar(1031, 1029, mapping, 3, GetParam().features), "");
  }
}

// In place, the vector paths save rows into their snapshot a band at a time, only the columns
// later bands can read, and tiles that read only rows not yet overwritten read the picture
// itself: mappings that read far ahead, far behind, upside down, through a mirror, steeply
// across many bands and along a single column, at sizes of many bands and strips (and of one
// strip), against the scalar reference's whole snapshot.
TEST_P(Kernels, MatchTheScalarInPlaceReadingAheadOfTheBands) {
  const float kMatrices[][9] = {
      {1, 0, 0, 0, 1, 300, 0, 0, 1},     {1, 0, 0, 0, 1, -300, 0, 0, 1},
      {1, 0, 0, 0, -1, 0, 0, 0, 1},      {-1, 0, 0, 0, 1, 0, 0, 0, 1},
      {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 1}, {3, 0.2f, 0, 0.1f, 3, 0, 0, 0, 1},
      {1, 0, 0, 0, 1, 0, 0, 0, -0.7f},   {0.8f, 0.3f, 0, 0.2f, 1.25f, 0, 0, 0, 1},
      {1, 0.5f, 0, 0.5f, 1, 0, 0, 0, 1}, {0.8f, 0.3f, 40, 0.2f, 1.25f, -60, 0, 0, 2},
      {0, 0, 7, 0, 0, 0, 0, 0, 1},
  };
  std::vector<SourceMapping> mappings = {RotationMapping(30),   RotationMapping(-100),
                                         RotationMapping(180),  RotationMapping(60),
                                         RotationMapping(-150), RotationMapping(90)};
  for (const auto& m : kMatrices) mappings.push_back(Matrix(m));
  uint32_t seed = 0;
  // 1031 columns end in a strip narrower than a vector, 613 in one of a few vectors and a rest.
  for (auto [width, height] : {std::pair{613, 517}, {37, 700}, {1031, 129}}) {
    for (size_t i = 0; i < mappings.size(); ++i) {
      // Another picture each time, and the variant first: a snapshot pixel it failed to save
      // holds whatever the heap kept from the previous picture, not this one.
      std::vector<Pixel> got = SourceOf(width, height, ++seed * 1000003u), want = got;
      ASSERT_TRUE(
          ResampleInPlaceWith({width, height, got.data()}, mappings[i], GetParam().features));
      ASSERT_TRUE(ResampleInPlaceWith({width, height, want.data()}, mappings[i], kCpuScalar));
      ASSERT_TRUE(want == got) << width << "x" << height << ", mapping " << i;
    }
  }
}

// A destination of another size at the source's own address is not the source: its snapshot
// is the whole source, whatever rows the destination's bands would cover.
TEST_P(Kernels, MatchTheScalarDrawingOverTheSourcesFirstPixels) {
  const float kScale[9] = {3, 0.2f, 0, 0.1f, 3, 0, 0, 0, 1};
  for (uint32_t flags : {0u, 2u}) {
    std::vector<Pixel> got = SourceOf(613, 517, 77u + flags), want = got;
    ASSERT_TRUE(ResampleWith({200, 100, got.data()}, {613, 517, got.data()}, Matrix(kScale), flags,
                             GetParam().features));
    ASSERT_TRUE(ResampleWith({200, 100, want.data()}, {613, 517, want.data()}, Matrix(kScale),
                             flags, kCpuScalar));
    ASSERT_TRUE(want == got) << "flags " << flags;
  }
}

// Repeated rows whose first vectors lie in other periods than the row before's: the row's step
// along the source less than a period, about one, several, and backwards, turns among them;
// bands of rows past the first, and a first vector that lies two periods from the last row's.
TEST_P(Kernels, MatchTheScalarRepeatingRowAfterRow) {
  std::vector<SourceMapping> mappings = {RotationMapping(30), RotationMapping(-100),
                                         RotationMapping(181)};
  for (float down : {0.5f, 11.0f, 12.5f, -13.0f, 40.0f}) {
    mappings.push_back(Matrix({0.866f, down, 0, 0.5f, 0.866f, 0, 0, 0, 1}));
    mappings.push_back(Matrix({1, 0.3f, 0, -0.2f, down, 0, 0, 0, 1}));
  }
  const int32_t sources[][2] = {{12, 13}, {37, 5}, {192, 100}};
  for (const auto& size : sources) {
    std::vector<Pixel> source = SourceOf(size[0], size[1], 17);
    for (size_t i = 0; i < mappings.size(); ++i) {
      for (int32_t width : {kLanes_AVX512, 3 * kLanes_AVX512 + 1}) {
        std::string failure = CompareWithScalar({width, 70, size[0], size[1]}, kDrawRepeat,
                                                mappings[i], source.data(), GetParam().features);
        ASSERT_EQ(failure, "") << "mapping " << i;
      }
    }
  }
}

// Nearest positions a few units in the last place either side of each edge, of 2^31 and of
// -2^31, on one axis while the other lies inside, lanes stepping across or all on one side.
TEST_P(Kernels, MatchTheScalarAtTheEdgesByUlps) {
  constexpr int32_t kWidth = 5, kHeight = 3;
  std::vector<Pixel> source = SourceOf(kWidth, kHeight, 29);
  float cx = CentreOf(kWidth), cy = CentreOf(kHeight);
  for (bool across : {true, false}) {
    float centre = across ? cx : cy, middle = across ? cy : cx;
    float side = float(across ? kWidth : kHeight);
    for (float edge : {0.0f, side, 2147483648.0f, -2147483648.0f}) {
      for (float step : {0.0f, 0x1p-22f, -0x1p-22f, 0x1p-12f, 0x1p+7f}) {
        for (int32_t ulps = -2; ulps <= 2; ++ulps) {
          float at = edge - centre;
          for (int32_t u = 0; u < ulps; ++u) at = std::nextafter(at, at + 1);
          for (int32_t u = 0; u > ulps; --u) at = std::nextafter(at, at - 1);
          float inside = 1.5f - middle;
          SourceMapping m = across ? Matrix({step, 0, at, 0, 0, inside, 0, 0, 1})
                                   : Matrix({0, 0, inside, step, 0, at, 0, 0, 1});
          for (int32_t width : {kLanes_AVX512, 2 * kLanes_AVX512 + 3}) {
            std::string failure = CompareWithScalar({width, 2, kWidth, kHeight}, 0, m,
                                                    source.data(), GetParam().features);
            ASSERT_EQ(failure, "") << "edge " << edge << " step " << step << " ulps " << ulps;
          }
        }
      }
    }
  }
}

// Repeated rows taken in runs of vectors between the crossings of the row before: crossings
// that drift slowly along the row from one row to the next, that jump by vectors, that come
// earlier or later than the row before's, several a vector or none, each axis either way;
// constant denominators of either sign; rows of one vector and rows of several strips.
TEST_P(Kernels, MatchTheScalarRepeatingInRuns) {
  std::vector<SourceMapping> mappings = {RotationMapping(30), RotationMapping(-135)};
  for (float down : {0.02f, -0.6f, 7.3f}) {
    for (float across : {0.866f, -1.3f, 0.01f}) {
      mappings.push_back(Matrix({across, down, 0.5f, 0.5f, 0.9f, 0, 0, 0, 1}));
    }
  }
  mappings.push_back(Matrix({0.8f, 0.3f, 0, 0.2f, 1.25f, 0, 0, 0, -1.5f}));
  mappings.push_back(Matrix({0.8f, -0.3f, 0, 0.2f, 1.25f, 0, 0, 0, 0.001f}));
  const int32_t sources[][2] = {{192, 192}, {23, 7}, {100, 61}};
  for (const auto& size : sources) {
    std::vector<Pixel> source = SourceOf(size[0], size[1], 23);
    for (size_t i = 0; i < mappings.size(); ++i) {
      for (int32_t width : {kLanes_AVX512, 272, 1100}) {
        std::string failure = CompareWithScalar({width, 40, size[0], size[1]}, kDrawRepeat,
                                                mappings[i], source.data(), GetParam().features);
        ASSERT_EQ(failure, "") << "mapping " << i;
      }
    }
  }
}

// Repeated rows two or four at a time, each vector eight columns of two rows read from a window
// of 8 x 4 source pixels, or four of four from 8 x 6: windows against the source's far edges
// (sources of exactly those sizes and one pixel either side), across its seams and a period or
// more on, steps either side of where a block no longer fits the window, each axis either way,
// constant denominators of either sign, positions near 2^31 and NaN, bands whose rows are no
// multiple of the block's, and a source large enough to keep the rows loaded by spans.
TEST_P(Kernels, MatchTheScalarRepeatingInBlocks) {
  std::vector<SourceMapping> mappings;
  for (float across : {0.866f, -0.866f, 1.0f, 1.5f, 1.6f}) {
    for (float down : {0.5f, -0.5f, 0.83f, 0.9f}) {
      mappings.push_back(Matrix({across, -down, 0.25f, down, across, -0.5f, 0, 0, 1}));
    }
  }
  for (float across : {0.8f, -0.95f, 0.99f}) {
    for (float down : {0.2f, -0.25f, 0.28f}) {
      mappings.push_back(Matrix({across, 0.3f, 0.5f, down, 1.25f - down, 0.25f, 0, 0, 1}));
      mappings.push_back(Matrix({across, -0.1f, 0, -down, -1.1f, 0, 0, 0, 1}));
    }
  }
  mappings.push_back(Matrix({0.866f, 0.5f, 0, -0.5f, 0.866f, 0, 0, 0, -1.25f}));
  mappings.push_back(Matrix({-0.7f, 0.5f, 3, 0.5f, 0.7f, -2, 0, 0, 0.75f}));
  mappings.push_back(Matrix({0.866f, -0.5f, 2147483000.0f, 0.5f, 0.866f, 0, 0, 0, 1}));
  mappings.push_back(Matrix({0.866f, -0.5f, 0, 0.5f, 0.866f, -2147483000.0f, 0, 0, 1}));
  mappings.push_back(Matrix({0.866f, -0.5f, 1000.5f, 0.5f, 0.866f, -3000.25f, 0, 0, 1}));
  mappings.push_back(Matrix({0.866f, kNaN, 0, 0.5f, 0.866f, 0, 0, 0, 1}));
  const int32_t sources[][2] = {{8, 6}, {7, 6},   {8, 5},     {9, 7},    {8, 4},
                                {9, 3}, {30, 11}, {192, 100}, {513, 512}};
  for (const auto& size : sources) {
    std::vector<Pixel> source = SourceOf(size[0], size[1], 31);
    for (size_t i = 0; i < mappings.size(); ++i) {
      for (int32_t height : {3, 37}) {
        for (int32_t width : {kLanes_AVX512, 272}) {
          std::string failure = CompareWithScalar({width, height, size[0], size[1]}, kDrawRepeat,
                                                  mappings[i], source.data(), GetParam().features);
          ASSERT_EQ(failure, "") << "mapping " << i;
        }
      }
    }
  }
}

// Turns without repeat take four rows at a time in blocks of four by four where each block's
// pixels lie in one window of the source (8 x 6 pixels, sources of that size and a pixel less),
// and move pixels one by one across the source's edges: angles either side of where the rows
// loaded by spans take over, every quadrant, bands of fewer than four rows and with a rest.
TEST_P(Kernels, MatchTheScalarTurningInBlocks) {
  const float kAngles[] = {18, 21, 30, 45, 60, 90, 135, -30, 200, 315, kNaN};
  const int32_t sources[][2] = {{8, 6}, {7, 6}, {8, 5}, {9, 7}, {30, 11}, {192, 100}};
  for (const auto& size : sources) {
    std::vector<Pixel> source = SourceOf(size[0], size[1], 41);
    for (float degrees : kAngles) {
      for (int32_t height : {3, 38}) {
        for (int32_t width : {kLanes_AVX512, 272}) {
          std::string failure =
              CompareWithScalar({width, height, size[0], size[1]}, 0, RotationMapping(degrees),
                                source.data(), GetParam().features);
          ASSERT_EQ(failure, "") << degrees << " degrees";
        }
      }
    }
  }
}

// Lanes close together, which may take their pixels (nearest) or their neighbours (smooth) from
// whole rows of the source: column steps either side of one pixel, row steps either side of where
// a vector's lanes cover four or five rows, both directions, turns, sources narrower than a vector
// (a row's load runs on into the next rows) and rows read up to the source's last pixel.
TEST_P(Kernels, MatchTheScalarOnCloseLanes) {
  const float kColumnSteps[] = {1, -1, 0.999f, 1.001f, 0.5f, -0.8f};
  const float kRowSteps[] = {0, 0.2f, -0.2f, 0.26f, 0.27f, -0.33f, 0.34f, 0.5f};
  std::vector<SourceMapping> mappings = {RotationMapping(10), RotationMapping(-15),
                                         RotationMapping(170)};
  for (float across : kColumnSteps) {
    for (float down : kRowSteps) {
      mappings.push_back(Matrix({across, 0.1f, 0.5f, down, 1, 1.5f, 0, 0, 1}));
      mappings.push_back(Matrix({across, 0, -2.25f, down, 1, -1, 0, 0, 0.9995f}));
    }
  }
  const int32_t sources[][2] = {{5, 3}, {16, 17}, {17, 40}, {61, 33}};
  for (const auto& size : sources) {
    std::vector<Pixel> source = SourceOf(size[0], size[1], 11);
    for (size_t i = 0; i < mappings.size(); ++i) {
      for (int32_t width : {kLanes_AVX512 - 1, kLanes_AVX512, 3 * kLanes_AVX512 + 1, 70}) {
        for (uint32_t flags : {0u, kDrawRepeat, kDrawSmooth, kDrawSmooth | kDrawRepeat}) {
          std::string failure = CompareWithScalar({width, 45, size[0], size[1]}, flags, mappings[i],
                                                  source.data(), GetParam().features);
          ASSERT_EQ(failure, "") << "mapping " << i << " flags " << flags;
        }
      }
    }
  }
}

// Opaque sources, whose wholly inside vectors take the blend without a division: each channel 0,
// 255 or anything, magnified so that the weights run over their whole range, turned and not, with
// and without repeat; one clear pixel in the last source sends some vectors the general way.
TEST_P(Kernels, MatchTheScalarBlendingOpaqueSources) {
  const SourceMapping mappings[] = {Matrix({0.137f, 0, 0.3f, 0, 0.129f, -0.2f, 0, 0, 1}),
                                    Matrix({0.1f, -0.06f, 0, 0.06f, 0.1f, 0, 0, 0, 1}),
                                    RotationMapping(30)};
  for (int clear : {0, 1}) {
    std::vector<Pixel> source = SourceOf(23, 19, 17);
    const uint32_t kChannel[] = {0x00u, 0xFFu};
    for (size_t i = 0; i < source.size(); ++i) {
      uint32_t p = source[i] | 0xFF000000u;
      for (int c = 0; c < 3; ++c) {
        uint32_t pick = (source[i] >> (8 + 5 * c)) % 3;  // 0, 255 or as it was
        if (pick < 2) p = (p & ~(0xFFu << (8 * c))) | kChannel[pick] << (8 * c);
      }
      source[i] = p;
    }
    if (clear != 0) source[11 * 23 + 9] = 0;
    for (const SourceMapping& mapping : mappings) {
      for (uint32_t flags : {kDrawSmooth, kDrawSmooth | kDrawRepeat}) {
        std::string failure = CompareWithScalar({3 * kLanes_AVX512 + 5, 40, 23, 19}, flags, mapping,
                                                source.data(), GetParam().features);
        ASSERT_EQ(failure, "") << "flags " << flags << (clear != 0 ? ", one clear pixel" : "");
      }
    }
  }
}

// Filtered, at every width: footprints about one source pixel long, either side of where the
// lanes stop counting as surely short, denominators near both ends of the range, taps across a
// level's edges or wholly beyond them, tiny levels, horizons, negative w and NaN, and grounds
// whose rows are short at both ends, in some rows only, or beyond an edge at both ends, or wholly
// inside; rows whose column step is a zero of either sign.
TEST_P(Kernels, MatchTheScalarFilteringAtEveryWidth) {
  const float kMatrices[][9] = {
      {1, 0, 0, 0, 1, 0, 0, 0, 1},
      {0.9994f, 0, 0, 0, 0.9994f, 0, 0, 0, 1},
      {1.0003f, 0, 0.5f, 0, 0.9991f, 0, 0, 0, 1},
      {0.7f, 0.7f, 0, -0.7f, 0.7f, 0, 0, 0, 1},
      {0x1p-60f, 0, 0, 0, 0x1p-60f, 0, 0, 0, 0x1p-60f},
      {0x1p60f, 0, 0, 0, 0x1p60f, 0, 0, 0, 0x1p60f},
      {2.6f, -1.5f, 4, 1.5f, 2.6f, -6, 0, 0, 1},
      {40, 3, 0, -3, 40, 0, 0, 0, 1},
      {1, 0.5f, 0, 0, 2, -3, 0.05f, 0.2f, 1},
      {3, 1, 0, -1, 3, 0, 0.3f, -0.1f, 0.2f},
      {1, 0, 0, 0, 1, 0, 0, 0.002f, 1.05f},
      {1, 0.1f, 0, 0, 1, 0, 0, 0.05f, 1},
      {1, 0.3f, 0, 0, 1, 60, 0, 0.5f, 0.2f},
      {1, 0, -90, 0, 1, 0, 0, 0.002f, 1.05f},
      {1, 0, 0, 0, 1, 0, kNaN, 0, 1},
      {-0.0f, 3, 0, -0.0f, 3, 0, -0.0f, 0.05f, 1},
      {-0.0f, 2.5f, 0.5f, 1.5f, -0.0f, 0, 0, -0.04f, 1},
      {0.5f, 3, 0, 0, 3, 0, 0, 0, 1},
  };
  // The last opaque but for one clear pixel: vectors whose every tap is opaque, and some not.
  const int32_t sources[][3] = {{1, 1, 0}, {7, 3, 0}, {40, 33, 0}, {40, 33, 1}};
  for (const auto& size : sources) {
    std::vector<Pixel> source = SourceOf(size[0], size[1], 5);
    if (size[2] != 0) {
      for (Pixel& p : source) p |= 0xFF000000u;
      source[size_t(size[0]) * 20 + 30] = 0;
    }
    PixelSurface from{size[0], size[1], source.data()};
    for (const auto& m : kMatrices) {
      TransformMatrix t;
      std::memcpy(t.m, m, sizeof t.m);
      for (int32_t width = 1; width <= 3 * kLanes_AVX512 + 1; ++width) {
        for (int32_t height : {1, 4}) {
          for (uint32_t flags : {0u, kDrawRepeat}) {
            size_t count = size_t(width) * size_t(height);
            std::vector<Pixel> want(count, 0xA5A5A5A5u), got(count, 0x5A5A5A5Au);
            ASSERT_TRUE(ResampleFilteredWith({width, height, want.data()}, from, nullptr, t, flags,
                                             kCpuScalar));
            ASSERT_TRUE(ResampleFilteredWith({width, height, got.data()}, from, nullptr, t, flags,
                                             GetParam().features));
            ASSERT_TRUE(want == got)
                << "matrix " << (&m - kMatrices) << ", " << width << "x" << height << " from "
                << size[0] << "x" << size[1] << ", flags " << flags;
          }
        }
      }
    }
  }
}

// Levels of opaque pictures (with a clear and a half-clear pixel, so that some vectors are not
// opaque) and of pictures with every alpha, at widths around the lanes.
TEST_P(Kernels, MatchTheScalarMakingLevels) {
  const int32_t sizes[][2] = {{1, 1}, {2, 2}, {33, 5}, {2 * kLanes_AVX512 + 3, 9}, {97, 70}};
  for (const auto& size : sizes) {
    for (bool opaque : {true, false}) {
      std::vector<Pixel> source = SourceOf(size[0], size[1], 11);
      if (opaque) {
        for (Pixel& p : source) p |= 0xFF000000u;
        source[source.size() / 2] = 0;
        source[source.size() / 3] &= 0x80FFFFFFu;
      }
      LevelsShape shape = LevelsShapeOf(size[0], size[1]);
      size_t count = size_t(shape.width) * size_t(shape.height);
      std::vector<Pixel> want(count, 0xA5A5A5A5u), got(count, 0x5A5A5A5Au);
      PixelSurface from{size[0], size[1], source.data()};
      ASSERT_TRUE(MakeLevelsWith({shape.width, shape.height, want.data()}, from, kCpuScalar));
      ASSERT_TRUE(
          MakeLevelsWith({shape.width, shape.height, got.data()}, from, GetParam().features));
      ASSERT_TRUE(want == got) << size[0] << "x" << size[1] << (opaque ? ", opaque" : "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cpu, Kernels, kVectorVariants, VariantName);

// The entry points' road, with the kernels limited to one variant.
CpuFeatures forced_features = kCpuScalar;

bool ForcedAngle(int32_t handle, const void* angle) {
  PixelSurface surface;
  if (!ResolveHostBitmap(handle, &surface)) return false;
  float degrees;
  std::memcpy(&degrees, angle, sizeof degrees);
  return ResampleInPlaceWith(surface, RotationMapping(degrees), forced_features);
}

bool ForcedMatrix(int32_t handle, const void* matrix) {
  PixelSurface surface;
  if (!ResolveHostBitmap(handle, &surface)) return false;
  TransformMatrix m;
  std::memcpy(&m, matrix, sizeof m);
  return ResampleInPlaceWith(surface, MatrixMapping(m), forced_features);
}

bool ForcedDraw(int32_t destination, int32_t source, const void* matrix, uint32_t flags) {
  PixelSurface to, from;
  if (!ResolveHostBitmap(destination, &to) || !ResolveHostBitmap(source, &from)) return false;
  TransformMatrix m;
  std::memcpy(&m, matrix, sizeof m);
  return ResampleWith(to, from, MatrixMapping(m), flags, forced_features);
}

bool ForcedLevels(int32_t levels, int32_t source) {
  PixelSurface to, from;
  if (!ResolveHostBitmap(levels, &to) || !ResolveHostBitmap(source, &from)) return false;
  return MakeLevelsWith(to, from, forced_features);
}

bool ForcedFilter(int32_t destination, int32_t source, int32_t levels, const void* matrix,
                  uint32_t flags) {
  PixelSurface to, from, chain;
  if (!ResolveHostBitmap(destination, &to) || !ResolveHostBitmap(source, &from)) return false;
  if (levels != 0 && !ResolveHostBitmap(levels, &chain)) return false;
  TransformMatrix m;
  std::memcpy(&m, matrix, sizeof m);
  return ResampleFilteredWith(to, from, levels != 0 ? &chain : nullptr, m, flags, forced_features);
}

const quenlor_test::EntryPoints kForced{ForcedAngle, ForcedMatrix, ForcedDraw, ForcedLevels,
                                        ForcedFilter};

class Forced : public testing::TestWithParam<Variant> {};

TEST_P(Forced, RandomTableGivesTheGoldenCrc) {
  if (!CpuHas(GetParam().features)) GTEST_SKIP() << "this CPU has no " << GetParam().name;
  forced_features = GetParam().features;
  std::string failure;
  uint32_t crc = quenlor_test::RunRandomTable(kForced, &failure);
  std::printf("random table CRC 0x%08X %s kernels\n", crc, GetParam().name);  // scripts/golden.sh
  EXPECT_EQ(failure, "");
  EXPECT_EQ(crc, quenlor_test::kRandomTableCrc) << std::hex << "crc 0x" << crc;
}

TEST_P(Forced, DrawTableGivesTheGoldenCrc) {
  if (!CpuHas(GetParam().features)) GTEST_SKIP() << "this CPU has no " << GetParam().name;
  forced_features = GetParam().features;
  std::string failure;
  uint32_t crc = quenlor_test::RunDrawTable(kForced, &failure);
  std::printf("draw table CRC 0x%08X %s kernels\n", crc, GetParam().name);  // scripts/golden.sh
  EXPECT_EQ(failure, "");
  EXPECT_EQ(crc, quenlor_test::kDrawTableCrc) << std::hex << "crc 0x" << crc;
}

TEST_P(Forced, FilterTableGivesTheGoldenCrc) {
  if (!CpuHas(GetParam().features)) GTEST_SKIP() << "this CPU has no " << GetParam().name;
  forced_features = GetParam().features;
  std::string failure;
  uint32_t crc = quenlor_test::RunFilterTable(kForced, &failure);
  std::printf("filter table CRC 0x%08X %s kernels\n", crc, GetParam().name);  // scripts/golden.sh
  EXPECT_EQ(failure, "");
  EXPECT_EQ(crc, quenlor_test::kFilterTableCrc) << std::hex << "crc 0x" << crc;
}

// Bands of rows drawn apart, each into a buffer of its own, put together give the whole draw:
// nearest, smooth, repeat and filtered; affine, turned, constant-w and projective; bands across
// strips and the pass's own bands. A band drawn over its own rows of the source, in place, gives
// those of the in-place draw. Rows outside the destination are refused, nothing written.
TEST_P(Forced, BandsPutTogetherGiveTheWholeDraw) {
  if (!CpuHas(GetParam().features)) GTEST_SKIP() << "this CPU has no " << GetParam().name;
  CpuFeatures features = GetParam().features;
  const float kMatrices[][9] = {
      {0.8f, 0.3f, 5, 0.2f, 1.25f, -3, 0, 0, 1},
      {2, 0, 0, 0, 2, 0, 0, 0, 0.5f},
      {1, 0.1f, 0, 0, 1, 0, 1e-3f, 4e-3f, 1},
      {3, 1, 0, -1, 3, 0, 0.3f, -0.1f, 0.2f},
  };
  const int32_t kCuts[] = {0, 1, 31, 33, 33, 64, 90, 97};
  const int32_t width = 300, height = 97;
  std::vector<Pixel> source = SourceOf(61, 45, 9);
  PixelSurface from{61, 45, source.data()};
  // `draw` writes the given rows; false when it refuses.
  auto check = [&](const char* what, auto draw) {
    std::vector<Pixel> whole(size_t(width) * height, 0xA5A5A5A5u);
    ASSERT_TRUE(draw(DestinationRows{width, height, 0, height, whole.data()})) << what;
    for (size_t i = 0; i + 1 < std::size(kCuts); ++i) {
      int32_t first = kCuts[i], end = kCuts[i + 1];
      std::vector<Pixel> band(size_t(width) * (end - first) + 1, 0x5A5A5A5Au);
      ASSERT_TRUE(draw(DestinationRows{width, height, first, end, band.data()})) << what;
      EXPECT_TRUE(std::equal(band.begin(), band.end() - 1, whole.begin() + first * width))
          << what << ", rows " << first << " to " << end;
      EXPECT_EQ(band.back(), 0x5A5A5A5Au) << what << ", rows " << first << " to " << end;
    }
    for (auto [first, end] : {std::pair{-1, 3}, {90, 98}, {5, 4}}) {
      Pixel untouched = 0x5A5A5A5Au;
      EXPECT_FALSE(draw(DestinationRows{width, height, first, end, &untouched})) << what;
      EXPECT_EQ(untouched, 0x5A5A5A5Au) << what;
    }
  };
  std::vector<SourceMapping> mappings = {RotationMapping(30)};
  for (const auto& m : kMatrices) mappings.push_back(Matrix(m));
  for (const SourceMapping& mapping : mappings) {
    for (uint32_t flags : {0u, kDrawSmooth, kDrawRepeat, kDrawSmooth | kDrawRepeat}) {
      std::string what = "mapping " + std::to_string(&mapping - mappings.data()) + ", flags " +
                         std::to_string(flags);
      check(what.c_str(), [&](const DestinationRows& rows) {
        return ResampleRowsWith(rows, from, mapping, flags, features);
      });
      if (mapping.kind == MappingKind::kRotation) continue;
      check(("filtered " + what).c_str(), [&](const DestinationRows& rows) {
        return ResampleFilteredRowsWith(rows, from, nullptr, mapping.matrix, flags, features);
      });
    }
  }
  // In place: each band over its own rows of the picture, from the picture as it was.
  std::vector<Pixel> want = SourceOf(width, height, 4);
  ASSERT_TRUE(ResampleInPlaceWith({width, height, want.data()}, RotationMapping(30), features));
  for (size_t i = 0; i + 1 < std::size(kCuts); ++i) {
    std::vector<Pixel> got = SourceOf(width, height, 4), before = got;
    int32_t first = kCuts[i], end = kCuts[i + 1];
    ASSERT_TRUE(ResampleRowsWith({width, height, first, end, got.data() + first * width},
                                 {width, height, got.data()}, RotationMapping(30), 0, features));
    EXPECT_TRUE(std::equal(got.begin() + first * width, got.begin() + end * width,
                           want.begin() + first * width))
        << "rows " << first << " to " << end;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + first * width, before.begin()) &&
                std::equal(got.begin() + end * width, got.end(), before.begin() + end * width))
        << "rows " << first << " to " << end;
  }
}

INSTANTIATE_TEST_SUITE_P(Cpu, Forced, testing::ValuesIn(kVariants), VariantName);

// The pass skips the identity up to sides of 2^24; there the arithmetic gives every pixel itself
// along either axis, and one step beyond it does not.
TEST(Shortcut, IdentityLeavesEveryPixelExactlyWhereTheArithmeticDoes) {
  SourceMapping identity = Matrix({1, 0, 0, 0, 1, 0, 0, 0, 1});
  auto takes_itself = [&](int32_t side) {
    ResampleFrame across =
        MakeFrame(PixelSurface{side, 1, nullptr}, PixelSurface{side, 1, nullptr}, identity, 0);
    ResampleFrame up =
        MakeFrame(PixelSurface{1, side, nullptr}, PixelSurface{1, side, nullptr}, identity, 0);
    EXPECT_TRUE(LeavesEveryPixel(across) && LeavesEveryPixel(up)) << side;
    for (int32_t i = 0; i < side; ++i) {
      if (SourceIndex_Scalar(across, i, 0) != i || SourceIndex_Scalar(up, 0, i) != i) {
        ADD_FAILURE() << "side " << side << ", pixel " << i;
        return;
      }
    }
  };
  for (int32_t side = 1; side <= 4100; ++side) takes_itself(side);
  for (int32_t side : {(1 << 23) - 1, (1 << 23) + 1, 12345679, (1 << 24) - 1, 1 << 24}) {
    takes_itself(side);
  }
  const int32_t beyond = (1 << 24) + 2;
  ResampleFrame frame =
      MakeFrame(PixelSurface{beyond, 1, nullptr}, PixelSurface{beyond, 1, nullptr}, identity, 0);
  EXPECT_FALSE(LeavesEveryPixel(frame));
  EXPECT_EQ(SourceIndex_Scalar(frame, beyond - 1, 0), beyond - 2);
  EXPECT_FALSE(LeavesEveryPixel(MakeFrame(PixelSurface{5, 5, nullptr}, PixelSurface{5, 5, nullptr},
                                          Matrix({1, 0, 0, 0, 1, 0, 0, 0, -1}), 0)));
}

#if QUENLOR_X86_KERNELS
// An independent reading of what the CPU and the OS allow.
TEST(CpuFeatures, AgreeWithTheCompilersOwnCheck) {
  CpuFeatures f = DetectCpuFeatures();
  __builtin_cpu_init();
  EXPECT_TRUE(f & kCpuSse2);
  EXPECT_EQ(bool(f & kCpuAvx2), bool(__builtin_cpu_supports("avx2")));
  EXPECT_EQ(bool(f & kCpuAvx512), bool(__builtin_cpu_supports("avx512f")));
  // The C library's own record is complete here, so no call needs to ask the CPU.
  EXPECT_EQ(SystemCpuFeatures(), f);
  EXPECT_EQ(CallCpuFeatures(64 * 64), f);
}
#endif

}  // namespace
}  // namespace quenlor
