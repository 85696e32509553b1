/*
 * Builds the fixed and seeded test tables for a pixel-transform library and runs them through an
 * EntryPoints set: in-place matrix and angle transforms, draws from one bitmap into another,
 * filtered draws with optional prebuilt levels, and a sine and cosine check. Every source picture
 * is filled with SourcePixel values. Each expected pixel is found by a rule or oracle that gives a
 * source index (or -1 for an empty, all-zero pixel), and is then looked up in the same SourcePixel
 * sequence or in a snapshot taken before the call. The fixed runners return an empty string or the
 * first mismatch. The random runners return a CRC-32 over every result byte and output pixel, in
 * case order, and store the first failure in `failure`.
 */
#include "cases.h"

#include <sys/mman.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "oracle.h"
#include "resample/sine_cosine.h"
#include "smooth_oracle.h"
#include "substitute_host.h"

namespace quenlor_test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Row-major index computed in 64 bits, so y * width cannot overflow int32 on large pictures.
int64_t At(int32_t x, int32_t y, int32_t width) {
  return int64_t(y) * width + x;
}

// Behaviour rules take the destination pixel and the bitmap's own width and height, which serve as
// both source and destination for the in-place entries. They return the source index whose
// SourcePixel value is expected there, or -1 where the pixel must become 0.
int64_t Same(int32_t x, int32_t y, int32_t w, int32_t) {
  return At(x, y, w);
}
int64_t Empty(int32_t, int32_t, int32_t, int32_t) {
  return -1;
}
int64_t Origin(int32_t, int32_t, int32_t, int32_t) {
  return 0;
}
// Every pixel takes the last pixel of row 0, index w - 1: on 4 x 4 that is index 3.
int64_t LastColumnOfRow0(int32_t, int32_t, int32_t w, int32_t) {
  return w - 1;
}
// With m2 = 1 each pixel reads one column to its right. The last column has nothing there and ends
// empty, so on 1 x 3 every pixel is empty.
int64_t ShiftOneColumn(int32_t x, int32_t y, int32_t w, int32_t) {
  return x + 1 < w ? At(x + 1, y, w) : -1;
}
// With w = 2 positions halve, so (x, y) takes (x / 2, y / 2). Integer division floors these
// non-negative values: (5, 3) takes (2, 1).
int64_t Doubled(int32_t x, int32_t y, int32_t w, int32_t) {
  return At(x / 2, y / 2, w);
}
// An infinite w in m6 and m7: w is infinite where dx and dy share a sign (a finite numerator over
// it gives zero, inside at (0, 0)) and NaN where they differ. dx < 0 exactly when 2x < width.
int64_t OriginWhereOffsetsShareSign(int32_t x, int32_t y, int32_t w, int32_t h) {
  return (2 * x < w) == (2 * y < h) ? 0 : -1;
}
// With w = 0.5 positions double. On 9 x 7, (4, 3) takes (8, 6), and (5, 0) is empty because 10 >=
// 9.
int64_t Halved(int32_t x, int32_t y, int32_t w, int32_t h) {
  return 2 * x < w && 2 * y < h ? At(2 * x, 2 * y, w) : -1;
}
// Example on 7 x 5: (0, 0) takes (6, 4) and (6, 4) takes (0, 0).
int64_t HalfTurn(int32_t x, int32_t y, int32_t w, int32_t h) {
  return At(w - 1 - x, h - 1 - y, w);
}
// 90 degrees on N x N: (x, y) takes (N-1-y, x).
int64_t QuarterTurn(int32_t x, int32_t y, int32_t n, int32_t) {
  return At(n - 1 - y, x, n);
}
// -90 or 270 degrees on N x N: (x, y) takes (y, N-1-x).
int64_t QuarterTurnBack(int32_t x, int32_t y, int32_t n, int32_t) {
  return At(y, n - 1 - x, n);
}
// 90 degrees on 4 x 2: only the middle columns survive.
int64_t FourByTwoQuarter(int32_t x, int32_t y, int32_t w, int32_t) {
  // Indexed [y][x]. Each entry is the source column and row, and a column of -1 marks an empty
  // pixel, so only x = 1 and x = 2 get a source.
  static const int8_t kSource[2][4][2] = {{{-1, -1}, {2, 0}, {2, 1}, {-1, -1}},
                                          {{-1, -1}, {1, 0}, {1, 1}, {-1, -1}}};
  const int8_t* s = kSource[y][x];
  return s[0] < 0 ? -1 : At(s[0], s[1], w);
}

// The nine entries in the order m0..m8, with m2 and m5 as the shifts and m6..m8 as the w row,
// matching how the rows below use them.
#define IDENTITY 1, 0, 0, 0, 1, 0, 0, 0, 1
// On a 4 x 4 picture the centre is 0x1.ffbe76p+0 on both axes. A constant u of -centre lands on
// column 0 exactly; 0x1.0020c4p+1 + centre rounds to 4.0 exactly (the far edge); the float below
// it lands at 3.9999998.
#define C4 0x1.ffbe76p+0f
#define EDGE4 0x1.0020c4p+1f
#define BELOW_EDGE4 0x1.0020c2p+1f

}  // namespace

// Each row's args hold nine matrix entries, or for angle rows the angle in args[0]. A null rule
// makes RunBehaviourCase allocate nothing and pass the guard address for both pixels and argument,
// so those rows check only the returned value. A rule row always expects success, with every pixel
// produced by the rule.
const BehaviourCase kBehaviourCases[] = {
    // name, entry, width, height, args, rule, result, no_storage
    {"identity 1x1", Entry::kMatrix, 1, 1, {IDENTITY}, Same, true, false},
    {"identity 2x3", Entry::kMatrix, 2, 3, {IDENTITY}, Same, true, false},
    {"identity 7x5", Entry::kMatrix, 7, 5, {IDENTITY}, Same, true, false},
    {"identity 67x3", Entry::kMatrix, 67, 3, {IDENTITY}, Same, true, false},
    {"identity 1x17", Entry::kMatrix, 1, 17, {IDENTITY}, Same, true, false},
    {"identity 640x4", Entry::kMatrix, 640, 4, {IDENTITY}, Same, true, false},
    {"shift one column 9x4",
     Entry::kMatrix,
     9,
     4,
     {1, 0, 1, 0, 1, 0, 0, 0, 1},
     ShiftOneColumn,
     true,
     false},
    {"shift one column 1x3",
     Entry::kMatrix,
     1,
     3,
     {1, 0, 1, 0, 1, 0, 0, 0, 1},
     ShiftOneColumn,
     true,
     false},
    {"m8 = 2 on 9x7", Entry::kMatrix, 9, 7, {1, 0, 0, 0, 1, 0, 0, 0, 2}, Doubled, true, false},
    {"m8 = 0.5 on 9x7", Entry::kMatrix, 9, 7, {1, 0, 0, 0, 1, 0, 0, 0, 0.5f}, Halved, true, false},
    {"all-zero matrix", Entry::kMatrix, 6, 5, {0, 0, 0, 0, 0, 0, 0, 0, 0}, Empty, true, false},
    {"NaN in m0", Entry::kMatrix, 6, 5, {kNaN, 0, 0, 0, 1, 0, 0, 0, 1}, Empty, true, false},
    {"NaN in m8", Entry::kMatrix, 6, 5, {1, 0, 0, 0, 1, 0, 0, 0, kNaN}, Empty, true, false},
    {"inf in m2", Entry::kMatrix, 6, 5, {1, 0, kInf, 0, 1, 0, 0, 0, 1}, Empty, true, false},
    {"-inf in m4", Entry::kMatrix, 6, 5, {1, 0, 0, 0, -kInf, 0, 0, 0, 1}, Empty, true, false},
    {"inf in m8", Entry::kMatrix, 6, 5, {1, 0, 0, 0, 1, 0, 0, 0, kInf}, Origin, true, false},
    {"inf in m6 and m7",
     Entry::kMatrix,
     6,
     5,
     {1, 0, 0, 0, 1, 0, kInf, kInf, 1},
     OriginWhereOffsetsShareSign,
     true,
     false},
    {"+0 is inside", Entry::kMatrix, 4, 4, {0, 0, -C4, 0, 0, -C4, 0, 0, 1}, Origin, true, false},
    {"-0 is inside", Entry::kMatrix, 4, 4, {0, 0, -C4, 0, 0, -C4, 0, 0, -1}, Origin, true, false},
    {"x equal to width is outside",
     Entry::kMatrix,
     4,
     4,
     {0, 0, EDGE4, 0, 0, -C4, 0, 0, 1},
     Empty,
     true,
     false},
    {"y equal to height is outside",
     Entry::kMatrix,
     4,
     4,
     {0, 0, -C4, 0, 0, EDGE4, 0, 0, 1},
     Empty,
     true,
     false},
    {"x just below width is inside",
     Entry::kMatrix,
     4,
     4,
     {0, 0, BELOW_EDGE4, 0, 0, -C4, 0, 0, 1},
     LastColumnOfRow0,
     true,
     false},

    {"angle 0", Entry::kAngle, 7, 5, {0}, Same, true, false},
    {"angle 360", Entry::kAngle, 7, 5, {360}, Same, true, false},
    {"angle 360 on 1x1", Entry::kAngle, 1, 1, {360}, Same, true, false},
    {"angle 180 on 7x5", Entry::kAngle, 7, 5, {180}, HalfTurn, true, false},
    {"angle 180 on 64x1", Entry::kAngle, 64, 1, {180}, HalfTurn, true, false},
    {"angle 180 on 1x33", Entry::kAngle, 1, 33, {180}, HalfTurn, true, false},
    {"angle 180 on 640x480", Entry::kAngle, 640, 480, {180}, HalfTurn, true, false},
    {"angle 90 on 1x1", Entry::kAngle, 1, 1, {90}, QuarterTurn, true, false},
    {"angle 90 on 2x2", Entry::kAngle, 2, 2, {90}, QuarterTurn, true, false},
    {"angle 90 on 5x5", Entry::kAngle, 5, 5, {90}, QuarterTurn, true, false},
    {"angle 90 on 64x64", Entry::kAngle, 64, 64, {90}, QuarterTurn, true, false},
    {"angle 90 on 257x257", Entry::kAngle, 257, 257, {90}, QuarterTurn, true, false},
    {"angle -90 on 6x6", Entry::kAngle, 6, 6, {-90}, QuarterTurnBack, true, false},
    {"angle 270 on 6x6", Entry::kAngle, 6, 6, {270}, QuarterTurnBack, true, false},
    {"angle 270 on 255x255", Entry::kAngle, 255, 255, {270}, QuarterTurnBack, true, false},
    {"angle 90 on 4x2", Entry::kAngle, 4, 2, {90}, FourByTwoQuarter, true, false},
    {"angle NaN", Entry::kAngle, 5, 4, {kNaN}, Empty, true, false},
    {"angle +inf", Entry::kAngle, 5, 4, {kInf}, Empty, true, false},
    {"angle -inf", Entry::kAngle, 5, 4, {-kInf}, Empty, true, false},

    // Nothing is touched below: pixel memory and argument sit on guard pages.
    {"matrix, no pixel storage", Entry::kMatrix, 4, 4, {}, nullptr, false, true},
    {"angle, no pixel storage", Entry::kAngle, 4, 4, {}, nullptr, false, true},
    {"matrix, width 0", Entry::kMatrix, 0, 5, {}, nullptr, true, false},
    {"matrix, height 0", Entry::kMatrix, 5, 0, {}, nullptr, true, false},
    {"angle, 0x0", Entry::kAngle, 0, 0, {}, nullptr, true, false},
    {"matrix, 32768x32768", Entry::kMatrix, 32768, 32768, {}, nullptr, false, false},
    {"matrix, 65536x65536 (count wraps to 0)",
     Entry::kMatrix,
     65536,
     65536,
     {},
     nullptr,
     false,
     false},
    {"matrix, 46341x46341 (count overflows int)",
     Entry::kMatrix,
     46341,
     46341,
     {},
     nullptr,
     false,
     false},
    {"matrix, 2147483647x2", Entry::kMatrix, 2147483647, 2, {}, nullptr, false, false},
    {"matrix, 1073741824x1", Entry::kMatrix, 1073741824, 1, {}, nullptr, false, false},
    {"angle, 32768x32768", Entry::kAngle, 32768, 32768, {}, nullptr, false, false},
    {"angle, 65536x65536", Entry::kAngle, 65536, 65536, {}, nullptr, false, false},
    {"angle, 2147483647x2", Entry::kAngle, 2147483647, 2, {}, nullptr, false, false},
    {"matrix, width -4", Entry::kMatrix, -4, 4, {}, nullptr, false, false},
    {"matrix, height -4", Entry::kMatrix, 4, -4, {}, nullptr, false, false},
    {"angle, -1x-1", Entry::kAngle, -1, -1, {}, nullptr, false, false},
    {"angle, width -65536", Entry::kAngle, -65536, 65536, {}, nullptr, false, false},
};
// Derived from the array, so a new row needs no other change.
const size_t kBehaviourCaseCount = sizeof kBehaviourCases / sizeof kBehaviourCases[0];

namespace {

// Non-negative remainder, for n > 0. C++ % truncates toward zero, so Mod(-3, 4) first gets -3 and
// then adds 4 to give 1.
int64_t Mod(int64_t a, int64_t n) {
  int64_t r = a % n;
  return r < 0 ? r + n : r;
}

// Bounds test and row-major index against the source sizes, in 64 bits, so the wrapping rules can
// pass large coordinates before Mod brings them back.
int64_t DrawAt(int64_t x, int64_t y, const DrawSizes& s) {
  return x >= 0 && x < s.source_width && y >= 0 && y < s.source_height ? y * s.source_width + x
                                                                       : -1;
}

// Draw rules map a destination pixel to an index in the source snapshot taken before the call, or
// -1 for a pixel expected to be 0.
int64_t DrawSame(int32_t x, int32_t y, const DrawSizes& s) {
  return DrawAt(x, y, s);
}
int64_t DrawEmpty(int32_t, int32_t, const DrawSizes&) {
  return -1;
}
int64_t DrawOrigin(int32_t, int32_t, const DrawSizes&) {
  return 0;
}
// Uses the source sizes. With matrix diag(-1, -1, 1) on a 7 x 5 bitmap drawn into itself, (0, 0)
// takes (6, 4).
int64_t DrawHalfTurn(int32_t x, int32_t y, const DrawSizes& s) {
  return DrawAt(s.source_width - 1 - x, s.source_height - 1 - y, s);
}

// The destination's own centre, as the library computes it: a shift by it undoes the offset from
// the centre exactly, so u = x and v = y.
constexpr float CentreOf(int32_t extent) {
  // For 4 this is 1.999 rounded to single, the C4 used in the behaviour rows. The rounding to
  // single before and after the subtraction has to match the library's bit for bit, or u would be
  // off x by one unit in the last place.
  return float(double(float(extent) * 0.5f) - 0.001);
}
// The first six entries: unit scale and shifts equal to the destination's centres. Rows append
// m6..m8 themselves.
#define CORNER(w, h) 1, 0, CentreOf(w), 0, 1, CentreOf(h)

// With u = x, the source column is floor(x + centre), and the centre of n is a hair short of
// n / 2: x + (n - 1) / 2. Likewise for rows.
int64_t Corner(int32_t x, int32_t y, const DrawSizes& s) {
  return DrawAt(x + (s.source_width - 1) / 2, y + (s.source_height - 1) / 2, s);
}
// Same columns as Corner, wrapped into the source. For a 4 x 3 source, x = 5 gives 5 + 1 = 6 and
// Mod 4 gives column 2.
int64_t CornerRepeated(int32_t x, int32_t y, const DrawSizes& s) {
  return DrawAt(Mod(x + (s.source_width - 1) / 2, s.source_width),
                Mod(y + (s.source_height - 1) / 2, s.source_height), s);
}
// w = -1: floor(-(x + centre)) = -(x + (n - 1) / 2) - 1.
int64_t CornerMirroredRepeated(int32_t x, int32_t y, const DrawSizes& s) {
  return DrawAt(Mod(-(x + (s.source_width - 1) / 2) - 1, s.source_width),
                Mod(-(y + (s.source_height - 1) / 2) - 1, s.source_height), s);
}
// w = 0.5: floor(2 (x + centre)) = 2x + n - 1.
int64_t CornerHalvedRepeated(int32_t x, int32_t y, const DrawSizes& s) {
  return DrawAt(Mod(2 * int64_t(x) + s.source_width - 1, s.source_width),
                Mod(2 * int64_t(y) + s.source_height - 1, s.source_height), s);
}
// Constant positions 2^40 + centre and -2^40 + centre, which round to +-2^40.
int64_t FarRepeated(int32_t, int32_t, const DrawSizes& s) {
  return DrawAt(Mod(int64_t{1} << 40, s.source_width), Mod(-(int64_t{1} << 40), s.source_height),
                s);
}
// A constant position 2^23 + centre, which rounds to 2^23 + n / 2 (whole units from 2^23 on).
int64_t TwoTo23Repeated(int32_t, int32_t, const DrawSizes& s) {
  return DrawAt(Mod((int64_t{1} << 23) + s.source_width / 2, s.source_width),
                Mod((int64_t{1} << 23) + s.source_height / 2, s.source_height), s);
}

// Flag bits as the draw rows and OracleDrawPixel use them. The refused-flag rows show that any
// other bit makes the draw return false.
constexpr uint32_t kSmooth = 1;
constexpr uint32_t kRepeat = 2;
constexpr float kTwo40 = 0x1p40f;
constexpr float kTwo23 = 0x1p23f;
// Short aliases keep each row of the table on one or two lines.
constexpr DrawLayout kApart = DrawLayout::kApart;
constexpr DrawLayout kSameBitmap = DrawLayout::kSameBitmap;
constexpr DrawLayout kSourceInside = DrawLayout::kSourceInside;
constexpr DrawLayout kSourceBefore = DrawLayout::kSourceBefore;
constexpr DrawLayout kSameMemory = DrawLayout::kSameMemory;
constexpr DrawLayout kEmptySource = DrawLayout::kEmptySource;
constexpr DrawLayout kGuarded = DrawLayout::kGuarded;

}  // namespace

// One row per case reads as a table.
// clang-format off
const DrawCase kDrawCases[] = {
    // name, flags, destination and source sizes, matrix, rule, result, layout, no_storage
    {"identity, sizes equal", 0, 7, 5, 7, 5, {IDENTITY}, DrawSame, true, kApart, 0},
    {"corner of a larger source", 0, 5, 3, 40, 30, {CORNER(5, 3), 0, 0, 1}, Corner, true, kApart,
     0},
    {"corner of a smaller source", 0, 9, 7, 4, 3, {CORNER(9, 7), 0, 0, 1}, Corner, true, kApart, 0},
    {"1x9 from 9x1", 0, 1, 9, 9, 1, {CORNER(1, 9), 0, 0, 1}, Corner, true, kApart, 0},
    {"repeat, 1x9 from 9x1", kRepeat, 1, 9, 9, 1, {CORNER(1, 9), 0, 0, 1}, CornerRepeated, true,
     kApart, 0},
    {"repeat, tiles of a smaller source", kRepeat, 17, 11, 4, 3, {CORNER(17, 11), 0, 0, 1},
     CornerRepeated, true, kApart, 0},
    {"repeat, a larger source", kRepeat, 6, 5, 40, 30, {CORNER(6, 5), 0, 0, 1}, CornerRepeated,
     true, kApart, 0},
    {"repeat, 1x1 source everywhere", kRepeat, 6, 5, 1, 1, {CORNER(6, 5), 0, 0, 1},
     CornerRepeated, true, kApart, 0},
    {"repeat, mirrored by w = -1", kRepeat, 13, 6, 5, 4, {CORNER(13, 6), 0, 0, -1},
     CornerMirroredRepeated, true, kApart, 0},
    {"w = -1 without repeat: all outside", 0, 13, 6, 5, 4, {CORNER(13, 6), 0, 0, -1}, DrawEmpty,
     true, kApart, 0},
    {"repeat, half-size tiles by w = 0.5", kRepeat, 12, 9, 5, 4, {CORNER(12, 9), 0, 0, 0.5f},
     CornerHalvedRepeated, true, kApart, 0},
    {"repeat, 2^40 and -2^40", kRepeat, 7, 5, 6, 7, {0, 0, kTwo40, 0, 0, -kTwo40, 0, 0, 1},
     FarRepeated, true, kApart, 0},
    {"2^40 without repeat: all outside", 0, 7, 5, 6, 7, {0, 0, kTwo40, 0, 0, -kTwo40, 0, 0, 1},
     DrawEmpty, true, kApart, 0},
    {"repeat, 2^23", kRepeat, 7, 5, 5, 6, {0, 0, kTwo23, 0, 0, kTwo23, 0, 0, 1}, TwoTo23Repeated,
     true, kApart, 0},
    {"repeat, NaN in m0", kRepeat, 6, 5, 4, 4, {kNaN, 0, 0, 0, 1, 0, 0, 0, 1}, DrawEmpty, true,
     kApart, 0},
    {"repeat, inf in m2", kRepeat, 6, 5, 4, 4, {1, 0, kInf, 0, 1, 0, 0, 0, 1}, DrawEmpty, true,
     kApart, 0},
    {"repeat, -inf in m5", kRepeat, 6, 5, 4, 4, {1, 0, 0, 0, 1, -kInf, 0, 0, 1}, DrawEmpty, true,
     kApart, 0},
    {"repeat, inf in m8: zero positions", kRepeat, 6, 5, 4, 4, {1, 0, 0, 0, 1, 0, 0, 0, kInf},
     DrawOrigin, true, kApart, 0},

    // The source read from a snapshot: the pass must not see its own writes.
    {"same bitmap, identity", 0, 7, 5, 7, 5, {IDENTITY}, DrawSame, true, kSameBitmap, 0},
    {"same bitmap, half turn", 0, 7, 5, 7, 5, {-1, 0, 0, 0, -1, 0, 0, 0, 1}, DrawHalfTurn, true,
     kSameBitmap, 0},
    {"same bitmap, repeat", kRepeat, 9, 4, 9, 4, {CORNER(9, 4), 0, 0, 1}, CornerRepeated, true,
     kSameBitmap, 0},
    {"source inside the destination's memory", kRepeat, 9, 4, 5, 3, {CORNER(9, 4), 0, 0, 1},
     CornerRepeated, true, kSourceInside, 0},
    {"source ending inside the destination's memory", kRepeat, 9, 4, 5, 3,
     {CORNER(9, 4), 0, 0, 1}, CornerRepeated, true, kSourceBefore, 0},
    {"one memory, two sizes", kRepeat, 6, 4, 4, 6, {CORNER(6, 4), 0, 0, 1}, CornerRepeated, true,
     kSameMemory, 0},

    {"smooth, NaN in m0", kSmooth, 6, 5, 4, 4, {kNaN, 0, 0, 0, 1, 0, 0, 0, 1}, DrawEmpty, true,
     kApart, 0},
    {"smooth and repeat, -inf in m4", kSmooth | kRepeat, 6, 5, 4, 4,
     {1, 0, 0, 0, -kInf, 0, 0, 0, 1}, DrawEmpty, true, kApart, 0},

    // Refused flags: false, and both bitmaps keep every pixel.
    {"flag 4", 4, 6, 5, 4, 4, {IDENTITY}, nullptr, false, kApart, 0},
    {"flags 7", 7, 6, 5, 4, 4, {IDENTITY}, nullptr, false, kApart, 0},
    {"flag 2^31", 0x80000000u, 6, 5, 4, 4, {IDENTITY}, nullptr, false, kApart, 0},
    {"every flag", 0xFFFFFFFFu, 6, 5, 4, 4, {IDENTITY}, nullptr, false, kApart, 0},

    // Nothing is touched below: both pixel memories and the matrix sit on guard pages.
    {"flag 4, destination 0x5", 4, 0, 5, 4, 4, {}, nullptr, false, kGuarded, 0},
    {"no destination storage", 0, 4, 4, 4, 4, {}, nullptr, false, kGuarded, kNoDestinationStorage},
    {"no source storage", 0, 4, 4, 4, 4, {}, nullptr, false, kGuarded, kNoSourceStorage},
    {"no storage on either side", kRepeat, 4, 4, 4, 4, {}, nullptr, false, kGuarded,
     kNoDestinationStorage | kNoSourceStorage},
    {"no source storage, destination 0x0", 0, 0, 0, 4, 4, {}, nullptr, false, kGuarded,
     kNoSourceStorage},
    {"no destination storage, flag 8", 8, 4, 4, 4, 4, {}, nullptr, false, kGuarded,
     kNoDestinationStorage},
    {"destination width -4", 0, -4, 4, 4, 4, {}, nullptr, false, kGuarded, 0},
    {"destination height -1", kRepeat, 4, -1, 4, 4, {}, nullptr, false, kGuarded, 0},
    {"source width -4", 0, 4, 4, -4, 4, {}, nullptr, false, kGuarded, 0},
    {"source -1x-1", kRepeat, 4, 4, -1, -1, {}, nullptr, false, kGuarded, 0},
    {"source width -4, destination 0x5", 0, 0, 5, -4, 4, {}, nullptr, false, kGuarded, 0},
    {"destination 32768x32768", 0, 32768, 32768, 4, 4, {}, nullptr, false, kGuarded, 0},
    {"destination 46341x46341 (count overflows int)", 0, 46341, 46341, 4, 4, {}, nullptr, false,
     kGuarded, 0},
    {"source 65536x65536 (count wraps to 0)", 0, 4, 4, 65536, 65536, {}, nullptr, false,
     kGuarded, 0},
    {"source 2147483647x2", kRepeat, 4, 4, 2147483647, 2, {}, nullptr, false, kGuarded, 0},
    {"source 1073741824x1", 0, 4, 4, 1073741824, 1, {}, nullptr, false, kGuarded, 0},
    {"destination 0x5", 0, 0, 5, 4, 4, {}, nullptr, true, kGuarded, 0},
    {"destination 5x0, repeat", kRepeat, 5, 0, 4, 4, {}, nullptr, true, kGuarded, 0},
    {"destination 0x0, source 0x0", 0, 0, 0, 0, 0, {}, nullptr, true, kGuarded, 0},

    // A source without pixels empties the destination without reading the matrix.
    {"source 0x4", 0, 5, 3, 0, 4, {}, DrawEmpty, true, kEmptySource, 0},
    {"source 4x0, repeat", kRepeat, 5, 3, 4, 0, {}, DrawEmpty, true, kEmptySource, 0},
    {"source 0x0, smooth and repeat", kSmooth | kRepeat, 5, 3, 0, 0, {}, DrawEmpty, true,
     kEmptySource, 0},
};
// clang-format on
const size_t kDrawCaseCount = sizeof kDrawCases / sizeof kDrawCases[0];

namespace {

// One or two bitmaps laid out for a draw, with the source's pixels as they were before the call.
struct DrawBitmaps {
  // When one_bitmap is set, source is a copy of this same HostBitmap, and FreeDraw frees only this
  // one.
  HostBitmap destination;
  HostBitmap source;
  // Set only for kSameBitmap. The other one-block layouts make two bitmaps over shared memory.
  bool one_bitmap;
  Pixel* block;  // the pixel memory of both, when it is one block
  size_t block_bytes;
  Pixel* source_block;  // the source's own memory, when apart
  size_t source_bytes;
  // The destination's pixels before the call. A refused draw must leave them unchanged, and the
  // length (zero for guarded layouts) bounds the pixel check.
  std::vector<Pixel> destination_before;
  // The source's pixels before the call. Rules index this copy, because in overlapping layouts the
  // draw overwrites source memory.
  std::vector<Pixel> source_before;
};

// Zero for any side that is zero or negative, so negative sizes allocate nothing. The size_t
// product avoids int overflow, since 46341 * 46341 exceeds 2^31 - 1.
size_t PixelCount(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
}

// Lays out memory for the row's layout, fills it with SourcePixel values, snapshots both sides,
// makes a separate source read-only and wraps the memory in host bitmaps.
DrawBitmaps LayDraw(const DrawCase& c) {
  DrawBitmaps b{};
  size_t dst_count = PixelCount(c.width, c.height),
         src_count = PixelCount(c.source_width, c.source_height);
  bool dst_storage = !(c.no_storage & kNoDestinationStorage);
  bool src_storage = !(c.no_storage & kNoSourceStorage);
  const void* guard = GuardAddress();
  Pixel* dst = nullptr;
  Pixel* src = nullptr;
  switch (c.layout) {
    // No memory at all: both bitmaps get the guard address and both snapshots stay empty, so
    // RunDrawCase checks only the result.
    case DrawLayout::kGuarded:
      break;
    // Destination memory only. src stays null, so the source bitmap gets the guard address and no
    // source snapshot is taken.
    case DrawLayout::kEmptySource:
      dst = static_cast<Pixel*>(HostAlloc(dst_count * sizeof(Pixel)));
      b.block = dst, b.block_bytes = dst_count * sizeof(Pixel);
      break;
    // Separate blocks, so the source alone can be made read-only below.
    case DrawLayout::kApart:
      b.block_bytes = dst_count * sizeof(Pixel);
      b.source_bytes = src_count * sizeof(Pixel);
      b.block = dst = static_cast<Pixel*>(HostAlloc(b.block_bytes));
      b.source_block = src = static_cast<Pixel*>(HostAlloc(b.source_bytes));
      break;
    // Covers kSameBitmap, kSameMemory, kSourceInside and kSourceBefore. Both start at offset 0
    // unless one of the two cases below moves them.
    default: {
      // One block: the source at its place in or around the destination's pixels.
      size_t src_at = 0, dst_at = 0;
      // For the 9 x 4 destination and 5 x 3 source rows, the source covers pixels 7..21 of the
      // destination's 0..35.
      if (c.layout == DrawLayout::kSourceInside) src_at = 7;
      // The destination starts five pixels before the source ends. For a 15-pixel source dst_at is
      // 10, so the source's last five pixels are the destination's first five. This needs
      // src_count >= 5.
      if (c.layout == DrawLayout::kSourceBefore) dst_at = src_count - 5;
      // The block reaches the later of the two ends. In the 9 x 4 rows that is max(36, 22) = 36
      // for kSourceInside and max(10 + 36, 15) = 46 for kSourceBefore.
      size_t end =
          dst_at + dst_count > src_at + src_count ? dst_at + dst_count : src_at + src_count;
      b.block_bytes = end * sizeof(Pixel);
      b.block = static_cast<Pixel*>(HostAlloc(b.block_bytes));
      dst = b.block + dst_at;
      src = b.block + src_at;
      break;
    }
  }
  // In one-block layouts the source's values come from its offsets in this fill. A separate source
  // gets its own values from 0x10000 on, so a pixel copied from the wrong bitmap does not match.
  for (size_t i = 0; i < b.block_bytes / sizeof(Pixel); ++i) b.block[i] = SourcePixel(i);
  for (size_t i = 0; i < b.source_bytes / sizeof(Pixel); ++i) src[i] = SourcePixel(0x10000 + i);
  // Snapshots taken after filling and before the call, so a draw that read back its own writes no
  // longer matches the rule.
  if (dst != nullptr) b.destination_before.assign(dst, dst + dst_count);
  if (src != nullptr) b.source_before.assign(src, src + src_count);
  // Nothing may write to a source apart from the destination.
  if (b.source_block != nullptr) mprotect(b.source_block, b.source_bytes, PROT_READ);

  // A null pointer becomes the guard address. Whether the bitmap has storage comes from the row's
  // no_storage bits.
  b.destination = MakeHostBitmap(c.width, c.height, dst ? dst : guard, dst_storage);
  b.one_bitmap = c.layout == DrawLayout::kSameBitmap;
  // A same-bitmap row passes one handle as both destination and source.
  b.source = b.one_bitmap
                 ? b.destination
                 : MakeHostBitmap(c.source_width, c.source_height, src ? src : guard, src_storage);
  return b;
}

// The shared HostBitmap of a same-bitmap row is freed once. Each block is freed with the byte
// count it was allocated with.
void FreeDraw(DrawBitmaps* b) {
  FreeHostBitmap(&b->destination);
  if (!b->one_bitmap) FreeHostBitmap(&b->source);
  HostFree(b->block, b->block_bytes);
  HostFree(b->source_block, b->source_bytes);
}

}  // namespace

// Returns an empty string when the row passes, or a message naming the first problem: a wrong
// result, a wrong pixel, or a changed source.
std::string RunDrawCase(const EntryPoints& entries, const DrawCase& c) {
  DrawBitmaps b = LayDraw(c);
  // These layouts pass the guard address as the matrix. Their rows expect a false result or an
  // empty source, which, as the table's comments require, must not reach the matrix.
  bool guarded_matrix = c.layout == DrawLayout::kGuarded || c.layout == DrawLayout::kEmptySource;
  const void* matrix = guarded_matrix ? GuardAddress() : static_cast<const void*>(c.matrix);
  bool result = entries.quenlor_d(b.destination.handle, b.source.handle, matrix, c.flags);

  char message[200] = "";
  if (result != c.result) {
    std::snprintf(message, sizeof message, "%s: returned %d, expected %d", c.name, result,
                  c.result);
  }
  const DrawSizes sizes{c.width, c.height, c.source_width, c.source_height};
  const Pixel* dst = b.destination.pixels;
  // The loop stops at the first message. A refused draw expects each pixel as it was before. An
  // accepted one expects the rule's pixel from the source snapshot, or 0.
  for (size_t i = 0; i < b.destination_before.size() && message[0] == 0; ++i) {
    // The width is positive here, because the snapshot is non-empty only for a positive-sized
    // destination.
    int32_t x = int32_t(i % size_t(c.width)), y = int32_t(i / size_t(c.width));
    Pixel want = b.destination_before[i];
    if (c.result) {
      int64_t source = c.rule(x, y, sizes);
      want = source < 0 ? 0 : b.source_before[size_t(source)];
    }
    if (dst[i] != want) {
      std::snprintf(message, sizeof message, "%s: pixel (%d, %d) is %08x, expected %08x", c.name, x,
                    y, dst[i], want);
    }
  }
  // Checked only for a separate source, the one layout where source memory must keep every byte.
  // Writes there already fault under mprotect.
  if (message[0] == 0 && b.source_block != nullptr &&
      std::memcmp(b.source_block, b.source_before.data(), b.source_bytes) != 0) {
    std::snprintf(message, sizeof message, "%s: the source changed", c.name);
  }
  FreeDraw(&b);
  return message;
}

// The multiplier is odd and so invertible modulo 2^32, which means distinct indices give distinct
// pixels. Index + 1 keeps the result non-zero for every index but 0xFFFFFFFF, so an empty pixel
// (0) cannot pass for a copied one.
uint32_t SourcePixel(uint32_t index) {
  return 0x9E3779B9u * (index + 1u);
}

std::string RunBehaviourCase(const EntryPoints& entries, const BehaviourCase& c) {
  // A row without a rule allocates nothing and has count 0, so only the returned value is
  // compared.
  bool guarded = c.rule == nullptr;
  size_t count = guarded ? 0 : size_t(c.width) * size_t(c.height);
  Pixel* pixels = guarded ? nullptr : static_cast<Pixel*>(HostAlloc(count * sizeof(Pixel)));
  for (size_t i = 0; i < count; ++i) pixels[i] = SourcePixel(uint32_t(i));
  HostBitmap bitmap =
      MakeHostBitmap(c.width, c.height, guarded ? GuardAddress() : pixels, !c.no_storage);
  const void* arg = guarded ? GuardAddress() : static_cast<const void*>(c.args);

  auto entry = c.entry == Entry::kAngle ? entries.quenlor_a : entries.quenlor_m;
  bool result = entry(bitmap.handle, arg);

  char message[200] = "";
  if (result != c.result) {
    std::snprintf(message, sizeof message, "%s: returned %d, expected %d", c.name, result,
                  c.result);
  }
  for (size_t i = 0; i < count && message[0] == 0; ++i) {
    int32_t x = int32_t(i % size_t(c.width));
    int32_t y = int32_t(i / size_t(c.width));
    // The bitmap was filled with SourcePixel(i), so a source index maps straight back to its
    // expected value.
    int64_t source = c.rule(x, y, c.width, c.height);
    Pixel want = source < 0 ? 0 : SourcePixel(uint32_t(source));
    if (pixels[i] != want) {
      std::snprintf(message, sizeof message, "%s: pixel (%d, %d) is %08x, expected %08x", c.name, x,
                    y, pixels[i], want);
    }
  }
  FreeHostBitmap(&bitmap);
  HostFree(pixels, count * sizeof(Pixel));
  return message;
}

namespace {

// A 64-bit counter mixed by shifts and multiplications. Each seed yields one fixed sequence from
// integer arithmetic and exact or IEEE-rounded float steps, so a table index gives the same case
// on every run.
struct Rng {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // n must be non-zero. The result is in 0..n-1.
  uint32_t Below(uint32_t n) { return uint32_t(Next() % n); }
  // True for `percent` of the 100 values of Below(100), so Chance(2) holds for 2 of them.
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  // Exact: a 24-bit integer scaled by a power of two, then one rounded single step.
  float Unit() { return float(uint32_t(Next() >> 40)) * 0x1p-24f; }
  // Scales Unit into the interval. Range(-2, 2) with Unit 0.5 gives 0, and Unit 0 gives lo
  // exactly.
  float Range(float lo, float hi) { return lo + (hi - lo) * Unit(); }
};

float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// One pattern from the table, each with equal weight through Below.
float Special(Rng& rng) {
  static const uint32_t kBits[] = {
      0x7FC00000u, 0xFFC00001u, 0x7FA12345u,  // NaNs: quiet, negative, signalling payload
      0x7F800000u, 0xFF800000u,               // infinities
      0x00000000u, 0x80000000u,               // zeros
      0x00000001u, 0x007FFFFFu, 0x80400000u,  // denormals
      0x7F7FFFFFu, 0xFF7FFFFFu,               // largest finite
      0x7149F2CAu, 0x0DA24260u,               // 1e30, 1e-30
      0x3A83126Fu, 0x33D6BF95u,               // 0.001, 1e-7
  };
  return FromBits(kBits[rng.Below(sizeof kBits / sizeof kBits[0])]);
}

// Starts from the identity, so shapes that set only some entries keep the rest. span is the larger
// side, so the random shifts move the picture by up to its whole size either way.
void RandomMatrix(Rng& rng, int32_t width, int32_t height, float* m) {
  float span = float(width > height ? width : height);
  const float identity[9] = {IDENTITY};
  std::memcpy(m, identity, sizeof identity);
  switch (rng.Below(9)) {
    case 0: {  // turn and scale
      float a = rng.Range(-1, 1), b = rng.Range(-1, 1);
      // Dividing (a, b) by its length gives a unit vector, the cosine and sine of a random turn.
      // Setting r to 1 when both are zero avoids 0 / 0 and leaves a zero matrix part.
      float r = std::sqrt(a * a + b * b);
      if (r == 0) r = 1;
      float k = rng.Chance(50) ? 1.0f : rng.Range(0.25f, 4);
      float c = a / r * k, s = b / r * k;
      m[0] = c, m[1] = -s, m[3] = s, m[4] = c;
      m[2] = rng.Chance(50) ? 0.0f : rng.Range(-span, span);
      m[5] = rng.Chance(50) ? 0.0f : rng.Range(-span, span);
      break;
    }
    case 1:  // scales along the axes, possibly mirrored
      m[0] = rng.Range(-4, 4), m[4] = rng.Range(-4, 4);
      break;
    case 2:  // skews
      m[1] = rng.Range(-2, 2), m[3] = rng.Range(-2, 2);
      break;
    case 3:  // shifts, whole and fractional
      m[2] = rng.Chance(50) ? float(int32_t(rng.Below(9)) - 4) : rng.Range(-span, span);
      m[5] = rng.Chance(50) ? float(int32_t(rng.Below(9)) - 4) : rng.Range(-span, span);
      break;
    case 4:  // perspective, w through zero and negative
      for (int i = 0; i < 6; ++i) m[i] = rng.Range(-2, 2);
      m[6] = rng.Range(-0.1f, 0.1f), m[7] = rng.Range(-0.1f, 0.1f);
      // w is exactly 0 in one case out of five, which puts the horizon through the picture's
      // positions.
      m[8] = rng.Chance(20) ? 0.0f : rng.Range(-2, 2);
      break;
    case 5:  // anything
      for (int i = 0; i < 9; ++i) m[i] = rng.Range(-3, 3);
      break;
    case 6: {  // huge or tiny scales
      float k = rng.Chance(50) ? 1e20f : 1e-20f;
      for (int i = 0; i < 6; ++i) m[i] = rng.Range(-2, 2) * (rng.Chance(50) ? k : 1.0f);
      break;
    }
    case 7:  // raw bit patterns
      // Any 32 bits, including NaNs, infinities and denormals, in all nine entries.
      for (int i = 0; i < 9; ++i) m[i] = FromBits(uint32_t(rng.Next()));
      break;
    case 8:  // a shape with special values dropped in
      for (int i = 0; i < 6; ++i) m[i] = rng.Range(-2, 2);
      // One to three entries replaced, possibly the same entry twice, so fewer distinct entries
      // may change.
      for (uint32_t n = 1 + rng.Below(3); n > 0; --n) m[rng.Below(9)] = Special(rng);
      break;
  }
}

float RandomAngle(Rng& rng) {
  switch (rng.Below(7)) {
    case 0:
      return rng.Range(-720, 720);
    case 1:  // quarter turns, exactly
      return float(int32_t(rng.Below(17)) - 8) * 90.0f;
    case 2:  // a hair off a quarter turn
      return float(int32_t(rng.Below(9)) - 4) * 90.0f + rng.Range(-1e-4f, 1e-4f);
    case 3:  // large
      return rng.Range(-1, 1) * FromBits(0x44800000u + (rng.Below(200) << 23) / 2);
    case 4:  // tiny and denormal
      // Bit patterns below 2^23 have a zero exponent field, so this gives +0 or a positive
      // denormal.
      return rng.Chance(50) ? rng.Range(-1e-30f, 1e-30f) : FromBits(rng.Below(0x800000u));
    case 5:
      return Special(rng);
    default:
      return FromBits(uint32_t(rng.Next()));
  }
}

}  // namespace

// The index goes into the seed's high 32 bits, so each index has its own sequence. One value is
// drawn and dropped before the case is built. The same index always yields the same case, which
// lets RunRandomTable and CompareSameBitmapDrawWithMatrix share cases.
RandomCase RandomTableCase(uint32_t index) {
  Rng rng{0x51A7E5EEDull ^ (uint64_t(index) << 32)};
  rng.Next();
  RandomCase c{};
  // Two in ten cases are lines up to 300 long. The rest are up to 48 x 48.
  switch (rng.Below(10)) {
    case 0:  // wide and flat
      c.width = 1 + int32_t(rng.Below(300)), c.height = 1 + int32_t(rng.Below(3));
      break;
    case 1:  // tall and thin
      c.width = 1 + int32_t(rng.Below(3)), c.height = 1 + int32_t(rng.Below(300));
      break;
    default:
      c.width = 1 + int32_t(rng.Below(48)), c.height = 1 + int32_t(rng.Below(48));
      break;
  }
  c.entry = rng.Chance(30) ? Entry::kAngle : Entry::kMatrix;
  if (c.entry == Entry::kAngle) {
    c.args[0] = RandomAngle(rng);
  } else {
    RandomMatrix(rng, c.width, c.height, c.args);
  }
  // A 16-bit offset into SourcePixel, so cases with the same size start from different pixels.
  c.pixel_seed = rng.Next() & 0xFFFF;
  return c;
}

// Runs every random case in index order. It folds each result byte and then the output pixels into
// the CRC, so the returned value depends on every case. Only the first mismatch is kept in
// *failure, and later cases still run and feed the CRC.
uint32_t RunRandomTable(const EntryPoints& entries, std::string* failure) {
  uint32_t crc = 0;
  for (uint32_t n = 0; n < kRandomTableSize; ++n) {
    RandomCase c = RandomTableCase(n);
    size_t count = size_t(c.width) * size_t(c.height);
    Pixel* pixels = static_cast<Pixel*>(HostAlloc(count * sizeof(Pixel)));
    uint32_t base = uint32_t(c.pixel_seed);
    for (size_t i = 0; i < count; ++i) pixels[i] = SourcePixel(base + uint32_t(i));
    HostBitmap bitmap = MakeHostBitmap(c.width, c.height, pixels);

    bool angle = c.entry == Entry::kAngle;
    bool result = (angle ? entries.quenlor_a : entries.quenlor_m)(bitmap.handle, c.args);
    uint8_t result_byte = result ? 1 : 0;
    crc = Crc32(crc, &result_byte, 1);
    crc = Crc32(crc, pixels, count * sizeof(Pixel));

    // Computed from args[0] for every case, but read only for angle cases.
    OracleTurn turn = OracleTurnOf(c.args[0]);
    for (size_t i = 0; i < count && failure->empty(); ++i) {
      int32_t x = int32_t(i % size_t(c.width)), y = int32_t(i / size_t(c.width));
      int64_t source = angle ? OracleTurnSource(turn, c.width, c.height, x, y)
                             : OracleMatrixSource(c.args, c.width, c.height, x, y);
      Pixel want = source < 0 ? 0 : SourcePixel(base + uint32_t(source));
      // Every random case is expected to succeed, so a false result counts as a failure at its
      // first pixel.
      if (!result || pixels[i] != want) {
        char message[300];
        std::snprintf(message, sizeof message,
                      "random case %u (%s %dx%d, first argument %a): pixel (%d, %d) is %08x, "
                      "expected %08x, result %d",
                      n, angle ? "angle" : "matrix", c.width, c.height, double(c.args[0]), x, y,
                      pixels[i], want, result);
        *failure = message;
      }
    }
    FreeHostBitmap(&bitmap);
    HostFree(pixels, count * sizeof(Pixel));
  }
  return crc;
}

namespace {

// A draw's bitmap: mostly small, sometimes a line, or with sides from `large` up to 5 x `large`.
void RandomSizes(Rng& rng, int32_t large, int32_t* width, int32_t* height) {
  switch (large > 0 ? 9 : rng.Below(9)) {
    case 0:  // 1xN
      *width = 1, *height = 1 + int32_t(rng.Below(300));
      break;
    case 1:  // Nx1
      *width = 1 + int32_t(rng.Below(300)), *height = 1;
      break;
    case 9:
      *width = large + int32_t(rng.Below(4 * large)),
      *height = large + int32_t(rng.Below(4 * large));
      break;
    default:
      *width = 1 + int32_t(rng.Below(48)), *height = 1 + int32_t(rng.Below(48));
      break;
  }
}

// Shifts that carry the positions from near 2^22 up to the largest singles, where a wrap must
// take the exact residue of a huge integer: whole and fractional, either sign, around the powers
// of two where the arithmetic changes.
void HugeShifts(Rng& rng, float* m) {
  static const int32_t kEdges[] = {22, 23, 24, 30, 31, 32};
  for (int i : {2, 5}) {
    // Half the time one of the edge powers. Otherwise a power from 20 to 127, so 2^power and
    // Range(1, 2) * 2^power stay finite singles.
    int32_t power = rng.Chance(50) ? kEdges[rng.Below(6)] : 20 + int32_t(rng.Below(108));
    // From 2^24 on the float subtraction rounds to the spacing of singles there. For power 30 a
    // step of 64, so 2^30 - 63 becomes 2^30 or 2^30 - 64.
    float magnitude = rng.Chance(30) ? std::ldexp(1.0f, power) - float(rng.Below(64))
                                     : std::ldexp(rng.Range(1, 2), power);
    m[i] = rng.Chance(50) ? -magnitude : magnitude;
  }
  // Half the time the axes are scaled too, so the huge shift meets positions that step by other
  // than 1.
  if (rng.Chance(50)) m[0] = rng.Range(-4, 4), m[4] = rng.Range(-4, 4);
}

}  // namespace

// The expected pixel for a draw table case. With the smooth bit it builds a Drawing from the
// arguments and asks the smooth oracle at the oracle's position. Otherwise it takes the
// nearest-pixel oracle's index, where -1 means 0.
uint32_t OracleDrawPixel(const float matrix[9], uint32_t flags, int32_t width, int32_t height,
                         int32_t source_width, int32_t source_height, const uint32_t* source,
                         int32_t x, int32_t y) {
  if (flags & kSmooth) {
    Drawing d{{}, width, height, source_width, source_height, source, (flags & kRepeat) != 0};
    std::memcpy(d.m, matrix, sizeof d.m);
    float sx, sy;
    OracleDrawPosition(d, x, y, &sx, &sy);
    return OracleSmoothPixel(d, sx, sy);
  }
  int64_t s = OracleDrawSource(matrix, flags, {width, height, source_width, source_height}, x, y);
  return s < 0 ? 0 : source[s];
}

RandomDrawCase DrawTableCase(uint32_t index) {
  Rng rng{0xD7A3C0DEull ^ (uint64_t(index) << 32)};
  rng.Next();
  RandomDrawCase c{};
  // A large destination in about 2 of 100 cases, and a large source below in about 5 of 100.
  RandomSizes(rng, rng.Chance(2) ? 64 : 0, &c.width, &c.height);
  RandomSizes(rng, rng.Chance(5) ? 200 : 0, &c.source_width, &c.source_height);
  // Values 0..3 cover every mix of the smooth and repeat bits and never set a refused bit.
  c.flags = rng.Below(4);  // nearest or smooth, with or without repeat
  RandomMatrix(rng, c.width, c.height, c.matrix);
  if (rng.Chance(20)) HugeShifts(rng, c.matrix);
  c.pixel_seed = rng.Next() & 0xFFFF;
  return c;
}

// Like RunRandomTable, but for draws between two bitmaps. The source is made read-only after
// filling, so any write to it faults, and each destination pixel is checked against
// OracleDrawPixel.
uint32_t RunDrawTable(const EntryPoints& entries, std::string* failure) {
  uint32_t crc = 0;
  for (uint32_t n = 0; n < kDrawTableSize; ++n) {
    RandomDrawCase c = DrawTableCase(n);
    size_t count = size_t(c.width) * size_t(c.height);
    size_t source_count = size_t(c.source_width) * size_t(c.source_height);
    Pixel* pixels = static_cast<Pixel*>(HostAlloc(count * sizeof(Pixel)));
    Pixel* source = static_cast<Pixel*>(HostAlloc(source_count * sizeof(Pixel)));
    uint32_t base = uint32_t(c.pixel_seed);
    for (size_t i = 0; i < source_count; ++i) source[i] = SourcePixel(base + uint32_t(i));
    mprotect(source, source_count * sizeof(Pixel), PROT_READ);
    HostBitmap bitmap = MakeHostBitmap(c.width, c.height, pixels);
    HostBitmap from = MakeHostBitmap(c.source_width, c.source_height, source);

    bool result = entries.quenlor_d(bitmap.handle, from.handle, c.matrix, c.flags);
    uint8_t result_byte = result ? 1 : 0;
    crc = Crc32(crc, &result_byte, 1);
    crc = Crc32(crc, pixels, count * sizeof(Pixel));

    for (size_t i = 0; i < count && failure->empty(); ++i) {
      int32_t x = int32_t(i % size_t(c.width)), y = int32_t(i / size_t(c.width));
      Pixel want = OracleDrawPixel(c.matrix, c.flags, c.width, c.height, c.source_width,
                                   c.source_height, source, x, y);
      if (!result || pixels[i] != want) {
        char message[300];
        std::snprintf(message, sizeof message,
                      "draw case %u (flags %u, %dx%d from %dx%d, m2 %a, m5 %a): pixel (%d, %d) "
                      "is %08x, expected %08x, result %d",
                      n, c.flags, c.width, c.height, c.source_width, c.source_height,
                      double(c.matrix[2]), double(c.matrix[5]), x, y, pixels[i], want, result);
        *failure = message;
      }
    }
    FreeHostBitmap(&bitmap);
    FreeHostBitmap(&from);
    HostFree(pixels, count * sizeof(Pixel));
    HostFree(source, source_count * sizeof(Pixel));
  }
  return crc;
}

RandomFilterCase FilterTableCase(uint32_t index) {
  Rng rng{0xF117E4EDull ^ (uint64_t(index) << 32)};
  rng.Next();
  RandomFilterCase filter{};
  RandomDrawCase& c = filter.draw;
  RandomSizes(rng, rng.Chance(3) ? 64 : 0, &c.width, &c.height);
  RandomSizes(rng, rng.Chance(4) ? 120 : 0, &c.source_width, &c.source_height);
  c.flags = rng.Below(4);
  // In about 3 cases of 100, one extra bit from 2^2 to 2^30 is set, which RunFilterTable expects
  // to be refused.
  if (rng.Chance(3)) c.flags |= 4u << rng.Below(29);
  float* m = c.matrix;
  switch (rng.Below(4)) {
    case 0:
      RandomMatrix(rng, c.width, c.height, m);
      break;
    case 1: {  // a shrink and a turn, up to 24 times smaller
      // k from 1 to 24 scales a unit turn vector built as in RandomMatrix's first shape, with
      // shifts up to 8 pixels either way.
      float k = rng.Range(1, 24), a = rng.Range(-1, 1), b = rng.Range(-1, 1);
      float r = std::sqrt(a * a + b * b);
      if (r == 0) r = 1;
      const float shrink[9] = {
          a / r * k, -b / r * k, rng.Range(-8, 8), b / r * k, a / r * k, rng.Range(-8, 8), 0, 0, 1};
      std::memcpy(m, shrink, sizeof shrink);
      break;
    }
    default:  // perspective views that shrink, with horizons and negative w
      for (int i = 0; i < 6; ++i) m[i] = rng.Range(-8, 8);
      m[6] = rng.Range(-0.2f, 0.2f), m[7] = rng.Range(-0.2f, 0.2f), m[8] = rng.Range(0.25f, 2);
      break;
  }
  if (rng.Chance(10)) HugeShifts(rng, m);
  // Half the cases build levels before the filtered draw.
  filter.made_levels = rng.Chance(50);
  c.pixel_seed = rng.Next() & 0xFFFF;
  return filter;
}

// For each filter case, optionally builds the levels bitmap from the source with quenlor_l. It
// then draws with those levels, or with handle 0 when none were made, and checks only the result:
// true exactly when no flag bit above the two low bits is set. When levels were made, a second
// draw with handle 0 must return the same and write the same bytes.
uint32_t RunFilterTable(const EntryPoints& entries, std::string* failure) {
  uint32_t crc = 0;
  for (uint32_t n = 0; n < kFilterTableSize; ++n) {
    RandomFilterCase filter = FilterTableCase(n);
    const RandomDrawCase& c = filter.draw;
    size_t count = size_t(c.width) * size_t(c.height);
    size_t source_count = size_t(c.source_width) * size_t(c.source_height);
    int32_t levels_width, levels_height;
    // The levels bitmap's size comes from the source size alone, so it is allocated before the
    // call.
    LevelsSize(c.source_width, c.source_height, &levels_width, &levels_height);
    size_t levels_count = size_t(levels_width) * size_t(levels_height);
    Pixel* pixels = static_cast<Pixel*>(HostAlloc(count * sizeof(Pixel)));
    Pixel* again = static_cast<Pixel*>(HostAlloc(count * sizeof(Pixel)));
    Pixel* source = static_cast<Pixel*>(HostAlloc(source_count * sizeof(Pixel)));
    Pixel* levels = static_cast<Pixel*>(HostAlloc(levels_count * sizeof(Pixel)));
    uint32_t base = uint32_t(c.pixel_seed);
    for (size_t i = 0; i < source_count; ++i) source[i] = SourcePixel(base + uint32_t(i));
    mprotect(source, source_count * sizeof(Pixel), PROT_READ);
    HostBitmap bitmap = MakeHostBitmap(c.width, c.height, pixels);
    HostBitmap second = MakeHostBitmap(c.width, c.height, again);
    HostBitmap from = MakeHostBitmap(c.source_width, c.source_height, source);
    HostBitmap chain = MakeHostBitmap(levels_width, levels_height, levels);

    int32_t levels_handle = 0;
    if (filter.made_levels) {
      bool made = entries.quenlor_l(chain.handle, from.handle);
      uint8_t made_byte = made ? 1 : 0;
      crc = Crc32(crc, &made_byte, 1);
      crc = Crc32(crc, levels, levels_count * sizeof(Pixel));
      if (!made && failure->empty()) *failure = "filter case " + std::to_string(n) + ": no levels";
      // Made read-only after building, so the filtered draw cannot change the levels it reads.
      mprotect(levels, levels_count * sizeof(Pixel), PROT_READ);
      levels_handle = chain.handle;
    }
    bool result = entries.quenlor_f(bitmap.handle, from.handle, levels_handle, c.matrix, c.flags);
    uint8_t result_byte = result ? 1 : 0;
    crc = Crc32(crc, &result_byte, 1);
    crc = Crc32(crc, pixels, count * sizeof(Pixel));
    // Only the smooth and repeat bits are known. Any other bit must make the call return false.
    bool known = (c.flags & ~3u) == 0;
    if (result != known && failure->empty()) {
      *failure = "filter case " + std::to_string(n) + ": returned " + std::to_string(result);
    }
    if (filter.made_levels && failure->empty()) {
      bool in_call = entries.quenlor_f(second.handle, from.handle, 0, c.matrix, c.flags);
      if (in_call != result || std::memcmp(pixels, again, count * sizeof(Pixel)) != 0) {
        *failure = "filter case " + std::to_string(n) + ": levels made in the call differ";
      }
    }
    FreeHostBitmap(&bitmap);
    FreeHostBitmap(&second);
    FreeHostBitmap(&from);
    FreeHostBitmap(&chain);
    HostFree(pixels, count * sizeof(Pixel));
    HostFree(again, count * sizeof(Pixel));
    HostFree(source, source_count * sizeof(Pixel));
    HostFree(levels, levels_count * sizeof(Pixel));
  }
  return crc;
}

// For each matrix case of the random table, two bitmaps start with identical pixels. One is
// transformed in place by quenlor_m, and the other is drawn into itself by quenlor_d with flags 0.
// Results and bytes must match. Returns the first case that differs, or an empty string.
std::string CompareSameBitmapDrawWithMatrix(const EntryPoints& entries) {
  for (uint32_t n = 0; n < kRandomTableSize; ++n) {
    RandomCase c = RandomTableCase(n);
    if (c.entry != Entry::kMatrix) continue;
    size_t count = size_t(c.width) * size_t(c.height), bytes = count * sizeof(Pixel);
    Pixel* by_matrix = static_cast<Pixel*>(HostAlloc(bytes));
    Pixel* by_draw = static_cast<Pixel*>(HostAlloc(bytes));
    for (size_t i = 0; i < count; ++i) by_matrix[i] = by_draw[i] = SourcePixel(uint32_t(i));
    HostBitmap m = MakeHostBitmap(c.width, c.height, by_matrix);
    HostBitmap d = MakeHostBitmap(c.width, c.height, by_draw);
    bool matrix_result = entries.quenlor_m(m.handle, c.args);
    bool draw_result = entries.quenlor_d(d.handle, d.handle, c.args, 0);
    bool same = matrix_result == draw_result && std::memcmp(by_matrix, by_draw, bytes) == 0;
    FreeHostBitmap(&m);
    FreeHostBitmap(&d);
    HostFree(by_matrix, bytes);
    HostFree(by_draw, bytes);
    if (!same) return "random case " + std::to_string(n) + ": a draw into itself differs";
  }
  return "";
}

// Bitwise CRC-32 on the reflected polynomial. The initial and final inversions make chained calls
// equal one call over the joined bytes, so Crc32(Crc32(0, a), b) is the CRC of a followed by b.
uint32_t Crc32(uint32_t crc, const void* data, size_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  crc = ~crc;
  while (bytes--) {
    crc ^= *p++;
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, which applies the
    // polynomial without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

namespace {

// Inputs and expected outputs are stored as raw bits, so the comparison is exact to the last bit.
struct KnownTurn {
  uint32_t degrees;  // bits of the single
  uint64_t sine;     // bits of the correctly rounded double (mpmath)
  uint64_t cosine;
};

// Each row is compared bit for bit, so even a one-unit difference in the last place fails the row.
const KnownTurn kKnownTurns[] = {
    {0x00000000u, 0x0000000000000000ull, 0x3FF0000000000000ull},  // zero
    {0x80000000u, 0x8000000000000000ull, 0x3FF0000000000000ull},  // negative zero
    {0x42B40000u, 0x3FF0000000000000ull, 0x3C91A62633145C07ull},  // a quarter turn
    {0x43340000u, 0x3CA1A62633145C07ull, 0xBFF0000000000000ull},  // a half turn
    {0x43B40000u, 0xBCB1A62633145C07ull, 0x3FF0000000000000ull},  // a whole turn
    {0x41F00000u, 0x3FDFFFFFFFFFFFFFull, 0x3FEBB67AE8584CABull},  // 30
    {0xC4128196u, 0x3FE7074AD2E5A784ull, 0xBFE638179AB71436ull},  // the Direct3D case
    {0x4436328Fu, 0x3FC38F602864D639ull, 0x3FEF9FC936D180DAull},  // 63 ulp off in Wine's msvcrt
    {0xF149F2CAu, 0x3FEE72B0316C04D9ull, 0xBFD3B083F5119FB5ull},  // -1e30
    {0x7F7FFFFFu, 0x3FEF11D64BE623F6ull, 0x3FCEA3D0999614B0ull},  // the largest single
    {0x00000001u, 0x3641DF46A2529D39ull, 0x3FF0000000000000ull},  // the smallest denormal
    {0x501502F9u, 0xBFEF838B8E3846F7ull, 0x3FC63A1A5720E16Eull},  // 1e10
    {0x41914191u, 0x3FD3F19DF324B8A9ull, 0x3FEE6816A3C344C5ull},  // glibc's sine 1 ulp off
    {0x48614861u, 0xBFEE295F81EC2641ull, 0x3FD5614D9AA400F9ull},  // glibc's sine 1 ulp off
    {0x42144214u, 0x3FE3496F1752D57Full, 0x3FE988DD8E8A3B21ull},  // glibc's cosine 1 ulp off
    {0x4D804D80u, 0xBFE2CF23045880D8ull, 0xBFE9E3779BACEA8Dull},  // glibc's cosine 1 ulp off
};

}  // namespace

// Returns an empty string when SineCosine gives exactly the expected bits for every row, or
// otherwise a message for the first row that differs.
std::string CheckTurnSineCosine() {
  for (const KnownTurn& k : kKnownTurns) {
    float degrees;
    std::memcpy(&degrees, &k.degrees, sizeof degrees);
    double s, c;
    // Radians are computed as the double of the single times this constant, then divided by 180,
    // in this order. A different grouping or constant would give SineCosine a different argument
    // from the one the expected bits were computed for.
    quenlor::SineCosine((double(degrees) * 3.141592653589793) / 180.0, &s, &c);
    uint64_t sine, cosine;
    std::memcpy(&sine, &s, sizeof sine);
    std::memcpy(&cosine, &c, sizeof cosine);
    if (sine != k.sine || cosine != k.cosine) {
      char message[160];
      std::snprintf(message, sizeof message,
                    "the turn by the single 0x%08x: sine %a, cosine %a, not correctly rounded",
                    k.degrees, s, c);
      return message;
    }
  }
  return "";
}

}  // namespace quenlor_test
