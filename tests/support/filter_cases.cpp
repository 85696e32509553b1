// What QuenlorL and QuenlorF promise beyond their bytes, checked through any build's exports.
#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cases.h"
#include "substitute_host.h"

namespace quenlor_test {

// Each level's side is ceil(n / 2^k), at least 1, and rows are summed until a level is 1x1 both
// ways. For 3x5: k=1 adds 3 rows (2 wide), k=2 adds 2 (1x2), k=3 adds 1 and stops, giving 2x6. For
// 0x0 every side is already 1, so the result is 1x1.
void LevelsSize(int32_t width, int32_t height, int32_t* levels_width, int32_t* levels_height) {
  // Adding 2^k - 1 before the shift rounds up. Working in int64_t keeps that sum from overflowing
  // for large sides.
  auto side = [](int64_t n, int k) {
    return std::max<int64_t>(1, (n + (int64_t{1} << k) - 1) >> k);
  };
  int64_t rows = 0;
  int k = 1;
  // The loop stops only once both sides are 1. A tall or wide picture keeps adding rows after one
  // side reaches 1, so 640x480 gives 481 rows, not 480: height reaches 1 at k=9 while width is
  // still 2.
  for (;; ++k) {
    rows += side(height, k);
    if (side(width, k) == 1 && side(height, k) == 1) break;
  }
  *levels_width = int32_t(side(width, 1));
  *levels_height = int32_t(rows);
}

namespace {

// A bitmap of its own pixel memory, filled from `values` or with distinct pixels.
struct Bitmap {
  int32_t width = 0, height = 0;
  Pixel* pixels = nullptr;
  HostBitmap host{};

  // A zero-sized bitmap gets no memory and its host bitmap points at the guard address instead.
  // Pixels are SourcePixel(seed + i), so two bitmaps whose seeds differ by one start with
  // different pixels at every index.
  Bitmap(int32_t w, int32_t h, uint32_t seed) : width(w), height(h) {
    if (Count() > 0) pixels = static_cast<Pixel*>(HostAlloc(Bytes()));
    for (size_t i = 0; i < Count(); ++i) pixels[i] = SourcePixel(seed + uint32_t(i));
    host = MakeHostBitmap(w, h, pixels != nullptr ? pixels : GuardAddress());
  }
  ~Bitmap() {
    FreeHostBitmap(&host);
    HostFree(pixels, Bytes());
  }
  size_t Count() const { return size_t(width) * size_t(height); }
  size_t Bytes() const { return Count() * sizeof(Pixel); }
  std::vector<Pixel> Copy() const { return std::vector<Pixel>(pixels, pixels + Count()); }
  // Compares the first Bytes() bytes, so `v` must hold at least Count() pixels.
  bool Holds(const std::vector<Pixel>& v) const {
    return std::memcmp(pixels, v.data(), Bytes()) == 0;
  }
};

// Sizes of the rule, worked by hand.
struct SizeCase {
  int32_t width, height, levels_width, levels_height;
};
// The 640x480 and 64x1 entries catch a rule that stops when only the height or only the width
// reaches 1.
const SizeCase kSizes[] = {
    {1, 1, 1, 1},   {0, 0, 1, 1},       {2, 2, 1, 1},         {3, 5, 2, 6},
    {1, 9, 1, 11},  {5, 1, 3, 3},       {640, 480, 320, 481}, {2048, 2048, 1024, 2047},
    {64, 1, 32, 6}, {1000, 3, 500, 11},
};

// Level k's pixel (i, j) by the rule: the block's existing pixels, a lone column or row counting
// twice, alpha (sum + 2) >> 2 and colour sum(c a) / sum(a) rounded. Ties of the colour's
// division (within rounding of a half) are left unchecked: -1 there.
int64_t LevelPixel(const std::vector<Pixel>& level, int32_t w, int32_t h, int32_t i, int32_t j) {
  // The second column and row are clamped to the last one, so a lone column or row of an odd side
  // is read twice.
  int32_t x[2] = {2 * i, std::min(2 * i + 1, w - 1)}, y[2] = {2 * j, std::min(2 * j + 1, h - 1)};
  int64_t alpha = 0, q[3] = {0, 0, 0};
  for (int b = 0; b < 2; ++b) {
    for (int a = 0; a < 2; ++a) {
      Pixel p = level[size_t(y[b]) * size_t(w) + size_t(x[a])];
      // Alpha is the top byte. Colour channels 0 to 2, from the low byte up, are weighted by it.
      int64_t pa = p >> 24;
      alpha += pa;
      for (int c = 0; c < 3; ++c) q[c] += int64_t((p >> (8 * c)) & 0xFF) * pa;
    }
  }
  // Four samples, rounded: alphas 255, 255, 0, 0 sum to 510, and (510 + 2) >> 2 = 128.
  Pixel out = Pixel((alpha + 2) >> 2) << 24;
  // A zero result alpha means a summed alpha of 0 or 1. The whole pixel is 0, which also avoids
  // dividing by a zero sum.
  if (out == 0) return 0;
  for (int c = 0; c < 3; ++c) {
    double v = double(q[c]) / double(alpha) + 0.5;
    // A value within 1e-4 of an integer after adding 0.5 lies at a rounding tie of the division.
    if (std::fabs(v - std::floor(v)) < 1e-4 || std::fabs(v - std::ceil(v)) < 1e-4) return -1;
    // Clamping keeps a rounded-up 255.5 from spilling into the next byte.
    out |= Pixel(std::min(255.0, std::floor(v))) << (8 * c);
  }
  return out;
}

// Checks the size rule against hand-worked sizes first, then QuenlorL's levels pixel by pixel,
// then its refusals.
std::string CheckLevels(const EntryPoints& e) {
  for (const SizeCase& s : kSizes) {
    int32_t w, h;
    LevelsSize(s.width, s.height, &w, &h);
    if (w != s.levels_width || h != s.levels_height) {
      return "levels of " + std::to_string(s.width) + "x" + std::to_string(s.height) + " are " +
             std::to_string(w) + "x" + std::to_string(h);
    }
  }
  // A fixed seed gives the same sources on every run and build.
  std::mt19937 rng(16);
  const int32_t sides[][2] = {{7, 5}, {1, 6}, {9, 1}, {16, 16}, {33, 20}, {2, 3}};
  for (const auto& side : sides) {
    Bitmap source(side[0], side[1], rng());
    for (size_t i = 0; i < source.Count(); ++i) {
      Pixel v = rng();
      uint32_t kind = rng() % 4;  // transparent with a colour, opaque, or anything
      // Kinds 2 and 3 both keep the raw value, so half the pixels are arbitrary.
      source.pixels[i] = kind == 0 ? v & 0x00FFFFFFu : kind == 1 ? v | 0xFF000000u : v;
    }
    int32_t w, h;
    LevelsSize(side[0], side[1], &w, &h);
    Bitmap levels(w, h, 0);
    std::vector<Pixel> before = source.Copy();
    if (!e.quenlor_l(levels.host.handle, source.host.handle)) return "QuenlorL refused its size";
    if (!source.Holds(before)) return "QuenlorL changed the source";
    // Each level from the one before, top down in stored rows.
    std::vector<Pixel> level = before;
    // Level 1 sits in the bottom rows and each smaller level sits above it, so `top` walks upward
    // from h.
    int32_t lw = side[0], lh = side[1], top = h;
    while (top > 0) {
      int32_t nw = std::max(1, (lw + 1) / 2), nh = std::max(1, (lh + 1) / 2);
      top -= nh;
      std::vector<Pixel> next(size_t(nw) * size_t(nh));
      for (int32_t j = 0; j < nh; ++j) {
        // Each stored row spans the full levels width. Pixels right of a narrower level must be 0.
        for (int32_t i = 0; i < w; ++i) {
          Pixel got = levels.pixels[size_t(top + j) * size_t(w) + size_t(i)];
          int64_t want = i < nw ? LevelPixel(level, lw, lh, i, j) : 0;
          if (want >= 0 && got != Pixel(want)) {
            return "level pixel (" + std::to_string(i) + ", " + std::to_string(j) + ") of " +
                   std::to_string(side[0]) + "x" + std::to_string(side[1]);
          }
          // The next level is built from the library's own pixels, not from the expected ones.
          // Each level is therefore judged against its actual predecessor, and a skipped tie
          // cannot cascade.
          if (i < nw) next[size_t(j) * size_t(nw) + size_t(i)] = got;
        }
      }
      level.swap(next), lw = nw, lh = nh;
    }
    // When all rows are used up, the last level must be 1x1, or the layout's row count disagrees
    // with the rule.
    if (lw != 1 || lh != 1) return "the last level is not 1x1";
    // Wrong sizes, shared memory and missing storage: false, and nothing written or read.
    const int32_t wrong[][2] = {{w + 1, h}, {w, h - 1}, {w, h + 1}, {w - 1, h}};
    for (const auto& size : wrong) {
      // Every wrong size lies over the guard address, so any write faults.
      HostBitmap guarded = MakeHostBitmap(size[0], size[1], GuardAddress());
      bool made = e.quenlor_l(guarded.handle, source.host.handle);
      FreeHostBitmap(&guarded);
      if (made) return "QuenlorL took levels of a wrong size";
    }
    // These levels begin at the source's last pixel, so they overlap it.
    HostBitmap overlapping = MakeHostBitmap(w, h, source.pixels + source.Count() - 1);
    bool made = e.quenlor_l(overlapping.handle, source.host.handle);
    FreeHostBitmap(&overlapping);
    if (made || !source.Holds(before)) return "QuenlorL wrote levels over its source";
    HostBitmap bare = MakeHostBitmap(w, h, GuardAddress(), false);
    HostBitmap bare_source = MakeHostBitmap(side[0], side[1], GuardAddress(), false);
    // Both a destination and a source without storage must be refused.
    bool without = e.quenlor_l(bare.handle, source.host.handle) ||
                   e.quenlor_l(levels.host.handle, bare_source.handle);
    FreeHostBitmap(&bare);
    FreeHostBitmap(&bare_source);
    if (without) return "QuenlorL without pixel storage";
  }
  return "";
}

// A turn by `degrees` and a zoom by 1 / `scale` of the picture.
void TurnScale(float degrees, float scale, float shift_x, float shift_y, float m[9]) {
  // The angle is converted to radians in double and only then narrowed. Scale multiplies both sine
  // and cosine, so below 1 the picture grows and above 1 it shrinks.
  double t = degrees * M_PI / 180, c = std::cos(t) * scale, s = std::sin(t) * scale;
  const float values[9] = {float(c), float(-s), shift_x, float(s), float(c), shift_y, 0, 0, 1};
  std::memcpy(m, values, sizeof values);
}

// Bits of `n` vary the options: bit 0 adds repeat (flag 2), bit 1 passes premade levels, and bit 2
// adds flag 1 to the filtered draw.
std::string CheckFilteredDraws(const EntryPoints& e) {
  std::mt19937 rng(1616);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int n = 0; n < 40; ++n) {
    int32_t sw = 1 + int32_t(rng() % 40), sh = 1 + int32_t(rng() % 40);
    int32_t dw = 1 + int32_t(rng() % 50), dh = 1 + int32_t(rng() % 40);
    // `smooth` and `filtered` start with differing pixels, so a draw that writes nothing cannot
    // pass the comparison.
    Bitmap source(sw, sh, rng()), smooth(dw, dh, 1), filtered(dw, dh, 2);
    int32_t w, h;
    LevelsSize(sw, sh, &w, &h);
    Bitmap levels(w, h, 3);
    if (!e.quenlor_l(levels.host.handle, source.host.handle)) return "QuenlorL refused";
    float m[9];
    uint32_t repeat = (n & 1) ? 2 : 0;
    // Nothing shrinks: QuenlorD's smooth pixels, flag 1 or not, levels made or not.
    TurnScale(unit(rng) * 360, 0.2f + 0.8f * unit(rng), unit(rng) * 30 - 15, unit(rng) * 30 - 15,
              m);
    if (!e.quenlor_d(smooth.host.handle, source.host.handle, m, 1 | repeat)) return "no smooth";
    // 0 asks QuenlorF to make the levels itself.
    int32_t chain = (n & 2) ? levels.host.handle : 0;
    if (!e.quenlor_f(filtered.host.handle, source.host.handle, chain, m,
                     repeat | (n & 4 ? 1 : 0)) ||
        !filtered.Holds(smooth.Copy())) {
      return "a magnified filtered draw is not the smooth one, case " + std::to_string(n);
    }
    // Shrunk: the same bytes with levels made once or in the call, and from a snapshot when the
    // destination is the source or lies over the levels.
    TurnScale(unit(rng) * 360, 1.5f + 10 * unit(rng), 0, 0, m);
    if (!e.quenlor_f(filtered.host.handle, source.host.handle, levels.host.handle, m, repeat)) {
      return "a shrinking filtered draw refused";
    }
    std::vector<Pixel> want = filtered.Copy();
    // `smooth` is reused as a second destination for the draw with levels made in the call.
    if (!e.quenlor_f(smooth.host.handle, source.host.handle, 0, m, repeat) || !smooth.Holds(want)) {
      return "levels made in the call differ, case " + std::to_string(n);
    }
    // `itself` starts as a copy of the source. Drawing it into itself must match drawing the
    // untouched source into `copy`.
    Bitmap itself(sw, sh, 0), copy(sw, sh, 0);
    std::memcpy(itself.pixels, source.pixels, source.Bytes());
    if (!e.quenlor_f(copy.host.handle, source.host.handle, 0, m, repeat) ||
        !e.quenlor_f(itself.host.handle, itself.host.handle, 0, m, repeat) ||
        !itself.Holds(copy.Copy())) {
      return "a draw into its own source differs, case " + std::to_string(n);
    }
    Bitmap over(w, h, 0), apart(w, h, 0);
    std::memcpy(over.pixels, levels.pixels, levels.Bytes());
    // A second host bitmap over `over`'s memory makes the destination and the levels share pixels.
    HostBitmap over_levels = MakeHostBitmap(w, h, over.pixels);
    bool drawn =
        e.quenlor_f(apart.host.handle, source.host.handle, levels.host.handle, m, repeat) &&
        e.quenlor_f(over.host.handle, source.host.handle, over_levels.handle, m, repeat);
    FreeHostBitmap(&over_levels);
    if (!drawn || !over.Holds(apart.Copy())) return "a draw over its levels differs";
  }
  return "";
}

std::string CheckRefusals(const EntryPoints& e) {
  Bitmap source(12, 7, 5), destination(9, 9, 6);
  int32_t w, h;
  LevelsSize(12, 7, &w, &h);
  Bitmap levels(w, h, 0);
  if (!e.quenlor_l(levels.host.handle, source.host.handle)) return "QuenlorL refused";
  std::vector<Pixel> before = destination.Copy();
  // The guard address is passed as the matrix, so a refusal must not read it.
  const void* guard = GuardAddress();
  int32_t s = source.host.handle, d = destination.host.handle, l = levels.host.handle;
  HostBitmap wrong = MakeHostBitmap(w, h + 1, guard);
  HostBitmap bare = MakeHostBitmap(w, h, guard, false);
  HostBitmap bare_source = MakeHostBitmap(12, 7, guard, false);
  HostBitmap bare_destination = MakeHostBitmap(9, 9, guard, false);
  // 65536 x 65536 is 2^32 pixels, more than a 32-bit count holds.
  HostBitmap huge = MakeHostBitmap(65536, 65536, guard);
  struct Refused {
    const char* what;
    int32_t destination, source, levels;
    uint32_t flags;
  } refused[] = {
      {"flag 4", d, s, l, 4},
      {"flag 2^31", d, s, 0, 0x80000000u},
      {"levels of a wrong size", d, s, wrong.handle, 0},
      {"levels without storage", d, s, bare.handle, 2},
      {"a source without storage", d, bare_source.handle, 0, 0},
      {"a destination without storage", bare_destination.handle, s, l, 0},
      {"an impossible source", d, huge.handle, 0, 0},
      {"an impossible destination", huge.handle, s, l, 0},
  };
  std::string failure;
  for (const Refused& r : refused) {
    // Each refusal must return false and leave the destination as it was.
    if (e.quenlor_f(r.destination, r.source, r.levels, guard, r.flags) ||
        !destination.Holds(before)) {
      failure = std::string("QuenlorF with ") + r.what;
      break;
    }
  }
  // Nothing to draw: true without reading the matrix; a source without pixels empties it.
  Bitmap flat(0, 4, 0), none(0, 0, 0), one(1, 1, 0);
  // A 0x4 destination has nothing to draw, so the call returns true without touching the guard
  // matrix.
  if (failure.empty() && !e.quenlor_f(flat.host.handle, s, l, guard, 0))
    failure = "a flat destination";
  // `one` starts non-zero, so a 0 shows that QuenlorL wrote the 1x1 levels of the 0x0 source.
  if (failure.empty() && (!e.quenlor_l(one.host.handle, none.host.handle) || one.pixels[0] != 0)) {
    failure = "the levels of an empty source";
  }
  // The 1x1 levels match LevelsSize(0, 0). Every pixel of the 9x9 destination must become 0.
  if (failure.empty() && (!e.quenlor_f(d, none.host.handle, one.host.handle, guard, 0) ||
                          !destination.Holds(std::vector<Pixel>(81, 0)))) {
    failure = "an empty source";
  }
  // Footprints without end: every pixel empty for NaN, and a horizon's far rows with repeat.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN in the matrix, drawn with repeat, must give 81 empty pixels.
  const float not_a_map[9] = {nan, 0, 0, 0, 1, 0, 0, 0, 1};
  if (failure.empty() &&
      (!e.quenlor_f(d, s, l, not_a_map, 2) || !destination.Holds(std::vector<Pixel>(81, 0)))) {
    failure = "a NaN matrix";
  }
  // The loop breaks rather than returns, so these releases run on failure too.
  FreeHostBitmap(&wrong);
  FreeHostBitmap(&bare);
  FreeHostBitmap(&bare_source);
  FreeHostBitmap(&bare_destination);
  FreeHostBitmap(&huge);
  return failure;
}

}  // namespace

// The three groups run in order, and the first failure stops the rest.
std::string CheckFilterBehaviour(const EntryPoints& entries) {
  std::string failure = CheckLevels(entries);
  if (failure.empty()) failure = CheckFilteredDraws(entries);
  if (failure.empty()) failure = CheckRefusals(entries);
  return failure;
}

}  // namespace quenlor_test
