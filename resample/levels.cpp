/*
 * Builds a picture's halved levels. LevelsShapeOf fixes each level's size and stored rows, ChainOf
 * turns that layout into per-level views, and BuildLevels fills level k from level k - 1 in
 * increasing k, so each level must be written before the next one reads it. Output pixels whose
 * blocks pair whole vectors go to the CPU's halving kernel, and the rest to BlockPixel's scalar
 * blend. MakeLevels checks sizes and overlap before anything is built.
 */
#include "resample/levels.h"

#include <cstring>

#include "resample/sample_row.h"
#include "resample/smooth.h"

namespace quenlor {
namespace {

// This is ceil(side / 2), at least 1: 5 gives 3, 2 gives 1, and 0 also gives 1, so an empty source
// still has a 1 x 1 level.
int32_t Half(int32_t side) {
  return side <= 2 ? 1 : side - side / 2;
}

// The blend of the block whose corners are a and d: the smooth rule between the four pixel
// centres, where every weight is a half.
Pixel BlockPixel(Pixel a, Pixel b, Pixel c, Pixel d) {
  int32_t alpha[2], q[2][3], p[3];
  BlendRow(a, b, kSmoothHalf, &alpha[0], q[0]);
  BlendRow(c, d, kSmoothHalf, &alpha[1], q[1]);
  int32_t total = kSmoothHalf * alpha[0] + kSmoothHalf * alpha[1];
  for (int k = 0; k < 3; ++k) p[k] = kSmoothHalf * q[0][k] + kSmoothHalf * q[1][k];
  return FinishBlend(total, p, kSmoothAlphaShift);
}

struct HalveKernel {
  HalveRowFunction run;
  int32_t lanes;
};

HalveKernel PickHalveKernel(CpuFeatures features) {
#if QUENLOR_X86_KERNELS
  if (features & kCpuAvx512) return {HalveRow_AVX512, kLanes_AVX512};
  if (features & kCpuAvx2) return {HalveRow_AVX2, kLanes_AVX2};
  if (features & kCpuSse2) return {HalveRow_SSE2, kLanes_SSE2};
#else
  (void)features;
#endif
  // With no vector kernel, HalveLevel's whole becomes 0 and BlockPixel blends every pixel.
  return {nullptr, 1};
}

// One level from the one before, its rows `stride` apart. The kernel takes the pixels whose
// blocks have two columns, in whole vectors; the rest are blended here.
void HalveLevel(const LevelImage& from, Pixel* to, int32_t width, int32_t height, int32_t stride,
                HalveKernel kernel) {
  int32_t paired = from.width / 2;
  // Only output pixels below paired have two source columns, and whole cuts them to a multiple of
  // the lanes. Example: a 21-wide level gives paired 10; with 4 lanes the kernel writes 8, and
  // pixels 8 .. 10 are blended here, pixel 10 from column 20 alone.
  int32_t whole = kernel.run != nullptr ? paired - paired % kernel.lanes : 0;
  for (int32_t j = 0; j < height; ++j) {
    const Pixel* row0 = from.pixels + size_t(2 * j) * size_t(from.stride);
    // An odd last row has no partner, so row 0 stands for both.
    const Pixel* row1 = 2 * j + 1 < from.height ? row0 + from.stride : row0;
    Pixel* out = to + size_t(j) * size_t(stride);
    if (whole > 0) kernel.run(row0, row1, whole, out);
    for (int32_t i = whole; i < width; ++i) {
      int32_t x0 = 2 * i, x1 = x0 + 1 < from.width ? x0 + 1 : x0;
      out[i] = BlockPixel(row0[x0], row0[x1], row1[x0], row1[x1]);
    }
    // A level narrower than the levels picture leaves a gap up to the stride, zeroed so that
    // pixels no level covers are four zero bytes.
    std::memset(out + width, 0, size_t(stride - width) * sizeof(Pixel));
  }
}

}  // namespace

LevelsShape LevelsShapeOf(int32_t width, int32_t height) {
  LevelsShape s{};
  int32_t w = width, h = height, rows = 0;
  // The do-while gives even a 1 x 1 source one level, so count is at least 1.
  do {
    w = Half(w), h = Half(h);
    ++s.count;
    s.level_width[s.count] = w;
    s.level_height[s.count] = h;
    rows += h;
  } while (w != 1 || h != 1);
  s.width = s.level_width[1];
  s.height = rows;
  // Example: a 5 x 3 source gives levels 3 x 2, 2 x 1 and 1 x 1, a height of 4, and tops 2, 1 and
  // 0.
  for (int32_t k = 1; k <= s.count; ++k) {
    rows -= s.level_height[k];
    s.top[k] = rows;
  }
  return s;
}

LevelChain ChainOf(const PixelSurface& source, const LevelsShape& shape, const Pixel* levels) {
  LevelChain chain{};
  chain.count = shape.count;
  chain.level[0] = {source.pixels, source.width, source.height, source.width};
  for (int32_t k = 1; k <= shape.count; ++k) {
    chain.level[k] = {levels + size_t(shape.top[k]) * size_t(shape.width), shape.level_width[k],
                      shape.level_height[k], shape.width};
  }
  return chain;
}

void BuildLevels(const PixelSurface& source, const LevelsShape& shape, Pixel* levels,
                 CpuFeatures features) {
  // An empty source has nothing to halve, so the whole levels picture becomes zero bytes.
  if (source.width == 0 || source.height == 0) {
    std::memset(levels, 0, size_t(shape.width) * size_t(shape.height) * sizeof(Pixel));
    return;
  }
  LevelChain chain = ChainOf(source, shape, levels);
  HalveKernel kernel = PickHalveKernel(features);
  for (int32_t k = 1; k <= shape.count; ++k) {
    HalveLevel(chain.level[k - 1], levels + size_t(shape.top[k]) * size_t(shape.width),
               shape.level_width[k], shape.level_height[k], shape.width, kernel);
  }
}

bool FitsLevels(const PixelSurface& levels, const LevelsShape& shape) {
  return ClassifySurface(levels) == SurfaceShape::kDrawable && levels.width == shape.width &&
         levels.height == shape.height;
}

bool MakeLevels(const PixelSurface& levels, const PixelSurface& source) {
  return MakeLevelsWith(
      levels, source,
      CallCpuFeatures(uint64_t(uint32_t(levels.width)) * uint64_t(uint32_t(levels.height))));
}

bool MakeLevelsWith(const PixelSurface& levels, const PixelSurface& source, CpuFeatures features) {
  if (ClassifySurface(source) == SurfaceShape::kRejected) return false;
  LevelsShape shape = LevelsShapeOf(source.width, source.height);
  if (!FitsLevels(levels, shape)) return false;
  if (Overlap(levels.pixels, SurfaceBytes(levels), source.pixels, SurfaceBytes(source))) {
    return false;
  }
  BuildLevels(source, shape, levels.pixels, features);
  return true;
}

}  // namespace quenlor
