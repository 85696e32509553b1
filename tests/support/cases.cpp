#include "cases.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "oracle.h"
#include "substitute_host.h"

namespace quenlor_test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

int64_t At(int32_t x, int32_t y, int32_t width) {
  return int64_t(y) * width + x;
}

int64_t Same(int32_t x, int32_t y, int32_t w, int32_t) {
  return At(x, y, w);
}
int64_t Empty(int32_t, int32_t, int32_t, int32_t) {
  return -1;
}
int64_t Origin(int32_t, int32_t, int32_t, int32_t) {
  return 0;
}
int64_t LastColumnOfRow0(int32_t, int32_t, int32_t w, int32_t) {
  return w - 1;
}
int64_t ShiftOneColumn(int32_t x, int32_t y, int32_t w, int32_t) {
  return x + 1 < w ? At(x + 1, y, w) : -1;
}
int64_t Doubled(int32_t x, int32_t y, int32_t w, int32_t) {
  return At(x / 2, y / 2, w);
}
// An infinite w in m6 and m7: w is infinite where dx and dy share a sign (a finite numerator over
// it gives zero, inside at (0, 0)) and NaN where they differ. dx < 0 exactly when 2x < width.
int64_t OriginWhereOffsetsShareSign(int32_t x, int32_t y, int32_t w, int32_t h) {
  return (2 * x < w) == (2 * y < h) ? 0 : -1;
}
int64_t Halved(int32_t x, int32_t y, int32_t w, int32_t h) {
  return 2 * x < w && 2 * y < h ? At(2 * x, 2 * y, w) : -1;
}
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
  static const int8_t kSource[2][4][2] = {{{-1, -1}, {2, 0}, {2, 1}, {-1, -1}},
                                          {{-1, -1}, {1, 0}, {1, 1}, {-1, -1}}};
  const int8_t* s = kSource[y][x];
  return s[0] < 0 ? -1 : At(s[0], s[1], w);
}

#define IDENTITY 1, 0, 0, 0, 1, 0, 0, 0, 1
// On a 4 x 4 picture the centre is 0x1.ffbe76p+0 on both axes. A constant u of -centre lands on
// column 0 exactly; 0x1.0020c4p+1 + centre rounds to 4.0 exactly (the far edge); the float below
// it lands at 3.9999998.
#define C4 0x1.ffbe76p+0f
#define EDGE4 0x1.0020c4p+1f
#define BELOW_EDGE4 0x1.0020c2p+1f

}  // namespace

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
const size_t kBehaviourCaseCount = sizeof kBehaviourCases / sizeof kBehaviourCases[0];

uint32_t SourcePixel(uint32_t index) {
  return 0x9E3779B9u * (index + 1u);
}

std::string RunBehaviourCase(const EntryPoints& entries, const BehaviourCase& c) {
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

struct Rng {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return uint32_t(Next() % n); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  // Exact: a 24-bit integer scaled by a power of two, then one rounded single step.
  float Unit() { return float(uint32_t(Next() >> 40)) * 0x1p-24f; }
  float Range(float lo, float hi) { return lo + (hi - lo) * Unit(); }
};

float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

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

void RandomMatrix(Rng& rng, int32_t width, int32_t height, float* m) {
  float span = float(width > height ? width : height);
  const float identity[9] = {IDENTITY};
  std::memcpy(m, identity, sizeof identity);
  switch (rng.Below(9)) {
    case 0: {  // turn and scale
      float a = rng.Range(-1, 1), b = rng.Range(-1, 1);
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
      for (int i = 0; i < 9; ++i) m[i] = FromBits(uint32_t(rng.Next()));
      break;
    case 8:  // a shape with special values dropped in
      for (int i = 0; i < 6; ++i) m[i] = rng.Range(-2, 2);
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
      return rng.Chance(50) ? rng.Range(-1e-30f, 1e-30f) : FromBits(rng.Below(0x800000u));
    case 5:
      return Special(rng);
    default:
      return FromBits(uint32_t(rng.Next()));
  }
}

}  // namespace

RandomCase RandomTableCase(uint32_t index) {
  Rng rng{0x51A7E5EEDull ^ (uint64_t(index) << 32)};
  rng.Next();
  RandomCase c{};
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
  c.pixel_seed = rng.Next() & 0xFFFF;
  return c;
}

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

    OracleTurn turn = OracleTurnOf(c.args[0]);
    for (size_t i = 0; i < count && failure->empty(); ++i) {
      int32_t x = int32_t(i % size_t(c.width)), y = int32_t(i / size_t(c.width));
      int64_t source = angle ? OracleTurnSource(turn, c.width, c.height, x, y)
                             : OracleMatrixSource(c.args, c.width, c.height, x, y);
      Pixel want = source < 0 ? 0 : SourcePixel(base + uint32_t(source));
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

uint32_t Crc32(uint32_t crc, const void* data, size_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  crc = ~crc;
  while (bytes--) {
    crc ^= *p++;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace quenlor_test
