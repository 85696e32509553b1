// The smaller levels of a picture (a mip chain), kept in one picture of their own: what filtered
// drawing reads where one destination pixel covers many source pixels.
//
// Sizes: level 0 is the source, W x H. Level k is max(1, ceil(W / 2^k)) x max(1, ceil(H / 2^k)),
// for k = 1 .. K, K the first k at which both sides are 1 (at least 1). The levels picture is as
// wide as level 1 and as high as levels 1 .. K together.
// Layout: level k's stored row j is the levels picture's stored row top_k + j, with top_k the
// picture's height less the heights of levels 1 .. k, each level at column 0: level 1 takes the
// highest stored rows, so in a bottom-up picture it shows at the top, upright, and each level
// shows under the one before. Pixels no level covers are four zero bytes.
// Pixels: level k's pixel (i, j) blends the pixels (2i .. 2i + 1, 2j .. 2j + 1) of level k - 1
// that exist, each weighted by its alpha, by the smooth rule's integers (smooth.h) with every
// weight a half: alpha = round(sum of alphas / 4), half up; colour = round(sum of colour x alpha
// / sum of alphas) in its single-precision steps. Where a block has one column (or row), that
// column stands for both. A block with no alpha gives four zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resample/cpu_features.h"
#include "resample/pixel_surface.h"

namespace quenlor {

// One image of a chain, read as the source is read: pixel (i, j) at pixels[j * stride + i].
struct LevelImage {
  const Pixel* pixels;
  int32_t width;
  int32_t height;
  int32_t stride;
};

// Sides below 2^30 halve to 1 in at most 30 steps.
constexpr int32_t kMaxLevels = 31;

// The sizes of a source's levels, and where each lies in the levels picture.
struct LevelsShape {
  int32_t width;                        // of the levels picture: level 1's
  int32_t height;                       // of the levels picture: levels 1 .. count together
  int32_t count;                        // K, the number of levels beyond the source
  int32_t level_width[kMaxLevels + 1];  // index k, 1 .. count
  int32_t level_height[kMaxLevels + 1];
  int32_t top[kMaxLevels + 1];  // stored row of each level's row 0
};

// For a source of width x height, neither negative.
LevelsShape LevelsShapeOf(int32_t width, int32_t height);

// Level 0 (the source itself) and levels 1 .. count, read from `levels` laid out as above.
struct LevelChain {
  int32_t count;
  LevelImage level[kMaxLevels + 1];
};

LevelChain ChainOf(const PixelSurface& source, const LevelsShape& shape, const Pixel* levels);

// True when `levels` is a drawable picture of exactly the shape's size.
bool FitsLevels(const PixelSurface& levels, const LevelsShape& shape);

// Writes the levels of `source` into `levels`. False, with nothing written, when either surface
// is refused, `levels` is not exactly the size LevelsShapeOf gives, or the two share memory.
bool MakeLevels(const PixelSurface& levels, const PixelSurface& source);
// The same, with the kernels limited to `features`.
bool MakeLevelsWith(const PixelSurface& levels, const PixelSurface& source, CpuFeatures features);

// Writes every pixel of `levels` (shape.width x shape.height, apart from the source) from the
// source, with the best kernels `features` allows.
void BuildLevels(const PixelSurface& source, const LevelsShape& shape, Pixel* levels,
                 CpuFeatures features);

}  // namespace quenlor
